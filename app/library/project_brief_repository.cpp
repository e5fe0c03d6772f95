/*
 * Stores a novel's brief in its project.json by read, check, merge and commit. A write first waits
 * for its turn on that file, repairs leftovers of an interrupted save, and compares the stored
 * revision with the one the caller read. Then it merges the new values over the stored object and
 * hands the whole text to the mutation protocol, which does the saving. The turns are kept in a
 * static table shared by the repositories of the process, so two repository objects on one novel
 * still queue behind each other.
 */
#include "library/project_brief_repository.h"

#include "core/paths.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/novel_layout.h"
#include "projects/store/store_errors.h"
#include "writing/protocol/mutation_protocol.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QPromise>

namespace pnd {
namespace {

const QString kProjectJsonRelative = layout::projectRecordFile();

void put(Json& object, const char* key, Json value) { object[key] = std::move(value); }

// Writes of one project.json take turns: the revision is read and the
// change committed before the next writer reads, so a second writer holding
// the same revision meets the conflict instead of overwriting the first.
class BriefWriteTurn {
 public:
  // Takes the future of the newest writer on this key, then puts its own promise in that place, so
  // writers A, B and C form a chain: C waits for B, and B for A. With nobody ahead, previous_
  // stays default-built and write() goes on at once. The table has no lock, so turns must be made
  // and destroyed on one thread.
  explicit BriefWriteTurn(QString key) : key_(std::move(key)), mine_(std::make_shared<QPromise<void>>()) {
    mine_->start();
    auto& lanes = turns();
    if (const auto it = lanes.find(key_); it != lanes.end()) previous_ = it.value()->future();
    lanes.insert(key_, mine_);
  }
  ~BriefWriteTurn() {
    mine_->finish();
    auto& lanes = turns();
    // A later writer may already have put its promise here. Removing that one would let a third
    // writer find an empty lane and start without waiting, so the lane goes only while it still
    // holds this turn's promise.
    if (const auto it = lanes.find(key_); it != lanes.end() && it.value() == mine_) lanes.erase(it);
  }
  BriefWriteTurn(const BriefWriteTurn&) = delete;
  BriefWriteTurn& operator=(const BriefWriteTurn&) = delete;
  // Completes when the writer before this one is done.
  QFuture<void> previous() const { return previous_; }

