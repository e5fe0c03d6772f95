/*
 * Creates the index record of a document and turns it into JSON and back. Writing uses one
 * spelling for each key, while reading also accepts the underscore form of the project id, the
 * content hash and both times.
 */
#include "projects/store/project_document.h"

#include "projects/store/record_reader.h"

#include <QUuid>

namespace pnd {

QString newRandomId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Project p1 and ch/1.md give doc:p1:ch/1.md, so the same inputs give the same id, unlike
// newRandomId.
QString documentIdFor(const QString& projectId, const QString& relativePath) {
  return QStringLiteral("doc:") + projectId + u':' + relativePath;
}

ProjectDocument ProjectDocument::create(QString projectId, QString title, QString filePath, qint64 wordCount) {
  ProjectDocument d;
  d.id = newRandomId();
  d.projectId = std::move(projectId);
  d.title = std::move(title);
  d.filePath = std::move(filePath);
  d.wordCount = wordCount;
  d.createdAt = StoredTime::now();
  // Copied rather than read from the clock again, so a new record has two equal times.
  d.updatedAt = d.createdAt;
  return d;
}

Json ProjectDocument::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["projectId"] = toStd(projectId);
  j["title"] = toStd(title);
  j["filePath"] = toStd(filePath);
  j["wordCount"] = wordCount;
  j["order"] = order;
  j["revision"] = revision;
  j["contentHash"] = toStd(contentHash);
  j["createdAt"] = toStd(createdAt.toText());
  j["updatedAt"] = toStd(updatedAt.toText());
  return j;
}

MutationResult<ProjectDocument> ProjectDocument::fromJson(const Json& json) {
  RecordReader r(json, QStringLiteral("文档记录"));
  ProjectDocument d;
  // The fallbacks only fill the record until failed() is asked; a missing required key does not
  // pass as an empty value.
  d.id = r.text({"id"}, true).value_or(QString());
  d.projectId = r.text({"projectId", "project_id"}, true).value_or(QString());
  d.title = r.text({"title"}, true).value_or(QString());
  d.filePath = r.text({"filePath"}).value_or(QString());
  d.wordCount = r.integer({"wordCount"}).value_or(0);
  d.order = r.integer({"order"}, true).value_or(0);
  d.revision = r.integer({"revision"}, true).value_or(0);
  d.contentHash = r.text({"contentHash", "content_hash"}).value_or(QString());
  const auto created = r.time({"createdAt", "created_at"}, true);
  const auto updated = r.time({"updatedAt", "updated_at"}, true);
  // Must come before the two times are dereferenced, since either may be empty after a failure.
  if (r.failed()) return MutationResult<ProjectDocument>::failure(r.error());
  d.createdAt = *created;
  d.updatedAt = *updated;
  return MutationResult<ProjectDocument>::success(std::move(d));
}

}  // namespace pnd
