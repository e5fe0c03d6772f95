// Controls of the kit under the application-wide theme while the writer
// changes it: light and dark, the text sizes, the style. The title bar's
// buttons keep their whole labels, the bar and the rail's cells keep the
// height of the style in effect, the caption buttons hover in the colours
// of the theme of the moment, and a slider row's texts stay whole.
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/app_theme.h"
#include "shell/appearance_editor.h"
#include "shell/ui/chat/chat_input_bar.h"
#include "shell/ui/controls.h"
#include "shell/ui/markdown_view.h"
#include "shell/ui/theme_controller.h"
#include "shell/ui/workspace/app_rail.h"
#include "shell/ui/workspace/window_frame.h"

#include "qt_wait.h"
#include "temp_home.h"
#include "ui_shots.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QStyle>
#include <QStyleOption>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// The program's way in: a settings service over a fresh home, the theme
// controller applying to the whole application, a window holding the bar.
struct TitleBarWorld {
  test::TempHome home;
  EndpointList registry;
  SettingsService settings{&registry, nullptr};
  std::unique_ptr<AppThemeController> theme;
  QWidget window;
  WindowFrame* frame = nullptr;

  explicit TitleBarWorld(ThemeMode start) {
    test::runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
    settings.setThemeMode(start);
    theme = std::make_unique<AppThemeController>(&settings);
    theme->setSystemDarkProvider([] { return false; });
    theme->refresh();
    window.setProperty("pndRole", QStringLiteral("page"));
    window.setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    WindowFrameInputs in;
    in.aiPanelVisible = [] { return true; };
    in.sidebarVisible = [] { return false; };
    in.openNotices = [] {};
    frame = new WindowFrame(in, &window);
    column->addWidget(frame);
    column->addStretch(1);
    resize(1440);
    window.show();
    settle();
  }
  ~TitleBarWorld() { window.hide(); }

