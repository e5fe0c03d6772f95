#pragma once
// Files dropped on the workspace window: what the window's drop handlers
// do with them. The window (the workspace) supplies its state and its
// import through the inputs; system drops come through the platform's
// FileDropPlugin.
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

class QMimeData;
class QObject;

namespace pnd {

namespace platform {
class FileDropPlugin;
}

struct WorkspaceFileDropInputs {
  // False while the settings frame is open or on the publish tab.
  std::function<bool()> acceptsFileDrops;
  // Whether the workspace's page is the top page (no dialog above it).
  std::function<bool()> isTopPage;
  std::function<void(bool)> setDropHover;
  // WorkspaceScreen.showNotice.
  std::function<void(const QString&)> showNotice;
  // Imports one file into the open novel (its own notices included).
  std::function<QCoro::Task<void>(QString path)> importFile;
};

class WorkspaceFileDrops {
 public:
  explicit WorkspaceFileDrops(WorkspaceFileDropInputs inputs);

  // Routes the plugin's drop and hover handlers here. The handlers hold a
  // pointer to this object: detach (or destroy the plugin's window) first.
  void attach(platform::FileDropPlugin& plugin);
  void detach(platform::FileDropPlugin& plugin);

  void dragHover(bool hovering);
  void drop(const QStringList& paths);
  // Splits the paths, shows the notices and imports the first accepted one.
  void importDroppedFiles(const QStringList& paths);

  // An in-application drag of one path: accepted only when it comes from
  // this process (a source widget of ours) or under the private type, and
  // when its one path is of an importable kind. The path, or empty.
  static QString inAppDraggedPath(const QMimeData* data, const QObject* dragSource);
  void dropInAppPath(const QString& path);

 private:
  void startImport(const QString& path);
  WorkspaceFileDropInputs inputs_;
};

// The private type an in-application drag carries its path under.
inline constexpr char kInAppPathMimeType[] = "application/x-pendraleth-project-path";

}  // namespace pnd
