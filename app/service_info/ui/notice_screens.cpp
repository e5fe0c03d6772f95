/*
 * Builds the notice centre, the startup announcement overlay and the dot on the bell, each fed by
 * a NoticeCenterService. On the service's changed signal the two dialogs drop their widgets and
 * build them anew from its current state, while the dot works out its visibility again. What the
 * writer does goes the other way, as calls that mark notices read or dismiss the overlay. Whatever
 * must outlast a rebuild, such as opened ids, the scroll position and the entrance, is therefore
 * kept in the dialogs' members, not in the widgets.
 */
#include "service_info/ui/notice_screens.h"

#include "core/server_api.h"

#include "service_info/ui/widget_helpers.h"

#include "core/error_hooks.h"
#include "core/server_time.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <algorithm>

namespace pnd {

// The critical and info colours come from the palette and follow the theme; the warning colour is
// a constant and stays the same in each.
QRgb noticeLevelColor(NoticeLevel level, const AppPalette& palette) {
  switch (level) {
    case NoticeLevel::critical: return palette.alert;
    case NoticeLevel::warning: return 0xFFDD5B00;
    case NoticeLevel::info: break;
  }
  return palette.accent;
}

// Breaks the text as a label of this width would and collects at most three lines, since a third
// one already proves that it does not fit. A body of up to two lines comes back unchanged. For
// "a", an empty line and "b" the lines are three, so the result is "a" and a second line holding
// only the ellipsis. The overflow pointer may be null.
QString twoLineBody(const QString& body, const QFont& font, int width, bool* overflow) {
  // The lines the label would show: each paragraph broken at the width.
  QStringList lines;
  for (const QString& paragraph : body.split(u'\n')) {
    if (lines.size() > 2) break;
    // QTextLayout is not asked about an empty paragraph, but the blank line it shows takes one of
    // the two places.
    if (paragraph.isEmpty()) {
      lines << QString();
      continue;
    }
    QTextLayout layout(paragraph, font);
    layout.beginLayout();
    // Stops at the third line, so a very long paragraph is not laid out to its end.
    while (lines.size() <= 2) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      // The width has to be set before textLength is read, because it decides how much text the
      // line takes.
      line.setLineWidth(width);
      lines << paragraph.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
  }
  const bool more = lines.size() > 2;
  if (overflow) *overflow = more;
  if (!more) return body;
  const QFontMetrics fm(font);
  // The dots are added even when the second line is short, to show that more follows. If they make
  // it wider than the label, elidedText shortens it again, so no third line appears.
  return lines[0] + u'\n' + fm.elidedText(lines[1] + QStringLiteral("……"), Qt::ElideRight, width);
}

namespace {

QLabel* textLabel(const QString& text, const QString& key, QWidget* parent) {
  auto* l = plainLabel(text, parent);
  l->setObjectName(key);
  return l;
}

// "点此检查更新", filled with the notice's level colour.
QPushButton* updateButton(const QString& key, QRgb color, const NoticeScreenActions& actions, QWidget* screen,
                          QWidget* parent) {
  auto* b = new QPushButton(QStringLiteral("点此检查更新"), parent);
  b->setObjectName(key);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton { background:%1; color:%2; border:none; border-radius:6px;"
                                  " padding:3px 10px; }")
                       .arg(cssColor(color), cssColor(contrastingTextColor(color))));
  // Without a callback the button stays visible but disabled, and the tooltip gives the reason.
  if (!actions.runUpdateCheck) {
    b->setEnabled(false);
    b->setToolTip(QStringLiteral("这一版还不能检查更新"));
  } else {
    QPointer<QWidget> target(screen);
    // The callback is copied, as the actions are only a reference here and the click comes later.
    // The screen is held by a guarded pointer and handed to the callback only while it lives.
    QObject::connect(b, &QPushButton::clicked, b, [run = actions.runUpdateCheck, target] {
      if (target) run(target);
    });
  }
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

// Unread titles are darker and heavier. Code that measures a title must call this first, because
// the weight changes its width.
void titleStyle(QLabel* title, bool unread, const AppPalette& pal) {
  title->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(unread ? pal.textPrimary : pal.textSecondary)));
  QFont f = title->font();
  f.setWeight(unread ? QFont::DemiBold : QFont::Normal);
  title->setFont(f);
}

QString titleOf(const ClientNotice& n) { return n.title.isEmpty() ? QStringLiteral("（无标题）") : n.title; }

// A block that grows nowhere, painted as a soft grey placeholder.
QWidget* placeholderBlock(QWidget* parent) {
  auto* w = new QFrame(parent);
  w->setFixedHeight(66);
  const AppPalette pal = AppPalette::of(parent);
  w->setStyleSheet(QStringLiteral("background:%1; border-radius:8px;").arg(cssColor(withAlpha(pal.textTertiary, 0.15))));
  return w;
}

constexpr int kCentreWidth = 520;
// 520 less the outer margins (8), the inner margins (32), the icon (28), its gap (12) and 22 for
// the scroll bar leaves 418. These numbers repeat the margins set in the constructor, rebuild and
// buildItem, so a change there has to be made here as well.
constexpr int kBodyWidth = kCentreWidth - 2 * 4 - 2 * 16 - 28 - 12 - 22;  // less the scroll bar

}  // namespace

// ---- 通知中心 ----

