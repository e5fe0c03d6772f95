/*
 * Keeps earlier texts of a document as separate files with a JSON list beside them, and builds the
 * world rules document's write and rollback on top. A save writes the version file first, then
 * reads the list, appends to it, moves surplus old files to the trash and writes the list back.
 * Reading a version goes straight to its file by id and does not consult the list.
 * AssetDocumentWriter saves the current text as a version before replacing it, so a failed save
 * stops the replacement.
 */
#include "projects/store/version_history_store.h"

#include "core/atomic_write.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/text_measures.h"
#include "projects/store/novel_file_check.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_file_manager.h"
#include "projects/store/store_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <utility>

namespace pnd {

namespace {

const QString kHistoryLogPrefix = QStringLiteral("VersionHistoryStore: ");
const QString kListName = QStringLiteral("metadata.json");

// Goes through MicroTime and keeps whole milliseconds, the precision toJson writes.
std::optional<QDateTime> parseTimestamp(const QString& text) {
  const std::optional<MicroTime> t = MicroTime::parseIso(text);
  if (!t) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(t->millis());
}

// The id is joined into a path, so separators, control characters and a leading dot (which also
// covers "..") are refused. An id such as "v_1000" passes.
bool isVersionFileStem(const QString& id) {
  if (id.isEmpty() || id.startsWith(u'.')) return false;
  for (const QChar c : id)
    if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  return true;
}

// The list, or nothing when it exists but cannot be read.
std::optional<QList<DocumentVersion>> readList(const QString& path) {
  QList<DocumentVersion> out;
  QFileInfo info(path);
  // exists() follows links, so a dangling link looks absent; the isSymLink test sends it to the
  // refusal below instead of treating it as an empty list.
  if (!info.exists() && !info.isSymLink()) return out;
  // The list is input: read only as a plain file of its folder, never
  // through a link.
  if (info.isSymLink() || !info.isFile()) return std::nullopt;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const std::optional<Json> parsed = parseJson(f.readAll());
  if (!parsed || !parsed->is_array()) return std::nullopt;
  for (const Json& item : *parsed) {
    std::optional<DocumentVersion> v = DocumentVersion::fromJson(item);
    // One bad entry refuses the whole list. Skipping it would let the next save write the list
    // back without that entry.
    if (!v) return std::nullopt;
    // An id names one file of the version folder and nothing else: the
    // oldest is moved to the trash by that name. One that names any other
    // place refuses the whole list (it is kept aside, never acted on).
    if (!isVersionFileStem(v->id)) return std::nullopt;
    out << *v;
  }
  return out;
}

}  // namespace

Json DocumentVersion::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["docId"] = toStd(docId);
  j["timestamp"] = toStd(timestamp.toString(Qt::ISODateWithMs));
  j["wordCount"] = wordCount;
  j["summary"] = toStd(summary);
  return j;
}

// The id, document key and time are required. The word count and summary may be absent and then
// keep their defaults, but a wrong type in either refuses the entry.
std::optional<DocumentVersion> DocumentVersion::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  // A missing key and a value that is not a string both give null, so the caller needs one test
  // for both. The pointer refers into `json` and is valid only while that lives.
  const auto text = [&](const char* key) -> const Json* {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? &*it : nullptr;
  };
  const Json* id = text("id");
  const Json* docId = text("docId");
  const Json* time = text("timestamp");
  if (!id || !docId || !time) return std::nullopt;
  DocumentVersion v;
  v.id = fromStd(id->get<std::string>());
  v.docId = fromStd(docId->get<std::string>());
  const std::optional<QDateTime> when = parseTimestamp(fromStd(time->get<std::string>()));
  if (!when) return std::nullopt;
  v.timestamp = *when;
  if (const auto it = json.find("wordCount"); it != json.end()) {
    if (!it->is_number_integer()) return std::nullopt;
    v.wordCount = it->get<int>();
  }
  if (const auto it = json.find("summary"); it != json.end()) {
    if (!it->is_string()) return std::nullopt;
    v.summary = fromStd(it->get<std::string>());
  }
  return v;
}

// Works on each UTF-16 unit and keeps the length: "a/b.c" becomes "a_b_c". No separator or dot
// survives, so the result is a single folder name.
QString sanitizeFileStem(const QString& key) {
  QString out = key;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
    if (!keep) c = u'_';
  }
  return out;
}

