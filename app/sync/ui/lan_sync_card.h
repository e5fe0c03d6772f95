#pragma once
// "局域网同步": the writer's switch of the LAN share, its pairing address
// with a QR code for the phone, where the share folder is and which package
// was built last, and three actions (pack now, copy the address, open the
// share folder). It rebuilds whenever the share reports a change.
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace pnd {

class LanShareService;

// The pairing address as a QR code, 168 px wide on a white rounded box.
class PairingQrCode : public QWidget {
 public:
  explicit PairingQrCode(QString text, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {168, 168}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
};

class LanSyncCard : public QWidget {
  Q_OBJECT
 public:
  using Reveal = std::function<QString(const QString& folder)>;  // empty when shown, else why not
  explicit LanSyncCard(LanShareService* service, Reveal reveal = {}, QWidget* parent = nullptr);

  QCoro::Task<void> setShareEnabled(bool on);
  QCoro::Task<void> packNow();
  void copyAddress();
  void openShareFolder();
  const QString& message() const { return message_; }
  bool busy() const { return busy_; }

 private:
  void rebuild();

  QPointer<LanShareService> service_;
  Reveal reveal_;
  bool busy_ = false;
  QString message_;
  QVBoxLayout* layout_ = nullptr;
  QPointer<QWidget> body_;
};

}  // namespace pnd
