/*
 * Turns one message of the assistant's thread into a widget: buildMessageItem picks a user,
 * question or reply bubble, and the reply bubble can later be redrawn in place. refreshMessageItem
 * does that redraw while a reply streams; when it returns false the item does not fit the message
 * and a new one has to be built. bubblePlaceOf reads folds and scroll position from an old item,
 * and the next reply bubble takes them back through BubbleContext::place. A failed reply is
 * recognised purely from its text, by a line that starts with a known prefix, and the error card,
 * the height estimate and splitFailureTail share that one search. Buttons reach the thread through
 * the BubbleActions pointer they captured, so that object must outlive the items.
 */
#include "assistant/ui/message_bubbles.h"

#include "shell/ui/chat/measured_block.h"
#include "shell/ui/markdown_view.h"
#include "ai/ui/ai_error_card.h"
#include "assistant/ui/live_step_list.h"
#include "assistant/ui/reply_text.h"
#include "shell/app_palette.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace pnd {

namespace {

constexpr QRgb kFailureRed = StatusColors::error;
constexpr QRgb kWarnOrange = StatusColors::caution;

// A line of a reply that starts with one of these begins its failure tail. The wording is
// therefore a contract with whatever writes the failure into the reply: a message changed on one
// side alone is shown as ordinary answer text.
const QStringList& failurePrefixes() {
  static const QStringList p{QStringLiteral("这一步没做完："), QStringLiteral("这次回复中断了："),
                             QStringLiteral("这一章没写出来"), QStringLiteral("读不到这本小说的目录")};
  return p;
}

// failureDisplayOf compares a whole trimmed line with this text, so even a changed full stop would
// turn the line into part of the hint.
const QString& partialKeptLine() {
  static const QString line = QStringLiteral("已经写出来的部分都留在上面了。");
  return line;
}

// Plain text format keeps Qt from guessing: with automatic detection, a message containing tags
// could be rendered as rich text.
QLabel* textLabel(const QString& text, QWidget* parent, const QString& key = {}) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

QLabel* selectableText(const QString& text, QWidget* parent) {
  QLabel* l = textLabel(text, parent);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  l->setContextMenuPolicy(Qt::DefaultContextMenu);
  return l;
}

// Muted wins over accent: an answered question's option chips are grey even though they ask for
// the accent, and their border falls back to the plain one too.
QString chipCss(const AppPalette& p, bool accent, bool muted) {
  const QRgb fg = muted ? p.textTertiary : accent ? p.accent : p.textSecondary;
  const QRgb bg = muted ? withAlpha(p.border, 0.2) : accent ? withAlpha(p.accent, 0.12) : withAlpha(p.border, 0.25);
  return QStringLiteral("QPushButton{border:1px solid %1;border-radius:12px;padding:3px 10px;color:%2;background:%3;}")
      .arg(cssColor(accent && !muted ? withAlpha(p.accent, 0.4) : p.border), cssColor(fg), cssColor(bg));
}

// A right-aligned row of small icon buttons.
QWidget* actionRow(const QString& prefix, const QList<std::tuple<QString, QString, std::function<void()>>>& entries,
                   QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(2);
  h->addStretch(1);
  const AppPalette p = AppPalette::of(parent);
  for (const auto& entry : entries) {
    const QString& glyph = std::get<0>(entry);
    const QString& label = std::get<1>(entry);
    // Copied because both callers pass the entries as a temporary list, while the click comes long
    // after that list is gone.
    const std::function<void()> run = std::get<2>(entry);
    auto* b = new QToolButton(row);
    b->setObjectName(prefix + QStringLiteral("-action-") + label);
    b->setText(glyph);
    b->setToolTip(label);
    b->setAccessibleName(label);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton{color:%1;border:none;padding:2px 4px;}").arg(cssColor(p.textTertiary)));
    QObject::connect(b, &QToolButton::clicked, row, [run] {
      if (run) run();
    });
    h->addWidget(b);
  }
  return row;
}

// Dynamic properties on a fold header. The first marks that the writer clicked it, which stops the
// automatic folding; the second holds the title without its arrow, so the text can be made again
// for either state.
const char* const kWriterFolded = "pnd-writer-folded";
const char* const kFoldTitle = "pnd-fold-title";

QString foldText(const QToolButton* header, bool on) {
  return header->property(kFoldTitle).toString() + (on ? QStringLiteral("  ▾") : QStringLiteral("  ▸"));
}

// Called on each redraw of a streaming reply, so text and style sheet are touched just when they
// differ; setting a style sheet makes Qt polish the widget again.
void setFoldTitle(QToolButton* header, const QString& title, QRgb color) {
  if (header->property(kFoldTitle).toString() != title) {
    header->setProperty(kFoldTitle, title);
    header->setText(foldText(header, header->isChecked()));
  }
  const QString css = QStringLiteral("QToolButton{color:%1;border:none;text-align:left;}").arg(cssColor(color));
  if (header->styleSheet() != css) header->setStyleSheet(css);
}

// A section with a header that folds its body; a fold the writer chose in
// an earlier drawing of the bubble wins over the default.
QWidget* foldingSection(const QString& key, const QString& title, QRgb titleColor, bool open, QWidget* body,
                        QWidget* parent, std::optional<bool> writerChose = std::nullopt) {
  if (writerChose) open = *writerChose;
  auto* section = new QWidget(parent);
  section->setObjectName(key);
  auto* v = new QVBoxLayout(section);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  auto* header = new QToolButton(section);
  header->setObjectName(key + QStringLiteral("-toggle"));
  header->setCheckable(true);
  // Set before toggled is connected, so this does not reach the handler below; the body's first
  // visibility is set by hand instead.
  header->setChecked(open);
  if (writerChose) header->setProperty(kWriterFolded, true);
  header->setAutoRaise(true);
  header->setToolButtonStyle(Qt::ToolButtonTextOnly);
  setFoldTitle(header, title, titleColor);
  // Takes ownership of the body. setParent also hides a widget, so the visibility has to be set
  // after it.
  body->setParent(section);
  body->setVisible(open);
  QObject::connect(header, &QToolButton::toggled, section, [header, body](bool on) {
    header->setText(foldText(header, on));
    body->setVisible(on);
  });
  // clicked comes from the writer's press and not from setChecked, while toggled comes from both.
  // That difference lets apply fold the section by itself without the fold counting as the
  // writer's choice.
  QObject::connect(header, &QToolButton::clicked, section, [header] { header->setProperty(kWriterFolded, true); });
  v->addWidget(header, 0, Qt::AlignLeft);
  v->addWidget(body);
  return section;
}

// The key serves as object name and as the style sheet's selector, so fill and border stay on this
// frame and do not spread to the labels inside it.
QFrame* bubbleFrame(const QString& key, QRgb fill, QRgb border, QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setObjectName(key);
  f->setStyleSheet(QStringLiteral("#%1{background:%2;border:1px solid %3;border-radius:10px;}")
                       .arg(key, cssColor(fill), cssColor(border)));
  return f;
}

// The item of thread index `index`: a row with the given side margins.
QWidget* messageItem(int index, int left, int right, QWidget* parent, QHBoxLayout** row) {
  auto* item = new QWidget(parent);
  item->setObjectName(QStringLiteral("ai-message-") + QString::number(index));
  *row = new QHBoxLayout(item);
  (*row)->setContentsMargins(left, 0, right, 0);
  (*row)->setSpacing(6);
  return item;
}

// The button handlers keep the pointer to the actions and the index as they are now. Each one
// checks the pointer and the single action when clicked, so a context without actions gives
// buttons that do nothing.
QWidget* userBubble(const ThreadMessage& m, int index, const BubbleContext& ctx, QWidget* parent) {
  const AppPalette p = AppPalette::of(parent);
  QHBoxLayout* row = nullptr;
  QWidget* item = messageItem(index, 48, 0, parent, &row);
  auto* col = new QVBoxLayout;
  col->setSpacing(2);
  QFrame* bubble = bubbleFrame(QStringLiteral("ai-user-bubble"), withAlpha(p.accent, 0.12), withAlpha(p.accent, 0.25), item);
  auto* inner = new QVBoxLayout(bubble);
  inner->setContentsMargins(10, 8, 10, 8);
  QLabel* text = selectableText(m.content, bubble);
  text->setObjectName(QStringLiteral("ai-user-text"));
  inner->addWidget(text);
  col->addWidget(bubble);
  const BubbleActions* a = ctx.actions;
  col->addWidget(actionRow(QStringLiteral("user"),
                           {{QStringLiteral("❐"), QStringLiteral("复制"), [a, index] { if (a && a->copy) a->copy(index); }},
                            {QStringLiteral("✕"), QStringLiteral("删除"), [a, index] { if (a && a->remove) a->remove(index); }},
                            {QStringLiteral("↶"), QStringLiteral("回撤到此（清空这条之后的内容）"),
                             [a, index] { if (a && a->rewind) a->rewind(index); }}},
                           item));
  row->addLayout(col, 1);
  auto* mark = new QLabel(QStringLiteral("✎"), item);
  mark->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(p.textTertiary)));
  row->addWidget(mark, 0, Qt::AlignTop);
  return item;
}