VersionHistoryStore::VersionHistoryStore(std::shared_ptr<AtomicFileStore> files, ProjectFileManager trash)
    : files_(files ? std::move(files) : std::make_shared<AtomicFileStore>()), trash_(std::move(trash)) {}

QString VersionHistoryStore::versionFolder(const QString& key, const QString& root) {
  return joinPath(joinPath(root, layout::versionsFolder()), sanitizeFileStem(key));
}

// The order matters: the folder is checked before it is created, the text is written before the
// list names it, and old files leave before the shortened list is stored. Each failed step ends
// the save with its error.
MutationResult<DocumentVersion> VersionHistoryStore::saveVersion(const QString& text, const QString& key,
                                                                 const QString& root, const QString& reason) const {
  using Result = MutationResult<DocumentVersion>;
  const QString folder = versionFolder(key, root);
  // Kept only inside the novel: a linked hidden folder would take the
  // writer's previous text somewhere no restore looks.
  if (const MutationResult<QString> inside = checkedNovelFileAt(root, folder); const MutationError* e = inside.errorOrNull())
    return Result::failure(*e);
  if (!QDir().mkpath(folder)) return Result::failure(fileSystemError(QStringLiteral("建不了文件夹"), folder));
  // Two saves within one millisecond would share a name and the second
  // would overwrite the first version: the id moves on to a free one.
  qint64 ms = MicroTime::now().millis();
  while (QFileInfo::exists(joinPath(folder, QStringLiteral("v_%1.md").arg(ms)))) ++ms;
  DocumentVersion v;
  v.id = QStringLiteral("v_%1").arg(ms);
  v.docId = key;
  // Taken from the same number as the id, after any step forward. If v_1000.md exists, the new
  // version is v_1001 with a time of 1001 ms, so the two agree.
  v.timestamp = QDateTime::fromMSecsSinceEpoch(ms);
  v.wordCount = countWords(text);
  v.summary = reason;
  if (const auto result = files_->writeTextNow(joinPath(folder, v.id + QStringLiteral(".md")), text);
      const MutationError* e = result.errorOrNull()) {
    return Result::failure(*e);
  }

  const QString listPath = joinPath(folder, kListName);
  std::optional<QList<DocumentVersion>> list = readList(listPath);
  if (!list) {
    // A damaged list is kept aside, never overwritten: the versions it
    // named stay on disk and the writer's next save still works.
    const std::optional<QString> aside = keepFileAside(listPath, true, QStringLiteral("damaged"));
    // Without a successful move the save ends here, because writing the list later would replace
    // the damaged one.
    if (!aside) return Result::failure(fileSystemError(QStringLiteral("修改记录读不出来，也挪不开"), listPath));
    logLine(kHistoryLogPrefix, QStringLiteral("修改记录读不出来，已另存并重新开始"), *aside);
    *refusals_ << QStringLiteral("修改记录的列表读不出来或指向别处，没有照着做：") + listPath +
                      QStringLiteral("；原文件另存为 ") + *aside;
    // The optional is still empty at this point and is dereferenced below, so it needs a fresh
    // list.
    list.emplace();
  }
  list->append(v);
  // New versions are appended, so the first entry is the oldest in saving order. A list of 50
  // grows to 51 and loses one entry; a longer list is brought down to 50 in the same save.
  while (list->size() > kKeptVersions) {
    const QString old = joinPath(folder, list->first().id + QStringLiteral(".md"));
    // An entry whose file is already gone is simply dropped, so a missing file cannot block later
    // saves.
    if (QFileInfo::exists(old)) {
      const MutationResult<QString> moved = trash_.moveFileToProjectTrash(root, old);
      // Returns before the list is written, so the list on disk stays as it was.
      if (const MutationError* e = moved.errorOrNull()) return Result::failure(*e);
    }
    list->removeFirst();
  }
  Json array = Json::array();
  for (const DocumentVersion& kept : *list) array.push_back(kept.toJson());
  if (const auto result = files_->writeTextNow(listPath, QString::fromUtf8(dumpJson(array)));
      const MutationError* e = result.errorOrNull()) {
    return Result::failure(*e);
  }
  return Result::success(v);
}

// The list is emptied through the shared pointer, which is why a const method can do it and why a
// copy of the store will not hand out the same lines again.
QStringList VersionHistoryStore::takeRefusals() const { return std::exchange(*refusals_, {}); }

