#include "app_entry.h"
#include "core/version.h"
#include "platform/command_line.h"
#include "runner/application.h"
#include "runner/main_window.h"
#include "shell/ui/toolkit_translations.h"

int main(int argc, char** argv) {
  // Started from a terminal the process keeps the terminal's streams; from
  // the desktop its output goes wherever the session sends it.

  // The arguments as given, before the toolkit takes its own out of argv.
  const QStringList arguments = pnd::platform::commandLineArguments(argc, argv);

  QApplication::setOrganizationName(QStringLiteral("com.pendraleth"));
  QApplication::setApplicationName(QStringLiteral("Pendraleth"));
  QApplication::setApplicationVersion(QString::fromLatin1(pnd::kAppVersion));
  pnd::runner::Application app(argc, argv);
  app.setQuitOnLastWindowClosed(true);
  // Every text of the program is Chinese; the toolkit's own dialogs (the
  // folder picker, the standard buttons) follow, whatever the system locale.
  pnd::installToolkitTranslations(app);

  pnd::runner::MainWindow window(arguments);
  if (!window.create(QString::fromUtf8(pnd::runner::kWindowTitle), pnd::runner::kWindowOrigin,
                     pnd::runner::kWindowSize))
    return 1;
  window.setQuitOnClose(true);

  const pnd::StartOutcome outcome = pnd::appMain(arguments, window);
  if (outcome.exitNow) return *outcome.exitNow;
  return app.exec();
}
