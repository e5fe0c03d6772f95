/*
 * Shows the account at the foot of the data it reads: avatar, name and a settings button in one
 * clickable card. AccountView is the source of truth; its changed signal runs refresh(), which
 * reads everything again and restyles the card. A press on the avatar starts the picture choice,
 * and a press on the settings button or elsewhere on the card opens the settings. The account may
 * be null, in which case the card looks the same as when offline.
 */
#include "shell/ui/sidebar/account_card.h"

#include "shell/app_palette.h"
#include "shell/sidebar/account_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>

namespace pnd {

// Tool tips guess at markup; this one always shows the text as it is.
QString plainToolTip(const QString& text) { return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>"); }

AvatarBadge::AvatarBadge(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("sidebar-avatar"));
  setFixedSize(36, 36);
  setToolTip(QStringLiteral("点击更换头像（只保存在本机）"));
  setCursor(Qt::PointingHandCursor);
}

void AvatarBadge::setPicture(const std::optional<QString>& path, const QString& initial) {
  initial_ = initial;
  // The old picture is dropped first, so a missing path or a failed load leaves a null pixmap and
  // paintEvent falls back to the initial.
  picture_ = QPixmap();
  if (path) picture_.load(*path);
  update();
}

void AvatarBadge::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Inset by half a pixel so that the 1 wide border, centred on this line, fits within the 36 × 36
  // widget.
  const QRectF circle(0.5, 0.5, 35, 35);
  QPainterPath clip;
  clip.addEllipse(circle);
  if (!picture_.isNull()) {
    // The clip is undone before the border is drawn, or the outer half of the border would be cut
    // away.
    p.save();
    p.setClipPath(clip);
    // Scaled to cover the badge and then centred: a 400 × 200 picture becomes 72 × 36 and is drawn
    // at x = -18, losing 18 on each side.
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
  // Accepting the press stops it here. Passed on, it would reach the card below, which opens the
  // settings.
  if (e->button() == Qt::LeftButton && onClicked) {
    e->accept();
    onClicked();
    return;
  }
  QWidget::mousePressEvent(e);
}

AccountCard::AccountCard(AccountView* account, std::function<void()> onOpenSettings,
                         std::function<std::optional<QString>()> pickAvatar, QWidget* parent)
    : QFrame(parent), account_(account), onOpenSettings_(std::move(onOpenSettings)), pickAvatar_(std::move(pickAvatar)) {
  setObjectName(QStringLiteral("sidebar-user-capsule"));
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 8, 8, 8);
  row->setSpacing(8);
  avatar_ = new AvatarBadge(this);
  // Inside the constructor the plain name pickAvatar means the parameter, so this-> is needed to
  // reach the method.
  avatar_->onClicked = [this] { this->pickAvatar(); };
  row->addWidget(avatar_);
  name_ = new QLabel(this);
  name_->setObjectName(QStringLiteral("sidebar-nickname"));
  name_->setTextFormat(Qt::PlainText);
  name_->setMinimumWidth(0);
  // The label's text has no say in the width, so a long name cannot widen the card; the stretch
  // gives it the room left over.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(name_, 1);
  settings_ = new QToolButton(this);
  settings_->setObjectName(QStringLiteral("sidebar-settings-btn"));
  settings_->setToolTip(QStringLiteral("设置"));
  settings_->setAutoRaise(true);
  settings_->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  settings_->setIconSize(QSize(20, 20));
  connect(settings_, &QToolButton::clicked, this, [this] {
    if (onOpenSettings_) onOpenSettings_();
  });
  row->addWidget(settings_);
  // The connection ends by itself when either the card or the account object is destroyed.
  if (account_) connect(account_, &AccountView::changed, this, &AccountCard::refresh);
  refresh();
}

void AccountCard::refresh() {
  const AppPalette pal = AppPalette::of(this);
  const QString display = account_ ? account_->displayName() : QString();
  // Having no account counts as offline, so the code below can use one flag for colour and tool
  // tip.
  const bool offline = !account_ || account_->status() == AccountStatus::offline;
  const QString text = display.isEmpty() ? QStringLiteral("未连接") : display;
  // Names come from the server and the writer: never read as markup.
  name_->setText(name_->fontMetrics().elidedText(text, Qt::ElideRight, std::max(40, name_->width())));
  // The label may hold a shortened name, so the whole one is kept in this property.
  name_->setProperty("fullText", text);
  QFont f = name_->font();
  f.setPixelSize(13);
  f.setWeight(QFont::Medium);
  name_->setFont(f);
  name_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(offline ? pal.textTertiary : pal.textPrimary)));
  if (offline) {
    // A null account, no message and an empty message all end in the general wording about the
    // network.
    const std::optional<QString> message = account_ ? account_->statusMessage() : std::nullopt;
    name_->setToolTip(plainToolTip(QStringLiteral("连不上服务器（") +
                                   (message && !message->isEmpty() ? *message : QStringLiteral("网络问题")) +
                                   QStringLiteral("）")));
  } else {
    name_->setToolTip(plainToolTip(text));
  }
  // The initial comes from the display name, not from the text on the label, so the "未连接" wording
  // is never used for it.
  avatar_->setPicture(account_ ? avatarPicturePath(account_->accountFolder(), account_->avatarFileName())
                               : std::nullopt,
                      accountInitial(display));
  // The surface colour is forced to full opacity, and the name selector keeps the sheet off the
  // child widgets.
  setStyleSheet(QStringLiteral("#sidebar-user-capsule { background: %1; border-radius: 12px; }")
                    .arg(cssColor(withAlpha(pal.surfaceAlt, 1))));
}

void AccountCard::pickAvatar() {
  if (!account_ || !pickAvatar_) return;
  const std::optional<QString> picked = pickAvatar_();
  // No value or an empty path means nothing was picked, and the present avatar stays.
  if (!picked || picked->isEmpty()) return;
  // Refreshes only when the picture was adopted; a refusal leaves the card as it was.
  if (adoptAvatarPicture(*account_, *picked)) refresh();
}

void AccountCard::mousePressEvent(QMouseEvent* e) {
  // Presses that a child widget does not accept arrive here, such as those on the name, so nearly
  // the whole card acts as a settings button.
  if (e->button() == Qt::LeftButton && onOpenSettings_) {
    e->accept();
    onOpenSettings_();
    return;
  }
  QFrame::mousePressEvent(e);
}

}  // namespace pnd