QWidget* questionBubble(const ThreadMessage& m, int index, const BubbleContext& ctx, QWidget* parent) {
  const AppPalette p = AppPalette::of(parent);
  QHBoxLayout* row = nullptr;
  QWidget* item = messageItem(index, 0, 32, parent, &row);
  auto* mark = new QLabel(QStringLiteral("◉"), item);
  row->addWidget(mark, 0, Qt::AlignTop);
  QFrame* bubble = bubbleFrame(QStringLiteral("ai-question-bubble"), withAlpha(p.accent, 0.08), withAlpha(p.accent, 0.45), item);
  auto* inner = new QVBoxLayout(bubble);
  inner->setContentsMargins(10, 8, 10, 8);
  inner->setSpacing(8);
  inner->addWidget(selectableText(m.question, bubble));
  const BubbleActions* a = ctx.actions;
  // An answered question without options has nothing left to show. One with options keeps its
  // chips, muted, so the choices that were offered stay readable.
  if (!(m.answered && m.options.isEmpty()))
    inner->addWidget(new QuestionAnswerOptions(m, index, [a](int i, QString t) { if (a && a->answer) a->answer(i, t); }, bubble));
  row->addWidget(bubble, 1);
  return item;
}

// The card's parts from a failure tail: "前缀：说明" on its first line, the
// hint on the lines after it, and the kept-output line when there is one.
ErrorDisplay failureDisplayOf(const QString& tail, RecoveryAction action) {
  // Example: "这次回复中断了：超时", then "稍后再试", then the kept-output line give the title "这次回复中断了", the
  // detail "超时", the hint "稍后再试" and partialOutputKept set. Blank lines are dropped, and several
  // hint lines are joined with line breaks.
  ErrorDisplay d;
  d.action = action;
  d.retryable = isRetryableAction(action);
  QStringList lines = tail.trimmed().split(u'\n');
  const QString first = lines.isEmpty() ? QString() : lines.takeFirst().trimmed();
  const qsizetype colon = first.indexOf(QStringLiteral("："));
  // Without a colon, or with one at position 0, the whole line becomes the title and the detail
  // stays empty, so a leading colon does not produce a card with an empty title.
  d.title = colon > 0 ? first.left(colon) : first;
  d.detail = colon > 0 ? first.mid(colon + 1).trimmed() : QString();
  QStringList hint;
  for (const QString& line : lines) {
    if (line.trimmed() == partialKeptLine())
      d.partialOutputKept = true;
    else if (!line.trimmed().isEmpty())
      hint.append(line.trimmed());
  }
  d.hint = hint.join(u'\n');
  return d;
}