  void resize(int width) {
    window.resize(width, 120);
    settle();
  }
  static void settle() {
    // Layouts answer their requests from the event loop.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  QList<TitleBarButton*> buttons() const { return frame->findChildren<TitleBarButton*>(); }
};

// Whatever of a button is painted in its last two columns: the label runs
// into the edge there when the button is narrower than its text. Painted
// on a clear picture, so only the glyph and the text leave ink.
bool inkAtRightEdge(QWidget* b) {
  QImage img(b->size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  b->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  for (int x = img.width() - 2; x < img.width(); ++x)
    for (int y = 0; y < img.height(); ++y)
      if (qAlpha(img.pixel(x, y)) != 0) return true;
  return false;
}

void expectWholeLabels(const TitleBarWorld& w, const std::string& when) {
  SCOPED_TRACE(when);
  const QList<TitleBarButton*> buttons = w.buttons();
  ASSERT_EQ(buttons.size(), 3);
  for (TitleBarButton* b : buttons) {
    SCOPED_TRACE(b->accessibleName().toStdString());
    if (!b->isVisible()) continue;
    EXPECT_EQ(b->font(), w.frame->font()) << "the button keeps a font the bar no longer has";
    EXPECT_LE(b->sizeHint().width(), b->width());
    EXPECT_GE(b->height(), b->fontMetrics().height());
    EXPECT_FALSE(inkAtRightEdge(b)) << "the label is cut at the button's right edge";
  }
  EXPECT_EQ(w.frame->height(), WindowFrame::heightFor(AppPalette::of(w.frame)));
}

}  // namespace

// Each step is what the writer does while the program runs; after each, in
// both widths the bar shows its labels at, every label is whole.
TEST(TitleBar, LabelsStayWholeThroughLiveThemeAndFontChanges) {
  using Step = std::pair<const char*, std::function<void(SettingsService&)>>;
  const std::vector<Step> steps = {
      {"dark at start", [](SettingsService&) {}},
      {"dark to light", [](SettingsService& s) { s.setThemeMode(ThemeMode::light); }},
      {"light to dark", [](SettingsService& s) { s.setThemeMode(ThemeMode::dark); }},
      {"body text 20", [](SettingsService& s) { AppearanceEditor::of(s).setFontSize(FontSizeSlot::body, 20); }},
      {"then dark to light", [](SettingsService& s) { s.setThemeMode(ThemeMode::light); }},
      {"body text 12", [](SettingsService& s) { AppearanceEditor::of(s).setFontSize(FontSizeSlot::body, 12); }},
      {"then light to dark", [](SettingsService& s) { s.setThemeMode(ThemeMode::dark); }},
      {"style black-gold", [](SettingsService& s) { AppearanceEditor::of(s).setStyle(QStringLiteral("blackGold")); }},
      {"body text 18", [](SettingsService& s) { AppearanceEditor::of(s).setFontSize(FontSizeSlot::body, 18); }},
      {"style fresh, light", [](SettingsService& s) {
         AppearanceEditor::of(s).setStyle(QStringLiteral("fresh"));
         s.setThemeMode(ThemeMode::light);
       }},
  };
  TitleBarWorld w(ThemeMode::dark);
  for (const auto& [what, act] : steps) {
    act(w.settings);
    for (const int width : {1440, 1024}) {
      w.resize(width);
      expectWholeLabels(w, std::string(what) + " at " + std::to_string(width));
    }
  }
  // The text size reached the bar: the labels are measured in it.
  const QFont body = buildAppFont(w.theme->theme(), w.theme->textScaler());
  for (TitleBarButton* b : w.buttons()) EXPECT_EQ(b->font().pixelSize(), body.pixelSize());
}

// A size step re-fonts what takes its font from the application and the
// sheet, not only the widgets carrying a text role, and at once, not at the
// next change of colours.
// The main window coming back to a novel is built whole before it shows:
// its bar's labels are in the application's font once it shows, as in a
// window built after the start.
TEST(TitleBar, AWindowBuiltWhileHiddenShowsTheApplicationsFont) {
  for (const ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    TitleBarWorld w(mode);
    const QFont app = QApplication::font();
    for (TitleBarButton* b : w.buttons()) {
      SCOPED_TRACE(b->accessibleName().toStdString());
      EXPECT_EQ(b->font().pixelSize(), app.pixelSize());
      EXPECT_EQ(b->font().pointSizeF(), app.pointSizeF());
    }
  }
}

TEST(ThemeController, ATextSizeStepReachesEveryWidgetAtOnce) {
  TitleBarWorld w(ThemeMode::light);
  auto* plain = new QLabel(QStringLiteral("正文"), &w.window);
  plain->show();
  TitleBarWorld::settle();
  for (const double size : {20.0, 13.0, 16.0}) {
    SCOPED_TRACE(size);
    AppearanceEditor::of(w.settings).setFontSize(FontSizeSlot::body, size);
    TitleBarWorld::settle();
    const int px = buildAppFont(w.theme->theme(), w.theme->textScaler()).pixelSize();
    ASSERT_EQ(QApplication::font().pixelSize(), px);
    EXPECT_EQ(plain->font().pixelSize(), px);
    EXPECT_EQ(w.frame->findChild<QLabel*>(QStringLiteral("topbar-product-name"))->font().pixelSize(), px);
    for (TitleBarButton* b : w.buttons()) EXPECT_EQ(b->font().pixelSize(), px);
  }
}

// The caption buttons and the product name are in the colours of the theme
// in effect, after a switch in either direction.
TEST(TitleBar, CaptionsAndNameTakeTheNewColours) {
  TitleBarWorld w(ThemeMode::dark);
  for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    w.settings.setThemeMode(mode);
    TitleBarWorld::settle();
    const AppPalette pal = AppPalette::of(w.frame);
    ASSERT_EQ(w.theme->isDark(), mode == ThemeMode::dark);
    auto* name = w.frame->findChild<QLabel*>(QStringLiteral("topbar-product-name"));
    EXPECT_EQ(name->palette().color(QPalette::WindowText).rgba() | 0xFF000000, pal.accent | 0xFF000000);
    auto* minimize = w.frame->findChild<CaptionButton*>(QStringLiteral("window-minimize"));
    ASSERT_NE(minimize, nullptr);
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QCoreApplication::sendEvent(minimize, &enter);
    ASSERT_TRUE(minimize->hovered());
    QImage img(minimize->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(qcolor(pal.surface));
    minimize->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // The corner shows the hover tint over the surface: text colour at 8%.
    const QColor want = qcolor(lerpRgb(pal.surface | 0xFF000000, pal.textPrimary | 0xFF000000, 0.08));
    const QColor got = img.pixelColor(1, 1);
    SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
    EXPECT_NEAR(got.red(), want.red(), 3);
    EXPECT_NEAR(got.green(), want.green(), 3);
    EXPECT_NEAR(got.blue(), want.blue(), 3);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(minimize, &leave);
  }
}

// The rail's top cell lines up with the title bar in every style, also
// after a style switch while shown.
TEST(TitleBar, RailTopCellFollowsTheStyleHeight) {
  TitleBarWorld w(ThemeMode::light);
  auto* rail = new AppRail(&w.window);
  rail->show();
  TitleBarWorld::settle();
  for (const char* style : {"blackGold", "spacious", "fresh", "blackGold"}) {
    SCOPED_TRACE(style);
    AppearanceEditor::of(w.settings).setStyle(QString::fromLatin1(style));
    TitleBarWorld::settle();
    const int bar = WindowFrame::heightFor(AppPalette::of(w.frame));
    EXPECT_EQ(w.frame->height(), bar);
    auto* logo = rail->findChild<QWidget*>(QStringLiteral("rail-logo"));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->height(), bar);
    for (const char* key : {"rail-library", "rail-settings"})
      EXPECT_EQ(rail->findChild<QWidget*>(QString::fromLatin1(key))->height(), bar) << key;
  }
}

