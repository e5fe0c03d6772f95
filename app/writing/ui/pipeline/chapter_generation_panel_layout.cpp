// The widgets of the AI writing box, its strip and its rows, and their
// colours; what they show comes from ChapterGenerationPanel::render.
#include "writing/ui/pipeline/chapter_generation_panel.h"

#include "ai/failure_mapping.h"
#include "ai/ui/ai_error_card.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pnd {

namespace {

// Builds the widgets of the AI writing panel and connects their clicks to the methods that start,
// stop or retry a run. The builders give each styled part an object name, and the style sheets
// find it by that name as an id selector, so a name changed in one place must change in the other.
// Building sets no theme colours: restyle fills them in from the current palette and has to run
// after the strip and the rows exist, while the box may still be missing. The error card is the
// one part replaced during use, rebuilt from the error state by showErrorCard.
const QString kDanger = qcolor(StatusColors::error).name();
// Used for a failure that carries no recovery action; one that has an action takes its hint from
// recoveryHint instead.
const QString kErrorHint = QStringLiteral(
    "点下面的「重试」再生成一次；要是还失败，去「设置 → AI 提供商」点一下「测试连接」看是哪一步不通。");

// The explicit minimum width replaces the label's own size hint as its lower bound, so a long text
// can be squeezed and wrapped instead of widening the page. The key becomes the object name. A
// null parent is fine when the label is handed to a scroll area afterwards.
QLabel* wrapped(const QString& text, const QString& key, QWidget* parent) {
  QLabel* l = plainLabel(text, parent);
  l->setObjectName(key);
  l->setWordWrap(true);
  l->setMinimumWidth(40);
  return l;
}

// The area takes ownership of the content through setWidget. With a resizable widget and no
// horizontal bar the content follows the width of the area, so wrapped labels break their lines
// there and only the height scrolls, once it passes maxHeight.
QScrollArea* scrolling(QWidget* content, int maxHeight, const QString& key, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setObjectName(key);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setMaximumHeight(maxHeight);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(content);
  return area;
}

// Ctrl+Enter in the request field submits it.
class SubmitFilter : public QObject {
 public:
  // The parent should be the watched field: the filter then dies with it, and so does whatever the
  // callback captured.
  SubmitFilter(QObject* parent, std::function<void()> submit) : QObject(parent), submit_(std::move(submit)) {}

 protected:
  // Return is the main key and Enter the one on the keypad. Only the Control bit is tested, so
  // Ctrl+Shift+Enter submits as well. Answering true swallows the key, so no line break lands in
  // the request, even when the callback decides to do nothing.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(event);
      if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && (k->modifiers() & Qt::ControlModifier)) {
        submit_();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> submit_;
};

}  // namespace