// A reply's item, drawn again in place for every newer state of the reply:
// a streamed update changes the texts and the sections that come and go,
// never the bubble itself, so the pieces of text already shown stay as
// they were laid out.
class ReplyBubble : public QWidget {
 public:
  // Builds just the frame and the empty column; nothing of the message shows until apply runs. The
  // palette and the actions pointer are taken here once, and apply keeps using them whatever a
  // later context holds.
  ReplyBubble(int index, const BubbleContext& ctx, QWidget* parent) : QWidget(parent), index_(index) {
    setObjectName(QStringLiteral("ai-message-") + QString::number(index));
    palette_ = AppPalette::of(parent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(6);
    auto* mark = new QLabel(QStringLiteral("✦"), this);
    mark->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(palette_.accent)));
    mark->setProperty("pndSize", QStringLiteral("15"));
    row->addWidget(mark, 0, Qt::AlignTop);
    col_ = new QVBoxLayout;
    col_->setSpacing(2);
    bubble_ = new QFrame(this);
    sections_ = new QVBoxLayout(bubble_);
    sections_->setContentsMargins(12, 8, 12, 8);
    sections_->setSpacing(6);
    col_->addWidget(bubble_);
    row->addLayout(col_, 1);
    actions_ = ctx.actions;
  }

  int index() const { return index_; }

  // Brings the bubble to the state of the message and may be called any number of times. Each
  // section follows the same pattern: make it if it is needed and absent, update it, then drop it
  // if it is no longer needed. Widgets that stay keep their fold, scroll position and
  // selection-bearing labels because they are not made again.
  void apply(const ThreadMessage& m, const BubbleContext& ctx) {
    const AppPalette& p = palette_;
    // Both flags are needed: a message still marked pending in a thread that no longer runs is
    // drawn as settled, with its card, info line and buttons.
    const bool streaming = m.pending && ctx.threadRunning;
    const std::optional<qsizetype> failureAt = failureIn(m.content);
    const bool failed = failureAt.has_value();
    // A failed reply keeps the plain frame: the card below its answer
    // carries the failure's tint.
    const QString key = failed ? QStringLiteral("ai-message-bubble-error") : QStringLiteral("ai-message-bubble");
    // The name doubles as a record of the style in place. On the first call it is empty, so the
    // style is set then, and afterwards only when the reply turns into a failed one or back.
    if (bubble_->objectName() != key) {
      bubble_->setObjectName(key);
      bubble_->setStyleSheet(QStringLiteral("#%1{background:%2;border:1px solid %3;border-radius:10px;}")
                                 .arg(key, cssColor(p.surfaceAlt), cssColor(p.border)));
    }

    // Thinking.
    if (!m.processContent.isEmpty()) {
      const bool thinkingNow = m.working && streaming;
      if (!thinking_) {
        // Made without a parent; foldingSection takes it over as its body.
        auto* area = new QScrollArea;
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setMaximumHeight(120);
        auto* body = new QWidget(area);
        body->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(p.textSecondary)));
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        thinkingText_ = new ReplyText(column, body, {}, QStringLiteral("ai-thinking-text"), true);
        area->setWidget(body);
        // The empty title is filled in a few lines down in the same pass, where the wording for
        // thinking or settled is chosen. A fold restored from the earlier item beats thinkingNow.
        thinking_ = foldingSection(QStringLiteral("ai-thinking"), QString(), p.textSecondary, thinkingNow, area, bubble_,
                                   ctx.place.thinkingOpen);
        place(kThinking, thinking_);
      }
      auto* header = thinking_->findChild<QToolButton*>(QStringLiteral("ai-thinking-toggle"));
      setFoldTitle(header, thinkingNow ? QStringLiteral("思考中…") : QStringLiteral("💭 思考过程"), p.textSecondary);
      // Open while it is being thought, closed once settled, unless the
      // writer chose.
      if (!header->property(kWriterFolded).toBool()) header->setChecked(thinkingNow);
      thinkingText_->setText(m.processContent, streaming);
    }
    drop(thinking_, !m.processContent.isEmpty());

    // Tool steps.
    if (!m.toolSteps.isEmpty()) {
      // Counts just the four kinds below, so steps of kind tool, tool, error and final give "⚠ 🛠
      // 工具步骤（3）". Other kinds are still handed to the list but do not raise the number.
      int count = 0;
      bool hasError = false;
      for (const TimelineStep& s : m.toolSteps) {
        if (s.kind == QStringLiteral("tool") || s.kind == QStringLiteral("error") || s.kind == QStringLiteral("retry") ||
            s.kind == QStringLiteral("waiting"))
          ++count;
        hasError = hasError || s.kind == QStringLiteral("error");
      }
      const QString title = (hasError ? QStringLiteral("⚠ ") : QString()) + QStringLiteral("🛠 工具步骤（") +
                            QString::number(count) + QStringLiteral("）");
      if (!steps_) {
        stepList_ = new LiveStepList;
        stepList_->setMaximumHeight(160);
        // Done once, when the list is made, and before its first steps are set; later updates
        // leave the scroll position to the list itself.
        if (ctx.place.steps) stepList_->keepPlace(ctx.place.steps->first, ctx.place.steps->second);
        steps_ = foldingSection(QStringLiteral("ai-tool-steps"), title, p.textSecondary, true, stepList_, bubble_,
                                ctx.place.stepsOpen);
        place(kSteps, steps_);
      }
      setFoldTitle(steps_->findChild<QToolButton*>(QStringLiteral("ai-tool-steps-toggle")), title,
                   hasError ? kWarnOrange : p.textSecondary);
      stepList_->setSteps(m.toolSteps, streaming, ctx.now);
    }
    drop(steps_, !m.toolSteps.isEmpty());

    // Waiting for the first words.
    const bool waiting = m.content.isEmpty() && streaming;
    // Bridges the time between the start of a reply and its first character; the line goes as soon
    // as there is content or the stream ends.
    if (waiting) {
      if (!progress_) {
        progress_ = textLabel(QString(), bubble_, QStringLiteral("ai-reply-progress"));
        progress_->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(p.textTertiary)));
        place(kProgress, progress_);
      }
      const QString text = QStringLiteral("◌ ") + (m.working ? QStringLiteral("思考中…") : QStringLiteral("生成中…"));
      if (progress_->text() != text) progress_->setText(text);
    }
    drop(progress_, waiting);

    // The answer: plain while it streams, Markdown once settled, a failure
    // tail in red.
    QString head = m.content;
    QString tail;
    // Only a settled reply is split. The line break before the failure line goes to neither part:
    // in "abc\n这一步没做完：x" the failure starts at 4, so the head is the first 3 characters and the
    // tail runs from 4. A failure at 0 gives an empty head.
    if (!streaming && failureAt) {
      head = m.content.left(std::max<qsizetype>(0, *failureAt - 1));
      tail = m.content.mid(*failureAt);
    }
    // Once settled, a head of mere white space counts as no answer, so a reply that consists of
    // nothing but a failure shows its card alone.
    const bool showHead = streaming ? !m.content.isEmpty() : !head.trimmed().isEmpty();
    // An answer that streams into the step list (an agent's turn) shows only
    // once settled: its settled view is made meanwhile, out of sight.
    const QString streamedElsewhere = streaming && m.content.isEmpty() ? liveReplyText(m) : QString();
    if (showHead || !streamedElsewhere.isEmpty()) {
      if (!answer_) {
        // The answer's pieces sit in the bubble's own column.
        answer_ = new ReplyText(sections_, bubble_, [this] { return indexOf(kAnswer); },
                                QStringLiteral("ai-reply-markdown"), false);
        answer_->setObjectName(QStringLiteral("ai-reply-text"));
      }
      // An agent's answer comes whole with its final step while the turn
      // still runs: it is settled text, shown as the settled view made
      // meanwhile, not as live pieces laid out again at every later update.
      const bool settledAnswer =
          std::any_of(m.toolSteps.cbegin(), m.toolSteps.cend(), [](const TimelineStep& s) { return s.kind == QLatin1String("final"); });
      // Red is passed only while a failed reply still streams, when the head is the full text
      // including the failure line; after settling, the card carries the failure and the answer
      // keeps its normal colour.
      if (showHead) answer_->setText(head, streaming && !settledAnswer, streaming && failed ? kFailureRed : 0);
      else answer_->prepare(streamedElsewhere);
    }
    drop(answer_, showHead || !streamedElsewhere.isEmpty());
    const bool showTail = !streaming && !tail.isEmpty();
    const RecoveryAction action = m.failureAction.value_or(RecoveryAction::retry);
    // The card is made again just for another text or action. Closing it merely hides it and
    // leaves failure_ set, so later redraws of the same failure do not bring a dismissed card
    // back.
    if (showTail && (!failure_ || failureText_ != tail || failureAction_ != action)) {
      // The old pointer stays in the slot table until place overwrites it below. That holds
      // because indexOf looks only at the slots above the one being placed.
      delete failure_;
      failure_ = new QWidget(bubble_);
      failure_->setObjectName(QStringLiteral("ai-reply-failure"));
      auto* box = new QVBoxLayout(failure_);
      box->setContentsMargins(0, 0, 0, 0);
      const BubbleActions* a = actions_;
      const int index = index_;
      // The close handler keeps the widget itself rather than reading failure_ later, so it hides
      // exactly the box its own card sits in.
      QWidget* shown = failure_;
      box->addWidget(new AiErrorCard(
          failureDisplayOf(tail, action), [a, index] { if (a && a->regenerate) a->regenerate(index); },
          [shown] { shown->hide(); }, failure_));
      failureText_ = tail;
      failureAction_ = action;
      place(kFailure, failure_);
    }
    drop(failure_, showTail);

    // Needs some content: the note offers to continue the text, which makes no sense under an
    // empty reply.
    const bool truncated = m.truncatedByLength && !streaming && !m.content.isEmpty();
    if (truncated && !note_) {
      note_ = textLabel(QStringLiteral("ⓘ 这次到了模型长度上限，说一句「继续」就能接着写。"), bubble_,
                        QStringLiteral("ai-length-limit-note"));
      note_->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(p.textSecondary)));
      place(kNote, note_);
    }
    drop(note_, truncated);

    const bool stopped = m.stopped && !streaming;
    if (stopped && !stopped_) {
      stopped_ = textLabel(QStringLiteral("已停止"), bubble_, QStringLiteral("ai-reply-stopped"));
      stopped_->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(p.textTertiary)));
      place(kStopped, stopped_);
    }
    drop(stopped_, stopped);

    // A reply that settled with no text, no thinking and no steps gets neither info line nor
    // buttons.
    const bool settledWithSomething =
        !streaming && (!m.content.isEmpty() || !m.processContent.isEmpty() || !m.toolSteps.isEmpty());
    if (settledWithSomething) {
      if (!info_) {
        info_ = new QWidget(bubble_);
        auto* h = new QHBoxLayout(info_);
        h->setContentsMargins(0, 0, 0, 0);
        contextLabel_ = textLabel(QString(), info_, QStringLiteral("ai-context-length"));
        contextLabel_->setWordWrap(false);
        // Sizes as roles, so the chat's own text scale reaches them.
        contextLabel_->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(p.textTertiary)));
        contextLabel_->setProperty("pndSize", QStringLiteral("11"));
        QLabel* tag = textLabel(QStringLiteral("AI生成"), info_, QStringLiteral("ai-generated-tag"));
        tag->setWordWrap(false);
        tag->setProperty("pndSize", QStringLiteral("11"));
        tag->setStyleSheet(QStringLiteral("color:%1;border:1px solid %2;border-radius:6px;padding:0 4px;")
                               .arg(cssColor(p.textTertiary), cssColor(p.border)));
        h->addWidget(contextLabel_);
        h->addStretch(1);
        h->addWidget(tag);
        place(kInfo, info_);
      }
      const QString figure = QStringLiteral("当前上下文总长度 ") + formatContextLength(ctx.context);
      if (contextLabel_->text() != figure) contextLabel_->setText(figure);
      // The buttons sit under the bubble in col_, not in its column of sections, so they have no
      // slot and must not be counted by indexOf. They are removed by hand further down.
      if (!actionRow_) {
        const BubbleActions* a = actions_;
        const int index = index_;
        actionRow_ = actionRow(
            QStringLiteral("ai"),
            {{QStringLiteral("❐"), QStringLiteral("复制"), [a, index] { if (a && a->copy) a->copy(index); }},
             {QStringLiteral("✕"), QStringLiteral("删除"), [a, index] { if (a && a->remove) a->remove(index); }},
             {QStringLiteral("↻"), QStringLiteral("重新生成"), [a, index] { if (a && a->regenerate) a->regenerate(index); }},
             {QStringLiteral("⇩"), QStringLiteral("单独保存为文档"),
              [a, index] { if (a && a->saveAsDocument) a->saveAsDocument(index); }}},
            this);
        col_->addWidget(actionRow_);
      }
    }
    drop(info_, settledWithSomething);
    if (actionRow_ && !settledWithSomething) {
      delete actionRow_;
      actionRow_ = nullptr;
    }
  }

 private:
  // The failure line of a reply's text, read only where the text grew since
  // the last look (a streamed reply only grows; another text is read anew).
  std::optional<qsizetype> failureIn(const QString& text) {
    // Growth is judged by the first and last 256 characters of the old text, so the check costs
    // the same however long the reply is. With 1000 characters seen before and 1200 now, positions
    // 0 to 255 and 744 to 999 are compared. A first look, a shorter text or a differing edge
    // starts the search over from 0.
    constexpr qsizetype kEdge = 256;
    const qsizetype old = scanned_.size();
    const bool grows = old > 0 && old <= text.size() &&
                       QStringView(text).left(std::min(kEdge, old)) == QStringView(scanned_).left(std::min(kEdge, old)) &&
                       QStringView(text).mid(std::max<qsizetype>(0, old - kEdge), std::min(kEdge, old)) ==
                           QStringView(scanned_).right(std::min(kEdge, old));
    if (!grows) {
      scanFrom_ = 0;
      failureAt_.reset();
    }
    // Once found, the position is kept while the text grows, since text added at the end cannot
    // move an earlier line.
    if (!failureAt_) failureAt_ = failureLineStart(text, scanFrom_);
    // The last line may still grow: the next look begins there.
    scanFrom_ = text.lastIndexOf(u'\n') + 1;
    // QString shares its data, so keeping the text for the next comparison does not copy the
    // characters.
    scanned_ = text;
    return failureAt_;
  }

  // The sections of the bubble, in their order from the top.
  enum Slot { kThinking, kSteps, kProgress, kAnswer, kFailure, kNote, kStopped, kInfo, kSlots };
  // Where the widgets of a section start in the bubble's column: after
  // those of the sections above it (the answer has one per piece).
  int indexOf(Slot slot) const {
    // Example: with thinking, steps, no progress line and an answer of 3 pieces, the failure card
    // goes to 1 + 1 + 0 + 3 = 5. The sum is worked out afresh each time because the answer's
    // number of pieces changes as it streams.
    int at = 0;
    for (int k = 0; k < slot; ++k)
      at += k == kAnswer ? (answer_ ? answer_->widgetCount() : 0) : (slots_[k] ? 1 : 0);
    return at;
  }
  // The order of these calls does not matter to the position, as indexOf stops before the slot
  // itself. Sections can thus appear in any order and still end up sorted by the enum.
  void place(Slot slot, QWidget* w) {
    slots_[slot] = w;
    sections_->insertWidget(indexOf(slot), w);
  }
  // A section no longer shown goes.
  template <typename W>
  void drop(W*& w, bool keep) {
    // A null pointer or a section still wanted is left alone, so apply can call this
    // unconditionally after each block.
    if (keep || !w) return;
    // The slot must be cleared along with the member, or indexOf would go on counting a deleted
    // widget and place the sections below one position too low. The answer has no slot, so for it
    // the loop finds nothing.
    for (QWidget*& s : slots_)
      if (s == static_cast<void*>(w)) s = nullptr;
    delete w;
    w = nullptr;
    // These two point inside a section that may just have been deleted; clearing them keeps apply
    // from using them before the section is made anew.
    if (!thinking_) thinkingText_ = nullptr;
    if (!steps_) stepList_ = nullptr;
  }

  int index_;
  AppPalette palette_;
  const BubbleActions* actions_ = nullptr;
  QVBoxLayout* col_ = nullptr;
  QFrame* bubble_ = nullptr;
  QVBoxLayout* sections_ = nullptr;
  // Indexed by Slot. The entry for kAnswer stays null, because the answer's widgets are counted
  // through widgetCount.
  QWidget* slots_[kSlots] = {};
  QWidget* thinking_ = nullptr;
  ReplyText* thinkingText_ = nullptr;
  QWidget* steps_ = nullptr;
  LiveStepList* stepList_ = nullptr;
  QLabel* progress_ = nullptr;
  ReplyText* answer_ = nullptr;
  QWidget* failure_ = nullptr;
  // The text and action the present card was made from, compared on each redraw to tell whether it
  // is still right.
  QString failureText_;
  RecoveryAction failureAction_ = RecoveryAction::retry;
  QLabel* note_ = nullptr;
  QLabel* stopped_ = nullptr;
  QWidget* info_ = nullptr;
  QLabel* contextLabel_ = nullptr;
  QWidget* actionRow_ = nullptr;
  // State of failureIn: the text last seen, the start of its last line, and the failure's position
  // once found. The three belong together and are valid only for text that continues scanned_.
  QString scanned_;
  qsizetype scanFrom_ = 0;
  std::optional<qsizetype> failureAt_;
};

