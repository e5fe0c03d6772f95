/*
 * Turns the server's JSON for world cards into plain structs. parseCardList walks the list,
 * WorldCard::fromJson reads one card, and that hands its parts to the readers of fields, options,
 * templates and panel sections, with field groups read recursively. Lookups go through entry(),
 * which yields null for a missing key, and the loose converters then turn whatever was found into
 * text, numbers, flags or lists. Nothing is shared between calls except one constant null, and
 * coerceValue later applies a field's kind to a form value.
 */
#include "world/world_card.h"

#include "core/server_api.h"
#include "core/text.h"
#include "world/world_json.h"

#include <cmath>

namespace pnd {

namespace {

// Gives a reference, so a value that was found lives only as long as `obj`. Callers therefore keep
// the result of asMap in a local before looking keys up in it. For a missing key or a non-object
// the reference is to one static null, so the result can be tested at once without a check first.
const Json& entry(const Json& obj, const char* key) {
  static const Json null;
  if (!obj.is_object()) return null;
  auto it = obj.find(key);
  return it == obj.end() ? null : *it;
}

// An item without a key is dropped, since its value could not be stored under a name.
// OpeningField::fromJson calls back here for `fields`, which is how groups nest.
QList<OpeningField> readFields(const Json& list) {
  QList<OpeningField> out;
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    OpeningField f = OpeningField::fromJson(item);
    if (!f.key.isEmpty()) out.append(std::move(f));
  }
  return out;
}

// Fractions are cut toward zero: 12.9 gives 12 and -12.9 gives -12. A text must be a whole integer
// once trimmed, so " 12 " gives 12 but "12.5" gives no maximum.
std::optional<int64_t> parseSectionMax(const Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) return int64_t(std::trunc(v.get<double>()));
  if (v.is_string()) {
    bool ok = false;
    const qlonglong n = trimmed(fromStd(v.get<std::string>())).toLongLong(&ok, 10);
    if (ok) return n;
  }
  return std::nullopt;
}

}  // namespace

// Case and outer spaces do not matter, so " Integer " reads as number. An unknown or empty type
// becomes a plain text field, which keeps the form usable.
OpeningFieldKind parseOpeningFieldKind(const QString& type) {
  const QString t = trimmed(type).toLower();
  if (t == u"textarea") return OpeningFieldKind::textarea;
  if (t == u"int" || t == u"integer" || t == u"number") return OpeningFieldKind::number;
  if (t == u"slider") return OpeningFieldKind::slider;
  if (t == u"select") return OpeningFieldKind::select;
  if (t == u"group") return OpeningFieldKind::group;
  return OpeningFieldKind::text;
}

PanelSectionKind parsePanelSectionKind(const QString& type) {
  const QString t = trimmed(type).toLower();
  if (t == u"kv") return PanelSectionKind::kv;
  if (t == u"bars") return PanelSectionKind::bars;
  if (t == u"list") return PanelSectionKind::list;
  return PanelSectionKind::text;
}

// The integer reading goes first and the decimal one catches the rest, such as "1e3" as 1000. Qt
// also parses "inf" and "nan" as doubles; the finite check turns those into no value.
std::optional<double> parseNumLoose(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const QString t = trimmed(fromStd(value.get<std::string>()));
  bool ok = false;
  const qlonglong i = t.toLongLong(&ok, 10);
  if (ok) return double(i);
  const double d = t.toDouble(&ok);
  if (ok && std::isfinite(d)) return d;
  return std::nullopt;
}

// Among texts just "true", "1" and "yes" count, in any case, so "on" is false. Null, arrays and
// objects are false too.
bool coerceToBool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const QString t = trimmed(fromStd(value.get<std::string>())).toLower();
    return t == u"true" || t == u"1" || t == u"yes";
  }
  return false;
}

