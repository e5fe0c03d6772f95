#pragma once
// Small pieces the model screens share: the health dot of an endpoint, the
// red-bordered inline notice and the channel badge.
#include "ai/ai_enums.h"

#include <QFrame>
#include <QLabel>
#include <QWidget>

namespace pnd {

// The colour of each health state; unknown uses the palette's muted text.
QRgb healthColor(ProviderHealth health, const QWidget* context);
QString healthTooltip(ProviderHealth health);

// A 12-pixel round dot with the state's tooltip.
class EndpointHealthBadge : public QWidget {
  Q_OBJECT
 public:
  explicit EndpointHealthBadge(ProviderHealth health, QWidget* parent = nullptr);
  void setHealth(ProviderHealth health);
  ProviderHealth health() const { return health_; }
  QSize sizeHint() const override { return {12, 12}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ProviderHealth health_;
};

// A box with a red border and corners of radius 8 around a message.
class InlineNotice : public QFrame {
  Q_OBJECT
 public:
  InlineNotice(const QString& message, QWidget* parent = nullptr);
  QLabel* label() const { return label_; }

 private:
  QLabel* label_;
};

// A small rounded label ("自定义接入", "OpenAI 格式", "当前使用中").
QLabel* pillLabel(const QString& text, bool highlighted, QWidget* parent);

}  // namespace pnd
