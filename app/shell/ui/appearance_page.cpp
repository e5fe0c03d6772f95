/*
 * Lays out the appearance settings as eight cards in one scrolling column and keeps them in step
 * with the stored values. The constructor builds the widgets once, then fills them through sync();
 * handlers write through AppearanceEditor or SettingsService, and the service's changed signal,
 * like a theme change, runs sync() again, so the stored settings decide what the page shows. File
 * picking, font download and sound playback are coroutines started from button clicks. Those that
 * write after a dialog or an await first test a QPointer to the page. A rejected file or a failed
 * download shows a notice and leaves the settings alone.
 */
#include "shell/ui/appearance_page.h"

#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "core/single_instance.h"
#include "shell/appearance_editor.h"
#include "shell/completion_sound.h"
#include "shell/font_catalogue.h"
#include "shell/font_download.h"
#include "shell/theme_options.h"
#include "shell/ui/controls.h"
#include "shell/ui/file_pickers.h"
#include "shell/ui/font_picker_dialog.h"
#include "shell/ui/theme_controller.h"

#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace pnd {

namespace {

// The spacious case breaks out to the final return, so a value outside the listed cases gets that
// text too. With no default label, the compiler can still warn when a new style is added without a
// case.
QString styleCurrentText(AppStyle s) {
  switch (s) {
    case AppStyle::fresh: return QStringLiteral("当前：8 的圆角、1px 细边、没有阴影、表面不透明；大小与最左那一档一样。");
    case AppStyle::blackGold: return QStringLiteral("当前：尺寸最紧凑的那一档（改动前出厂的样子）。");
    case AppStyle::spacious: break;
  }
  return QStringLiteral("当前：出厂默认。字放大 15%、顶栏加高、间距更松，配色与最紧凑的那一档同一套。只在桌面端生效。");
}

// `emphasis`: the text marks bold runs as **x**.
QLabel* captionLabel(const QString& text, QWidget* parent, bool emphasis = false) {
  auto* l = emphasis ? emphasisLabel(text, parent) : plainLabel(text, parent);
  l->setWordWrap(true);
  l->setProperty("pndSize", QStringLiteral("12"));
  l->setProperty("pndTone", QStringLiteral("tertiary"));
  return l;
}

// Takes the later of the two separators, so both kinds of path work: in "C:\sounds\ding.wav" the
// last backslash is at 9 and mid(10) gives "ding.wav". With no separator lastIndexOf is -1 and the
// whole text comes back; a path ending in a separator gives an empty string.
QString lastSegment(const QString& path) {
  const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(cut + 1);
}

// One font-size slider: its visible label, the Latin-1 key passed on to the slider row, and the
// slot that it reads and writes.
struct SizeRow {
  const char16_t* label;
  const char* key;
  FontSizeSlot slot;
};
// The order here is the order of the sliders on the page. A new entry needs no other change in
// this file, since build() and sync() both loop over what comes from this table.
constexpr SizeRow kSizeRows[] = {
    {u"聊天字体", "appearance-chat-font", FontSizeSlot::chat},
    {u"编辑器字体", "appearance-editor-font", FontSizeSlot::editor},
    {u"软件主要字体", "appearance-body-font", FontSizeSlot::body},
    {u"软件小字", "appearance-small-font", FontSizeSlot::small},
    {u"导航栏字体", "appearance-nav-font", FontSizeSlot::nav},
};

}  // namespace

AppearancePage::AppearancePage(SettingsService& settings, QWidget* parent) : QWidget(parent), settings_(&settings) {
  setObjectName(QStringLiteral("appearance-page"));
  setProperty("pndRole", QStringLiteral("page"));
  // A plain QWidget subclass does not paint a style sheet background unless this attribute is set.
  setAttribute(Qt::WA_StyledBackground);
  // build() must come before sync(), which dereferences the widgets without null checks, and both
  // before the connections that can call sync().
  build();
  sync();
  connect(&settings, &SettingsService::changed, this, &AppearancePage::sync);
  // The settings signal alone is not enough: sync() also uses darkMode() and the palette, which
  // depend on the theme in force.
  if (auto* theme = AppThemeController::instance()) connect(theme, &AppThemeController::themeChanged, this, &AppearancePage::sync);
}

