/*
 * Routes failures that would otherwise end the process or vanish into the crash log.
 * installErrorHooks puts messageHandler and terminateHandler in front of the handlers already
 * there and remembers those, so each can pass control on after recording. Work started from the
 * event loop goes through runGuarded or spawnGuarded instead, which catch the exception and record
 * it with the current stack.
 */
#include "core/error_hooks.h"

#include "core/crash_log_store.h"
#include "core/single_instance.h"

#include <QtGlobal>
#include <atomic>
#include <cxxabi.h>
#include <execinfo.h>

namespace pnd {
namespace {

std::atomic<bool> hooksInstalled{false};
QtMessageHandler previousMessageHandler = nullptr;
std::terminate_handler previousTerminate = nullptr;

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Recorded before the message is passed on, because Qt ends the process after a fatal message
  // and nothing later would run.
  if (type == QtFatalMsg) {
    QString where;
    if (context.file) where = QString::fromUtf8(context.file) + u':' + QString::number(context.line);
    if (context.function) where += (where.isEmpty() ? QString() : QStringLiteral(" ")) + QString::fromUtf8(context.function);
    recordCrash(QStringLiteral("QtFatal"), message, currentStackTrace(), QStringLiteral("qt"), where);
  }
  if (previousMessageHandler) {
    previousMessageHandler(type, context, message);
    return;
  }
  // Qt's default output, when no handler was installed before ours.
  qInstallMessageHandler(nullptr);
  // With our handler taken out for this call, the message goes to Qt's own output instead of back
  // into messageHandler.
  qt_message_output(type, context, message);
  qInstallMessageHandler(messageHandler);
}

[[noreturn]] void terminateHandler() {
  static std::atomic<bool> inside{false};
  // A second terminate, for instance from within recordCrash, skips the recording and goes
  // straight on to the end of the process.
  if (!inside.exchange(true)) {
    const std::exception_ptr pending = std::current_exception();
    // There is no pending exception when std::terminate was called directly; a fixed text is
    // recorded then.
    if (pending)
      recordCrash(pending, currentStackTrace(), QStringLiteral("platform"), QStringLiteral("std::terminate"));
    else
      recordCrash(QStringLiteral("Terminate"), QStringLiteral("std::terminate 被调用"), currentStackTrace(),
                  QStringLiteral("platform"));
  }
  if (previousTerminate) previousTerminate();
  // A terminate handler must not return, so this covers a previous handler that does.
  std::abort();
}

}  // namespace

void installErrorHooks() {
  // The flag is set before the work, so a second call cannot store our own handlers as the
  // previous ones, which would make them call themselves.
  if (hooksInstalled.exchange(true)) return;
  try {
    previousMessageHandler = qInstallMessageHandler(messageHandler);
    previousTerminate = std::set_terminate(terminateHandler);
    if (const auto support = appSupportFolderFromEnvironment()) setLogsFolderPath(*support + QStringLiteral("/logs"));
  } catch (...) {
  }
}

bool errorHooksInstalled() { return hooksInstalled.load(); }

QString currentStackTrace() {
  void* frames[48];
  const int n = ::backtrace(frames, 48);
  char** symbols = ::backtrace_symbols(frames, n);
  if (!symbols) return {};
  QString out;
  // Numbering starts at the caller: frame 1 is printed as #0. At most 47 lines come out of the 48
  // slots.
  for (int i = 1; i < n; ++i) {  // frame 0 is this function
    QString line = QString::fromLocal8Bit(symbols[i]);
    // "binary(mangled+0x1f) [0x…]": demangle the name when there is one.
    const int open = line.indexOf(u'('), plus = line.indexOf(u'+', open);
    // For "app(_Z3foov+0x1f)" open is 3 and plus is 11, so the 7 characters between them are
    // demangled and the line reads "app(foo()+0x1f)". A frame without a name, "app(+0x1f)", fails
    // the test and stays as it is.
    if (open >= 0 && plus > open + 1) {
      const QByteArray mangled = line.mid(open + 1, plus - open - 1).toLatin1();
      int status = 0;
      char* demangled = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
      if (status == 0 && demangled) line = line.left(open + 1) + QString::fromUtf8(demangled) + line.mid(plus);
      std::free(demangled);
    }
    out += QStringLiteral("#%1 ").arg(i - 1) + line + u'\n';
  }
  // backtrace_symbols allocates the array and its strings as one block, so a single free releases
  // them all.
  std::free(symbols);
  return out;
}

void recordCurrentException(const QString& source, const QString& context) {
  recordCrash(std::current_exception(), currentStackTrace(), source, context);
}

bool runGuarded(const std::function<void()>& action, const QString& context) {
  try {
    action();
    return true;
  } catch (...) {
    recordCurrentException(QStringLiteral("zone"), context);
    return false;
  }
}

namespace {
// Both parameters are taken by value so that the coroutine frame owns them; a reference could
// dangle once the caller of spawnGuarded has returned.
QCoro::Task<void> guardTask(QCoro::Task<void> task, QString context) {
  try {
    co_await std::move(task);
  } catch (...) {
    recordCurrentException(QStringLiteral("zone"), context);
  }
}
}  // namespace

void spawnGuarded(QCoro::Task<void> task, QString context) {
  // The wrapper starts at once; a dropped task's coroutine runs on to its end
  // and is freed there.
  (void)guardTask(std::move(task), std::move(context));  // task started on purpose
}

}  // namespace pnd
