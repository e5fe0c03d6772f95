#pragma once
// The dialog of the account's last 30 charges: loading, error with retry,
// empty, or the seven-column table. It changes nothing.
#include "model_settings/usage_records.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace pnd {

class ServerApi;

// "估算" in a small outlined box without fill, beside a value the server
// only estimated (key "credits-usage-estimate-tag").
class UsageEstimateTag : public QLabel {
  Q_OBJECT
 public:
  explicit UsageEstimateTag(QWidget* parent = nullptr);
};

class UsageRecordsDialog : public QWidget {
  Q_OBJECT
 public:
  // `api` null: the load fails as unreachable.
  explicit UsageRecordsDialog(ServerApi* api, QWidget* parent = nullptr);
  QCoro::Task<void> load();
  bool loading() const { return loading_; }
  std::function<void()> onClose;

 private:
  void rebuild();
  QWidget* table(QWidget* parent) const;

  ServerApi* api_;
  bool loading_ = true;
  std::optional<UsageRecordList> records_;
  QString error_;
  QVBoxLayout* body_ = nullptr;
  QPointer<QWidget> shown_;
};

QCoro::Task<void> showUsageRecordsDialog(ServerApi* api, QWidget* context);

}  // namespace pnd
