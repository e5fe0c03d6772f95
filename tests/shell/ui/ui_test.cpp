/*
 * Follows appearance settings all the way to the screen. A Session holds a SettingsService,
 * AppearanceEditor or a click on the appearance page changes it, and AppThemeController turns the
 * result into a theme whose effect is read back from pixels, fonts and widget state. Dialogs run
 * as coroutines, so their tests pump events until an answer arrives. The settings used by
 * AppDialog and the font catalogue configuration are shared beyond a single widget, which is why
 * the tests set them before opening a dialog.
 */
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/app_theme.h"
#include "shell/appearance_editor.h"
#include "shell/font_catalogue.h"
#include "shell/font_registry.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/appearance_page.h"
#include "shell/ui/branding.h"
#include "shell/ui/font_picker_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include "qt_wait.h"
#include "ui_shots.h"
#include "temp_home.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// Pixel colour without alpha, for comparing against palette entries.
QRgb rgbAt(const QImage& img, QPoint p) { return img.pixel(p) | 0xFF000000; }
// Gives a palette entry the same full alpha as rgbAt, so the two sides of a comparison differ by
// colour alone.
QRgb opaque(QRgb c) { return c | 0xFF000000; }

// A running settings service over a settings.json in a temporary home.
struct Session {
  test::TempHome home;
  // The service is given this object's address, so it is declared before the service and destroyed
  // after it.
  EndpointList registry;
  std::unique_ptr<SettingsService> settings;
  QString file;
  Session() {
    file = home.documents() + QStringLiteral("/pendraleth_data/settings.json");
    settings = std::make_unique<SettingsService>(&registry, nullptr);
    // Loading is asynchronous; running it to its end here means a test starts with settings that
    // are ready.
    test::runTask(settings->load(file));
  }
  // Imitates closing and reopening the program: a second service reads the same file, so what it
  // knows has passed through the disk.
  void restart() {
    // Has to finish before the new service loads, or a change that is still waiting to be saved
    // would be missing from the file.
    test::runTask(settings->flush());
    settings = std::make_unique<SettingsService>(&registry, nullptr);
    test::runTask(settings->load(file));
  }
};

// A window like the workspace: a title bar, a rail, a card with a chapter
// and the controls of a form, beside the appearance page.
struct SampleWindow {
  QWidget root;
  QFrame* titleBar;
  QFrame* card;
  QPushButton* primary;
  AppearancePage* page;
  explicit SampleWindow(SettingsService& settings) {
    root.setObjectName(QStringLiteral("sample-window"));
    // The style sheet picks its rules by this dynamic property. Qt does not apply such rules again
    // by itself when a property changes later, so the roles are set before the window is first
    // shown.
    root.setProperty("pndRole", QStringLiteral("page"));
    // Asks Qt to paint the style sheet's background on a container that draws nothing of its own.
    root.setAttribute(Qt::WA_StyledBackground);
    root.resize(1280, 820);
    auto* v = new QVBoxLayout(&root);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    titleBar = new QFrame(&root);
    titleBar->setProperty("pndRole", QStringLiteral("app-bar"));
    titleBar->setAttribute(Qt::WA_StyledBackground);
    auto* th = new QHBoxLayout(titleBar);
    auto* title = plainLabel(QStringLiteral("Pendraleth · 青云志 · 第一章"), titleBar);
    setTextRole(title, "titleMedium");
    th->addWidget(title);
    th->addStretch();
    v->addWidget(titleBar);
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    auto* rail = new QFrame(&root);
    rail->setProperty("pndRole", QStringLiteral("nav-bar"));
    rail->setAttribute(Qt::WA_StyledBackground);
    auto* rv = new QVBoxLayout(rail);
    for (const char16_t* item : {u"书架", u"写作", u"世界", u"技能"}) {
      auto* l = plainLabel(QString::fromUtf16(item), rail);
      l->setProperty("pndTone", QStringLiteral("secondary"));
      rv->addWidget(l);
    }
    rv->addStretch();
    body->addWidget(rail);
    auto* editorColumn = new QVBoxLayout;
    editorColumn->setContentsMargins(24, 24, 24, 24);
    editorColumn->setSpacing(12);
    card = new QFrame(&root);
    card->setObjectName(QStringLiteral("sample-card"));
    card->setProperty("pndRole", QStringLiteral("card"));
    card->setAttribute(Qt::WA_StyledBackground);
    auto* cv = new QVBoxLayout(card);
    cv->setContentsMargins(20, 20, 20, 20);
    // The card's 20 px margins keep text away from its edges, and the pixel checks rely on that
    // blank strip.
    auto* heading = plainLabel(QStringLiteral("第一章 山高水长"), card);
    setTextRole(heading, "headlineSmall");
    auto* text = plainLabel(QStringLiteral("夜色如墨，少年背着剑走出山门。风从松林里穿过，吹动他衣角上的一枚铜铃。\n"
                                           "落笔生花，字字入心：这是他写给自己的第一封信。"),
                            card);
    text->setWordWrap(true);
    setTextRole(text, "bodyLarge");
    cv->addWidget(heading);
    cv->addWidget(text);
    editorColumn->addWidget(card);
    auto* form = new QHBoxLayout;
    auto* input = new QLineEdit(&root);
    input->setPlaceholderText(QStringLiteral("给 AI 一句指令…"));
    primary = new QPushButton(QStringLiteral("发送"), &root);
    primary->setObjectName(QStringLiteral("sample-primary"));
    primary->setProperty("pndRole", QStringLiteral("primary"));
    form->addWidget(input, 1);
    form->addWidget(primary);
    form->addWidget(new QPushButton(QStringLiteral("保存"), &root));
    editorColumn->addLayout(form);
    auto* slider = new QSlider(Qt::Horizontal, &root);
    slider->setValue(40);
    editorColumn->addWidget(slider);
    editorColumn->addStretch();
    body->addLayout(editorColumn, 1);
    // Shares the caller's settings service, so a click on this page reaches the theme controller
    // watching the same service.
    page = new AppearancePage(settings, &root);
    page->setMinimumWidth(560);
    body->addWidget(page);
    v->addLayout(body, 1);
  }
  // The height comes from the theme's metrics and is set by hand here, so it has to be called
  // again after a style change. The fraction is cut off.
  void layoutFor(const AppTheme& t) {
    titleBar->setFixedHeight(static_cast<int>(t.metrics().titleBarHeight()));
  }
  QImage shot() {
    root.show();
    // Carries out pending layout and style work first, so the picture shows the current theme.
    QApplication::processEvents();
    return root.grab().toImage();
  }
};

}  // namespace

