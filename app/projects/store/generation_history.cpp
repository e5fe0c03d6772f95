/*
 * Reads and writes the run histories of two tools as JSON files with a version and a list of
 * entries. Loading fills defaults for missing keys but gives up the whole list when a key has the
 * wrong type, and it raises a flag when the file's content could not be taken over. Saving looks
 * at that flag first: the old file has to be copied aside before it is replaced, otherwise the
 * save fails and writes nothing. So load has to come before save on the same object, or the flag
 * says nothing about the file.
 */
#include "projects/store/generation_history.h"

#include "core/atomic_write.h"
#include "core/log.h"
#include "core/micro_time.h"
#include "core/single_instance.h"
#include "core/text.h"
#include "projects/store/memo_store.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace pnd {

namespace {

// Local time to the millisecond and without a zone. Used for the synopsis runs; the idea runs
// write their own form, since they keep microseconds.
const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");
// The cut takes the front of the list, so callers have to pass the newest run first: of 53 runs
// the last three are dropped.
constexpr int kKeptRuns = 50;

struct WrongType : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A missing or unparsable time becomes the current one, so a damaged date does not cost the run.
QDateTime timeOrNow(const Json& j, const char* key) {
  const QString text = checkedString(j, {key}).value_or(QString());
  if (const std::optional<MicroTime> t = MicroTime::parseIso(text)) return QDateTime::fromMSecsSinceEpoch(t->millis());
  return QDateTime::currentDateTime();
}

// None means the file could not be opened; an empty file gives empty bytes instead.
std::optional<QByteArray> readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.readAll();
}

// Before the first save over a file that could not be read, a copy of it.
VoidResult keepUnreadable(const QString& path, bool& unreadable, std::optional<QString>* aside = nullptr) {
  // Nothing has to be kept when the last load took the file over or the file has gone since.
  if (!unreadable || !QFileInfo::exists(path)) return VoidResult::success();
  const std::optional<QString> copy = keepFileAside(path, false, QStringLiteral("unreadable"));
  if (!copy) {
    return VoidResult::failure(MutationError(QStringLiteral("读不出来的历史存档另存不了，没有覆盖它"),
                                             QStringLiteral("FILE_SYSTEM_ERROR")));
  }
  logLine(QStringLiteral("GenerationHistory: "), QStringLiteral("读不出来的历史存档已另存"), *copy);
  if (aside) *aside = copy;
  // Clears the caller's own flag, which is passed by reference, so one failed load leads to one
  // copy and later saves write directly. When the copy fails the flag stays up and the next save
  // tries again.
  unreadable = false;
  return VoidResult::success();
}

// The durable write answers with a value when it failed, so an empty optional is the success.
VoidResult writeDoc(const QString& path, const Json& doc, int indent) {
  if (const std::optional<DurableWriteFailure> failed = writeFileDurably(path, dumpJson(doc, indent))) {
    return VoidResult::failure(MutationError(failed->text(), QStringLiteral("FILE_SYSTEM_ERROR")));
  }
  return VoidResult::success();
}

}  // namespace

std::optional<Json> decodeJsonOrNull(const QByteArray& text) { return parseJson(text); }

Json BlurbRun::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["createdAt"] = toStd(createdAt.toString(kTimeFormat));
  j["band"] = toStd(band);
  j["imitated"] = imitated;
  j["extra"] = toStd(extra);
  Json list = Json::array();
  for (const BlurbVariant& b : blurbs) list.push_back(Json{{"style", toStd(b.style)}, {"text", toStd(b.text)}});
  j["blurbs"] = std::move(list);
  return j;
}

// Missing keys take defaults, while a wrong type throws, which makes BlurbHistory::load give up
// the file.
BlurbRun BlurbRun::fromJson(const Json& j) {
  if (!j.is_object()) throw WrongType("run");
  BlurbRun r;
  r.id = checkedString(j, {"id"}).value_or(QString());
  r.createdAt = timeOrNow(j, "createdAt");
  r.band = checkedString(j, {"band"}).value_or(QStringLiteral("自动"));
  r.imitated = checkedBool(j, {"imitated"}).value_or(false);
  r.extra = checkedString(j, {"extra"}).value_or(QString());
  // A missing or null list leaves the run without synopses, and load then leaves it out; any other
  // type that is not an array throws.
  if (const auto it = j.find("blurbs"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw WrongType("blurbs");
    for (const Json& b : *it) {
      if (!b.is_object()) throw WrongType("blurb");
      r.blurbs << BlurbVariant{checkedString(b, {"style"}).value_or(QString()),
                               checkedString(b, {"text"}).value_or(QString())};
    }
  }
  return r;
}

Json IdeaRun::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["createdAt"] = toStd(createdAt.toIsoLocalWithoutZone(true));
  j["frequency"] = toStd(frequency);
  j["genre"] = toStd(genre);
  j["extra"] = toStd(extra);
  j["usedTrend"] = usedTrend;
  j["content"] = toStd(content);
  return j;
}

// Expects an object: load passes over other entries before calling this.
IdeaRun IdeaRun::fromJson(const Json& j) {
  IdeaRun r;
  r.id = checkedString(j, {"id"}).value_or(QString());
  // A run stored without an id gets a new one at each load, until a save writes it down.
  if (r.id.isEmpty()) r.id = generateShortId();
  r.createdAt = MicroTime::parseIso(checkedString(j, {"createdAt"}).value_or(QString())).value_or(MicroTime::now());
  r.frequency = checkedString(j, {"frequency"}).value_or(QStringLiteral("不限"));
  r.genre = checkedString(j, {"genre"}).value_or(QStringLiteral("都市"));
  r.extra = checkedString(j, {"extra"}).value_or(QString());
  r.usedTrend = checkedBool(j, {"usedTrend"}).value_or(false);
  r.content = checkedString(j, {"content"}).value_or(QString());
  return r;
}