NoticeCenterDialog::NoticeCenterDialog(NoticeCenterService* centre, NoticeScreenActions actions,
                                       std::function<void()> close, QWidget* parent, int windowHeight)
    : QWidget(parent), centre_(centre), actions_(std::move(actions)), close_(std::move(close)),
      windowHeight_(windowHeight) {
  setObjectName(QStringLiteral("notice-center-dialog"));
  // One size whatever it shows, so the box does not jump when the fetch ends.
  setFixedSize(kCentreWidth, contentHeightFor(windowHeight_) + 120);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(4, 4, 4, 4);
  column_->setSpacing(10);
  // A null service is allowed: the dialog then shows its empty state and has nothing to listen to.
  if (centre_) connect(centre_, &NoticeCenterService::changed, this, &NoticeCenterDialog::rebuild);
  rebuild();
}

// A window of 640 gives 400, one of 500 gives 260, and one of 400 would give 160 but gets the
// lower limit of 180.
int NoticeCenterDialog::contentHeightFor(int windowHeight) { return std::clamp(windowHeight - 240, 180, 400); }

// The opened state changes before markRead, so a rebuild set off by the service already sees it.
// The rebuild at the end is needed for a notice whose read state does not change. Closing an item
// marks it read too.
void NoticeCenterDialog::toggle(const QString& id) {
  if (expanded_.contains(id)) expanded_.remove(id);
  else expanded_.insert(id);
  if (centre_) centre_->markRead(id);
  rebuild();
}

// Makes the row of one notice: the icon on the left and, beside it, the title, time, optional
// update button and body. The row keeps no state, so read and opened marks are looked up anew each
// time.
QWidget* NoticeCenterDialog::buildItem(const ClientNotice& n, QWidget* parent) {
  const AppPalette pal = AppPalette::of(parent);
  const QRgb color = noticeLevelColor(n.level, pal);
  const bool unread = centre_ && !centre_->isRead(n);
  auto* item = new QWidget(parent);
  item->setObjectName(QStringLiteral("notice-item-") + n.id);
  item->setCursor(Qt::PointingHandCursor);
  // The labels let mouse events pass to the item, where eventFilter picks them up; the buttons
  // keep their own clicks. The noticeId property tells the filter which notice was hit.
  item->installEventFilter(this);
  item->setProperty("noticeId", n.id);
  auto* row = new QHBoxLayout(item);
  row->setContentsMargins(0, 8, 0, 8);
  row->setSpacing(12);
  row->addWidget(new NoticeLevelIcon(noticeLevelIcon(n.level), color, 28, item), 0, Qt::AlignTop);
  auto* col = new QVBoxLayout;
  col->setSpacing(4);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(6);
  auto* title = textLabel(titleOf(n), QStringLiteral("notice-title-") + n.id, item);
  title->setWordWrap(true);
  titleStyle(title, unread, pal);
  titleRow->addWidget(title, 1);
  if (unread) {
    auto* dot = new NoticeUnreadDot(color, item);
    dot->setObjectName(QStringLiteral("notice-unread-dot-") + n.id);
    titleRow->addWidget(dot, 0, Qt::AlignVCenter);
  }
  col->addLayout(titleRow);
  auto* meta = new QHBoxLayout;
  meta->setSpacing(6);
  auto* time = textLabel(noticeRelativeTime(n.publishedAt), QStringLiteral("notice-time-") + n.id, item);
  useSmallType(time, 0.9);
  time->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(pal.textTertiary)));
  meta->addWidget(time);
  if (n.targeted) {
    auto* badge = new NoticeTargetedBadge(item);
    badge->setObjectName(QStringLiteral("notice-targeted-") + n.id);
    meta->addWidget(badge);
  }
  meta->addStretch(1);
  col->addLayout(meta);
  if (n.kind == NoticeKind::update)
    col->addWidget(updateButton(QStringLiteral("notice-update-") + n.id, color, actions_, this, item), 0,
                   Qt::AlignLeft);
  const QString body = n.body.trimmed();
  if (!body.isEmpty()) {
    bool overflow = false;
    auto* text = textLabel(body, QStringLiteral("notice-body-") + n.id, item);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(pal.textSecondary)));
    const bool open = expanded_.contains(n.id);
    // Measured for an opened item too, because overflow decides whether the button for closing it
    // appears. The cut text is used only while the item is closed.
    const QString cut = twoLineBody(body, text->font(), kBodyWidth, &overflow);
    if (!open) text->setText(cut);
    // The label gets exactly the width used for measuring; with another width it would wrap
    // elsewhere and the two-line cut would no longer fit.
    text->setFixedWidth(kBodyWidth);
    col->addWidget(text);
    if (overflow) {
      auto* more = new QPushButton(open ? QStringLiteral("收起") : QStringLiteral("展开"), item);
      more->setObjectName(QStringLiteral("notice-toggle-") + n.id);
      more->setFlat(true);
      more->setCursor(Qt::PointingHandCursor);
      more->setStyleSheet(QStringLiteral("QPushButton { color:%1; border:none; padding:0; text-align:left; }")
                              .arg(cssColor(pal.accent)));
      // The id is copied, since n is a reference into a list that ends with the rebuild.
      connect(more, &QPushButton::clicked, this, [this, id = n.id] { toggle(id); });
      col->addWidget(more, 0, Qt::AlignLeft);
    }
  }
  row->addLayout(col, 1);
  return item;
}

