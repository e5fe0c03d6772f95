#pragma once

// The card that shows a classified AI failure: tinted by what the writer
// can do about it (check the key, wait and retry, switch the model...), with
// that action's icon, the detail, whether the partial output was kept, the
// hint, and a retry button when the failure is worth retrying.

#include "ai/failure_mapping.h"
#include "shell/app_palette.h"

#include <QFrame>
#include <QPixmap>
#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace pnd {

struct HintColors {
  QRgb background;
  QRgb foreground;
};

// The pair a failure hint is tinted with, by its recovery action: the key
// in the error colours, the waits and retries in the warm alert colours,
// the rest (switch, storage, by hand) in the second accent.
HintColors aiErrorHintColors(RecoveryAction action, const AppPalette& palette);

// The recovery action's icon drawn in `color`, `size` logical pixels square.
QPixmap recoveryActionIcon(RecoveryAction action, QRgb color, int size, qreal devicePixelRatio);

class AiErrorCard : public QFrame {
  Q_OBJECT
 public:
  AiErrorCard(ErrorDisplay display, std::function<void()> onRetry, std::function<void()> onClose,
              QWidget* parent = nullptr);
  const ErrorDisplay& display() const { return display_; }
  HintColors colors() const { return colors_; }
  // The kept-output line in the words of a screen whose output stands
  // elsewhere than above the card.
  void setPartialOutputLine(const QString& line);

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  void restyle();
  ErrorDisplay display_;
  HintColors colors_{};
  QLabel* icon_;
  QLabel* title_;
  QLabel* detail_;
  QLabel* partial_;
  QLabel* hint_;
  QToolButton* close_;
  QPushButton* retry_ = nullptr;
};

}  // namespace pnd
