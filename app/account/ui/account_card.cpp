/*
 * Draws the account card of the side bar and runs the menu that pops up over it on hover. The card
 * fills its name, tool tip, avatar and colours from the account in refresh, which runs again when
 * the account or the palette changes. Entering the card opens the menu as a child of the window,
 * so it can reach beyond the card; leaving either one starts a shared timer that closes the menu
 * unless the pointer has entered the other by then. Menu rows do not act themselves: they call
 * actions that lead back to the card, which closes or updates the menu and then calls its owner.
 */
#include "account/ui/account_card.h"

#include "core/server_api.h"

#include "shell/app_palette.h"
#include "account/account_view.h"
#include "account/ui/sidebar_scope.h"
#include "shell/ui/controls.h"
#include "shell/ui/file_pickers.h"
#include "shell/ui/workspace/window_frame.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace pnd {

// Tool tips guess at markup; this one always shows the text as it is.
// ---- avatar -------------------------------------------------------------------

AvatarBadge::AvatarBadge(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("sidebar-avatar"));
  setFixedSize(36, 36);
  setToolTip(QStringLiteral("点击更换头像（只保存在本机）"));
  setCursor(Qt::PointingHandCursor);
}

void AvatarBadge::setPicture(const std::optional<QString>& path, const QString& initial) {
  initial_ = initial;
  // Cleared before loading, so a missing or unreadable file leaves a null picture and paintEvent
  // draws the initial instead of the previous avatar.
  picture_ = QPixmap();
  if (path) picture_.load(*path);
  update();
}

void AvatarBadge::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1-pixel outline on pixel centres: the circle runs from 0.5 to
  // 35.5 and its pen fills exactly 0 to 36.
  const QRectF circle(0.5, 0.5, 35, 35);
  QPainterPath clip;
  clip.addEllipse(circle);
  if (!picture_.isNull()) {
    // The clip is confined to save and restore; otherwise it would also cut the outer half of the
    // outline drawn last.
    p.save();
    p.setClipPath(clip);
    // Scaled to cover the badge, then centred: a 200x100 picture becomes 72x36 and is drawn at x =
    // -18, losing 18 pixels on either side.
    const QPixmap scaled = picture_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    p.drawPixmap((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
    p.restore();
  } else {
    p.fillPath(clip, qcolor(pal.surfaceRaised));
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(qcolor(pal.textSecondary));
    p.drawText(rect(), Qt::AlignCenter, initial_);
  }
  p.setPen(QPen(qcolor(pal.border), 1));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(circle);
}

void AvatarBadge::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onClicked) {
    // Accepting keeps the press from reaching the card, where it would open the settings. Without
    // a handler the base class ignores the event and the card does get it.
    e->accept();
    // Called through a copy, so the function stays alive even if the handler replaces onClicked.
    auto clicked = onClicked;
    clicked();
    return;
  }
  QWidget::mousePressEvent(e);
}

// ---- menu placement -------------------------------------------------------------

QRect AccountMenuPlacement::rectFor(int contentHeight) const {
  // The bottom edge is fixed and the menu grows upward: with bottom 634, a content height of 300
  // puts the top at 334. Content above maxHeight is cut to it and scrolls.
  const int height = std::clamp(contentHeight, 0, maxHeight);
  return {left, bottom - height, width, height};
}

AccountMenuPlacement accountMenuPlacement(std::optional<QRect> capsule, QSize window) {
  // Before the card has a size the menu stands over the side bar's usual
  // place at the window's foot.
  const QRect r = capsule && !capsule->isEmpty() ? *capsule : QRect(4, window.height(), 180, 0);
  AccountMenuPlacement m;
  // For a capsule at (8, 640) of 220x52 in a 1000x700 window this gives width 220, left 8, bottom
  // 634 and maxHeight 626.
  m.width = std::clamp(r.width(), 180, 300);
  m.left = r.left();
  // Keeps 4 pixels free at the right: with left 850 and width 220 in a 1000-pixel window, left
  // becomes 776. The left margin is checked afterwards, so it wins when the window is too narrow
  // for both.
  if (m.left + m.width > window.width() - 4) m.left = window.width() - 4 - m.width;
  if (m.left < 4) m.left = 4;
  m.bottom = r.top() - 6;
  // The gap of 6 below and a margin of 8 above make up the 14: at full height the menu's top is at
  // 8. In a low window the height limit still does not drop under 120.
  m.maxHeight = std::max(r.top() - 14, 120);
  return m;
}

