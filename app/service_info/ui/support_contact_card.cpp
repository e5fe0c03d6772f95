/*
 * Shows or hides a customer-service row according to the card its service holds. The constructor
 * builds the content once, applies the current card, then subscribes to changes and starts load();
 * each path ends in showCard, which sets offered_ and the visibility together. FaintDivider is a
 * separate one-pixel line that reads the palette at each paint.
 */
#include "service_info/ui/support_contact_card.h"

#include "core/error_hooks.h"

#include <QPainter>
#include <QVBoxLayout>

namespace pnd {

QPen faintBorderSide(const AppPalette& palette) { return QPen(qcolor(withAlpha(palette.border, 0.3)), 1); }

FaintDivider::FaintDivider(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FaintDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(faintBorderSide(AppPalette::of(this)));
  // The widget is one pixel high, so y 0.5 centres the one-pixel pen on its row.
  p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
}

SupportContactCard::SupportContactCard(SupportQrService* service,
                                       const std::function<QWidget*(QWidget* parent)>& content, QWidget* header,
                                       QWidget* parent)
    : QWidget(parent), service_(service) {
  setObjectName(QStringLiteral("support-contact-card"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  if (header) col->addWidget(header);
  if (content) {
    if (QWidget* body = content(this)) col->addWidget(body);
  }
  showCard(service ? service->current() : std::nullopt);
  if (!service) return;
  connect(service, &SupportQrService::changed, this, [this] {
    if (service_) showCard(service_->current());
  });
  spawnGuarded(load(), QStringLiteral("support contact card"));
}

void SupportContactCard::showCard(const std::optional<SupportQrCard>& card) {
  offered_ = card && card->enabled;
  // Hidden, the card takes no room in its column. A card without a parent
  // is not shown on its own (it would become a window); its parent shows it.
  if (!offered_) hide();
  else if (parentWidget()) show();
}

QCoro::Task<void> SupportContactCard::load() {
  QPointer<SupportContactCard> self(this);
  if (!service_) co_return;
  auto loading = service_->load();
  const SupportQrCard card = co_await std::move(loading);
  // The card may have been destroyed while load waited, so self is checked before a member is
  // touched. The service's current card wins over the loaded one, which may be older by now.
  if (!self) co_return;
  self->showCard(self->service_ && self->service_->current() ? self->service_->current() : std::optional(card));
}

}  // namespace pnd
