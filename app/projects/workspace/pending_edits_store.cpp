/*
 * Keeps the staged edits of each novel in memory and mirrors them to a JSON file inside the novel.
 * load() replaces a novel's list with what the file holds, so it belongs before any staging. add()
 * and removeWhere() change the list first, emit changed(), and then await save(), so listeners see
 * the new state before it is on disk. The lookups read memory only. Paths enter the lists in
 * normalised form, which the comparison in sameFile() builds on.
 */
#include "projects/workspace/pending_edits_store.h"

#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "projects/store/novel_file_check.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_paths.h"
#include "projects/store/store_errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <utility>

namespace pnd {
namespace {

const QString kLogPrefix = QStringLiteral("PendingEditsStore: ");

// load() hands this test to the file store and leans on it afterwards: text that passed parses to
// an object with an "edits" array, so the second parse can be dereferenced and the key looked up
// on a const object.
bool isEditsDocument(const QString& text) {
  const auto j = parseJson(text.toUtf8());
  return j && j->is_object() && j->contains("edits") && (*j)["edits"].is_array();
}

// `stored` is normalised already; `asked` is read by the same rule, so
// "章节内容\第1章.md" finds the edit of 章节内容/第1章.md.
bool sameFile(const QString& stored, const QString& asked) {
  // A path the check refuses gives no value here and so matches no edit at all.
  const std::optional<QString> normal = checkProjectRelativePath(asked);
  return normal && pathKey(stored) == pathKey(*normal);
}

}  // namespace

// A null `files` gives this object a file store of its own, so files_ is set from the start.
PendingEditsStore::PendingEditsStore(std::shared_ptr<AtomicFileStore> files, QObject* parent)
    : QObject(parent), files_(files ? std::move(files) : std::make_shared<AtomicFileStore>()) {}

QString PendingEditsStore::fileOf(const QString& projectFolder) {
  return QDir::fromNativeSeparators(projectFolder) + u'/' + layout::pendingEditsFile();
}

QCoro::Task<void> PendingEditsStore::load(QString projectFolder) {
  const QString file = fileOf(projectFolder);
  // A backup alone is reason enough to go on, since the read below may still recover the list from
  // it.
  if (!QFileInfo::exists(file) && !QFileInfo::exists(AtomicFileStore::backupPathOf(file))) co_return;
  // Read only inside the novel: a hidden folder that is a link out of it
  // leads to a file that is no record of this novel's.
  if (const MutationResult<QString> inside = checkedNovelFile(projectFolder, layout::pendingEditsFile());
      const MutationError* e = inside.errorOrNull()) {
    logLine(kLogPrefix, QStringLiteral("待确认改动文件不在小说文件夹里，这次不加载"), e->message());
    refusals_ << QStringLiteral("待确认改动的记录不在小说文件夹里，没有照着做，原处没有动：") + file;
    Q_EMIT refused();
    co_return;
  }
  // This object may be destroyed while the read is awaited. The QPointer shows that on resuming,
  // before any member is touched, and the local `files` keeps the file store alive until then.
  QPointer<PendingEditsStore> self(this);
  const auto files = files_;
  auto reading = files->readTextWithBackup(file, isEditsDocument);
  const auto text = co_await std::move(reading);
  if (!self) co_return;
  if (!text) {
    // Nothing readable: keep the bytes aside, so the next staging, which
    // rewrites the file, cannot take the waiting edits with it.
    if (QFileInfo::exists(file)) {
      // QFile::copy refuses an existing target, so the time in milliseconds gives a later copy a
      // name of its own instead of making it fail on the earlier one.
      const QString aside = file + QStringLiteral(".unreadable-") + QString::number(QDateTime::currentMSecsSinceEpoch());
      if (QFile::copy(file, aside)) {
        logLine(kLogPrefix, QStringLiteral("待确认改动文件读不出来，原文件已另存，这次不加载"), aside);
        refusals_ << QStringLiteral("待确认改动的记录读不出来，这次没有加载；原文件另存为 ") + aside;
        Q_EMIT refused();
      }
      else
        logLine(kLogPrefix, QStringLiteral("待确认改动文件读不出来，另存也失败了，这次不加载"), file);
    }
    co_return;
  }
  const Json doc = *parseJson(text->toUtf8());
  // Taken once, so entries of this file without a usable createdAt all get the same time.
  const StoredTime readTime = StoredTime::now();
  QList<PendingEdit> list;
  // Counts skipped elements too, so it stays the position in the file. The log shows it from 0 and
  // the writer's line from 1: the first element is 0 in the log and 第 1 条 in the notice.
  int index = 0;
  QStringList badEntries;
  for (const Json& element : doc["edits"]) {
    QString reason;
    auto edit = PendingEdit::fromJson(element, readTime, &reason);
    if (!edit) {
      logLine(kLogPrefix, QStringLiteral("跳过第 %1 条读不出来的待确认改动").arg(index), reason);
      badEntries << QStringLiteral("第 %1 条读不出来").arg(index + 1);
    } else if (!edit->relativePath.isEmpty()) {
      const auto safe = checkProjectRelativePath(edit->relativePath);
      if (!safe) {
        logLine(kLogPrefix, QStringLiteral("跳过第 %1 条路径不在项目里的待确认改动").arg(index), edit->relativePath);
        badEntries << QStringLiteral("「") + edit->relativePath + QStringLiteral("」不在小说里");
      } else {
        // The normalised form is stored, not the text from the file, because sameFile() normalises
        // only the path it is asked about.
        edit->relativePath = *safe;
        list.append(std::move(*edit));
      }
    }
    ++index;
  }
  if (!badEntries.isEmpty() && QFileInfo::exists(file)) {
    // The file as it was stays aside: the next staging rewrites it without
    // the entries skipped here.
    const QString aside = file + QStringLiteral(".refused-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    if (QFile::copy(file, aside)) {
      logLine(kLogPrefix, QStringLiteral("待确认改动文件里有不对劲的条目，原文件已另存"), aside);
      refusals_ << QStringLiteral("待确认改动的记录里有不对劲的条目，没有照着做：") + badEntries.join(QStringLiteral("、")) +
                       QStringLiteral("；原文件另存为 ") + aside;
      Q_EMIT refused();
    }
  }
  // Refused entries do not hold back the good ones. The early returns above leave the list in
  // memory untouched and emit no changed().
  lists_.insert(projectFolder, list);
  Q_EMIT changed();
}

// The exchange empties the list in the same step, which is what keeps a line from being shown
// twice.
QStringList PendingEditsStore::takeRefusals() { return std::exchange(refusals_, {}); }

QCoro::Task<void> PendingEditsStore::save(QString projectFolder) {
  Json edits = Json::array();
  // A novel without a list is written as an empty "edits" array.
  for (const PendingEdit& e : lists_.value(projectFolder)) edits.push_back(e.toJson());
  Json doc = Json::object();
  doc["version"] = 1;
  doc["edits"] = std::move(edits);
  // The text is taken now and the writes of the file store run in call
  // order, so the file always ends with the newest list.
  const QString text = QString::fromUtf8(dumpJson(doc));
  // A hidden folder that is a link out of the novel is not written through.
  if (const MutationResult<QString> inside = checkedNovelFile(projectFolder, layout::pendingEditsFile());
      const MutationError* e = inside.errorOrNull()) {
    logLine(kLogPrefix, QStringLiteral("写入失败，这次改动只在本次会话生效"), e->message());
    co_return;
  }
  // After the await only locals and the file-wide log prefix are used, so this coroutine needs no
  // QPointer as load() does. A member read added below the await would need one.
  const auto files = files_;
  auto writing = files->writeText(fileOf(projectFolder), text);
  const VoidResult r = co_await std::move(writing);
  if (const auto* e = r.errorOrNull())
    logLine(kLogPrefix, QStringLiteral("写入失败，这次改动只在本次会话生效"), e->message());
}

QCoro::Task<MutationResult<PendingEdit>> PendingEditsStore::add(QString projectFolder, QString relativePath,
                                                              QString before, QString after, QString origin) {
  // The novel's one rule, links resolved: an edit is staged only for a file
  // that accepting it could write. A novel folder not made yet has no link
  // to follow.
  const auto safe = checkProjectRelativePath(relativePath);
  if (!safe || (QFileInfo(projectFolder).isDir() && !resolveProjectFile(projectFolder, *safe))) {
    logLine(kLogPrefix, QStringLiteral("拒绝暂存路径不在项目里的改动"), relativePath);
    co_return MutationResult<PendingEdit>::failure(invalidArgument(QStringLiteral("路径不在项目里: ") + relativePath));
  }
  // The origin alone picks the summary, so it must be read before `origin` is moved into the edit.
  const bool fromSync = origin == QStringView(kSyncEditOrigin);
  PendingEdit edit{*safe, std::move(before), std::move(after), StoredTime::now(),
                   QString::fromUtf16(fromSync ? kSyncEditSummary : kAssistantEditSummary), std::move(origin)};
  // Creates the list on a novel's first edit. The reference must not be used after changed() is
  // emitted: a slot may alter the hash and leave it dangling.
  QList<PendingEdit>& list = lists_[projectFolder];
  // The older edit is taken out and the new one appended, so a replaced edit moves to the end:
  // assistant edits for files A and B, followed by a new one for A, leave B, A.
  list.removeIf([&](const PendingEdit& e) {
    return e.fromSync() == edit.fromSync() && sameFile(e.relativePath, edit.relativePath);
  });
  list.append(edit);
  Q_EMIT changed();
  auto saving = save(projectFolder);
  co_await std::move(saving);
  // Success means the edit is staged in memory. A failed write does not show here, because save()
  // only logs it.
  co_return MutationResult<PendingEdit>::success(std::move(edit));
}

QCoro::Task<void> PendingEditsStore::removeWhere(QString projectFolder, std::function<bool(const PendingEdit&)> which) {
  auto it = lists_.find(projectFolder);
  if (it == lists_.end()) co_return;
  // An emptied list stays in the hash, and the save below writes it as an empty array. Without
  // that write the removed edits would come back with the next load.
  const qsizetype removed = it->removeIf(which);
  // Nothing matched, so there is neither a signal nor a write.
  if (removed == 0) co_return;
  Q_EMIT changed();
  auto saving = save(projectFolder);
  co_await std::move(saving);
}

QCoro::Task<void> PendingEditsStore::remove(QString projectFolder, QString relativePath) {
  auto removing =
      removeWhere(projectFolder, [relativePath](const PendingEdit& e) { return sameFile(e.relativePath, relativePath); });
  co_await std::move(removing);
}

QCoro::Task<void> PendingEditsStore::remove(QString projectFolder, QString relativePath, QString origin) {
  // Any origin other than kSyncEditOrigin counts as the assistant's, the same split that add()
  // replaces by.
  const bool sync = origin == QStringView(kSyncEditOrigin);
  auto removing = removeWhere(projectFolder, [relativePath, sync](const PendingEdit& e) {
    return e.fromSync() == sync && sameFile(e.relativePath, relativePath);
  });
  co_await std::move(removing);
}

std::optional<PendingEdit> PendingEditsStore::findEdit(const QString& projectFolder, const QString& relativePath) const {
  const auto it = lists_.constFind(projectFolder);
  if (it == lists_.constEnd()) return std::nullopt;
  // add() appends, so the first match is the one staged earliest, whatever its origin.
  for (const PendingEdit& e : *it)
    if (sameFile(e.relativePath, relativePath)) return e;
  return std::nullopt;
}

std::optional<PendingEdit> PendingEditsStore::findEdit(const QString& projectFolder, const QString& relativePath,
                                                       const QString& origin) const {
  const bool sync = origin == QStringView(kSyncEditOrigin);
  for (const PendingEdit& e : editsOf(projectFolder, relativePath))
    if (e.fromSync() == sync) return e;
  return std::nullopt;
}

QList<PendingEdit> PendingEditsStore::editsOf(const QString& projectFolder, const QString& relativePath) const {
  QList<PendingEdit> out;
  // value() answers an empty list for an unknown novel without adding one to the hash, as
  // operator[] would.
  for (const PendingEdit& e : lists_.value(projectFolder))
    if (sameFile(e.relativePath, relativePath)) out.append(e);
  return out;
}

QList<PendingEdit> PendingEditsStore::pendingEditsForProject(const QString& projectFolder) const {
  return lists_.value(projectFolder);
}

}  // namespace pnd
