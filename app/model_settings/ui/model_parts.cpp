/*
 * Supplies the shared widgets and helpers of the model screens: painted icons, status and model
 * badges, a search field, a filter bar, a model row and the frames of a settings pane. Larger
 * pieces are built from smaller ones, so a model row holds badges and a pane header ends in a
 * connection chip. Most take their data once, in the constructor; the filter bar and the pane
 * message are updated afterwards through show() and set(). User input travels outwards through
 * onChanged callbacks, and the filter bar keeps its old state until its owner answers with show().
 * Colours come from the fixed status colours below or from the palette of the widget at hand.
 */
#include "model_settings/ui/model_parts.h"

#include "ai/server_model_lists.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/workspace/window_frame.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace pnd {

namespace {

// Amber, green and red stand for the connection states, while orange, badge green and blue tint
// the model badges. kErrorRed is separate from kRed because it colours message text, not a failed
// connection.
constexpr QRgb kAmber = StatusColors::checking;
constexpr QRgb kGreen = StatusColors::passed;
constexpr QRgb kRed = StatusColors::failed;
constexpr QRgb kErrorRed = StatusColors::error;
constexpr QRgb kOrange = StatusColors::caution;
constexpr QRgb kBadgeGreen = StatusColors::positive;
constexpr QRgb kBlue = StatusColors::info;

// Colour at 12 % behind, 35 % around: the pill of the model lists.
QString pillStyle(QRgb color, bool filled, bool round) {
  // The radius follows `round` alone and the border follows `filled` alone, so the two can be
  // combined freely. The returned rules carry no selector, so they apply to whichever widget
  // receives them.
  const QString radius = round ? QStringLiteral("9px") : QStringLiteral("4px");
  if (filled)
    return QStringLiteral("background: %1; border: none; border-radius: %2; padding: 1px 7px; color: %3;")
        .arg(cssColor(withAlpha(color, 0.12)), radius, cssColor(color));
  return QStringLiteral("background: %1; border: 1px solid %2; border-radius: %3; padding: 1px 7px; color: %4;")
      .arg(cssColor(withAlpha(color, 0.12)), cssColor(withAlpha(color, 0.35)), radius, cssColor(color));
}

// A magnifying glass in the hint colour.
QIcon searchIcon(QRgb color) {
  // The glass is centred on (13, 13) with radius 8, so its edge on the diagonal lies near 18.7.
  // The handle starts at 19 and therefore touches the ring without crossing into it.
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(qcolor(color), 3));
  p.drawEllipse(QRectF(5, 5, 16, 16));
  p.drawLine(QPointF(19, 19), QPointF(27, 27));
  return QIcon(pm);
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enum values can point out a
// new icon that lacks a name here. The empty string after it covers a value outside the enum.
QString modelMenuIconName(ModelMenuIcon icon) {
  switch (icon) {
    case ModelMenuIcon::robot: return QStringLiteral("robot");
    case ModelMenuIcon::dropDown: return QStringLiteral("dropDown");
    case ModelMenuIcon::chevronRight: return QStringLiteral("chevronRight");
    case ModelMenuIcon::back: return QStringLiteral("back");
    case ModelMenuIcon::close: return QStringLiteral("close");
    case ModelMenuIcon::download: return QStringLiteral("download");
    case ModelMenuIcon::info: return QStringLiteral("info");
    case ModelMenuIcon::official: return QStringLiteral("official");
    case ModelMenuIcon::free: return QStringLiteral("free");
    case ModelMenuIcon::custom: return QStringLiteral("custom");
    case ModelMenuIcon::server: return QStringLiteral("server");
  }
  return {};
}

// The three fixed channels have their own icon; an id that matches none of them falls through to
// the server icon, so a new channel needs no change here.
ModelMenuIcon channelIcon(const QString& channelId) {
  if (channelId == kOfficialChannelId) return ModelMenuIcon::official;
  if (channelId == kFreeChannelId) return ModelMenuIcon::free;
  if (channelId == kCustomChannelId) return ModelMenuIcon::custom;
  return ModelMenuIcon::server;
}

// The glyph lets mouse events through to the widget beneath it. The clear button of the search
// field depends on this: its cross is a child lying on top of the button and would otherwise take
// the clicks.
ModelMenuGlyph::ModelMenuGlyph(ModelMenuIcon icon, int size, QWidget* parent) : QWidget(parent), icon_(icon) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Painting works from icon_; the property only exposes the same icon as a readable name.
  setProperty("pndIcon", modelMenuIconName(icon));
}

