#pragma once

// The multi-line input at the foot of a chat (the assistant panel, the
// world simulation): Enter sends, Shift+Enter breaks the line, at most
// 50,000 characters per message, a counter from 25,000, the live figures of
// the running turn and one round button that sends or stops. The bar holds
// no message logic: the host reads and clears the text and decides.

#include "core/text.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <functional>

class QFontMetrics;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace pnd {

// The live figures made to fit `width`: whole; else the first k of its
// "|"-parts and " …" for the largest k that fits; else cut with an ellipsis.
QString fitMetricsText(const QString& text, const QFontMetrics& metrics, int width);
// The live figures shown whole in `width`: as many of its "|"-parts on a
// line as fit, the next on the line below (a part wider than the line is
// left to the label's own wrapping).
QString wrapMetricsText(const QString& text, const QFontMetrics& metrics, int width);

// The text field: Enter without modifiers asks to send instead of breaking
// the line.
class ChatTextEdit : public QPlainTextEdit {
  Q_OBJECT
 public:
  using QPlainTextEdit::QPlainTextEdit;
  std::function<void()> onSendIntent;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class ChatInputBar : public QFrame {
  Q_OBJECT
 public:
  static constexpr qsizetype kMessageLimit = 50000;
  static constexpr qsizetype kCounterFrom = 25000;

  explicit ChatInputBar(bool compact = false, QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  void clear();
  ChatTextEdit* field() const { return field_; }
  QToolButton* sendButton() const { return send_; }

  void setBusy(bool busy);
  bool busy() const { return busy_; }
  // Shown above everything else (the assistant panel's chips).
  void setLeading(QWidget* leading);
  void setLiveMetrics(const QString& metrics);
  void setHint(const QString& hint);

  std::function<void()> onSend;
  std::function<void()> onStop;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void refreshMetrics();
  void restyle();
  void fitHeight();
  void sendIntent();
  void loadMetricsFont();

  bool compact_;
  bool busy_ = false;
  bool metricsFontLoaded_ = false;
  QString metrics_;
  QVBoxLayout* column_;
  QWidget* leading_ = nullptr;
  QLabel* warning_;
  QFrame* box_;
  ChatTextEdit* field_;
  QLabel* counter_;
  QLabel* metricsLabel_;
  QToolButton* send_;
};

}  // namespace pnd
