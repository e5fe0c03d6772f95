#include "app_entry.h"
#include "core/version.h"
#include "platform/command_line.h"
#include "platform/font_warmup.h"
#include "runner/application.h"
#include "runner/main_window.h"
#include "shell/ui/toolkit_translations.h"
#include "core/log.h"

#include <QDir>
#include <QLibraryInfo>

#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Without a display the toolkit ends the process with an abort and an
// English hint about reinstalling. The writer gets one Chinese line about
// what is missing instead. The platforms are weighed in the toolkit's own
// order: the -platform argument, else QT_QPA_PLATFORM, else Wayland in a
// Wayland session and X11; the first usable one is enough.

QByteArray argumentValue(int argc, char** argv, const char* name) {
  QByteArray value;
  for (int i = 1; i + 1 < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--", 2) == 0) ++arg;  // the toolkit takes --name as -name
    if (std::strcmp(arg, name) == 0) value = argv[i + 1];
  }
  return value;
}

bool canReachX(const QByteArray& display) {
  xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
  const bool ok = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return ok;
}

bool canReachUnixSocket(const QByteArray& path) {
  sockaddr_un address{};
  if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

bool hasWaylandPlugin() {
  QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
  for (const QString& extra : qEnvironmentVariable("QT_PLUGIN_PATH").split(u':', Qt::SkipEmptyParts))
    folders << extra;
  for (const QString& folder : folders)
    if (!QDir(folder + QStringLiteral("/platforms")).entryList({QStringLiteral("libqwayland*.so")}).isEmpty())
      return true;
  return qEnvironmentVariableIsSet("QT_QPA_PLATFORM_PLUGIN_PATH");  // a folder of the caller's: trusted
}

// Why no platform the toolkit would try can show a window, or nothing when
// one can.
std::optional<QString> missingDisplay(int argc, char** argv) {
  const QByteArray platformArgument = argumentValue(argc, argv, "-platform");
  const QByteArray platformVariable = qgetenv("QT_QPA_PLATFORM");
  const QByteArray display = [&] {
    const QByteArray given = argumentValue(argc, argv, "-display");
    return given.isEmpty() ? qgetenv("DISPLAY") : given;
  }();
  const QByteArray waylandDisplay = qgetenv("WAYLAND_DISPLAY");

  QString chosenBy;  // names the setting that chose the platforms, when one did
  QList<QByteArray> platforms;
  if (!platformArgument.isEmpty()) {
    platforms = platformArgument.split(';');
    chosenBy = QStringLiteral("-platform ") + QString::fromLocal8Bit(platformArgument);
  } else if (!platformVariable.isEmpty()) {
    platforms = platformVariable.split(';');
    chosenBy = QStringLiteral("QT_QPA_PLATFORM=") + QString::fromLocal8Bit(platformVariable);
  } else {
    if (display.isEmpty() && waylandDisplay.isEmpty())
      return QStringLiteral("没有找到显示（DISPLAY / WAYLAND_DISPLAY 未设置）");
    if (!waylandDisplay.isEmpty() || qgetenv("XDG_SESSION_TYPE") == "wayland") platforms << "wayland";
    platforms << "xcb";
  }

  QStringList reasons;
  for (const QByteArray& entry : platforms) {
    const QByteArray name = entry.split(':').first().trimmed();
    if (name == "xcb") {
      if (display.isEmpty())
        reasons << QStringLiteral("没有找到 X 显示（DISPLAY 未设置）");
      else if (!canReachX(display))
        reasons << QStringLiteral("连接不上 X 显示 %1（DISPLAY）").arg(QString::fromLocal8Bit(display));
      else
        return std::nullopt;
    } else if (name.startsWith("wayland")) {
      const QByteArray socket = waylandDisplay.isEmpty() ? QByteArray("wayland-0") : waylandDisplay;
      const QByteArray path =
          socket.startsWith('/') ? socket
          : qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") ? qgetenv("XDG_RUNTIME_DIR") + '/' + socket
                                                          : QByteArray();
      if (!hasWaylandPlugin())
        reasons << QStringLiteral("没有安装 Wayland 平台插件（qt6-wayland）");
      else if (!canReachUnixSocket(path))
        reasons << QStringLiteral("连接不上 Wayland 显示 %1（WAYLAND_DISPLAY）").arg(QString::fromLocal8Bit(socket));
      else
        return std::nullopt;
    } else {
      return std::nullopt;  // offscreen, minimal, vnc...: no display server to look for
    }
  }
  QString reason = reasons.join(QStringLiteral("；"));
  if (!chosenBy.isEmpty()) reason += QStringLiteral("，平台由 ") + chosenBy + QStringLiteral(" 指定");
  return reason;
}

}  // namespace

int main(int argc, char** argv) {
  // Started from a terminal the process keeps the terminal's streams; from
  // the desktop its output goes wherever the session sends it.

  // The arguments as given, before the toolkit takes its own out of argv.
  const QStringList arguments = pnd::platform::commandLineArguments(argc, argv);

  if (const std::optional<QString> missing = missingDisplay(argc, argv)) {
    pnd::logLine(QString(), QStringLiteral("Pendraleth 需要图形界面：") + *missing + QStringLiteral("，请在桌面会话里启动。"));
    return 1;
  }

  // The fonts are read while the toolkit starts; the reading ends before
  // the application object does (declared after it, it goes first).
  std::optional<pnd::runner::Application> application;
  pnd::platform::FontWarmup fonts;
  QApplication::setOrganizationName(QStringLiteral("com.pendraleth"));
  QApplication::setApplicationName(QStringLiteral("Pendraleth"));
  QApplication::setApplicationVersion(QString::fromLatin1(pnd::kAppVersion));
  // The installed menu entry's name: a Wayland desktop matches the window to
  // its entry (and icon) by it, an X11 one by the window class, which the
  // application name above gives ("Pendraleth", the entry's StartupWMClass).
  QApplication::setDesktopFileName(QStringLiteral("com.pendraleth.Pendraleth"));
  pnd::runner::Application& app = application.emplace(argc, argv);
  fonts.applicationReady();
  app.setQuitOnLastWindowClosed(true);
  // Every text of the program is Chinese; the toolkit's own dialogs (the
  // folder picker, the standard buttons) follow, whatever the system locale.
  pnd::installToolkitTranslations(app);

  pnd::runner::MainWindow window(arguments);
  if (!window.createOnScreen(QString::fromUtf8(pnd::runner::kWindowTitle), pnd::runner::savedWindowPath()))
    return 1;
  window.setQuitOnClose(true);

  const pnd::StartOutcome outcome = pnd::appMain(arguments, window);
  if (outcome.exitNow) return *outcome.exitNow;
  return app.exec();
}
