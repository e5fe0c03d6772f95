#include "transfer/interrupted_work.h"

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/log.h"
#include "core/process_hooks.h"
#include "core/paths.h"
#include "transfer/outside_text.h"
#include "projects/store/version_history_store.h"
#include "writing/manuscript_store.h"

#include <QDateTime>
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

// The four roots a restore may write below, cleaned, existing ones only.
QStringList rootsOf(const LocalDataFolders& folders) {
  QStringList roots;
  for (const QString& root : {folders.works, folders.skills, folders.supportFolder, folders.dataFolder}) {
    if (root.isEmpty() || !QFileInfo(root).isDir()) continue;
    const QString clean = QDir::cleanPath(QDir(root).absolutePath());
    if (!roots.contains(clean)) roots << clean;
  }
  return roots;
}

QString cleanRoot(const QString& root) { return root.isEmpty() ? QString() : QDir::cleanPath(QDir(root).absolutePath()); }

bool cleanAbsolute(const QString& path) {
  return !path.isEmpty() && QDir::isAbsolutePath(path) && QDir::cleanPath(path) == path;
}

bool realFolder(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Missing, or a plain file (never a link, a folder or a device).
bool plainFileOrMissing(const QString& path) {
  struct stat st;
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

// Whether `path` lies strictly inside `root` and is reached from it without
// passing a link: the one confinement rule resolves both, and the resolved
// place must be the place the text names.
bool reachedWithoutLink(const QString& root, const QString& path) {
  if (root.isEmpty() || !cleanAbsolute(path) || samePath(root, path) || !isPathInside(root, path)) return false;
  const QString rel = path.mid(root.size() + (root.endsWith(u'/') ? 0 : 1));
  const std::optional<QString> realRoot = confinedPath(root, QStringLiteral("."));
  const std::optional<QString> real = confinedPath(root, rel);
  return realRoot && real && *real == joinPath(*realRoot, rel);
}

// The visible place for a text of `target` that cannot go back: inside its
// novel when that is still there, else in the works folder; the path below
// it that of the target below its root.
QString notPutBackPlace(const QString& target, const LocalDataFolders& folders, QString* base) {
  const QString works = cleanRoot(folders.works);
  QString root;
  for (const QString& r : rootsOf(folders))
    if (!samePath(r, target) && isPathInside(r, target) && r.size() > root.size()) root = r;
  QString rel = root.isEmpty() ? QFileInfo(target).fileName() : target.mid(root.size() + 1);
  const QString home = works.isEmpty() ? (root.isEmpty() ? QFileInfo(target).absolutePath() : root) : works;
  *base = joinPath(home, QString::fromUtf8(kNotPutBackFolder));
  if (!works.isEmpty() && root == works && rel.contains(u'/')) {
    const QString novel = joinPath(works, rel.section(u'/', 0, 0));
    if (realFolder(novel) && !rel.section(u'/', 0, 0).startsWith(u'.')) {
      *base = joinPath(novel, QString::fromUtf8(kNotPutBackFolder));
      rel = rel.section(u'/', 1);
    }
  }
  return joinPath(*base, rel);
}

// Moves a text of the writer's to `place` (its folders made, none of them
// through a link; copied when the rename cannot cross file systems); the
// path it now has, or nothing when it stays where it was.
std::optional<QString> moveToVisible(const QString& from, QString place, const QString& base) {
  const QString home = QFileInfo(base).absolutePath();
  if (!QDir().mkpath(QFileInfo(place).absolutePath()) || !reachedWithoutLink(home, place)) {
    logLine(kTag, QStringLiteral("放不进恢复前的文件夹："), place);
    return std::nullopt;
  }
  if (present(place)) place = freeAsidePath(place, QStringLiteral("before-restore"));
  if (renamed(from, place)) return place;
  if (errno != EXDEV) {
    logLine(kTag, QStringLiteral("放不进恢复前的文件夹：") + place, QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
  }
  QFile in(from);
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  if (const auto failure = writeFileDurably(place, in.readAll(), options)) {
    logLine(kTag, QStringLiteral("放不进恢复前的文件夹"), failure->text());
    return std::nullopt;
  }
  ::unlink(QFile::encodeName(from).constData());
  return place;
}

void keepVisible(const QString& aside, const QString& target, const LocalDataFolders& folders, NotPutBack& out) {
  QString base;
  const QString place = notPutBackPlace(target, folders, &base);
  if (moveToVisible(aside, place, base)) {
    ++out.moved;
    if (!out.movedTo.contains(base)) out.movedTo << base;
  } else {
    ++out.stuck;
  }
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
    if (realFolder(folder)) QDir(folder).removeRecursively();
}

qint64 nowMillis() { return QDateTime::currentMSecsSinceEpoch(); }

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
  out["startedAt"] = journal.startedAt > 0 ? journal.startedAt : nowMillis();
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

namespace {

std::optional<RestoreMove> moveOf(const Json& m) {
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
  return move;
}

// Read without following a link: the record itself is a plain file.
std::optional<QByteArray> recordBytes(const QString& path) {
  struct stat st;
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.readAll();
}

}  // namespace

std::optional<RestoreJournal> readRestoreJournal(const QString& path) {
  const std::optional<QByteArray> bytes = recordBytes(path);
  if (!bytes) return std::nullopt;
  const std::optional<Json> doc = parseJson(*bytes);
  if (!doc || !doc->is_object() || text(*doc, "kind") != QStringLiteral("pendraleth-restore")) return std::nullopt;
  RestoreJournal journal;
  const auto placed = doc->find("placed");
  journal.placed = placed != doc->end() && placed->is_boolean() && placed->get<bool>();
  const auto started = doc->find("startedAt");
  if (started != doc->end() && started->is_number_integer()) journal.startedAt = started->get<qint64>();
  journal.stagingFolders = readTextList(*doc, "stagingFolders");
  journal.createdFolders = readTextList(*doc, "createdFolders");
  const auto moves = doc->find("moves");
  if (moves == doc->end() || !moves->is_array()) return std::nullopt;
  for (const Json& m : *moves) {
    const std::optional<RestoreMove> move = moveOf(m);
    if (!move) return std::nullopt;
    journal.moves.append(*move);
  }
  return journal;
}

std::optional<QString> restoreJournalProblem(const RestoreJournal& journal, const QString& recordFolder,
                                             const LocalDataFolders& folders) {
  const QStringList roots = rootsOf(folders);
  const QString works = cleanRoot(folders.works);
  const QString skills = cleanRoot(folders.skills);
  const auto shown = [](const QString& path) { return quoteOutside(path); };
  if (!journal.stagingFolders.contains(recordFolder)) return QStringLiteral("它没有记下自己所在的文件夹");
  for (const QString& folder : journal.stagingFolders) {
    if (!cleanAbsolute(folder) || !roots.contains(QFileInfo(folder).absolutePath()) ||
        !QFileInfo(folder).fileName().startsWith(QLatin1String(kRestoreStagingPrefix)) ||
        (present(folder) && !realFolder(folder)))
      return QStringLiteral("它要清掉的 ") + shown(folder) + QStringLiteral(" 不是恢复用的临时文件夹");
  }
  for (const RestoreMove& m : journal.moves) {
    const QString stagingFolder = QFileInfo(m.staged).absolutePath();
    if (!cleanAbsolute(m.staged) || !journal.stagingFolders.contains(stagingFolder) || !plainFileOrMissing(m.staged))
      return QStringLiteral("它记的临时文件 ") + shown(m.staged) + QStringLiteral(" 不在恢复用的临时文件夹里");
    if (!m.aside.isEmpty() &&
        (!cleanAbsolute(m.aside) || QFileInfo(m.aside).absolutePath() != stagingFolder || !plainFileOrMissing(m.aside)))
      return QStringLiteral("它记的旧文件 ") + shown(m.aside) + QStringLiteral(" 不在恢复用的临时文件夹里");
    // The target: one of the store files, or a file below the works or the
    // skills folder, outside every staging folder, reached without a link,
    // in the root whose staging folder holds its staged file.
    QString root;
    if (m.appData) {
      for (const AppDataFile& file : folders.appDataFiles())
        if (cleanAbsolute(m.target) && samePath(QDir::cleanPath(file.path), m.target)) root = QFileInfo(m.target).absolutePath();
    } else {
      for (const QString& r : {works, skills})
        if (!r.isEmpty() && cleanAbsolute(m.target) && !samePath(r, m.target) && isPathInside(r, m.target)) root = r;
    }
    bool staging = false;
    if (!root.isEmpty())
      for (const QString& segment : m.target.mid(root.size() + 1).split(u'/'))
        if (isWorkStagingName(segment)) staging = true;
    if (root.isEmpty() || staging || !reachedWithoutLink(root, m.target) || !plainFileOrMissing(m.target) ||
        QFileInfo(stagingFolder).absolutePath() != root)
      return QStringLiteral("它要改动的 ") + shown(m.target) + QStringLiteral(" 不在作品、skill 和数据文件夹里");
    if (!m.novelRoot.isEmpty()) {
      const std::optional<QString> rel = normalizeProjectRelativePath(m.novelPath);
      if (m.appData || root != works || !cleanAbsolute(m.novelRoot) || QFileInfo(m.novelRoot).absolutePath() != works ||
          !rel || *rel != m.novelPath || joinPath(m.novelRoot, *rel) != m.target)
        return QStringLiteral("它给 ") + shown(m.target) + QStringLiteral(" 记的小说不对");
    }
  }
  for (const QString& folder : journal.createdFolders) {
    bool fine = false;
    if (cleanAbsolute(folder))
      for (const QString& r : roots)
        if (isPathInside(folder, r) || reachedWithoutLink(r, folder)) fine = true;
    if (!fine) return QStringLiteral("它要删掉的文件夹 ") + shown(folder) + QStringLiteral(" 不在作品、skill 和数据文件夹里");
  }
  return std::nullopt;
}

PutBack rollBackRestore(const RestoreJournal& journal, const LocalDataFolders& folders) {
  PutBack out;
  for (auto m = journal.moves.crbegin(); m != journal.moves.crend(); ++m) {
    if (!m->aside.isEmpty()) {
      // Moved aside (and perhaps replaced since): the aside copy is the
      // writer's file, whatever the target holds now or whether it is there.
      if (present(m->aside)) {
        if (renamed(m->aside, m->target)) {
          ++out.putBack;
        } else {
          // Its place is gone (the novel renamed or deleted since): the
          // text goes where the writer sees it, never away with the staging.
          logLine(kTag, QStringLiteral("没能放回恢复前的文件：") + m->target, QString::fromLocal8Bit(std::strerror(errno)));
          keepVisible(m->aside, m->target, folders, out.rest);
        }
      }
    } else if (!present(m->staged) && present(m->target)) {
      // A file the restore brought, moved in already.
      if (::unlink(QFile::encodeName(m->target).constData()) == 0) ++out.putBack;
    }
  }
  for (auto it = journal.createdFolders.crbegin(); it != journal.createdFolders.crend(); ++it)
    ::rmdir(QFile::encodeName(*it).constData());
  return out;
}

KeptReplaced keepReplacedFiles(const RestoreJournal& journal, const LocalDataFolders& folders) {
  KeptReplaced out;
  const auto besideOrVisible = [&](const RestoreMove& m) {
    if (const auto kept = keepBeside(m.aside, m.target)) out.keptAside << *kept;
    else keepVisible(m.aside, m.target, folders, out.rest);
  };
  for (const RestoreMove& m : journal.moves) {
    if (m.aside.isEmpty() || !present(m.aside)) continue;
    if (sameFileBytes(m.aside, m.target)) continue;
    if (m.appData) {
      besideOrVisible(m);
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
    besideOrVisible(m);
  }
  return out;
}

namespace {
QString& stagingPlacesFolder() {
  static QString folder;
  return folder;
}

// The folders noted, once each, in their order; nothing when the note is
// no plain file or holds a line that names no staging folder (the note is
// then refused whole, and `bad` says which line).
std::optional<QStringList> readStagingPlaces(const QString& file, QString* bad = nullptr) {
  QStringList places;
  struct stat st;
  if (::lstat(QFile::encodeName(file).constData(), &st) != 0) return places;
  if (!S_ISREG(st.st_mode)) {
    if (bad) *bad = file;
    return std::nullopt;
  }
  const std::optional<QString> content = readText(file);
  if (!content) {
    if (bad) *bad = file;
    return std::nullopt;
  }
  for (const QString& line : content->split(u'\n', Qt::SkipEmptyParts)) {
    if (!cleanAbsolute(line) || !isWorkStagingName(QFileInfo(line).fileName())) {
      if (bad) *bad = line;
      return std::nullopt;
    }
    if (!places.contains(line)) places << line;
  }
  return places;
}

// The line for the writer about a record the start did not act on.
QString refusedLine(const QString& why, const QString& kept) {
  return QStringLiteral("上次恢复留下的记录不对劲，没有照着做：") + why + QStringLiteral("。记录原样留在 ") + kept +
         QStringLiteral("。");
}

// Kept where it is, under a name the next start does not act on, so the
// writer hears of it once.
// Answers where the record is now, for the line that names it.
QString setAside(const QString& record) {
  const QString kept = freeAsidePath(record, QStringLiteral("refused"));
  return renamed(record, kept) ? kept : record;
}

QString notPutBackText(const NotPutBack& rest, const QString& recordFolder) {
  QString line;
  if (rest.moved > 0) {
    QStringList places;
    for (const QString& p : rest.movedTo) places << p;
    line += QStringLiteral("；%1 个文件放不回原处，放进了 ").arg(rest.moved) + places.join(QStringLiteral("、"));
  }
  if (rest.stuck > 0)
    line += QStringLiteral("；%1 个文件哪里都放不进去，还留在 ").arg(rest.stuck) + recordFolder +
            QStringLiteral("，没有删");
  return line;
}

// Every text of the writer's a staging folder still holds (a replaced
// file waiting aside), moved to the visible folder before the folder goes;
// false when one of them could not be moved (the folder then stays).
bool rescueLoose(const QString& folder, const LocalDataFolders& folders, NotPutBack& rest) {
  const int stuckBefore = rest.stuck;
  const QStringList names = QDir(folder).entryList({QStringLiteral("*.replaced")}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    const QString path = joinPath(folder, name);
    if (!plainFileOrMissing(path)) continue;
    const QString works = cleanRoot(folders.works);
    const QString base = joinPath(works.isEmpty() ? QFileInfo(folder).absolutePath() : works, QString::fromUtf8(kNotPutBackFolder));
    QString group = QFileInfo(folder).fileName();
    while (group.startsWith(u'.')) group.remove(0, 1);
    if (moveToVisible(path, joinPath(base, group + u'/' + name), base)) {
      ++rest.moved;
      if (!rest.movedTo.contains(base)) rest.movedTo << base;
    } else {
      ++rest.stuck;
    }
  }
  return rest.stuck == stuckBefore;
}

struct FoundRecord {
  QString folder;
  QString file;
  std::optional<RestoreJournal> journal;
};

}  // namespace

void setStagingPlacesFolder(const QString& supportFolder) { stagingPlacesFolder() = supportFolder; }

QString stagingPlacesFile(const QString& supportFolder) { return joinPath(supportFolder, QStringLiteral("staging_places.txt")); }

bool noteStagingFolder(const QString& supportFolder, const QString& stagingFolder) {
  if (supportFolder.isEmpty()) return true;
  const QString file = stagingPlacesFile(supportFolder);
  const QString clean = QDir::cleanPath(QDir(stagingFolder).absolutePath());
  if (readStagingPlaces(file).value_or(QStringList()).contains(clean)) return true;
  QDir().mkpath(supportFolder);
  if (const auto failure = appendLineDurably(file, clean.toUtf8())) {
    logLine(kTag, QStringLiteral("记不下临时文件夹的位置："), failure->text());
    return false;
  }
  return true;
}

bool noteStagingPlace(const QString& stagingFolder) { return noteStagingFolder(stagingPlacesFolder(), stagingFolder); }

void forgetStagingFolders(const QString& supportFolder, const QStringList& stagingFolders) {
  if (supportFolder.isEmpty() || stagingFolders.isEmpty()) return;
  const QString file = stagingPlacesFile(supportFolder);
  const std::optional<QStringList> noted = readStagingPlaces(file);
  if (!noted || noted->isEmpty()) return;
  QStringList left;
  for (const QString& place : *noted)
    if (!stagingFolders.contains(place)) left << place;
  if (left.size() == noted->size()) return;
  if (left.isEmpty()) {
    QFile::remove(file);
    return;
  }
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  writeFileDurably(file, left.join(u'\n').toUtf8() + '\n', options);
}

void forgetStagingPlace(const QString& stagingFolder) {
  forgetStagingFolders(stagingPlacesFolder(), {QDir::cleanPath(QDir(stagingFolder).absolutePath())});
}

bool isWorkStagingName(const QString& name) {
  static const QRegularExpression importing(QStringLiteral("^\\..+\\.importing-[0-9a-f]+$"));
  return name.startsWith(QLatin1String(kRestoreStagingPrefix)) || importing.match(name).hasMatch();
}

QStringList recoverInterruptedWork(const LocalDataFolders& folders) {
  QStringList lines;
  const QStringList roots = rootsOf(folders);
  const QString placesFile = folders.supportFolder.isEmpty() ? QString() : stagingPlacesFile(folders.supportFolder);
  // What this program noted before it made each staging folder: the only
  // folders it removes, and the only places a record of its own lies in.
  QStringList noted;
  bool notesKept = false;
  if (!placesFile.isEmpty()) {
    QString bad;
    if (const std::optional<QStringList> read = readStagingPlaces(placesFile, &bad)) {
      noted = *read;
    } else {
      const QString line = QStringLiteral("上次留下的临时文件夹清单不对劲，没有照着做：") + quoteOutside(bad) +
                           QStringLiteral(" 不是临时文件夹。清单原样留在 ") + setAside(placesFile) + QStringLiteral("。");
      logLine(kTag, line);
      lines << line;
      notesKept = true;
    }
  }
  const bool notesRequired = !placesFile.isEmpty();
  // Every record found in a restore's staging folder directly under a root.
  QList<FoundRecord> records;
  for (const QString& root : roots) {
    const QStringList names = QDir(root).entryList({QLatin1String(kRestoreStagingPrefix) + u'*'},
                                                   QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
      const QString folder = joinPath(root, name);
      const QString file = joinPath(folder, QLatin1String(kRestoreJournalName));
      if (!present(file)) continue;
      FoundRecord found{folder, file, std::nullopt};
      if (realFolder(folder)) found.journal = readRestoreJournal(file);
      records << found;
    }
  }
  // Newest first, by the record's own time: an older run's roll-back never
  // runs over a newer one's.
  std::stable_sort(records.begin(), records.end(), [](const FoundRecord& a, const FoundRecord& b) {
    const qint64 ta = a.journal ? a.journal->startedAt : -1;
    const qint64 tb = b.journal ? b.journal->startedAt : -1;
    return ta > tb;
  });
  QStringList keep;  // folders that stay: refused or unfinished records
  for (const FoundRecord& record : std::as_const(records)) {
    const QString& folder = record.folder;
    const bool ours = !notesRequired || noted.contains(folder);
    if (!realFolder(folder) || !ours) {
      const QString now = realFolder(folder) ? setAside(record.file) : record.file;
      const QString line = refusedLine(!realFolder(folder) ? QStringLiteral("它所在的文件夹是一个链接")
                                                            : QStringLiteral("它不是这台电脑上的恢复留下的"),
                                       now);
      logLine(kTag, line);
      lines << line;
      keep << folder;
      continue;
    }
    if (!record.journal) {
      // Torn (a power cut while it was written): every move that can still
      // be read from it is put back, the other texts of the writer's it
      // holds go to the visible folder, and the record stays.
      const std::optional<QByteArray> bytes = recordBytes(record.file);
      RestoreJournal readable;
      readable.stagingFolders << folder;
      for (const QString& other : noted)
        if (other != folder && QFileInfo(other).fileName().startsWith(QLatin1String(kRestoreStagingPrefix)) &&
            realFolder(other) && !present(joinPath(other, QLatin1String(kRestoreJournalName))))
          readable.stagingFolders << other;
      static const QRegularExpression object(QStringLiteral("\\{[^{}]*\\}"));
      const QString content = bytes ? QString::fromUtf8(*bytes) : QString();
      for (auto it = object.globalMatch(content); it.hasNext();) {
        const std::optional<Json> m = parseJson(it.next().captured(0).toUtf8());
        const std::optional<RestoreMove> move = m ? moveOf(*m) : std::nullopt;
        if (!move || move->aside.isEmpty()) continue;
        RestoreJournal one = readable;
        one.moves << *move;
        if (!restoreJournalProblem(one, folder, folders)) readable.moves << *move;
      }
      readable.createdFolders.clear();
      PutBack back;
      for (const RestoreMove& m : std::as_const(readable.moves)) {
        if (!present(m.aside)) continue;
        if (renamed(m.aside, m.target)) ++back.putBack;
        else keepVisible(m.aside, m.target, folders, back.rest);
      }
      for (const QString& other : std::as_const(readable.stagingFolders)) rescueLoose(other, folders, back.rest);
      QString line = QStringLiteral("上次恢复的记录读不完整：");
      line += back.putBack > 0 ? QStringLiteral("已经把 %1 个文件放回恢复前的样子").arg(back.putBack)
                               : QStringLiteral("照着能读出的部分没有要放回的文件");
      line += notPutBackText(back.rest, folder);
      line += QStringLiteral("。记录原样留在 ") + setAside(record.file) + QStringLiteral("。");
      logLine(kTag, line);
      lines << line;
      keep << readable.stagingFolders;
      continue;
    }
    if (const std::optional<QString> why = restoreJournalProblem(*record.journal, folder, folders)) {
      const QString line = refusedLine(*why, setAside(record.file));
      logLine(kTag, line);
      lines << line;
      keep << folder;
      continue;
    }
    bool notOurs = false;
    for (const QString& other : record.journal->stagingFolders)
      if (notesRequired && !noted.contains(other)) notOurs = true;
    if (notOurs) {
      const QString line = refusedLine(QStringLiteral("它要清掉的文件夹不是这台电脑上的恢复做的"), setAside(record.file));
      logLine(kTag, line);
      lines << line;
      keep << folder;
      continue;
    }
    QString line = QStringLiteral("上次恢复被打断了：");
    NotPutBack rest;
    if (record.journal->placed) {
      const KeptReplaced kept = keepReplacedFiles(*record.journal, folders);
      rest = kept.rest;
      line += QStringLiteral("已经把恢复做完");
      if (kept.versions > 0) line += QStringLiteral("，%1 章的现有内容先存进了修改记录").arg(kept.versions);
      if (!kept.keptAside.isEmpty()) line += QStringLiteral("，被替换的文件另存为 ") + summarizeNames(kept.keptAside);
    } else {
      const PutBack back = rollBackRestore(*record.journal, folders);
      rest = back.rest;
      line += back.putBack > 0                                 ? QStringLiteral("已经把 %1 个文件放回恢复前的样子").arg(back.putBack)
              : back.rest.moved + back.rest.stuck > 0 ? QStringLiteral("没有文件能放回原处")
                                                      : QStringLiteral("已经清掉做到一半的恢复，文件都是恢复前的样子");
    }
    line += notPutBackText(rest, folder) + QStringLiteral("。");
    logLine(kTag, line);
    lines << line;
    if (rest.stuck > 0) {
      // Something of the writer's is still in there: the record and its
      // folders stay for the next start.
      keep << record.journal->stagingFolders;
      continue;
    }
    // The record's own folder goes last: cut off again, the next start
    // finds the record and does the same once more.
    for (const QString& other : record.journal->stagingFolders)
      if (other != folder && !keep.contains(other)) removeFolders({other});
    removeFolders({folder});
  }
  // Every other noted staging folder (a restore cut off before its record,
  // a package import cut off before its folder took the novel's name) goes,
  // after any text of the writer's in it is moved where it is seen.
  QStringList stillNoted;
  for (const QString& folder : std::as_const(noted)) {
    if (!present(folder)) continue;
    // A folder holding a record (refused ones included) stays with it.
    const bool holdsRecord =
        realFolder(folder) &&
        !QDir(folder).entryList({QLatin1String(kRestoreJournalName) + u'*'}, QDir::Files | QDir::Hidden | QDir::System).isEmpty();
    if (keep.contains(folder) || !realFolder(folder) || holdsRecord) {
      stillNoted << folder;
      continue;
    }
    NotPutBack rest;
    if (!rescueLoose(folder, folders, rest)) {
      stillNoted << folder;
      continue;
    }
    logLine(kTag, QStringLiteral("清掉上次没做完的临时文件夹："), folder);
    removeFolders({folder});
  }
  // Every noted place has been looked at; what stays is noted again.
  if (!placesFile.isEmpty() && !notesKept) {
    if (stillNoted.isEmpty()) {
      QFile::remove(placesFile);
    } else {
      DurableWriteOptions options;
      options.backup = BackupStep::none;
      writeFileDurably(placesFile, stillNoted.join(u'\n').toUtf8() + '\n', options);
    }
  }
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