// A single value becomes a list of one. In an array, nested arrays and objects turn into blank
// text and drop out with the other blanks: ["a", null, " b ", {}] gives "a", "b". Order and
// duplicates stay.
QStringList normalizeTextList(const Json& value) {
  QStringList out;
  if (value.is_array()) {
    for (const Json& e : value) {
      if (e.is_null()) continue;
      const QString t = trimmed(e.is_string() || e.is_number() || e.is_boolean() ? asText(e) : QString());
      if (!t.isEmpty()) out.append(t);
    }
    return out;
  }
  const QString t = trimmed(asText(value));
  if (!t.isEmpty()) out.append(t);
  return out;
}

// The value is the first non-null of `value`, `key` and `label`; the label starts as that value
// and is replaced by `label` or else `title`. So {"key": "k", "title": "T"} gives value "k" and
// label "T", and a bare scalar serves as both.
OpeningOption OpeningOption::fromJson(const Json& json) {
  OpeningOption o;
  if (json.is_object()) {
    for (const char* k : {"value", "key", "label"}) {
      if (!entry(json, k).is_null()) {
        o.value = asText(entry(json, k));
        break;
      }
    }
    o.label = o.value;
    for (const char* k : {"label", "title"}) {
      if (!entry(json, k).is_null()) {
        o.label = asText(entry(json, k));
        break;
      }
    }
    return o;
  }
  o.value = o.label = asText(json);
  return o;
}

OpeningField OpeningField::fromJson(const Json& raw) {
  const Json json = asMap(raw);
  OpeningField f;
  f.key = asText(entry(json, "key"));
  f.label = asText(entry(json, "label"), f.key);
  // The key stands in for a label that is missing or null; a label written as empty text is not
  // replaced here.
  if (f.label.isEmpty() && entry(json, "label").is_null()) f.label = f.key;
  f.type = asText(entry(json, "type"));
  f.kind = parseOpeningFieldKind(f.type);
  f.required = coerceToBool(entry(json, "required"));
  if (entry(json, "options").is_array())
    for (const Json& o : entry(json, "options")) f.options.append(OpeningOption::fromJson(o));
  f.min = parseNumLoose(entry(json, "min"));
  f.max = parseNumLoose(entry(json, "max"));
  // Tested by presence, not by null, so a default written as null stays distinct from no default.
  if (json.contains("default")) f.defaultValue = json.at("default");
  f.children = readFields(entry(json, "fields"));
  if (entry(json, "hint").is_string()) f.hint = trimmed(fromStd(entry(json, "hint").get<std::string>()));
  return f;
}

// Kinds differ in how they treat fractions. A number field cuts 3.7 to 3 and gives null for the
// text "3.7", because its text must be an integer; a slider keeps 3.7 in both forms.
Json OpeningField::coerceValue(const Json& value) const {
  if (value.is_null()) return nullptr;
  switch (kind) {
    case OpeningFieldKind::number: {
      if (value.is_number_integer()) return value;
      if (value.is_number()) return int64_t(std::trunc(value.get<double>()));
      if (value.is_string()) {
        bool ok = false;
        const qlonglong n = trimmed(fromStd(value.get<std::string>())).toLongLong(&ok, 10);
        if (ok) return int64_t(n);
      }
      return nullptr;
    }
    case OpeningFieldKind::slider: {
      if (value.is_number()) return value;
      if (value.is_string()) {
        const QString t = trimmed(fromStd(value.get<std::string>()));
        bool ok = false;
        // The integer reading goes first so that "4" is stored as the integer 4, not as 4.0.
        const qlonglong i = t.toLongLong(&ok, 10);
        if (ok) return int64_t(i);
        if (auto d = parseNumLoose(value)) return *d;
      }
      return nullptr;
    }
    case OpeningFieldKind::select: {
      // A select accepts a whole option object as well as its bare value; an object without
      // `value` counts as no choice.
      const Json v = value.is_object() ? (value.contains("value") ? value.at("value") : Json()) : value;
      if (v.is_null()) return nullptr;
      return toStd(asText(v));
    }
    default:
      if (value.is_object()) return nullptr;
      return toStd(asText(value));
  }
}