// Paints in two stages: icons the shell already has are drawn by paintGlyph and return early, the
// rest are stroked by hand. The palette is read at each paint, so a repaint picks up a changed
// palette or enabled state.
void ModelMenuGlyph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor c = qcolor(isEnabled() ? AppPalette::of(this).textSecondary : AppPalette::of(this).textTertiary);
  const QRectF box = QRectF(rect());
  // The shell's own line glyphs where it has one.
  const auto shell = [&](Glyph g) { paintGlyph(p, box, g, c); };
  // Each case here returns, so the second switch sees only the icons without a shell glyph. An
  // icon added to neither switch gets no strokes of its own.
  switch (icon_) {
    case ModelMenuIcon::dropDown: shell(Glyph::chevronDown); return;
    case ModelMenuIcon::chevronRight: shell(Glyph::chevronRight); return;
    case ModelMenuIcon::back: shell(Glyph::chevronLeft); return;
    case ModelMenuIcon::close: shell(Glyph::close); return;
    case ModelMenuIcon::official: shell(Glyph::shield); return;
    default: break;
  }
  const double pen = 1.3;
  // Below, g.at and g.box take fractions of the glyph square and g.s scales lengths, so the shapes
  // follow the widget size. With g.s at 20, the corner radius of the robot's face is 0.16 * 20 =
  // 3.2.
  const GlyphSquare g = beginGlyph(p, box, c, pen);
  switch (icon_) {
    case ModelMenuIcon::robot: {
      // Antenna, rounded face, two ears, two eyes and a mouth line.
      p.drawRoundedRect(g.box(0.14, 0.32, 0.86, 0.9), g.s * 0.16, g.s * 0.16);
      p.drawLine(g.at(0.5, 0.32), g.at(0.5, 0.16));
      p.drawLine(g.at(0.04, 0.54), g.at(0.04, 0.72));
      p.drawLine(g.at(0.96, 0.54), g.at(0.96, 0.72));
      p.drawLine(g.at(0.38, 0.76), g.at(0.62, 0.76));
      // The outline is finished, so the pen goes off and the brush on to make the antenna tip and
      // eyes solid dots. Lines drawn after this point would not show, which is why the mouth comes
      // before it.
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(g.at(0.5, 0.11), g.s * 0.07, g.s * 0.07);
      p.drawEllipse(g.at(0.36, 0.56), g.s * 0.07, g.s * 0.07);
      p.drawEllipse(g.at(0.64, 0.56), g.s * 0.07, g.s * 0.07);
      break;
    }
    case ModelMenuIcon::download:
      p.drawLine(g.at(0.5, 0.15), g.at(0.5, 0.66));
      p.drawPolyline(QPolygonF{g.at(0.3, 0.46), g.at(0.5, 0.66), g.at(0.7, 0.46)});
      p.drawLine(g.at(0.2, 0.85), g.at(0.8, 0.85));
      break;
    case ModelMenuIcon::info:
      p.drawEllipse(g.box(0.1, 0.1, 0.9, 0.9));
      p.drawLine(g.at(0.5, 0.46), g.at(0.5, 0.72));
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(g.at(0.5, 0.31), g.s * 0.06, g.s * 0.06);
      break;
    case ModelMenuIcon::free: {
      // A heart: the channel others keep open for everyone.
      QPainterPath heart(g.at(0.5, 0.86));
      // The path runs from the bottom tip up the left lobe to the notch at (0.5, 0.32), then down
      // the right lobe back to the tip. The halves mirror each other: the x values of matching
      // points add up to 1, such as 0.02 and 0.98, so a change on one side needs its counterpart
      // on the other.
      heart.cubicTo(g.at(0.1, 0.6), g.at(0.02, 0.3), g.at(0.28, 0.2));
      heart.cubicTo(g.at(0.4, 0.16), g.at(0.48, 0.24), g.at(0.5, 0.32));
      heart.cubicTo(g.at(0.52, 0.24), g.at(0.6, 0.16), g.at(0.72, 0.2));
      heart.cubicTo(g.at(0.98, 0.3), g.at(0.9, 0.6), g.at(0.5, 0.86));
      p.drawPath(heart);
      break;
    }
    case ModelMenuIcon::custom:
      // A plug: the writer's own connection.
      p.drawRoundedRect(g.box(0.24, 0.34, 0.76, 0.64), g.s * 0.08, g.s * 0.08);
      p.drawLine(g.at(0.38, 0.34), g.at(0.38, 0.14));
      p.drawLine(g.at(0.62, 0.34), g.at(0.62, 0.14));
      p.drawLine(g.at(0.5, 0.64), g.at(0.5, 0.9));
      break;
    case ModelMenuIcon::server:
      p.drawRoundedRect(g.box(0.14, 0.16, 0.86, 0.46), g.s * 0.06, g.s * 0.06);
      p.drawRoundedRect(g.box(0.14, 0.54, 0.86, 0.84), g.s * 0.06, g.s * 0.06);
      // Each lamp sits at half the height of its box: 0.31 is midway between 0.16 and 0.46, and
      // 0.69 midway between 0.54 and 0.84.
      p.drawPoint(g.at(0.28, 0.31));
      p.drawPoint(g.at(0.28, 0.69));
      break;
    default: break;
  }
}

