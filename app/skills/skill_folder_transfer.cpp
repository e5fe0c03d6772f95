/*
 * Copies skill folders into the skill root and out to an export folder, and words the results for
 * the user. An import is built in a staging folder and swapped in by renames, with the old folder
 * parked under .rollback until the new one is in place. An export writes straight to the target,
 * skill by skill, and carries on after a failure. Both compare resolved paths before deleting or
 * moving a skill folder, because a link can make one folder look like two.
 */
#include "skills/skill_folder_transfer.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "skills/skill_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace pnd {
namespace {

const QString kTransferLog = QStringLiteral("[skills]");

// The path with every link resolved; for a path that does not exist yet,
// its nearest existing parent resolved and the rest appended.
QString resolvedPath(const QString& path) {
  // Collects the missing tail while climbing. If /a/link points to /b and /a/link/new/x does not
  // exist, rest grows to "x", then "new/x", and the result is /b/new/x.
  QString rest;
  QString head = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  while (!head.isEmpty()) {
    const QString canonical = QFileInfo(head).canonicalFilePath();
    if (!canonical.isEmpty()) return rest.isEmpty() ? canonical : joinPath(canonical, rest);
    const QFileInfo info(head);
    rest = rest.isEmpty() ? info.fileName() : joinPath(info.fileName(), rest);
    const QString parent = info.path();
    // At the top of the file system the parent is the path itself; without this stop the loop
    // would not end.
    if (parent == head) break;
    head = parent;
  }
  return QDir::cleanPath(path);
}

bool exists(const QString& path) {
  const QFileInfo info(path);
  // QFileInfo::exists follows links and is false for a dangling one, which still occupies the
  // name; isSymLink catches that case.
  return info.exists() || info.isSymLink();
}

QString leftOutNote(int leftOut) {
  return leftOut > 0 ? QStringLiteral("，跳过 ") + QString::number(leftOut) + QStringLiteral(" 个链接或特殊文件") : QString();
}

SkillImportOutcome failure(QString message, QString name = {}) { return {std::move(message), true, std::move(name)}; }

// Front matter ends at a line of "---"; one inside a value would cut it.
QString singleFrontMatterValue(const QString& text) {
  static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
  static const QRegularExpression dashes(QStringLiteral("-{3,}"));
  QString value = text;
  // Line breaks become spaces so that the value stays on its line, and "a --- b" becomes "a — b"
  // so that the parser does not take it for the closing marker.
  value.replace(lineBreaks, QStringLiteral(" "));
  value.replace(dashes, QStringLiteral("—"));
  return trimmed(value);
}

}  // namespace

