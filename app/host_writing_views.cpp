// The chapter editor: the page of every document tab, with the review of
// a pending AI edit, the version history and the chapter generation.
#include "host_views.h"

#include "app_services.h"
#include "writing/pipeline/canon_store.h"
#include "projects/store/atomic_file_store.h"
#include "ai/llm_client_registry.h"
#include "assistant/ui/assistant_panel_host.h"
#include "core/settings_service.h"
#include "model_settings/ui/active_model_label.h"
#include "projects/workspace/pending_edits_store.h"
#include "writing/open_chapters.h"
#include "writing/ui/chapter_editor_page.h"
#include "writing/ui/review_edit_dialog.h"
#include "writing/ui/pipeline/generation_services.h"

namespace pnd {

std::function<QWidget*(QWidget* parent)> activeModelLabelFactory(AppServices* s) {
  if (!s->llmClientRegistry.isAssigned() || !s->settingsService.isAssigned()) return {};
  LlmClientRegistry* registry = s->llmClientRegistry.get();
  SettingsService* settings = s->settingsService.get();
  return [registry, settings](QWidget* parent) -> QWidget* {
    return new ActiveModelLabel(*registry, *settings, parent);
  };
}

void hostWritingViews(const HostContext& c, WorkspaceHostedViews& views) {
  AppServices* s = c.s;
  DocumentService* documents = c.documents;
  const ProgramTextLanding land = c.land;
  const DocumentTextWrite restoreWrite = c.restoreWrite;
  std::shared_ptr<AssistantInFront> assistantInFront = c.assistantInFront;
  ChapterPageServices pages;
  pages.chapters = c.openChapters;
  pages.filesSignal = c.filesSignal;
  // The tool strip and the review of an AI edit name the model the AI
  // writing box and the assistant use.
  pages.modelLabel = activeModelLabelFactory(s);
  // "查看对照": the review dialog of the chapter's pending AI edit.
  PendingEditsStore* pendingEdits = s->pendingEditsStore.getIfAssigned();
  std::shared_ptr<AtomicFileStore> fileStore = s->fileStore.isAssigned() ? s->fileStore.shared() : nullptr;
  if (pendingEdits && fileStore) {
    const UnsavedPageText pageText = c.openChapters ? c.openChapters->unsavedTextSource() : UnsavedPageText();
    pages.reviewPendingEdit = [pendingEdits, fileStore, land, pageText, modelLabel = pages.modelLabel](
                                  QString projectRoot, PendingEdit edit, QWidget* context) {
      return showEditReviewDialog(std::move(projectRoot), std::move(edit),
                                  PendingEditConfirmer(pendingEdits, fileStore, land, pageText), context, modelLabel);
    };
    pages.acceptEverySyncEdit = [pendingEdits, fileStore, land, pageText](QString projectRoot, QWidget* context) {
      return acceptEverySyncEdit(std::move(projectRoot), pendingEdits,
                                 PendingEditConfirmer(pendingEdits, fileStore, land, pageText), context);
    };
  }
  pages.openVersionHistory = [fileStore, documents, restoreWrite](ChapterEditorView& page, QString projectRoot) {
    return openPageVersionHistory(page, std::move(projectRoot), VersionHistoryStore(fileStore), documents, restoreWrite);
  };
  // The chapter generation: the AI writing box, the draft lanes and the
  // candidate card of every chapter page (adoption lands through the
  // manuscript store, or the open page; the model is the one selected in
  // the registry).
  if (fileStore && s->documentService.isAssigned() && land && s->llmClientRegistry.isAssigned()) {
    auto generation = std::make_shared<ChapterGenerationServices>();
    generation->documents = s->documentService.get();
    generation->land = land;
    generation->clients = s->llmClientRegistry.get();
    generation->files = fileStore;
    if (CanonStore* canon = s->canonStore.getIfAssigned()) generation->canon = canon->lookup();
    generation->marketCacheFolder = s->dataFolder + QStringLiteral("/market_cache");
    // The polish and plot rewrites go to the assistant panel's composer.
    generation->prefillAssistant = [assistantInFront](const QString& text) {
      if (AssistantPanelHost* host = assistantInFront->data()) host->prefill(text);
    };
    pages.generation = std::move(generation);
  }
  views.chapterEditor = chapterEditorFactory(std::move(pages));
}

}  // namespace pnd
