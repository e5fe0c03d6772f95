/*
 * Writes manuscript files by two routes. The editor's saves go through saveEdit, where the
 * document service compares and writes, and a successful one is reported with word counts before
 * and after. Program texts go through writeProgramText, which checks the path, reads the file,
 * merges the change, keeps the old text as a version and only then writes, provided the file still
 * holds what was read. expectProgramSave links the two: it notes a program text that an editor
 * page will save, so that its words are not counted as typed.
 */
#include "writing/manuscript_store.h"

#include "core/thread_pools.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text_measures.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/novel_file_check.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_paths.h"
#include "projects/store/store_errors.h"
#include "projects/store/version_history_store.h"
#include "writing/text_diff.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace pnd {

namespace {

const QString kTag = QStringLiteral("[manuscript] ");

// Version files and the reads before a program write run one at a time, off
// the interface thread: two versions of one file never race on its list.
QThreadPool* versionPool() {
  // A single thread is what gives the one-at-a-time order; a second would let a version list
  // change between its read and the save that follows.
  static QThreadPool* const pool = ownThreadPool(1);
  return pool;
}

struct Before {
  bool exists = false;
  std::optional<QString> text;  // nothing: missing or unreadable
};

}  // namespace

// Gives both forms of a path, or nothing if either step refuses it. writeProgramText files
// versions under the normalised key and reads and writes the absolute path.
std::optional<ResolvedDocumentPath> resolveDocumentPath(const QString& root, const QString& relativePath) {
  const auto key = normalizeProjectRelativePath(relativePath);
  if (!key || root.isEmpty()) return std::nullopt;
  const auto absolute = resolveProjectFile(root, *key);
  if (!absolute) return std::nullopt;
  return ResolvedDocumentPath{*key, *absolute};
}

MutationResult<ResolvedDocumentPath> programTextTarget(const QString& root, const QString& relativePath) {
  using R = MutationResult<ResolvedDocumentPath>;
  const auto target = resolveDocumentPath(root, relativePath);
  if (!target) {
    logLine(kTag, QStringLiteral("拒绝写入路径不在项目里的内容"), relativePath);
    return R::failure(invalidArgument(QStringLiteral("路径不在项目里：") + relativePath));
  }
  // A version that would land outside the novel is no version: the write
  // waits until the novel's folders are mended.
  const MutationResult<QString> versions = checkedNovelFile(root, layout::versionsFolder());
  if (const MutationError* e = versions.errorOrNull()) {
    logLine(kTag, QStringLiteral("没有写入：") + relativePath, e->message());
    return R::failure(*e);
  }
  return R::success(*target);
}

std::optional<QString> textOverBase(const ProgramText& write, const QString& current) {
  // Without a base, or with the file still equal to it, the new text goes in whole. Otherwise the
  // change from base to text is merged into the current text, and an empty result is what
  // writeProgramText reports as baseClash.
  if (!write.base || *write.base == current) return write.text;
  return mergeChanges(*write.base, current, write.text);
}

MutationError baseClash(const QString& relativePath) {
  return MutationError(QStringLiteral("改动的那一段在这之后又被改过，没有写入：") + relativePath,
                       MutationErrorCode::revisionConflict);
}

ManuscriptStore::ManuscriptStore(DocumentService* documents, std::shared_ptr<VersionHistoryStore> versions,
                                 QObject* parent)
    : QObject(parent), documents_(documents), versions_(std::move(versions)) {}

QCoro::Task<ChapterWriteOutcome> ManuscriptStore::saveEdit(ProjectDocument document, QString baseline, QString text) {
  QPointer<ManuscriptStore> self(this);
  if (!documents_) {
    ChapterWriteOutcome out;
    out.error = QStringLiteral("没有可用的文档服务");
    co_return out;
  }
  // The words of a program text the page carries are nobody's writing of
  // the day: only what the writer typed beyond it counts.
  const std::optional<QString> program =
      programSaves_.contains(document.filePath) ? std::optional<QString>(programSaves_.take(document.filePath)) : std::nullopt;
  // The expected program text was taken out of the map above, so it affects the count of one save
  // only.
  auto saving = documents_->saveTextIfUnchanged(document, baseline, text);
  ChapterWriteOutcome out = co_await std::move(saving);
  if (!self || out.kind != ChapterWriteOutcome::Kind::written) co_return out;
  // The page saved just the program's text: nothing was typed, so no signal goes out.
  if (program && *program == text) co_return out;
  // With a baseline of 100 words, a program text of 150 and a saved count of 160, the signal
  // carries 150 and 160, so ten words count as written. Without a program text the baseline's
  // count is used.
  Q_EMIT chapterSaved(out.document.filePath, countWords(program.value_or(baseline)), out.document.wordCount);
  co_return out;
}

void ManuscriptStore::expectProgramSave(const QString& path, const QString& text) { programSaves_.insert(path, text); }

