#pragma once
// "联系客服": the customer-service QR code and its caption, following the
// support card service while shown. Opened through showAppDialog.
#include "service_info/support_qr.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace pnd {

class SupportQrDialog : public QWidget {
  Q_OBJECT
 public:
  SupportQrDialog(SupportQrService& service, QWidget* parent = nullptr);
  // Waits for the service's load and shows its card.
  QCoro::Task<void> load();
  void showCard(const std::optional<SupportQrCard>& card);

  // What the box shows: "spinner", "image" or "missing".
  QString boxState() const { return boxState_; }
  QLabel* caption() const { return caption_; }

  // Opens the dialog over the window of `context`.
  static QCoro::Task<void> open(SupportQrService& service, QWidget* context);

 private:
  QPointer<SupportQrService> service_;
  QWidget* box_;
  QLabel* image_;
  QLabel* missing_;
  QWidget* spinner_;
  QLabel* caption_;
  QString boxState_;
};

}  // namespace pnd
