/*
 * Carries out the writer's decision on a pending edit: accept lands the edit's text, keepMine the
 * writer's own side if it was changed, and both then remove the edit. Writing comes before
 * removal, so a failed landing leaves the edit waiting. driftWarning is a separate question to ask
 * beforehand; accept and keepMine do not call it. An open page with unsaved typing takes
 * precedence over the file wherever the present text is compared. The coroutines take their
 * arguments by value, because references could dangle once they suspend.
 */
#include "writing/review_confirm.h"

#include "core/log.h"
#include "projects/store/project_paths.h"
#include "projects/store/store_errors.h"
#include "projects/workspace/pending_edits_store.h"
#include "writing/text_diff.h"

#include <QFileInfo>

namespace pnd {

namespace {

constexpr char16_t kReviewLogPrefix[] = u"[review] ";

// The file's text, or nothing when it does not exist (a new file the AI
// proposes) or cannot be read.
QCoro::Task<std::optional<QString>> readIfPresent(std::shared_ptr<AtomicFileStore> files, QString path) {
  // The missing case is settled here, so the store is asked only for a path that is a regular
  // file.
  if (!QFileInfo(path).isFile()) co_return std::nullopt;
  auto reading = files->readTextWithBackup(path);
  co_return co_await std::move(reading);
}

}  // namespace

PendingEditConfirmer::PendingEditConfirmer(PendingEditsStore* edits, std::shared_ptr<AtomicFileStore> files,
                                           ProgramTextLanding land, UnsavedPageText pageText)
    : edits_(edits), files_(std::move(files)), land_(std::move(land)), pageText_(std::move(pageText)) {}

// Nothing is also the answer when no page callback was given or the path does not resolve; callers
// then turn to the file.
std::optional<QString> PendingEditConfirmer::unsavedPageText(const QString& projectRoot,
                                                             const QString& relativePath) const {
  if (!pageText_) return std::nullopt;
  const auto path = resolveProjectFile(projectRoot, relativePath);
  if (!path) return std::nullopt;
  return pageText_(*path);
}

std::optional<PendingEdit> PendingEditConfirmer::currentEdit(const QString& projectRoot,
                                                             const QString& relativePath) const {
  if (!edits_) return std::nullopt;
  return edits_->findEdit(projectRoot, relativePath);
}

std::optional<PendingEdit> PendingEditConfirmer::currentEdit(const QString& projectRoot, const QString& relativePath,
                                                             const QString& origin) const {
  if (!edits_) return std::nullopt;
  return edits_->findEdit(projectRoot, relativePath, origin);
}

// Only an edit of the same origin with a strictly later time replaces the shown one. If the store
// no longer holds any, the shown edit is still what gets written.
PendingEdit PendingEditConfirmer::editToAccept(const QString& projectRoot, const PendingEdit& shown) const {
  const auto now = currentEdit(projectRoot, shown.relativePath, shown.origin);
  if (now && shown.createdAt.at < now->createdAt.at) return *now;
  return shown;
}

// Reads the file directly and at once, while driftWarning reads through the store's task.
std::optional<QString> PendingEditConfirmer::currentText(const QString& projectRoot,
                                                         const QString& relativePath) const {
  if (auto page = unsavedPageText(projectRoot, relativePath)) return page;
  const auto path = resolveProjectFile(projectRoot, relativePath);
  if (!path || !QFileInfo(*path).isFile()) return std::nullopt;
  return readUtf8File(*path);
}

// Compares three texts: the present one, the left side the writer was shown, and the one the edit
// started from. A cloud version is never merged, so for it every difference between them leads to
// a warning.
QCoro::Task<QString> PendingEditConfirmer::driftWarning(QString projectRoot, PendingEdit edit, QString shown,
                                                        QString text, bool whole) const {
  const auto path = resolveProjectFile(projectRoot, edit.relativePath);
  if (!path) co_return QString();  // the write refuses it with its own message
  std::optional<QString> current = unsavedPageText(projectRoot, edit.relativePath);
  if (!current) {
    auto reading = readIfPresent(files_, *path);
    current = co_await std::move(reading);
  }
  const bool sync = edit.fromSync();
  if (!current) {
    // No file, an empty starting text and an empty left side together mean a file that is yet to
    // be created, so nothing can be lost.
    if (edit.before.isEmpty() && shown.isEmpty()) co_return QString();
    co_return sync ? QStringLiteral("这份文件在云同步的新版本到了之后被删掉或读不出来了。再点一次会按云端的版本重新写出文件。")
                   : QStringLiteral("这份文件在 AI 改完之后被删掉或读不出来了。再点一次会按这一版重新写出文件。");
  }
  if (*current == shown) {
    // The writer sees the present text here, but it may have moved on from edit.before before the
    // review opened. An AI edit passes silently if its passages still go into it; otherwise the
    // warning announces a whole replacement.
    if (shown == edit.before) co_return QString();
    if (!sync && mergeChanges(edit.before, shown, edit.after)) co_return QString();
    co_return sync ? QStringLiteral("这份文件在云同步的新版本到了之后又被改过（左边是现在的内容）。"
                                    "再点一次才会用云端的版本覆盖，现在的内容先存进修改记录。")
                   : QStringLiteral("AI 改的那一段在它改完之后又被改过（左边是现在的内容），两边没法都留。"
                                    "再点一次会用右边 AI 的版本整篇替换，现在的内容先存进修改记录。");
  }
  // The text changed after the review opened, so shown is now the common starting point of the
  // merge. With whole set there is no merging, and any such change needs the warning.
  if (!sync && !whole && mergeChanges(shown, *current, text)) co_return QString();
  co_return QStringLiteral("这份文件在你打开对照之后又被改过（比如你刚保存过），和「修改前」不一样了。"
                           "再点一次才会覆盖文件里现在的内容，现在的内容先存进修改记录。");
}

// The landing in land_ does the actual keeping of the old version; this only hands it the name in
// reason. Without a base the text replaces the whole file, with one it is merged as a change from
// that base.
QCoro::Task<VoidResult> PendingEditConfirmer::writeKeepingVersion(QString projectRoot, QString relativePath,
                                                                  QString text, QString reason,
                                                                  std::optional<QString> base) const {
  if (!land_) co_return VoidResult::failure(MutationError(QStringLiteral("没有可用的文档服务")));
  ProgramText write;
  write.root = projectRoot;
  write.relativePath = relativePath;
  write.text = text;
  write.reason = std::move(reason);
  write.base = std::move(base);
  auto landing = land_(std::move(write));
  const MutationResult<QString> landed = co_await std::move(landing);
  // The error is logged and passed on, and the callers stop on it before they remove the edit.
  if (const auto* e = landed.errorOrNull()) {
    logLine(QString::fromUtf16(kReviewLogPrefix), QStringLiteral("改动没有写入"), e->message());
    co_return VoidResult::failure(*e);
  }
  co_return VoidResult::success();
}

QCoro::Task<void> PendingEditConfirmer::removeEdit(QString projectRoot, QString relativePath, QString origin) const {
  if (!edits_) co_return;
  // Only the decided version goes: another one of the same file (the
  // cloud's beside the assistant's) still waits for its own decision.
  auto removing = edits_->remove(projectRoot, relativePath, origin);
  co_await std::move(removing);
}

// A newer staged edit takes the place of what the writer saw, including anything typed into
// afterField; out.newerEdit tells the caller so.
QCoro::Task<MutationResult<PendingEditConfirmer::Accepted>> PendingEditConfirmer::accept(QString projectRoot,
                                                                                          PendingEdit shown,
                                                                                          QString afterField,
                                                                                          std::optional<QString> base) const {
  const PendingEdit target = editToAccept(projectRoot, shown);
  Accepted out;
  out.newerEdit = !(target.createdAt == shown.createdAt);
  // A cloud version is a whole text of its own, never a change to merge.
  if (target.fromSync())
    base.reset();
  else if (base && out.newerEdit)
    base = target.before;
  // Text and base must belong together. A newer edit's after text was made from its own before, so
  // a given base was switched to that; the shown left side would make the merge see wrong changes.
  // If the caller gave no base, none is added.
  auto writing = writeKeepingVersion(projectRoot, shown.relativePath, out.newerEdit ? target.after : afterField,
                                     keptVersionReason(target), std::move(base));
  const VoidResult written = co_await std::move(writing);
  if (written.isFailure()) co_return MutationResult<Accepted>::failure(*written.errorOrNull());
  // The target was looked up with shown.origin, so this names the version just written, even when
  // it was the newer one.
  auto removing = removeEdit(projectRoot, shown.relativePath, shown.origin);
  co_await std::move(removing);
  co_return MutationResult<Accepted>::success(out);
}

QCoro::Task<MutationResult<bool>> PendingEditConfirmer::keepMine(QString projectRoot, PendingEdit shown,
                                                                 QString beforeField) const {
  // The comparison is with the edit's starting text, not the present file. If the field is
  // untouched nothing is written, and later changes in the file stay.
  const bool changed = beforeField != shown.before;
  if (changed) {
    // No base is passed, so the field replaces the file whole; this is the case driftWarning's
    // whole flag describes.
    auto writing = writeKeepingVersion(projectRoot, shown.relativePath, beforeField, keptVersionReason(shown));
    const VoidResult written = co_await std::move(writing);
    if (written.isFailure()) co_return MutationResult<bool>::failure(*written.errorOrNull());
  }
  auto removing = removeEdit(projectRoot, shown.relativePath, shown.origin);
  co_await std::move(removing);
  co_return MutationResult<bool>::success(changed);
}

}  // namespace pnd