// ---- icons --------------------------------------------------------------------

void paintAccountMenuIcon(QPainter& p, const QRectF& box, AccountMenuIcon icon, QColor color) {
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when an icon is added.
  switch (icon) {
    case AccountMenuIcon::none: return;
    case AccountMenuIcon::gear: paintGlyph(p, box, Glyph::settings, color); return;
    case AccountMenuIcon::book: paintGlyph(p, box, Glyph::book, color); return;
    case AccountMenuIcon::store: paintGlyph(p, box, Glyph::skills, color); return;
    case AccountMenuIcon::chevronRight: paintGlyph(p, box, Glyph::chevronRight, color); return;
    case AccountMenuIcon::darkMode: paintGlyph(p, box, Glyph::darkMode, color); return;
    case AccountMenuIcon::lightMode: paintGlyph(p, box, Glyph::lightMode, color); return;
    case AccountMenuIcon::autoBrightness: paintGlyph(p, box, Glyph::autoBrightness, color); return;
    case AccountMenuIcon::shield: paintGlyph(p, box, Glyph::shield, color); return;
    case AccountMenuIcon::refresh: paintGlyph(p, box, Glyph::refresh, color); return;
    case AccountMenuIcon::chevronDown: paintGlyph(p, box, Glyph::chevronDown, color); return;
    case AccountMenuIcon::check: paintGlyph(p, box, Glyph::check, color); return;
  }
}

AccountMenuIcon themeModeIcon(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light: return AccountMenuIcon::lightMode;
    case ThemeMode::system: return AccountMenuIcon::autoBrightness;
    // Dark leaves the switch and shares the final return, which also gives a defined answer for a
    // value outside the enumeration.
    case ThemeMode::dark: break;
  }
  return AccountMenuIcon::darkMode;
}

QString themeModeShortName(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light: return QStringLiteral("浅色");
    case ThemeMode::system: return QStringLiteral("跟随系统");
    case ThemeMode::dark: break;
  }
  return QStringLiteral("深色");
}

// ---- menu rows ------------------------------------------------------------------

namespace {
constexpr int kRowHeight = 34;
constexpr int kOptionHeight = 32;
constexpr int kMenuPadding = 6;
// An indent above zero does more than shift a row: AccountMenuRow also takes it as the sign for
// the lower height and the smaller icon of an option.
constexpr int kOptionIndent = 18;
}  // namespace

AccountMenuRow::AccountMenuRow(const QString& key, AccountMenuIcon icon, const QString& label, QWidget* parent)
    : QWidget(parent), icon_(icon), label_(label) {
  // The key becomes the object name, which is how AccountMenu::row finds the row again.
  setObjectName(key);
  setCursor(Qt::PointingHandCursor);
  // The width hint is ignored, so a long label cannot widen the menu; paintEvent shortens it
  // instead.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFixedHeight(kRowHeight);
}

void AccountMenuRow::setIcon(AccountMenuIcon icon) {
  icon_ = icon;
  update();
}

void AccountMenuRow::setTrailing(const QString& text, AccountMenuIcon icon) {
  trailingText_ = text;
  trailingIcon_ = icon;
  update();
}

void AccountMenuRow::setAccent(bool accent) {
  accent_ = accent;
  update();
}

void AccountMenuRow::setIndent(int indent) {
  indent_ = indent;
  setFixedHeight(indent > 0 ? kOptionHeight : kRowHeight);
  update();
}

// The height is the fixed one set by the constructor or setIndent; the menu's content height is
// built up from these.
QSize AccountMenuRow::sizeHint() const { return {160, height()}; }

