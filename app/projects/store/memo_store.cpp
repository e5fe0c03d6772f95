/*
 * Holds memo cards and their groups in memory and mirrors them in one JSON file. load reads that
 * file, first taking over a novel's memo file if there is none, then makes sure that there is a
 * group and that each card belongs to one. The editing methods change the lists and end in
 * changedAndSaved, which tells the listeners and writes the whole file again. A failed load leaves
 * a usable store with default groups, and the flag it sets makes save copy the unread file aside
 * before replacing it.
 */
#include "projects/store/memo_store.h"

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/log.h"
#include "core/micro_time.h"
#include "core/text.h"
#include "projects/store/novel_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <stdexcept>

namespace pnd {

namespace {

const QString kMemoLogPrefix = QStringLiteral("MemoStore: ");
const QString kMemoTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

// A present key of the wrong type makes the whole file unreadable.
struct Mistyped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A field's own mistyping is a JsonFieldError, which unreads the file too.
QDateTime timeOr(const Json& obj, const char* key) {
  // A missing or unparsable time falls back to the current one.
  if (const std::optional<QString> t = checkedString(obj, {key})) {
    if (const std::optional<MicroTime> parsed = MicroTime::parseIso(*t)) {
      return QDateTime::fromMSecsSinceEpoch(parsed->millis());
    }
  }
  return QDateTime::currentDateTime();
}

// A group without an id gets a new one, which no card can refer to, so its former cards end up in
// the first group through fixOrphanMemos.
MemoGroup groupFromJson(const Json& j) {
  if (!j.is_object()) throw Mistyped("group");
  const std::optional<QString> id = checkedString(j, {"id"});
  const std::optional<QString> name = checkedString(j, {"name"});
  return {id ? *id : generateShortId(), name.value_or(QStringLiteral("未命名分组"))};
}

// Missing keys keep the defaults of Memo, except id and times, which are made new.
Memo memoFromJson(const Json& j) {
  if (!j.is_object()) throw Mistyped("card");
  Memo m;
  const std::optional<QString> id = checkedString(j, {"id"});
  m.id = id ? *id : generateShortId();
  if (const auto g = checkedString(j, {"groupId"})) m.groupId = *g;
  if (const auto t = checkedString(j, {"text"})) m.text = *t;
  if (const auto p = checkedBool(j, {"pinned"})) m.pinned = *p;
  if (const auto s = checkedNumber(j, {"sortIndex"})) m.sortIndex = int(*s);
  m.createdAt = timeOr(j, "createdAt");
  m.updatedAt = timeOr(j, "updatedAt");
  return m;
}

// Blank lines stay in the list as empty strings; title and preview each drop them in their own
// way.
QStringList trimmedLines(const QString& text) {
  QStringList out;
  for (const QString& line : text.split(u'\n')) out << trimmed(line);
  return out;
}

}  // namespace

QString Memo::title() const {
  for (const QString& line : trimmedLines(text)) {
    if (line.isEmpty()) continue;
    // The limit counts UTF-16 units: a line of 24 is shown whole, one of 25 is cut at 24 and gets
    // the ellipsis.
    return line.size() <= 24 ? line : cutUtf16(line, 24) + QStringLiteral("…");
  }
  return QStringLiteral("空白备忘");
}

QString Memo::preview() const {
  QStringList lines = trimmedLines(text);
  // Blank lines go before the five are taken, so a card with wide gaps still shows five lines of
  // text. The line breaks count towards the 140: five lines of 30 make 154 and are cut.
  lines.removeAll(QString());
  const QString joined = lines.mid(0, 5).join(u'\n');
  if (joined.isEmpty()) return QStringLiteral("（空）");
  return joined.size() <= 140 ? joined : cutUtf16(joined, 140) + QStringLiteral("…");
}

// Twelve characters out of 36 give about 4.7e18 ids. No list is searched for a duplicate;
// uniqueness rests on that number.
QString generateShortId() {
  static const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
  QString id;
  for (int i = 0; i < 12; ++i) id += alphabet.at(QRandomGenerator::global()->bounded(int(alphabet.size())));
  return id;
}

QString MemoStore::unreadableMessage() {
  return QStringLiteral("备忘录文件读不出来。再打开一次试试；还不行就看看这个文件是不是被删了或改坏了。");
}

QString MemoStore::saveFailedMessage() {
  return QStringLiteral("备忘录保存失败。再点一次试试；还不行就检查一下磁盘还有没有空间。");
}

MemoStore::MemoStore(QString path, std::optional<QString> worksRoot, QObject* parent)
    : QObject(parent), path_(std::move(path)), worksRoot_(std::move(worksRoot)) {}

void MemoStore::load() {
  // A second call after a good load does nothing, while a failed load may be repeated, which is
  // what retry relies on.
  if (loaded_ && !loadFailed_) return;
  // Has to come before the read, since it may create the very file that is read next. An existing
  // file rules the migration out.
  if (!QFileInfo::exists(path_)) migrateNovelMemos();
  try {
    // Still no file means first use: no error is set, and the default groups are made below.
    if (QFileInfo::exists(path_)) {
      QFile f(path_);
      // Thrown so that a file that will not open takes the same way out as one that will not
      // parse.
      if (!f.open(QIODevice::ReadOnly)) throw Mistyped("open");
      QString why;
      const std::optional<Json> doc = parseJson(f.readAll(), &why);
      if (!doc) throw Mistyped("json");
      if (doc->is_object()) {
        QList<MemoGroup> groups;
        QList<Memo> memos;
        if (const auto g = doc->find("groups"); g != doc->end() && g->is_array()) {
          for (const Json& item : *g) {
            MemoGroup group = groupFromJson(item);
            // A group with an empty name is dropped, and its cards move to the first group below.
            if (!group.name.isEmpty()) groups << group;
          }
        }
        if (const auto c = doc->find("cards"); c != doc->end() && c->is_array()) {
          for (const Json& item : *c) memos << memoFromJson(item);
        }
        groups_ = groups;
        memos_ = memos;
        const auto rail = doc->find("railCollapsed");
        // A value of another type counts as not collapsed instead of failing the load; the type
        // test has to come before get, which would throw.
        railCollapsed_ = rail != doc->end() && rail->is_boolean() && rail->get<bool>();
        railCollapsedDefaultVersion_ = int(jsonInt(*doc, {"railCollapsedDefaultVersion"}, 0));
      }
    }
    loadFailed_ = false;
    error_.reset();
  } catch (const std::exception& e) {
    logLine(kMemoLogPrefix, QStringLiteral("备忘录文件读不出来"), QString::fromUtf8(e.what()));
    // Read later by save, which must then keep a copy, and by retry, which loads again instead of
    // saving. The lists are emptied, so the store goes on with default groups.
    loadFailed_ = true;
    error_ = unreadableMessage();
    groups_.clear();
    memos_.clear();
  }
  // There has to be one group at least, for orphaned cards and for new cards made in the view of
  // all groups. These groups are not written here, so their ids change with each load until
  // something is saved.
  if (groups_.isEmpty()) {
    for (const char16_t* name : {u"灵感", u"纲要", u"技巧", u"思考"}) groups_ << MemoGroup{generateShortId(), QString::fromUtf16(name)};
  }
  // Runs after the default groups exist; before that there would be no group to move a card to.
  fixOrphanMemos();
  loaded_ = true;
  Q_EMIT changed();
}

// The lists are emptied first because load leaves them alone when the file is missing: without
// this the old cards would outlive a deleted file.
void MemoStore::reload() {
  loaded_ = false;
  loadFailed_ = false;
  groups_.clear();
  memos_.clear();
  load();
}

// Copies the most recently changed memo file found in the direct subfolders of the works folder.
// The source stays where it is, and any failure just leaves the store without a file.
void MemoStore::migrateNovelMemos() {
  if (!worksRoot_ || worksRoot_->isEmpty() || !QFileInfo(*worksRoot_).isDir()) return;
  QString newest;
  QDateTime newestTime;
  for (const QFileInfo& dir : QDir(*worksRoot_).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QFileInfo memo(dir.absoluteFilePath() + u'/' + layout::memosFile());
    if (!memo.isFile()) continue;
    // The first find is taken without comparing, as there is no time to compare with yet. On equal
    // times the earlier one in the listing stays.
    if (newest.isEmpty() || memo.lastModified() > newestTime) {
      newest = memo.absoluteFilePath();
      newestTime = memo.lastModified();
    }
  }
  if (newest.isEmpty()) return;
  QFile f(newest);
  if (!f.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = f.readAll();
  // Parsed just to see that it is a JSON object; the bytes are then written as they were read. If
  // the newest file fails this test, older ones are not tried.
  const std::optional<Json> doc = parseJson(bytes);
  if (!doc || !doc->is_object()) return;
  // A value here is a failure, so the source is not recorded unless the copy is on disk.
  if (writeFileDurably(path_, bytes)) return;
  // Takes the folder that holds the file, then the name of the folder above it: works/N/sub/file
  // gives N.
  migratedFrom_ = QFileInfo(QFileInfo(newest).absolutePath()).dir().dirName();
}

// A card whose group is unknown would show up in the view of all groups but in no single one. The
// change is made in memory and reaches the file with the next save.
void MemoStore::fixOrphanMemos() {
  const QString first = groups_.isEmpty() ? QString() : groups_.first().id;
  for (Memo& m : memos_) {
    const bool known = std::any_of(groups_.begin(), groups_.end(), [&](const MemoGroup& g) { return g.id == m.groupId; });
    if (!known) m.groupId = first;
  }
}

void MemoStore::save() {
  // A change made after a failed load would replace a file that may still
  // hold the writer's memos: a copy of it is kept first, and without that
  // copy nothing is written.
  if (loadFailed_ && !keptAside_ && QFileInfo::exists(path_)) {
    // Remembered in the member, so later saves find it set and do not copy again.
    keptAside_ = keepFileAside(path_, false, QStringLiteral("unreadable"));
    if (!keptAside_) {
      logLine(kMemoLogPrefix, QStringLiteral("读不出来的备忘录文件另存不了，没有覆盖它"), path_);
      // The change stays in memory and a later save tries the copy again.
      error_ = saveFailedMessage();
      Q_EMIT changed();
      return;
    }
  }
  // Built from the members alone, not from the file's old content: a key that load reads but that
  // is not added here is lost at the next save.
  Json doc = Json::object();
  doc["version"] = 1;
  Json groups = Json::array();
  for (const MemoGroup& g : std::as_const(groups_)) groups.push_back(Json{{"id", toStd(g.id)}, {"name", toStd(g.name)}});
  doc["groups"] = std::move(groups);
  Json cards = Json::array();
  for (const Memo& m : std::as_const(memos_)) {
    Json c = Json::object();
    c["id"] = toStd(m.id);
    c["groupId"] = toStd(m.groupId);
    c["text"] = toStd(m.text);
    c["pinned"] = m.pinned;
    c["sortIndex"] = m.sortIndex;
    c["createdAt"] = toStd(m.createdAt.toString(kMemoTimeFormat));
    c["updatedAt"] = toStd(m.updatedAt.toString(kMemoTimeFormat));
    cards.push_back(std::move(c));
  }
  doc["cards"] = std::move(cards);
  doc["railCollapsed"] = railCollapsed_;
  // Left out when it is zero, which load gives for a missing key anyway.
  if (railCollapsedDefaultVersion_ > 0) doc["railCollapsedDefaultVersion"] = railCollapsedDefaultVersion_;
  if (const std::optional<DurableWriteFailure> failed = writeFileDurably(path_, dumpJson(doc))) {
    logLine(kMemoLogPrefix, QStringLiteral("备忘录保存失败"), failed->text());
    error_ = saveFailedMessage();
    Q_EMIT changed();
    return;
  }
  // A good write clears the message of an earlier failed save. The message of a failed load stays,
  // since the old cards are still not read.
  if (error_ && !loadFailed_) {
    error_.reset();
    Q_EMIT changed();
  }
}

void MemoStore::retry() {
  if (loadFailed_) {
    load();
  } else {
    save();
  }
}

// Listeners hear of the change before it is on disk. save signals again when it fails or clears an
// error, so one edit can bring two signals.
void MemoStore::changedAndSaved() {
  Q_EMIT changed();
  save();
}

QList<MemoGroupFilter> MemoStore::groupFilters() const {
  QList<MemoGroupFilter> out{{QString::fromLatin1(kAllGroups), QStringLiteral("全部"), true, int(memos_.size())}};
  for (const MemoGroup& g : groups_) out << MemoGroupFilter{g.id, g.name, false, countInGroup(g.id)};
  return out;
}

int MemoStore::countInGroup(const QString& groupId) const {
  return int(std::count_if(memos_.begin(), memos_.end(), [&](const Memo& m) { return m.groupId == groupId; }));
}

QList<Memo> MemoStore::memosInGroup(const QString& groupId) const {
  QList<Memo> out;
  for (const Memo& m : memos_) {
    if (groupId == QLatin1String(kAllGroups) || m.groupId == groupId) out << m;
  }
  // Pinned cards come first, then the order set by hand, then the latest change: a pinned card
  // with index 5 stands before an unpinned one with index 0. Indexes are given out per group, so
  // in the view of all groups cards of different groups interleave.
  std::stable_sort(out.begin(), out.end(), [](const Memo& a, const Memo& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (a.sortIndex != b.sortIndex) return a.sortIndex < b.sortIndex;
    return a.updatedAt > b.updatedAt;
  });
  return out;
}

QList<Memo> MemoStore::search(const QString& queryIn) const {
  const QString query = trimmed(queryIn).toLower();
  QList<Memo> out;
  // A blank query finds nothing rather than everything.
  if (query.isEmpty()) return out;
  for (const Memo& m : memos_) {
    if (m.text.toLower().contains(query)) out << m;
  }
  // The hand-made order is left out here, because indexes from different groups do not compare.
  std::stable_sort(out.begin(), out.end(), [](const Memo& a, const Memo& b) {
    if (a.pinned != b.pinned) return a.pinned;
    return a.updatedAt > b.updatedAt;
  });
  return out;
}

// Gives a copy: changes to it do not reach the store, which has to be told through the editing
// methods.
std::optional<Memo> MemoStore::findMemo(const QString& id) const {
  for (const Memo& m : memos_) {
    if (m.id == id) return m;
  }
  return std::nullopt;
}

MemoGroup MemoStore::addGroup(const QString& name) {
  const QString n = trimmed(name);
  MemoGroup g{generateShortId(), n.isEmpty() ? QStringLiteral("新分组") : n};
  groups_ << g;
  changedAndSaved();
  return g;
}

void MemoStore::renameGroup(const QString& id, const QString& name) {
  const QString n = trimmed(name);
  // A blank name keeps the old one, and the entry for all groups is not a real group, so it cannot
  // be renamed.
  if (n.isEmpty() || id == QLatin1String(kAllGroups)) return;
  for (MemoGroup& g : groups_) {
    if (g.id == id) g.name = n;
  }
  changedAndSaved();
}

bool MemoStore::deleteGroup(const QString& id) {
  // The last group has to stay, as orphaned and new cards need one.
  if (id == QLatin1String(kAllGroups) || groups_.size() <= 1) return false;
  groups_.removeIf([&](const MemoGroup& g) { return g.id == id; });
  // The group's cards are deleted with it, not moved; one save then writes both changes.
  memos_.removeIf([&](const Memo& m) { return m.groupId == id; });
  changedAndSaved();
  return true;
}

std::optional<Memo> MemoStore::createMemo(const QString& groupIdIn) {
  QString groupId = groupIdIn;
  // A card cannot belong to the view of all groups, so it goes to the first real one.
  if (groupId == QLatin1String(kAllGroups)) groupId = groups_.isEmpty() ? QString() : groups_.first().id;
  if (groupId.isEmpty()) return std::nullopt;
  Memo m;
  m.id = generateShortId();
  m.groupId = groupId;
  // Starts at -1 so that the first card of a group gets 0. With indexes 0, 1 and 4 the new card
  // gets 5 and stands last among the unpinned.
  int highest = -1;
  for (const Memo& o : std::as_const(memos_)) {
    if (o.groupId == groupId) highest = std::max(highest, o.sortIndex);
  }
  m.sortIndex = highest + 1;
  memos_ << m;
  changedAndSaved();
  return m;
}

void MemoStore::updateMemoText(const QString& id, const QString& text) {
  auto it = std::find_if(memos_.begin(), memos_.end(), [&](const Memo& m) { return m.id == id; });
  // An unknown id changes nothing and does not write the file.
  if (it == memos_.end()) return;
  it->text = text;
  it->updatedAt = QDateTime::currentDateTime();
  changedAndSaved();
}

void MemoStore::togglePinned(const QString& id) {
  auto it = std::find_if(memos_.begin(), memos_.end(), [&](const Memo& m) { return m.id == id; });
  if (it == memos_.end()) return;
  // The change time stays as it was: pinning is not an edit and does not move the card in the
  // order by time.
  it->pinned = !it->pinned;
  changedAndSaved();
}

void MemoStore::deleteMemo(const QString& id) {
  memos_.removeIf([&](const Memo& m) { return m.id == id; });
  changedAndSaved();
}

void MemoStore::reorder(const QStringList& orderedIds) {
  for (Memo& m : memos_) {
    const qsizetype at = orderedIds.indexOf(m.id);
    // A card that is not named keeps its index. After the order c, a the card c has 0 and a has 1;
    // an unnamed b that had 1 ties with a, and the later change decides. Pinned cards still come
    // first.
    if (at >= 0) m.sortIndex = int(at);
  }
  changedAndSaved();
}

void MemoStore::toggleRailCollapsed() {
  railCollapsed_ = !railCollapsed_;
  changedAndSaved();
}

}  // namespace pnd
