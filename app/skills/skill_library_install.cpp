// The store's part for skills that come from the online library: the sync
// record of a folder, the choice of a folder that never overwrites someone
// else's, and the install through a staging folder with a rollback copy.
#include "skills/skill_store.h"

#include "core/log.h"
#include "core/micro_time.h"
#include "core/paths.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace pnd {
namespace {

// Tags the log lines of both the sync record writes and the install.
const QString kInstallLog = QStringLiteral("[plaza] ");

MutationError badArgument(const char* name, const QString& message) { return MutationError(message, QString::fromLatin1(name)); }

}  // namespace

// An unusable name, an unresolved root and an absent record all come back as none, so a caller
// cannot tell them apart.
QCoro::Task<std::optional<PlazaSyncRecord>> SkillStore::readPlazaSync(QString folderName) {
  const auto name = validateSkillId(folderName);
  if (!name) co_return std::nullopt;
  const auto root = resolveRootNow();
  if (root.isFailure()) co_return std::nullopt;
  co_return readPlazaSyncIn(joinPath(root.value(), *name));
}

// Stamps the record with the current UTC time and the validated folder name, not the text as
// passed in.
QCoro::Task<bool> SkillStore::writePlazaSync(QString libraryId, QString folderName, qint64 version) {
  const auto name = validateSkillId(folderName);
  if (!name || libraryId.isEmpty()) co_return false;
  const auto root = resolveRootNow();
  if (root.isFailure()) co_return false;
  const QString folder = joinPath(root.value(), *name);
  // writeSkillBytes creates parent folders, so without this check a record could bring a folder
  // into being that holds no skill.
  if (!QFileInfo(folder).isDir()) co_return false;
  PlazaSyncRecord record{libraryId, version, *name, QDateTime::currentDateTimeUtc()};
  // writeSkillBytes returns an error text or none, so the negation turns "no error" into true.
  co_return !writeSkillBytes(joinPath(folder, QString::fromUtf16(kPlazaSyncFileName)), dumpJson(record.toJson()), kInstallLog);
}

// Tries the wanted name and then numbered ones up to "-50". If "notes" belongs to another entry
// and "notes-2" is free, the answer is "notes-2"; with all 50 taken it is none.
QCoro::Task<std::optional<QString>> SkillStore::findInstallFolderName(QString libraryId, QString wanted) {
  const auto name = validateSkillId(wanted);
  if (!name) co_return std::nullopt;
  const auto root = resolveRootNow();
  if (root.isFailure()) co_return std::nullopt;
  for (int n = 1; n <= 50; ++n) {
    const QString candidate = n == 1 ? *name : *name + u'-' + QString::number(n);
    const QString folder = joinPath(root.value(), candidate);
    const QFileInfo info(folder);
    // exists() follows links, so a link whose target is gone looks absent; the isSymLink test
    // keeps that name counted as taken.
    if (!info.exists() && !info.isSymLink()) co_return candidate;
    // Only an earlier copy of the same entry may be overwritten.
    const auto record = info.isSymLink() ? std::nullopt : readPlazaSyncIn(folder);
    if (record && record->id == libraryId) co_return candidate;
  }
  co_return std::nullopt;
}

// Checks every argument before touching the disk, then builds the new copy in staging, backs up
// the old folder and swaps. The folder work runs on a pool thread while the coroutine waits.
QCoro::Task<VoidResult> SkillStore::installFromLibrary(QString folderName, QList<QPair<QString, QString>> files) {
  const auto name = validateSkillId(folderName);
  if (!name) co_return VoidResult::failure(badArgument("skillId", QStringLiteral("不是合法的 skill id")));
  if (files.isEmpty()) co_return VoidResult::failure(badArgument("files", QStringLiteral("没有可写入的文件")));
  if (const auto broken = checkLibraryFiles(files)) co_return VoidResult::failure(badArgument("files", *broken));
  QList<QPair<QString, QString>> accepted;
  for (const auto& [path, text] : files) {
    const auto valid = validateSkillRelativePath(path);
    if (!valid) co_return VoidResult::failure(badArgument("files", QStringLiteral("不是合法的 skill 内相对路径")));
    // Compared after normalisation, so "docs\a.md" and "docs/a.md" are one file: the later text
    // wins and the first position stays.
    const auto same = std::find_if(accepted.begin(), accepted.end(), [&](const auto& e) { return e.first == *valid; });
    if (same != accepted.end()) same->second = text;
    else accepted.append({*valid, text});
  }
  if (std::none_of(accepted.begin(), accepted.end(), [](const auto& e) { return e.first == u"SKILL.md"; }))
    co_return VoidResult::failure(badArgument("files", QStringLiteral("缺少主文件 SKILL.md")));
  const auto root = resolveRootNow();
  if (const auto* e = root.errorOrNull()) co_return VoidResult::failure(*e);

  const QString target = joinPath(root.value(), *name);
  // Staging sits in the same root as the target, so the swap is a rename between neighbours.
  const QString staging = joinPath(root.value(), u'.' + *name + QStringLiteral(".staging"));
  const QString rollback = joinPath(root.value(), QStringLiteral(".rollback"), *name + QStringLiteral("/replace"));
  // Copied out here so that the worker holds its own values and does not reach into the store.
  auto rename = renameFolder_;
  auto swapping = QtConcurrent::run([accepted, target, staging, rollback, rename]() -> std::optional<QString> {
    // Once the old folder has been deleted, a failed rename finds no target, and this copies the
    // rollback back into place. While a target exists it is left alone.
    auto fail = [&](const QString& why) -> std::optional<QString> {
      if (!QFileInfo::exists(target) && QFileInfo::exists(rollback)) copySkillTree(rollback, target);
      if (QFileInfo::exists(staging)) removeSkillTree(staging);
      return why;
    };
    if (!removeSkillTree(staging) || !QDir().mkpath(staging)) return fail(QStringLiteral("准备暂存文件夹失败"));
    for (const auto& [path, text] : accepted)
      if (const auto error = writeSkillBytes(joinPath(staging, path), text.toUtf8(), kInstallLog)) return fail(*error);
    // copySkillTree merges into a folder that is already there, so an older backup has to go first
    // or its files would mix with this one.
    if (!removeSkillTree(rollback)) return fail(QStringLiteral("清不掉旧的备份"));
    // A first install has no target and goes straight to the rename.
    if (QFileInfo::exists(target)) {
      if (!copySkillTree(target, rollback)) return fail(QStringLiteral("备份旧版本失败"));
      if (!removeSkillTree(target)) return fail(QStringLiteral("删除旧版本失败"));
    }
    const bool moved = rename ? rename(staging, target) : QDir().rename(staging, target);
    if (!moved) return fail(QStringLiteral("换上新版本失败"));
    return std::nullopt;
  });
  const std::optional<QString> failure = co_await std::move(swapping);
  if (failure) {
    logLine(kInstallLog, QStringLiteral("技能库的 skill 没有装上，原来的文件夹保持不动"), *name + QStringLiteral("：") + *failure);
    co_return VoidResult::failure(MutationError(*failure));
  }
  // Reached only after the swap succeeded, so listeners find the new folder in place.
  notifyInstalled(*name);
  co_return VoidResult::success();
}

}  // namespace pnd