TEST(ThemeScreens, EveryStyleInBothModes) {
  Session s;
  AppThemeController theme(s.settings.get());
  // Replaces the desktop's own light or dark setting with a fixed answer, so the result does not
  // depend on the machine.
  theme.setSystemDarkProvider([] { return false; });
  SampleWindow w(*s.settings);
  for (AppStyle style : enumValues<AppStyle>()) {
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
      AppearanceEditor::of(*s.settings).setStyle(valueName(style));
      s.settings->setThemeMode(mode);
      // Fetched after both changes and without a refresh() call: the asserts that follow show that
      // the controller keeps up with the settings by itself.
      const AppTheme& t = theme.theme();
      ASSERT_EQ(t.palette.style, style);
      ASSERT_EQ(t.dark, mode == ThemeMode::dark);
      w.layoutFor(t);
      const QImage img = w.shot();
      const QString name = QStringLiteral("theme-%1-%2.png").arg(valueName(style), valueName(mode));
      ASSERT_TRUE(img.save(test::screenshotFolder(QStringLiteral("shell")) + QLatin1Char('/') + name));
      SCOPED_TRACE(name.toStdString());
      // The page background, a card and the primary button carry the palette.
      EXPECT_EQ(rgbAt(img, w.card->mapTo(&w.root, QPoint(w.card->width() - 14, w.card->height() - 14))),
                opaque(t.palette.surfaceAlt));
      // Three pixels below the top edge at mid-width, in the empty part of the bar.
      EXPECT_EQ(rgbAt(img, w.titleBar->mapTo(&w.root, QPoint(w.titleBar->width() / 2, 3))), opaque(t.palette.surface));
      // Four pixels in from the left at half height: past the border, yet before the centred
      // caption.
      EXPECT_EQ(rgbAt(img, w.primary->mapTo(&w.root, QPoint(4, w.primary->height() / 2))), opaque(t.palette.accent));
      EXPECT_EQ(w.titleBar->height(), style == AppStyle::blackGold ? 52 : 60);
      // The fallback family has to come last, so that it serves the characters the chosen font
      // lacks without replacing that font.
      EXPECT_EQ(QApplication::font().families().last(), kCjkFallbackFamily);
    }
  }
}

