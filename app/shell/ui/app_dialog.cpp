/*
 * Shows modal questions as child widgets that cover their window and hands the answer back through
 * a coroutine. showAppDialogValue creates the AppDialog, fills it from a builder and waits;
 * close() emits a signal that a DialogAnswer relays to the waiting opener, which then releases the
 * dialog. askText and askConfirm are builders on top of that path, while openInDialogHost puts an
 * existing QDialog into the same box and ties the host's end to it. place() sizes the box again
 * when the window or the box's layout changes. Settings must be set before a dialog is constructed
 * for its wallpaper to show.
 */
#include "shell/ui/app_dialog.h"

#include "core/settings_service.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/wallpaper_backdrop.h"
#include "core/text.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <cmath>

namespace pnd {

namespace {
// Shared by the dialogs and not owned; it turns null when the service is destroyed, and a dialog
// made after that has no wallpaper.
QPointer<SettingsService> gSettings;
}

WallpaperLayer::WallpaperLayer(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WallpaperLayer::setWallpaper(const QString& path, double glass) {
  // NaN is caught first because std::clamp would let it through: its comparisons with both bounds
  // are false.
  glass_ = std::isnan(glass) ? 0.0 : std::clamp(glass, 0.0, 1.0);
  // The picture is loaded only for a changed path, so a new glass level alone costs no more than a
  // repaint.
  if (path != path_) {
    path_ = path;
    picture_ = loadWallpaperPicture(path);
  }
  update();
}

void WallpaperLayer::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), radius_, radius_);
  p.setClipPath(clip);
  if (picture_.isNull()) {
    p.fillRect(rect(), qcolor(pal.solidSurface()));
    return;
  }
  paintCoverPicture(p, picture_, rect());
  // The veil goes over the picture: glass 0.3 covers it with the surface at alpha 0.7, and glass
  // 1.0 leaves it unveiled.
  p.fillRect(rect(), qcolor(withAlpha(pal.solidSurface(), 1.0 - glass_)));
}

void AppDialog::setSettings(SettingsService* settings) { gSettings = settings; }

AppDialog::AppDialog(QWidget* window, bool barrierDismissible) : QWidget(window), dismissible_(barrierDismissible) {
  setObjectName(QStringLiteral("app-dialog-barrier"));
  setAttribute(Qt::WA_StyledBackground, false);
  setFocusPolicy(Qt::StrongFocus);
  box_ = new QWidget(this);
  box_->setObjectName(QStringLiteral("app-dialog"));
  box_->setProperty("pndRole", QStringLiteral("dialog"));
  box_->setAttribute(Qt::WA_StyledBackground);
  // Kept out of the box's layout; place() stretches it over the whole box, margins included, and
  // lowers it beneath the content.
  wallpaper_ = new WallpaperLayer(box_);
  const AppPalette pal = AppPalette::of(window);
  wallpaper_->setCornerRadius(pal.metrics().radiusLarge);
  std::optional<QString> path;
  double glass = 0;
  // The wallpaper is read once, here, so a dialog that is already open keeps the one it started
  // with.
  if (gSettings) {
    path = gSettings->appearance().wallpaperPath;
    glass = gSettings->appearance().wallpaperGlass;
  }
  const bool wallpaper = path && !path->isEmpty();
  box_->setProperty("pndWallpaper", wallpaper ? QStringLiteral("true") : QStringLiteral("false"));
  wallpaper_->setVisible(wallpaper);
  if (wallpaper) wallpaper_->setWallpaper(*path, glass);
  auto* layout = new QVBoxLayout(box_);
  layout->setContentsMargins(20, 20, 20, 20);
  window->installEventFilter(this);
  box_->installEventFilter(this);
  place();
}

DialogScrollArea::DialogScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  setWidget(content);
  content->installEventFilter(this);
}

QSize DialogScrollArea::sizeHint() const {
  QWidget* w = widget();
  if (!w) return QScrollArea::sizeHint();
  // A content of a fixed width keeps it; another one asks for its hint.
  const int width = w->minimumWidth() > 0 && w->minimumWidth() == w->maximumWidth() ? w->minimumWidth()
                                                                                  : w->sizeHint().width();
  const int height = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
  // Room for the vertical scroll bar is part of the hint even while the bar is hidden, so the
  // content keeps its width when it appears.
  return {width + verticalScrollBar()->sizeHint().width(), height};
}