// Can be called again at any time, for instance after the box is made or the palette changes. The
// strip, the status row and the error row are used without a test and their pointers have no
// initial value in the class, so buildStrip and buildRows must come first.
void ChapterGenerationPanel::restyle() {
  const AppPalette p = AppPalette::of(this);
  setSheetIfChanged(strip_, QStringLiteral("#ai-writing-strip { background: %1; border-bottom: 1px solid %2; }"
                                           "#ai-writing-strip-notice { color: %3; }")
                                .arg(cssColor(withAlpha(p.accent, 0.04)), cssColor(p.border),
                                     cssColor(p.textSecondary)));
  // The nine arguments fill %1 to %9 by position, and one number may serve several rules: %2 is
  // the border of the box, the request field and the two outlined buttons, and also the divider. A
  // colour inserted in the middle of the list shifts the later ones, so new ones need the numbers
  // renumbered too.
  if (box_)
    setSheetIfChanged(box_, QStringLiteral("#ai-writing-box { background: %1; border-bottom: 1px solid %2; }"
                                           "#ai-writing-request { background: %3; color: %4; border: 1px solid %2;"
                                           " border-radius: 6px; padding: 4px; }"
                                           "#ai-writing-start { background: %5; color: %6; border: none;"
                                           " border-radius: 6px; padding: 6px 14px; }"
                                           "#ai-writing-start:disabled { background: %7; }"
                                           "#ai-writing-next, #ai-writing-lanes { border: 1px solid %2;"
                                           " border-radius: 6px; padding: 6px 12px; color: %4; background: transparent; }"
                                           "#ai-writing-next:disabled, #ai-writing-lanes:disabled { color: %8; }"
                                           "#ai-writing-stop { background: %9; color: white; border: none;"
                                           " border-radius: 6px; padding: 6px 14px; }"
                                           "#ai-writing-model-notice { color: %8; }"
                                           "#ai-writing-divider { background: %2; }"
                                           "#ai-writing-stream { background: transparent; }"
                                           "#ai-writing-stream-progress { color: %8; font-style: italic; }"
                                           "#ai-writing-stream-text { color: %4; }")
                                .arg(cssColor(p.surface), cssColor(p.border), cssColor(p.surfaceAlt),
                                     cssColor(p.textPrimary), cssColor(p.accent),
                                     cssColor(contrastingTextColor(p.accent)), cssColor(withAlpha(p.accent, 0.35)),
                                     cssColor(p.textTertiary), kDanger));
  setSheetIfChanged(firstStatusRow_, QStringLiteral("#first-chapter-status { background: %1; }")
                                         .arg(cssColor(withAlpha(p.accent, 0.10))));
  restyleErrorRow();
}

// The closed box's error row in the tint of its failure, as the card.
void ChapterGenerationPanel::restyleErrorRow() {
  // A failure without an action is tinted as a retry, the same fallback showErrorCard uses, so row
  // and card agree. The fallback also covers a call from restyle while there is no error at all.
  const HintColors c = aiErrorHintColors(errorAction_.value_or(RecoveryAction::retry), AppPalette::of(this));
  setSheetIfChanged(errorRow_, QStringLiteral("#generation-error-row { background: %1; }"
                                              "#generation-error-row QLabel { color: %2; }")
                                   .arg(cssColor(c.background), cssColor(c.foreground)));
}

// ---- building -------------------------------------------------------------------

QWidget* ChapterGenerationPanel::buildStrip() {
  strip_ = new QWidget(this);
  strip_->setObjectName(QStringLiteral("ai-writing-strip"));
  // Makes the widget paint the background given by the style sheet; the box, the divider and the
  // rows with a tint set it for the same reason.
  strip_->setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(strip_);
  row->setContentsMargins(12, 2, 12, 2);
  openButton_ = new QPushButton(QStringLiteral("✦ AI 写作"), strip_);
  openButton_->setObjectName(QStringLiteral("ai-writing-open"));
  openButton_->setFlat(true);
  openButton_->setToolTip(QStringLiteral("打开 AI 写作：按你的要求生成候选稿，采纳前不会改动正文"));
  row->addWidget(openButton_);
  stripNotice_ = plainLabel(QString(), strip_);
  stripNotice_->setObjectName(QStringLiteral("ai-writing-strip-notice"));
  // The notice does not wrap, so without this its full text width would be the least width of the
  // strip.
  stripNotice_->setMinimumWidth(40);
  row->addWidget(stripNotice_, 1);
  connect(openButton_, &QPushButton::clicked, this, [this] { toggleBox(); });
  return strip_;
}