SkillImportOutcome importSkillFolder(const QString& root, const QString& picked, SkillImportOptions options) {
  const QFileInfo pickedInfo(picked);
  if (!pickedInfo.isDir()) return failure(QStringLiteral("找不到这个文件夹，可能被移走了。"));
  if (!QFileInfo(joinPath(picked, QString::fromUtf16(kSkillFileName))).isFile())
    return failure(QStringLiteral(
        "这个文件夹里没有 SKILL.md —— 一个 skill 就是一个文件夹，SKILL.md 要放在文件夹的根上（不是它下面的某个子文件夹里）。"));
  // A path ending in "/" has an empty last component: the destination
  // would be the root itself, which the replace step then deletes.
  const QString lastComponent = QFileInfo(QDir::cleanPath(picked)).fileName();
  const auto name = validateSkillId(lastComponent);
  // A name that validation would change is refused, so a folder is not imported under a name other
  // than its own.
  if (!name || *name != lastComponent)
    return failure(QStringLiteral("这个文件夹的名字不能当 skill 名用（「") + lastComponent + QStringLiteral("」），换个文件夹名再导入。"));
  if (!QDir().mkpath(root)) return failure(QStringLiteral("拷贝失败：无法创建技能目录 ") + root);

  const QString destination = joinPath(root, *name);
  const QString realPicked = resolvedPath(picked);
  const QString realDestination = resolvedPath(destination);
  if (realPicked == realDestination)
    return failure(QStringLiteral("这就是 skill 目录本身，不用导入 —— 想让它出现在列表里，点上面的「刷新」。"), *name);
  // A picked folder inside the destination would be moved away and deleted with the old copy; one
  // that contains the destination could be copied into itself.
  if (isPathInside(realPicked, realDestination) || isPathInside(realDestination, realPicked))
    return failure(QStringLiteral("选的文件夹和技能目录里的「") + *name +
                       QStringLiteral("」互相包含，拷进去会把自己套进自己，没有导入。"),
                   *name);

  // All folder moves of the import go through here, so options.renameFolder can replace each of
  // them.
  auto rename = [&](const QString& from, const QString& to) {
    return options.renameFolder ? options.renameFolder(from, to) : QDir().rename(from, to);
  };
  // The staging folder, ".notes.staging" for "notes", sits beside the destination. The copy can
  // fail halfway while the installed skill is still untouched.
  const QString staging = joinPath(root, u'.' + *name + QStringLiteral(".staging"));
  if (!removeSkillTree(staging)) return failure(QStringLiteral("拷贝失败：清不掉上次留下的暂存文件夹 ") + staging, *name);
  const SkillTreeCopy copy = copySkillTreeCounting(picked, staging);
  if (!copy.ok()) {
    removeSkillTree(staging);
    return failure(QStringLiteral("拷贝失败：") + *copy.error, *name);
  }
  // Recorded before any move: the later steps need to know whether there was an old folder, and by
  // then its name is free.
  const bool existed = exists(destination);
  const QString rollback = joinPath(root, QStringLiteral(".rollback"), *name + QStringLiteral("/replace"));
  if (existed) {
    // The order matters: a stale rollback copy goes first, then the parent is made, and only then
    // does the old folder move. A failure in the first two leaves the installed skill where it
    // was.
    if (!removeSkillTree(rollback) || !QDir().mkpath(QFileInfo(rollback).path()) || !rename(destination, rollback)) {
      removeSkillTree(staging);
      return failure(QStringLiteral("拷贝失败：原来的 ") + *name + QStringLiteral(" 挪不开，可能被别的程序占着"), *name);
    }
  }
  if (!rename(staging, destination)) {
    // The old folder goes back only if the name is free. If that move fails too, the rollback copy
    // is kept and its place logged, since it holds the old skill.
    if (existed && !exists(destination) && !rename(rollback, destination))
      logLine(kTransferLog, QStringLiteral("导入失败后放回旧的 skill 也没成功，旧文件夹在这里"), rollback);
    removeSkillTree(staging);
    return failure(QStringLiteral("拷贝失败：新的文件夹放不进技能目录，原来的保持不动"), *name);
  }
  if (existed) {
    // The old copy is deleted only here, once the new folder has its final name.
    removeSkillTree(rollback);
    // Empty parents only: another skill's rollback copy stays.
    QDir().rmdir(QFileInfo(rollback).path());
    // QDir::rmdir removes only an empty folder.
    QDir().rmdir(joinPath(root, QStringLiteral(".rollback")));
  }
  const QString counted = QStringLiteral("（共 ") + QString::number(copy.files) + QStringLiteral(" 个文件，含附属文件") +
                          leftOutNote(copy.leftOut) + QStringLiteral("）");
  return {QStringLiteral("导入完成：") + (existed ? QStringLiteral("更新 ") : QStringLiteral("新增 ")) + *name + counted, false,
          *name};
}

