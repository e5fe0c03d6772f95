#pragma once

// The rows the About page shows for the filing numbers of the client
// configuration. Until a configuration is delivered there are none, and
// every number reads "备案办理中".

#include "account/filings.h"

#include <QList>
#include <QString>
#include <optional>

namespace pnd {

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