// The theme controller's answer wins because it is the look in force. Without a controller only
// the stored mode is left, and there "follow the system" counts as light.
bool AppearancePage::darkMode() const {
  if (auto* theme = AppThemeController::instance()) return theme->isDark();
  return settings_ && settings_->themeMode() == ThemeMode::dark;
}

// Creates the widgets and wires their handlers, but leaves current values to sync(). It runs once,
// from the constructor; the member pointers it sets do not own their widgets, which belong to
// their Qt parents.
void AppearancePage::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("appearance-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(24, 24, 24, 24);
  // The content's layout is already installed at this point; a layout added after setWidget()
  // would leave the content invisible. The scroll area takes ownership, which is why the content
  // was made without a parent.
  scroll->setWidget(content);
  outer->addWidget(scroll);
  // Makes a new editor at each call, so the handlers below can outlive build() while holding only
  // a copy of this small lambda and its page pointer.
  auto editor = [this] { return AppearanceEditor::of(*settings_); };

  // 1. Style.
  {
    auto* card = new SettingsSectionCard(QStringLiteral("▦"), QStringLiteral("外观整体样式"), QStringLiteral("appearance-style-card"));
    QList<QPair<QString, QString>> items;
    // The item keys are the enum's value names, the same ones sync() passes to setCurrent(), so
    // the two must keep using valueName().
    for (AppStyle s : enumValues<AppStyle>()) items << qMakePair(valueName(s), appStyleLabel(s));
    style_ = new SegmentedControl(QStringLiteral("appearance-style"), items);
    style_->onChosen = [this, editor](const QString& key) { editor().setStyle(key); };
    card->body()->addWidget(settingDescriptionRow(
        QStringLiteral("圆角、边框、阴影、疏密一起变，和深浅色互不影响。换了样式想回去，选最紧凑的那一档就行。"), style_));
    card->body()->addSpacing(4);
    styleCurrent_ = captionLabel(QString(), card);
    styleCurrent_->setObjectName(QStringLiteral("appearance-style-current"));
    card->body()->addWidget(styleCurrent_);
    column_->addWidget(card);
  }
  // 2. Theme mode.
  {
    auto* card = new SettingsSectionCard(QStringLiteral("☀"), QStringLiteral("主题模式"), QStringLiteral("appearance-theme-mode-card"));
    themeMode_ = new SegmentedControl(QStringLiteral("appearance-theme-mode"),
                                      {{QStringLiteral("system"), QStringLiteral("跟随系统")},
                                       {QStringLiteral("light"), QStringLiteral("浅色")},
                                       {QStringLiteral("dark"), QStringLiteral("深色")}});
    // Any key other than "light" or "dark" means system; sync() maps the modes back to keys the
    // same way.
    themeMode_->onChosen = [this](const QString& key) {
      settings_->setThemeMode(key == QStringLiteral("light")  ? ThemeMode::light
                              : key == QStringLiteral("dark") ? ThemeMode::dark
                                                              : ThemeMode::system);
    };
    card->body()->addWidget(settingDescriptionRow(QStringLiteral("跟随系统时自动适配这台设备的深浅色设置。"), themeMode_));
    column_->addWidget(card);
  }
  // 3. Accent colours, grouped by style.
  {
    auto* card = new SettingsSectionCard(QStringLiteral("◐"), QStringLiteral("主题颜色"));
    card->body()->addWidget(captionLabel(
        QStringLiteral("按钮、链接、选中态都会跟着变。两套色板**按样式分组**显示，当前样式那一组才能点。"), card, true));
    card->body()->addSpacing(6);
    // Index 0 is black-gold and 1 is fresh. sync() repeats this order to index accentRows_ and
    // accentLabels_, so change both arrays together. Spacious has no row of its own.
    const AppStyle groups[2] = {AppStyle::blackGold, AppStyle::fresh};
    for (int g = 0; g < 2; ++g) {
      auto* row = new QWidget(card);
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(0, 0, 0, 0);
      h->setSpacing(0);
      auto* label = plainLabel(appStyleLabel(groups[g]), row);
      label->setObjectName(QStringLiteral("appearance-accent-group-") + valueName(groups[g]));
      label->setMinimumWidth(72);
      label->setProperty("pndSize", QStringLiteral("12"));
      h->addWidget(label);
      h->addSpacing(8);
      // The prefix keeps the groups apart: a key such as "ink" becomes "appearance-accent-ink" in
      // one and "appearance-accent-fresh-ink" in the other. Without it, a key used in both
      // palettes would overwrite its first entry in accentSwatches_.
      const QString prefix = groups[g] == AppStyle::fresh ? QStringLiteral("appearance-accent-fresh-")
                                                          : QStringLiteral("appearance-accent-");
      for (const AccentOption& o : accentOptionsFor(groups[g])) {
        auto* sw = new ColorSwatch(o.color, prefix + o.key, o.label, row);
        // The key is captured by value because `o` ends with its loop pass. The handler only
        // stores the accent; sync() marks the chosen swatch.
        connect(sw, &QAbstractButton::clicked, this, [editor, key = o.key] { editor().setAccent(key); });
        accentSwatches_.insert(prefix + o.key, sw);
        h->addWidget(sw);
        h->addSpacing(8);
      }
      h->addStretch();
      accentRows_[g] = row;
      accentLabels_[g] = label;
      card->body()->addWidget(row);
      card->body()->addSpacing(4);
    }
    column_->addWidget(card);
  }
  // 4. Chat background, per mode.
  {
    auto* card = new SettingsSectionCard(QStringLiteral("✎"), QStringLiteral("背景颜色"));
    auto* swatches = new QWidget;
    auto* h = new QHBoxLayout(swatches);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    for (const ChatBackgroundOption& o : chatBackgroundOptions()) {
      // This colour is provisional: sync() replaces it with the one for the current mode before
      // the constructor returns.
      auto* sw = new ColorSwatch(o.light.value_or(0xFFFFFFFF), QStringLiteral("appearance-chatbg-") + o.key, o.label,
                                 swatches);
      // darkMode() is asked at the click, not now, so the choice goes to the mode on screen at
      // that moment and the other mode keeps its own.
      connect(sw, &QAbstractButton::clicked, this, [this, editor, key = o.key] { editor().setChatBackground(darkMode(), key); });
      chatSwatches_.insert(o.key, sw);
      h->addWidget(sw);
    }
    card->body()->addWidget(settingDescriptionRow(
        QStringLiteral("聊天窗口的底色，深浅模式各记一份；第一个跟随主题，深色自动用它的反向色。"), swatches));
    column_->addWidget(card);
  }
  // 5. Background picture and glass.
  {
    auto* card = new SettingsSectionCard(QStringLiteral("⬆"), QStringLiteral("背景图片"));
    auto* buttons = new QWidget;
    auto* h = new QHBoxLayout(buttons);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto* pick = new QPushButton(QStringLiteral("🖼 选择图片"), buttons);
    pick->setText(QStringLiteral("选择图片"));
    pick->setObjectName(QStringLiteral("appearance-wallpaper-pick"));
    // A click handler cannot await the coroutine, so the task is handed to spawnGuarded() together
    // with a label naming the action.
    connect(pick, &QPushButton::clicked, this, [this] { spawnGuarded(chooseBackground(), QStringLiteral("choose background")); });
    wallpaperClear_ = new QPushButton(QStringLiteral("移除"), buttons);
    wallpaperClear_->setObjectName(QStringLiteral("appearance-wallpaper-clear"));
    // An absent path means no picture; the next sync() then hides this button and the glass row.
    connect(wallpaperClear_, &QPushButton::clicked, this, [editor] { editor().setWallpaperPath(std::nullopt); });
    h->addWidget(pick);
    h->addWidget(wallpaperClear_);
    card->body()->addWidget(settingDescriptionRow(
        QStringLiteral("整块界面都用它当背景。数字 = 壁纸透出来的多少：0 完全看不见壁纸，100 是清晰原图。"), buttons));
    // The wrapper holds the slider and its 6 pixel top margin, so hiding it without a picture
    // removes both.
    glassRow_ = new QWidget(card);
    auto* gv = new QVBoxLayout(glassRow_);
    gv->setContentsMargins(0, 6, 0, 0);
    // The stored value runs from 0 to 1 and is shown as a percentage. Rounding matters: 0.29 * 100
    // is slightly below 29 in floating point, and cutting off the fraction would show 28%.
    glass_ = new SettingSliderRow(QStringLiteral("玻璃层"), QStringLiteral("appearance-wallpaper-glass"), 0, 1, 20,
                                  [](double v) -> QString { return QString::number(std::lround(v * 100)) + QStringLiteral("%"); });
    glass_->onChanged = [editor](double v) { editor().setWallpaperGlass(v); };
    gv->addWidget(glass_);
    card->body()->addWidget(glassRow_);
    column_->addWidget(card);
  }
  // 6. Completion sound.
  {
    auto* card = new SettingsSectionCard(QStringLiteral("♪"), QStringLiteral("提示音"));
    soundSwitch_ = new ToggleSwitch(QStringLiteral("appearance-sound-switch"));
    // toggled also fires when the program changes the switch, so sync() has to block signals
    // around its setChecked().
    connect(soundSwitch_, &QAbstractButton::toggled, this, [editor](bool on) { editor().setSoundEnabled(on); });
    card->body()->addWidget(settingDescriptionRow(QStringLiteral("AI 完成回复或弹出提问/确认窗口时播放提示音"), soundSwitch_));
    card->body()->addSpacing(4);
    auto* controls = new QWidget;
    auto* h = new QHBoxLayout(controls);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto* test = new QPushButton(QStringLiteral("▶"), controls);
    test->setObjectName(QStringLiteral("appearance-sound-test"));
    test->setToolTip(QStringLiteral("试听"));
    test->setProperty("pndRole", QStringLiteral("icon"));
    connect(test, &QPushButton::clicked, this, [this] { spawnGuarded(previewSound(), QStringLiteral("preview sound")); });
    auto* pick = new QPushButton(QStringLiteral("选择声音"), controls);
    pick->setObjectName(QStringLiteral("appearance-sound-pick"));
    connect(pick, &QPushButton::clicked, this, [this] { spawnGuarded(chooseSound(), QStringLiteral("choose sound")); });
    h->addWidget(test);
    h->addWidget(pick);
    // The row's description label doubles as the sound's file name: it starts empty, its pointer
    // comes back through the last argument, and sync() sets the text. The call must therefore come
    // before soundName_ is used.
    card->body()->addWidget(settingDescriptionRow(QString(), controls, &soundName_));
    soundName_->setObjectName(QStringLiteral("appearance-sound-name"));
    column_->addWidget(card);
  }
  // 7. Interface font.
  {
    auto* card = new SettingsSectionCard(QStringLiteral("Ａ"), QStringLiteral("应用字体"));
    auto* manage = new QPushButton(QStringLiteral("管理字体"));
    manage->setObjectName(QStringLiteral("appearance-font-manage"));
    connect(manage, &QPushButton::clicked, this, [this] { spawnGuarded(chooseFont(), QStringLiteral("choose font")); });
    card->body()->addWidget(settingDescriptionRow(QStringLiteral("下载开源字体并应用到整个界面，可随时切回系统默认。"), manage));
    card->body()->addSpacing(4);
    fontCurrent_ = plainLabel(QString(), card);
    fontCurrent_->setObjectName(QStringLiteral("appearance-font-current"));
    fontCurrent_->setProperty("pndSize", QStringLiteral("13"));
    fontCurrent_->setProperty("pndTone", QStringLiteral("secondary"));
    card->body()->addWidget(fontCurrent_);
    column_->addWidget(card);
  }
  // 8. Font sizes.
  {
    auto* card = new SettingsSectionCard(QStringLiteral("≡"), QStringLiteral("字体大小"));
    card->body()->addWidget(captionLabel(QStringLiteral("分别调整聊天与编辑器的字号，拖动即时生效。"), card));
    card->body()->addSpacing(6);
    for (const SizeRow& r : kSizeRows) {
      // The limits come from the slot's own parameters, so the page keeps no second copy of them.
      const FontSizeParams& p = fontSizeParams(r.slot);
      auto* row = new SettingSliderRow(QString::fromUtf16(r.label), QString::fromLatin1(r.key), p.minimum, p.maximum,
                                       std::nullopt, [](double v) -> QString { return QString::number(std::lround(v)) + QStringLiteral(" px"); });
      row->onChanged = [editor, slot = r.slot](double v) { editor().setFontSize(slot, v); };
      // Keeps the slot beside its slider so that sync() can reload each one without looking it up
      // by name.
      sizes_ << qMakePair(r.slot, row);
      card->body()->addWidget(row);
    }
    column_->addWidget(card);
  }
  // Takes up the spare height, so the cards stay together at the top of a tall window.
  column_->addStretch();
  // The notice bar is a child of the page, not of the scrolled content, so it does not move with
  // the cards.
  snack_ = new SnackBar(this);
}