QWidget* replyBubble(const ThreadMessage& m, int index, const BubbleContext& ctx, QWidget* parent) {
  auto* item = new ReplyBubble(index, ctx, parent);
  item->apply(m, ctx);
  return item;
}

}  // namespace

// Guesses a message's height from font metrics and character counts, without making its widgets.
// The margins repeat those set in the bubbles above, so a change there needs one here. Example for
// a user message with a line height of 20: three wrapped lines give 3 * 20 + 18 + (20 + 8) = 106.
int estimatedItemHeight(const ThreadMessage& m, int width, const QFont& font) {
  const QFontMetrics fm(font);
  const int line = fm.lineSpacing();
  const int wide = fm.horizontalAdvance(QChar(0x4E2D));
  // At least 1, even for a font that reports no average width.
  const int narrow = std::max(1, fm.averageCharWidth());
  const int actions = line + 8;
  if (m.isUser) return estimatedWrappedLines(m.content, width - 48 - 20 - 26, wide, narrow) * line + 18 + actions;
  if (m.isQuestion) {
    const int options = m.answered && m.options.isEmpty() ? 0 : line + 20;
    return estimatedWrappedLines(m.question, width - 32 - 20 - 26, wide, narrow) * line + 26 + options;
  }
  const int textWidth = width - 8 - 20 - 30;
  int h = 18;
  if (!m.processContent.isEmpty()) h += line + 10;
  // The cap of 160 is the step list's maximum height. With a line height of 20, 3 steps add 20 +
  // 10 + 72 = 102, while 10 steps would need 240 and add 20 + 10 + 160 = 190. Thinking above
  // counts as a folded header alone.
  if (!m.toolSteps.isEmpty()) h += line + 10 + std::min(160, int(m.toolSteps.size()) * (line + 4));
  // Markdown spaces its blocks apart: a little more than plain lines.
  // A long reply shows its last part under a fold row.
  if (!m.content.isEmpty()) {
    const qsizetype shown = std::min(m.content.size(), ReplyText::kShownTail * 3 / 2);
    // Evaluated from left to right in whole numbers: 10 wrapped lines of height 20 give 200 * 5 /
    // 4 = 250.
    h += estimatedWrappedLines(shown < m.content.size() ? m.content.right(shown) : m.content, textWidth, wide, narrow) *
         line * 5 / 4;
    if (shown < m.content.size()) h += line + 8;
  }
  // The failure card: its title, hint and retry rows around the lines.
  if (!m.pending && failureLineIndex(m.content)) h += 2 * line + 40;
  // The info line and the row of buttons, which a reply gets once it has settled.
  if (!m.pending) h += line + 6 + actions;
  return h;
}

