#pragma once

// The protocol's only way to read and write the files of one novel: every
// access stays inside the project folder (also against symbolic links), files
// are read with a hash that can be compared later, targets are checked
// before a commit, and writes replace the file atomically with a read-back.

#include "core/json.h"
#include "core/micro_time.h"
#include "core/mutation_result.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

namespace pnd {

// The stored form of a canonical JSON file, written as the canonical JSON of
// {schema_version, revision, content_hash, payload} (so its keys appear
// sorted on disk).
struct CanonicalEnvelope {
  int64_t schemaVersion = 1;
  int64_t revision = 0;
  QString contentHash;  // canonicalHash of the payload
  Json payload = Json::object();

  static CanonicalEnvelope make(int64_t revision, Json payload);
  Json toJson() const;
  // Throw RecordFormatError: "Canonical envelope must be a JSON object",
  // "Unsupported canonical schema: <value>", "Malformed canonical envelope",
  // "Canonical payload hash mismatch".
  static CanonicalEnvelope fromJson(const Json& j);
  static CanonicalEnvelope parse(const QString& text);
  QString canonicalText() const;
  bool operator==(const CanonicalEnvelope& o) const;
};

struct VerifiedFile {
  // The hash the protocol compares: an envelope's content hash, else the
  // contentHash of the file's text.
  QString contentHash;
  std::optional<int64_t> revision;  // only for a valid envelope
  QString textHash;                 // contentHash of the file's text, always
  bool canonical = false;           // the file is a valid envelope
};

struct PlannedWrite {
  QString path;  // project-relative, as the caller gave it
  QString content;
  std::optional<QString> expectedContentHash;
  std::optional<int64_t> expectedRevision;
};

struct WritePlan {
  QString transactionId;
  QList<PlannedWrite> writes;
};

struct PreparedWrite {
  QString path;  // normalised
  QString content;
};

struct PreparedTransaction {
  QString transactionId;
  QList<PreparedWrite> writes;  // sorted by path
};

struct ReplaceResult {
  QStringList affectedPaths;  // normalised, in write order
  MicroTime committedAt;
  QHash<QString, QString> contentHashes;
  QHash<QString, int64_t> revisions;  // only paths whose new text is an envelope
};

// Puts a whole text in place of a file. The application's atomic file
// writer is plugged in here by the composition root; AtomicTextWriter is the
// stand-alone form.
class TextFileWriter {
 public:
  virtual ~TextFileWriter() = default;
  virtual VoidResult writeText(const QString& absolutePath, const QString& text) = 0;
  // Whether chapter and material texts may pass through this writer. The
  // program's writer says no: those have one writer of their own (the
  // manuscript store), with its version history and its open pages.
  virtual bool takesDocumentTexts() const { return true; }
};

// The durable write of the core (writeFileDurably): "<file>.tmp" written and
// fsynced, the old content kept as "<file>.bak", rename(2) over the target,
// the folder fsynced.
class AtomicTextWriter : public TextFileWriter {
 public:
  VoidResult writeText(const QString& absolutePath, const QString& text) override;
};

class CanonicalFileStore {
 public:
  CanonicalFileStore(QString projectRoot, std::shared_ptr<TextFileWriter> writer);

  const QString& projectRoot() const { return root_; }

  static std::optional<CanonicalEnvelope> tryParseEnvelope(const QString& text);
  // True when the path must be refused: it does not normalise, the root is
  // gone, or an existing part of it resolves (through links) outside.
  bool isOutsideRoot(const QString& relativePath) const;
  // The refusal of a chapter or material path when the writer takes none.
  std::optional<MutationError> refusedDocumentText(const QString& normalizedPath) const;
  static std::optional<QString> resolveRealPath(const QString& absolutePath);
  static bool isJsonPath(const QString& normalizedPath);
  static QString contentHash(const QString& text);

  // PATH_ESCAPE, NOT_FOUND, STORAGE_FAILURE (unreadable file). A JSON file
  // that is not a valid envelope is hashed by its text, like any other file.
  MutationResult<VerifiedFile> readVerified(const QString& relativePath) const;
  // PATH_ESCAPE, REVISION_CONFLICT, STORAGE_FAILURE; nothing is written.
  MutationResult<PreparedTransaction> prepare(const WritePlan& plan) const;
  // PATH_ESCAPE, STORAGE_FAILURE (write failed, or "PAYLOAD_MISMATCH").
  MutationResult<ReplaceResult> replaceAtomically(const PreparedTransaction& transaction) const;

 private:
  QString absolutePath(const QString& normalized) const { return root_ + u'/' + normalized; }

  QString root_;
  std::shared_ptr<TextFileWriter> writer_;
};

}  // namespace pnd
