/*
 * Creates a novel's record and converts it, and the manifest of a project package, to and from
 * JSON. The readers ask a RecordReader for a run of fields and check failed() afterwards, so the
 * defaults given with value_or stand in only until that check returns the error. Writing a project
 * gives one flat object, while reading one also looks into a nested projectBrief, which wins where
 * a field may stand in either place. A manifest is read entry by entry through its file type.
 */
#include "projects/store/project.h"

#include "projects/store/project_document.h"
#include "projects/store/record_reader.h"
#include "projects/store/store_errors.h"

namespace pnd {

Project Project::create(QString name, QString directoryPath) {
  Project p;
  p.id = newRandomId();
  p.name = std::move(name);
  p.directoryPath = std::move(directoryPath);
  p.createdAt = StoredTime::now();
  // Copied rather than taken from a second now(), so a new record has two equal times.
  p.updatedAt = p.createdAt;
  return p;
}

Json Project::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["name"] = toStd(name);
  j["description"] = toStd(description);
  j["directoryPath"] = toStd(directoryPath);
  j["targetPlatform"] = toStd(targetPlatform);
  j["genre"] = toStd(genre);
  j["audience"] = toStd(audience);
  j["templateId"] = toStd(templateId);
  // An unset length leaves the key out instead of writing a null; provenance below is treated the
  // same way.
  if (targetLength) j["targetLength"] = *targetLength;
  j["premise"] = toStd(premise);
  j["briefRevision"] = briefRevision;
  if (provenance) j["provenance"] = toStd(*provenance);
  j["createdAt"] = toStd(createdAt.toText());
  j["updatedAt"] = toStd(updatedAt.toText());
  return j;
}

MutationResult<Project> Project::fromJson(const Json& json) {
  RecordReader top(json, QStringLiteral("项目记录"));
  if (top.failed()) return MutationResult<Project>::failure(top.error());
  const Json* briefField = top.field({"projectBrief"});
  // A projectBrief that is missing or not an object is replaced by an empty one, so its lookups
  // find nothing and the top level is used instead of the whole read failing.
  const Json brief = briefField && briefField->is_object() ? *briefField : Json::object();
  RecordReader b(brief, QStringLiteral("项目简介"));

  // The brief's value when it has one, else the top level's.
  auto textOf = [&](std::initializer_list<const char*> briefKeys, std::initializer_list<const char*> topKeys) {
    // The presence of the key decides, not its content: an empty text in the brief still hides the
    // top-level value.
    if (briefKeys.size() > 0 && b.field(briefKeys)) return b.text(briefKeys);
    if (topKeys.size() > 0) return top.text(topKeys);
    return std::optional<QString>();
  };

  Project p;
  p.id = top.text({"id"}, true).value_or(QString());
  const auto name = textOf({"title"}, {"name"});
  // Reports a missing name only when no read has failed so far; otherwise the checks further down
  // return that earlier error.
  if (!name && !top.failed() && !b.failed())
    return MutationResult<Project>::failure(formatError(QStringLiteral("项目记录 缺少 name")));
  p.name = name.value_or(QString());
  p.description = top.text({"description"}).value_or(QString());
  p.directoryPath = top.text({"directoryPath"}).value_or(QString());
  p.targetPlatform = textOf({"targetPlatform"}, {"targetPlatform", "target_platform"}).value_or(QString());
  p.genre = textOf({"genreId"}, {"genre"}).value_or(QString());
  p.audience = textOf({"audience"}, {"audience"}).value_or(QString());
  p.templateId = b.text({"templateId"}).value_or(QString());
  p.targetLength = b.integer({"targetLength"});
  // The premise comes from the brief, then the top level, then the description. A record with only
  // the description "A" gets "A" as both, while a premise present but empty stays empty.
  if (b.field({"premise"}))
    p.premise = b.text({"premise"}).value_or(QString());
  else if (top.field({"premise"}))
    p.premise = top.text({"premise"}).value_or(QString());
  else
    p.premise = top.text({"description"}).value_or(QString());
  // A brief with revision 3 beside a top-level briefRevision of 5 gives 3; with neither key the
  // result is 0.
  if (b.field({"revision"}))
    p.briefRevision = b.integer({"revision"}).value_or(0);
  else
    p.briefRevision = top.integer({"briefRevision"}).value_or(0);
  p.provenance = top.text({"provenance"});
  const auto created = top.time({"createdAt", "created_at"}, true);
  const auto updated = top.time({"updatedAt", "updated_at"}, true);
  // When both readers failed, the top level's error is the one returned. This check must also stay
  // ahead of the dereferences below, since created and updated were read as required and may be
  // empty after a failure.
  if (top.failed()) return MutationResult<Project>::failure(top.error());
  if (b.failed()) return MutationResult<Project>::failure(b.error());
  p.createdAt = *created;
  p.updatedAt = *updated;
  return MutationResult<Project>::success(std::move(p));
}

Json ProjectPackageFile::toJson() const {
  Json j = Json::object();
  j["path"] = toStd(path);
  j["sha256"] = toStd(sha256);
  j["size"] = size;
  j["category"] = toStd(category);
  return j;
}

MutationResult<ProjectPackageFile> ProjectPackageFile::fromJson(const Json& json) {
  RecordReader r(json, QStringLiteral("项目包文件"));
  ProjectPackageFile f;
  f.path = r.text({"path"}, true).value_or(QString());
  f.sha256 = r.text({"sha256"}, true).value_or(QString());
  f.size = r.integer({"size"}, false, true).value_or(0);
  f.category = r.text({"category"}, true).value_or(QString());
  // One check covers the four reads above, so a file entry with placeholder values never leaves
  // this function as a success.
  if (r.failed()) return MutationResult<ProjectPackageFile>::failure(r.error());
  return MutationResult<ProjectPackageFile>::success(std::move(f));
}

Json ProjectPackageManifest::toJson() const {
  Json j = Json::object();
  j["schemaVersion"] = schemaVersion;
  j["exportedAt"] = toStd(exportedAt.toText());
  Json list = Json::array();
  // Without files this still writes an empty array, which the reader needs: it refuses a manifest
  // that lacks the key.
  for (const auto& f : files) list.push_back(f.toJson());
  j["files"] = std::move(list);
  return j;
}

MutationResult<ProjectPackageManifest> ProjectPackageManifest::fromJson(const Json& json) {
  RecordReader r(json, QStringLiteral("项目包清单"));
  ProjectPackageManifest m;
  m.schemaVersion = r.integer({"schemaVersion"}, false, true).value_or(0);
  const auto exported = r.time({"exportedAt"}, true);
  const Json* files = r.field({"files"});
  // A null files pointer ends here or, after an earlier read error, on the next line, so the lines
  // below may dereference it.
  if (!r.failed() && !files) return MutationResult<ProjectPackageManifest>::failure(formatError(QStringLiteral("项目包清单 缺少 files")));
  if (r.failed()) return MutationResult<ProjectPackageManifest>::failure(r.error());
  if (!files->is_array()) return MutationResult<ProjectPackageManifest>::failure(typeError(QStringLiteral("项目包清单 的 files 应为数组")));
  m.exportedAt = *exported;
  for (const Json& e : *files) {
    auto f = ProjectPackageFile::fromJson(e);
    // The first bad entry fails the whole manifest; the entries already read are dropped with it.
    if (f.isFailure()) return MutationResult<ProjectPackageManifest>::failure(*f.errorOrNull());
    m.files.append(f.takeValue());
  }
  return MutationResult<ProjectPackageManifest>::success(std::move(m));
}

}  // namespace pnd