void AccountMenuRow::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool enabled = isEnabled();
  if (enabled && (hovered_ || pressed_)) {
    QPainterPath bg;
    bg.addRoundedRect(QRectF(rect()), pal.metrics().radiusSmall, pal.metrics().radiusSmall);
    p.fillPath(bg, qcolor(withAlpha(pal.accent, pressed_ ? 0.16 : 0.10)));
  }
  const QRgb textColor = !enabled ? pal.textTertiary : accent_ ? pal.accent : pal.textPrimary;
  const QRgb iconColor = !enabled ? pal.textTertiary : accent_ ? pal.accent : pal.textSecondary;
  // The row is filled from both ends, and the label gets what is left. At width 220 without indent
  // the icon spans 10 to 26 and the label starts at 36; a trailing icon spans 196 to 210 and moves
  // `right` to 190. With an indent of 18 the icon starts at 28 and the label at 52.
  int x = 10 + indent_;
  const int iconSize = indent_ > 0 ? 14 : 16;
  paintAccountMenuIcon(p, QRectF(x, (height() - iconSize) / 2.0, iconSize, iconSize), icon_, qcolor(iconColor));
  x += iconSize + 10;

  int right = width() - 10;
  if (trailingIcon_ != AccountMenuIcon::none) {
    paintAccountMenuIcon(p, QRectF(right - 14, (height() - 14) / 2.0, 14, 14), trailingIcon_,
                         qcolor(enabled ? pal.textTertiary : withAlpha(pal.textTertiary, 0.6)));
    right -= 14 + 6;
  }
  QFont small = font();
  small.setPixelSize(12);
  if (!trailingText_.isEmpty()) {
    const QFontMetrics fm(small);
    // Trailing text may take at most half of the free space, so the label stays readable: between
    // 36 and 190 that is 77 pixels. A text 40 wide takes 150 to 190 and leaves the label 106.
    const int w = std::min(fm.horizontalAdvance(trailingText_), std::max(0, (right - x) / 2));
    p.setFont(small);
    p.setPen(qcolor(pal.textTertiary));
    p.drawText(QRect(right - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight,
               fm.elidedText(trailingText_, Qt::ElideRight, w));
    right -= w + 8;
  }
  QFont f = font();
  f.setPixelSize(13);
  if (accent_) f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(qcolor(textColor));
  const QFontMetrics fm(f);
  p.drawText(QRect(x, 0, std::max(0, right - x), height()), Qt::AlignVCenter | Qt::AlignLeft,
             fm.elidedText(label_, Qt::ElideRight, std::max(0, right - x)));
}

void AccountMenuRow::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  update();
  QWidget::enterEvent(e);
}

void AccountMenuRow::leaveEvent(QEvent* e) {
  hovered_ = false;
  // A press is forgotten once the pointer leaves, so a later release does not count as a click.
  pressed_ = false;
  update();
  QWidget::leaveEvent(e);
}

void AccountMenuRow::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  pressed_ = true;
  update();
  e->accept();
}

void AccountMenuRow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  const bool wasPressed = pressed_;
  pressed_ = false;
  update();
  e->accept();
  // A click needs press and release on the same row, so dragging off before letting go cancels it.
  // pressed_ is reset above in either case, or the row would stay highlighted.
  if (!wasPressed || !isEnabled() || !rect().contains(e->position().toPoint())) return;
  // The action may close the menu: it is released later, never under us.
  auto activated = onActivated;
  if (activated) activated();
}

// ---- menu -----------------------------------------------------------------------

void HoverRegion::enterEvent(QEnterEvent* e) {
  QWidget::enterEvent(e);
  // The handler runs from a copy because closeMenu clears onEnter and onLeave; clearing a function
  // while it runs would destroy it.
  auto entered = onEnter;
  if (entered) entered();
}

void HoverRegion::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  auto left = onLeave;
  if (left) left();
}