// The slider rows of the appearance page: the label and the read-out fit
// their texts through text size steps and theme switches, the sliders of a
// long and a short label line up, and the read-out keeps one width over
// the whole range while dragged.
TEST(SettingSliderRow, LabelAndReadoutFitThroughLiveChanges) {
  TitleBarWorld w(ThemeMode::dark);
  auto* row = new SettingSliderRow(QStringLiteral("软件主要字体"), QStringLiteral("sample-slider"), 12, 20, 8,
                                   [](double v) -> QString { return QString::number(v) + QStringLiteral(" px"); }, &w.window);
  auto* shortRow = new SettingSliderRow(QStringLiteral("玻璃层"), QStringLiteral("sample-glass"), 0, 1, 20, {}, &w.window);
  w.window.layout()->addWidget(row);
  w.window.layout()->addWidget(shortRow);
  w.resize(1024);
  const QList<QLabel*> labels = row->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  QLabel* name = labels[0];
  QLabel* readout = labels[1];
  const auto fits = [](QLabel* l) { return l->fontMetrics().horizontalAdvance(l->text()) <= l->contentsRect().width(); };
  using Step = std::pair<const char*, std::function<void(SettingsService&)>>;
  const std::vector<Step> steps = {
      {"at start", [](SettingsService&) {}},
      {"small text 17", [](SettingsService& s) { AppearanceEditor::of(s).setFontSize(FontSizeSlot::small, 17); }},
      {"dark to light", [](SettingsService& s) { s.setThemeMode(ThemeMode::light); }},
      {"body text 20", [](SettingsService& s) { AppearanceEditor::of(s).setFontSize(FontSizeSlot::body, 20); }},
      {"small text 11", [](SettingsService& s) { AppearanceEditor::of(s).setFontSize(FontSizeSlot::small, 11); }},
      {"light to dark", [](SettingsService& s) { s.setThemeMode(ThemeMode::dark); }},
  };
  for (const auto& [what, act] : steps) {
    SCOPED_TRACE(what);
    act(w.settings);
    TitleBarWorld::settle();
    EXPECT_TRUE(fits(name)) << name->width();
    EXPECT_EQ(row->slider()->mapTo(&w.window, QPoint()).x(), shortRow->slider()->mapTo(&w.window, QPoint()).x())
        << "the sliders of two rows do not line up";
    std::optional<int> width;
    for (double v = 12; v <= 20; v += 1) {
      row->setValue(v);
      TitleBarWorld::settle();
      SCOPED_TRACE(readout->text().toStdString());
      EXPECT_TRUE(fits(readout)) << readout->width();
      if (!width) width = readout->width();
      EXPECT_EQ(readout->width(), *width) << "the slider changes length while dragged";
    }
  }
}