TEST(AppearancePage, StyleSwitchReachesTheWindowAndSurvivesARestart) {
  Session s;
  AppThemeController theme(s.settings.get());
  theme.setSystemDarkProvider([] { return false; });
  s.settings->setThemeMode(ThemeMode::light);
  SampleWindow w(*s.settings);
  const QImage before = w.shot();
  // No style has been chosen yet, so this also pins the default for new settings: spacious.
  EXPECT_EQ(rgbAt(before, w.primary->mapTo(&w.root, QPoint(4, w.primary->height() / 2))),
            opaque(builtInPalette(AppStyle::spacious, false).accent));
  auto* fresh = w.page->findChild<QAbstractButton*>(QStringLiteral("appearance-style-fresh"));
  ASSERT_NE(fresh, nullptr);
  // A real click tests the whole chain: button, page, settings, controller, and finally the
  // repainted window.
  QTest::mouseClick(fresh, Qt::LeftButton);
  EXPECT_EQ(s.settings->appearance().styleKey, QStringLiteral("fresh"));
  EXPECT_TRUE(fresh->isChecked());
  const QImage after = w.shot();
  EXPECT_EQ(rgbAt(after, w.primary->mapTo(&w.root, QPoint(4, w.primary->height() / 2))),
            opaque(builtInPalette(AppStyle::fresh, false).accent));
  after.save(test::screenshotFolder(QStringLiteral("shell")) + QStringLiteral("/switched-to-fresh.png"));
  EXPECT_EQ(w.page->findChild<QLabel*>(QStringLiteral("appearance-style-current"))->text(),
            QStringLiteral("当前：8 的圆角、1px 细边、没有阴影、表面不透明；大小与最左那一档一样。"));

  s.restart();
  EXPECT_EQ(s.settings->appearance().styleKey, QStringLiteral("fresh"));
  // The restart replaced the service object, so the restored style is read through a new
  // controller attached to the new one.
  AppThemeController again(s.settings.get());
  again.setSystemDarkProvider([] { return false; });
  again.refresh();
  EXPECT_EQ(again.theme().palette.style, AppStyle::fresh);
}