ConnectionStatusChip::ConnectionStatusChip(ProviderHealth health, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("provider-status-chip-") + valueName(health));
  // The neutral colour and the "未连接" label are the starting values, and the unknown state keeps
  // them. The other states replace both together, so dot and text agree.
  QRgb color = AppPalette::of(parent).textTertiary;
  QString label = QStringLiteral("未连接");
  switch (health) {
    case ProviderHealth::testing: color = kAmber, label = QStringLiteral("测试中"); break;
    case ProviderHealth::ok: color = kGreen, label = QStringLiteral("已连接"); break;
    case ProviderHealth::failed: color = kRed, label = QStringLiteral("连接失败"); break;
    case ProviderHealth::unknown: break;
  }
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("ConnectionStatusChip { background: %1; border: 1px solid %2; border-radius: 10px; }")
                    .arg(cssColor(withAlpha(color, 0.12)), cssColor(withAlpha(color, 0.35))));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 2, 8, 2);
  row->setSpacing(5);
  auto* dot = new QFrame(this);
  dot->setObjectName(QStringLiteral("provider-status-dot"));
  // A 6 pixel square with a 3 pixel corner radius comes out as a full circle; the two numbers have
  // to change together.
  dot->setFixedSize(6, 6);
  dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(cssColor(color)));
  auto* text = plainLabel(label, this);
  text->setProperty("pndSize", QStringLiteral("11"));
  text->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(cssColor(color)));
  row->addWidget(dot);
  row->addWidget(text);
}