// Replaces the content below column_. The header is always made; then an empty list leads to one
// box for loading, empty or failed, and a filled list to the scroll area with an optional progress
// bar and error strip above it.
void NoticeCenterDialog::rebuild() {
  // Has to be read before the old content goes. A state without a list finds no scroll area and
  // leaves the remembered position as it is.
  if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("notice-list"))) scrollValue_ = scroll->verticalScrollBar()->value();
  retireWidget(body_);
  body_ = new QWidget(this);
  column_->addWidget(body_);
  auto* col = new QVBoxLayout(body_);
  col->setContentsMargins(16, 12, 16, 12);
  col->setSpacing(10);
  const AppPalette pal = AppPalette::of(this);
  const int unread = centre_ ? centre_->unreadCount() : 0;
  // Header.
  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  head->addWidget(new NoticeLevelIcon(NoticeIcon::bell, pal.accent, 28, body_));
  auto* title = textLabel(QStringLiteral("通知中心"), QStringLiteral("notice-center-title"), body_);
  title->setProperty("pndSize", QStringLiteral("17"));
  title->setProperty("pndWeight", QStringLiteral("600"));
  head->addWidget(title);
  if (unread > 0) {
    auto* pill = textLabel(QString::number(unread), QStringLiteral("notice-unread-count"), body_);
    pill->setStyleSheet(QStringLiteral("background:#DC2626; color:white; border-radius:9px; padding:0 7px;"));
    head->addWidget(pill);
  }
  head->addStretch(1);
  auto* markAll = new QPushButton(QStringLiteral("全部标为已读"), body_);
  markAll->setObjectName(QStringLiteral("notice-mark-all-read"));
  markAll->setFlat(true);
  markAll->setEnabled(unread >= 1);
  markAll->setCursor(Qt::PointingHandCursor);
  // No rebuild is called here; the redraw depends on the service's changed signal.
  connect(markAll, &QPushButton::clicked, this, [this] {
    if (centre_) centre_->markAllRead();
  });
  head->addWidget(markAll);
  auto* closeButton = new NoticeDialogCloseButton([this] {
    if (close_) close_();
  }, body_);
  closeButton->setObjectName(QStringLiteral("notice-close"));
  head->addWidget(closeButton);
  col->addLayout(head);

  const QList<ClientNotice> list = centre_ ? centre_->notices() : QList<ClientNotice>();
  const NoticeLoadState state = centre_ ? centre_->loadState() : NoticeLoadState::ready;
  // Idle counts as loading, so a dialog opened before the first fetch shows placeholders and not
  // "no notices".
  const bool loading = state == NoticeLoadState::loading || state == NoticeLoadState::idle;
  const std::optional<QString> error = centre_ ? centre_->lastError() : std::nullopt;
  const int height = contentHeightFor(windowHeight_) - 8;
  // Used by both the failed box and the error strip; one build makes at most one of them, so the
  // element key stays unique.
  auto retryButton = [this](QWidget* parent) {
    auto* retry = new QPushButton(QStringLiteral("重试"), parent);
    retry->setObjectName(QStringLiteral("notice-retry"));
    retry->setFlat(true);
    retry->setCursor(Qt::PointingHandCursor);
    connect(retry, &QPushButton::clicked, this, [this] {
      if (centre_) spawnGuarded(centre_->fetchOnce(), QStringLiteral("notice retry"));
    });
    return retry;
  };
  // The three boxes share one fixed height. Loading is tested first, so during a retry the
  // placeholders take the place of the earlier error.
  if (list.isEmpty()) {
    auto* box = new QWidget(body_);
    box->setFixedHeight(height);
    auto* b = new QVBoxLayout(box);
    b->setContentsMargins(0, 0, 0, 0);
    if (loading) {
      box->setObjectName(QStringLiteral("notice-loading"));
      for (int i = 0; i < 3; ++i) b->addWidget(placeholderBlock(box));
      b->addStretch(1);
    } else if (!error) {
      box->setObjectName(QStringLiteral("notice-empty"));
      b->addStretch(1);
      auto* icon = new NoticeLevelIcon(NoticeIcon::bell, pal.textTertiary, 40, box);
      b->addWidget(icon, 0, Qt::AlignHCenter);
      auto* none = textLabel(QStringLiteral("暂时没有通知"), QStringLiteral("notice-empty-title"), box);
      none->setAlignment(Qt::AlignCenter);
      b->addWidget(none);
      auto* hint = textLabel(QStringLiteral("有新公告会出现在这里"), QStringLiteral("notice-empty-hint"), box);
      hint->setAlignment(Qt::AlignCenter);
      hint->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(pal.textTertiary)));
      b->addWidget(hint);
      b->addStretch(1);
    } else {
      box->setObjectName(QStringLiteral("notice-failed"));
      b->addStretch(1);
      auto* tint = new QFrame(box);
      tint->setObjectName(QStringLiteral("notice-failed-box"));
      tint->setStyleSheet(QStringLiteral("#notice-failed-box { background:%1; border-radius:10px; }")
                              .arg(cssColor(withAlpha(pal.alert, 0.10))));
      auto* t = new QVBoxLayout(tint);
      t->setContentsMargins(16, 16, 16, 16);
      auto* why = textLabel(*error, QStringLiteral("notice-error"), tint);
      why->setWordWrap(true);
      why->setAlignment(Qt::AlignCenter);
      why->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(pal.alert)));
      t->addWidget(why);
      // A build that names no server has nothing to try again.
      if (*error != kNoServerConfigured) t->addWidget(retryButton(tint), 0, Qt::AlignHCenter);
      b->addWidget(tint);
      b->addStretch(1);
    }
    col->addWidget(box);
    col->addStretch(1);
    // A child added to a parent that is already visible stays hidden until it is shown, which is
    // the case in every rebuild after the first showing.
    body_->show();
    return;
  }
  // With notices at hand, loading and failure do not hide them; they only add a strip above the
  // list.
  if (loading) {
    auto* bar = new QProgressBar(body_);
    bar->setObjectName(QStringLiteral("notice-loading-bar"));
    // Equal limits of zero turn the bar into a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(2);
    col->addWidget(bar);
  }
  if (error) {
    auto* strip = new QFrame(body_);
    strip->setObjectName(QStringLiteral("notice-error-strip"));
    strip->setStyleSheet(QStringLiteral("#notice-error-strip { background:%1; border-radius:8px; }")
                             .arg(cssColor(withAlpha(pal.alert, 0.12))));
    auto* s = new QHBoxLayout(strip);
    s->setContentsMargins(10, 6, 6, 6);
    bool cut = false;
    auto* why = textLabel(*error, QStringLiteral("notice-error"), strip);
    // The 60 pixels are left for the retry button. The strip offers no way to open the full text,
    // so the overflow result is not used.
    why->setText(twoLineBody(*error, why->font(), kBodyWidth - 60, &cut));
    why->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(pal.alert)));
    s->addWidget(why, 1);
    s->addWidget(retryButton(strip));
    col->addWidget(strip);
  }
  auto* scroll = new QScrollArea(body_);
  scroll->setObjectName(QStringLiteral("notice-list"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The list gives up the room that the strip and the bar take, so the total height stays about
  // the same. The 12 are the bar's 2 pixels and the spacing of 10. In a window of 640 the list has
  // 392 pixels, or 336 with both.
  scroll->setFixedHeight(height - (error ? 44 : 0) - (loading ? 12 : 0));
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget(scroll);
  auto* items = new QVBoxLayout(inner);
  items->setContentsMargins(0, 0, 0, 0);
  items->setSpacing(0);
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (i > 0) items->addWidget(new NoticeDivider(inner));
    items->addWidget(buildItem(list[i], inner));
  }
  items->addStretch(1);
  scroll->setWidget(inner);
  col->addWidget(scroll);
  col->addStretch(1);
  body_->show();
  // Comes last, because a scroll bar clamps a value to its current range; with the list not yet in
  // place the position would be lost.
  scroll->verticalScrollBar()->setValue(scrollValue_);
}

