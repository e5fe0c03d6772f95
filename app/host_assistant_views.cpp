// The assistant panel: the right-hand panel of the novel in front, with the
// review dialog of the agent's edits and the web tools in its toolbox.
#include "host_views.h"

#include "app_services.h"
#include "writing/pipeline/canon_store.h"
#include "core/folder_sources.h"
#include "projects/store/atomic_file_store.h"
#include "core/error_hooks.h"
#include "agent/experience_store.h"
#include "agent/web_tools.h"
#include "ai/ai_context_prefs.h"
#include "ai/llm_client_registry.h"
#include "ai/model_channels.h"
#include "assistant/assistant_sessions.h"
#include "assistant/ui/assistant_panel_host.h"
#include "assistant/ui/lists/draft_preview_bar.h"
#include "assistant/ui/message_actions.h"
#include "account/account_service.h"
#include "core/settings_service.h"
#include "projects/workspace/pending_edits_store.h"
#include "shell/completion_sound.h"
#include "web/web_search_client.h"
#include "writing/open_chapters.h"
#include "writing/ui/review_edit_dialog.h"

namespace pnd {

void hostAssistantViews(const HostContext& c, WorkspaceHostedViews& views) {
  AppServices* s = c.s;
  DocumentService* documents = c.documents;
  ProjectFilesSignal* filesSignal = c.filesSignal;
  SettingsService* settings = c.settings;
  const ProgramTextLanding land = c.land;
  const auto startNovel = c.startNovel;
  const auto startChatNovel = c.startChatNovel;
  const auto openQuickTool = c.openQuickTool;
  std::shared_ptr<AssistantInFront> assistantInFront = c.assistantInFront;
  // The strip over the document area while an AI draft waits for the writer.
  views.draftPreview = makeWorkspaceDraftStrip;
  if (AssistantSessions* sessions = s->assistantSessions.getIfAssigned()) {
    // The last conversation comes back after the window shows, read off the
    // interface thread: however large the file, the start never waits for it.
    sessions->setRestoreInBackground(true);
    AssistantHostDeps deps;
    deps.sessions = sessions;
    deps.registry = s->llmClientRegistry.getIfAssigned();
    deps.channels = s->modelChannels.getIfAssigned();
    deps.pendingEdits = s->pendingEditsStore.getIfAssigned();
    deps.documents = documents;
    deps.filesSignal = filesSignal;
    deps.files = s->fileStore.isAssigned() ? s->fileStore.shared() : nullptr;
    deps.openChapters = c.openChapters;
    deps.land = land;
    if (CanonStore* canon = s->canonStore.getIfAssigned()) deps.canon = canon->lookup();
    deps.aiPrefs = s->aiContextPrefs.getIfAssigned();
    deps.experience = std::make_shared<const ExperienceStore>(s->dataFolder + QStringLiteral("/experience"));
    if (settings)
      deps.playCompletionSound = [settings = QPointer<SettingsService>(settings)] {
        if (!settings) return;
        const AppearanceSettings& look = settings->appearance();
        spawnGuarded(playCompletionSound(look.soundPath, look.soundEnabled), QStringLiteral("completion sound"));
      };
    deps.skills = s->skillRegistry.getIfAssigned();
    if (WebSearchClient* web = s->webSearchClient.getIfAssigned()) {
      WebToolContext context;
      context.webClient = web;
      context.serverApi = s->accountService.getIfAssigned();
      // The works folder as it is at each call, not when the panel was made.
      if (FolderSources* folders = s->folderSources.getIfAssigned())
        context.rankingsCacheFolder = [folders = QPointer<FolderSources>(folders)]() -> std::optional<QString> {
          if (!folders) return std::nullopt;
          return folders->worksRoot() + QStringLiteral("/cache");
        };
      deps.web = context;
    }
    PendingEditsStore* edits = deps.pendingEdits;
    std::shared_ptr<AtomicFileStore> files = deps.files;
    const UnsavedPageText pageText = c.openChapters ? c.openChapters->unsavedTextSource() : UnsavedPageText();
    if (edits && files)
      deps.review = [edits, files, land, pageText, modelLabel = activeModelLabelFactory(s)](
                        PendingEdit edit, QString root, QWidget* context) -> QCoro::Task<std::optional<bool>> {
        // At most one review dialog in the whole application.
        if (PendingEditReviewDialog::openCount() > 0) co_return std::nullopt;
        auto showing = showEditReviewDialog(std::move(root), std::move(edit),
                                            PendingEditConfirmer(edits, files, land, pageText), context, modelLabel);
        co_return co_await std::move(showing);
      };
    deps.confirmTrash = askTrashConfirmation;
    std::function<void(WorkspaceScreen&)> showWorldPanel = c.showWorldPanel;
    views.assistantPanel = [deps, startNovel, startChatNovel, openQuickTool, assistantInFront, showWorldPanel](
                               WorkspaceScreen& screen, QWidget* parent) -> QWidget* {
      AssistantHostDeps mine = deps;
      QPointer<WorkspaceScreen> guard(&screen);
      // The skill picker's link: the skills page, as the rail opens it.
      mine.openSkillSettings = [guard] {
        if (guard) guard->goToDestination(AppRailDestination::skills);
      };
      mine.hooks.createChatFirstNovel = [guard, startChatNovel] {
        if (guard) startChatNovel(*guard);
      };
      mine.hooks.createNovelFromTemplate = [guard, startNovel] {
        if (guard) startNovel(*guard);
      };
      if (showWorldPanel)
        mine.hooks.showWorldPanel = [guard, showWorldPanel] {
          if (guard) showWorldPanel(*guard);
        };
      if (openQuickTool)
        mine.hooks.runQuickTool = [guard, openQuickTool](QWidget* panel, QString toolId) {
          if (guard) openQuickTool(*guard, panel, std::move(toolId));
        };
      auto* host = new AssistantPanelHost(std::move(mine), screen, parent);
      assistantInFront->host = host;
      return host;
    };
  }
}

}  // namespace pnd