OpeningTemplate OpeningTemplate::fromJson(const Json& raw) {
  const Json json = asMap(raw);
  OpeningTemplate t;
  t.label = trimmed(asText(entry(json, "label")));
  t.hint = trimmed(asText(entry(json, "hint")));
  t.values = asMap(entry(json, "values"));
  return t;
}

PanelSectionKind WorldPanelSection::kind() const { return parsePanelSectionKind(type); }

// The first pair wins when a key was given several labels, because pairs are kept in the order
// read.
QString WorldPanelSection::labelFor(const QString& key) const {
  for (const auto& [k, label] : labels)
    if (k == key) return label;
  return {};
}

WorldPanelSection WorldPanelSection::fromJson(const Json& raw) {
  const Json json = asMap(raw);
  WorldPanelSection s;
  s.title = asText(entry(json, "title"));
  s.type = asText(entry(json, "type"));
  const Json& keys = entry(json, "keys");
  // `keys` may be an array or a single string or object, which is wrapped here so that one loop
  // serves both. ["hp", {"key": "mp", "label": "Mana"}] gives the keys "hp", "mp" and one label
  // pair for "mp".
  Json list = Json::array();
  if (keys.is_array()) list = keys;
  else if (keys.is_string() || keys.is_object()) list.push_back(keys);
  for (const Json& e : list) {
    if (e.is_object()) {
      const QString key = trimmed(asText(entry(e, "key")));
      if (key.isEmpty()) continue;
      s.keys.append(key);
      const QString label = trimmed(asText(entry(e, "label")));
      if (!label.isEmpty()) s.labels.append({key, label});
      continue;
    }
    // Wrapped so that a nested array is one element, which normalizeTextList drops. Passed bare,
    // it would be taken as a list and its items added as keys.
    Json one = Json::array();
    one.push_back(e);
    s.keys.append(normalizeTextList(one));
  }
  s.max = parseSectionMax(entry(json, "max"));
  return s;
}

WorldCard WorldCard::fromJson(const Json& raw) {
  const Json json = asMap(raw);
  WorldCard c;
  c.id = asText(entry(json, "id"));
  c.name = asText(entry(json, "name"));
  // An empty name falls back to the slug, and to a fixed title when the slug is missing or null.
  if (c.name.isEmpty()) c.name = entry(json, "slug").is_null() ? QStringLiteral("世界卡") : asText(entry(json, "slug"));
  c.summary = asText(entry(json, "summary"));
  c.intro = asText(entry(json, "intro"));
  c.coverUrl = asText(entry(json, "coverUrl"));
  c.tags = normalizeTextList(entry(json, "tags"));
  // Only an explicit false makes a card unavailable; a missing key, null or 0 leaves it available.
  c.available = !(entry(json, "available").is_boolean() && !entry(json, "available").get<bool>());
  const Json opening = asMap(entry(json, "openingSchema"));
  c.openingFields = readFields(entry(opening, "fields"));
  if (entry(opening, "templates").is_array()) {
    for (const Json& t : entry(opening, "templates")) {
      OpeningTemplate tpl = OpeningTemplate::fromJson(t);
      // A template without a label is left out.
      if (!tpl.label.isEmpty()) c.templates.append(std::move(tpl));
    }
  }
  c.stateDefaults = asMap(entry(json, "stateDefaults"));
  const Json panel = asMap(entry(json, "panelSchema"));
  if (entry(panel, "sections").is_array())
    for (const Json& s : entry(panel, "sections")) c.panelSections.append(WorldPanelSection::fromJson(s));
  return c;
}

QList<WorldCard> parseCardList(const Json& data) {
  if (!data.is_object()) throw ApiError(QStringLiteral("服务器返回的世界模拟数据不是对象"));
  QList<WorldCard> out;
  // A `cards` that is missing or not an array gives an empty list, not an error.
  const Json& cards = entry(data, "cards");
  if (cards.is_array())
    for (const Json& c : cards) out.append(WorldCard::fromJson(c));
  return out;
}

}  // namespace pnd