// Exports each skill on its own: a bad id, an occupied name or a failed copy is counted and the
// loop moves on. A target that cannot be created ends the call before any skill is tried.
SkillExportResult exportSkillFolders(const QList<SkillExportItem>& skills, const QString& target) {
  SkillExportResult result;
  result.target = target;
  if (!QDir().mkpath(target)) {
    result.targetError = QStringLiteral("无法创建文件夹 ") + target;
    return result;
  }
  const QString realTarget = resolvedPath(target);
  auto fail = [&](const QString& id, const QString& error) {
    ++result.failed;
    // Failures are all counted, but only the first keeps its text, for the summary.
    if (!result.firstFailure) result.firstFailure = id + QStringLiteral("（") + error + QStringLiteral("）");
  };
  for (const SkillExportItem& skill : skills) {
    const auto id = validateSkillId(skill.id);
    if (!id) {
      fail(skill.id, QStringLiteral("不是合法的 skill id"));
      continue;
    }
    const QString destination = joinPath(target, *id);
    const QString realDestination = resolvedPath(destination);
    // A skill without a folder on disk is still exported, as a single SKILL.md rendered from its
    // document.
    const bool hasFolder = !skill.folder.isEmpty() && QFileInfo(skill.folder).isDir();
    if (hasFolder) {
      const QString realSource = resolvedPath(skill.folder);
      // Its own folder as destination would be deleted first; a target inside
      // it would copy the folder into itself.
      if (realSource == realDestination || isPathInside(realSource, realTarget) ||
          isPathInside(realDestination, realSource)) {
        // Counted apart from failures, because the user's remedy is to choose another folder.
        // Exporting /out/notes to /out is such a case: source and destination are the same.
        ++result.skipped;
        continue;
      }
    }
    if (exists(destination)) {
      // Only an earlier export is replaced; anything else of that name is
      // the writer's own folder.
      if (!QFileInfo(joinPath(destination, QString::fromUtf16(kSkillFileName))).isFile()) {
        fail(*id, QStringLiteral("目标里已有同名文件夹，不是 skill，没动它"));
        continue;
      }
      // The old export is removed rather than copied over, so files the skill no longer has do not
      // linger.
      if (!removeSkillTree(destination)) {
        fail(*id, QStringLiteral("删不掉目标里旧的那份"));
        continue;
      }
    }
    if (hasFolder) {
      const SkillTreeCopy copy = copySkillTreeCounting(skill.folder, destination);
      result.files += copy.files;
      result.leftOut += copy.leftOut;
      if (!copy.ok()) {
        fail(*id, *copy.error);
        continue;
      }
    } else if (const auto error = writeSkillBytes(joinPath(destination, QString::fromUtf16(kSkillFileName)),
                                                  renderExportSkillMd(skill.document).toUtf8(), kTransferLog)) {
      fail(*id, *error);
      continue;
    } else {
      ++result.files;
    }
    ++result.exported;
  }
  return result;
}

// Writes the front-matter form that parseSkillFrontMatter reads. Only the name and description are
// cleaned; the body comes after the closing marker, so dashes in it do no harm.
QString renderExportSkillMd(const SkillDocument& document) {
  return QStringLiteral("---\nname: ") + singleFrontMatterValue(document.name) + QStringLiteral("\ndescription: ") +
         singleFrontMatterValue(document.description) + QStringLiteral("\nversion: 1.0.0\n---\n\n") + document.body;
}

// Names only the counts above zero: two added and one removed give two parts joined by a comma.
// With no change, a single part says the whole folder is up to date.
QString describeSkillRefresh(const SkillRefreshResult& r) {
  QStringList parts;
  if (r.added > 0) parts << QStringLiteral("新增 ") + QString::number(r.added) + QStringLiteral(" 个");
  if (r.updated > 0) parts << QStringLiteral("重载 ") + QString::number(r.updated) + QStringLiteral(" 个");
  if (r.removed > 0) parts << QStringLiteral("移除 ") + QString::number(r.removed) + QStringLiteral(" 个");
  if (parts.isEmpty()) parts << QStringLiteral("目录里的 ") + QString::number(r.total) + QStringLiteral(" 个都是最新的");
  return QStringLiteral("刷新完成：") + parts.join(QStringLiteral("，")) + QStringLiteral("（当前自定义 skill ") +
         QString::number(r.total) + QStringLiteral(" 个）");
}

QString describeSkillExport(const SkillExportResult& r) {
  if (r.targetError) return QStringLiteral("导出失败：") + *r.targetError;
  // With nothing exported, skips are reported ahead of failures, since choosing another folder is
  // the way forward.
  if (r.exported == 0 && r.skipped > 0)
    return QString::number(r.skipped) +
           QStringLiteral(" 个 skill 的来路目录就是导出目录，已跳过（那样会把自己的附属文件删掉）。请换一个空文件夹。");
  if (r.exported > 0) {
    QString text = QStringLiteral("已导出 ") + QString::number(r.exported) + QStringLiteral(" 个 skill（共 ") +
                   QString::number(r.files) + QStringLiteral(" 个文件") + leftOutNote(r.leftOut) + QStringLiteral("）到 ") +
                   r.target;
    if (r.skipped > 0) text += QStringLiteral("；") + QString::number(r.skipped) + QStringLiteral(" 个跳过（导出目录就是它自己的目录）");
    if (r.failed > 0) text += QStringLiteral("；") + QString::number(r.failed) + QStringLiteral(" 个失败：") + r.firstFailure.value_or(QString());
    return text;
  }
  // Reached when nothing was exported or skipped: either every skill failed, and the first reason
  // is shown, or the list was empty.
  return QStringLiteral("一个都没导出：") + r.firstFailure.value_or(QStringLiteral("没有可导出的 skill"));
}

}  // namespace pnd
