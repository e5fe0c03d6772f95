/*
 * Turns loosely shaped JSON about filing numbers into trimmed text fields and back. Parsing never
 * reports an error: values that are not text, or are blank, are skipped, and model entries without
 * a name are dropped. fromJsonOrNull builds on parse and isEmpty to tell "nothing delivered" from
 * real content.
 */
#include "account/filings.h"

#include "core/text.h"

namespace pnd {

namespace {
// The first of `keys` whose value is a text that is not blank, trimmed.
QString firstText(const Json& o, std::initializer_list<const char*> keys) {
  // Key order is priority: {"icp": " ", "icpNo": " A1 "} gives "A1", because the blank first value
  // does not stop the search. A number under a key is passed over too.
  for (const char* k : keys) {
    const auto it = o.find(k);
    if (it == o.end() || !it->is_string()) continue;
    const QString t = trimmed(fromStd(it->get<std::string>()));
    if (!t.isEmpty()) return t;
  }
  return {};
}
}  // namespace

std::optional<ModelFiling> ModelFiling::parse(const Json& item) {
  if (item.is_string()) {
    const QString name = trimmed(fromStd(item.get<std::string>()));
    if (name.isEmpty()) return std::nullopt;
    return ModelFiling{name, {}, {}};
  }
  if (!item.is_object()) return std::nullopt;
  ModelFiling m;
  m.name = firstText(item, {"name", "model", "title", "modelName"});
  // The name decides whether there is an entry at all; a missing filing number or note just stays
  // empty.
  if (m.name.isEmpty()) return std::nullopt;
  m.filingNo = firstText(item, {"filingNo", "filing", "recordNo", "no", "code", "filingNumber"});
  m.note = firstText(item, {"note", "remark", "status", "desc"});
  return m;
}

bool Filings::isEmpty() const {
  // A police number alone makes the filings non-empty, even though it is not displayed.
  return icp.isEmpty() && appIcp.isEmpty() && police.isEmpty() && algorithm.isEmpty() && models.isEmpty();
}

Filings Filings::parse(const Json* value) {
  Filings f;
  if (!value || !value->is_object()) return f;
  const Json& o = *value;
  f.icp = firstText(o, {"icp", "icpNo", "icpNumber", "icpCode"});
  f.appIcp = firstText(o, {"appIcp", "appIcpNo", "appIcpNumber", "appIcpCode", "app_icp"});
  f.police = firstText(o, {"police", "policeNo", "policeNumber", "policeRecordNo", "policeCode"});
  f.algorithm = firstText(o, {"algorithm", "algorithmNo", "algorithmFiling", "algorithmCode"});
  if (const auto it = o.find("models"); it != o.end() && it->is_array()) {
    // Order and duplicates are kept; one unusable entry does not spoil the others.
    for (const Json& item : *it)
      if (auto m = ModelFiling::parse(item)) f.models.append(std::move(*m));
  }
  return f;
}

std::optional<Filings> Filings::fromJsonOrNull(const Json* value) {
  Filings f = parse(value);
  if (f.isEmpty()) return std::nullopt;
  return f;
}

Json Filings::toJson() const {
  Json o = Json::object();
  // Each key written is the first spelling parse looks for, so parse can read this output back.
  o["icp"] = toStd(icp);
  o["appIcp"] = toStd(appIcp);
  o["police"] = toStd(police);
  o["algorithm"] = toStd(algorithm);
  Json list = Json::array();
  for (const ModelFiling& m : models) {
    Json item = Json::object();
    item["name"] = toStd(m.name);
    item["filingNo"] = toStd(m.filingNo);
    if (!m.note.isEmpty()) item["note"] = toStd(m.note);
    list.push_back(std::move(item));
  }
  o["models"] = std::move(list);
  return o;
}

}  // namespace pnd
