#pragma once

// "备案信息": the filing numbers of the client configuration, redrawn
// whenever the configuration changes (setFilings).

#include "service_info/filings.h"
#include "service_info/service_helpers.h"

#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace pnd {

class FilingInfoBlock : public QWidget {
  Q_OBJECT
 public:
  // `openFilingSite` opens the ICP filing lookup site; its failures are
  // ignored.
  FilingInfoBlock(std::optional<Filings> filings, QString operatingBusiness, std::function<void()> openFilingSite,
                  QWidget* parent = nullptr);

  void setFilings(std::optional<Filings> filings);
  const QList<FilingRow>& rows() const { return rows_; }

 private:
  void rebuild();

  std::optional<Filings> filings_;
  QString operatingBusiness_;
  std::function<void()> openFilingSite_;
  QList<FilingRow> rows_;
  QVBoxLayout* column_ = nullptr;
  QWidget* rowsBox_ = nullptr;
};

}  // namespace pnd