TEST(AppearancePage, ControlsFollowTheSettings) {
  Session s;
  AppThemeController theme(s.settings.get());
  theme.setSystemDarkProvider([] { return false; });
  AppearancePage page(*s.settings);
  page.resize(640, 900);
  page.show();
  AppearanceEditor e = AppearanceEditor::of(*s.settings);
  // Fresh with a black-gold accent: the fresh row shows its ink selected, the other row is inert.
  e.setStyle(QStringLiteral("fresh"));
  e.setAccent(QStringLiteral("violet"));
  // Swatches are found by object name. Those of the fresh row have "fresh-" in front of the
  // colour's key, the others have the key alone.
  auto swatch = [&](const char* key) { return page.findChild<ColorSwatch*>(QString::fromLatin1(key)); };
  EXPECT_TRUE(swatch("appearance-accent-fresh-ink")->isSelected());
  EXPECT_FALSE(swatch("appearance-accent-violet")->isSelected());
  // The violet accent is stored but does not belong to the fresh style, so its swatch is neither
  // selected nor clickable.
  EXPECT_FALSE(swatch("appearance-accent-violet")->isEnabled());
  QTest::mouseClick(swatch("appearance-accent-violet"), Qt::LeftButton, {}, QPoint(14, 14));
  EXPECT_EQ(s.settings->appearance().accentKey, QStringLiteral("violet"));  // unchanged: the click was ignored
  QTest::mouseClick(swatch("appearance-accent-fresh-mint"), Qt::LeftButton, {}, QPoint(14, 14));
  // The stored key is "mint", without the row's prefix.
  EXPECT_EQ(s.settings->appearance().accentKey, QStringLiteral("mint"));

  // Without a picture there is no remove button and no glass slider.
  auto* clear = page.findChild<QPushButton*>(QStringLiteral("appearance-wallpaper-clear"));
  // findChild also returns hidden widgets, so both pointers are good before a wallpaper exists,
  // and visibility is checked separately.
  auto* glass = page.findChild<QSlider*>(QStringLiteral("appearance-wallpaper-glass"));
  EXPECT_FALSE(clear->isVisible());
  EXPECT_FALSE(glass->isVisible());
  const QString picture = s.home.writeFile(QStringLiteral("w.png"), QByteArray());
  // Overwrites the empty file with a real PNG; its pixels do not matter, just that it can be read.
  QImage(64, 64, QImage::Format_RGB32).save(picture);
  // Takes the place of the file dialog, which would otherwise wait for a person. It also checks
  // that the page asks for an image.
  page.setFilePicker([&](const QString&, const QStringList&, PickerPurpose p) -> std::optional<QString> {
    EXPECT_EQ(p, PickerPurpose::imageFile);
    return picture;
  });
  test::runTask(page.chooseBackground());
  EXPECT_EQ(s.settings->appearance().wallpaperPath, picture);
  EXPECT_TRUE(clear->isVisible());
  EXPECT_TRUE(glass->isVisible());
  // Returns a path at which no file exists, to reach the branch that reports an unreadable
  // picture.
  page.setFilePicker([&](const QString&, const QStringList&, PickerPurpose) -> std::optional<QString> {
    return s.home.root() + QStringLiteral("/gone.png");
  });
  test::runTask(page.chooseBackground());
  EXPECT_EQ(page.lastNotice(), QStringLiteral("这个文件读不到，换一张试试"));
  QTest::mouseClick(clear, Qt::LeftButton);
  // Clearing empties the optional; it does not store an empty path.
  EXPECT_FALSE(s.settings->appearance().wallpaperPath.has_value());
  EXPECT_FALSE(clear->isVisible());

  // Chat backgrounds: the dark swatches show the dark colours and the dark choice.
  s.settings->setThemeMode(ThemeMode::dark);
  QTest::mouseClick(swatch("appearance-chatbg-slate"), Qt::LeftButton, {}, QPoint(14, 14));
  EXPECT_EQ(s.settings->appearance().chatBackgroundDark, QStringLiteral("slate"));
  // The light and dark choices are kept apart, so picking slate in dark mode leaves the light one
  // at "theme".
  EXPECT_EQ(s.settings->appearance().chatBackgroundLight, QStringLiteral("theme"));
  EXPECT_EQ(swatch("appearance-chatbg-slate")->color(), 0xFF2E3440u);
  EXPECT_TRUE(swatch("appearance-chatbg-slate")->isSelected());
  s.settings->setThemeMode(ThemeMode::light);
  // Back in light mode the same row of swatches shows the light choice again.
  EXPECT_TRUE(swatch("appearance-chatbg-theme")->isSelected());

  // A sound that is no wave file is refused.
  page.setFilePicker([&](const QString&, const QStringList&, PickerPurpose) -> std::optional<QString> {
    // The notice names the .wav extension, and this file has neither that extension nor wave
    // content.
    return s.home.writeFile(QStringLiteral("ding.mp3"), "ID3");
  });
  test::runTask(page.chooseSound());
  EXPECT_EQ(page.lastNotice(), QStringLiteral("只认得 .wav 提示音，换一个 .wav 文件"));
  EXPECT_FALSE(s.settings->appearance().soundPath.has_value());

  // Font size sliders store their steps; the theme follows.
  auto* body = page.findChild<QSlider*>(QStringLiteral("appearance-body-font"));
  ASSERT_NE(body, nullptr);
  // Setting the value from code sends the same change signal as dragging, so the page stores the
  // new size. The top step is 20.
  body->setValue(body->maximum());
  EXPECT_EQ(s.settings->appearance().bodyFontSize, 20);
  EXPECT_TRUE(s.settings->appearance().bodyFontTouched);
  EXPECT_EQ(theme.theme().bodySize, 20);
  EXPECT_EQ(QApplication::font().pixelSize(), 23);  // 20 × 1.15
  // Captions follow the small sizes through their fonts: 12 px + (14 − 13) boost, × 1.15.
  auto* current = page.findChild<QLabel*>(QStringLiteral("appearance-style-current"));
  // The sum is 13 × 1.15 = 14.95, which ends up as 15 whole pixels.
  EXPECT_EQ(current->font().pixelSize(), 15);
}