// Official models take the accent colour and free ones green; other providers, including the
// writer's own endpoints, stay in the secondary text colour.
ChannelBadge::ChannelBadge(const QString& providerId, QWidget* parent) : QLabel(parent) {
  const AppPalette pal = AppPalette::of(parent);
  QRgb color = pal.textSecondary;
  if (providerId == kOfficialChannelId) color = pal.accent;
  else if (providerId == kFreeChannelId) color = kGreen;
  // The format is fixed to plain text before the label is set, so a name containing markup is
  // shown literally instead of being rendered as rich text.
  setTextFormat(Qt::PlainText);
  setText(channelLabel(providerId));
  setObjectName(QStringLiteral("provider-channel-badge-") + providerId);
  setProperty("pndSize", QStringLiteral("11"));
  setStyleSheet(pillStyle(color, true, true));
}

// The caller chooses the colour and its meaning; `compact` changes nothing but the font size, from
// 11 to 10. An empty tooltip leaves the label without one.
ModelBadge::ModelBadge(const QString& key, const QString& label, QRgb color, const QString& tooltip, bool compact,
                       QWidget* parent)
    : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(label);
  setObjectName(key);
  setProperty("pndSize", compact ? QStringLiteral("10") : QStringLiteral("11"));
  setProperty("pndWeight", QStringLiteral("600"));
  setStyleSheet(pillStyle(color, false, false));
  if (!tooltip.isEmpty()) setToolTip(tooltip);
}

// Adds up to three badges in a fixed order: period, ratio, success. An empty label leaves its
// badge out, and empty() then tells the caller whether anything was added at all.
ModelBadges::ModelBadges(const QString& id, const QString& periodLabel, const QString& ratioLabel,
                         const QString& stabilityLabel, std::optional<int> successRate, bool compact, QWidget* parent)
    : QWidget(parent) {
  auto* badges = new QHBoxLayout(this);
  badges->setContentsMargins(0, 0, 0, 0);
  badges->setSpacing(6);
  if (!periodLabel.isEmpty()) {
    // The peak period is recognised by its exact text. Another non-empty label gets the moon and
    // the green colour, so the wording must stay in step with whatever fills periodLabel.
    const bool peak = periodLabel == QStringLiteral("峰时");
    badges->addWidget(new ModelBadge(QStringLiteral("model-badge-period-") + id,
                                     (peak ? QStringLiteral("🔥 ") : QStringLiteral("☾ ")) + periodLabel,
                                     peak ? kOrange : kBadgeGreen, QString(), compact, this));
  }
  if (!ratioLabel.isEmpty())
    badges->addWidget(new ModelBadge(QStringLiteral("model-badge-ratio-") + id, ratioLabel, kBlue, QString(), compact, this));
  if (!stabilityLabel.isEmpty()) {
    // A missing rate counts as 70, which lands in the neutral band and so neither praises nor
    // warns. The bands are 85 and up green, 60 to 84 neutral, below 60 orange: 85 is green, 84 is
    // grey, 59 is orange.
    const int rate = successRate.value_or(70);
    const QRgb c = rate >= 85 ? kBadgeGreen : rate >= 60 ? AppPalette::of(parent).textTertiary : kOrange;
    badges->addWidget(new ModelBadge(
        QStringLiteral("model-badge-success-") + id, QStringLiteral("✓ ") + stabilityLabel, c,
        QStringLiteral("最近 50 次调用里完整输出（没被掐断、没报错）的比例 —— 它说的是这个模型最近稳不稳，不是通不通。"), compact,
        this));
  }
  // The count has to be taken before the stretch is added, because a layout counts a stretch as an
  // item and the row would then never be empty.
  empty_ = badges->count() == 0;
  badges->addStretch(1);
  setVisible(!empty_);
}

