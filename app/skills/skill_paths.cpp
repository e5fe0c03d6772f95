/*
 * Vets the names and paths that skills use and does the shared reading, writing, copying and
 * deleting of their folders. The validators only look at text and can run before anything is on
 * disk; callers are expected to join the value they return, not the raw input. The file functions
 * report trouble in three ways: by an error text, by a bool, or, for reading SKILL.md, by an
 * exception. The tree functions test for links before anything else, because the other file tests
 * look through them.
 */
#include "skills/skill_paths.h"

#include "core/atomic_write.h"
#include "core/host_platform.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "skills/skill_document.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <algorithm>

namespace pnd {
namespace {

bool hasControlCharacter(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

bool isLink(const QString& path) { return QFileInfo(path).isSymLink(); }

}  // namespace

std::optional<QString> platformDocumentsFolder() {
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (docs.isEmpty()) return std::nullopt;
  return docs;
}

// A lookup that was passed in has the last word: when it finds nothing, the platform folder is not
// tried instead.
std::optional<QString> defaultSkillsRoot(const DocumentsLookup& documents) {
  const auto docs = documents ? documents() : platformDocumentsFolder();
  if (!docs) return std::nullopt;
  return *docs + u'/' + QString::fromUtf16(kSkillsFolderName);
}

std::optional<QString> validateSkillId(const QString& text) {
  const QString id = trimmed(text);
  if (id.isEmpty() || id == u"." || id == u"..") return std::nullopt;
  if (id.contains(u'/') || id.contains(u'\\') || hasControlCharacter(id)) return std::nullopt;
  return id;
}

// Validation trims, so a folder called "notes " yields "notes", which differs, and is refused; an
// id could not lead back to it. None never equals a name.
bool isUsableSkillFolderName(const QString& name) { return validateSkillId(name) == name; }

// " docs\a.md " becomes "docs/a.md". "a//b" is refused for its empty segment, and "C:a" for its
// drive letter even without a slash after it.
std::optional<QString> validateSkillRelativePath(const QString& text) {
  const QString path = trimmed(text).replace(u'\\', u'/');
  if (path.isEmpty() || path.startsWith(u'/')) return std::nullopt;
  thread_local const QRegularExpression drive = ecmaRegex(QStringLiteral("^[A-Za-z]:"));
  if (drive.match(path).hasMatch()) return std::nullopt;
  const QStringList segments = path.split(u'/');
  for (const QString& s : segments)
    if (s.isEmpty() || s == u"." || s == u"..") return std::nullopt;
  return segments.join(u'/');
}

// Unlike validateSkillRelativePath this neither trims nor rewrites, and it accepts a "." segment.
// It only answers yes or no, so the caller goes on with its own spelling.
bool isSafePackagePath(const QString& path) {
  if (path.isEmpty()) return false;
  const QString p = QString(path).replace(u'\\', u'/');
  if (QDir::isAbsolutePath(p) || p.startsWith(u'/')) return false;
  for (const QString& s : p.split(u'/'))
    if (s.isEmpty() || s == u"..") return false;
  const QString normal = QDir::cleanPath(p);
  return normal != u".." && !normal.startsWith(QLatin1String("../"));
}

QString normalizePathKeepingUncPrefix(const QString& path) {
  if (path.isEmpty()) return {};
  if constexpr (kHostPlatform.pathSeparator() == u'\\') {
    auto isSep = [](QChar c) { return c == u'/' || c == u'\\'; };
    // Exactly two leading separators mark a server path; a third one means it is cleaned as a
    // plain path.
    if (path.size() >= 3 && isSep(path[0]) && isSep(path[1]) && !isSep(path[2])) {
      // The marker stands in for the two leading separators while cleanPath runs. "\\srv\a\..\b"
      // is cleaned as marker plus "srv\a\..\b", becomes marker plus "srv\b", and ends as
      // "\\srv\b".
      const QChar marker(0x0001);
      QString cleaned = QDir::toNativeSeparators(QDir::cleanPath(marker + path.mid(2)));
      return cleaned.replace(marker, QStringLiteral("\\\\"));
    }
    return QDir::toNativeSeparators(QDir::cleanPath(path));
  }
  return QDir::cleanPath(path);
}

std::optional<QString> readSkillMarkdown(const QString& folder, const QString& logPrefix) {
  const QString path = joinPath(folder, QString::fromUtf16(kSkillFileName));
  QFile file(path);
  // Opening comes first, and only a failure asks whether the file exists: a missing one is a
  // normal none, an unreadable one throws.
  if (!file.open(QIODevice::ReadOnly)) {
    if (!file.exists()) return std::nullopt;
    throw SkillFormatError(QStringLiteral("SKILL.md 读不了：") + file.errorString());
  }
  // Read one byte past the limit, so a file that grew after a size check is
  // still caught.
  const QByteArray bytes = file.read(kSkillMarkdownLimit + 1);
  if (bytes.size() > kSkillMarkdownLimit) {
    logLine(logPrefix, QStringLiteral("SKILL.md 超过 1 MB，这个技能不加载"), path);
    throw SkillFormatError(QStringLiteral("SKILL.md 超过 1 MB，不予读取"));
  }
  // Invalid UTF-8 turns into replacement characters here and is no failure; decodeStrictUtf8 is
  // the one that refuses it.
  return QString::fromUtf8(bytes);
}

QStringList listSkillFolderNames(const QString& root) {
  // Hidden entries are left out on purpose: ".<id>.staging" and ".rollback"
  // hold SKILL.md files that are not skills.
  QStringList names;
  const QDir dir(root);
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
    if (!isUsableSkillFolderName(name)) continue;
    if (QFileInfo(dir.filePath(name) + u'/' + QString::fromUtf16(kSkillFileName)).isFile()) names.append(name);
  }
  // The folder listing is unsorted, so sorting here gives callers the same order on every run.
  std::sort(names.begin(), names.end());
  return names;
}

// None means success, the reverse of the bool helpers in this file.
std::optional<QString> writeSkillBytes(const QString& path, const QByteArray& bytes, const QString& logTag) {
  const QString parent = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(parent)) return QStringLiteral("无法创建文件夹：") + parent;
  DurableWriteOptions options;
  options.logTag = logTag;
  options.backup = BackupStep::none;
  if (const auto failure = writeFileDurably(path, bytes, options)) return failure->text();
  return std::nullopt;
}