TEST(AppearancePage, ImportsAFontAndNamesIt) {
  Session s;
  AppearancePage page(*s.settings);
  // Sends imported fonts to the temporary home; the path checked below shows the copy arriving
  // there.
  page.setSupportFolder(s.home.appSupport());
  QFile dejavu(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"));
  // A real font is needed, because the family name has to be read from the file itself. The test
  // stops here if the package is not installed.
  ASSERT_TRUE(dejavu.open(QIODevice::ReadOnly)) << "install fonts-dejavu-core";
  // The space in the name is deliberate: "My Serif" becomes the key "PndFont-My_Serif", with a
  // prefix added and the space turned into an underscore.
  const QString picked = s.home.writeFile(QStringLiteral("My Serif.ttf"), dejavu.readAll());
  page.setFilePicker([&](const QString& title, const QStringList& ext, PickerPurpose) -> std::optional<QString> {
    EXPECT_EQ(title, QStringLiteral("选一个字体文件（.ttf / .otf）"));
    EXPECT_EQ(ext, (QStringList{QStringLiteral("ttf"), QStringLiteral("otf")}));
    return picked;
  });
  // One string stands for any choice in the picker: "import" and "system" are whole words, while
  // "custom:" and "download:" are followed by a key.
  test::runTask(page.chooseFontValue(QStringLiteral("import")));
  EXPECT_EQ(page.lastNotice(), QStringLiteral("字体已导入并启用"));
  // A reference, not a copy, so the checks after later choices see the settings as they are at
  // that moment.
  const AppearanceSettings& a = s.settings->appearance();
  EXPECT_EQ(a.fontFamilyKey, QStringLiteral("custom"));
  EXPECT_EQ(a.customFontFamily, QStringLiteral("PndFont-My_Serif"));
  EXPECT_EQ(a.importedFonts.value(QStringLiteral("PndFont-My_Serif")),
            s.home.appSupport() + QStringLiteral("/fonts/PndFont-My_Serif.ttf"));
  // The stored key is not a family Qt knows. The registry translates it into the name inside the
  // font file.
  EXPECT_EQ(FontRegistry::instance().resolveFamily(QStringLiteral("PndFont-My_Serif")), QStringLiteral("DejaVu Serif"));
  EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("appearance-font-current"))->text(), QStringLiteral("PndFont-My_Serif"));

  test::runTask(page.chooseFontValue(QStringLiteral("system")));
  EXPECT_EQ(page.lastNotice(), QStringLiteral("已换成「跟随系统」"));
  // Going back to the system font keeps the imported one on record, so it can be chosen again
  // without another import.
  EXPECT_EQ(a.customFontFamily, QStringLiteral("PndFont-My_Serif"));
  test::runTask(page.chooseFontValue(QStringLiteral("custom:PndFont-My_Serif")));
  // The notice leaves out the "PndFont-" prefix that the stored key carries.
  EXPECT_EQ(page.lastNotice(), QStringLiteral("已换成「My_Serif」"));
  // A catalogue entry without a recorded digest is not fetched.
  test::runTask(page.chooseFontValue(QStringLiteral("download:kleeone")));
  EXPECT_EQ(page.lastNotice(), QStringLiteral("「Klee One（克莱因）」还没有登记校验值，为安全起见暂不下载"));
  test::runTask(page.chooseFontValue(QStringLiteral("download:nope")));  // not in the catalogue: nothing
  // Still the previous notice, which is how the test sees that an unknown key did nothing.
  EXPECT_EQ(page.lastNotice(), QStringLiteral("「Klee One（克莱因）」还没有登记校验值，为安全起见暂不下载"));
}