// The settings cards' icons stay whole at a larger text size, and the
// titles of cards with a narrow and a wide icon line up.
TEST(SettingsSectionCard, IconColumnFitsThroughATextSizeStep) {
  TitleBarWorld w(ThemeMode::light);
  auto* sun = new SettingsSectionCard(QStringLiteral("☀"), QStringLiteral("主题模式"), {}, &w.window);
  auto* letter = new SettingsSectionCard(QStringLiteral("A"), QStringLiteral("应用字体"), {}, &w.window);
  w.window.layout()->addWidget(sun);
  w.window.layout()->addWidget(letter);
  w.window.resize(1024, 400);
  for (const double size : {16.0, 20.0, 12.0}) {
    SCOPED_TRACE(size);
    AppearanceEditor::of(w.settings).setFontSize(FontSizeSlot::body, size);
    TitleBarWorld::settle();
    QList<int> titleAt;
    for (SettingsSectionCard* card : {sun, letter}) {
      const QList<QLabel*> labels = card->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
      ASSERT_GE(labels.size(), 2);
      QLabel* icon = labels[0];
      EXPECT_LE(icon->fontMetrics().horizontalAdvance(icon->text()), icon->contentsRect().width()) << "the icon is cut";
      titleAt << labels[1]->mapTo(&w.window, QPoint()).x();
    }
    EXPECT_EQ(titleAt[0], titleAt[1]) << "the cards' titles do not line up";
  }
}

// Pictures of the bar at both widths, starting in either theme and after a
// live switch to the other, to be looked at.
TEST(TitleBar, Pictures) {
  const QString out = test::screenshotFolder(QStringLiteral("titlebar"));
  for (const ThemeMode start : {ThemeMode::dark, ThemeMode::light}) {
    TitleBarWorld w(start);
    const ThemeMode other = start == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark;
    const QString from = start == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light");
    const QString to = other == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light");
    for (const int width : {1024, 1440}) {
      w.settings.setThemeMode(start);
      w.resize(width);
      EXPECT_TRUE(w.frame->grab().save(out + QStringLiteral("/titlebar-%1-%2.png").arg(from).arg(width)));
      w.settings.setThemeMode(other);
      TitleBarWorld::settle();
      EXPECT_TRUE(
          w.frame->grab().save(out + QStringLiteral("/titlebar-%1-to-%2-%3.png").arg(from, to).arg(width)));
      expectWholeLabels(w, QString(from + QStringLiteral(" to ") + to).toStdString());
      AppearanceEditor::of(w.settings).setFontSize(FontSizeSlot::body, 20);
      TitleBarWorld::settle();
      EXPECT_TRUE(
          w.frame->grab().save(out + QStringLiteral("/titlebar-%1-to-%2-text20-%3.png").arg(from, to).arg(width)));
      expectWholeLabels(w, QString(from + QStringLiteral(" to ") + to + QStringLiteral(", text 20")).toStdString());
      AppearanceEditor::of(w.settings).setFontSize(FontSizeSlot::body, 16);
    }
  }
}

namespace {

int formGrey(QRgb c) { return qGray(c); }

// The darkest and the lightest grey painted in `r` of `img`.
std::pair<int, int> formGreyRange(const QImage& img, const QRect& r) {
  int lo = 255, hi = 0;
  for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
    for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x) {
      lo = std::min(lo, formGrey(img.pixel(x, y)));
      hi = std::max(hi, formGrey(img.pixel(x, y)));
    }
  return {lo, hi};
}

}  // namespace