bool removeSkillTree(const QString& path) {
  const QFileInfo info(path);
  // The link test must come before exists(), which follows links: a link with a vanished target
  // would count as already gone and stay behind.
  if (info.isSymLink() || info.isFile()) return QFile::remove(path);
  if (!info.exists()) return true;
  // QDir::removeRecursively does not descend into inner links, but it would
  // empty the target of the top folder if that were one; that case is
  // handled above.
  return QDir(path).removeRecursively();
}

namespace {

// Recurses with one shared result, so the counts cover the whole tree and an error set deep inside
// stops every level above it.
void copyInto(const QString& from, const QString& to, SkillTreeCopy& result) {
  if (!QDir().mkpath(to)) {
    result.error = QStringLiteral("无法创建文件夹：") + to;
    return;
  }
  const QDir source(from);
  // Hidden entries are listed so that they get copied, and System brings in FIFOs, sockets and
  // devices so that they are counted as left out instead of passing unnoticed.
  const auto entries = source.entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
  for (const QFileInfo& e : entries) {
    const QString target = to + u'/' + e.fileName();
    // Tested before isDir and isFile, which look through a link and would copy what it points at.
    if (e.isSymLink()) {
      ++result.leftOut;
    } else if (e.isDir()) {
      copyInto(e.filePath(), target, result);
    } else if (e.isFile()) {
      // QFile::copy does not overwrite, so the old entry goes first. isLink also catches a link
      // whose target is missing, which exists() reports as absent.
      if (QFileInfo::exists(target) || isLink(target)) QFile::remove(target);
      QFile file(e.filePath());
      if (!file.copy(target)) result.error = QStringLiteral("拷贝 ") + e.filePath() + QStringLiteral(" 失败：") + file.errorString();
      else ++result.files;
    } else {
      // A FIFO, socket or device: opening one could block or read a device.
      ++result.leftOut;
    }
    if (result.error) return;
  }
}

}  // namespace

bool copySkillTree(const QString& from, const QString& to) { return copySkillTreeCounting(from, to).ok(); }

SkillTreeCopy copySkillTreeCounting(const QString& from, const QString& to) {
  SkillTreeCopy result;
  copyInto(from, to, result);
  return result;
}

std::optional<QString> decodeStrictUtf8(const QByteArray& bytes) {
  // Stateless: a sequence cut off at the end is an error too, not input
  // the decoder waits for.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace pnd