// Joins a line edit with a clear button that shows only while there is text. Both react to
// textChanged, so typing, pasting, clearing and setText() follow the same path to onChanged.
ModelSearchField::ModelSearchField(const QString& fieldKey, const QString& clearKey, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  field_ = new QLineEdit(this);
  field_->setObjectName(fieldKey);
  field_->setPlaceholderText(QStringLiteral("搜索模型名或渠道名"));
  field_->addAction(new QAction(searchIcon(AppPalette::of(parent).textTertiary), QString(), field_),
                    QLineEdit::LeadingPosition);
  clear_ = new QToolButton(this);
  clear_->setObjectName(clearKey);
  clear_->setToolTip(QStringLiteral("清空搜索"));
  clear_->setAutoRaise(true);
  clear_->setFixedSize(24, 24);
  // The cross is a glyph widget centred by a layout inside the button, so it is painted like the
  // other menu icons and needs no image.
  auto* cross = new QHBoxLayout(clear_);
  cross->setContentsMargins(0, 0, 0, 0);
  cross->addWidget(new ModelMenuGlyph(ModelMenuIcon::close, 12, clear_), 0, Qt::AlignCenter);
  clear_->hide();
  row->addWidget(field_, 1);
  row->addWidget(clear_);
  // The button is updated before the callback runs, so the field is already consistent if
  // onChanged reads it or sets the text again. An unset callback is skipped.
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& t) {
    clear_->setVisible(!t.isEmpty());
    if (onChanged) onChanged(t);
  });
  // Only cut, copy, paste and select all; no menu when none applies.
  field_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Builds a new menu for each request, because the entries depend on the selection, the clipboard
  // and the text at that moment. popup() returns at once, so the menu has to outlive this function
  // and deletes itself on closing.
  connect(field_, &QLineEdit::customContextMenuRequested, this, [this](const QPoint& at) {
    auto* menu = new QMenu(field_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool selected = field_->hasSelectedText();
    if (selected) menu->addAction(QStringLiteral("剪切"), field_, &QLineEdit::cut);
    if (selected) menu->addAction(QStringLiteral("复制"), field_, &QLineEdit::copy);
    if (!QGuiApplication::clipboard()->text().isEmpty()) menu->addAction(QStringLiteral("粘贴"), field_, &QLineEdit::paste);
    if (!field_->text().isEmpty()) menu->addAction(QStringLiteral("全选"), field_, &QLineEdit::selectAll);
    // A menu that is not shown is not closed either, so WA_DeleteOnClose would not free it; the
    // empty one is deleted by hand.
    if (menu->actions().isEmpty()) {
      delete menu;
      return;
    }
    // The requested position is relative to the field, while popup() expects screen coordinates.
    menu->popup(field_->mapToGlobal(at));
  });
  // QLineEdit::clear reports the empty text through textChanged, once.
  connect(clear_, &QToolButton::clicked, field_, &QLineEdit::clear);
}

QString ModelSearchField::text() const { return field_->text(); }
// Goes through textChanged like typing does, so a text that differs from the present one also
// reaches onChanged. Setting the same text again reports nothing.
void ModelSearchField::setText(const QString& text) { field_->setText(text); }

// The first click turns none into ascending, and further clicks alternate between descending and
// ascending. No click leads back to none; that state can only come from the filter handed to
// show().
ProviderRatioSort nextRatioSort(ProviderRatioSort sort) {
  return sort == ProviderRatioSort::asc ? ProviderRatioSort::desc : ProviderRatioSort::asc;
}