TEST(AppDialog, BarrierAndWallpaperHost) {
  Session s;
  // Dialogs read the wallpaper from here. The service belongs to this test, so the pointer is
  // taken back at the end, before the service is destroyed.
  AppDialog::setSettings(s.settings.get());
  QWidget window;
  window.resize(800, 600);
  window.show();
  // Two layers: the outer one is filled once the dialog has answered, and the inner one is empty
  // if that answer was a dismissal.
  std::optional<std::optional<QString>> result;
  // A coroutine lambda reaches its captures through the lambda object, so run must stay alive
  // until both tasks have finished.
  auto run = [&](bool dismissible) -> QCoro::Task<void> {
    auto t = showAppDialog<QString>([](AppDialog&) { return plainLabel(QStringLiteral("确定要删除吗？")); }, &window,
                                    dismissible);
    result = co_await t;
  };
  // The task is kept in a variable because it is still suspended, waiting for the dialog, when the
  // call returns.
  auto first = run(false);
  QApplication::processEvents();
  auto* barrier = window.findChild<AppDialog*>();
  ASSERT_NE(barrier, nullptr);
  // The point (5, 5) is in the window's corner, well outside the centred box, so it hits the
  // barrier.
  QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
  QApplication::processEvents();
  EXPECT_FALSE(result.has_value());  // not dismissible: the barrier tap is ignored
  barrier->close(QVariant(QStringLiteral("ok")));
  ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, QStringLiteral("ok"));

  // Without this the next wait would end at once on the first dialog's answer.
  result.reset();
  const QString picture = s.home.root() + QStringLiteral("/wall.png");
  QImage red(100, 100, QImage::Format_RGB32);
  red.fill(QColor(255, 0, 0));
  red.save(picture);
  AppearanceEditor::of(*s.settings).setWallpaperPath(picture);
  // A glass value of 1 lifts the veil completely, so the box shows the picture's pure red.
  AppearanceEditor::of(*s.settings).setWallpaperGlass(1.0);
  auto second = run(true);
  QApplication::processEvents();
  // The second dialog is a new widget, so the earlier pointer is replaced.
  barrier = window.findChild<AppDialog*>();
  ASSERT_NE(barrier, nullptr);
  const QImage shot = window.grab().toImage();
  const QRect box = barrier->box()->geometry();
  // Six pixels above the box's lower edge, below the label, where the background is not covered by
  // text.
  EXPECT_EQ(rgbAt(shot, box.center() + QPoint(0, box.height() / 2 - 6)), qRgb(255, 0, 0));  // the picture, clear glass
  QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(result->has_value());  // dismissed
  AppDialog::setSettings(nullptr);
}

// The window goes while a dialog is open: the opener is answered as
// dismissed instead of waiting for ever.
TEST(AppDialog, AnswersWhenItsWindowGoes) {
  auto window = std::make_unique<QWidget>();
  window->resize(400, 300);
  window->show();
  bool answered = false;
  // Starts with a value, so that finding it empty at the end proves the dialog delivered a
  // dismissal.
  std::optional<QString> value = QStringLiteral("unset");
  auto run = [&]() -> QCoro::Task<void> {
    auto t = showAppDialog<QString>([](AppDialog&) { return plainLabel(QStringLiteral("还在吗？")); }, window.get());
    value = co_await t;
    answered = true;
  };
  auto task = run();
  QApplication::processEvents();
  ASSERT_NE(window->findChild<AppDialog*>(), nullptr);
  // Destroys the dialog together with its parent while the coroutine is still waiting for an
  // answer.
  window.reset();
  EXPECT_TRUE(test::waitUntil([&] { return answered; }, 2000));
  EXPECT_FALSE(value.has_value());
}

TEST(DarkModeToggle, NeverBackToSystem) {
  EXPECT_TRUE(isDarkNow(ThemeMode::system, true));
  EXPECT_FALSE(isDarkNow(ThemeMode::system, false));
  // An explicit mode wins over the system's; the system counts just when the mode says to follow
  // it.
  EXPECT_TRUE(isDarkNow(ThemeMode::dark, false));
  Session s;
  // The settings are new here, and both calls end in an explicit light or dark mode, never in
  // "system".
  setDarkMode(*s.settings, false);
  EXPECT_EQ(s.settings->themeMode(), ThemeMode::light);
  setDarkMode(*s.settings, true);
  EXPECT_EQ(s.settings->themeMode(), ThemeMode::dark);
}

TEST(ThemeController, RebuildsOnlyWhenAnInputChanged) {
  Session s;
  AppThemeController theme(s.settings.get());
  theme.setSystemDarkProvider([] { return false; });
  theme.refresh();
  // Counted after a first refresh, so that the initial application of the theme does not blur the
  // comparison.
  const int applied = theme.applyCount();
  s.settings->notifyAndSave();  // nothing of the theme changed
  // The editor's text size is stored like the others, but the controller compares theme inputs and
  // finds none changed.
  AppearanceEditor::of(*s.settings).setFontSize(FontSizeSlot::editor, 22);  // not a theme input
  EXPECT_EQ(theme.applyCount(), applied);
  AppearanceEditor::of(*s.settings).setFontSize(FontSizeSlot::nav, 18);
  // Exactly one more: a change that matters must be applied, and applied once.
  EXPECT_EQ(theme.applyCount(), applied + 1);
  // A failed start-up: dark black-gold.
  AppThemeController failed(nullptr);
  failed.setTarget(new QWidget);
  failed.refresh();
  EXPECT_TRUE(failed.isDark());
  EXPECT_EQ(failed.theme().palette, builtInPalette(AppStyle::blackGold, true));
}

