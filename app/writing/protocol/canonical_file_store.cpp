/*
 * Reads and replaces project files under content-hash and revision checks. A write plan first goes
 * through prepare, which checks paths and expectations without writing, and its result goes to
 * replaceAtomically, which writes each file through the injected writer and reads it back. JSON
 * files that hold a valid envelope are identified by the hash and revision of that envelope, other
 * files by the hash of their text. Paths are normalised and confined to the project root before
 * they are used, and failures come back as results.
 */
#include "writing/protocol/canonical_file_store.h"

#include "core/atomic_write.h"
#include "core/paths.h"
#include "projects/store/novel_file_check.h"
#include "writing/protocol/mutation_records.h"
#include "writing/protocol/protocol_primitives.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace pnd {

namespace {

MutationError pathEscape(const QString& path) {
  return MutationError(QStringLiteral("PATH_ESCAPE: ") + path, MutationErrorCode::pathEscape);
}

MutationError storageFailure(const QString& message) {
  return MutationError(QStringLiteral("STORAGE_FAILURE: ") + message, MutationErrorCode::storageFailure);
}

// A missing file is no error: exists stays false and text empty, and the caller decides what that
// means. When error is set, text may be incomplete and must not be used.
struct FileText {
  bool exists = false;
  QString text;
  std::optional<QString> error;
};

FileText readText(const QString& path) {
  FileText out;
  QFileInfo info(path);
  if (!info.exists()) return out;
  out.exists = true;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    out.error = QStringLiteral("cannot read ") + path + QStringLiteral(": ") + f.errorString();
    return out;
  }
  out.text = QString::fromUtf8(f.readAll());
  // readAll has no failure result of its own, so a read that broke off midway is found through the
  // file's error state.
  if (f.error() != QFileDevice::NoError)
    out.error = QStringLiteral("cannot read ") + path + QStringLiteral(": ") + f.errorString();
  return out;
}

}  // namespace

// ---- CanonicalEnvelope -----------------------------------------------------

CanonicalEnvelope CanonicalEnvelope::make(int64_t revision, Json payload) {
  CanonicalEnvelope e;
  e.revision = revision;
  // A payload that is not an object becomes an empty object, since fromJson would refuse anything
  // else. The hash is taken after that, from the payload actually stored.
  e.payload = payload.is_object() ? std::move(payload) : Json::object();
  e.contentHash = canonicalHash(e.payload);
  return e;
}

Json CanonicalEnvelope::toJson() const {
  Json j = Json::object();
  j["schema_version"] = schemaVersion;
  j["revision"] = revision;
  j["content_hash"] = toStd(contentHash);
  j["payload"] = payload;
  return j;
}

CanonicalEnvelope CanonicalEnvelope::fromJson(const Json& j) {
  if (!j.is_object()) throw RecordFormatError(QStringLiteral("Canonical envelope must be a JSON object"));
  auto v = j.find("schema_version");
  // Both 1 and 1.0 are accepted as the schema version, while the string "1" is not. The revision
  // below is stricter: 2.0 is refused because it is not an integer.
  const bool versionOk = v != j.end() && ((v->is_number_integer() && v->get<int64_t>() == 1) ||
                                          (v->is_number_float() && v->get<double>() == 1.0));
  if (!versionOk) {
    const QString found = v == j.end() ? QStringLiteral("null")
                                       : fromStd(v->is_string() ? v->get<std::string>() : compactJsonText(*v));
    throw RecordFormatError(QStringLiteral("Unsupported canonical schema: ") + found);
  }
  auto r = j.find("revision");
  auto h = j.find("content_hash");
  auto p = j.find("payload");
  if (r == j.end() || !r->is_number_integer() || h == j.end() || !h->is_string() || p == j.end() || !p->is_object())
    throw RecordFormatError(QStringLiteral("Malformed canonical envelope"));
  CanonicalEnvelope e;
  e.revision = r->get<int64_t>();
  e.contentHash = fromStd(h->get<std::string>());
  e.payload = *p;
  // Recomputing the hash catches a payload changed without its envelope. It covers the payload
  // alone, so a change to the revision number is not noticed here.
  if (canonicalHash(e.payload) != e.contentHash) throw RecordFormatError(QStringLiteral("Canonical payload hash mismatch"));
  return e;
}

CanonicalEnvelope CanonicalEnvelope::parse(const QString& text) {
  std::optional<Json> j = parseJson(text.toUtf8());
  if (!j || !j->is_object()) throw RecordFormatError(QStringLiteral("Canonical envelope must be a JSON object"));
  return fromJson(*j);
}

QString CanonicalEnvelope::canonicalText() const { return canonicalJsonEncode(toJson()); }

// Payloads are compared through their canonical text, the form in which envelopes are also written
// out.
bool CanonicalEnvelope::operator==(const CanonicalEnvelope& o) const {
  return schemaVersion == o.schemaVersion && revision == o.revision && contentHash == o.contentHash &&
         canonicalJsonText(payload) == canonicalJsonText(o.payload);
}

