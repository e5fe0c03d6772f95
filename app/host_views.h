#pragma once
// How the composition root hosts each feature module's views in the
// workspace: one function per module, each filling its part of the hosted
// views (or the layers over the workspace) from the services and from what
// the functions before it left in the context.
#include "library/ui/novel_switcher_dialog.h"
#include "projects/ui/version_history_dialog.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "shell/ui/startup_gate_host.h"
#include "writing/manuscript_store.h"

#include <QPointer>
#include <functional>
#include <memory>

class QStackedLayout;

namespace pnd {

class AccountService;
class AppServices;
class AssistantPanelHost;
class DocumentService;
class OpenChapters;
class ProjectFilesSignal;
class ProjectRepository;
class ProjectTabs;
class SettingsService;

// Runs "检查更新" for a screen: its dialogs over it, its answers through
// `notify`.
using UpdateCheckRunner = std::function<void(QWidget* screen, std::function<void(const QString&)> notify)>;
UpdateCheckRunner updateCheckRunner(AppServices* s);

// The workspace's assistant panel for the hand-offs to it (a chat start's
// instruction, the chapter page's rewrites, a quick tool's text). The panel
// is built when the right-hand panel first shows it; a hand-off before that
// builds it on the spot.
struct AssistantInFront {
  QPointer<AssistantPanelHost> host;
  QPointer<WorkspaceScreen> screen;  // set once the workspace exists
  AssistantPanelHost* data();
};

struct HostContext {
  AppServices* s = nullptr;
  DocumentService* documents = nullptr;
  ProjectFilesSignal* filesSignal = nullptr;
  SettingsService* settings = nullptr;
  ProjectTabs* projectTabs = nullptr;
  ProjectRepository* repository = nullptr;
  // The open chapters: every page's document, the landing of program texts
  // and the save before the window closes or the novel changes.
  OpenChapters* openChapters = nullptr;
  ProgramTextLanding land;
  std::function<QCoro::Task<void>()> flushOpenChapters;
  // "修改记录": a version goes back through the landing, as the program's own
  // text; the dialog has kept the current text as a version already.
  DocumentTextWrite restoreWrite;
  // The assistant panel in front, which takes a chat start's instruction and
  // the chapter page's rewrites.
  std::shared_ptr<AssistantInFront> assistantInFront;
  // Left by hostNewNovelViews: the start chooser and the chat-first start.
  std::function<void(WorkspaceScreen&)> startNovel;
  std::function<void(WorkspaceScreen&)> startChatNovel;
  // Left by hostPackageCommands: the open novel exported as a project
  // package ("导出这本"), and a package imported as a new novel ("导入").
  std::function<void(WorkspaceScreen&)> exportOpenPackage;
  std::function<void(WorkspaceScreen&)> importPackageAsNovel;
  // Left by hostLibraryViews: what the novel switcher is opened with.
  std::function<NovelSwitcherInputs(WorkspaceScreen&)> shelf;
  // Left by hostAccountCard: the card at the foot of the side bar.
  std::function<QWidget*(WorkspaceScreen&, QWidget* parent)> accountCard;
  // Left by hostToolsViews: opens a quick tool ("naming", "blurb" …) over
  // the assistant panel for the novel in front.
  std::function<void(WorkspaceScreen&, QWidget* panel, QString toolId)> openQuickTool;
  // "检查更新" of the About page, the account card and the lowest-build dialog.
  UpdateCheckRunner runUpdateCheck;
  // Left by hostWorldViews: the world simulation's entries (the new-novel
  // chooser, the assistant's empty view) bring the world panel forward.
  std::function<void(WorkspaceScreen&)> showWorldPanel;
};

// The context over the started services (and the flush of open chapters
// before the window closes).
HostContext makeHostContext(AppServices* s);

// The world panel and the simulator page; before the views that offer its entries.
void hostWorldViews(HostContext& c, WorkspaceHostedViews& views);
void hostNewNovelViews(HostContext& c, WorkspaceHostedViews& views);
// The project package's commands for the shelf, the switcher and the
// publish page; before the library views that offer them.
void hostPackageCommands(HostContext& c);
void hostLibraryViews(HostContext& c, WorkspaceHostedViews& views);
void hostAccountCard(HostContext& c);
void hostProjectsViews(const HostContext& c, WorkspaceHostedViews& views);
void hostSettingsViews(const HostContext& c, WorkspaceHostedViews& views);
// Has every store of the writer's own data read its file again when a
// restore or a sync run announces it rewritten; once per start.
void followStoreFiles(AppServices* s);
// The settings page the skills module owns ("skill技能管理"), by section.
std::function<QWidget*(int index, QWidget* parent)> skillsSettingsPage(const HostContext& c);
void hostServiceInfoViews(const HostContext& c, WorkspaceHostedViews& views);
void hostWritingViews(const HostContext& c, WorkspaceHostedViews& views);
// The row naming the active model, for the chapter tool strip and the review
// of an AI edit; empty before the registry and the settings exist.
std::function<QWidget*(QWidget* parent)> activeModelLabelFactory(AppServices* s);
void hostToolsViews(HostContext& c);
void hostAssistantViews(const HostContext& c, WorkspaceHostedViews& views);
// The publish tab's import and export page and the workspace's file import.
void hostTransferViews(const HostContext& c, WorkspaceHostedViews& views);
// The bell's dot and "通知中心", and the start-up announcements' gate
// (`host` is filled once the gate host exists).
void hostNoticeViews(const HostContext& c, WorkspaceHostedViews& views);
// The daily usage statistics: counted locally from now on, every 30 minutes.
void startTelemetry(AppServices* s);
StartupGate noticeStartupGate(const HostContext& c, WorkspaceScreen* workspace,
                              std::shared_ptr<QPointer<StartupGateHost>> host);
// Over the mounted workspace: the start-up gates and the account's
// overlays (age gate, agreement update, first login).
void hostAccountLayers(const HostContext& c, WorkspaceScreen* workspace, QStackedLayout* stack, QWidget* root);

}  // namespace pnd
