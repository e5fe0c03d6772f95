/*
 * Builds the small widgets an account page is put together from and paints their icons. A row
 * picks its icon from an explicit choice or from its label text, places an IconView at the left,
 * and stacks label, value and hint beside it with an optional action at the right. Widgets handed
 * in by the caller are reparented, so the row or card that takes them also deletes them. The free
 * functions keep no state between calls apart from constant lookup tables, and IconView holds only
 * its icon and optional tint.
 */
#include "account/ui/account_page_parts.h"

#include "account/account_rules.h"
#include "account/ui/account_labels.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QList>
#include <QPainter>
#include <QPair>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace pnd::account_page_parts {

// The match is on the exact displayed text, so rewording a label on the page without changing this
// table turns its icon into the sliders. The table is built on the first call and scanned in
// order, which is cheap for so few entries.
RowIcon iconOfLabel(const QString& label) {
  static const QList<QPair<QString, RowIcon>> table{
      {QStringLiteral("用户名"), RowIcon::person},      {QStringLiteral("昵称"), RowIcon::badge},
      {QStringLiteral("个人信息"), RowIcon::badge},     {QStringLiteral("注册时间"), RowIcon::calendar},
      {QStringLiteral("手机号"), RowIcon::phone},       {QStringLiteral("密码"), RowIcon::lock},
      {QStringLiteral("登录其它账号"), RowIcon::login}, {QStringLiteral("联系客服"), RowIcon::support},
      {QStringLiteral("邀请码"), RowIcon::ticket},      {QStringLiteral("推广"), RowIcon::megaphone},
      {QStringLiteral("邀请战绩"), RowIcon::trophy},    {QStringLiteral("邀请人"), RowIcon::personPlus},
      {QStringLiteral("永久注销账号"), RowIcon::personMinus}};
  for (const auto& [l, icon] : table)
    if (l == label) return icon;
  return RowIcon::sliders;
}

// The switch has no default, so a compiler that warns about unhandled enum values will point here
// when a DeviceKind is added. The other kind breaks out to the final return.
RowIcon iconOfDevice(const QString& platform) {
  switch (deviceKindOf(platform)) {
    case DeviceKind::windows: return RowIcon::windows;
    case DeviceKind::android: return RowIcon::android;
    case DeviceKind::iphone: return RowIcon::iphone;
    case DeviceKind::mac: return RowIcon::mac;
    case DeviceKind::desktop: return RowIcon::desktop;
    case DeviceKind::web: return RowIcon::globe;
    case DeviceKind::other: break;
  }
  return RowIcon::other;
}

IconView::IconView(RowIcon icon, QWidget* parent, std::optional<QRgb> tint)
    : QWidget(parent), icon_(icon), tint_(tint) {
  // The drawing code uses absolute coordinates for this size and does not scale, so a different
  // size would need the glyphs redone.
  setFixedSize(20, 20);
}

