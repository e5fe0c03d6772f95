#include "runner/frameless_window.h"

#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QtConcurrent/QtConcurrentRun>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWindow>

namespace pnd::runner {

HitZone hitTest(const QRect& r, const QPoint& p, bool maximized) {
  if (maximized || !r.isValid()) return HitZone::client;
  const int left = r.x(), top = r.y(), right = r.x() + r.width(), bottom = r.y() + r.height();
  const int x = p.x(), y = p.y();
  const int c = kResizeCornerPx, e = kResizeEdgePx;
  if (y < top + c && x < left + c) return HitZone::topLeft;
  if (y < top + c && x >= right - c) return HitZone::topRight;
  if (y >= bottom - c && x < left + c) return HitZone::bottomLeft;
  if (y >= bottom - c && x >= right - c) return HitZone::bottomRight;
  if (x < left + e) return HitZone::left;
  if (x >= right - e) return HitZone::right;
  if (y < top + e) return HitZone::top;
  if (y >= bottom - e) return HitZone::bottom;
  return HitZone::client;
}

Qt::Edges edgesOf(HitZone zone) {
  switch (zone) {
    case HitZone::left: return Qt::LeftEdge;
    case HitZone::right: return Qt::RightEdge;
    case HitZone::top: return Qt::TopEdge;
    case HitZone::bottom: return Qt::BottomEdge;
    case HitZone::topLeft: return Qt::TopEdge | Qt::LeftEdge;
    case HitZone::topRight: return Qt::TopEdge | Qt::RightEdge;
    case HitZone::bottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case HitZone::bottomRight: return Qt::BottomEdge | Qt::RightEdge;
    case HitZone::client: break;
  }
  return {};
}

int scaledLength(int logical, double scale) { return static_cast<int>(logical * scale); }

FramelessWindow::FramelessWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_QuitOnClose, false);
  setObjectName(QStringLiteral("main-window"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

FramelessWindow::~FramelessWindow() {
  firstFrameReady();
  onDestroy();
  if (qApp) qApp->removeEventFilter(this);
  if (cursorOverridden_) QGuiApplication::restoreOverrideCursor();
}

bool FramelessWindow::create(const QString& title, QPoint origin, QSize size) {
  setWindowTitle(title);
  setMinimumSize(kMinimumLogicalSize);
  setGeometry(QRect(origin, size));
  winId();  // the native window exists from here on, still hidden
  if (!windowHandle()) return false;
  prepareFirstFrame();
  // The desktop's scheme comes over the session bus, whose first connection
  // (or, without a bus, the attempt) takes several milliseconds: it is read
  // on a worker while the start goes on, and followed from then on.
  if (!schemeWatcher_ && !schemeRead_) {
    schemeRead_ = new QFutureWatcher<platform::ColorScheme>(this);
    connect(schemeRead_, &QFutureWatcherBase::finished, this, [this] {
      applyScheme(schemeRead_->result() == platform::ColorScheme::dark);
      schemeRead_->deleteLater();
      schemeRead_ = nullptr;
      schemeWatcher_ = new platform::ColorSchemeWatcher(this);
      connect(schemeWatcher_, &platform::ColorSchemeWatcher::changed, this, [this] { updateTheme(); });
    });
    schemeRead_->setFuture(QtConcurrent::run([] { return platform::desktopColorScheme(); }));
  }
  qApp->installEventFilter(this);
  return onCreate();
}

bool FramelessWindow::showWindow() {
  show();
  return isVisible();
}

void FramelessWindow::setVisible(bool visible) {
  if (visible) firstFrameReady();
  QWidget::setVisible(visible);
}

// The frame the window paints first lies in memory the system hands over a
// page at a time, on the first write to each page; for a large window that
// is over a thousand pages, tens of milliseconds on the way to the first
// frame. A worker writes to each page while the start goes on. Nothing
// paints into the frame before the window shows, and the window waits for
// the worker before it shows or goes away.
void FramelessWindow::prepareFirstFrame() {
  QBackingStore* store = backingStore();
  if (!store) return;
  store->resize(size());
  QPaintDevice* device = store->paintDevice();
  if (!device || device->devType() != QInternal::Image) return;
  const auto* image = static_cast<const QImage*>(device);
  // The frame's own bytes, written in place (a const view: nothing detaches).
  auto* bytes = const_cast<uchar*>(image->constBits());
  const qsizetype length = image->sizeInBytes();
  if (!bytes || length <= 0) return;
  firstFrame_ = QtConcurrent::run([bytes, length] {
    for (qsizetype at = 0; at < length; at += 4096) bytes[at] = 0;
    bytes[length - 1] = 0;
  });
}

void FramelessWindow::firstFrameReady() {
  if (!firstFrame_.isValid()) return;
  firstFrame_.waitForFinished();
  firstFrame_ = {};
}

void FramelessWindow::setChildContent(QWidget* content) {
  if (child_ == content) return;
  if (child_) child_->deleteLater();
  child_ = content;
  if (!content) return;
  layout()->addWidget(content);
  setFocusProxy(content);
  content->setFocus();
}

void FramelessWindow::setQuitOnClose(bool quit) { setAttribute(Qt::WA_QuitOnClose, quit); }

void FramelessWindow::updateTheme() { applyScheme(platform::desktopColorScheme() == platform::ColorScheme::dark); }

void FramelessWindow::applyScheme(bool dark) {
  setProperty("darkMode", dark);
  if (dark != dark_) {
    dark_ = dark;
    Q_EMIT darkModeChanged(dark);
  }
}

bool FramelessWindow::onCreate() { return true; }
void FramelessWindow::onDestroy() {}

HitZone FramelessWindow::zoneAt(const QPoint& globalLogical) const {
  const double dpr = devicePixelRatioF();
  const QRect g = frameGeometry();
  const QRect physical(scaledLength(g.x(), dpr), scaledLength(g.y(), dpr), scaledLength(g.width(), dpr),
                       scaledLength(g.height(), dpr));
  const QPoint p(scaledLength(globalLogical.x(), dpr), scaledLength(globalLogical.y(), dpr));
  return hitTest(physical, p, isMaximized() || isFullScreen());
}

void FramelessWindow::applyZoneCursor(HitZone zone) {
  if (zone == cursorZone_) return;
  cursorZone_ = zone;
  if (cursorOverridden_) {
    QGuiApplication::restoreOverrideCursor();
    cursorOverridden_ = false;
  }
  Qt::CursorShape shape = Qt::ArrowCursor;
  switch (zone) {
    case HitZone::client: return;
    case HitZone::left:
    case HitZone::right: shape = Qt::SizeHorCursor; break;
    case HitZone::top:
    case HitZone::bottom: shape = Qt::SizeVerCursor; break;
    case HitZone::topLeft:
    case HitZone::bottomRight: shape = Qt::SizeFDiagCursor; break;
    case HitZone::topRight:
    case HitZone::bottomLeft: shape = Qt::SizeBDiagCursor; break;
  }
  QGuiApplication::setOverrideCursor(QCursor(shape));
  cursorOverridden_ = true;
}

// The resize zones lie over the content: mouse events anywhere in this
// window pass here first, and those inside a zone start the window
// manager's own resize.
bool FramelessWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type t = event->type();
  if (t != QEvent::MouseMove && t != QEvent::MouseButtonPress && t != QEvent::Leave)
    return QWidget::eventFilter(watched, event);
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || w->window() != this) return QWidget::eventFilter(watched, event);
  if (t == QEvent::Leave) {
    if (w == this) applyZoneCursor(HitZone::client);
    return false;
  }
  auto* me = static_cast<QMouseEvent*>(event);
  const HitZone zone = zoneAt(me->globalPosition().toPoint());
  if (t == QEvent::MouseMove) {
    if (me->buttons() == Qt::NoButton) applyZoneCursor(zone);
    return false;
  }
  if (me->button() == Qt::LeftButton && zone != HitZone::client && windowHandle()) {
    windowHandle()->startSystemResize(edgesOf(zone));
    return true;
  }
  return false;
}

void FramelessWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && child_ &&
      !child_->isAncestorOf(QApplication::focusWidget()))
    child_->setFocus();
  QWidget::changeEvent(event);
}

}  // namespace pnd::runner