ChapterTextWriter ManuscriptStore::editorWriter() {
  // The writer is held by chapter documents and by detached teardown saves, which may outlast the
  // store. The weak pointer lets such a call answer an error instead of reaching a destroyed
  // object.
  QPointer<ManuscriptStore> self(this);
  return [self](ProjectDocument document, QString baseline, QString text) -> QCoro::Task<ChapterWriteOutcome> {
    if (!self) {
      ChapterWriteOutcome out;
      out.error = QStringLiteral("程序正在退出，没能保存");
      co_return out;
    }
    co_return co_await self->saveEdit(std::move(document), std::move(baseline), std::move(text));
  };
}

QCoro::Task<MutationResult<ProjectDocument>> ManuscriptStore::createDocument(NewDocument document) {
  using R = MutationResult<ProjectDocument>;
  if (!documents_) co_return R::failure(MutationError(QStringLiteral("没有可用的文档服务")));
  auto creating = documents_->createDocument(document.root, document.folder, document.projectId, document.title,
                                             document.text, document.fileName);
  co_return co_await std::move(creating);
}

QCoro::Task<void> ManuscriptStore::keepVersion(QString root, QString key, QString text, QString reason) {
  // Blank text makes no version, which also covers a file that does not exist yet.
  if (!versions_ || text.trimmed().isEmpty()) co_return;
  // The job holds its own shared pointer to the version store, so that store lives until the job
  // ends even if this object goes first.
  auto keeping = QtConcurrent::run(versionPool(), [versions = versions_, root, key, text, reason] {
    // The newest version holds this text already (the caller kept it a
    // moment ago): a second copy would only push an older one out.
    const QList<DocumentVersion> kept = versions->list(key, root);
    if (!kept.isEmpty() && versions->readVersion(key, root, kept.first().id) == text) return;
    const auto saved = versions->saveVersion(text, key, root, reason);
    // A version that could not be kept is only logged; the caller is not told and its write goes
    // on.
    if (const auto* e = saved.errorOrNull()) logLine(kTag, QStringLiteral("改动前的版本没有存下："), e->message());
  });
  co_await std::move(keeping);
}

QCoro::Task<MutationResult<QString>> ManuscriptStore::writeProgramText(ProgramText write) {
  using R = MutationResult<QString>;
  QPointer<ManuscriptStore> self(this);
  const MutationResult<ResolvedDocumentPath> checked = programTextTarget(write.root, write.relativePath);
  if (const MutationError* e = checked.errorOrNull()) co_return R::failure(*e);
  // Points into checked, which stays in the coroutine's frame, so it remains valid across the
  // waits below.
  const ResolvedDocumentPath* target = checked.valueOrNull();
  if (!documents_ || !documents_->files()) co_return R::failure(MutationError(QStringLiteral("没有可用的文档服务")));
  const auto files = documents_->files();
  auto reading = QtConcurrent::run(versionPool(), [path = target->absolute] {
    Before b;
    b.exists = QFileInfo::exists(path);
    if (b.exists) b.text = readUtf8File(path);
    return b;
  });
  const Before before = co_await std::move(reading);
  if (!self) co_return R::failure(MutationError(QStringLiteral("程序正在退出，没有写入")));
  // An existing file that cannot be read must not pass for an empty one, or the write below would
  // replace its content unseen.
  if (before.exists && !before.text)
    co_return R::failure(MutationError(QStringLiteral("读不出现在的文件，没有覆盖它：") + write.relativePath));
  // A missing file counts as empty text, so an expected text of "" accepts it, and any other
  // expected text is refused as a conflict.
  const QString current = before.text.value_or(QString());
  if (write.expected && *write.expected != current)
    co_return R::failure(MutationError(QStringLiteral("这份文件刚被改过，没有覆盖：") + write.relativePath,
                                       MutationErrorCode::revisionConflict));
  const std::optional<QString> merged = textOverBase(write, current);
  if (!merged) co_return R::failure(baseClash(write.relativePath));
  write.text = *merged;
  // The version first: if the write then fails, nothing is lost either way.
  auto keeping = keepVersion(write.root, target->key, current, write.reason);
  co_await std::move(keeping);
  if (!self) co_return R::failure(MutationError(QStringLiteral("程序正在退出，没有写入")));
  const AtomicFileStore plain = files->withoutBackup();
  // Compared with the text read at the start, since merging and keeping the version took time. A
  // change made meanwhile shows up as a true value and is answered as a revision conflict, with
  // the file left alone.
  auto writing = plain.writeTextIfUnchanged(target->absolute, current, write.text);
  const auto written = co_await std::move(writing);
  if (const auto* e = written.errorOrNull()) co_return R::failure(*e);
  if (written.value())
    co_return R::failure(MutationError(QStringLiteral("这份文件刚被改过，没有覆盖：") + write.relativePath,
                                       MutationErrorCode::revisionConflict));
  const qint64 wordsAfter = countWords(write.text);
  // The file is already written here. If the store or the service has gone, only the word count
  // record is skipped and the call still succeeds.
  if (self && documents_) {
    auto indexing = documents_->recordSavedText(target->absolute, wordsAfter);
    co_await std::move(indexing);
  }
  co_return R::success(target->absolute);
}

}  // namespace pnd