AccountMenu::AccountMenu(QWidget* overlay, ThemeMode mode, Actions actions) : HoverRegion(overlay) {
  setObjectName(QStringLiteral("sidebar-user-menu"));
  setAttribute(Qt::WA_StyledBackground, false);
  auto* outer = new QVBoxLayout(this);
  // One pixel is left free on each side for the border that paintEvent draws; contentHeight adds
  // these margins back.
  outer->setContentsMargins(1, 1, 1, 1);
  outer->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("sidebar-user-menu-scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, so with the horizontal bar off the rows shorten
  // their texts rather than scroll sideways.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_);
  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  auto* col = new QVBoxLayout(content_);
  col->setContentsMargins(kMenuPadding, kMenuPadding, kMenuPadding, kMenuPadding);
  col->setSpacing(2);

  // The theme entry and its options: one hover group.
  auto* group = new HoverRegion(content_);
  // Moving from a widget to its child sends no leave to the parent, so the list stays open while
  // the pointer goes from the entry to an option.
  group->setObjectName(QStringLiteral("sidebar-menu-theme-group"));
  auto* groupCol = new QVBoxLayout(group);
  groupCol->setContentsMargins(0, 0, 0, 0);
  groupCol->setSpacing(2);
  themeEntry_ = new AccountMenuRow(QStringLiteral("sidebar-menu-theme"), themeModeIcon(mode),
                                   QStringLiteral("界面主题"), group);
  groupCol->addWidget(themeEntry_);
  options_ = new QWidget(group);
  options_->setObjectName(QStringLiteral("sidebar-theme-options"));
  auto* optionCol = new QVBoxLayout(options_);
  optionCol->setContentsMargins(0, 0, 0, 0);
  optionCol->setSpacing(2);
  const struct {
    const char* key;
    const char* label;
    ThemeMode mode;
  } modes[] = {{"sidebar-theme-dark", "深色模式", ThemeMode::dark},
               {"sidebar-theme-light", "浅色模式", ThemeMode::light},
               {"sidebar-theme-system", "跟随系统", ThemeMode::system}};
  for (const auto& m : modes) {
    auto* row = new AccountMenuRow(QString::fromLatin1(m.key), AccountMenuIcon::chevronRight,
                                   QString::fromUtf8(m.label), options_);
    row->setIndent(kOptionIndent);
    const ThemeMode value = m.mode;
    // The rows outlive this constructor and its `actions` argument, so each handler captures its
    // own copy of what it calls.
    auto choose = actions.chooseMode;
    row->onActivated = [choose, value] {
      if (choose) choose(value);
    };
    optionCol->addWidget(row);
    modeRows_.append({m.mode, row});
  }
  // Not added to modeRows_, so setMode never ticks it: it opens a settings page rather than
  // choosing a mode.
  auto* custom = new AccountMenuRow(QStringLiteral("sidebar-theme-custom"), AccountMenuIcon::chevronRight,
                                    QStringLiteral("自定义"), options_);
  custom->setIndent(kOptionIndent);
  auto openPage = actions.openPage;
  custom->onActivated = [openPage] {
    if (openPage) openPage(4);
  };
  optionCol->addWidget(custom);
  groupCol->addWidget(options_);
  // Hidden explicitly, as themeListOpen reads this flag and setMode below picks the chevron from
  // it.
  options_->setVisible(false);
  col->addWidget(group);
  auto enterGroup = actions.enterGroup;
  auto leaveGroup = actions.leaveGroup;
  group->onEnter = enterGroup;
  group->onLeave = leaveGroup;
  // A click does the same as hovering and can only open the list: themeGroupEntered does nothing
  // more when it is already open.
  themeEntry_->onActivated = enterGroup;

  auto addEntry = [&](const char* key, AccountMenuIcon icon, const char* label, std::function<void()> action) {
    auto* row = new AccountMenuRow(QString::fromLatin1(key), icon, QString::fromUtf8(label), content_);
    // An entry without an action is shown disabled. This must be asked before the move below
    // empties `action`. The handlers made by `page` are never empty, so only the tutorial and
    // update entries can end up disabled.
    row->setEnabled(static_cast<bool>(action));
    row->onActivated = std::move(action);
    col->addWidget(row);
  };
  auto page = [openPage](int index) -> std::function<void()> {
    return [openPage, index] {
      if (openPage) openPage(index);
    };
  };
  addEntry("sidebar-menu-account", AccountMenuIcon::shield, "我的账号", page(1));
  addEntry("sidebar-menu-skills", AccountMenuIcon::store, "Skill 管理", page(2));
  addEntry("sidebar-menu-tutorial", AccountMenuIcon::book, "使用教程", actions.openTutorial);
  addEntry("sidebar-menu-update", AccountMenuIcon::refresh, "检查更新", actions.runUpdateCheck);
  addEntry("sidebar-menu-all-settings", AccountMenuIcon::gear, "全部设置", page(0));
  // The scroll area takes ownership of the content, which has its complete layout by now.
  scroll_->setWidget(content_);
  // Comes last because it touches the theme entry, the option rows and the list's open state,
  // which must all exist.
  setMode(mode);
}

void AccountMenu::setMode(ThemeMode mode) {
  themeEntry_->setIcon(themeModeIcon(mode));
  themeEntry_->setTrailing(themeModeShortName(mode),
                           themeListOpen() ? AccountMenuIcon::chevronDown : AccountMenuIcon::chevronRight);
  // The tick and the accent are set on each row anew, so the previously chosen one loses them
  // without being remembered.
  for (const auto& [value, row] : modeRows_) {
    row->setIcon(value == mode ? AccountMenuIcon::check : AccountMenuIcon::chevronRight);
    row->setAccent(value == mode);
  }
}

void AccountMenu::setThemeListOpen(bool open) {
  options_->setVisible(open);
  // The mode name is passed back unchanged; only the chevron turns.
  themeEntry_->setTrailing(themeEntry_->trailingText(),
                           open ? AccountMenuIcon::chevronDown : AccountMenuIcon::chevronRight);
  // The sizes are asked for right away, before the next layout pass.
  if (auto* l = options_->parentWidget()->layout()) l->invalidate();
  content_->layout()->invalidate();
}

// isVisible would be false as long as the menu itself is not shown, for instance during
// construction; isHidden looks at the list's own flag.
bool AccountMenu::themeListOpen() const { return !options_->isHidden(); }

int AccountMenu::contentHeight() const {
  const QMargins m = layout()->contentsMargins();
  // Taken from the content and not from the scroll area, so it is the height needed to show all
  // rows without scrolling. rectFor then limits it.
  return content_->sizeHint().height() + m.top() + m.bottom();
}

AccountMenuRow* AccountMenu::row(const QString& key) const { return findChild<AccountMenuRow*>(key); }

void AccountMenu::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double radius = pal.metrics().radiusLarge;
  QPainterPath panel;
  panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  // The alpha is forced to 1 so that the window behind does not show through the floating panel.
  p.fillPath(panel, qcolor(withAlpha(pal.surfaceRaised, 1)));
  p.setPen(QPen(qcolor(pal.border), 1));
  p.drawPath(panel);
}