// Copies settings to widgets, never the other way. It may run at any time after build() and as
// often as needed; once the settings service is gone it does nothing and the controls keep their
// last state.
void AppearancePage::sync() {
  if (!settings_) return;
  const AppearanceSettings& a = settings_->appearance();
  const AppStyle style = appStyleFromKey(a.styleKey);
  const bool dark = darkMode();
  const AppPalette pal = AppPalette::of(this);
  // The gap between cards depends on the style, so it is set at each sync rather than once in
  // build().
  column_->setSpacing(static_cast<int>(StyleMetrics::of(style).gap(12)));

  style_->setCurrent(valueName(style));
  styleCurrent_->setText(styleCurrentText(style));
  const ThemeMode mode = settings_->themeMode();
  themeMode_->setCurrent(mode == ThemeMode::light ? QStringLiteral("light")
                         : mode == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("system"));

  // The row of the current style is active; its selection is the stored
  // accent, or "ink" when the key names none of its options.
  const bool freshActive = style == AppStyle::fresh;
  const AppStyle groups[2] = {AppStyle::blackGold, AppStyle::fresh};
  for (int g = 0; g < 2; ++g) {
    // Compares "is this the fresh row" with "is the style fresh", so exactly one row is active.
    // For spacious the right side is false: row 0 gives false == false, active, and row 1 gives
    // true == false, inactive. Spacious thus shares the black-gold colours.
    const bool active = (groups[g] == AppStyle::fresh) == freshActive;
    accentRows_[g]->setEnabled(active);
    accentRows_[g]->setProperty("pndDimmed", !active);
    auto* effect = accentRows_[g]->graphicsEffect();
    // The effect's presence records whether the row is already faded, so repeated syncs neither
    // stack nor rebuild it. The row takes ownership of the effect.
    if (!active && !effect) {
      auto* op = new QGraphicsOpacityEffect(accentRows_[g]);
      op->setOpacity(0.35);
      accentRows_[g]->setGraphicsEffect(op);
    } else if (active && effect) {
      // Setting a null effect also deletes the installed one, so nothing is left to free here.
      accentRows_[g]->setGraphicsEffect(nullptr);
    }
    setStyleProperty(accentLabels_[g], "pndTone", active ? QStringLiteral("secondary") : QStringLiteral("tertiary"));
    setStyleProperty(accentLabels_[g], "pndWeight", active ? QStringLiteral("600") : QStringLiteral("400"));
    const auto& options = accentOptionsFor(groups[g]);
    // Starts from the first option so that an accent key belonging to the other palette still
    // leaves one swatch selected. front() requires each palette to have at least one option.
    QString selected = options.front().key;
    for (const auto& o : options)
      if (o.key == a.accentKey) selected = o.key;
    const QString prefix = groups[g] == AppStyle::fresh ? QStringLiteral("appearance-accent-fresh-")
                                                        : QStringLiteral("appearance-accent-");
    // The lookup must form the same name as build() did, because value() returns a null pointer
    // for an unknown one. Only the active row shows a selection, even where both palettes contain
    // the stored key.
    for (const auto& o : options) accentSwatches_.value(prefix + o.key)->setSelected(active && o.key == selected);
  }

  const QString chatKey = chatBackgroundOption(dark ? a.chatBackgroundDark : a.chatBackgroundLight).key;
  for (const auto& o : chatBackgroundOptions()) {
    ColorSwatch* sw = chatSwatches_.value(o.key);
    const auto c = dark ? o.dark : o.light;
    // An option may have no colour for the current mode; it then shows the theme's alternate
    // surface colour at full opacity. That depends on the palette, hence the refresh at each sync.
    sw->setColor(c.value_or(withAlpha(pal.surfaceAlt, 1)));
    sw->setSelected(o.key == chatKey);
  }

  // An empty path counts as no picture, just like an absent one.
  const bool wallpaper = a.wallpaperPath && !a.wallpaperPath->isEmpty();
  wallpaperClear_->setVisible(wallpaper);
  glassRow_->setVisible(wallpaper);
  glass_->setValue(a.wallpaperGlass);

  {
    // Without the blocker setChecked() would emit toggled and write the sound setting back while
    // the page is still reacting to a settings change.
    const QSignalBlocker block(soundSwitch_);
    soundSwitch_->setChecked(a.soundEnabled);
  }
  soundName_->setText(a.soundPath ? lastSegment(*a.soundPath) : QStringLiteral("默认提示音"));
  fontCurrent_->setText(fontDisplayName(a));
  for (const auto& [slot, row] : sizes_) row->setValue(a.fontSize(slot));
}