// Clicking an item anywhere but on its buttons opens or closes its body.
bool NoticeCenterDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    // Only notice items carry this property; for another object the string is empty and the event
    // goes on as usual.
    const QString id = watched->property("noticeId").toString();
    if (!id.isEmpty()) {
      // toggle rebuilds the list and retires the very item whose event is being delivered, so it
      // runs later from the event loop. The id is copied for the same reason.
      QMetaObject::invokeMethod(this, [this, id] { toggle(id); }, Qt::QueuedConnection);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Starts loading without waiting for it, so the dialog opens at once and fills in through the
// changed signal. The service is held by a guarded pointer, since it may go while the dialog is
// open.
QCoro::Task<void> showNoticeCenterDialog(NoticeCenterService* centre, NoticeScreenActions actions, QWidget* context) {
  QPointer<NoticeCenterService> guard(centre);
  if (guard) spawnGuarded(guard->loadAll(), QStringLiteral("notice centre open"));
  auto shown = showAppDialogValue(
      [guard, actions](AppDialog& dialog) -> QWidget* {
        // The close callback lives in the content and may run when the dialog is already gone,
        // hence the guarded pointer.
        QPointer<AppDialog> d(&dialog);
        const int windowHeight = dialog.window() ? dialog.window()->height() : 640;
        return new NoticeCenterDialog(guard, actions, [d] {
          if (d) d->close();
        }, nullptr, windowHeight);
      },
      context, true);
  co_await std::move(shown);
}

// ---- 公告 ----

StartupCardSize startupCardSize(int availableHeight) {
  // The height left decides the margin, the limit and the layout. 800 gives margin 20 and a limit
  // of 620; 300 gives margin 8 and 284; 260 gives 244, which is below 260 and so compact. A height
  // smaller than its margins ends at 0, not below.
  StartupCardSize s;
  s.margin = availableHeight >= 360 ? 20 : 8;
  s.maxHeight = std::clamp(availableHeight - 2 * s.margin, 0, 620);
  s.compact = s.maxHeight < 260;
  return s;
}

StartupNoticesDialog::StartupNoticesDialog(NoticeCenterService* centre, NoticeScreenActions actions, QWidget* parent)
    : QWidget(parent), centre_(centre), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("notice-startup-overlay"));
  // The overlay may be made before there is anything to show; it then has no card and paints
  // nothing until a change brings an announcement.
  if (centre_) connect(centre_, &NoticeCenterService::changed, this, &StartupNoticesDialog::rebuild);
  rebuild();
}