// ---- card -----------------------------------------------------------------------

AccountCard::AccountCard(AccountView* account, std::function<void()> onOpenSettings,
                         std::function<std::optional<QString>()> pickAvatar, QWidget* parent)
    : QFrame(parent), account_(account), onOpenSettings_(std::move(onOpenSettings)), pickAvatar_(std::move(pickAvatar)) {
  setObjectName(QStringLiteral("sidebar-user-capsule"));
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 8, 8, 8);
  row->setSpacing(8);
  avatar_ = new AvatarBadge(this);
  // `this->` is needed: the constructor's parameter of the same name would otherwise hide the
  // method.
  avatar_->onClicked = [this] { this->pickAvatar(); };
  row->addWidget(avatar_);
  name_ = new QLabel(this);
  name_->setObjectName(QStringLiteral("sidebar-nickname"));
  name_->setTextFormat(Qt::PlainText);
  name_->setMinimumWidth(0);
  // Together with the zero minimum width this keeps a long name from widening the card; elideName
  // fits the text to the width it gets.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The label's width is known only after layout, so its resize events are watched to shorten the
  // name again.
  name_->installEventFilter(this);
  row->addWidget(name_, 1);
  settings_ = new QToolButton(this);
  settings_->setObjectName(QStringLiteral("sidebar-settings-btn"));
  settings_->setToolTip(QStringLiteral("设置"));
  settings_->setAutoRaise(true);
  settings_->setProperty("pndRole", QStringLiteral("icon"));
  settings_->setIconSize(QSize(20, 20));
  connect(settings_, &QToolButton::clicked, this, [this] {
    auto open = onOpenSettings_;
    if (open) open();
  });
  row->addWidget(settings_);
  closeTimer_ = new QTimer(this);
  closeTimer_->setSingleShot(true);
  closeTimer_->setInterval(kMenuCloseDelay);
  connect(closeTimer_, &QTimer::timeout, this, [this] {
    if (disposed_) return;
    // Both flags are read when the timer fires, not when it starts. The pointer needs a moment to
    // cross the 6-pixel gap between card and menu, and arriving on either side cancels the close.
    if (!cardHovered_ && !menuHovered_) closeMenu();
  });
  if (account_) connect(account_, &AccountView::changed, this, &AccountCard::refresh);
  refresh();
}