// The text is kept as well as shown, so lastNotice() can report it even when there is no notice
// bar.
void AppearancePage::showNotice(const QString& message) {
  lastNotice_ = message;
  if (snack_) snack_->show(message);
}

// A folder given through setSupportFolder() wins over the environment. None means there is nowhere
// to put fonts, and the callers then stop with a notice.
std::optional<QString> AppearancePage::supportFolder() const {
  if (supportFolder_) return supportFolder_;
  return appSupportFolderFromEnvironment();
}

// An injected picker replaces the dialog entirely. None means no file was chosen, which callers
// treat as a silent cancel. The extensions are only a filter for the picker, so callers still
// check what they need.
std::optional<QString> AppearancePage::pickFile(const QString& title, const QStringList& extensions,
                                                PickerPurpose purpose) {
  if (picker_) return picker_(title, extensions, purpose);
  return pickOpenFile({purpose, title, std::nullopt, {{title, extensions}}}, this);
}

// Stores the picked sound, then plays it at once so the user hears the choice. The setting is
// already written when playback starts and does not depend on its outcome.
QCoro::Task<void> AppearancePage::chooseSound() {
  QPointer<AppearancePage> self(this);
  const auto path = pickFile(QStringLiteral("选一个提示音（只支持 .wav）"), {QStringLiteral("wav")},
                             PickerPurpose::genericFile);
  // `self` is tested before settings_ because settings_ is a member: if the page went away while
  // the picker was open, reading it would touch freed memory. The other coroutines keep the same
  // order.
  if (!path || !self || !settings_) co_return;
  // Lower-casing first lets "DING.WAV" through.
  if (!path->toLower().endsWith(QStringLiteral("wav"))) {
    showNotice(QStringLiteral("只认得 .wav 提示音，换一个 .wav 文件"));
    co_return;
  }
  AppearanceEditor::of(*settings_).setSoundPath(*path);
  // Named locals live in the coroutine's frame until it ends, so the path and the task stay valid
  // while playback is awaited.
  const std::optional<QString> chosen = *path;
  auto playing = playCompletionSound(chosen, true);
  co_await playing;
}