bool DialogScrollArea::eventFilter(QObject* watched, QEvent* event) {
  // The hint is computed from the content, so a change in the content's layout has to be announced
  // for the surrounding layout to ask for it again.
  if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
  return QScrollArea::eventFilter(watched, event);
}

void AppDialog::setContent(QWidget* content) {
  // A null content leaves the box empty; showAppDialogValue passes one when it has no builder.
  if (!content) return;
  content->setParent(box_);
  box_->layout()->addWidget(content);
  place();
}

void AppDialog::setPreferredContentSize(QSize size) {
  preferred_ = size;
  place();
}

void AppDialog::close(std::optional<QVariant> value) {
  // Only the first close counts, so a second click or an Escape during the hand-over cannot send
  // another answer.
  if (done_) return;
  done_ = true;
  hide();
  // The opener releases the dialog once it has the value: the signal may be
  // delivered queued, and a deleted sender would swallow it.
  Q_EMIT closed(std::move(value));
}

// Fits the dialog to its window and centres the box with at least 24 pixels free on each side. In
// a window of 800 by 600, a hint of 900 by 700 becomes 752 by 552 at (24, 24). The minimum of 120
// by 60 is applied last, so in a tiny window it wins over the free margin.
void AppDialog::place() {
  if (auto* w = parentWidget()) setGeometry(w->rect());
  QSize want = box_->sizeHint();
  // A default QSize is invalid, so this runs only once a size was asked for. That size excludes
  // the box's margins and can only enlarge the hint: 400 by 300 asks for at least 440 by 340.
  if (preferred_.isValid()) {
    const QMargins m = box_->layout()->contentsMargins();
    want = want.expandedTo(preferred_ + QSize(m.left() + m.right(), m.top() + m.bottom()));
  }
  // A wrapped text is as tall as its lines at the width the box gets, not
  // as the size hint guessed: a note that grows a line grows the box.
  const int boxWidth = std::min(want.width(), width() - 48);
  if (QLayout* layout = box_->layout(); layout && layout->hasHeightForWidth())
    want.setHeight(std::max(want.height(), layout->heightForWidth(boxWidth)));
  const QSize hint = want.boundedTo(size() - QSize(48, 48)).expandedTo(QSize(120, 60));
  box_->resize(hint);
  box_->move((width() - hint.width()) / 2, (height() - hint.height()) / 2);
  wallpaper_->setGeometry(box_->rect());
  wallpaper_->lower();
}

bool AppDialog::eventFilter(QObject* watched, QEvent* event) {
  // The window's resize moves the barrier and the box; the box's layout request changes only the
  // size it wants. Both events are passed on after place().
  if ((watched == parentWidget() && event->type() == QEvent::Resize) ||
      (watched == box_ && event->type() == QEvent::LayoutRequest))
    place();
  return QWidget::eventFilter(watched, event);
}

void AppDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 0x66));
}

void AppDialog::mousePressEvent(QMouseEvent* e) {
  // Presses that the box's own content ignored also arrive here, hence the test against the box's
  // geometry.
  if (!box_->geometry().contains(e->position().toPoint()) && dismissible_) close();
  // Accepted even when nothing closes, so that the press does not travel on to the window behind.
  e->accept();
}

bool AppDialog::event(QEvent* e) {
  // Escape belongs to the dialog on top: a window shortcut of what lies
  // behind (the settings frame's dismiss) must not take it first. The
  // override reaches the dialog from any focused widget inside it. A dialog
  // that Escape does not close still keeps it from the screen behind.
  if (e->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
      // An accepted override makes Qt deliver the key as an ordinary press instead of a shortcut,
      // which is how Escape gets to keyPressEvent.
      e->accept();
      return true;
    }
  }
  return QWidget::event(e);
}

