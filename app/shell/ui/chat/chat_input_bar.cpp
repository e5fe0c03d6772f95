#include "shell/ui/chat/chat_input_bar.h"

#include "shell/app_palette.h"
#include "shell/ui/theme_controller.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

const QString kDefaultHint = QStringLiteral("给 AI 下指令…（Enter 发送，Shift + Enter 换行）");

QString tooLongNotice(qsizetype count) {
  return QStringLiteral("单条消息最多 5 万字（当前 ") + groupThousands(count) +
         QStringLiteral(" 字）：请拆成两条发，或用 # 引用要改的章节让它自己去读。");
}

}  // namespace

QString fitMetricsText(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  QStringList parts = text.split(u'|');
  for (QString& p : parts) p = p.trimmed();
  for (qsizetype k = parts.size() - 1; k >= 1; --k) {
    const QString candidate = parts.mid(0, k).join(QStringLiteral(" | ")) + QStringLiteral(" …");
    if (metrics.horizontalAdvance(candidate) <= width) return candidate;
  }
  return metrics.elidedText(text, Qt::ElideRight, width);
}

void ChatTextEdit::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return;  // the keypad's Enter is a key of its own
  const auto mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (enter && mods == Qt::NoModifier) {
    if (onSendIntent) onSendIntent();
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

ChatInputBar::ChatInputBar(bool compact, QWidget* parent) : QFrame(parent), compact_(compact) {
  setObjectName(QStringLiteral("ai-input-bar"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(12, 8, 12, 10);
  column_->setSpacing(6);

  warning_ = new QLabel(this);
  warning_->setObjectName(QStringLiteral("ai-input-too-long"));
  warning_->setTextFormat(Qt::PlainText);
  warning_->setWordWrap(true);
  warning_->hide();
  column_->addWidget(warning_);

  box_ = new QFrame(this);
  box_->setObjectName(QStringLiteral("ai-input-box"));
  auto* inner = new QVBoxLayout(box_);
  inner->setContentsMargins(10, 8, 8, 8);
  inner->setSpacing(4);
  field_ = new ChatTextEdit(box_);
  field_->setObjectName(QStringLiteral("ai-chat-input"));
  field_->setFrameShape(QFrame::NoFrame);
  field_->setPlaceholderText(kDefaultHint);
  field_->setTabChangesFocus(true);
  field_->onSendIntent = [this] { sendIntent(); };
  field_->installEventFilter(this);
  inner->addWidget(field_);
  counter_ = new QLabel(box_);
  counter_->setObjectName(QStringLiteral("ai-input-counter"));
  counter_->setTextFormat(Qt::PlainText);
  counter_->hide();
  inner->addWidget(counter_);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  metricsLabel_ = new QLabel(box_);
  metricsLabel_->setObjectName(QStringLiteral("ai-live-metrics"));
  metricsLabel_->setTextFormat(Qt::PlainText);
  metricsLabel_->setMinimumWidth(1);
  metricsLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(metricsLabel_, 1);
  send_ = new QToolButton(box_);
  send_->setObjectName(QStringLiteral("ai-chat-send"));
  send_->setFixedSize(40, 40);
  send_->setCursor(Qt::PointingHandCursor);
  row->addWidget(send_, 0, Qt::AlignBottom);
  inner->addLayout(row);
  column_->addWidget(box_);

  connect(send_, &QToolButton::clicked, this, [this] {
    if (busy_) {
      if (onStop) onStop();
    } else if (text().size() <= kMessageLimit && onSend) {
      onSend();
    }
  });
  connect(field_, &QPlainTextEdit::textChanged, this, [this] {
    refresh();
    fitHeight();
  });
  followTheme(this, [this] { restyle(); });
  refresh();
  fitHeight();
}

QString ChatInputBar::text() const { return field_->toPlainText(); }

void ChatInputBar::setText(const QString& text) {
  field_->setPlainText(text);
  QTextCursor c = field_->textCursor();
  c.movePosition(QTextCursor::End);
  field_->setTextCursor(c);
}

void ChatInputBar::clear() { field_->clear(); }

void ChatInputBar::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  refresh();
}

void ChatInputBar::setLeading(QWidget* leading) {
  if (leading_ == leading) return;
  if (leading_) leading_->deleteLater();
  leading_ = leading;
  if (leading_) column_->insertWidget(0, leading_);
}

void ChatInputBar::setLiveMetrics(const QString& metrics) {
  if (metrics_ == metrics) return;
  metrics_ = metrics;
  refreshMetrics();
}

void ChatInputBar::setHint(const QString& hint) { field_->setPlaceholderText(hint.isEmpty() ? kDefaultHint : hint); }

void ChatInputBar::sendIntent() {
  if (text().size() <= kMessageLimit && onSend) onSend();
}

void ChatInputBar::refresh() {
  const qsizetype n = text().size();
  const bool tooLong = n > kMessageLimit;
  warning_->setVisible(tooLong);
  if (tooLong) warning_->setText(QStringLiteral("⚠ ") + tooLongNotice(n));
  counter_->setVisible(n >= kCounterFrom);
  counter_->setProperty("pndOver", tooLong);
  if (n >= kCounterFrom)
    counter_->setText(tooLong ? QStringLiteral("已超出 ") + groupThousands(n - kMessageLimit) + QStringLiteral(" 字（上限 5 万字）")
                              : QStringLiteral("已输入 ") + groupThousands(n) + QStringLiteral(" / 50,000 字"));
  const bool ready = (!text().trimmed().isEmpty() && !tooLong) || busy_;
  if (busy_) {
    send_->setText(QStringLiteral("■"));
    send_->setToolTip(QStringLiteral("停止生成"));
    send_->setEnabled(true);
  } else {
    send_->setText(QStringLiteral("➤"));
    send_->setToolTip(tooLong ? QStringLiteral("已超出单条消息字数上限（5 万字）") : QStringLiteral("发送（Enter）"));
    send_->setEnabled(!tooLong);
  }
  send_->setProperty("pndLook", busy_ ? "stop" : ready ? "ready" : "faint");
  restyle();
}

void ChatInputBar::refreshMetrics() {
  const QString whole = metrics_.trimmed().isEmpty() ? QString() : metrics_;
  const QString shown = fitMetricsText(whole, metricsLabel_->fontMetrics(), std::max(1, metricsLabel_->width()));
  metricsLabel_->setText(shown);
  metricsLabel_->setToolTip(shown != whole ? whole : QString());
}

void ChatInputBar::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  refreshMetrics();
  fitHeight();
}

bool ChatInputBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    const bool focused = event->type() == QEvent::FocusIn;
    if (focused != focused_) {
      focused_ = focused;
      restyle();
    }
  }
  return QFrame::eventFilter(watched, event);
}