// Returns the offset where the line begins, not where the prefix does: leading white space is
// skipped for the comparison only, so "ok\n  这一步没做完：x" gives 3. The search must start at a line's
// beginning, or the middle of a line could pass for its start. The first matching line wins, and
// everything after it counts as the tail.
std::optional<qsizetype> failureLineStart(QStringView text, qsizetype from) {
  // Line by line, without making the lines: a long reply is read once.
  for (qsizetype line = from; line <= text.size();) {
    qsizetype end = text.indexOf(u'\n', line);
    // The last line has no break after it; the next start then becomes size + 1, which ends the
    // loop.
    if (end < 0) end = text.size();
    qsizetype k = line;
    while (k < end && text.at(k).isSpace()) ++k;
    const QStringView rest = text.mid(k, end - k);
    for (const QString& prefix : failurePrefixes())
      if (rest.startsWith(prefix)) return line;
    line = end + 1;
  }
  return std::nullopt;
}

// The same line as a zero-based number, found by counting the breaks before it: in "a\nb\n这一步没做完："
// the offset is 4 and the result 2.
std::optional<int> failureLineIndex(const QString& text) {
  const auto at = failureLineStart(text);
  if (!at) return std::nullopt;
  return int(QStringView(text).left(*at).count(u'\n'));
}