namespace {

// The picture blurred with Qt's own blur at about the given sigma; worked
// at half size, which halves the radius too and costs a quarter.
QImage blurredBackdrop(const QImage& picture, double sigma) {
  if (picture.isNull()) return {};
  const QSize half = picture.size() / 2;
  QGraphicsScene scene;
  auto* item = scene.addPixmap(QPixmap::fromImage(picture.scaled(half, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  auto* blur = new QGraphicsBlurEffect;
  // The effect's radius is about three sigmas.
  blur->setBlurRadius(3.0 * sigma / 2.0);
  blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
  // The item takes over the effect and the scene owns the item, so both go when the local scene
  // ends.
  item->setGraphicsEffect(blur);
  // Beyond its edges the blur reads the picture's own corner colour, not
  // black: the window's border would otherwise darken into a vignette.
  QImage out(half, QImage::Format_ARGB32_Premultiplied);
  out.fill(picture.pixelColor(0, 0));
  QPainter p(&out);
  // Both rectangles are given, so the picture lands on the image one to one and is not fitted to
  // some other scene area.
  scene.render(&p, QRectF(QPointF(0, 0), half), QRectF(QPointF(0, 0), half));
  p.end();
  return out.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

// Paints nothing while the window is being grabbed, since the overlay is part of that window and
// would end up in its own backdrop. Without a card it stays transparent too.
void StartupNoticesDialog::paintEvent(QPaintEvent*) {
  if (!card_ || grabbingBackdrop_) return;
  QPainter p(this);
  if (!backdrop_.isNull()) p.drawImage(rect(), backdrop_);
  // Dims at 45 percent, also when there is no backdrop picture.
  p.fillRect(rect(), QColor(0, 0, 0, int(255 * 0.45)));
}

// The card's limits depend on the overlay's size, so it is rebuilt first; takeBackdrop then needs
// that card and grabs the newly covered area.
void StartupNoticesDialog::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  rebuild();
  takeBackdrop();
}

void StartupNoticesDialog::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Played when the card is first seen, not when it was made.
  startEntrance();
  takeBackdrop();
}

// Grabs the part of the window under the overlay, blurs it and keeps it for paintEvent. The old
// picture is dropped first, so an early return leaves plain dimming and not a picture of the wrong
// size.
void StartupNoticesDialog::takeBackdrop() {
  backdrop_ = QImage();
  QWidget* top = window();
  // An overlay that is its own window has nothing beneath it to grab, and a hidden or empty one
  // needs no picture.
  if (!card_ || !isVisible() || !top || top == this || size().isEmpty()) return;
  // What lies beneath: the window drawn without this overlay and its card.
  grabbingBackdrop_ = true;
  // The early return in paintEvent does not cover the card, which is a child and paints itself, so
  // it is hidden for the grab.
  card_->hide();
  // The overlay's own origin is mapped into window coordinates, as grab expects a rectangle of the
  // window.
  const QPixmap beneath = top->grab(QRect(mapTo(top, QPoint(0, 0)), size()));
  card_->show();
  grabbingBackdrop_ = false;
  backdrop_ = blurredBackdrop(beneath.toImage(), kBackdropSigma);
  update();
}

// Called from showEvent and from rebuild, whichever first finds both a visible overlay and a card.
// entrance_ is never reset, so the animation plays once and later rebuilds do not repeat it.
void StartupNoticesDialog::startEntrance() {
  if (entrance_ || !card_) return;
  entrance_ = new QVariantAnimation(this);
  entrance_->setDuration(kEntranceMs);
  entrance_->setEasingCurve(QEasingCurve::OutCubic);
  entrance_->setStartValue(0.0);
  entrance_->setEndValue(1.0);
  connect(entrance_, &QVariantAnimation::valueChanged, this, [this] { applyEntrance(); });
  // By then the animation is no longer running, so entranceProgress gives exactly 1 and the last
  // call removes the fade.
  connect(entrance_, &QVariantAnimation::finished, this, [this] { applyEntrance(); });
  entrance_->start();
  // Puts the card into its starting state at once, before the first step of the animation arrives.
  applyEntrance();
}

// Gives 0 before the start and 1 after the end, so a card rebuilt later stands in its final place
// from the beginning.
double StartupNoticesDialog::entranceProgress() const {
  if (!entrance_) return 0.0;
  return entrance_->state() == QAbstractAnimation::Running ? entrance_->currentValue().toDouble() : 1.0;
}

// Moves from placedY_ and not from the current position, so repeated calls do not add up. Halfway
// through, at 0.5, the card is 6 pixels low and half opaque.
void StartupNoticesDialog::applyEntrance() {
  if (!card_) return;
  const double v = entranceProgress();
  // The card fades in and rises 12 pixels into its place; the backdrop is
  // there from the start.
  card_->move(card_->x(), placedY_ + int(std::lround(12 * (1.0 - v))));
  if (v >= 1.0) {
    // Passing null deletes the effect, so the finished card is painted directly again.
    card_->setGraphicsEffect(nullptr);
    return;
  }
  auto* fade = qobject_cast<QGraphicsOpacityEffect*>(card_->graphicsEffect());
  // A card rebuilt during the entrance has no effect yet, so it is made when needed.
  if (!fade) {
    fade = new QGraphicsOpacityEffect(card_);
    card_->setGraphicsEffect(fade);
  }
  fade->setOpacity(v);
}

// Centres the card within the limits for the current height. With an overlay 800 high and a card
// of 300, placedY_ becomes 250.
void StartupNoticesDialog::place() {
  if (!card_) return;
  const StartupCardSize s = startupCardSize(height());
  const int w = std::min(s.maxWidth, std::max(0, width() - 2 * s.margin));
  // The width comes first, because the height of the wrapped texts depends on it.
  card_->setFixedWidth(w);
  card_->setMaximumHeight(s.maxHeight);
  card_->adjustSize();
  const int h = std::min(card_->sizeHint().height(), s.maxHeight);
  placedY_ = (height() - h) / 2;
  card_->setGeometry((width() - w) / 2, placedY_, w, h);
  // setGeometry has just put the card into its final place; during the entrance the offset has to
  // be added again.
  if (entrance_) applyEntrance();
}

// The confirm button passes true and marks the latest announcements read; the close button passes
// false and leaves them unread. Both end the startup display.
void StartupNoticesDialog::dismiss(bool markLatest) {
  if (centre_ && markLatest)
    for (const auto& n : centre_->latestAnnouncements()) centre_->markRead(n.id);
  // Kept in the overlay itself, so the rebuild below removes the card even when the service is
  // gone.
  closed_ = true;
  if (centre_) centre_->dismissStartup();
  rebuild();
}

// Makes the card anew: a coloured band, the header, the scrolling list with the highlighted notice
// first, and the footer. The size is worked out at the end, when the list's content is known.
void StartupNoticesDialog::rebuild() {
  retireWidget(card_);
  // A null card_ is the sign for the other methods that there is nothing to place, animate or dim.
  card_ = nullptr;
  const QList<ClientNotice> latest = centre_ ? centre_->latestAnnouncements() : QList<ClientNotice>();
  if (closed_ || latest.isEmpty()) {
    // Repaints without the dimming, since paintEvent draws nothing when there is no card.
    update();
    return;
  }
  const AppPalette pal = AppPalette::of(this);
  // centre_ needs no test from here on: a list that is not empty can only have come from it.
  const auto highlight = centre_->highlight();
  const StartupCardSize size = startupCardSize(height());
  card_ = new QFrame(this);
  card_->setObjectName(QStringLiteral("notice-startup-card"));
  card_->setStyleSheet(QStringLiteral("#notice-startup-card { background:%1; border-radius:14px; }")
                           .arg(cssColor(pal.surface)));
  auto* col = new QVBoxLayout(card_);
  col->setContentsMargins(0, 0, 0, 12);
  col->setSpacing(0);
  auto* band = new QFrame(card_);
  band->setObjectName(QStringLiteral("notice-startup-band"));
  band->setFixedHeight(3);
  band->setStyleSheet(QStringLiteral("background:%1; border-top-left-radius:14px; border-top-right-radius:14px;")
                          .arg(cssColor(highlight ? noticeLevelColor(highlight->level, pal) : pal.border)));
  col->addWidget(band);
  auto* head = new QHBoxLayout;
  head->setContentsMargins(20, 14, 14, 8);
  head->setSpacing(10);
  head->addWidget(new NoticeLevelIcon(NoticeIcon::megaphone, pal.accent, 28, card_));
  auto* title = textLabel(QStringLiteral("公告"), QStringLiteral("notice-startup-title"), card_);
  title->setProperty("pndSize", QStringLiteral("17"));
  title->setProperty("pndWeight", QStringLiteral("600"));
  head->addWidget(title);
  head->addStretch(1);
  auto* closeButton = new NoticeDialogCloseButton([this] { dismiss(false); }, card_);
  closeButton->setObjectName(QStringLiteral("notice-startup-close"));
  head->addWidget(closeButton);
  col->addLayout(head);

  auto* scroll = new QScrollArea(card_);
  scroll->setObjectName(QStringLiteral("notice-startup-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget(scroll);
  inner->setObjectName(QStringLiteral("notice-startup-inner"));
  auto* list = new QVBoxLayout(inner);
  list->setContentsMargins(20, 4, 20, 8);
  list->setSpacing(0);
  // The card's width less the inner margins of 20 on each side, the icon (28) and 12 for a gap. It
  // serves only to shorten the titles further down.
  const int bodyWidth = std::min(size.maxWidth, width() - 2 * size.margin) - 2 * 20 - 28 - 12;
  if (highlight) {
    const QRgb color = noticeLevelColor(highlight->level, pal);
    auto* h = new QFrame(inner);
    h->setObjectName(QStringLiteral("notice-startup-highlight"));
    h->setStyleSheet(QStringLiteral("#notice-startup-highlight { background:%1; border-left:3px solid %2;"
                                    " border-radius:8px; }")
                         .arg(cssColor(withAlpha(color, 0.07)), cssColor(color)));
    auto* hc = new QVBoxLayout(h);
    hc->setContentsMargins(14, 12, 14, 12);
    hc->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new NoticeLevelIcon(noticeLevelIcon(highlight->level), color, 28, h));
    auto* chip = new NoticeLevelChip(highlight->level, color, h);
    chip->setObjectName(QStringLiteral("notice-startup-badge"));
    top->addWidget(chip);
    if (!centre_->isRead(*highlight)) top->addWidget(new NoticeUnreadDot(color, h));
    top->addStretch(1);
    hc->addLayout(top);
    auto* ht = textLabel(titleOf(*highlight), QStringLiteral("notice-startup-highlight-title"), h);
    ht->setWordWrap(true);
    ht->setProperty("pndSize", QStringLiteral("17"));
    ht->setProperty("pndWeight", QStringLiteral("600"));
    hc->addWidget(ht);
    auto* when = textLabel(QStringLiteral("◷ ") + formatBeijingDateTime(highlight->publishedAt),
                           QStringLiteral("notice-startup-time"), h);
    when->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(pal.textTertiary)));
    hc->addWidget(when);
    if (highlight->kind == NoticeKind::update)
      hc->addWidget(updateButton(QStringLiteral("notice-startup-update-") + highlight->id, color, actions_, this, h), 0,
                    Qt::AlignLeft);
    // The highlighted notice shows its whole body at once; the others below show theirs only when
    // opened.
    if (!highlight->body.isEmpty()) {
      auto* body = textLabel(highlight->body, QStringLiteral("notice-startup-body-") + highlight->id, h);
      body->setWordWrap(true);
      hc->addWidget(body);
    }
    list->addWidget(h);
  }
  QList<ClientNotice> others;
  for (const auto& n : latest)
    if (!highlight || n.id != highlight->id) others.append(n);
  if (highlight && !others.isEmpty()) list->addSpacing(12);
  for (qsizetype i = 0; i < others.size(); ++i) {
    const ClientNotice& n = others[i];
    if (i > 0) list->addWidget(new NoticeDivider(inner));
    const QRgb color = noticeLevelColor(n.level, pal);
    const bool unread = !centre_->isRead(n);
    const bool open = expanded_.contains(n.id);
    auto* item = new QWidget(inner);
    item->setObjectName(QStringLiteral("notice-startup-item-") + n.id);
    auto* ic = new QVBoxLayout(item);
    ic->setContentsMargins(0, 8, 0, 8);
    ic->setSpacing(4);
    auto* rowButton = new QPushButton(item);
    rowButton->setObjectName(QStringLiteral("notice-startup-row-") + n.id);
    rowButton->setFlat(true);
    rowButton->setCursor(Qt::PointingHandCursor);
    rowButton->setStyleSheet(QStringLiteral("QPushButton { border:none; text-align:left; padding:0; }"));
    auto* row = new QHBoxLayout(rowButton);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* icon = new NoticeLevelIcon(noticeLevelIcon(n.level), color, 28, rowButton);
    // The row's children let the mouse through, so a click on the icon or a text reaches the
    // button beneath.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    auto* t = textLabel(QString(), QStringLiteral("notice-startup-title-") + n.id, rowButton);
    t->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleStyle(t, unread, pal);
    // The 150 pixels are kept for what follows the title, such as the time and the arrow. On a
    // very narrow card the title still gets 40. The font must already be set by titleStyle, or the
    // measured width would be wrong.
    t->setText(QFontMetrics(t->font()).elidedText(titleOf(n), Qt::ElideRight, std::max(40, bodyWidth - 150)));
    row->addWidget(t, 1);
    if (unread) {
      auto* dot = new NoticeUnreadDot(color, rowButton);
      dot->setObjectName(QStringLiteral("notice-startup-dot-") + n.id);
      dot->setAttribute(Qt::WA_TransparentForMouseEvents);
      row->addWidget(dot);
    }
    auto* time = textLabel(formatBeijingDateTime(n.publishedAt), QStringLiteral("notice-startup-time-") + n.id, rowButton);
    time->setAttribute(Qt::WA_TransparentForMouseEvents);
    time->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(pal.textTertiary)));
    row->addWidget(time);
    auto* chevron = textLabel(open ? QStringLiteral("▴") : QStringLiteral("▾"), QString(), rowButton);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(chevron);
    // A push button takes its size from its own text, which is empty here, and not from the layout
    // inside it; without a minimum the row of 28-pixel icons could be cut.
    rowButton->setMinimumHeight(32);
    connect(rowButton, &QPushButton::clicked, this, [this, id = n.id] {
      if (expanded_.contains(id)) expanded_.remove(id);
      else expanded_.insert(id);
      // The rebuild retires the button whose click is still being handled, so it waits for the
      // event loop. Opening a row here does not mark the notice read, unlike in the notice centre.
      QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
    });
    ic->addWidget(rowButton);
    auto* under = new QVBoxLayout;
    // 38 is the icon's 28 plus the row spacing of 10, so the body starts right under the title.
    under->setContentsMargins(38, 0, 0, 0);
    // The update button stays in reach while the row is closed; only the body depends on the
    // opened state.
    if (n.kind == NoticeKind::update)
      under->addWidget(updateButton(QStringLiteral("notice-startup-update-") + n.id, color, actions_, this, item), 0,
                       Qt::AlignLeft);
    if (open && !n.body.isEmpty()) {
      auto* body = textLabel(n.body, QStringLiteral("notice-startup-body-") + n.id, item);
      body->setWordWrap(true);
      under->addWidget(body);
    }
    ic->addLayout(under);
    list->addWidget(item);
  }
  list->addStretch(1);
  scroll->setWidget(inner);
  col->addWidget(scroll, 1);

