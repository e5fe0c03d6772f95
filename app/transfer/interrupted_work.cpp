#include "transfer/interrupted_work.h"

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/log.h"
#include "core/process_hooks.h"
#include "core/paths.h"
#include "projects/store/version_history_store.h"
#include "writing/manuscript_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace pnd {

namespace {

const QString kTag = QStringLiteral("[restore] ");

bool present(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool renamed(const QString& from, const QString& to) {
  return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool sameFileBytes(const QString& a, const QString& b) {
  QFile fa(a), fb(b);
  if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) return false;
  while (!fa.atEnd())
    if (fa.read(1 << 16) != fb.read(1 << 16)) return false;
  return true;
}

std::optional<QString> readText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = f.readAll();
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) return std::nullopt;
  return text;
}

QString text(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

Json textList(const QStringList& list) {
  Json out = Json::array();
  for (const QString& s : list) out.push_back(s.toStdString());
  return out;
}

QStringList readTextList(const Json& object, const char* key) {
  QStringList out;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const Json& v : *it)
    if (v.is_string()) out << QString::fromStdString(v.get<std::string>());
  return out;
}

// A replaced file that cannot be kept any other way stays beside its file.
std::optional<QString> keepBeside(const QString& aside, const QString& target) {
  const QString kept = freeAsidePath(target, QStringLiteral("before-restore"));
  if (!renamed(aside, kept)) return std::nullopt;
  return QFileInfo(kept).fileName();
}

// The previous text of a novel file as a version of it; false when no
// version holds it now.
bool keepAsVersion(const RestoreMove& move, const QString& previous) {
  const std::optional<ResolvedDocumentPath> place = resolveDocumentPath(move.novelRoot, move.novelPath);
  if (!place) return false;
  const VersionHistoryStore versions;
  // Kept already (the step ran before and was cut off): once is enough.
  const QList<DocumentVersion> kept = versions.list(place->key, move.novelRoot);
  if (!kept.isEmpty() && versions.readVersion(place->key, move.novelRoot, kept.first().id) == previous) return true;
  const auto saved = versions.saveVersion(previous, place->key, move.novelRoot, QString::fromUtf8(kRestoreVersionReason));
  if (const MutationError* e = saved.errorOrNull()) {
    logLine(kTag, QStringLiteral("恢复前的内容没能存进修改记录：") + move.target, e->message());
    return false;
  }
  return true;
}

void removeFolders(const QStringList& folders) {
  for (const QString& folder : folders)
    if (QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink()) QDir(folder).removeRecursively();
}

}  // namespace

std::optional<QString> writeRestoreJournal(const QString& path, const RestoreJournal& journal) {
  Json moves = Json::array();
  for (const RestoreMove& m : journal.moves) {
    Json move = Json::object();
    move["target"] = m.target.toStdString();
    move["staged"] = m.staged.toStdString();
    move["aside"] = m.aside.toStdString();
    move["appData"] = m.appData;
    move["novelRoot"] = m.novelRoot.toStdString();
    move["novelPath"] = m.novelPath.toStdString();
    moves.push_back(std::move(move));
  }
  Json out = Json::object();
  out["kind"] = "pendraleth-restore";
  out["placed"] = journal.placed;
  out["stagingFolders"] = textList(journal.stagingFolders);
  out["createdFolders"] = textList(journal.createdFolders);
  out["moves"] = std::move(moves);
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  options.createFolder = false;
  if (const auto failure = writeFileDurably(path, dumpJson(out), options)) {
    logLine(kTag, QStringLiteral("恢复的记录没写下来"), failure->text());
    return failure->reason;
  }
  return std::nullopt;
}

std::optional<RestoreJournal> readRestoreJournal(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const std::optional<Json> doc = parseJson(f.readAll());
  if (!doc || !doc->is_object() || text(*doc, "kind") != QStringLiteral("pendraleth-restore")) return std::nullopt;
  RestoreJournal journal;
  const auto placed = doc->find("placed");
  journal.placed = placed != doc->end() && placed->is_boolean() && placed->get<bool>();
  journal.stagingFolders = readTextList(*doc, "stagingFolders");
  journal.createdFolders = readTextList(*doc, "createdFolders");
  const auto moves = doc->find("moves");
  if (moves == doc->end() || !moves->is_array()) return std::nullopt;
  for (const Json& m : *moves) {
    if (!m.is_object()) return std::nullopt;
    RestoreMove move;
    move.target = text(m, "target");
    move.staged = text(m, "staged");
    move.aside = text(m, "aside");
    const auto app = m.find("appData");
    move.appData = app != m.end() && app->is_boolean() && app->get<bool>();
    move.novelRoot = text(m, "novelRoot");
    move.novelPath = text(m, "novelPath");
    if (move.target.isEmpty() || move.staged.isEmpty()) return std::nullopt;
    journal.moves.append(move);
  }
  return journal;
}

