#pragma once

// The frame of every customer-service row: it shows its content only while
// the maker offers the customer-service contact, and follows the support
// service while it is shown (a switched-off contact hides the row as soon
// as the refreshed card arrives).

#include "service_info/support_qr.h"
#include "shell/app_palette.h"

#include <QCoro/QCoroTask>
#include <QPen>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace pnd {

// A border 1 logical pixel wide in the palette's outline colour at 30 %.
QPen faintBorderSide(const AppPalette& palette);

// A horizontal line drawn with faintBorderSide in the palette in effect, so
// it follows a theme change.
class FaintDivider : public QWidget {
  Q_OBJECT
 public:
  explicit FaintDivider(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

class SupportContactCard : public QWidget {
  Q_OBJECT
 public:
  // `content` builds what the card shows (given the card as parent);
  // `header`, when given, stands above it. Without a service the card
  // never shows. Starts the service's load at once.
  SupportContactCard(SupportQrService* service, const std::function<QWidget*(QWidget* parent)>& content,
                     QWidget* header = nullptr, QWidget* parent = nullptr);

  // Waits for the service's load and shows its card.
  QCoro::Task<void> load();
  void showCard(const std::optional<SupportQrCard>& card);
  // Whether the contact is offered now (the content is shown).
  bool isOffered() const { return offered_; }

 private:
  QPointer<SupportQrService> service_;
  bool offered_ = false;
};

}  // namespace pnd