// Cuts as apply does for a settled reply: the break between the parts is dropped, and without a
// failure the whole text comes back with an empty tail.
std::pair<QString, QString> splitFailureTail(const QString& text) {
  const auto at = failureLineStart(text);
  if (!at) return {text, {}};
  return {text.left(std::max<qsizetype>(0, *at - 1)), text.mid(*at)};
}

// Example: 12345 tokens give "12.3K", or "约 12.3K" when the figure is not exact, and 123456 give
// "123K". The choice is made before rounding, so 99960 still takes the one-decimal form and reads
// "100.0K".
QString formatContextLength(const ContextLengthInfo& info) {
  const double k = double(info.tokens) / 1000.0;
  const QString figure = k >= 100 ? QString::number(std::llround(k)) : QString::number(k, 'f', 1);
  return (info.exact ? QString() : QStringLiteral("约 ")) + figure + u'K';
}

// Must be read while the old item still exists. A fold is reported only if the writer clicked its
// header; otherwise it stays unset and the new bubble follows its default. A null item, or one
// without such sections, gives an empty place.
BubblePlace bubblePlaceOf(const QWidget* item) {
  BubblePlace place;
  if (!item) return place;
  const auto writerFold = [item](const char* key) -> std::optional<bool> {
    const auto* header = item->findChild<QToolButton*>(QLatin1String(key));
    if (!header || !header->property(kWriterFolded).toBool()) return std::nullopt;
    return header->isChecked();
  };
  place.thinkingOpen = writerFold("ai-thinking-toggle");
  place.stepsOpen = writerFold("ai-tool-steps-toggle");
  if (const auto* list = item->findChild<LiveStepList*>(QStringLiteral("ai-step-list")))
    place.steps = std::make_pair(list->atEnd(), list->offset());
  return place;
}

