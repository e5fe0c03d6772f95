/*
 * Builds the About page's filing rows in a fixed order from the optional filings and the operating
 * business. Missing filings are treated as empty ones, so both take the same path.
 */
#include "service_info/filings.h"

#include "core/text.h"

namespace pnd {

namespace {
QString orPending(const QString& value) {
  const QString t = trimmed(value);
  return t.isEmpty() ? kFilingPending : t;
}
}  // namespace

QList<FilingRow> filingRows(const std::optional<Filings>& filings, const QString& operatingBusiness) {
  const Filings f = filings.value_or(Filings{});
  QList<FilingRow> rows;
  rows.append({QStringLiteral("filings-operator"), QStringLiteral("运营主体"), orPending(operatingBusiness)});
  rows.append({QStringLiteral("filings-icp"), QStringLiteral("ICP 备案号"), orPending(f.icp)});
  // The trailing true sets the row's link field.
  rows.append({QStringLiteral("filings-app-icp"), QStringLiteral("App 备案号"), orPending(f.appIcp), true});
  // Unlike the rows above, this one is left out when blank instead of reading as pending.
  if (!trimmed(f.algorithm).isEmpty())
    rows.append({QStringLiteral("filings-algorithm"), QStringLiteral("算法备案号"), trimmed(f.algorithm)});
  if (f.models.isEmpty()) {
    rows.append({QStringLiteral("filings-models-empty"), QStringLiteral("所用模型"), kFilingPending});
    return rows;
  }
  for (int i = 0; i < f.models.size(); ++i) {
    const ModelFiling& m = f.models[i];
    const QString number = trimmed(m.filingNo);
    // A note is kept even without a number, giving the pending text, the separator and then the
    // note.
    QString value = number.isEmpty() ? kFilingPending : QStringLiteral("备案号：") + number;
    const QString note = trimmed(m.note);
    if (!note.isEmpty()) value += QStringLiteral("　·　") + note;
    // Keyed by position, so two models of the same name still get different keys.
    rows.append({QStringLiteral("filings-model-") + QString::number(i), m.name, value});
  }
  return rows;
}

}  // namespace pnd