// ---- AtomicTextWriter --------------------------------------------------------

VoidResult AtomicTextWriter::writeText(const QString& absolutePath, const QString& text) {
  // Refused up front because system calls end a path at the first NUL and would reach a different
  // file than the one named.
  if (absolutePath.contains(QChar(u'\0'))) return VoidResult::failure(storageFailure(QStringLiteral("path holds a NUL")));
  const auto failure = writeFileDurably(absolutePath, text.toUtf8());
  if (!failure) return VoidResult::success();
  using Step = DurableWriteFailure::Step;
  // Translates the step that failed into the message; steps without a case of their own are
  // reported as a failed replacement.
  switch (failure->step) {
    case Step::folder: return VoidResult::failure(storageFailure(QStringLiteral("cannot create folder ") + failure->path));
    case Step::writeTemporary: return VoidResult::failure(storageFailure(QStringLiteral("cannot write ") + failure->text()));
    default: break;
  }
  return VoidResult::failure(storageFailure(QStringLiteral("cannot replace ") + failure->text()));
}

// ---- CanonicalFileStore ------------------------------------------------------

CanonicalFileStore::CanonicalFileStore(QString projectRoot, std::shared_ptr<TextFileWriter> writer)
    : root_(std::move(projectRoot)), writer_(writer ? std::move(writer) : std::make_shared<AtomicTextWriter>()) {}

