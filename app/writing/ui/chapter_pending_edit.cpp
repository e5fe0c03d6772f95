#include "writing/ui/chapter_editor_page.h"

#include "core/error_hooks.h"
#include "projects/workspace/pending_edits_store.h"
#include "projects/workspace/project_files_signal.h"
#include "writing/text_diff.h"
#include "writing/ui/review_edit_dialog.h"

// The chapter's pending AI edit: the strip that shows it, the review and the
// decision.

namespace pnd {

void ChapterEditorPage::linkPendingEdit() {
  const auto& d = doc_->document();
  if (!in_.pendingEdits || in_.projectRoot.isEmpty() || !d) {
    doc_->setPendingEdit(std::nullopt);
    return;
  }
  QString path = QString(d->filePath).replace(u'\\', u'/');
  const QString root = QString(in_.projectRoot).replace(u'\\', u'/');
  if (path.startsWith(root)) path = path.mid(root.size());
  while (path.startsWith(u'/')) path.remove(0, 1);
  const std::optional<PendingEdit> found = in_.pendingEdits->findEdit(in_.projectRoot, path);
  waitingVersions_ = int(in_.pendingEdits->editsOf(in_.projectRoot, path).size());
  const bool wasShown = doc_->pendingEdit().has_value();
  const bool same = found && doc_->pendingEdit() && found->relativePath == doc_->pendingEdit()->relativePath &&
                    found->fromSync() == doc_->pendingEdit()->fromSync();
  if (!same) doc_->setPendingEdit(found);
  // Resolved elsewhere (the assistant's review): an accepted text came into
  // the document already; a clean page still looks at the disk once.
  if (wasShown && !found && !doc_->dirty())
    spawnGuarded(doc_->reloadIfChangedOnDisk(), QStringLiteral("reload chapter"));
  showAcceptEverySyncEdit();
}

void ChapterEditorPage::showAcceptEverySyncEdit() {
  if (!acceptAllButton_) return;
  const auto& pending = doc_->pendingEdit();
  const qsizetype waiting = pending && pending->fromSync() && in_.pendingEdits && services_.acceptEverySyncEdit
                                ? syncEditsOf(*in_.pendingEdits, in_.projectRoot).size()
                                : 0;
  acceptAllButton_->setVisible(waiting >= 2);
  if (waiting >= 2) acceptAllButton_->setText(QStringLiteral("全部接受（%1 章）").arg(waiting));
}

QCoro::Task<void> ChapterEditorPage::acceptEverySyncEdit() {
  QPointer<ChapterEditorPage> self(this);
  if (!services_.acceptEverySyncEdit) co_return;
  if (PendingEditReviewDialog::openCount() > 0) {
    showLoggedNotice(QStringLiteral("先处理完正在显示的那一份改动。"));
    co_return;
  }
  auto accepting = services_.acceptEverySyncEdit(in_.projectRoot, this);
  const std::optional<AcceptedTogether> done = co_await std::move(accepting);
  if (!self || !done) co_return;
  // The accepted texts came into their open pages (this one too) through
  // the landing; the tree and the word counts follow the files.
  if (done->landed > 0 && services_.filesSignal) services_.filesSignal->bump();
  QString notice = QStringLiteral("已用云端的版本替换 %1 章，替换前的正文都存成了版本，在「修改记录」里能找回。").arg(done->landed);
  if (!done->failed.isEmpty())
    notice += QStringLiteral("有 %1 章没替换（%2）：").arg(done->failed.size()).arg(done->failed.join(QStringLiteral("、"))) +
              done->firstFailure;
  showLoggedNotice(notice);
}

QCoro::Task<void> ChapterEditorPage::reviewPendingEdit() {
  QPointer<ChapterEditorPage> self(this);
  const auto edit = doc_->pendingEdit();
  if (!edit || !services_.reviewPendingEdit) co_return;
  // One review at a time in the whole program (the assistant opens them
  // too): refused, the edit and its strip stay for later. The review would
  // answer "not accepted" at once, which reads as the writer keeping their
  // text and drops the strip.
  if (PendingEditReviewDialog::openCount() > 0) {
    showLoggedNotice(QStringLiteral("先处理完正在显示的那一份改动。"));
    co_return;
  }
  const bool typing = doc_->dirty();
  // What accepting the AI's side as shown leaves on the page: its passages
  // in the writer's newer text (a cloud version replaces the whole).
  const QString proposed = edit->fromSync()
                               ? edit->after
                               : mergeChanges(edit->before, doc_->currentText(), edit->after).value_or(edit->after);
  auto reviewing = services_.reviewPendingEdit(in_.projectRoot, *edit, this);
  const bool accepted = co_await std::move(reviewing);
  if (!self) co_return;
  auto resolving = resolvePendingEdit(accepted, proposed, typing, edit->fromSync());
  co_await std::move(resolving);
  if (!self) co_return;
  // Two versions waited on this chapter: the other one is shown next, once
  // this one is decided (it no longer waits).
  linkPendingEdit();
  const auto next = doc_->pendingEdit();
  const bool decided = !in_.pendingEdits || !in_.pendingEdits->findEdit(in_.projectRoot, edit->relativePath, edit->origin);
  if (decided && next && next->fromSync() != edit->fromSync() && PendingEditReviewDialog::openCount() == 0) {
    auto following = reviewPendingEdit();
    co_await std::move(following);
  }
}

QCoro::Task<void> ChapterEditorPage::discardPendingEdit() {
  QPointer<ChapterEditorPage> self(this);
  const auto edit = doc_->pendingEdit();
  if (!edit || !in_.pendingEdits) co_return;
  auto removing = in_.pendingEdits->remove(in_.projectRoot, edit->relativePath, edit->origin);
  co_await std::move(removing);
  if (!self) co_return;
  if (edit->fromSync()) {
    // The other computer's text is dropped here; this one's goes up.
    doc_->setPendingEdit(std::nullopt);
    if (doc_->dirty()) doc_->requestSave();
    showLoggedNotice(QStringLiteral("保留这台电脑的版本，下次同步会传上去。"));
    linkPendingEdit();
    co_return;
  }
  auto resolving = resolvePendingEdit(false);
  co_await std::move(resolving);
  if (self) linkPendingEdit();
}

QCoro::Task<void> ChapterEditorPage::resolvePendingEdit(bool accepted, std::optional<QString> aiText, bool typingKept,
                                                        bool fromSync) {
  QPointer<ChapterEditorPage> self(this);
  doc_->setPendingEdit(std::nullopt);
  // An accepted (or edited and kept) text came into this page's document
  // through the landing, as one undoable edit; the writer's unsaved typing
  // landed before it. Nothing is read back from disk here, so nothing typed
  // is dropped.
  if (accepted && services_.filesSignal) services_.filesSignal->bump();
  if (!self) co_return;
  // The dialog also writes when the writer kept their side with edits, or
  // changed the AI side first: only the AI's own text is called the AI's.
  if (!accepted) {
    if (doc_->dirty()) doc_->requestSave();
    showLoggedNotice(QStringLiteral("保留了你原来的内容。"));
  }
  else {
    // Over typing the writer learns where the text before the replacement
    // went, by the name the version carries.
    const QString version = QStringLiteral("「") + keptVersionReason(fromSync) + QStringLiteral("」");
    const bool asProposed = aiText && doc_->currentText() == *aiText;
    QString kept;
    if (typingKept && asProposed && !fromSync)
      kept = QStringLiteral("你没保存的输入也留在正文里；替换前的内容存成了版本") + version +
             QStringLiteral("，在「修改记录」里能找回。");
    else if (typingKept)
      kept = QStringLiteral("你没保存的输入先存成了版本") + version + QStringLiteral("，在「修改记录」里能找回。");
    if (asProposed)
      showLoggedNotice((fromSync ? QStringLiteral("已替换成云端的版本。") : QStringLiteral("已替换成 AI 的版本。")) + kept);
    else
      showLoggedNotice(QStringLiteral("已写入你在对照里确认的版本。") + kept);
  }
}


}  // namespace pnd