void ChatInputBar::fitHeight() {
  // At least 4 lines (compact: 1), growing with the text up to 8 (compact:
  // 4), then the field scrolls.
  const int line = field_->fontMetrics().lineSpacing();
  const int minLines = compact_ ? 1 : 4;
  const int maxLines = compact_ ? 4 : 8;
  int lines = 0;
  for (QTextBlock b = field_->document()->begin(); b.isValid() && lines <= maxLines; b = b.next())
    lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
  lines = std::clamp(lines, minLines, maxLines);
  const int h = lines * line + 2 * int(field_->document()->documentMargin()) + 4;
  if (field_->height() != h) field_->setFixedHeight(h);
}

void ChatInputBar::restyle() {
  const AppPalette p = AppPalette::of(this);
  const QString look = send_->property("pndLook").toString();
  const QRgb sendFill = look == QStringLiteral("stop")    ? StatusColors::error
                        : look == QStringLiteral("ready") ? p.accent
                                                          : withAlpha(p.accent, 0.25);
  const QRgb attention = p.alert;
  const QString css =
      QStringLiteral(
          "#ai-input-bar{border-top:1px solid %1;background:transparent;}"
          "#ai-input-box{border:%2px solid %3;border-radius:12px;background:%4;}"
          "#ai-chat-input{background:transparent;border:none;color:%5;}"
          "#ai-input-too-long{color:%6;}"
          "#ai-input-counter{color:%11;font-family:monospace;}"
          "#ai-live-metrics{color:%7;font-family:monospace;}"
          "#ai-chat-send{border-radius:20px;border:none;background:%8;color:%9;font-size:16px;}"
          "#ai-chat-send:disabled{background:%10;color:%7;}")
          .arg(cssColor(p.border), focused_ ? QStringLiteral("2") : QStringLiteral("1"),
               cssColor(focused_ ? p.accent : p.border), cssColor(p.surfaceAlt), cssColor(p.textPrimary),
               cssColor(attention), cssColor(p.textTertiary), cssColor(sendFill),
               cssColor(contrastingTextColor(sendFill)))
          .arg(cssColor(withAlpha(p.border, 0.6)),
               cssColor(counter_->property("pndOver").toBool() ? attention : p.textTertiary));
  setSheetIfChanged(this, css);
}

}  // namespace pnd
