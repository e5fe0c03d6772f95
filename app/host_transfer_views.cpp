// The publish tab's import and export page, and the workspace's file drop
// through the same import.
#include "host_views.h"

#include "core/error_hooks.h"
#include "library/novel_shelf.h"
#include "transfer/ui/import_export_panel.h"

#include <QPointer>

namespace pnd {

void hostTransferViews(const HostContext& c, WorkspaceHostedViews& views) {
  DocumentService* documents = c.documents;
  views.publish = [documents](WorkspaceScreen& screen, QWidget* parent) -> QWidget* {
    QPointer<WorkspaceScreen> guard(&screen);
    ImportExportPanelInputs in;
    in.project = screen.currentProject();
    in.documents = documents;
    in.showToast = [guard](const QString& text) {
      if (guard) guard->showNotice(text);
    };
    in.reveal = systemPathRevealer();
    in.imported = [guard](const ProjectDocument& doc) {
      if (guard) spawnGuarded(guard->openDocument(doc), QStringLiteral("open imported document"));
    };
    return new ImportExportPanel(std::move(in), parent);
  };
  // The side bar's drop: every accepted type, Word files included.
  views.importDocument = [documents](WorkspaceScreen& screen,
                                     QString path) -> QCoro::Task<std::optional<ProjectDocument>> {
    const std::optional<Project> project = screen.currentProject();
    if (!project) co_return std::nullopt;
    auto importing = importIntoProject(&screen, documents, path, *project);
    co_return co_await std::move(importing);
  };
}

}  // namespace pnd