 private:
  static QHash<QString, std::shared_ptr<QPromise<void>>>& turns() {
    static QHash<QString, std::shared_ptr<QPromise<void>>> lanes;
    return lanes;
  }
  QString key_;
  std::shared_ptr<QPromise<void>> mine_;
  QFuture<void> previous_;
};

}  // namespace

MutationError projectBriefConflict(qint64 expected, qint64 actual) {
  return MutationError(QStringLiteral("ProjectBriefConflict(expected: %1, actual: %2)").arg(expected).arg(actual),
                       QString::fromLatin1(kProjectBriefConflictCode));
}

MutationResult<Json> readProjectJsonObject(const QString& file) {
  QString readError;
  const auto text = readUtf8File(file, &readError);
  if (!text) return MutationResult<Json>::failure(fileSystemError(QStringLiteral("读取 project.json 失败"), file, readError));
  QString parseError;
  auto json = parseJson(text->toUtf8(), &parseError);
  if (!json) return MutationResult<Json>::failure(formatError(parseError));
  if (!json->is_object()) return MutationResult<Json>::failure(formatError(QStringLiteral("project.json must contain an object")));
  return MutationResult<Json>::success(std::move(*json));
}

ProjectBriefRepository::ProjectBriefRepository(QString novelFolder, std::shared_ptr<const MutationProtocol> protocol)
    : folder_(std::move(novelFolder)), protocol_(std::move(protocol)) {}

QString ProjectBriefRepository::projectFile() const { return joinPath(folder_, kProjectJsonRelative); }

VoidResult ProjectBriefRepository::recover() const {
  const QString file = projectFile();
  const QString backup = file + QStringLiteral(".bak");
  const QString temp = file + QStringLiteral(".tmp");
  // The backup is used only when project.json is gone; an existing file is never replaced by it.
  if (!QFileInfo::exists(file) && QFileInfo::exists(backup) && !QFile::rename(backup, file))
    return VoidResult::failure(fileSystemError(QStringLiteral("恢复 project.json 备份失败"), backup));
  if (QFileInfo::exists(temp) && !QFile::remove(temp))
    return VoidResult::failure(fileSystemError(QStringLiteral("删除 project.json 临时文件失败"), temp));
  return VoidResult::success();
}

QCoro::Task<MutationResult<ProjectBrief>> ProjectBriefRepository::write(ProjectBrief brief, Json extra,
                                                                        qint64 expectedRevision,
                                                                        QString projectId) const {
  using Result = MutationResult<ProjectBrief>;
  const QString file = projectFile();
  // The absolute, cleaned path lets different spellings of one folder share a lane. The turn lives
  // as long as the coroutine frame, so each early co_return below also releases the next writer.
  BriefWriteTurn turn(QDir::cleanPath(QFileInfo(file).absoluteFilePath()));
  if (QFuture<void> before = turn.previous(); before.isValid() && !before.isFinished()) co_await std::move(before);
  if (!QDir().mkpath(QFileInfo(file).absolutePath()))
    co_return Result::failure(fileSystemError(QStringLiteral("创建项目记录文件夹失败"), QFileInfo(file).absolutePath()));
  // This has to come before the existence check: a file brought back from its backup carries its
  // own revision, while a missing one would count as revision 0.
  if (auto recovered = recover(); recovered.isFailure()) co_return Result::failure(*recovered.errorOrNull());

  Json stored = Json::object();
  if (QFileInfo::exists(file)) {
    auto read = readProjectJsonObject(file);
    if (read.isFailure()) co_return Result::failure(*read.errorOrNull());
    stored = read.takeValue();
  }
  // A missing file or an empty object counts as revision 0, so a first brief is written with
  // expectedRevision 0 and stored as 1. When the stored revision is 4, a caller holding 3 gets the
  // conflict (expected: 3, actual: 4) and nothing is changed.
  const qint64 actual = stored.empty() ? 0 : ProjectBrief::fromProjectJson(stored).revision;
  if (expectedRevision != actual) co_return Result::failure(projectBriefConflict(expectedRevision, actual));

  const ProjectBrief written = brief.withRevision(actual + 1);
  // The order of the merge decides who wins: stored keys first, then `extra`, then the brief's own
  // fields. Keys this code does not know survive, and `extra` cannot override the name, the schema
  // version or the brief.
  Json object = stored;
  if (extra.is_object())
    for (auto it = extra.begin(); it != extra.end(); ++it) object[it.key()] = it.value();
  put(object, "schemaVersion", 2);
  put(object, "name", toStd(written.title));
  put(object, "description", toStd(written.premise.value_or(QString())));
  put(object, "targetPlatform", toStd(written.targetPlatform.value_or(QString())));
  put(object, "genre", toStd(written.genreId));
  put(object, "audience", toStd(written.audience.value_or(QString())));
  put(object, "projectBrief", written.toJson());
  const QString text = QString::fromUtf8(dumpJson(object));

  // Fails closed: the file is never written around the protocol.
  if (!protocol_)
    co_return Result::failure(stateError(QStringLiteral("ProjectBriefRepository.write requires MutationProtocol (fail-closed)")));
  ChangeRequest request;
  request.projectId = projectId;
  request.origin = ChangeOrigin::userUi;
  request.action = ChangeAction::replaceText;
  request.target = ChangeTarget{kProjectJsonRelative, QStringLiteral("project_brief")};
  request.baseRevision = actual;
  request.payload = text;
  auto applying = protocol_->applyUserEdit(std::move(request));
  const auto applied = co_await std::move(applying);
  // Only the protocol's message is carried over into the new error. The conflict made by
  // projectBriefConflict comes from the revision check above, not from here.
  if (const auto* e = applied.errorOrNull())
    co_return Result::failure(stateError(QStringLiteral("ProjectBriefRepository.write failed: ") + e->message()));
  co_return Result::success(written);
}

}  // namespace pnd