AccountCard::~AccountCard() {
  disposed_ = true;
  closeTimer_->stop();
  // The menu is a child of the window, not of the card, so the card must dispose of it. Its
  // handlers are cleared before hiding, since hiding can send a leave.
  if (menu_) {
    AccountMenu* menu = menu_;
    menu_ = nullptr;
    menu->onEnter = nullptr;
    menu->onLeave = nullptr;
    menu->hide();
    menu->deleteLater();
  }
}

// The card keeps a copy of its own. Row actions read it at the moment of the click, so a new scope
// also applies to a menu that is already open.
void AccountCard::setSidebarScope(const SidebarScope& scope) { scope_ = std::make_unique<SidebarScope>(scope); }

void AccountCard::setMenuCloseDelay(std::chrono::milliseconds delay) { closeTimer_->setInterval(delay); }

bool AccountCard::closePending() const { return closeTimer_->isActive(); }

void AccountCard::refresh() {
  // Setting fonts and style sheets below can send a palette change, which changeEvent would answer
  // with another refresh; the flag breaks that loop.
  if (refreshing_) return;
  refreshing_ = true;
  const AppPalette pal = AppPalette::of(this);
  const QString display = account_ ? account_->displayName() : QString();
  // A card without an account is treated as offline and shows the placeholder name.
  const bool offline = !account_ || account_->status() == AccountStatus::offline;
  fullName_ = display.isEmpty() ? QStringLiteral("未连接") : display;
  // Names come from the server and the writer: never read as markup.
  name_->setProperty("fullText", fullName_);
  QFont f = name_->font();
  f.setPixelSize(13);
  f.setWeight(QFont::Medium);
  name_->setFont(f);
  // Must follow the font change, because the text is measured with the label's current font.
  elideName();
  name_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(offline ? pal.textTertiary : pal.textPrimary)));
  if (offline) {
    const std::optional<QString> message = account_ ? account_->statusMessage() : std::nullopt;
    // A build without a server says so in its one line, not as a failure;
    // a transport failure already reads "连不上服务器：…" and is not wrapped
    // in the same words a second time.
    const QString unreachable = QStringLiteral("连不上服务器");
    if (message == kNoServerConfigured)
      name_->setToolTip(plainToolTip(kNoServerConfigured));
    else if (message && message->startsWith(unreachable))
      name_->setToolTip(plainToolTip(*message));
    else
      name_->setToolTip(plainToolTip(unreachable + QStringLiteral("（") +
                                     (message && !message->isEmpty() ? *message : QStringLiteral("网络问题")) +
                                     QStringLiteral("）")));
  } else {
    name_->setToolTip(plainToolTip(fullName_));
  }
  // The initial comes from the real display name, not from fullName_, so the placeholder for "not
  // connected" does not supply a letter.
  avatar_->setPicture(account_ ? avatarPicturePath(account_->accountFolder(), account_->avatarFileName())
                               : std::nullopt,
                      accountInitial(display));
  // The colour and the pixel ratio are drawn into the icon, so it has to be made again whenever
  // the palette changes.
  settings_->setIcon(glyphIcon(Glyph::settings, qcolor(pal.textSecondary), 20, devicePixelRatioF()));
  setStyleSheet(QStringLiteral("#sidebar-user-capsule { background: %1; border-radius: 12px; }")
                    .arg(cssColor(withAlpha(pal.surfaceAlt, 1))));
  refreshing_ = false;
}

void AccountCard::elideName() {
  // Always starts from the full name, so widening the card brings back what was cut. The lower
  // limit of 40 pixels leaves something to show before the label has been laid out.
  name_->setText(name_->fontMetrics().elidedText(fullName_, Qt::ElideRight, std::max(40, name_->width())));
}

