/*
 * Keeps a works root's novels in order on disk: moves them to and from a recycle bin folder inside
 * the root, renames them and deletes binned entries for good. Paths are checked before anything
 * moves, and links are judged by lstat, so a link is handled as an entry and not as what it points
 * to. Moves go through moveWithRetry; a rename, or a restore that had to pick another name, is
 * followed by rewriteProjectJson so the record matches the folder. The two coroutines at the end
 * wait for open chapters to be flushed, then run the blocking work on a pool thread.
 */
#include "library/novel_shelf.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/path_revealer.h"
#include "projects/store/novel_file_check.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_paths.h"
#include "projects/store/store_errors.h"
#include "projects/store/stored_time.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <thread>

namespace pnd {

namespace {

const QString kOnlyInsideBin = QStringLiteral("只允许操作回收站里的东西");
// Five tries have four waits between them, so a move that keeps failing sleeps 480 ms in total
// before it reports the error.
constexpr int kMoveTries = 5;
constexpr std::chrono::milliseconds kMoveWait{120};
constexpr qint64 kMaxTimeMillis = 8'640'000'000'000'000;

// Ten or more digits, an underscore and a non-empty rest: "1700000000000_abc" splits into stamp
// and name, while "2024_abc" has too few digits and stays whole.
const QRegularExpression& binNamePattern() {
  static const QRegularExpression p(QStringLiteral("^(\\d{10,})_(.+)$"));
  return p;
}

// What is at the path itself, links not followed.
struct Lstat {
  bool exists = false;
  bool isLink = false;
  bool isDir = false;
  // Filled whenever exists is true; empty otherwise.
  std::optional<QDateTime> modified;
};

Lstat lstatOf(const QString& path) {
  struct stat st {};
  Lstat out;
  // Any lstat error, not just a missing entry, leaves exists false.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return out;
  out.exists = true;
  out.isLink = S_ISLNK(st.st_mode);
  out.isDir = S_ISDIR(st.st_mode);
  // Seconds and nanoseconds are joined into milliseconds with the remainder dropped: 12 s and
  // 345678901 ns give 12345.
  out.modified = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
  return out;
}

// Takes either slash as a separator and ignores trailing ones, so "a\b/" gives "b"; a path with no
// segments gives an empty string.
QString lastSegment(QString path) {
  path.replace(u'\\', u'/');
  const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
  return parts.isEmpty() ? QString() : parts.last();
}

// Works on the text alone: "/w/bin/../x" becomes "/w/x" without links being resolved. Callers that
// care about links must check them separately.
QString absoluteClean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Hidden and System bring in dot files, dangling links and special files. An entry left out of
// this listing would stay behind and make the rmdir in removeWithoutFollowing fail.
QDir::Filters allEntries() { return QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System; }

// Deletes the entry; a link is unlinked, never followed, and folders are
// emptied without entering the links inside them.
VoidResult removeWithoutFollowing(const QString& path) {
  const Lstat st = lstatOf(path);
  // An entry that is already gone counts as deleted.
  if (!st.exists) return VoidResult::success();
  // A link to a folder has isDir false here, as lstat describes the link itself, so it falls
  // through to unlink and its target keeps its contents. Real folders are emptied first because
  // rmdir takes only empty ones; the first error stops the walk and leaves the rest in place.
  if (st.isDir) {
    const QDir dir(path);
    for (const QString& name : dir.entryList(allEntries(), QDir::NoSort)) {
      VoidResult r = removeWithoutFollowing(dir.filePath(name));
      if (r.isFailure()) return r;
    }
    if (::rmdir(QFile::encodeName(path).constData()) != 0)
      return VoidResult::failure(fileSystemError(QStringLiteral("删不掉文件夹"), path, systemReason(errno)));
    return VoidResult::success();
  }
  if (::unlink(QFile::encodeName(path).constData()) != 0)
    return VoidResult::failure(fileSystemError(QStringLiteral("删不掉文件"), path, systemReason(errno)));
  return VoidResult::success();
}

// A linked bin would send moves and deletes to wherever the link points. A missing bin passes,
// which lets the first move create it.
VoidResult binIsUsable(const QString& worksRoot) {
  const QString bin = novelRecycleBinPath(worksRoot);
  if (lstatOf(bin).isLink) return VoidResult::failure(fileSystemError(QStringLiteral("回收站文件夹是一个链接，不动它"), bin));
  return VoidResult::success();
}

std::optional<QDateTime> stampTime(const QString& entryName) {
  const auto m = binNamePattern().match(entryName);
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 ms = m.captured(1).toLongLong(&ok);
  // Digits that overflow 64 bits or lie beyond the limit count as no stamp, so listRecycleBin
  // falls back to the modification time.
  if (!ok || ms > kMaxTimeMillis || ms < -kMaxTimeMillis) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(ms);
}

}  // namespace

QString novelRecycleBinPath(const QString& worksRoot) {
  return QDir::cleanPath(worksRoot) + u'/' + QString::fromUtf16(kNovelRecycleBinName);
}

// Returns the message to show, or nothing when the name can be used. The text is taken as it is,
// so renameNovel trims it beforehand.
std::optional<QString> novelNameProblem(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("名字不能为空");
  if (name == u"." || name == u"..") return QStringLiteral("名字不能是 . 或 ..");
  if (name.startsWith(u'.')) return QStringLiteral("名字不能以 . 开头（这样的文件夹作品库里看不到）");
  static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
  for (QChar c : name) {
    if (forbidden.contains(c)) return QStringLiteral("名字里不能有 \\ / : * ? \" < > |");
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return QStringLiteral("名字里不能有控制字符");
  }
  // The limit is on UTF-8 bytes, not characters: at three bytes each, 85 common Chinese characters
  // fit (255) and 86 do not (258).
  if (name.toUtf8().size() > 255) return QStringLiteral("名字太长了（最多 255 字节）");
  return std::nullopt;
}

QString originalNovelName(const QString& entryName) {
  const auto m = binNamePattern().match(entryName);
  return m.hasMatch() ? m.captured(2) : entryName;
}

// Guards restore and delete with two tests: first on the cleaned text of the path, then on the
// real location of its parent folder. Both must pass, since the text alone says nothing about
// links on the way.
VoidResult ensureInsideRecycleFolder(const QString& worksRoot, const QString& path) {
  const QString bin = absoluteClean(novelRecycleBinPath(worksRoot));
  const QString target = absoluteClean(path);
  const auto refuse = [&] { return VoidResult::failure(fileSystemError(kOnlyInsideBin, path)); };
  // The added slash keeps out neighbours that share the prefix: with the bin at /w/bin, /w/bin2/x
  // is refused. The bin itself is refused too, so it can't be handled as one of its own entries.
  if (target == bin || !target.startsWith(bin + u'/')) return refuse();
  if (lstatOf(bin).isLink) return refuse();
  // The folders above the entry must really be the bin (or inside it) once
  // their links are resolved; the entry itself is taken as it is.
  const QString binReal = QFileInfo(bin).canonicalFilePath();
  // The parent is resolved, not the entry: an entry that is a link would resolve to its target and
  // could no longer be restored or deleted as a link.
  const QString parentReal = QFileInfo(QFileInfo(target).absolutePath()).canonicalFilePath();
  // canonicalFilePath is empty for a path that doesn't exist. An empty binReal would turn the
  // prefix test below into "starts with /", which every absolute path meets.
  if (binReal.isEmpty() || parentReal.isEmpty()) return refuse();
  if (parentReal != binReal && !parentReal.startsWith(binReal + u'/')) return refuse();
  return VoidResult::success();
}

qint64 countMarkdownFiles(const QString& path) {
  const Lstat st = lstatOf(path);
  if (!st.exists) return 0;
  if (!st.isDir) return lastSegment(path).toLower().endsWith(QStringLiteral(".md")) ? 1 : 0;
  qint64 count = 0;
  const QDir dir(path);
  for (const QString& name : dir.entryList(allEntries(), QDir::NoSort)) {
    // Dot names are passed over, folders with all they contain included. The path given by the
    // caller is not tested this way.
    if (name.startsWith(u'.')) continue;
    const QString child = dir.filePath(name);
    const Lstat c = lstatOf(child);
    // Only real folders are entered, so links can't lead the count outside or round in a loop; a
    // link is counted by its own name.
    if (c.isDir) count += countMarkdownFiles(child);
    else if (name.toLower().endsWith(QStringLiteral(".md"))) ++count;
  }
  return count;
}

NovelShelf::NovelShelf() : NovelShelf(Options{}) {}

// Fills in each function the caller left empty, so the methods can call the clock, the sleep and
// the rename without testing them.
NovelShelf::NovelShelf(Options options) : options_(std::move(options)) {
  if (!options_.nowMillis) options_.nowMillis = [] { return QDateTime::currentMSecsSinceEpoch(); };
  if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // A replacement must return false on failure and set errno, because moveWithRetry builds its
  // message from it.
  if (!options_.rename)
    options_.rename = [](const QString& from, const QString& to) {
      return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    };
}

// The loop has no end condition of its own: it leaves on the first success or on the fifth
// failure.
VoidResult NovelShelf::moveWithRetry(const QString& from, const QString& to) const {
  for (int attempt = 1;; ++attempt) {
    if (options_.rename(from, to)) return VoidResult::success();
    // Saved at once, before later calls can change errno.
    const int err = errno;
    if (attempt >= kMoveTries)
      return VoidResult::failure(fileSystemError(QStringLiteral("移动失败"), from + QStringLiteral(" → ") + to, systemReason(err)));
    options_.sleep(kMoveWait);
  }
}

MutationResult<QString> NovelShelf::moveNovelToRecycleBin(const QString& novelFolder, const QString& worksRoot) const {
  using Result = MutationResult<QString>;
  // A link to a folder has isDir false and is refused, so only a real folder goes to the bin.
  const Lstat st = lstatOf(novelFolder);
  if (!st.exists || !st.isDir) return Result::failure(fileSystemError(QStringLiteral("找不到这本小说"), novelFolder));
  if (auto usable = binIsUsable(worksRoot); usable.isFailure()) return Result::failure(*usable.errorOrNull());
  const QString bin = novelRecycleBinPath(worksRoot);
  if (!QDir().mkpath(bin)) return Result::failure(fileSystemError(QStringLiteral("建不了回收站文件夹"), bin));
  const QString name = lastSegment(novelFolder);
  QString target = bin + u'/' + name;
  // The stamp is added only when the plain name is taken: at clock 1700000000000, "abc" becomes
  // "1700000000000_abc". That is the form binNamePattern reads back, so stampTime finds the time
  // and originalNovelName the title. The lstat test also catches a dangling link, which exists()
  // misses.
  if (QFileInfo::exists(target) || lstatOf(target).exists)
    target = bin + u'/' + QString::number(options_.nowMillis()) + u'_' + name;
  if (auto moved = moveWithRetry(novelFolder, target); moved.isFailure()) return Result::failure(*moved.errorOrNull());
  return Result::success(target);
}

MutationResult<QList<NovelRecycleBinEntry>> NovelShelf::listRecycleBin(const QString& worksRoot) const {
  using Result = MutationResult<QList<NovelRecycleBinEntry>>;
  const QString bin = novelRecycleBinPath(worksRoot);
  const Lstat st = lstatOf(bin);
  // No bin yet means nothing was deleted, so the list is empty and not an error.
  if (!st.exists) return Result::success({});
  if (auto usable = binIsUsable(worksRoot); usable.isFailure()) return Result::failure(*usable.errorOrNull());
  if (!st.isDir) return Result::failure(fileSystemError(QStringLiteral("回收站不是文件夹"), bin));
  const QDir dir(bin);
  if (!dir.isReadable()) return Result::failure(fileSystemError(QStringLiteral("读不了回收站"), bin));
  QList<NovelRecycleBinEntry> out;
  for (const QString& name : dir.entryList(allEntries(), QDir::NoSort)) {
    NovelRecycleBinEntry e;
    e.entryName = name;
    e.displayName = originalNovelName(name);
    e.path = bin + u'/' + name;
    const Lstat child = lstatOf(e.path);
    e.isFolder = child.isDir;
    e.markdownCount = countMarkdownFiles(e.path);
    e.deletedAt = stampTime(name);
    // Entries binned under their plain name carry no stamp; their own modification time stands in
    // for the deletion time.
    if (!e.deletedAt) e.deletedAt = child.modified;
    out.append(std::move(e));
  }
  // Dated entries come before undated ones, newest first, with the name deciding ties. The
  // has_value comparison comes first so that times are compared only when both exist.
  std::sort(out.begin(), out.end(), [](const NovelRecycleBinEntry& a, const NovelRecycleBinEntry& b) {
    if (a.deletedAt.has_value() != b.deletedAt.has_value()) return a.deletedAt.has_value();
    if (a.deletedAt && *a.deletedAt != *b.deletedAt) return *a.deletedAt > *b.deletedAt;
    return a.displayName < b.displayName;
  });
  return Result::success(std::move(out));
}

// Finds a path in the works root where nothing is, links included. It only looks and creates
// nothing, so the caller should move soon after.
MutationResult<QString> NovelShelf::freeRestorePath(const QString& worksRoot, const QString& name) const {
  const QString root = QDir::cleanPath(worksRoot);
  const QString n = lastSegment(name);
  const QString direct = root + u'/' + n;
  if (!lstatOf(direct).exists) return MutationResult<QString>::success(direct);
  const qsizetype dot = n.lastIndexOf(u'.');
  // The number goes before the extension: "abc.md" becomes "abc（已还原 1）.md". A dot at position 0
  // starts no extension, so ".abc" stays whole.
  const QString stem = dot > 0 ? n.left(dot) : n;
  const QString ext = dot > 0 ? n.mid(dot) : QString();
  for (int k = 1; k <= 999; ++k) {
    const QString candidate = root + u'/' + stem + QStringLiteral("（已还原 ") + QString::number(k) + QStringLiteral("）") + ext;
    if (!lstatOf(candidate).exists) return MutationResult<QString>::success(candidate);
  }
  return MutationResult<QString>::failure(fileSystemError(QStringLiteral("还原失败：这个位置实在腾不出来了"), n));
}

MutationResult<QPair<QString, QString>> NovelShelf::restoreFromRecycleBin(const QString& entryPath,
                                                                         const QString& worksRoot) const {
  using Result = MutationResult<QPair<QString, QString>>;
  if (auto inside = ensureInsideRecycleFolder(worksRoot, entryPath); inside.isFailure())
    return Result::failure(*inside.errorOrNull());
  const Lstat st = lstatOf(entryPath);
  if (!st.exists) return Result::failure(fileSystemError(QStringLiteral("回收站里已经没有它了"), entryPath));
  if (!QDir().mkpath(worksRoot)) return Result::failure(fileSystemError(QStringLiteral("建不了小说目录"), worksRoot));
  // The stamp is taken off before a free path is sought, so "1700000000000_abc" returns as "abc"
  // if that name is free.
  const QString name = originalNovelName(lastSegment(entryPath));
  auto target = freeRestorePath(worksRoot, name);
  if (target.isFailure()) return Result::failure(*target.errorOrNull());
  if (auto moved = moveWithRetry(entryPath, target.value()); moved.isFailure()) return Result::failure(*moved.errorOrNull());
  const QString finalName = lastSegment(target.value());
  // The record needs rewriting only when a number was added; losing the stamp alone brings back
  // the name it had before. Single files have no record.
  if (finalName != name && st.isDir) {
    if (auto rewritten = rewriteProjectJson(target.value(), finalName); rewritten.isFailure())
      return Result::failure(*rewritten.errorOrNull());
  }
  return Result::success({finalName, target.value()});
}

VoidResult NovelShelf::deleteFromRecycleBin(const QString& entryPath, const QString& worksRoot) const {
  if (auto inside = ensureInsideRecycleFolder(worksRoot, entryPath); inside.isFailure()) return inside;
  // Deletes the same cleaned form of the path that the check compared, so a ".." in the input
  // can't make the two differ.
  return removeWithoutFollowing(absoluteClean(entryPath));
}

// Each entry passes through deleteFromRecycleBin and its check again, and the first failure ends
// the run. The count is that of the listing, which by then equals the number deleted; a missing
// bin gives 0.
MutationResult<int> NovelShelf::emptyRecycleBin(const QString& worksRoot) const {
  auto listed = listRecycleBin(worksRoot);
  if (listed.isFailure()) return MutationResult<int>::failure(*listed.errorOrNull());
  for (const NovelRecycleBinEntry& e : listed.value()) {
    VoidResult r = deleteFromRecycleBin(e.path, worksRoot);
    if (r.isFailure()) return MutationResult<int>::failure(*r.errorOrNull());
  }
  return MutationResult<int>::success(int(listed.value().size()));
}

MutationResult<QString> NovelShelf::renameNovel(const QString& novelFolder, const QString& newName) const {
  using Result = MutationResult<QString>;
  const QString n = trimmed(newName);
  // An empty name is reported without a path, since the message concerns the input and not the
  // folder.
  if (const auto problem = novelNameProblem(n)) return Result::failure(fileSystemError(*problem, n.isEmpty() ? QString() : novelFolder));
  const Lstat st = lstatOf(novelFolder);
  if (!st.exists || !st.isDir) return Result::failure(fileSystemError(QStringLiteral("找不到这本小说"), novelFolder));
  // The record is rewritten after the move: a novel whose record would be
  // written through a link out of it is refused before anything moves.
  if (const std::optional<QString> refused = novelLinkedOutRefusal(novelFolder))
    return Result::failure(MutationError(*refused, MutationErrorCode::pathEscape));
  // Made absolute and clean so that the parent can be taken from it and the comparison with target
  // below holds for relative paths or a trailing slash.
  const QString folder = absoluteClean(novelFolder);
  const QString target = QFileInfo(folder).absolutePath() + u'/' + n;
  // Linux names are case-sensitive: a change of case only is a real rename.
  if (target == folder) return Result::success(novelFolder);
  // Needed because rename(2) can replace an existing empty folder without an error; the lstat test
  // adds dangling links.
  if (QFileInfo::exists(target) || lstatOf(target).exists)
    return Result::failure(fileSystemError(QStringLiteral("已经有同名文件夹了"), target));
  if (auto moved = moveWithRetry(folder, target); moved.isFailure()) return Result::failure(*moved.errorOrNull());
  if (auto rewritten = rewriteProjectJson(target, n); rewritten.isFailure()) return Result::failure(*rewritten.errorOrNull());
  return Result::success(target);
}

// Brings name, folder path, update time and brief title in the record into line with the folder.
// It must run after the move, as novelFolder is both where the record is read and what is written
// into it.
VoidResult NovelShelf::rewriteProjectJson(const QString& novelFolder, const QString& name) const {
  // Checked here as well because restoreFromRecycleBin arrives without having made this test,
  // unlike renameNovel.
  if (const std::optional<QString> refused = novelLinkedOutRefusal(novelFolder))
    return VoidResult::failure(MutationError(*refused, MutationErrorCode::pathEscape));
  const QString path = novelFolder + u'/' + layout::projectRecordFile();
  // A folder without a record is a valid novel folder, so there is nothing to do and that is
  // success.
  if (!QFileInfo::exists(path)) return VoidResult::success();
  QString error;
  const auto text = readUtf8File(path, &error);
  if (!text) return VoidResult::failure(fileSystemError(QStringLiteral("读取项目文件失败"), path, error));
  const auto json = parseJson(text->toUtf8(), &error);
  if (!json) return VoidResult::failure(formatError(QStringLiteral("项目文件不是有效的 JSON：") + error));
  // Valid JSON that isn't an object has no fields to set and is left as it is.
  if (!json->is_object()) return VoidResult::success();
  // Edits a copy of the whole record, so fields not named here are written back with their values.
  Json out = *json;
  out["name"] = toStd(name);
  out["directoryPath"] = toStd(novelFolder);
  out["updatedAt"] = toStd(StoredTime::now().toText());
  // The title is set only inside an existing brief; none is created for a record that lacks one.
  if (auto brief = out.find("projectBrief"); brief != out.end() && brief->is_object()) (*brief)["title"] = toStd(name);
  return files_.writeTextNow(path, QString::fromUtf8(dumpJson(out)));
}

// The result is an error message, empty on success. An empty relative path reveals the root
// itself, and backslashes become slashes: "/w/abc" with "x\y.md" gives "/w/abc/x/y.md".
std::optional<QString> revealProjectPath(const PathRevealFunction& reveal, const QString& root, const QString& relative) {
  QString path = root;
  if (!relative.isEmpty()) path += u'/' + QString(relative).replace(u'\\', u'/');
  if (!reveal) return QStringLiteral("当前平台暂不支持在文件管理器中显示。");
  return reveal(path);
}

PathRevealFunction systemPathRevealer() {
  return [](const QString& path) -> std::optional<QString> {
    const platform::RevealOutcome outcome = platform::PathRevealer().reveal(path);
    if (outcome.status == platform::RevealStatus::success) return std::nullopt;
    // Puts in a text when the platform gives none, so a failure still reaches the user with
    // something to read.
    return outcome.message.isEmpty() ? QStringLiteral("没能在文件管理器中打开：") + path : outcome.message;
  };
}

// The parameters are taken by value because the coroutine outlives the call: references could
// dangle once it is suspended.
QCoro::Task<MutationResult<QString>> renameNovelAfterFlush(NovelShelf shelf, QString folder, QString name,
                                                          std::function<QCoro::Task<void>()> flushOpenChapters) {
  // The flush has to finish before the folder moves, or a late save would still aim at the old
  // path. An empty function means there is nothing to wait for.
  if (flushOpenChapters) {
    auto flushing = flushOpenChapters();
    co_await std::move(flushing);
  }
  // Runs on a pool thread since the move does disk work and may sleep between tries. The lambda
  // holds its own copies, so it depends on nothing in this frame.
  auto renaming = QtConcurrent::run([shelf, folder, name] { return shelf.renameNovel(folder, name); });
  co_return co_await std::move(renaming);
}

QCoro::Task<MutationResult<QString>> moveNovelToRecycleBinAfterFlush(
    NovelShelf shelf, QString folder, QString worksRoot, std::function<QCoro::Task<void>()> flushOpenChapters) {
  // Same order as in the rename: pending chapter text must be on disk first, so that it travels to
  // the bin with the folder.
  if (flushOpenChapters) {
    auto flushing = flushOpenChapters();
    co_await std::move(flushing);
  }
  auto moving = QtConcurrent::run([shelf, folder, worksRoot] { return shelf.moveNovelToRecycleBin(folder, worksRoot); });
  co_return co_await std::move(moving);
}

}  // namespace pnd
