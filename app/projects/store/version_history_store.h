#pragma once
// Versions of a document kept before the application overwrites it on its
// own initiative (an AI edit, an accepted pending edit, a chapter commit, a
// world-rules rollback): ".pendraleth/versions/<stem>/v_<ms>.md" and the
// list "metadata.json" beside them, the newest 50 kept; older version
// files go to the novel's trash, recorded in its index like any entry.
#include "core/json.h"
#include "core/micro_time.h"
#include "core/mutation_result.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/project_file_manager.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace pnd {

struct DocumentVersion {
  QString id;      // "v_" + milliseconds since the epoch
  QString docId;   // the document key
  QDateTime timestamp;
  int wordCount = 0;
  QString summary;  // the reason

  Json toJson() const;
  // Nothing when a field has the wrong type or the time does not parse.
  static std::optional<DocumentVersion> fromJson(const Json& json);
};

// Every character other than ASCII letters, digits, "_" and "-" becomes "_".
QString sanitizeFileStem(const QString& key);

class VersionHistoryStore {
 public:
  static constexpr int kKeptVersions = 50;
  VersionHistoryStore(std::shared_ptr<AtomicFileStore> files = {}, ProjectFileManager trash = ProjectFileManager());

  // Keeps `text` as a new version of `key`; answers the version. A list
  // file that cannot be read is kept aside as "metadata.json.damaged-<time>"
  // and a new list starts, so no save fails and no version file is lost.
  MutationResult<DocumentVersion> saveVersion(const QString& text, const QString& key, const QString& root,
                                              const QString& reason) const;
  // Newest first; empty when there is none or the list cannot be read.
  QList<DocumentVersion> list(const QString& key, const QString& root) const;
  std::optional<QString> readVersion(const QString& key, const QString& root, const QString& id) const;

  static QString versionFolder(const QString& key, const QString& root);

  // The lines for the writer about lists kept aside since the last call,
  // each handed out once; copies of a store share them.
  QStringList takeRefusals() const;

 private:
  std::shared_ptr<AtomicFileStore> files_;
  ProjectFileManager trash_;
  std::shared_ptr<QStringList> refusals_ = std::make_shared<QStringList>();
};

// The world rules document (小说资料/世界观.md) written with its previous
// text kept as a version, and returned to a version, which can itself be
// undone by returning to the version the rollback kept.
class AssetDocumentWriter {
 public:
  static constexpr char kWorldRulesKey[] = "asset_worldRules";
  AssetDocumentWriter(VersionHistoryStore versions, std::shared_ptr<AtomicFileStore> files = {});

  static QString worldRulesFilePath(const QString& root);
  VoidResult write(const QString& text, const QString& root, const QString& reason) const;
  // False when the version is missing or empty (nothing changed).
  MutationResult<bool> rollback(const QString& root, const QString& versionId) const;
  // The rollback of the document while a page holds it: the version's text
  // for the page to take and save, `current` (the page's text) kept as a
  // version first. None when the version is missing or empty (nothing kept).
  MutationResult<std::optional<QString>> rollbackText(const QString& root, const QString& versionId,
                                                      const QString& current) const;
  QList<DocumentVersion> versions(const QString& root) const;

 private:
  VersionHistoryStore versions_;
  std::shared_ptr<AtomicFileStore> files_;
};

// The world rules document's versions, newest first; empty when it has none
// or their list cannot be read.
QList<DocumentVersion> openWorldRulesAsset(const VersionHistoryStore& versions, const QString& root);

}  // namespace pnd
