/*
 * Turns drops on the workspace window into imports, at most one for each drop. System drops and
 * hover changes arrive through the handlers that attach sets; for an in-application drag,
 * inAppDraggedPath finds the path and dropInAppPath takes it. Both drop entries ask
 * acceptsFileDrops and isTopPage first and end in startImport, which does not wait for the import.
 * An unset input is skipped, so a missing gate lets the drop pass.
 */
#include "projects/workspace/workspace_file_drops.h"

#include "core/error_hooks.h"
#include "core/log.h"
#include "platform/plugins.h"
#include "projects/workspace/project_file_tree.h"

#include <QMimeData>
#include <QObject>
#include <exception>

namespace pnd {

namespace {

// The function and the path are taken by value because the coroutine can outlive the startImport
// call that made it.
QCoro::Task<void> runImport(std::function<QCoro::Task<void>(QString)> importFile, QString path) {
  try {
    // Called inside the try, so a failure before the first suspension is logged as well.
    auto task = importFile(std::move(path));
    co_await std::move(task);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[pendraleth] "), QStringLiteral("拖入文件导入失败"), QString::fromUtf8(e.what()));
  }
}

}  // namespace

WorkspaceFileDrops::WorkspaceFileDrops(WorkspaceFileDropInputs inputs) : inputs_(std::move(inputs)) {}

void WorkspaceFileDrops::attach(platform::FileDropPlugin& plugin) {
  plugin.setDropHandler([this](const QStringList& paths) { drop(paths); });
  plugin.setHoverHandler([this](bool hovering) { dragHover(hovering); });
}

void WorkspaceFileDrops::detach(platform::FileDropPlugin& plugin) {
  plugin.setDropHandler({});
  plugin.setHoverHandler({});
}

void WorkspaceFileDrops::dragHover(bool hovering) {
  // Only the start of a hover is gated. Its end always passes, or the highlight would stay on if a
  // dialog opened during the drag.
  if (hovering) {
    if (inputs_.acceptsFileDrops && !inputs_.acceptsFileDrops()) return;
    if (inputs_.isTopPage && !inputs_.isTopPage()) return;
  }
  if (inputs_.setDropHover) inputs_.setDropHover(hovering);
}

void WorkspaceFileDrops::drop(const QStringList& paths) {
  // Cleared before the gates, so a refused drop also removes the highlight.
  if (inputs_.setDropHover) inputs_.setDropHover(false);
  if (inputs_.acceptsFileDrops && !inputs_.acceptsFileDrops()) return;
  if (inputs_.isTopPage && !inputs_.isTopPage()) return;
  importDroppedFiles(paths);
}

void WorkspaceFileDrops::importDroppedFiles(const QStringList& paths) {
  const DroppedImportPlan plan = planDroppedImport(paths);
  for (const QString& notice : plan.notices) {
    if (inputs_.showNotice) inputs_.showNotice(notice);
  }
  if (plan.importPath) startImport(*plan.importPath);
}

QString WorkspaceFileDrops::inAppDraggedPath(const QMimeData* data, const QObject* dragSource) {
  if (!data) return {};
  QString path;
  if (data->hasFormat(QString::fromLatin1(kInAppPathMimeType))) {
    path = QString::fromUtf8(data->data(QString::fromLatin1(kInAppPathMimeType)));
  } else if (dragSource && data->hasText() && !data->hasUrls()) {
    // Qt names a source only for drags started by a widget of this process;
    // plain text from another application arrives without one.
    path = data->text();
  } else {
    return {};
  }
  // One path goes in, so any other count than one accepted file means it was refused.
  const DroppedFileSelection selection = DroppedFileSelection::split({path});
  if (selection.accepted.size() != 1) return {};
  return selection.accepted.first();
}

void WorkspaceFileDrops::dropInAppPath(const QString& path) {
  if (path.isEmpty()) return;
  if (inputs_.acceptsFileDrops && !inputs_.acceptsFileDrops()) return;
  if (inputs_.isTopPage && !inputs_.isTopPage()) return;
  startImport(path);
}

void WorkspaceFileDrops::startImport(const QString& path) {
  if (!inputs_.importFile) return;
  // The drop handlers do not wait for the import.
  spawnGuarded(runImport(inputs_.importFile, path), QStringLiteral("file drop import"));
}

}  // namespace pnd