// Meant to run once for a panel: a second call would make another box and point the members at its
// children. The new box has no colours until restyle runs again, which finds it through box_.
QWidget* ChapterGenerationPanel::buildBox() {
  box_ = new QWidget(this);
  box_->setObjectName(QStringLiteral("ai-writing-box"));
  box_->setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(box_);
  column->setContentsMargins(16, 8, 16, 10);
  column->setSpacing(6);
  auto* header = new QHBoxLayout;
  auto* title = plainLabel(QStringLiteral("✦ AI 写作"), box_);
  title->setStyleSheet(QStringLiteral("font-weight: 600;"));
  header->addWidget(title);
  header->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("✕"), box_);
  close->setObjectName(QStringLiteral("ai-writing-close"));
  close->setFlat(true);
  close->setFixedSize(26, 26);
  // The button is fixed at 26 by 26 pixels, and padding inherited from a wider sheet would leave
  // little room for the sign.
  close->setStyleSheet(QStringLiteral("QPushButton { padding: 0px; }"));
  close->setToolTip(QStringLiteral("收起 AI 写作"));
  header->addWidget(close);
  column->addLayout(header);
  auto* divider = new QWidget(box_);
  divider->setObjectName(QStringLiteral("ai-writing-divider"));
  divider->setAttribute(Qt::WA_StyledBackground);
  divider->setFixedHeight(1);
  column->addWidget(divider);

  request_ = new QPlainTextEdit(box_);
  request_->setObjectName(QStringLiteral("ai-writing-request"));
  request_->setPlaceholderText(QStringLiteral("输入写作要求，例：续写主角走进咖啡馆"));
  // Two lines of text plus 18 pixels for frame and padding: a line spacing of 20 gives 58. It is
  // computed from the font at this moment and does not follow a later change by itself.
  request_->setFixedHeight(request_->fontMetrics().lineSpacing() * 2 + 18);
  // The shortcut does not pass through the start button, so it has to test generating_ itself. The
  // captured panel outlives the filter, which belongs to the request field and so to the panel's
  // own widget tree.
  request_->installEventFilter(new SubmitFilter(request_, [this] {
    if (!generating_) startSafeGeneration();
  }));
  column->addWidget(request_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  start_ = new QPushButton(QStringLiteral("▶ 开始生成"), box_);
  start_->setObjectName(QStringLiteral("ai-writing-start"));
  next_ = new QPushButton(QStringLiteral("☰ AI 续写下一章"), box_);
  next_->setObjectName(QStringLiteral("ai-writing-next"));
  lanes_ = new QPushButton(QStringLiteral("⚄ 三路生成"), box_);
  lanes_->setObjectName(QStringLiteral("ai-writing-lanes"));
  stop_ = new QPushButton(QStringLiteral("■ 停止"), box_);
  stop_->setObjectName(QStringLiteral("ai-writing-stop"));
  for (QPushButton* b : {start_, next_, lanes_, stop_}) buttons->addWidget(b);
  buttons->addStretch(1);
  column->addLayout(buttons);
  modelNotice_ = wrapped(QString(), QStringLiteral("ai-writing-model-notice"), box_);
  column->addWidget(modelNotice_);

  // Holds the error card (showErrorCard), the one the assistant shows too.
  errorBar_ = new QWidget(box_);
  errorBar_->setObjectName(QStringLiteral("ai-writing-error"));
  // showErrorCard adds its cards through errorBar_->layout(), so the bar needs this layout from
  // the start, even while it is empty.
  auto* errorColumn = new QVBoxLayout(errorBar_);
  errorColumn->setContentsMargins(0, 0, 0, 0);
  column->addWidget(errorBar_);

  // No parent here: scrolling hands it to the scroll area, which then owns it together with both
  // labels.
  auto* streamContent = new QWidget;
  auto* streamColumn = new QVBoxLayout(streamContent);
  streamColumn->setContentsMargins(0, 0, 0, 0);
  streamProgress_ = wrapped(QString(), QStringLiteral("ai-writing-stream-progress"), streamContent);
  // The text being written reads at the program's body size, its progress
  // line at the small size: both follow the appearance settings.
  streamProgress_->setProperty("pndSize", QStringLiteral("small"));
  // At most four lines plus 4 pixels, so a long progress line cannot push the written text out of
  // the small stream area; what goes beyond is cut off.
  streamProgress_->setMaximumHeight(streamProgress_->fontMetrics().lineSpacing() * 4 + 4);
  streamText_ = wrapped(QString(), QStringLiteral("ai-writing-stream-text"), streamContent);
  streamText_->setProperty("pndSize", QStringLiteral("body"));
  streamText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Which chapter a next-chapter run writes, over its stream and outside
  // its scrolling: the page it streams on is another chapter's, and the
  // stream follows its latest line.
  streamTarget_ = wrapped(QString(), QStringLiteral("ai-writing-stream-target"), box_);
  streamTarget_->setProperty("pndWeight", QStringLiteral("600"));
  streamTarget_->hide();
  streamColumn->addWidget(streamProgress_);
  streamColumn->addWidget(streamText_);
  // Takes up the spare height, so a short text stays at the top of the area instead of spreading
  // over it.
  streamColumn->addStretch(1);
  streamBox_ = scrolling(streamContent, 120, QStringLiteral("ai-writing-stream"), box_);
  // Five lines of text, but never above the maximum of 120 given just before: a line spacing of 20
  // asks for 100, while one of 30 would ask for 150 and gets 120.
  streamBox_->setMinimumHeight(qMin(120, streamText_->fontMetrics().lineSpacing() * 5));
  column->addWidget(streamTarget_);
  column->addWidget(streamBox_);

  connect(close, &QPushButton::clicked, this, [this] { setBoxOpen(false); });
  connect(start_, &QPushButton::clicked, this, [this] { startSafeGeneration(); });
  connect(next_, &QPushButton::clicked, this, [this] { continueNextChapter(); });
  connect(lanes_, &QPushButton::clicked, this, [this] { startLanes(); });
  connect(stop_, &QPushButton::clicked, this, [this] { stop(); });
  return box_;
}

