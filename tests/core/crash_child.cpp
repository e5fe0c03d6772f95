// A program that fails on purpose, in the way its first argument names, with
// the real hooks of the program installed. Driven by crash_hooks_test.
#include "core/error_hooks.h"
#include "core/redaction.h"
#include "runner/application.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <cstring>
#include <stdexcept>

namespace {

// The message carries two secrets: one follows a key name, the other is plain text that main() has
// registered for redaction.
class Thrower : public QObject {
 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("用户事件里出错 api_key=sk-live-0123456789 held-secret-XYZ");
    return QObject::event(e);
  }
};

}  // namespace

int main(int argc, char** argv) {
  pnd::runner::Application app(argc, argv);
  pnd::installErrorHooks();
  pnd::registerSecretForRedaction(QStringLiteral("held-secret-XYZ"));
  const char* mode = argc > 1 ? argv[1] : "";
  Thrower thrower;
  if (std::strcmp(mode, "event") == 0 || std::strcmp(mode, "burst") == 0) {
    const int n = std::strcmp(mode, "burst") == 0 ? 1000 : 1;
    // postEvent() takes ownership of each event. All of them are queued before exec() starts, and
    // in burst mode they throw the same message 1000 times.
    for (int i = 0; i < n; ++i) QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });
    return app.exec();  // survives: the event loop goes on
  }
  if (std::strcmp(mode, "spawn") == 0) {
    pnd::spawnGuarded([]() -> QCoro::Task<void> {
      co_await QCoro::sleepFor(std::chrono::milliseconds(1));
      throw std::logic_error("协程里出错 password=hunter2hunter2");
    }());
    // The coroutine throws after about 1 ms, so 100 ms leave it time to fail before the loop
    // quits.
    QTimer::singleShot(100, &app, [] { QCoreApplication::quit(); });
    return app.exec();
  }
  if (std::strcmp(mode, "terminate") == 0) {
    try {
      throw std::out_of_range("越界 Authorization: Basic dXNlcjpwYXNz");
    } catch (...) {
      // Called inside the handler so that the exception is still current and a terminate handler
      // can read its type and message.
      std::terminate();
    }
  }
  if (std::strcmp(mode, "qfatal") == 0) qFatal("致命 token=tok-1234567890");
  // qFatal() does not return, so only an unknown or absent mode gets here, and its exit code
  // differs from a clean run.
  return 3;
}