std::optional<QString> pickAvatarPicture(QWidget* context) {
  return pickOpenFile({PickerPurpose::imageFile, QStringLiteral("选择头像图片"), std::nullopt,
                       {{QStringLiteral("图片"),
                         {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp")}}}},
                      context);
}

void AccountCard::pickAvatar() {
  if (!account_ || !pickAvatar_) return;
  // Without a login the picture would have nowhere to be kept: say so
  // before a file is picked, and write nothing.
  if (!account_->canKeepAvatar()) {
    // Created on first need and reused; its parent is the window, so the message is not confined
    // to the small card.
    if (!snack_) snack_ = new SnackBar(window());
    snack_->show(kAvatarNeedsLogin);
    return;
  }
  const std::optional<QString> picked = pickAvatar_();
  // A cancelled choice changes nothing. The card is redrawn only if the picture was really taken
  // over.
  if (!picked || picked->isEmpty()) return;
  if (adoptAvatarPicture(*account_, *picked)) refresh();
}

void AccountCard::mousePressEvent(QMouseEvent* e) {
  // Presses that the avatar and the settings button did not take arrive here, so the rest of the
  // card works as one large settings button.
  if (e->button() == Qt::LeftButton && onOpenSettings_) {
    e->accept();
    auto open = onOpenSettings_;
    open();
    return;
  }
  QFrame::mousePressEvent(e);
}

void AccountCard::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  // The menu takes its width and position from the card and has to follow it.
  if (menu_) placeMenu();
}

void AccountCard::changeEvent(QEvent* e) {
  QFrame::changeEvent(e);
  // A theme switch re-colours the application: the name and the capsule
  // carry colours of their own and follow.
  if (e->type() == QEvent::PaletteChange && !refreshing_) refresh();
}

bool AccountCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == name_ && event->type() == QEvent::Resize) elideName();
  if (watched == overlay_ && event->type() == QEvent::Resize && menu_) placeMenu();
  // The events are only observed: passing them on lets the label and the window handle their own
  // resize.
  return QFrame::eventFilter(watched, event);
}

// ---- hover menu -------------------------------------------------------------------

void AccountCard::enterEvent(QEnterEvent* e) {
  QFrame::enterEvent(e);
  // Set before the menu opens, and any pending close is cancelled, so returning to the card within
  // the delay keeps the menu that is already there.
  cardHovered_ = true;
  cancelClose();
  if (!disposed_ && !menu_) openMenu();
}

void AccountCard::leaveEvent(QEvent* e) {
  QFrame::leaveEvent(e);
  cardHovered_ = false;
  scheduleClose();
}

void AccountCard::scheduleClose() {
  if (disposed_) return;
  // start() on a running timer begins again, so each leave grants the full delay.
  closeTimer_->start();
}

void AccountCard::cancelClose() { closeTimer_->stop(); }

void AccountCard::menuEntered() {
  // Going from card to menu, the card's leave starts the timer and this stops it; both flags are
  // kept because the timer handler needs to know about either side.
  menuHovered_ = true;
  cancelClose();
}

void AccountCard::menuLeft() {
  menuHovered_ = false;
  scheduleClose();
}

void AccountCard::themeGroupEntered() {
  // Set here as well because a click on the theme entry also leads here.
  menuHovered_ = true;
  cancelClose();
  if (themeListOpen_ || !menu_) return;
  themeListOpen_ = true;
  menu_->setThemeListOpen(true);
  // The open list makes the content higher; with the bottom edge fixed, the menu has to be placed
  // again to grow upward.
  placeMenu();
}

void AccountCard::themeGroupLeft() {
  // Only folds the list. Closing the whole menu is left to the menu's own leave, as the pointer
  // may just have moved to another row.
  if (!themeListOpen_ || !menu_) return;
  themeListOpen_ = false;
  menu_->setThemeListOpen(false);
  placeMenu();
}

void AccountCard::openMenu() {
  // The menu lives on the window's overlay layer: a card that is a window of
  // its own has none.
  QWidget* overlay = window();
  if (!overlay || overlay == this) return;
  // The filter is installed once per window; if the card has moved to another window, the old one
  // is released first. It lets eventFilter re-place the menu when the window is resized.
  if (overlay_ != overlay) {
    if (overlay_) overlay_->removeEventFilter(this);
    overlay_ = overlay;
    overlay_->installEventFilter(this);
  }
  // The menu belongs to the window and is released later than it is closed, so its handlers may
  // outlive the card; each one checks this pointer first.
  QPointer<AccountCard> self(this);
  AccountMenu::Actions actions;
  actions.enterGroup = [self] {
    if (self) self->themeGroupEntered();
  };
  actions.leaveGroup = [self] {
    if (self) self->themeGroupLeft();
  };
  actions.chooseMode = [self](ThemeMode mode) {
    if (self) self->chooseMode(mode);
  };
  actions.openPage = [self](int index) {
    if (self) self->openSettingsPage(index);
  };
  // Left empty when the owner has set no handler, which makes the menu show the entry disabled.
  // This is decided at opening time, while the handler itself is read at the click.
  if (onOpenTutorial) {
    actions.openTutorial = [self] {
      if (self) self->runAfterClosing(self->onOpenTutorial);
    };
  }
  if (onRunUpdateCheck) {
    actions.runUpdateCheck = [self] {
      if (self) self->runAfterClosing(self->onRunUpdateCheck);
    };
  }
  // A new menu starts with the list folded, so the flag must agree or themeGroupEntered would
  // refuse to open it.
  themeListOpen_ = false;
  auto* menu = new AccountMenu(overlay, sidebarThemeMode(scope_.get()), std::move(actions));
  menu->onEnter = [self] {
    if (self) self->menuEntered();
  };
  menu->onLeave = [self] {
    if (self) self->menuLeft();
  };
  // placeMenu returns at once without menu_, so it is set first. Placing comes before show, so the
  // menu does not appear somewhere else for a moment.
  menu_ = menu;
  placeMenu();
  menu->show();
  menu->raise();
}

void AccountCard::placeMenu() {
  if (!menu_ || !overlay_) return;
  std::optional<QRect> capsule;
  // The card widget is the visible capsule (the side bar keeps the margin
  // around it).
  if (isVisible() && !size().isEmpty()) capsule = QRect(mapTo(overlay_, QPoint(0, 0)), size());
  const AccountMenuPlacement placement = accountMenuPlacement(capsule, overlay_->size());
  menu_->setGeometry(placement.rectFor(menu_->contentHeight()));
  menu_->raise();
}

void AccountCard::closeMenu() {
  // Hiding the menu under the pointer sends it a leave: it must no longer
  // reach the card.
  if (AccountMenu* menu = menu_) {
    // Cleared first, so anything triggered by hiding already sees the menu as closed.
    menu_ = nullptr;
    menu->onEnter = nullptr;
    menu->onLeave = nullptr;
    menu->hide();
    // Released later: this may run inside one of the menu's own handlers.
    menu->deleteLater();
  }
  cancelClose();
  // A closed menu sends no more leave events, so the flags are reset by hand. The menu opens again
  // at the next enter, not while the pointer merely rests on the card.
  cardHovered_ = false;
  menuHovered_ = false;
  themeListOpen_ = false;
}

void AccountCard::chooseMode(ThemeMode mode) {
  // A click on an option proves that the pointer is on the menu, so a pending close is dropped.
  menuHovered_ = true;
  cancelClose();
  auto set = scope_ ? scope_->setThemeMode : nullptr;
  // Setting the mode runs the owner's code and restyles the window; the card or its menu may be
  // gone afterwards, so both are checked again.
  QPointer<AccountCard> self(this);
  if (set) set(mode);
  // The whole window follows the theme at once; the menu stays open and
  // shows the mode now in effect.
  if (self && self->menu_) self->menu_->setMode(sidebarThemeMode(self->scope_.get()));
}

void AccountCard::openSettingsPage(int index) {
  // Both handlers are copied before anything is closed or called. The scope's page opener is
  // preferred; the fallback opens the settings without the page index.
  auto open = scope_ ? scope_->openSettingsPage : nullptr;
  auto fallback = onOpenSettings_;
  closeMenu();
  if (open) {
    open(index);
  } else if (fallback) {
    fallback();
  }
}

void AccountCard::runAfterClosing(std::function<void()> action) {
  // The menu goes first, so whatever the action opens is not covered by it. `action` is passed by
  // value and stays valid even if the owner replaces its handler meanwhile.
  closeMenu();
  if (action) action();
}

}  // namespace pnd
