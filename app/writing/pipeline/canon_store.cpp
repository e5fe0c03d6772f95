/*
 * Turns canon rows of the collection store into entries and back, and gathers the entries of one
 * novel. A read narrows the rows by a text search for the project id, checks the field itself, and
 * then parses strictly, so one bad row ends the whole read with a throw. The lookup wraps that
 * same read as a plain function.
 */
#include "writing/pipeline/canon_store.h"

#include "core/text.h"
#include "projects/store/collection_store.h"
#include "writing/pipeline/pipeline_records.h"

#include <QUuid>

namespace pnd {

Json CanonEntry::toJson() const {
  return Json{{"id", toStd(id)},           {"projectId", toStd(projectId)}, {"type", toStd(valueName(type))},
              {"name", toStd(name)},       {"description", toStd(description)}, {"attributes", attributes},
              {"createdAt", toStd(createdAt)}, {"updatedAt", toStd(updatedAt)}};
}

CanonEntry CanonEntry::fromJson(const Json& j) {
  auto required = [&](const char* key) {
    if (!j.is_object() || !j.contains(key) || !j[key].is_string())
      throw PipelineFormatError(std::string("canon entry lacks ") + key);
    return fromStd(j[key].get<std::string>());
  };
  CanonEntry e;
  e.projectId = required("projectId");
  e.name = required("name");
  e.createdAt = required("createdAt");
  e.updatedAt = required("updatedAt");
  e.id = jsonString(j, {"id"});
  // An entry stored without an id gets a new one at each read, so that id does not match between
  // two calls.
  if (e.id.isEmpty()) e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  e.type = enumFromNameOr<CanonEntryType>(jsonString(j, {"type"}), CanonEntryType::lore);
  e.description = jsonString(j, {"description"});
  if (const Json* a = jsonField(j, {"attributes"}); a && a->is_object()) e.attributes = *a;
  return e;
}

const QStringList& CanonStore::collections() {
  static const QStringList names = {QStringLiteral("characters"), QStringLiteral("locations"),
                                    QStringLiteral("lore_entries"), QStringLiteral("plot_nodes")};
  return names;
}

CanonStore::CanonStore(CollectionStore* collections) : collections_(collections) {}

QList<CanonEntry> CanonStore::entriesForNow(const QString& projectId) const {
  QList<CanonEntry> out;
  if (!collections_ || !collections_->storage() || !collections_->isReady() || projectId.isEmpty()) return out;
  const std::string pid = toStd(projectId);
  // Dumped as JSON the id carries its quotes and escapes, the form a string value has in JSON
  // text.
  const QByteArray mention = dumpJson(Json(pid));
  for (const QString& collection : collections()) {
    for (const Json& row : CollectionStore::rowsMentioningNow(collections_->storage(), collection, mention,
                                                              /*unmentionedIsEmpty=*/true)) {
      const auto p = row.find("projectId");
      // The id may be mentioned in some other field, so projectId itself decides whose row this
      // is.
      if (p == row.end() || !p->is_string() || p->get_ref<const std::string&>() != pid) continue;
      out.append(CanonEntry::fromJson(row));
    }
  }
  return out;
}

CanonLookup CanonStore::lookup() const {
  // The function holds a bare pointer to this store and must not be called after the store is
  // gone.
  return [this](const QString& projectId) { return entriesForNow(projectId); };
}

}  // namespace pnd