int rollBackRestore(const RestoreJournal& journal) {
  int putBack = 0;
  for (auto m = journal.moves.crbegin(); m != journal.moves.crend(); ++m) {
    if (!m->aside.isEmpty()) {
      // Moved aside (and perhaps replaced since): the aside copy is the
      // writer's file, whatever the target holds now or whether it is there.
      if (present(m->aside)) {
        if (renamed(m->aside, m->target)) ++putBack;
        else logLine(kTag, QStringLiteral("没能放回恢复前的文件：") + m->target, QString::fromLocal8Bit(std::strerror(errno)));
      }
    } else if (!present(m->staged) && present(m->target)) {
      // A file the restore brought, moved in already.
      if (::unlink(QFile::encodeName(m->target).constData()) == 0) ++putBack;
    }
  }
  for (auto it = journal.createdFolders.crbegin(); it != journal.createdFolders.crend(); ++it)
    ::rmdir(QFile::encodeName(*it).constData());
  return putBack;
}

KeptReplaced keepReplacedFiles(const RestoreJournal& journal) {
  KeptReplaced out;
  for (const RestoreMove& m : journal.moves) {
    if (m.aside.isEmpty() || !present(m.aside)) continue;
    if (sameFileBytes(m.aside, m.target)) continue;
    if (m.appData) {
      if (const auto kept = keepBeside(m.aside, m.target)) out.keptAside << *kept;
      continue;
    }
    if (m.novelRoot.isEmpty()) continue;
    const std::optional<QString> previous = readText(m.aside);
    if (previous && previous->trimmed().isEmpty()) continue;
    if (previous && keepAsVersion(m, *previous)) {
      ++out.versions;
      continue;
    }
    // Not text, or no version could be written: the file itself stays.
    if (const auto kept = keepBeside(m.aside, m.target)) out.keptAside << *kept;
  }
  return out;
}

namespace {
QString& stagingPlacesFolder() {
  static QString folder;
  return folder;
}

// The folders noted, once each, in their order.
QStringList readStagingPlaces(const QString& file) {
  QStringList places;
  const std::optional<QString> content = readText(file);
  if (!content) return places;
  for (const QString& line : content->split(u'\n', Qt::SkipEmptyParts)) {
    const QString clean = QDir::cleanPath(line.trimmed());
    if (!clean.isEmpty() && QDir::isAbsolutePath(clean) && !places.contains(clean)) places << clean;
  }
  return places;
}
}  // namespace

void setStagingPlacesFolder(const QString& supportFolder) { stagingPlacesFolder() = supportFolder; }

QString stagingPlacesFile(const QString& supportFolder) { return joinPath(supportFolder, QStringLiteral("staging_places.txt")); }

bool noteStagingPlace(const QString& parentFolder) {
  const QString support = stagingPlacesFolder();
  if (support.isEmpty()) return true;
  const QString file = stagingPlacesFile(support);
  const QString clean = QDir::cleanPath(QDir(parentFolder).absolutePath());
  if (readStagingPlaces(file).contains(clean)) return true;
  QDir().mkpath(support);
  if (const auto failure = appendLineDurably(file, clean.toUtf8())) {
    logLine(kTag, QStringLiteral("记不下临时文件夹的位置："), failure->text());
    return false;
  }
  return true;
}

bool isWorkStagingName(const QString& name) {
  static const QRegularExpression importing(QStringLiteral("^\\..+\\.importing-[0-9a-f]+$"));
  return name.startsWith(QLatin1String(kRestoreStagingPrefix)) || importing.match(name).hasMatch();
}