// The icon comes from the picture compiled into the program, at every size
// the window and the rail ask for; pictures at 64 and 256 for a look.
TEST(AppIcon, RendersFromTheCompiledPicture) {
  for (const int size : {16, 64, 256}) {
    SCOPED_TRACE(size);
    const QImage image = appIconImage(size);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(size, size));
    // Opaque inside the rounded square, clear in its corners.
    EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 5)), 255);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    if (size >= 64) image.save(test::screenshotFolder(QStringLiteral("shell")) + QStringLiteral("/app-icon-%1.png").arg(size));
  }
  // Size zero gives a null image, which callers can test for.
  EXPECT_TRUE(appIconImage(0).isNull());
  const QIcon icon = appIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
}

// A disabled primary button must not look pressable: its fill is not the
// accent's, in both modes (the rule comes after the primary one).
TEST(AppTheme, ADisabledPrimaryButtonDropsTheAccentFill) {
  // Default settings with no second argument give both modes from one call, so the loop needs
  // neither a service nor a controller.
  const ThemePair pair = buildThemePair(AppearanceSettings{}, std::nullopt);
  for (const AppTheme* theme : {&pair.light, &pair.dark}) {
    QWidget host;
    host.setStyleSheet(buildStyleSheet(*theme, appTextScalerFor(AppStyle::blackGold, std::nullopt)));
    auto* on = new QPushButton(QStringLiteral("投稿"), &host);
    auto* off = new QPushButton(QStringLiteral("投稿"), &host);
    // Both buttons get the same role and size, so being disabled is the one difference that can
    // explain different fills.
    for (QPushButton* b : {on, off}) {
      b->setProperty("pndRole", QStringLiteral("primary"));
      b->resize(120, 36);
    }
    off->move(0, 50);
    off->setEnabled(false);
    host.resize(140, 100);
    const QImage onShot = on->grab().toImage();
    const QImage offShot = off->grab().toImage();
    const QColor accent = QColor::fromRgba(theme->palette.accent);
    // Eight pixels from the left at half height is fill, not caption. rgb() drops alpha, so the
    // colours alone are compared.
    EXPECT_EQ(onShot.pixelColor(8, onShot.height() / 2).rgb(), accent.rgb());
    // The rules for primary and for disabled both match this button. If their order in the sheet
    // were reversed, the accent would win and this check would fail.
    EXPECT_NE(offShot.pixelColor(8, offShot.height() / 2).rgb(), accent.rgb());
  }
}

namespace {

// The font picker opened over a window of `width`, in the settings' theme.
struct PickerWindow {
  QWidget window;
  // As in the dialog test, the outer optional says that the picker has closed, and the inner one
  // holds the choice, if there was one.
  std::optional<std::optional<QString>> result;
  // Keeps the suspended coroutine. Its frame points back to this object, which therefore must not
  // be moved or copied while the picker is open. Declared last, it is destroyed before the result
  // and the window it uses.
  std::optional<QCoro::Task<void>> running;
  PickerWindow(SettingsService& settings, int width) {
    AppDialog::setSettings(&settings);
    window.resize(width, 900);
    window.show();
    // Started after the window is shown, because the picker opens over it.
    running.emplace(open(settings.appearance()));
  }
  // Takes the settings by value: the copy lives in the coroutine's frame and stays valid while the
  // dialog waits.
  QCoro::Task<void> open(AppearanceSettings appearance) {
    auto picking = showFontPicker(&window, appearance);
    result = co_await std::move(picking);
  }
  // Returns null until the row has been built, so callers wait for it first.
  QWidget* row(const QString& key) { return window.findChild<QWidget*>(QStringLiteral("appearance-font-option-") + key); }
};

}  // namespace