// Compares a key of message, action and kept text with the one last shown, and rebuilds the card
// only on a difference, so frequent calls while text streams do not replace a card under the
// pointer. A message "E" without an action gives "E|", and "E||kept" once some text was written.
// Without an error the key is empty.
void ChapterGenerationPanel::showErrorCard() {
  const bool partial = !generatedText_.isEmpty();
  const QString key = generationError_ ? *generationError_ + u'|' + (errorAction_ ? valueName(*errorAction_) : QString()) +
                                             (partial ? QStringLiteral("|kept") : QString())
                                       : QString();
  // The key alone is not enough: errorCard_ is a QPointer and turns null if the card is destroyed
  // elsewhere, and then the same error needs a new card. With no error and no card both sides are
  // false and nothing happens.
  if (key == errorCardKey_ && (errorCard_ != nullptr) == generationError_.has_value()) return;
  errorCardKey_ = key;
  // Its own retry or close may be what changed it: it goes once that
  // click is handled.
  if (errorCard_) {
    // Deletion waits for the event loop, so without hiding it the old card would stand beside the
    // new one until then.
    errorCard_->hide();
    errorCard_->deleteLater();
  }
  // The QPointer clears itself only when the card is really deleted, which is later; until then it
  // would still count as a shown card.
  errorCard_ = nullptr;
  if (!generationError_) return;
  ErrorDisplay d;
  d.title = QStringLiteral("生成错误");
  d.detail = *generationError_;
  // A failed model call reads as in the assistant: its action's tint, hint
  // and retry; any other failure as a retry with the page's own hint.
  d.action = errorAction_.value_or(RecoveryAction::retry);
  d.hint = errorAction_ ? recoveryHint(*errorAction_) : kErrorHint;
  d.retryable = !errorAction_ || isRetryableAction(*errorAction_);
  // Both callbacks run inside the card's own click. Closing clears the error, which is the state
  // that lets this method drop the card.
  auto* card = new AiErrorCard(d, [this] { startSafeGeneration(); }, [this] { setError(std::nullopt); }, errorBar_);
  // What was written stays in the box below the card.
  if (partial) card->setPartialOutputLine(QStringLiteral("已经生成的部分保留在下面。"));
  errorBar_->layout()->addWidget(card);
  card->show();
  errorCard_ = card;
}