  // On a low card the footer goes into the scrolling list so that it does not use up the little
  // height; otherwise it stays in view below the list. The parent chosen here has to match the
  // layout chosen further down.
  auto* footer = new QWidget(size.compact ? inner : card_);
  auto* f = new QHBoxLayout(footer);
  f->setContentsMargins(20, 8, 20, 0);
  auto* all = new QPushButton(QStringLiteral("查看全部通知"), footer);
  all->setObjectName(QStringLiteral("notice-startup-all"));
  all->setFlat(true);
  all->setCursor(Qt::PointingHandCursor);
  connect(all, &QPushButton::clicked, this, [this] {
    // Opens the notice centre without dismissing the overlay, so the card is still there
    // afterwards.
    spawnGuarded(showNoticeCenterDialog(centre_, actions_, this), QStringLiteral("notice centre"));
  });
  f->addWidget(all);
  f->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("知道了"), footer);
  ok->setObjectName(QStringLiteral("notice-startup-ok"));
  ok->setProperty("pndRole", QStringLiteral("primary"));
  ok->setCursor(Qt::PointingHandCursor);
  connect(ok, &QPushButton::clicked, this, [this] { dismiss(true); });
  f->addWidget(ok);
  if (size.compact) {
    list->addWidget(new NoticeDivider(inner));
    list->addWidget(footer);
  } else {
    col->addWidget(new NoticeDivider(card_));
    col->addWidget(footer);
  }
  // The scroll area asks for what its list needs, up to the card's limit.
  const int cardWidth = std::min(size.maxWidth, std::max(0, width() - 2 * size.margin));
  // The texts wrap, so the list's height can only be asked for a given width.
  const int needed = list->totalHeightForWidth(std::max(100, cardWidth - 16));
  // With a limit of 620 the list may ask for up to 480: content of 200 gets 204, content of 900
  // gets 480 and scrolls. A compact card keeps back only 70, as its footer is already counted in
  // the list.
  scroll->setMinimumHeight(std::min(needed + 4, std::max(60, size.maxHeight - (size.compact ? 70 : 140))));
  card_->show();
  place();
  // When the first announcement arrives while the overlay is already visible, showEvent is past,
  // so the entrance has to start here.
  if (isVisible()) startEntrance();
  update();
}