void IconView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The palette is looked up on every paint instead of being stored, so an untinted icon takes the
  // current text colour whenever it is repainted.
  const QRgb color = tint_.value_or(AppPalette::of(this).textSecondary);
  p.setPen(QPen(qcolor(color), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // Leaves 2 px on each side of the 20 px widget so that the 1.5 px pen is not cut off at the
  // edges. The glyphs therefore run from 2 to 18, with the centre at 10.
  const QRectF r(2, 2, 16, 16);
  const QPointF c = r.center();
  // Draws a circle over the upper half of an ellipse. Qt counts arc angles in sixteenths of a
  // degree, anticlockwise from three o'clock, so 0 and 180 * 16 give the top half. A dx of -2 puts
  // the shoulders at x 2 to 14, leaving 14 to 18 for the plus or minus sign.
  auto head = [&](double dx = 0) {
    p.drawEllipse(QPointF(c.x() + dx, r.top() + 4.5), 3, 3);
    p.drawArc(QRectF(r.left() + 2 + dx, r.top() + 9, 12, 12), 0, 180 * 16);
  };
  switch (icon_) {
    case RowIcon::person: head(); break;
    case RowIcon::personPlus:
      head(-2);
      p.drawLine(QPointF(r.right() - 2, c.y() - 3), QPointF(r.right() - 2, c.y() + 1));
      p.drawLine(QPointF(r.right() - 4, c.y() - 1), QPointF(r.right(), c.y() - 1));
      break;
    case RowIcon::personMinus:
      head(-2);
      p.drawLine(QPointF(r.right() - 4, c.y() - 1), QPointF(r.right(), c.y() - 1));
      break;
    case RowIcon::badge:
      p.drawRoundedRect(r.adjusted(0, 3, 0, -3), 2, 2);
      p.drawEllipse(QPointF(r.left() + 5, c.y()), 2, 2);
      p.drawLine(QPointF(c.x(), c.y() - 2), QPointF(r.right() - 2, c.y() - 2));
      p.drawLine(QPointF(c.x(), c.y() + 2), QPointF(r.right() - 4, c.y() + 2));
      break;
    case RowIcon::calendar:
      p.drawRoundedRect(r.adjusted(1, 2, -1, 0), 2, 2);
      p.drawLine(QPointF(r.left() + 1, r.top() + 6), QPointF(r.right() - 1, r.top() + 6));
      p.drawEllipse(QPointF(c.x() + 2, c.y() + 3), 1.2, 1.2);
      break;
    case RowIcon::phone:
    case RowIcon::iphone:
    case RowIcon::android:
      p.drawRoundedRect(r.adjusted(4, 0, -4, 0), 2, 2);
      p.drawLine(QPointF(c.x() - 1, r.bottom() - 2), QPointF(c.x() + 1, r.bottom() - 2));
      // The top line at y 5 is all that tells this glyph from the other two in the group.
      if (icon_ == RowIcon::android) p.drawLine(QPointF(r.left() + 4, r.top() + 3), QPointF(r.right() - 4, r.top() + 3));
      break;
    case RowIcon::lock:
      p.drawRoundedRect(r.adjusted(2, 7, -2, 0), 2, 2);
      // Only the upper half of this ellipse shows. It spans y 3 to 13, so the shackle ends at 8,
      // just above the body that starts at 9.
      p.drawArc(QRectF(c.x() - 4, r.top() + 1, 8, 10), 0, 180 * 16);
      break;
    case RowIcon::login:
      p.drawLine(QPointF(r.left(), c.y()), QPointF(c.x() + 2, c.y()));
      p.drawLine(QPointF(c.x() - 1, c.y() - 3), QPointF(c.x() + 2, c.y()));
      p.drawLine(QPointF(c.x() - 1, c.y() + 3), QPointF(c.x() + 2, c.y()));
      p.drawPolyline(QPolygonF({QPointF(c.x(), r.top() + 1), QPointF(r.right(), r.top() + 1),
                                QPointF(r.right(), r.bottom() - 1), QPointF(c.x(), r.bottom() - 1)}));
      break;
    case RowIcon::support:
      p.drawArc(r.adjusted(2, 1, -2, -3), 0, 180 * 16);
      p.drawRoundedRect(QRectF(r.left() + 1, c.y(), 3, 5), 1, 1);
      p.drawRoundedRect(QRectF(r.right() - 4, c.y(), 3, 5), 1, 1);
      break;
    case RowIcon::ticket:
      p.drawRoundedRect(r.adjusted(0, 3, 0, -3), 2, 2);
      p.drawLine(QPointF(c.x() + 2, r.top() + 3), QPointF(c.x() + 2, r.bottom() - 3));
      break;
    case RowIcon::megaphone:
      p.drawPolygon(QPolygonF({QPointF(r.left() + 1, c.y() - 2), QPointF(r.right() - 1, r.top() + 2),
                               QPointF(r.right() - 1, r.bottom() - 2), QPointF(r.left() + 1, c.y() + 2)}));
      break;
    case RowIcon::trophy:
      // Starting at 180 degrees and turning another 180 draws the lower half, the bowl of the cup.
      // The ellipse reaches from y -2 to 12, so the visible part runs from 5 to 12, where the stem
      // begins.
      p.drawArc(QRectF(c.x() - 5, r.top() - 4, 10, 14), 180 * 16, 180 * 16);
      p.drawLine(QPointF(c.x(), r.top() + 10), QPointF(c.x(), r.bottom() - 2));
      p.drawLine(QPointF(c.x() - 4, r.bottom() - 1), QPointF(c.x() + 4, r.bottom() - 1));
      break;
    case RowIcon::windows:
      // Four panes of 6.5 px: 3 to 9.5 and 10.5 to 17 in each direction, which leaves a 1 px gap
      // around the centre at 10.
      p.drawRect(QRectF(r.left() + 1, r.top() + 1, 6.5, 6.5));
      p.drawRect(QRectF(c.x() + 0.5, r.top() + 1, 6.5, 6.5));
      p.drawRect(QRectF(r.left() + 1, c.y() + 0.5, 6.5, 6.5));
      p.drawRect(QRectF(c.x() + 0.5, c.y() + 0.5, 6.5, 6.5));
      break;
    case RowIcon::mac:
      p.drawRoundedRect(r.adjusted(2, 2, -2, -5), 1.5, 1.5);
      p.drawLine(QPointF(r.left(), r.bottom() - 2), QPointF(r.right(), r.bottom() - 2));
      break;
    case RowIcon::desktop:
      p.drawRoundedRect(r.adjusted(0, 1, 0, -5), 1.5, 1.5);
      p.drawLine(QPointF(c.x(), r.bottom() - 4), QPointF(c.x(), r.bottom() - 1));
      p.drawLine(QPointF(c.x() - 4, r.bottom() - 1), QPointF(c.x() + 4, r.bottom() - 1));
      break;
    case RowIcon::globe:
      p.drawEllipse(r.adjusted(1, 1, -1, -1));
      p.drawEllipse(QRectF(c.x() - 3, r.top() + 1, 6, 14));
      p.drawLine(QPointF(r.left() + 1, c.y()), QPointF(r.right() - 1, c.y()));
      break;
    case RowIcon::info:
    case RowIcon::warning:
      p.drawEllipse(r.adjusted(1, 1, -1, -1));
      p.drawLine(QPointF(c.x(), c.y() - 3), QPointF(c.x(), c.y() + 1));
      p.drawPoint(QPointF(c.x(), c.y() + 4));
      break;
    case RowIcon::other:
      // Two boxes standing on the same base at y 15: the wide one covers x 3 to 12, the narrow one
      // x 13 to 18.
      p.drawRoundedRect(r.adjusted(1, 3, -6, -3), 1.5, 1.5);
      p.drawRoundedRect(r.adjusted(11, 6, 0, -3), 1.5, 1.5);
      break;
    case RowIcon::sliders:
      for (int i = 0; i < 3; ++i) {
        // The lines fall at y 5, 10 and 15, with their knobs stepping right to x 6, 10 and 14.
        const double y = r.top() + 3 + i * 5;
        p.drawLine(QPointF(r.left() + 1, y), QPointF(r.right() - 1, y));
        p.drawEllipse(QPointF(r.left() + 4 + i * 4, y), 1.5, 1.5);
      }
      break;
  }
}

QPushButton* button(const QString& text, const QString& key, QWidget* parent, bool filled) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(key);
  if (filled) setStyleProperty(b, "pndRole", QStringLiteral("primary"));
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QString errorCss(double size) {
  return QStringLiteral("color: %1; font-size: %2px;").arg(cssColor(StatusColors::error)).arg(size);
}


// Empty strings and null widgets are left out, so a row may consist of as little as its icon. The
// value and action must not be shared between rows, because the last row to take a widget becomes
// its parent.
QWidget* row(const RowContent& content, QWidget* parent) {
  auto* w = new QWidget(parent);
  if (!content.key.isEmpty()) w->setObjectName(content.key);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 10, 0, 10);
  h->setSpacing(12);
  h->addWidget(new IconView(content.icon.value_or(iconOfLabel(content.label)), w), 0, Qt::AlignTop);
  auto* col = new QVBoxLayout;
  col->setSpacing(3);
  if (!content.label.isEmpty()) col->addWidget(accountLabel(content.label, w, "secondary", 12));
  if (content.value) {
    // valueLabel makes its label without a parent, so this is where such a widget gets an owner.
    content.value->setParent(w);
    col->addWidget(content.value);
  }
  if (!content.hint.isEmpty()) col->addWidget(accountLabel(content.hint, w, "tertiary", 12));
  // The stretch of 1 gives the text column all spare width and thereby pushes the action to the
  // right edge.
  h->addLayout(col, 1);
  if (content.action) {
    content.action->setParent(w);
    h->addWidget(content.action, 0, Qt::AlignVCenter);
  }
  return w;
}