// Plain JSON, a damaged envelope and an unsupported schema all give nullopt here, so callers go on
// to treat such a file as ordinary text with a text hash and no revision.
std::optional<CanonicalEnvelope> CanonicalFileStore::tryParseEnvelope(const QString& text) {
  try {
    return CanonicalEnvelope::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<QString> CanonicalFileStore::resolveRealPath(const QString& absolutePath) {
  const QString real = QFileInfo(absolutePath).canonicalFilePath();
  // Qt returns an empty canonical path when the target does not exist, which becomes nullopt here.
  if (real.isEmpty()) return std::nullopt;
  return real;
}

// Answers true whenever confinement cannot be shown: for a path that does not normalise, for a
// project root that does not exist, and for a path that confinedPath rejects.
bool CanonicalFileStore::isOutsideRoot(const QString& relativePath) const {
  const std::optional<QString> normalized = normalizeProjectRelativePath(relativePath);
  if (!normalized) return true;
  if (!resolveRealPath(root_)) return true;
  // Resolves every existing part of the path through its links; a part that
  // does not exist yet cannot lead anywhere else.
  return !confinedPath(root_, *normalized).has_value();
}

std::optional<MutationError> CanonicalFileStore::refusedDocumentText(const QString& normalizedPath) const {
  // Chapter and material folders are closed to this store unless the injected writer declares that
  // it takes document texts. Expects a path that is already normalised.
  if (writer_->takesDocumentTexts() || !inWriterFolders(normalizedPath)) return std::nullopt;
  return MutationError(QStringLiteral("「") + normalizedPath +
                           QStringLiteral("」是章节或资料，只经文稿的写入口写（留版本、进打开的页面），不经这里"),
                       MutationErrorCode::pathEscape);
}

bool CanonicalFileStore::isJsonPath(const QString& normalizedPath) {
  return normalizedPath.toLower().endsWith(QStringLiteral(".json"));
}

QString CanonicalFileStore::contentHash(const QString& text) { return pnd::contentHash(text); }

MutationResult<VerifiedFile> CanonicalFileStore::readVerified(const QString& relativePath) const {
  const std::optional<QString> normalized = normalizeProjectRelativePath(relativePath);
  if (!normalized || isOutsideRoot(*normalized)) return MutationResult<VerifiedFile>::failure(pathEscape(relativePath));
  const FileText file = readText(absolutePath(*normalized));
  if (!file.exists)
    return MutationResult<VerifiedFile>::failure(MutationError(QStringLiteral("File not found: ") + relativePath,
                                                               QStringLiteral("NOT_FOUND")));
  if (file.error) return MutationResult<VerifiedFile>::failure(storageFailure(*file.error));
  VerifiedFile v;
  // textHash describes the text as read. contentHash starts out equal and is replaced by the
  // payload hash for an envelope, so the two differ for canonical files.
  v.textHash = pnd::contentHash(file.text);
  v.contentHash = v.textHash;
  if (isJsonPath(*normalized)) {
    if (std::optional<CanonicalEnvelope> env = tryParseEnvelope(file.text)) {
      v.contentHash = env->contentHash;
      v.revision = env->revision;
      v.canonical = true;
    }
  }
  return MutationResult<VerifiedFile>::success(std::move(v));
}

// Nothing is written here. The first loop settles the paths of the whole plan before any target is
// read, and the second compares each target with what the plan expects, so one bad entry refuses
// the entire plan.
MutationResult<PreparedTransaction> CanonicalFileStore::prepare(const WritePlan& plan) const {
  QList<PreparedWrite> prepared;
  QStringList normalizedPaths;
  for (const PlannedWrite& w : plan.writes) {
    const std::optional<QString> n = normalizeProjectRelativePath(w.path);
    if (!n || isOutsideRoot(*n)) return MutationResult<PreparedTransaction>::failure(pathEscape(w.path));
    if (const std::optional<MutationError> refused = refusedDocumentText(*n))
      return MutationResult<PreparedTransaction>::failure(*refused);
    normalizedPaths.append(*n);
  }
  for (qsizetype i = 0; i < plan.writes.size(); ++i) {
    const PlannedWrite& w = plan.writes[i];
    const QString& path = normalizedPaths[i];
    const FileText file = readText(absolutePath(path));
    if (file.error) return MutationResult<PreparedTransaction>::failure(storageFailure(*file.error));
    // For a missing file this is the hash of empty text, so an expected hash is compared with
    // that.
    QString currentHash = pnd::contentHash(file.text);
    std::optional<int64_t> currentRevision;
    if (file.exists && isJsonPath(path)) {
      if (std::optional<CanonicalEnvelope> env = tryParseEnvelope(file.text)) {
        // An envelope is compared by payload hash, as readVerified reports it; a caller can pass
        // that contentHash on as the expected one.
        currentHash = env->contentHash;
        currentRevision = env->revision;
      }
    }
    if (w.expectedContentHash && *w.expectedContentHash != currentHash)
      return MutationResult<PreparedTransaction>::failure(
          MutationError(QStringLiteral("REVISION_CONFLICT: ") + path + QStringLiteral(" expected=") +
                            *w.expectedContentHash + QStringLiteral(" actual=") + currentHash,
                        MutationErrorCode::revisionConflict));
    // A plan expecting revision 3 is refused when the file is at 4, and also when the file is
    // missing or holds no valid envelope, which the message shows as actual=null.
    if (w.expectedRevision && (!currentRevision || *currentRevision != *w.expectedRevision))
      return MutationResult<PreparedTransaction>::failure(MutationError(
          QStringLiteral("REVISION_CONFLICT: ") + path + QStringLiteral(" expected revision=") +
              QString::number(*w.expectedRevision) + QStringLiteral(" actual=") +
              (currentRevision ? QString::number(*currentRevision) : QStringLiteral("null")),
          MutationErrorCode::revisionConflict));
    prepared.append({path, w.content});
  }
  // Writes happen in path order whatever the plan's order. The sort is stable, so if a path is
  // planned twice its later content is written last and stays.
  std::stable_sort(prepared.begin(), prepared.end(),
                   [](const PreparedWrite& a, const PreparedWrite& b) { return a.path < b.path; });
  return MutationResult<PreparedTransaction>::success({plan.transactionId, std::move(prepared)});
}

// Files are replaced one after another and the first failure ends the loop. The failure result
// carries the error alone, not the paths replaced before it.
MutationResult<ReplaceResult> CanonicalFileStore::replaceAtomically(const PreparedTransaction& transaction) const {
  ReplaceResult result;
  for (const PreparedWrite& w : transaction.writes) {
    // Checked again although prepare did so, since links on disk may have changed in between and a
    // transaction could be built without prepare.
    if (isOutsideRoot(w.path)) return MutationResult<ReplaceResult>::failure(pathEscape(w.path));
    if (const std::optional<MutationError> refused = refusedDocumentText(w.path))
      return MutationResult<ReplaceResult>::failure(*refused);
    const QString file = absolutePath(w.path);
    const VoidResult written = writer_->writeText(file, w.content);
    if (written.isFailure()) return MutationResult<ReplaceResult>::failure(*written.errorOrNull());
    // Reading the file back proves the write whichever writer was injected. Text that does not
    // survive the round trip through UTF-8, such as an unpaired surrogate, also ends as a
    // mismatch.
    const FileText back = readText(file);
    if (!back.exists || back.error || back.text != w.content)
      return MutationResult<ReplaceResult>::failure(MutationError(
          QStringLiteral("PAYLOAD_MISMATCH: ") + w.path + QStringLiteral(" differs after atomic replace"),
          MutationErrorCode::storageFailure));
    result.affectedPaths.append(w.path);
    // Hashes and revisions come from the text read back, by the same rule as in readVerified, so
    // they can serve as expectations for the next plan. Files without an envelope get no entry in
    // revisions.
    std::optional<CanonicalEnvelope> env = isJsonPath(w.path) ? tryParseEnvelope(back.text) : std::nullopt;
    if (env) {
      result.contentHashes.insert(w.path, env->contentHash);
      result.revisions.insert(w.path, env->revision);
    } else {
      result.contentHashes.insert(w.path, pnd::contentHash(back.text));
    }
  }
  // Taken after the last file has been verified, so the time marks the end of the whole
  // transaction.
  result.committedAt = MicroTime::now();
  return MutationResult<ReplaceResult>::success(std::move(result));
}

}  // namespace pnd