// Plays the stored sound without looking at the on/off switch, so it can be tried while
// notifications are off. With no sound chosen, an empty optional is passed on.
QCoro::Task<void> AppearancePage::previewSound() {
  if (!settings_) co_return;
  const std::optional<QString> path = settings_->appearance().soundPath;
  auto playing = playCompletionSound(path, true);
  co_await playing;
}

QCoro::Task<void> AppearancePage::chooseBackground() {
  QPointer<AppearancePage> self(this);
  const auto path = pickFile(QStringLiteral("选一张图片作为背景"),
                             {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp"),
                              QStringLiteral("bmp")},
                             PickerPurpose::imageFile);
  if (!path || !self || !settings_) co_return;
  // Checks only that the file exists, not that it is a readable picture. On failure the previous
  // background stays.
  if (!QFileInfo::exists(*path)) {
    showNotice(QStringLiteral("这个文件读不到，换一张试试"));
    co_return;
  }
  AppearanceEditor::of(*settings_).setWallpaperPath(*path);
}

QCoro::Task<void> AppearancePage::chooseFont() {
  if (!settings_) co_return;
  QPointer<AppearancePage> self(this);
  // A copy, not a reference: the settings can change while the font dialog is open.
  const AppearanceSettings snapshot = settings_->appearance();
  auto picking = showFontPicker(this, snapshot);
  const std::optional<QString> value = co_await picking;
  if (!value || !self) co_return;
  auto applying = chooseFontValue(*value);
  co_await applying;
}