StartupGate startupNoticesGate(NoticeCenterService* centre, NoticeScreenActions actions) {
  QPointer<NoticeCenterService> guard(centre);
  StartupGate gate;
  gate.priority = 90;
  gate.name = QStringLiteral("notices");
  // The conditions are looked up on each call and not when the gate is made. A missing service, an
  // earlier dismissal or the lack of a highlighted notice keeps the overlay away.
  gate.applies = [guard] { return guard && !guard->startupDismissed() && guard->highlight().has_value(); };
  gate.makeView = [guard, actions](QWidget* parent) -> QWidget* {
    return new StartupNoticesDialog(guard, actions, parent);
  };
  return gate;
}

// ---- the bell's dot ----

namespace {

// Adapts the service to PulseSource, so PulseIndicator needs to know nothing about notices. The
// service's changed signal is passed straight on; without a service there are never new arrivals.
class CentrePulse : public PulseSource {
 public:
  CentrePulse(NoticeCenterService* centre, QObject* parent) : PulseSource(parent), centre_(centre) {
    if (centre) connect(centre, &NoticeCenterService::changed, this, &PulseSource::changed);
  }
  bool newArrivals() const override { return centre_ && centre_->newArrivals(); }

 private:
  QPointer<NoticeCenterService> centre_;
};

}  // namespace