QStringList recoverInterruptedWork(const LocalDataFolders& folders) {
  QStringList lines;
  QStringList roots;
  for (const QString& root : {folders.works, folders.skills, folders.supportFolder, folders.dataFolder}) {
    if (root.isEmpty() || !QFileInfo(root).isDir()) continue;
    const QString clean = QDir::cleanPath(QDir(root).absolutePath());
    if (!roots.contains(clean)) roots << clean;
  }
  // Every staging folder of a restore, and which of them hold a record.
  QStringList staging, journals;
  for (const QString& root : std::as_const(roots)) {
    const QStringList names =
        QDir(root).entryList({QLatin1String(kRestoreStagingPrefix) + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
      const QString folder = joinPath(root, name);
      staging << folder;
      if (QFileInfo::exists(joinPath(folder, QLatin1String(kRestoreJournalName)))) journals << folder;
    }
  }
  QSet<QString> keep;
  QStringList lastToGo;
  for (const QString& folder : std::as_const(journals)) {
    const std::optional<RestoreJournal> journal = readRestoreJournal(joinPath(folder, QLatin1String(kRestoreJournalName)));
    if (!journal) {
      // A record that cannot be read is no ground to throw anything away.
      logLine(kTag, QStringLiteral("上次恢复的记录读不出来，留着没动："), folder);
      keep.insert(folder);
      for (const QString& other : staging) keep.insert(other);
      continue;
    }
    QString line = QStringLiteral("上次恢复被打断了：");
    if (journal->placed) {
      const KeptReplaced kept = keepReplacedFiles(*journal);
      line += QStringLiteral("已经把恢复做完");
      if (kept.versions > 0) line += QStringLiteral("，%1 章的现有内容先存进了修改记录").arg(kept.versions);
      if (!kept.keptAside.isEmpty()) line += QStringLiteral("，被替换的文件另存为 ") + summarizeNames(kept.keptAside);
      line += QStringLiteral("。");
    } else {
      const int putBack = rollBackRestore(*journal);
      line += putBack > 0 ? QStringLiteral("已经把 %1 个文件放回恢复前的样子。").arg(putBack)
                          : QStringLiteral("已经清掉做到一半的恢复，文件都是恢复前的样子。");
    }
    logLine(kTag, line);
    lines << line;
    // The record's own folder goes last: cut off again, the next start
    // finds the record and does the same once more.
    for (const QString& other : journal->stagingFolders)
      if (!samePath(other, folder)) removeFolders({other});
    lastToGo << folder;
  }
  for (const QString& folder : std::as_const(staging))
    if (!keep.contains(folder) && !lastToGo.contains(folder)) removeFolders({folder});
  removeFolders(lastToGo);
  // A package import cut off left its files in a folder that never took
  // the novel's name: nothing of the writer's is in it. It sits beside the
  // destination: in the works folder, or in a folder the writer chose,
  // which was noted before the import began.
  const QString placesFile = folders.supportFolder.isEmpty() ? QString() : stagingPlacesFile(folders.supportFolder);
  QStringList places;
  if (!folders.works.isEmpty()) places << QDir::cleanPath(QDir(folders.works).absolutePath());
  const QStringList noted = placesFile.isEmpty() ? QStringList() : readStagingPlaces(placesFile);
  for (const QString& place : noted)
    if (!places.contains(place)) places << place;
  for (const QString& place : std::as_const(places)) {
    if (!QFileInfo(place).isDir()) continue;
    const QStringList names =
        QDir(place).entryList({QStringLiteral(".*.importing-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
      if (!isWorkStagingName(name)) continue;
      logLine(QStringLiteral("[package] "), QStringLiteral("清掉上次没导入完的临时文件夹："), joinPath(place, name));
      removeFolders({joinPath(place, name)});
    }
  }
  // Every noted place has been looked at; the next import notes its own.
  if (!noted.isEmpty()) QFile::remove(placesFile);
  return lines;
}

QString writeFailureReason(int error, const QString& path) {
  reportSystemError(kTag, QStringLiteral("restore_write"), QStringLiteral("写不进 ") + path,
                    QString::fromLocal8Bit(std::strerror(error)));
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return QStringLiteral("磁盘空间不够");
    case EACCES:
    case EPERM:
      return QStringLiteral("没有写入的权限");
    case EROFS:
      return QStringLiteral("这个位置只能读不能写");
    case ENAMETOOLONG:
      return QStringLiteral("名字太长了");
    case EIO:
      return QStringLiteral("磁盘读写出错了");
    default:
      return QStringLiteral("系统没让写入");
  }
}

}  // namespace pnd