// Acts on the picker's answer: "import", "download:" plus a catalogue key, "custom:" plus a
// family, or otherwise a plain font key. The argument is taken by value so that it lives in the
// coroutine's frame across the awaits.
QCoro::Task<void> AppearancePage::chooseFontValue(QString value) {
  if (!settings_) co_return;
  QPointer<AppearancePage> self(this);
  if (value == QStringLiteral("import")) {
    auto importing = importFontFile();
    co_await importing;
  } else if (value.startsWith(QStringLiteral("download:"))) {
    // 9 is the length of "download:", so "download:abc" gives "abc"; below, 7 is the length of
    // "custom:". Change the numbers together with the prefixes.
    auto downloading = downloadCatalogueFont(value.mid(9));
    co_await downloading;
  } else if (value.startsWith(QStringLiteral("custom:"))) {
    const QString family = value.mid(7);
    AppearanceEditor::of(*settings_).setFontFamily(QStringLiteral("custom"), family);
    QString shown = family;
    // The prefix is removed from the displayed name only; the setting keeps the family as it was
    // received.
    shown.remove(kFontFamilyPrefix);
    showNotice(QStringLiteral("已换成「") + shown + QStringLiteral("」"));
  } else {
    AppearanceEditor::of(*settings_).setFontFamily(value, std::nullopt);
    // The name is read back after the write, so the notice names the new font rather than the
    // previous one.
    showNotice(QStringLiteral("已换成「") + fontDisplayName(settings_->appearance()) + QStringLiteral("」"));
  }
}

