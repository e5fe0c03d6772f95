// The workspace's draft review: the strip over the document area while an
// AI draft waits for the writer, its end, and the strip's way back to an
// earlier version of the world rules document.
#include "projects/ui/workbench/workspace_screen.h"

#include "core/error_hooks.h"
#include "core/paths.h"
#include "projects/store/version_history_store.h"
#include "projects/ui/version_history_dialog.h"
#include "projects/ui/workbench/workspace_screen_parts.h"
#include "projects/ui/workbench/world_rules_versions.h"

#include <QFileInfo>
#include <QLayout>
#include <QStackedWidget>

namespace pnd {

namespace {

const QString kNoWorldRulesVersions = QStringLiteral("还没有历史版本 —— 第一次保存之后才会有。");

}  // namespace

void WorkspaceScreen::presentDraft(PreviewDraft draft, std::function<void(bool)> decision) {
  draftReview_.present(std::move(draft), std::move(decision));
  syncDraftStrip();
}

void WorkspaceScreen::setDraftRun(std::optional<DraftRunView> run) {
  draftReview_.setRun(std::move(run));
  syncDraftStrip();
}

void WorkspaceScreen::finishDraftReview(bool adopt) {
  QPointer<WorkspaceScreen> self(this);
  // The state is cleared before the producer hears the answer, so a
  // producer that presents its next draft at once is shown.
  const std::optional<QString> notice = draftReview_.finish(adopt);
  if (!self) return;
  syncDraftStrip();
  if (notice) showNotice(*notice);
}

void WorkspaceScreen::syncDraftStrip() {
  const bool show = views_.draftPreview && draftReview_.shownDraft().has_value();
  if (show && !draftStrip_) {
    draftStrip_ = hosted(views_.draftPreview, QStringLiteral("草稿预览"), draftSlot_);
    draftSlot_->layout()->addWidget(draftStrip_);
  }
  draftSlot_->setVisible(show);
  Q_EMIT draftReviewChanged();
}

void WorkspaceScreen::bumpOverviewRevision() {
  ++overviewRevision_;
  // An overview not built yet is built from the files when it shows.
  if (unbuiltSections_.contains(ProjectTab::overview)) return;
  QWidget* old = sectionPages_.value(ProjectTab::overview);
  if (!old) return;
  auto* stand = new QWidget(documentArea_);
  documentArea_->insertWidget(documentArea_->indexOf(old), stand);
  const bool shown = documentArea_->currentWidget() == old;
  if (shown) documentArea_->setCurrentWidget(stand);
  documentArea_->removeWidget(old);
  old->hide();
  old->deleteLater();
  sectionPages_.insert(ProjectTab::overview, stand);
  unbuiltSections_.insert(ProjectTab::overview, {views_.overview, QStringLiteral("总览")});
  rebuild();
}

QCoro::Task<void> WorkspaceScreen::rollbackToVersion() {
  if (!currentProject_) {
    showNotice(QStringLiteral("请先打开一本小说"));
    co_return;
  }
  const Project project = *currentProject_;
  const QString root = project.directoryPath;
  const std::shared_ptr<const AssetDocumentWriter> writer = views_.worldRules;
  const QList<DocumentVersion> versions = writer ? writer->versions(root) : QList<DocumentVersion>();
  if (versions.isEmpty()) {
    showNotice(kNoWorldRulesVersions);
    co_return;
  }
  QPointer<WorkspaceScreen> self(this);
  auto choosing = chooseWorldRulesVersion(versions, this);
  const std::optional<QString> id = co_await std::move(choosing);
  if (!self || !id) co_return;

  // A page open on the document lands the writer's typing first, so the
  // text kept as a version is the one on screen; the version then goes into
  // the page's document as one edit the writer can undo and is saved
  // through it. Written beside the page, the file would no longer be the
  // page's, and its close would leave a rescue copy of a text nobody lost.
  const QString path = QFileInfo(AssetDocumentWriter::worldRulesFilePath(root)).absoluteFilePath();
  auto pageOnDocument = [this, path]() -> ChapterEditorView* {
    for (ChapterEditorView* page : std::as_const(editorById_))
      if (page && QFileInfo(page->document().filePath).absoluteFilePath() == path) return page;
    return nullptr;
  };
  const QString failed = QStringLiteral("没能回到那一版，世界观没有改动：");
  if (QPointer<ChapterEditorView> page = pageOnDocument()) {
    auto saving = page->saveNow();
    co_await std::move(saving);
    if (!self) co_return;
  }
  if (QPointer<ChapterEditorView> page = pageOnDocument()) {
    const MutationResult<std::optional<QString>> back = writer->rollbackText(root, *id, page->text());
    if (const MutationError* e = back.errorOrNull()) {
      showNotice(failed + e->message());
      co_return;
    }
    if (const std::optional<QString>& text = back.value()) {
      auto taking = page->takeProgramText(*text, QString::fromUtf8(VersionHistoryView::kRestoreReason));
      const VoidResult taken = co_await std::move(taking);
      if (!self) co_return;
      if (const MutationError* e = taken.errorOrNull()) {
        showNotice(e->message());
        co_return;
      }
    }
  } else {
    const MutationResult<bool> back = writer->rollback(root, *id);
    if (const MutationError* e = back.errorOrNull()) {
      showNotice(failed + e->message());
      co_return;
    }
  }
  if (views_.refreshWorldRulesAsset) {
    auto refreshing = views_.refreshWorldRulesAsset(project.id);
    co_await std::move(refreshing);
    if (!self) co_return;
  }
  bumpOverviewRevision();
  showNotice(versionRestoredNotice());
}

}  // namespace pnd
