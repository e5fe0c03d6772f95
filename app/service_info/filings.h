#pragma once

// The filing numbers the maker's server delivers with the client
// configuration, and the rows the About page shows for them. Until a
// configuration is delivered there are none, and every number reads
// "备案办理中".

#include <QList>
#include <QString>
#include <optional>

namespace pnd {

struct ModelFiling {
  QString name;
  QString filingNo;
  QString note;  // may be empty
};

struct Filings {
  QString icp;
  QString appIcp;
  QString police;  // delivered, never shown
  QString algorithm;
  QList<ModelFiling> models;
};

inline const QString kFilingPending = QStringLiteral("备案办理中");

// One row of the filing block: its element key, title and value; `link`
// marks the App filing number, which opens the filing lookup site.
struct FilingRow {
  QString key;
  QString title;
  QString value;
  bool link = false;
  bool operator==(const FilingRow&) const = default;
};

// The rows in order: the operating business, the ICP and App numbers, the
// algorithm number only when one is given, then one row per model (or the
// single "所用模型" row). Values are trimmed; an empty one reads
// "备案办理中".
QList<FilingRow> filingRows(const std::optional<Filings>& filings, const QString& operatingBusiness);

}  // namespace pnd