QWidget* buildMessageItem(const ThreadMessage& message, int index, const BubbleContext& context, QWidget* parent) {
  if (message.isUser) return userBubble(message, index, context, parent);
  if (message.isQuestion) return questionBubble(message, index, context, parent);
  return replyBubble(message, index, context, parent);
}

// Only a reply bubble can be redrawn. The index has to match because its buttons captured it when
// they were made: after a message above was removed, a reused item would act on the wrong one.
bool refreshMessageItem(QWidget* item, const ThreadMessage& message, int index, const BubbleContext& context) {
  auto* reply = dynamic_cast<ReplyBubble*>(item);
  if (!reply || message.isUser || message.isQuestion || reply->index() != index) return false;
  reply->apply(message, context);
  return true;
}

// The answered state is fixed at construction, so a question that has been answered needs a new
// item to show it. onAnswer is called without a check and must not be empty.
QuestionAnswerOptions::QuestionAnswerOptions(const ThreadMessage& question, int index,
                                             std::function<void(int, QString)> onAnswer, QWidget* parent)
    : QWidget(parent), index_(index), answered_(question.answered), onAnswer_(std::move(onAnswer)) {
  setObjectName(QStringLiteral("ai-question-options"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(6);
  // With nothing to choose from, the reply box opens at once and carries its own skip button, as
  // there is no row of chips to hold one.
  if (question.options.isEmpty()) {
    showReplyBox(true);
    return;
  }
  const AppPalette p = AppPalette::of(parent);
  auto* chips = new QWidget(this);
  auto* flow = new QHBoxLayout(chips);  // few chips: one row that wraps by eliding
  flow->setContentsMargins(0, 0, 0, 0);
  flow->setSpacing(8);
  auto chip = [&](const QString& label, const QString& key, bool accent, std::function<void()> run) {
    auto* b = new QPushButton(label, chips);
    b->setObjectName(key);
    b->setStyleSheet(chipCss(p, accent, answered_));
    b->setCursor(answered_ ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // Chips of an answered question stay enabled but do nothing. The handler holds its own copy of
    // run, because the helper lambda and what it refers to end with the constructor.
    connect(b, &QPushButton::clicked, this, [this, run] {
      if (!answered_) run();
    });
    flow->addWidget(b);
  };
  for (int i = 0; i < question.options.size(); ++i) {
    const QString option = question.options[i];
    chip(option, QStringLiteral("ai-question-option-") + QString::number(i), true,
         [this, option] { onAnswer_(index_, option); });
  }
  if (!answered_)
    chip(QStringLiteral("自定义回答"), QStringLiteral("ai-question-custom"), false, [this] { showReplyBox(false); });
  // Skipping is an ordinary answer with the text "跳过", passed on the same way as an option or
  // typed text.
  chip(QStringLiteral("跳过"), QStringLiteral("ai-question-skip"), false, [this] { onAnswer_(index_, QStringLiteral("跳过")); });
  flow->addStretch(1);
  column_->addWidget(chips);
}

void QuestionAnswerOptions::showReplyBox(bool withSkip) {
  // The box is made at most once, so pressing the custom chip again does not add a second one.
  if (answered_ || box_) return;
  box_ = new QWidget(this);
  box_->setObjectName(QStringLiteral("ai-question-reply-box"));
  auto* h = new QHBoxLayout(box_);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  auto* field = new QLineEdit(box_);
  field->setObjectName(QStringLiteral("ai-question-reply-field"));
  field->setPlaceholderText(QStringLiteral("输入回答..."));
  h->addWidget(field, 1);
  auto* send = new QPushButton(QStringLiteral("发送"), box_);
  send->setObjectName(QStringLiteral("ai-question-reply-send"));
  h->addWidget(send);
  // Shared by the button and the Enter key. Blank input is ignored and leaves the box open, and
  // the text is sent without its outer white space.
  auto submit = [this, field] {
    const QString t = field->text().trimmed();
    if (t.isEmpty() || answered_) return;
    onAnswer_(index_, t);
  };
  connect(send, &QPushButton::clicked, this, submit);
  connect(field, &QLineEdit::returnPressed, this, submit);
  if (withSkip) {
    auto* skip = new QPushButton(QStringLiteral("跳过"), box_);
    skip->setObjectName(QStringLiteral("ai-question-reply-skip"));
    connect(skip, &QPushButton::clicked, this, [this] { onAnswer_(index_, QStringLiteral("跳过")); });
    h->addWidget(skip);
  }
  column_->addWidget(box_);
}

}  // namespace pnd
