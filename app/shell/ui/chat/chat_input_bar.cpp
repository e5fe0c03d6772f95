#include "shell/ui/chat/chat_input_bar.h"

#include "shell/app_palette.h"
#include "shell/ui/controls.h"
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

// Polishes `w` again only when its state property changes.
void setStateProperty(QWidget* w, const char* name, const QString& value) {
  if (w->property(name).toString() != value) setStyleProperty(w, name, value);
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

QString wrapMetricsText(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  // The pieces a line may break after: each "|"-part, or the "·"-pieces of
  // a part too wide for a line of its own.
  QList<std::pair<QString, QString>> pieces;  // the separator before, the text
  for (QString part : text.split(u'|')) {
    part = part.trimmed();
    if (part.isEmpty()) continue;
    if (metrics.horizontalAdvance(part) <= width) {
      pieces.append({QStringLiteral(" | "), part});
      continue;
    }
    bool first = true;
    for (const QString& bit : part.split(QStringLiteral(" · "))) {
      pieces.append({first ? QStringLiteral(" | ") : QStringLiteral(" · "), bit.trimmed()});
      first = false;
    }
  }
  QStringList lines;
  QString line;
  for (const auto& [separator, piece] : pieces) {
    const QString joined = line + separator + piece;
    if (line.isEmpty()) {
      line = piece;
    } else if (metrics.horizontalAdvance(joined) <= width) {
      line = joined;
    } else {
      lines << line;
      line = piece;
    }
  }
  if (!line.isEmpty()) lines << line;
  return lines.join(u'\n');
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
  // The figures show whole, on more lines in a narrow panel: cut short,
  // they needed a tooltip as wide as the whole line, which ran off the
  // panel's left edge.
  metricsLabel_->setWordWrap(true);
  metricsLabel_->installEventFilter(this);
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
    } else {
      sendIntent();
    }
  });
  connect(field_, &QPlainTextEdit::textChanged, this, [this] {
    refresh();
    fitHeight();
    if (!field_->document()->isEmpty()) loadMetricsFont();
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
  if (text().size() > kMessageLimit || !onSend) return;
  loadMetricsFont();
  onSend();
}

void ChatInputBar::loadMetricsFont() {
  if (metricsFontLoaded_) return;
  metricsFontLoaded_ = true;
  // The run's figures first appear while the turn runs, perhaps while the
  // writer types in the chapter: their font and its fallbacks for Chinese
  // (a few milliseconds the first time) are loaded while the writer types
  // the question, neither then, nor at the send, nor while the program
  // starts.
  (void)metricsLabel_->fontMetrics().horizontalAdvance(
      QStringLiteral("0123456789 轮 · 步 | 模型 工具调用 秒分 首字平均 词元/秒 缓存命中 % 输入 输出 …"));
}

void ChatInputBar::refresh() {
  const qsizetype n = text().size();
  const bool tooLong = n > kMessageLimit;
  warning_->setVisible(tooLong);
  if (tooLong) warning_->setText(QStringLiteral("⚠ ") + tooLongNotice(n));
  counter_->setVisible(n >= kCounterFrom);
  setStateProperty(counter_, "pndOver", tooLong ? QStringLiteral("true") : QStringLiteral("false"));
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
  setStateProperty(send_, "pndLook", busy_ ? QStringLiteral("stop") : ready ? QStringLiteral("ready") : QStringLiteral("faint"));
}

void ChatInputBar::refreshMetrics() {
  const QString whole = metrics_.trimmed().isEmpty() ? QString() : metrics_;
  const int width = std::max(1, metricsLabel_->width());
  const QString shown = wrapMetricsText(whole, metricsLabel_->fontMetrics(), width);
  if (metricsLabel_->text() != shown) metricsLabel_->setText(shown);
  const int height = shown.isEmpty() ? 0 : metricsLabel_->heightForWidth(width);
  if (metricsLabel_->minimumHeight() != height) metricsLabel_->setMinimumHeight(height);
}

void ChatInputBar::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  refreshMetrics();
  fitHeight();
}

bool ChatInputBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == metricsLabel_ && event->type() == QEvent::Resize) refreshMetrics();
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    const bool focused = event->type() == QEvent::FocusIn;
    setStateProperty(box_, "pndFocused", focused ? QStringLiteral("true") : QStringLiteral("false"));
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
  // One sheet for every state, set again only when the theme changes: a
  // state of the moment (the send button's look, the box's focus, the count
  // over the limit) is a property of its widget, which alone is polished
  // again when it changes. Setting the bar's sheet anew polished the field,
  // the chips and every label under it, several milliseconds at each send
  // and each turn's end while the writer may be typing in the chapter.
  const AppPalette p = AppPalette::of(this);
  const QRgb faint = withAlpha(p.accent, 0.25);
  const QRgb stop = StatusColors::error;
  const QRgb attention = p.alert;
  const QString css =
      QStringLiteral(
          "#ai-input-bar{border-top:1px solid %1;background:transparent;}"
          "#ai-input-box{border:1px solid %1;border-radius:12px;background:%2;}"
          "#ai-input-box[pndFocused=\"true\"]{border:2px solid %3;}"
          "#ai-chat-input{background:transparent;border:none;color:%4;}"
          "#ai-input-too-long{color:%5;}"
          "#ai-input-counter{color:%6;font-family:monospace;}"
          "#ai-input-counter[pndOver=\"true\"]{color:%5;}"
          "#ai-live-metrics{color:%6;font-family:monospace;}"
          "#ai-chat-send{border-radius:20px;border:none;background:%7;color:%8;font-size:16px;}")
          .arg(cssColor(p.border), cssColor(p.surfaceAlt), cssColor(p.accent), cssColor(p.textPrimary),
               cssColor(attention), cssColor(p.textTertiary), cssColor(faint), cssColor(contrastingTextColor(faint))) +
      QStringLiteral(
          "#ai-chat-send[pndLook=\"ready\"]{background:%1;color:%2;}"
          "#ai-chat-send[pndLook=\"stop\"]{background:%3;color:%4;}"
          "#ai-chat-send:disabled{background:%5;color:%6;}")
          .arg(cssColor(p.accent), cssColor(contrastingTextColor(p.accent)), cssColor(stop),
               cssColor(contrastingTextColor(stop)), cssColor(withAlpha(p.border, 0.6)), cssColor(p.textTertiary));
  setSheetIfChanged(this, css);
}

}  // namespace pnd