// A form's drop-down box and check boxes in either theme, after a live
// switch: the drop-down's part is as flat as its field (nothing darker than
// the field or its outline, as a bevelled button's black edge is) and shows
// its arrow; a check box's square stands out from the window it sits on.
TEST(FormControls, DropDownsAreFlatWithAnArrowAndCheckBoxesShowInBothThemes) {
  TitleBarWorld w(ThemeMode::light);
  auto* form = new QWidget(&w.window);
  auto* col = new QVBoxLayout(form);
  auto* combo = new QComboBox(form);
  combo->addItems({QStringLiteral("OpenAI 兼容"), QStringLiteral("Anthropic 兼容")});
  combo->setMinimumWidth(260);
  auto* keep = new QCheckBox(QStringLiteral("把密钥存进本机文件"), form);
  auto* on = new QCheckBox(QStringLiteral("开启"), form);
  on->setChecked(true);
  col->addWidget(combo);
  col->addWidget(keep);
  col->addWidget(on);
  w.window.layout()->addWidget(form);
  for (const auto& [mode, name] : {std::pair{ThemeMode::dark, "dark"}, std::pair{ThemeMode::light, "light"},
                                   std::pair{ThemeMode::dark, "dark again"}}) {
    SCOPED_TRACE(name);
    w.settings.setThemeMode(mode);
    for (const int width : {1024, 1366}) {
      w.window.resize(width, 768);
      TitleBarWorld::settle();
      const AppPalette pal = AppPalette::of(combo);
      QImage shot(w.window.size(), QImage::Format_ARGB32);
      shot.fill(qcolor(pal.baseColor()));
      w.window.render(&shot);
      shot.save(test::screenshotFolder(QStringLiteral("form-controls")) +
                QStringLiteral("/form-controls-%1-%2.png").arg(width).arg(mode == ThemeMode::dark ? "dark" : "light"));

      QImage field(combo->size(), QImage::Format_ARGB32);
      field.fill(qcolor(pal.baseColor()));
      combo->render(&field);
      // The field's right end, inside its one-pixel outline: where the
      // drop-down's part and its arrow are.
      const QRect arrow = field.rect().adjusted(field.width() - 40, 1, -1, -1);
      ASSERT_FALSE(arrow.isEmpty());
      const int fieldGrey = formGrey(field.pixel(field.width() / 2, field.height() / 2));
      const int floor = std::min({fieldGrey, formGrey(pal.border | 0xFF000000u), formGrey(pal.textSecondary | 0xFF000000u)});
      const auto [lo, hi] = formGreyRange(field, arrow);
      EXPECT_GE(lo, floor - 8) << "the drop-down part paints an edge darker than the field";
      EXPECT_GE(std::max(std::abs(hi - fieldGrey), std::abs(lo - fieldGrey)), 60) << "the drop-down shows no arrow";

      for (QCheckBox* box : {keep, on}) {
        SCOPED_TRACE(box->text().toStdString());
        QImage img(box->size(), QImage::Format_ARGB32);
        img.fill(qcolor(pal.baseColor()));
        box->render(&img);
        QStyleOptionButton bopt;
        bopt.initFrom(box);
        const QRect square = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &bopt, box);
        const int bg = formGrey(pal.baseColor() | 0xFF000000u);
        const auto [slo, shi] = formGreyRange(img, square);
        EXPECT_GE(std::max(shi - bg, bg - slo), 70) << "the check box's square hardly differs from the window";
      }
    }
  }
}