// These rows sit outside the box, so they can show a resumed or failed generation while the box is
// closed or was never made. All of them are created here at once, since restyle and the click
// handlers use them without a test.
QWidget* ChapterGenerationPanel::buildRows() {
  auto* rows = new QWidget(this);
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  firstStatusRow_ = new QWidget(rows);
  firstStatusRow_->setObjectName(QStringLiteral("first-chapter-status"));
  firstStatusRow_->setAttribute(Qt::WA_StyledBackground);
  auto* statusRow = new QHBoxLayout(firstStatusRow_);
  statusRow->setContentsMargins(16, 6, 16, 6);
  firstStatusText_ = wrapped(QString(), QStringLiteral("first-chapter-status-text"), firstStatusRow_);
  statusRow->addWidget(firstStatusText_, 1);
  column->addWidget(firstStatusRow_);
  // Created without a parent because the scroll area adopts it on the next line.
  firstStreamText_ = wrapped(QString(), QStringLiteral("first-chapter-stream-text"), nullptr);
  firstStream_ = scrolling(firstStreamText_, 300, QStringLiteral("first-chapter-stream"), rows);
  firstStream_->setContentsMargins(16, 0, 16, 0);
  column->addWidget(firstStream_);

  errorRow_ = new QWidget(rows);
  errorRow_->setObjectName(QStringLiteral("generation-error-row"));
  errorRow_->setAttribute(Qt::WA_StyledBackground);
  auto* errorRow = new QHBoxLayout(errorRow_);
  errorRow->setContentsMargins(16, 6, 16, 6);
  errorRow->addWidget(plainLabel(QStringLiteral("⚠"), errorRow_));
  errorRowText_ = wrapped(QString(), QStringLiteral("generation-error-text"), errorRow_);
  // Six lines plus 4 pixels, 124 at a line spacing of 20, so a long failure message cannot take
  // over the page.
  errorRowText_->setMaximumHeight(errorRowText_->fontMetrics().lineSpacing() * 6 + 4);
  errorRow->addWidget(errorRowText_, 1);
  auto* retry = new QPushButton(QStringLiteral("重试"), errorRow_);
  retry->setObjectName(QStringLiteral("generation-error-retry"));
  errorRow->addWidget(retry);
  column->addWidget(errorRow_);
  // Unlike the retry on the box's card, which starts from the request field, this one repeats the
  // open chapter with the instruction remembered from its run.
  connect(retry, &QPushButton::clicked, this, [this] { retryFirstChapter(); });

  // Where an adopted next chapter went: it stays until clicked away.
  writtenRow_ = new QWidget(rows);
  writtenRow_->setObjectName(QStringLiteral("next-chapter-written"));
  auto* writtenRow = new QHBoxLayout(writtenRow_);
  writtenRow->setContentsMargins(16, 6, 16, 6);
  writtenRow->addWidget(plainLabel(QStringLiteral("✓"), writtenRow_));
  writtenText_ = wrapped(QString(), QStringLiteral("next-chapter-written-text"), writtenRow_);
  writtenRow->addWidget(writtenText_, 1);
  auto* gotIt = new QPushButton(QStringLiteral("知道了"), writtenRow_);
  gotIt->setObjectName(QStringLiteral("next-chapter-written-close"));
  gotIt->setFlat(true);
  writtenRow->addWidget(gotIt);
  writtenRow_->hide();
  column->addWidget(writtenRow_);
  // The text is cleared as well as hidden, because writtenLine is meant to be empty when no line
  // is shown.
  connect(gotIt, &QPushButton::clicked, this, [this] {
    writtenText_->clear();
    writtenRow_->hide();
  });
  return rows;
}

}  // namespace pnd
