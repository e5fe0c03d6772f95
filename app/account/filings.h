#pragma once

// The filing numbers the maker's server delivers with the client
// configuration. The server has sent them under several key spellings over
// time, so reading takes the first non-blank value of each field's known
// keys; the About page shows them (all but the police number).

#include "core/json.h"

#include <QList>
#include <QString>
#include <optional>

namespace pnd {

struct ModelFiling {
  QString name;
  QString filingNo;
  QString note;  // may be empty
  bool operator==(const ModelFiling&) const = default;

  // A non-blank text is a name alone; an object needs a name.
  static std::optional<ModelFiling> parse(const Json& item);
};

struct Filings {
  QString icp;
  QString appIcp;
  QString police;  // delivered, never shown
  QString algorithm;
  QList<ModelFiling> models;
  bool operator==(const Filings&) const = default;

  bool isEmpty() const;
  // Anything but an object gives empty filings.
  static Filings parse(const Json* value);
  // As parse, but none when the result is empty.
  static std::optional<Filings> fromJsonOrNull(const Json* value);
  // {icp, appIcp, police, algorithm, models}; a model's note only when set.
  Json toJson() const;
};

}  // namespace pnd