// Without a path the history is not kept at all: load is empty and save reports success without
// writing.
BlurbHistory::BlurbHistory(std::optional<QString> path) : path_(std::move(path)) {}

QList<BlurbRun> BlurbHistory::load() {
  QList<BlurbRun> out;
  unreadable_ = false;
  if (!path_) return out;
  std::optional<QByteArray> text;
  bool fromMain = false;
  // The first candidate that begins with a brace is taken, and parsing comes afterwards. A main
  // file that begins with one but does not parse therefore gives an empty history; the backup is
  // not tried then.
  for (const QString& candidate : {*path_, backupPathOf(*path_)}) {
    std::optional<QByteArray> read = readFile(candidate);
    if (read && trimmed(QString::fromUtf8(*read)).startsWith(u'{')) {
      text = std::move(read);
      fromMain = candidate == *path_;
      break;
    }
  }
  // Raised in advance whenever the main file exists. Each early return below leaves it up, so the
  // next save makes a copy; just the full read at the end can lower it.
  unreadable_ = QFileInfo::exists(*path_);
  if (!text) return out;
  // Runs read from the backup leave the file itself unread: it may hold
  // newer runs than the backup, so it is still copied aside before the
  // first save replaces it.
  const bool mainUnread = unreadable_ && !fromMain;
  const std::optional<Json> doc = decodeJsonOrNull(*text);
  if (!doc || !doc->is_object()) return out;
  const auto entries = doc->find("entries");
  if (entries == doc->end() || !entries->is_array()) return out;
  try {
    for (const Json& item : *entries) {
      BlurbRun run = BlurbRun::fromJson(item);
      if (!run.blurbs.isEmpty()) out << run;
    }
  } catch (const std::exception&) {
    // All or nothing: runs read before the bad entry are given up too, and the flag stays as set
    // above.
    return {};
  }
  // Lowered when the main file itself was read. With a damaged main file and a good backup the
  // runs are returned, yet the flag stays up.
  unreadable_ = mainUnread;
  return out;
}

VoidResult BlurbHistory::save(const QList<BlurbRun>& runs) {
  if (!path_) return VoidResult::success();
  if (const VoidResult kept = keepUnreadable(*path_, unreadable_); kept.isFailure()) return kept;
  Json doc = Json::object();
  doc["version"] = 1;
  Json list = Json::array();
  for (const BlurbRun& r : runs.mid(0, kKeptRuns)) list.push_back(r.toJson());
  doc["entries"] = std::move(list);
  return writeDoc(*path_, doc, -1);
}

IdeaHistory::IdeaHistory(QString path) : path_(std::move(path)) {}

IdeaHistory IdeaHistory::create() {
  return IdeaHistory(appSupportFolderFromEnvironment().value_or(QString()) + QStringLiteral("/idea_history.json"));
}

// Unlike the synopsis history this one does not look at a backup, and it leaves a message for the
// user when the file cannot be read.
void IdeaHistory::load() {
  runs_.clear();
  error_.reset();
  unreadable_ = false;
  // No file is the normal first use, not an error.
  if (!QFileInfo::exists(path_)) return;
  const std::optional<QByteArray> text = readFile(path_);
  if (!text) {
    unreadable_ = true;
    error_ = QStringLiteral("历史存档读不出来。旧记录还在文件里没动；再打开一次试试。");
    return;
  }
  const std::optional<Json> doc = decodeJsonOrNull(*text);
  if (!doc || !doc->is_object()) {
    unreadable_ = true;
    error_ = QStringLiteral("历史存档格式不对，先当空历史用。");
    return;
  }
  const auto entries = doc->find("entries");
  if (entries == doc->end() || !entries->is_array()) return;
  try {
    for (const Json& item : *entries) {
      if (!item.is_object()) continue;
      IdeaRun run = IdeaRun::fromJson(item);
      // Runs with blank content are not listed, so the next save of the loaded list leaves them
      // out of the file.
      if (!trimmed(run.content).isEmpty()) runs_ << run;
    }
  } catch (const std::exception&) {
    // Runs read before the bad entry are removed, so that a partial list is not taken for the
    // whole history.
    runs_.clear();
    unreadable_ = true;
    error_ = QStringLiteral("历史存档读不出来。旧记录还在文件里没动；再打开一次试试。");
  }
}

VoidResult IdeaHistory::save(const QList<IdeaRun>& runs) {
  if (const VoidResult kept = keepUnreadable(path_, unreadable_, &keptAside_); kept.isFailure()) return kept;
  Json doc = Json::object();
  doc["version"] = 1;
  doc["tool"] = "idea";
  Json list = Json::array();
  for (const IdeaRun& r : runs.mid(0, kKeptRuns)) list.push_back(r.toJson());
  doc["entries"] = std::move(list);
  // Set before the write, so runs() shows the new list even when the disk refuses it. A failed
  // copy has returned earlier and leaves the old list in place.
  runs_ = runs.mid(0, kKeptRuns);
  return writeDoc(path_, doc, 2);
}

}  // namespace pnd