QList<DocumentVersion> VersionHistoryStore::list(const QString& key, const QString& root) const {
  // Reading only: unlike saveVersion, an unreadable list is neither moved aside nor reported here.
  QList<DocumentVersion> out = readList(joinPath(versionFolder(key, root), kListName)).value_or(QList<DocumentVersion>());
  // The file holds the oldest first, so the order is turned by time; entries with equal times keep
  // their order in the file.
  std::stable_sort(out.begin(), out.end(),
                   [](const DocumentVersion& a, const DocumentVersion& b) { return a.timestamp > b.timestamp; });
  return out;
}

// Nothing is returned for a refused id or a file that does not open, while an empty version file
// gives an empty string. The rollbacks treat both as no version.
std::optional<QString> VersionHistoryStore::readVersion(const QString& key, const QString& root,
                                                        const QString& id) const {
  // The id names one file of the folder, nothing else.
  if (!isVersionFileStem(id)) return std::nullopt;
  QFile f(joinPath(versionFolder(key, root), id + QStringLiteral(".md")));
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return QString::fromUtf8(f.readAll());
}

AssetDocumentWriter::AssetDocumentWriter(VersionHistoryStore versions, std::shared_ptr<AtomicFileStore> files)
    : versions_(std::move(versions)), files_(files ? std::move(files) : std::make_shared<AtomicFileStore>()) {}

QString AssetDocumentWriter::worldRulesFilePath(const QString& root) {
  return joinPath(root, layout::materialFile(layout::worldFileName()));
}

// The text on disk is versioned before it is replaced, and a failure there leaves the document
// untouched. A missing or blank document has nothing worth keeping, so it is written without a
// version.
VoidResult AssetDocumentWriter::write(const QString& text, const QString& root, const QString& reason) const {
  const QString path = worldRulesFilePath(root);
  if (const MutationResult<QString> inside = checkedNovelFileAt(root, path); const MutationError* e = inside.errorOrNull())
    return VoidResult::failure(*e);
  const std::optional<QString> old = files_->readTextWithBackupNow(path);
  if (old && !trimmed(*old).isEmpty()) {
    const MutationResult<DocumentVersion> saved =
        versions_.saveVersion(*old, QString::fromLatin1(kWorldRulesKey), root, reason);
    if (const MutationError* e = saved.errorOrNull()) return VoidResult::failure(*e);
  }
  QDir().mkpath(QFileInfo(path).absolutePath());
  return files_->writeTextNow(path, text);
}

// The version is read into memory before write runs, because write saves the current text and may
// push the oldest version out. With 50 kept, returning to the oldest one moves its file to the
// trash, yet its text is already held here.
MutationResult<bool> AssetDocumentWriter::rollback(const QString& root, const QString& versionId) const {
  const std::optional<QString> text = versions_.readVersion(QString::fromLatin1(kWorldRulesKey), root, versionId);
  if (!text || text->isEmpty()) return MutationResult<bool>::success(false);
  const VoidResult written = write(*text, root, QStringLiteral("回滚到历史版本"));
  if (const MutationError* e = written.errorOrNull()) return MutationResult<bool>::failure(*e);
  return MutationResult<bool>::success(true);
}

// Writes no document itself. `current` comes from the page and may differ from the file, so that
// text is what gets versioned. As in rollback, the wanted version is read first, before saving can
// trim it away.
MutationResult<std::optional<QString>> AssetDocumentWriter::rollbackText(const QString& root, const QString& versionId,
                                                                        const QString& current) const {
  using R = MutationResult<std::optional<QString>>;
  const std::optional<QString> text = versions_.readVersion(QString::fromLatin1(kWorldRulesKey), root, versionId);
  if (!text || text->isEmpty()) return R::success(std::nullopt);
  if (!trimmed(current).isEmpty()) {
    const MutationResult<DocumentVersion> saved =
        versions_.saveVersion(current, QString::fromLatin1(kWorldRulesKey), root, QStringLiteral("回滚到历史版本"));
    if (const MutationError* e = saved.errorOrNull()) return R::failure(*e);
  }
  return R::success(*text);
}

QList<DocumentVersion> AssetDocumentWriter::versions(const QString& root) const {
  return openWorldRulesAsset(versions_, root);
}

QList<DocumentVersion> openWorldRulesAsset(const VersionHistoryStore& versions, const QString& root) {
  return versions.list(QString::fromLatin1(AssetDocumentWriter::kWorldRulesKey), root);
}

}  // namespace pnd