// The running turn's figures in a panel as narrow as the assistant's on a
// laptop screen: every figure shows (on more lines when needed), no line is
// wider than the label, and no tooltip is needed to read the rest.
TEST(ChatFigures, TheRunsFiguresShowWholeInANarrowPanel) {
  TitleBarWorld w(ThemeMode::light);
  const QString figures = QStringLiteral(
      "1 轮 · 3 步 | 模型 12.4秒 · 工具调用 0.8秒 | 首字平均 1.2秒 · 35 词元/秒 | 缓存命中 42% | 输入 12,345 词元 · 输出 1,234 词元");
  auto* panel = new QWidget(&w.window);
  auto* col = new QVBoxLayout(panel);
  col->addStretch(1);
  auto* bar = new ChatInputBar(false, panel);
  col->addWidget(bar);
  w.window.layout()->addWidget(panel);
  bar->setLiveMetrics(figures);
  for (const auto& [mode, name] : {std::pair{ThemeMode::dark, "dark"}, std::pair{ThemeMode::light, "light"}}) {
    w.settings.setThemeMode(mode);
    for (const auto& [width, panelWidth] : {std::pair{1024, 320}, std::pair{1366, 420}}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(width));
      panel->setFixedWidth(panelWidth);
      w.window.resize(width, 768);
      TitleBarWorld::settle();
      auto* label = bar->findChild<QLabel*>(QStringLiteral("ai-live-metrics"));
      ASSERT_NE(label, nullptr);
      ASSERT_TRUE(test::waitUntil([&] { return label->height() >= label->heightForWidth(label->width()); }));
      auto bare = [](QString t) {
        for (const QString& sep : {QStringLiteral("\n"), QStringLiteral(" | "), QStringLiteral(" · ")}) t.replace(sep, QStringLiteral("/"));
        return t;
      };
      EXPECT_EQ(bare(label->text()), bare(figures));
      for (const QString& line : label->text().split(u'\n'))
        EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->width()) << line.toStdString();
      EXPECT_TRUE(label->toolTip().isEmpty());
      EXPECT_TRUE(test::liesInside(label, &w.window));
      QImage shot(w.window.size(), QImage::Format_ARGB32);
      w.window.render(&shot);
      shot.save(test::screenshotFolder(QStringLiteral("chat-figures")) +
                QStringLiteral("/chat-figures-%1-%2.png").arg(width).arg(mode == ThemeMode::dark ? "dark" : "light"));
    }
  }
}

// A finished reply the writer clicked into (to select, to copy) blinks no
// caret at its start: the focused view paints as the unfocused one.
TEST(ReadingView, AFocusedFinishedReplyShowsNoCaret) {
  for (const ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
    TitleBarWorld w(ThemeMode::light);
    w.settings.setThemeMode(mode);
    auto* view = new MarkdownView(&w.window);
    view->setReadingStyle(true);
    view->setMarkdownText(QStringLiteral("雨夜里，她推开了门。\n\n第二段写的是门外的灯。"));
    view->setMinimumHeight(80);
    w.window.layout()->addWidget(view);
    w.window.resize(1024, 300);
    // Both paints are taken at the size the window was given: on a loaded
    // machine the resize may still be on its way after one settle.
    ASSERT_TRUE(test::waitUntil([&] {
      TitleBarWorld::settle();
      return w.window.size() == QSize(1024, 300) && view->width() <= 1024;
    }));
    auto paint = [&] {
      QImage img(view->size(), QImage::Format_ARGB32);
      img.fill(Qt::white);
      view->render(&img);
      return img;
    };
    const QImage unfocused = paint();
    QApplication::setActiveWindow(&w.window);
    view->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return view->hasFocus(); }));
    TitleBarWorld::settle();
    const QImage focused = paint();
    ASSERT_EQ(focused.size(), unfocused.size());
    EXPECT_EQ(focused, unfocused) << "the focused reply paints a caret";
    if (focused != unfocused) {
      focused.save(test::screenshotFolder(QStringLiteral("reply-caret")) + QStringLiteral("/focused-diff.png"));
      unfocused.save(test::screenshotFolder(QStringLiteral("reply-caret")) + QStringLiteral("/unfocused-diff.png"));
    }
    for (const int width : {1024, 1366}) {
      w.window.resize(width, 768);
      TitleBarWorld::settle();
      w.window.grab().save(test::screenshotFolder(QStringLiteral("reply-caret")) +
                           QStringLiteral("/reply-caret-%1-%2.png").arg(width).arg(mode == ThemeMode::dark ? "dark" : "light"));
    }
  }
}