void AppDialog::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && dismissible_) {
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

QCoro::Task<std::optional<QVariant>> showAppDialogValue(std::function<QWidget*(AppDialog&)> builder,
                                                        QWidget* context, bool barrierDismissible) {
  QWidget* window = context ? context->window() : nullptr;
  // Without a window there is nothing to cover, and the caller gets the same answer as for a
  // dismissed dialog.
  if (!window) co_return std::nullopt;
  QPointer<AppDialog> dialog = new AppDialog(window, barrierDismissible);
  dialog->setContent(builder ? builder(*dialog) : nullptr);
  dialog->show();
  dialog->raise();
  dialog->setFocus();
  auto answer = std::make_unique<DialogAnswer>();
  DialogAnswer* relay = answer.get();
  QObject::connect(dialog.data(), &AppDialog::closed, relay, &DialogAnswer::answered);
  // A window that is deleted takes the dialog along without close() having run; this turns that
  // into a dismissed answer, so the coroutine does not wait forever.
  QObject::connect(dialog.data(), &QObject::destroyed, relay, [relay] { Q_EMIT relay->answered(std::nullopt); });
  auto closed = qCoro(relay, &DialogAnswer::answered);
  const auto value = co_await closed;
  // The pointer is null if the dialog went with its window. Otherwise the deletion is deferred, as
  // this code may be running inside the dialog's own signal.
  if (dialog) dialog->deleteLater();
  if (!value) co_return std::nullopt;
  co_return *value;
}

namespace {
QLabel* dialogTitle(const QString& text, QWidget* parent);
}  // namespace

void openInDialogHost(QDialog* dialog, QWidget* context) {
  if (!dialog) return;
  // The context's window comes first, then the window of the dialog's parent; with neither, the
  // dialog opens as an ordinary one.
  QWidget* window = context ? context->window() : dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
  if (!window) {
    dialog->open();
    return;
  }
  // The size the dialog gave itself, before it becomes a child of the box.
  const std::optional<QSize> asked = dialog->testAttribute(Qt::WA_Resized) ? std::optional(dialog->size()) : std::nullopt;
  auto* host = new AppDialog(window, false);
  host->setObjectName(dialog->objectName() + QStringLiteral("-host"));
  // A child of the box, no longer a window.
  dialog->setWindowFlags(Qt::Widget);
  QWidget* content = dialog;
  int heading = 0;
  if (!dialog->windowTitle().isEmpty()) {
    content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel* title = dialogTitle(dialog->windowTitle(), content);
    title->setObjectName(dialog->objectName() + QStringLiteral("-title"));
    column->addWidget(title);
    column->addWidget(dialog, 1);
    // The size asked for covers the dialog alone, so the title and the gap below it are added: a
    // title 22 high gives 30, and 600 by 400 becomes 600 by 430.
    heading = title->sizeHint().height() + column->spacing();
  }
  host->setContent(content);
  if (asked) host->setPreferredContentSize(*asked + QSize(0, heading));
  const QPointer<QObject> guard(host);
  // Deleted from the event queue once the dialog's own close has run (a
  // deferred delete posted outside any running loop would wait for one).
  // When the host goes first (its window closing), the dialog goes among its
  // children: the pointer is not cleared yet, but the host is no longer an
  // AppDialog, and nothing is left to close.
  const auto release = [guard] {
    auto* going = qobject_cast<AppDialog*>(guard.data());
    if (!going) return;
    going->close();
    QMetaObject::invokeMethod(
        going, [guard] { delete guard.data(); }, Qt::QueuedConnection);
  };
  QObject::connect(dialog, &QDialog::finished, host, release);
  // Covers a dialog that is deleted without finishing, which would otherwise leave its barrier
  // over the window.
  QObject::connect(dialog, &QObject::destroyed, host, release);
  dialog->show();
  host->show();
  host->raise();
  // Focus has to move into the dialog, to the widget it chose or else the next in its chain, so
  // that Escape reaches QDialog's reject; the host itself was made non-dismissible.
  if (QWidget* first = dialog->focusWidget() ? dialog->focusWidget() : dialog->nextInFocusChain()) first->setFocus();
}

namespace {

QPushButton* dialogButton(const QString& text, const QString& key, bool filled, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(key);
  if (filled) setStyleProperty(b, "pndRole", QStringLiteral("primary"));
  return b;
}

QLabel* dialogTitle(const QString& text, QWidget* parent) {
  QLabel* title = plainLabel(text, parent);
  setTextRole(title, "titleMedium");
  return title;
}

}  // namespace

QCoro::Task<std::optional<QString>> askText(TextPrompt prompt, QWidget* context) {
  auto asking = showAppDialog<QString>(
      [prompt](AppDialog& d) -> QWidget* {
        auto* box = new QWidget;
        box->setObjectName(prompt.keyPrefix + QStringLiteral("-dialog"));
        auto* col = new QVBoxLayout(box);
        // These margins add to the 20 of the dialog box, so the title starts 40 pixels from the
        // box's left edge.
        col->setContentsMargins(20, 20, 20, 16);
        col->setSpacing(12);
        col->addWidget(dialogTitle(prompt.title, box));
        if (!prompt.label.isEmpty()) col->addWidget(plainLabel(prompt.label, box));
        auto* field = new QLineEdit(prompt.prefill, box);
        field->setObjectName(prompt.fieldKey.isEmpty() ? prompt.keyPrefix + QStringLiteral("-field") : prompt.fieldKey);
        field->setMinimumWidth(prompt.minimumWidth);
        if (!prompt.placeholder.isEmpty()) field->setPlaceholderText(prompt.placeholder);
        if (prompt.maxLength > 0) field->setMaxLength(prompt.maxLength);
        // Selected after the length limit is set, because the limit may cut the prefill, which
        // drops a selection: with a limit of 10, a prefill of 12 characters keeps its first 10.
        field->selectAll();
        col->addWidget(field);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        QPushButton* cancel = dialogButton(QStringLiteral("取消"), prompt.keyPrefix + QStringLiteral("-cancel"), false, box);
        QPushButton* ok = dialogButton(QStringLiteral("确定"),
                                       prompt.okKey.isEmpty() ? prompt.keyPrefix + QStringLiteral("-ok") : prompt.okKey, true, box);
        row->addWidget(cancel);
        row->addWidget(ok);
        col->addLayout(row);
        // The dialog is the connection's context object, so the connection ends with it and the
        // captured reference is not used afterwards.
        QObject::connect(cancel, &QPushButton::clicked, &d, [&d] { d.close(); });
        const bool trim = prompt.trimmedAnswer;
        // With trimming, " Ann " answers "Ann" and blanks alone count as cancelled. Without it, an
        // empty field still answers, with an empty string, which a caller can tell from none.
        auto accept = [&d, field, trim] {
          const QString value = trim ? trimmed(field->text()) : field->text();
          if (trim && value.isEmpty()) d.close();
          else d.close(QVariant(value));
        };
        QObject::connect(ok, &QPushButton::clicked, &d, accept);
        // The box is not a QDialog and so has no default button; Return in the field needs its own
        // connection.
        QObject::connect(field, &QLineEdit::returnPressed, &d, accept);
        field->setFocus();
        return box;
      },
      context);
  co_return co_await std::move(asking);
}

// The field and cancel keys follow from the prefix, but the confirm key is named outright, since
// the prefix would make it "name-input-ok".
TextPrompt namePrompt(QString title, QString prefill, QString placeholder) {
  TextPrompt prompt;
  prompt.title = std::move(title);
  prompt.prefill = std::move(prefill);
  prompt.placeholder = std::move(placeholder);
  prompt.trimmedAnswer = true;
  prompt.keyPrefix = QStringLiteral("name-input");
  prompt.okKey = QStringLiteral("name-input-confirm");
  prompt.minimumWidth = 320;
  return prompt;
}

QCoro::Task<bool> askConfirm(ConfirmRequest request, QWidget* context) {
  const bool dismissible = request.dismissible;
  auto asking = showAppDialog<bool>(
      [request](AppDialog& d) -> QWidget* {
        auto* box = new QWidget;
        box->setObjectName(request.dialogKey.isEmpty() ? request.confirmKey + QStringLiteral("-dialog") : request.dialogKey);
        box->setMinimumWidth(420);
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 20, 20, 16);
        col->setSpacing(12);
        col->addWidget(dialogTitle(request.title, box));
        // A body function that is set must return a label, as the result is used straight away.
        QLabel* body = request.body ? request.body(request.text, box) : plainLabel(request.text, box);
        body->setWordWrap(true);
        body->setMinimumWidth(320);
        col->addWidget(body);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        const QString cancelKey = request.cancelKey.isEmpty() ? QStringLiteral("confirm-cancel") : request.cancelKey;
        QPushButton* cancel = dialogButton(request.cancelLabel, cancelKey, false, box);
        QPushButton* ok = dialogButton(request.confirmLabel, request.confirmKey, true, box);
        row->addWidget(cancel);
        row->addWidget(ok);
        col->addLayout(row);
        QObject::connect(cancel, &QPushButton::clicked, &d, [&d] { d.close(QVariant(false)); });
        QObject::connect(ok, &QPushButton::clicked, &d, [&d] { d.close(QVariant(true)); });
        return box;
      },
      context, dismissible);
  const std::optional<bool> answer = co_await std::move(asking);
  // Cancel closes with false, while a tap on the barrier, Escape or a vanished window gives none;
  // both end as false here.
  co_return answer.value_or(false);
}

}  // namespace pnd