// Creates the three buttons and wires them so that each click copies filter_, changes one field
// and passes the copy to change(). The other two choices are thereby kept.
ModelFilterBar::ModelFilterBar(const QString& prefix, QWidget* parent) : QWidget(parent), prefix_(prefix) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  const auto chip = [this, row](const QString& key, const QString& tip) {
    auto* b = new QToolButton(this);
    b->setObjectName(key);
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    row->addWidget(b);
    return b;
  };
  channel_ = chip(prefix + QStringLiteral("-channel-filter"), QStringLiteral("按渠道筛选：只显示这个渠道的模型"));
  // With InstantPopup a press opens the menu directly, so this button needs no clicked handler;
  // its choices arrive through the menu entries. The menu object stays for the life of the button
  // and show() refills it.
  channel_->setPopupMode(QToolButton::InstantPopup);
  channel_->setMenu(new QMenu(channel_));
  ratio_ = chip(prefix + QStringLiteral("-sort-ratio"),
                QStringLiteral("按倍率排序：点一下升序、再点降序、再点又回升序（没有倍率的模型排在最后）"));
  recommended_ = chip(prefix + QStringLiteral("-filter-recommended"),
                      QStringLiteral("只看后台标记过「推荐」的模型；再点一下恢复全部"));
  row->addStretch(1);
  connect(ratio_, &QToolButton::clicked, this, [this] {
    ModelFilter next = filter_;
    next.ratioSort = nextRatioSort(filter_.ratioSort);
    change(next);
  });
  connect(recommended_, &QToolButton::clicked, this, [this] {
    ModelFilter next = filter_;
    next.recommendedOnly = !filter_.recommendedOnly;
    change(next);
  });
  // Gives the buttons their text and the menu its "all channels" entry before any model data
  // exists. It must come after all three buttons are created, since show() uses them. This is the
  // bar's own refresh with two arguments, not QWidget::show().
  show(filter_, {});
}

// Only reports the wanted filter; filter_ and the buttons stay as they were. The owner must call
// show() with the accepted filter, or the bar keeps its old look and the next click starts from
// the old state. With sorting at none, two clicks without a show() between them both ask for
// ascending.
void ModelFilterBar::change(const ModelFilter& next) {
  if (onChanged) onChanged(next);
}

// Takes over the filter as the bar's state and redraws everything from it. The sections serve only
// to list the channels for the menu, so it has to be called again when they change, even if the
// filter did not.
void ModelFilterBar::show(const ModelFilter& filter, const ModelMenuSections& sections) {
  filter_ = filter;
  const AppPalette pal = AppPalette::of(this);
  // An active button gets the accent colour and bold text, an inactive one the muted colours. The
  // built-in menu arrow is suppressed because the channel button's text already ends in its own
  // "▾".
  const auto paint = [&pal](QToolButton* b, bool active) {
    const QRgb c = active ? pal.accent : pal.textSecondary;
    b->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 11px; padding: 2px 10px;"
                       " color: %3; font-weight: %4; } QToolButton::menu-indicator { image: none; width: 0; }")
            .arg(cssColor(active ? withAlpha(pal.accent, 0.14) : withAlpha(pal.overlay, 0.06)),
                 cssColor(active ? withAlpha(pal.accent, 0.5) : withAlpha(pal.border, 0.6)), cssColor(c),
                 active ? QStringLiteral("600") : QStringLiteral("400")));
    b->setProperty("pndSize", QStringLiteral("11"));
  };
  // A long channel name is cut to 160 pixels with an ellipsis on the button alone; the menu
  // entries and the filter keep the full name, which is what gets compared.
  const QString channelText = filter.channel.isEmpty()
                                  ? QStringLiteral("渠道")
                                  : channel_->fontMetrics().elidedText(filter.channel, Qt::ElideRight, 160);
  channel_->setText(QStringLiteral("☰ ") + channelText + QStringLiteral(" ▾"));
  paint(channel_, !filter.channel.isEmpty());
  QMenu* menu = channel_->menu();
  // An entry may be running the choice that caused this: old entries go
  // later, never under their own signal.
  for (QAction* old : menu->actions()) {
    // Removing the entry takes it out of the menu at once, so the refill below starts from an
    // empty list although the old objects live a little longer. actions() returned a copy of the
    // list, so removing during the loop does not disturb it.
    menu->removeAction(old);
    old->deleteLater();
  }
  // Adds one entry and marks it, checked and bold, when its value equals the current channel.
  // `value` is what goes into the filter, `label` only what is read.
  const auto option = [this, menu](const QString& key, const QString& label, const QString& value) {
    QAction* a = menu->addAction(label);
    a->setObjectName(key);
    a->setCheckable(true);
    a->setChecked(value == filter_.channel);
    if (value == filter_.channel) {
      QFont f = a->font();
      f.setBold(true);
      a->setFont(f);
    }
    connect(a, &QAction::triggered, this, [this, value] {
      // The filter is copied when the entry is triggered, not when the menu is built, so it
      // carries the sort order and the recommended switch in force at that time.
      ModelFilter next = filter_;
      next.channel = value;
      change(next);
    });
  };
  // The empty value means no channel filter; it matches the isEmpty() tests above, so choosing
  // this entry also returns the button to its neutral text and colour.
  option(prefix_ + QStringLiteral("-channel-all"), QStringLiteral("全部渠道"), QString());
  for (const QString& name : channelOptions(sections))
    option(prefix_ + QStringLiteral("-channel-option-") + name, name, name);
  switch (filter.ratioSort) {
    case ProviderRatioSort::none: ratio_->setText(QStringLiteral("⇅ 倍率")); break;
    case ProviderRatioSort::asc: ratio_->setText(QStringLiteral("倍率 ↑")); break;
    case ProviderRatioSort::desc: ratio_->setText(QStringLiteral("倍率 ↓")); break;
  }
  paint(ratio_, filter.ratioSort != ProviderRatioSort::none);
  recommended_->setText((filter.recommendedOnly ? QStringLiteral("★") : QStringLiteral("☆")) + QStringLiteral(" 推荐"));
  paint(recommended_, filter.recommendedOnly);
}

