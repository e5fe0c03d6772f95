#include "shell/ui/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace pnd {

namespace {

class WheelGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Polish) {
      // A wheel would hand such a control the focus before any filter sees
      // the wheel; a click or Tab still does.
      auto* w = qobject_cast<QWidget*>(watched);
      if (w && valueControl(w) == w && w->focusPolicy() == Qt::WheelFocus) w->setFocusPolicy(Qt::StrongFocus);
      return false;
    }
    if (event->type() != QEvent::Wheel) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    QWidget* control = w ? valueControl(w) : nullptr;
    if (!control || control->hasFocus()) return false;
    if (QWidget* focus = QApplication::focusWidget(); focus && control->isAncestorOf(focus)) return false;
    // Handed to the scrolling form around it, as if the control were not
    // there. A wheel event that is sent rather than spontaneous does not
    // travel up by itself, so it goes straight to the form's viewport.
    QAbstractScrollArea* area = nullptr;
    for (QWidget* x = control->parentWidget(); x && !area; x = x->parentWidget()) {
      if (auto* a = qobject_cast<QAbstractScrollArea*>(x); a && a->viewport()->isAncestorOf(control)) area = a;
      if (x->isWindow()) break;
    }
    if (!area) return true;
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPointF at = w->mapTo(area->viewport(), wheel->position());
    QWheelEvent forwarded(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                          wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source());
    QCoreApplication::sendEvent(area->viewport(), &forwarded);
    return true;
  }

 private:
  // The dropdown, spin box or slider `w` is or lies in (a spin box's line
  // edit is its child); scroll bars are what the wheel is for.
  static QWidget* valueControl(QWidget* w) {
    for (QWidget* x = w; x; x = x->parentWidget()) {
      if (qobject_cast<QScrollBar*>(x)) return nullptr;
      if (qobject_cast<QComboBox*>(x) || qobject_cast<QAbstractSpinBox*>(x) || qobject_cast<QAbstractSlider*>(x)) return x;
      if (x->isWindow()) break;
    }
    return nullptr;
  }
};

}  // namespace

void installWheelGuard(QObject* application) {
  // Found by name: the guard has no meta-object of its own to be cast to.
  const QString name = QStringLiteral("pnd-wheel-guard");
  if (!application || application->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
  auto* guard = new WheelGuard(application);
  guard->setObjectName(name);
  application->installEventFilter(guard);
}

}  // namespace pnd
