/*
 * Wraps Qt's event delivery so that an exception from a handler is recorded with its receiver and
 * event type.
 */
#include "runner/application.h"

#include "core/error_hooks.h"

#include <QMetaEnum>

namespace pnd::runner {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    QString where;
    // Building the description may itself throw; the original exception is then still recorded,
    // with whatever part of the text was finished.
    try {
      where = QString::fromLatin1(receiver ? receiver->metaObject()->className() : "?");
      if (receiver && !receiver->objectName().isEmpty()) where += u'#' + receiver->objectName();
      where += QStringLiteral(" · ") +
               QString::fromLatin1(QMetaEnum::fromType<QEvent::Type>().valueToKey(event ? event->type() : 0));
    } catch (...) {
    }
    recordCurrentException(QStringLiteral("qt"), where);
    return false;
  }
}

}  // namespace pnd::runner