// Stacks, from top to bottom, the title with its channel badge, the description, the statistics
// badges and then the caller's extra widgets in the order given. The extras become children of
// this row when the layout takes them, so the row deletes them with itself.
OfficialModelRow::OfficialModelRow(const ModelMenuEntry& entry, int titleSize, int titleWeight, const QString& statsKey,
                                   bool compact, QWidget* parent, const QList<QWidget*>& extras)
    : QWidget(parent) {
  QWidget* block = this;
  block->setObjectName(statsKey);
  auto* col = new QVBoxLayout(block);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  const QString id = entry.modelId;
  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  // The model id stands in for a missing display name, so the title is not blank as long as the
  // entry has an id.
  auto* title = plainLabel(entry.displayName.isEmpty() ? id : entry.displayName, block);
  title->setProperty("pndSize", QString::number(titleSize));
  title->setProperty("pndWeight", QString::number(titleWeight));
  // Ignoring the width the title asks for keeps a long model name from widening the whole list. It
  // takes the space left over by the channel badge and does not go below 60 pixels.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  title->setMinimumWidth(60);
  line->addWidget(title, 1);
  if (!entry.channelName.isEmpty())
    line->addWidget(new ModelBadge(QStringLiteral("model-channel-") + id, entry.channelName, kOrange, QString(), true, block));
  col->addLayout(line);
  if (!entry.description.isEmpty()) {
    // A description of more than 10 characters is repeated as a tooltip in case the row is too
    // narrow to show it: 11 characters get one, 10 do not.
    auto* d = new ModelBadge(QStringLiteral("model-description-") + id, entry.description, AppPalette::of(parent).accent,
                             entry.description.size() > 10 ? entry.description : QString(), true, block);
    // The maximum policy and the left alignment keep the pill as wide as its text; otherwise the
    // column would stretch it across the row.
    d->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    col->addWidget(d, 0, Qt::AlignLeft);
  }
  auto* badges = new ModelBadges(id, entry.periodLabel, entry.ratioText, entry.stabilityText, entry.stability, compact, block);
  // The badges are already a child of this row, so a set that turned out empty is deleted instead
  // of staying behind as a hidden child. Nothing else refers to it yet, so it can go at once.
  if (badges->empty()) delete badges;
  else col->addWidget(badges);
  for (QWidget* extra : extras) col->addWidget(extra);
}