// Two things run side by side: sync shows the dot while something is unread, and the pulse runs
// only for new arrivals. The dot can therefore be visible and steady.
NoticeBellDot::NoticeBellDot(NoticeCenterService* centre, QWidget* bell)
    : QWidget(bell), centre_(centre), source_(new CentrePulse(centre, this)), pulse_(new PulseIndicator(this)) {
  setObjectName(QStringLiteral("notice-bell-dot"));
  // The dot lies on the bell as its child and would otherwise swallow clicks meant for it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(20, 20);
  // The dot is drawn in the middle of its 20-pixel box, so its centre is at 23, 9 on the bell; the
  // rest of the box is room for the ring.
  move(13, -1);
  pulse_->setSource(source_);
  // update has several overloads; this picks the one without arguments. Qt merges repeated calls
  // into one repaint.
  connect(pulse_, &PulseIndicator::frame, this, qOverload<>(&QWidget::update));
  if (centre_) connect(centre_, &NoticeCenterService::changed, this, &NoticeBellDot::sync);
  // Opening the bell quiets the pulse until something new comes in.
  bell->installEventFilter(this);
  sync();
}

bool NoticeBellDot::eventFilter(QObject* watched, QEvent* event) {
  // The press is only noticed and not consumed, so the bell still reacts to it. The unread count
  // is not touched here.
  if (event->type() == QEvent::MouseButtonPress && centre_) centre_->acknowledgeArrivals();
  return QWidget::eventFilter(watched, event);
}

void NoticeBellDot::sync() {
  setVisible(centre_ && centre_->unreadCount() > 0);
  // Brings the dot above other children of the bell, including those added after it.
  raise();
  update();
}

void NoticeBellDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(10, 10);
  const QColor red(0xDC, 0x26, 0x26);
  if (pulse_->animating()) {
    const double t = pulse_->ringProgress();
    // Grows quickly and then slows down: at t = 0.5 the value is 0.875, which gives a radius of
    // 8.2 at an opacity of 0.175. At the end the radius is 8.8, and with half the pen 9.55, just
    // inside the box of 10 around the centre.
    const double eased = 1 - (1 - t) * (1 - t) * (1 - t);
    QColor ring = red;
    ring.setAlphaF(0.35 * (1 - t));
    p.setPen(QPen(ring, 1.5));
    p.setBrush(Qt::NoBrush);
    const double r = 4 + 4 * 1.2 * eased;
    p.drawEllipse(c, r, r);
    // Set only after the ring is drawn, so the breathing affects the dot alone; the ring has its
    // own alpha.
    p.setOpacity(pulse_->dotOpacity());
  }
  // A rim in the surface colour sets the dot off from the bell's lines beneath it.
  p.setPen(QPen(QColor::fromRgba(AppPalette::of(this).surface), 1.5));
  p.setBrush(red);
  p.drawEllipse(c, 4, 4);
}

}  // namespace pnd