// Downloads a catalogue font, then records and selects it. An unknown key ends quietly. The folder
// and the recorded digest are checked before the transfer starts, so a refusal costs no network
// traffic.
QCoro::Task<void> AppearancePage::downloadCatalogueFont(QString key) {
  const auto font = findCatalogueFont(key);
  if (!font || !settings_) co_return;
  QPointer<AppearancePage> self(this);
  const auto folder = supportFolder();
  if (!folder) {
    showNotice(QStringLiteral("拿不到应用数据目录，下不了字体"));
    co_return;
  }
  if (font->sha256Hex.isEmpty()) {
    // No recorded digest: the bytes could be anything the host serves today.
    showNotice(QStringLiteral("「") + font->name + QStringLiteral("」还没有登记校验值，为安全起见暂不下载"));
    co_return;
  }
  showNotice(QStringLiteral("正在下载「") + font->name + QStringLiteral("」（") + font->sizeText + QStringLiteral("）…"));
  DownloadFailure why = DownloadFailure::none;
  const CatalogueFont entry = *font;
  const QString supportPath = *folder;
  auto downloading = downloadCatalogueFontFile(entry, supportPath, &why);
  const std::optional<FontFile> got = co_await downloading;
  // The download may outlast the page or the settings service, so both are tested again before
  // either is used, even for the failure notice.
  if (!self || !settings_) co_return;
  if (!got) {
    showNotice(QStringLiteral("下载失败：检查网络，或者稍后再试（源：") + downloadSource(font->url) + QStringLiteral("）"));
    co_return;
  }
  AppearanceEditor editor = AppearanceEditor::of(*settings_);
  // The family and its file are recorded before the family is selected, so the selection refers to
  // a font whose file is already known.
  editor.setImportedFont(got->family, got->path);
  editor.setFontFamily(QStringLiteral("custom"), got->family);
  showNotice(QStringLiteral("「") + font->name + QStringLiteral("」已下载并启用"));
}

// Has the picked font copied into the support folder and then selects it. What gets stored is the
// path returned by the copy step, not the one the user picked.
QCoro::Task<void> AppearancePage::importFontFile() {
  QPointer<AppearancePage> self(this);
  const auto path = pickFile(QStringLiteral("选一个字体文件（.ttf / .otf）"), {QStringLiteral("ttf"), QStringLiteral("otf")},
                             PickerPurpose::genericFile);
  if (!path || !self || !settings_) co_return;
  const auto folder = supportFolder();
  if (!folder) {
    showNotice(QStringLiteral("拿不到应用数据目录，导不了字体"));
    co_return;
  }
  const QString source = *path;
  const QString supportPath = *folder;
  auto copying = copyFontIntoFontsFolder(source, supportPath);
  const std::optional<FontFile> got = co_await copying;
  if (!self || !settings_) co_return;
  // No result covers every failure of the copy step, so one notice serves them all and the current
  // font stays selected.
  if (!got) {
    showNotice(QStringLiteral("这个字体文件读不出来（只支持 .ttf / .otf）"));
    co_return;
  }
  AppearanceEditor editor = AppearanceEditor::of(*settings_);
  editor.setImportedFont(got->family, got->path);
  editor.setFontFamily(QStringLiteral("custom"), got->family);
  showNotice(QStringLiteral("字体已导入并启用"));
}

}  // namespace pnd