// The label has no parent yet: it belongs to the caller until a row or another parent takes it.
QWidget* valueLabel(const QString& text, bool muted) {
  return accountLabel(text, nullptr, muted ? "tertiary" : nullptr, 14);
}

SettingsSectionCard* section(const QString& title, const QString& key, QWidget* parent, QWidget* aside) {
  auto* card = new SettingsSectionCard(QString(), title, key, parent);
  if (aside) {
    // The card's header row is its first layout item.
    if (auto* header = qobject_cast<QHBoxLayout*>(card->layout()->itemAt(0)->layout())) {
      aside->setParent(card);
      header->addWidget(aside);
    }
  }
  return card;
}

// Background and border use the same tint and differ only in alpha. The key serves as object name
// and as style selector, so it has to be a valid, non-empty style sheet identifier.
QFrame* noticeBox(const QString& key, QRgb tint, double bgAlpha, double borderAlpha, QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(key);
  box->setAttribute(Qt::WA_StyledBackground);
  // The #key selector keeps the border on the box itself. QLabel derives from QFrame, so a bare
  // QFrame rule would also frame each label put inside.
  box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
                         .arg(key, cssColor(withAlpha(tint, bgAlpha)), cssColor(withAlpha(tint, borderAlpha))));
  return box;
}

int defaultRetryDelay(int retry) {
  static const int delays[] = {5000, 15000, 30000};
  // In milliseconds: retry 0 gives 5000, 1 gives 15000, and 2 or more stays at 30000; a negative
  // count is treated as 0. The upper bound of 2 is the last index and must change with the array.
  return delays[std::clamp(retry, 0, 2)];
}

}  // namespace pnd::account_page_parts
