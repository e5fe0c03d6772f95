#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace pnd::platform {

enum class RevealStatus { success, unsupported, failed };

struct RevealOutcome {
  RevealStatus status = RevealStatus::success;
  QString message;
  QStringList attemptErrors;
  // "RevealOutcome.success()", "RevealOutcome.failed(<message>, attempts: N)"…
  QString toString() const;
};

// Shows a file (selected in its folder) or opens a folder in the desktop's
// file manager, trying the ways this desktop offers in order: the file
// manager's D-Bus interface (org.freedesktop.FileManager1), then xdg-open on
// the folder. Programs are always given argument lists, never a command line.
class PathRevealer {
 public:
  // Starts a program; an error text when it could not be started.
  using ProcessRunner = std::function<std::optional<QString>(const QString& program, const QStringList& args)>;
  // Asks the file manager over D-Bus; an error text on failure.
  using FileManagerCall = std::function<std::optional<QString>(const QString& method, const QStringList& uris)>;

  PathRevealer();  // the real ones
  PathRevealer(ProcessRunner runner, FileManagerCall fileManager);

  RevealOutcome reveal(const QString& path) const;
  RevealOutcome openFolder(const QString& path) const;

 private:
  ProcessRunner runner_;
  FileManagerCall fileManager_;
};

// true only when the revealer reports success.
bool revealPath(const QString& path);

}  // namespace pnd::platform