// Starts hidden, so a pane can create it in advance without leaving a gap; set() brings it up with
// the first non-empty text.
PaneMessage::PaneMessage(const QString& key, QWidget* parent) : QLabel(parent) {
  setObjectName(key);
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  hide();
}

// An empty text hides the message, which makes set() with an empty string the way to clear it. The
// style is replaced on each call, so an ordinary message after an error loses the red box.
void PaneMessage::set(const QString& text, bool error) {
  error_ = error;
  setText(text);
  setVisible(!text.isEmpty());
  if (error)
    setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 8px 10px;")
                      .arg(cssColor(kErrorRed), cssColor(withAlpha(kErrorRed, 0.08))));
  else
    setStyleSheet(QStringLiteral("color: %1; padding: 2px 0;").arg(cssColor(AppPalette::of(this).textSecondary)));
}

// Swaps the content of a pane for an empty widget and returns its layout for the caller to fill.
// `body` is updated in place and must be the same pointer on each call, as that is how the
// previous content is found. If that content was already destroyed, the QPointer is null and the
// removal is skipped.
QVBoxLayout* freshPaneBody(QPointer<QWidget>& body, QWidget* parent, QLayout* into, int spacing) {
  if (body) {
    // The rebuild may have been started by a button inside the old body, so deletion is left to
    // the event loop. Hiding and detaching it first means it is neither visible nor found among
    // the parent's children until then.
    body->hide();
    body->setParent(nullptr);
    body->deleteLater();
  }
  body = new QWidget(parent);
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(spacing);
  into->addWidget(body);
  return col;
}

QWidget* paneHeader(const QString& icon, const QString& title, ProviderHealth health, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* i = plainLabel(icon, w);
  i->setProperty("pndSize", QStringLiteral("17"));
  auto* t = plainLabel(title, w);
  t->setProperty("pndSize", QStringLiteral("17"));
  t->setProperty("pndWeight", QStringLiteral("700"));
  // The title gives up its preferred width and takes the stretch, so a long one is cut short and
  // the status chip stays at the right edge. It keeps at least 80 pixels.
  t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  t->setMinimumWidth(80);
  row->addWidget(i);
  row->addWidget(t, 1);
  row->addWidget(new ConnectionStatusChip(health, w));
  return w;
}

// The card comes with its vertical layout installed, and callers add their content through
// card->layout(), as noticeBox does. An empty key leaves the object name unset.
QFrame* paneCard(const QString& key, QWidget* parent) {
  auto* card = new QFrame(parent);
  if (!key.isEmpty()) card->setObjectName(key);
  card->setProperty("pndRole", QStringLiteral("settings-card"));
  card->setAttribute(Qt::WA_StyledBackground);
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(14, 12, 14, 12);
  col->setSpacing(8);
  return card;
}

QFrame* noticeBox(const QString& key, const QString& text, QWidget* parent) {
  auto* box = paneCard(key, parent);
  auto* l = plainLabel(text, box);
  // Wrapping lets a long notice grow downwards instead of forcing the pane to its full text width.
  l->setWordWrap(true);
  l->setProperty("pndTone", QStringLiteral("secondary"));
  box->layout()->addWidget(l);
  return box;
}

// Returns a notice only when there is an account object whose server is not configured; in the
// other cases nothing needs to be said. The second text points to the writer's own endpoints, so
// it is used only where `customOffered` says that choice exists.
std::optional<QString> noServerNotice(const ChannelAccount& account, bool customOffered) {
  // exists() has to be tested first, because account.api is dereferenced right after it.
  if (!account.exists() || account.api->configured()) return std::nullopt;
  if (!customOffered) return QStringLiteral("这个版本还没有配置账号服务器，官方和公益模型暂时用不了。");
  return QStringLiteral("这个版本还没有配置账号服务器，官方和公益模型暂时用不了；先用「自定义接入」里你自己的接口。");
}

}  // namespace pnd
