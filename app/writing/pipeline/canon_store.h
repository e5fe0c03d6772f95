#pragma once

// The structured canon library of the novels: characters, places, lore and
// plot nodes, kept as records of four collections of the collection store
// and selected by the novel's project id.

#include "core/json.h"
#include "writing/writing_enums.h"

#include <QList>
#include <QString>
#include <functional>

namespace pnd {

class CollectionStore;

struct CanonEntry {
  QString id;
  QString projectId;
  CanonEntryType type = CanonEntryType::lore;
  QString name;
  QString description;
  Json attributes = Json::object();
  QString createdAt;
  QString updatedAt;
  Json toJson() const;
  // Throws PipelineFormatError when projectId, name, createdAt or updatedAt is missing.
  static CanonEntry fromJson(const Json& j);
};

// A novel's canon entries by its project id; a throwing call counts as none.
using CanonLookup = std::function<QList<CanonEntry>(const QString& projectId)>;

class CanonStore {
 public:
  // "characters", "locations", "lore_entries", "plot_nodes", in this order.
  static const QStringList& collections();

  // The collection store outlives this one.
  explicit CanonStore(CollectionStore* collections);

  // The novel's entries of the four collections in their order, read on the
  // calling thread (only the rows that mention the id are parsed). Throws
  // PipelineFormatError on an entry that cannot be read, so a damaged
  // library is left out whole instead of in part.
  QList<CanonEntry> entriesForNow(const QString& projectId) const;
  // The same, as the chapter writer takes it.
  CanonLookup lookup() const;

 private:
  CollectionStore* collections_;
};

}  // namespace pnd