// A catalogue font with nothing to check its bytes against shows no download
// arrow, says on its row why it cannot be fetched and is not chosen by a
// click; with a recorded digest the same row has its arrow and answers.
TEST(FontPicker, AFontThatCannotBeFetchedShowsNoArrowAndSaysWhy) {
  Session s;
  // The catalogue configuration is shared by the whole program; this copy is put back after the
  // loop.
  const FontCatalogueConfig before = fontCatalogueConfig();
  for (const bool known : {false, true}) {
    SCOPED_TRACE(known ? "digest recorded" : "no digest");
    FontCatalogueConfig config = before;
    // Starts without a single digest, so that kleeone's is the one thing that differs between the
    // two rounds.
    config.sha256Hex.clear();
    // Has the length of a SHA-256 digest in hex, 64 characters. The content does not matter, since
    // the picker just returns the choice and nothing is fetched here.
    if (known) config.sha256Hex.insert(QStringLiteral("kleeone"), QByteArray(64, 'a'));
    // Set before the picker opens, because the rows take their arrow or their reason from it.
    setFontCatalogueConfig(config);
    PickerWindow w(*s.settings, 1024);
    ASSERT_TRUE(test::waitUntil([&] { return w.row(QStringLiteral("kleeone")) != nullptr; }));
    QWidget* kleeone = w.row(QStringLiteral("kleeone"));
    const QString key = kleeone->objectName();
    // The arrow and the reason exclude each other: one label exists exactly when the other does
    // not.
    EXPECT_EQ(kleeone->findChild<QLabel*>(key + QStringLiteral("-download")) != nullptr, known);
    auto* why = kleeone->findChild<QLabel*>(key + QStringLiteral("-unavailable"));
    EXPECT_EQ(why != nullptr, !known);
    if (why) {
      EXPECT_EQ(why->text(), QStringLiteral("暂不能下载：还没有登记校验值，为安全起见不下载"));
      // The tooltip repeats the reason word for word.
      EXPECT_EQ(kleeone->toolTip(), why->text());
    }
    // Another font without a digest says so in either case.
    ASSERT_TRUE(w.row(QStringLiteral("mashanzheng")));
    EXPECT_TRUE(w.row(QStringLiteral("mashanzheng"))->findChild<QLabel*>(QStringLiteral("appearance-font-option-mashanzheng-unavailable")));
    QTest::mouseClick(kleeone, Qt::LeftButton, {}, QPoint(20, 10));
    if (known) {
      ASSERT_TRUE(test::waitUntil([&] { return w.result.has_value(); }));
      // The picker answers with the same "download:" form that chooseFontValue accepts.
      EXPECT_EQ(w.result->value_or(QString()), QStringLiteral("download:kleeone"));
    } else {
      QApplication::processEvents();
      // The click had its chance to be handled, and the picker is still open.
      EXPECT_FALSE(w.result.has_value());
      // Closes the picker, so that the coroutine ends before the window and the result it writes
      // to are destroyed.
      QTest::keyClick(w.window.findChild<AppDialog*>(), Qt::Key_Escape);
      ASSERT_TRUE(test::waitUntil([&] { return w.result.has_value(); }));
    }
  }
  setFontCatalogueConfig(before);
  // Has a digest but no address, which reaches the second reason for a refusal.
  const CatalogueFont noAddress{.key = QStringLiteral("x"), .sha256Hex = QByteArray(64, 'b')};
  EXPECT_EQ(catalogueFontRefusal(noAddress), QStringLiteral("暂不能下载：还没有配置这个字体的下载地址"));
}

TEST(FontPicker, Screenshots) {
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      Session s;
      AppThemeController theme(s.settings.get());
      theme.setSystemDarkProvider([] { return false; });
      // Starts in the opposite of the wanted mode, so that the picker is built in one mode and
      // pictured in the other. Parts that keep colours from when they were built would show up in
      // the picture.
      s.settings->setThemeMode(dark ? ThemeMode::light : ThemeMode::dark);
      PickerWindow w(*s.settings, width);
      // Points the controller at the window that holds the picker, so the switch below reaches an
      // open dialog.
      theme.setTarget(&w.window);
      // After a live switch, as the writer would flip it.
      s.settings->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      theme.refresh();
      // The rows may appear later than the dialog, and a picture taken too early would show an
      // unfinished list.
      ASSERT_TRUE(test::waitUntil([&] { return w.row(QStringLiteral("kleeone")) != nullptr; }));
      QApplication::processEvents();
      const QString name = QStringLiteral("/font-picker-%1-%2.png").arg(width).arg(dark ? "dark" : "light");
      EXPECT_TRUE(w.window.grab().save(test::screenshotFolder(QStringLiteral("shell")) + name));
      QTest::keyClick(w.window.findChild<AppDialog*>(), Qt::Key_Escape);
      // Waits for the answer, so that the picker's coroutine is finished before its window goes at
      // the end of this round.
      ASSERT_TRUE(test::waitUntil([&] { return w.result.has_value(); }));
    }
  }
}
