/*
 * Builds the transcript entries of a world line and keeps them cheap to update while a reply
 * streams. A bubble's constructor picks one of three body widgets from its inputs, and later calls
 * change only that body's text or the state of the buttons. The streaming text appends to its
 * laid-out document and caches a height per width, a cache that has to be dropped whenever text or
 * font changes. The thinking block and the status card each pass their state through a refresh(),
 * which a click on the header calls too. The height estimate repeats the bubble's margins as
 * numbers, so the two have to change together.
 */
#include "world/ui/world_bubbles.h"

#include "world/ui/world_text.h"
#include "core/text.h"
#include "shell/ui/chat/measured_block.h"
#include "shell/app_palette.h"
#include "shell/ui/ai_content_badge.h"
#include "shell/ui/markdown_view.h"
#include "shell/ui/workspace/window_frame.h"
#include "world/ui/world_action_row.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>

namespace pnd {

namespace {

// The label serves as the tooltip and also ends the key, so rewording a button changes the key it
// is found by.
QToolButton* actionButton(Glyph glyph, const QString& label, const AppPalette&, QWidget* parent) {
  return worldIconButton(glyph, label, QStringLiteral("world-action-") + label, parent);
}

}  // namespace

// The kind of body is settled here for the bubble's whole life: streaming text for a plain
// narrator reply, a plain label for the player, Markdown for stored narrator text. Only the first
// two are kept in members, since only they can change later.
WorldMessageBubble::WorldMessageBubble(WorldBubbleInputs in, QWidget* parent) : QFrame(parent) {
  const AppPalette pal = AppPalette::of(parent);
  setObjectName(in.key);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);

  auto* body = new QFrame(this);
  body->setObjectName(in.isPlayer ? QStringLiteral("world-bubble-player-body") : QStringLiteral("world-bubble-narrator-body"));
  // The rule is bound to the object name set just before. A bare QFrame selector would also match
  // the labels inside, because QLabel is a QFrame, and give each its own border.
  body->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                          .arg(body->objectName(),
                               cssColor(in.isPlayer ? withAlpha(pal.accent, 0.12) : pal.surfaceAlt),
                               cssColor(withAlpha(pal.border, 0.6))));
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(12, 8, 12, 6);
  col->setSpacing(4);
  if (in.plain && !in.isPlayer) {
    streamingBody_ = new WorldStreamingText(body);
    streamingBody_->setObjectName(in.bodyKey);
    setWorldType(streamingBody_, WorldType::body);
    // The colour has to be set before the text: setTextColor() only stores it, and setText()
    // writes it into the format of the characters it inserts.
    streamingBody_->setTextColor(pal.textPrimary);
    streamingBody_->setText(in.content);
    col->addWidget(streamingBody_);
  } else if (in.isPlayer || in.plain) {
    plainBody_ = new QLabel(in.content, body);
    plainBody_->setObjectName(in.bodyKey);
    plainBody_->setTextFormat(Qt::PlainText);
    plainBody_->setWordWrap(true);
    plainBody_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    plainBody_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; border: none; }")
                                  .arg(cssColor(pal.textPrimary)));
    setWorldType(plainBody_, WorldType::body);
    col->addWidget(plainBody_);
  } else {
    auto* md = new MarkdownView(body);
    md->setReadingStyle(true);
    md->setObjectName(in.bodyKey);
    setWorldType(md, WorldType::body);
    md->setMarkdownText(in.content, pal.textPrimary);
    col->addWidget(md);
  }
  // The action row: the AI tag on stored narrator text, then the buttons.
  auto* actions = new QHBoxLayout;
  actions->setSpacing(2);
  actions->addStretch(1);
  bool any = false;
  if (!in.isPlayer && !in.plain && !in.content.isEmpty()) {
    auto* badge = new AiContentBadge(body);
    badge->setObjectName(QStringLiteral("world-ai-badge"));
    // Index 0 puts the badge ahead of the stretch, so the badge sits at the left edge and the
    // buttons added later stay at the right.
    actions->insertWidget(0, badge);
    any = true;
  }
  if (in.showActions && !in.plain) {
    if (in.onCopy) {
      auto* b = actionButton(Glyph::note, QStringLiteral("复制"), pal, body);
      // The callback is copied into the lambda because the inputs are gone once the constructor
      // returns.
      connect(b, &QToolButton::clicked, this, [f = in.onCopy] { f(); });
      actions->addWidget(b);
      any = true;
    }
    if (in.onDelete) {
      auto* b = actionButton(Glyph::trash, QStringLiteral("删除"), pal, body);
      connect(b, &QToolButton::clicked, this, [f = in.onDelete] { f(); });
      deleteButton_ = b;
      actions->addWidget(b);
      any = true;
    }
    if (!in.isPlayer && in.onRegenerate) {
      auto* b = actionButton(Glyph::refresh, QStringLiteral("重新生成"), pal, body);
      connect(b, &QToolButton::clicked, this, [f = in.onRegenerate] { f(); });
      regenerateButton_ = b;
      actions->addWidget(b);
      any = true;
    }
  }
  // The row has no parent until it is added, so an unused one is deleted here or it would leak.
  if (any) col->addLayout(actions);
  else delete actions;

  if (in.isPlayer) {
    // A player bubble without a key falls back to the name of its kind; a narrator bubble keeps
    // the key as given, even when empty.
    setObjectName(in.key.isEmpty() ? QStringLiteral("world-bubble-player") : in.key);
    row->addStretch(1);
    row->addWidget(body, 0);
    body->setMaximumWidth(QWIDGETSIZE_MAX);
    auto* pen = new QLabel(this);
    pen->setPixmap(glyphIcon(Glyph::note, qcolor(pal.accent), 16).pixmap(16, 16));
    row->addWidget(pen, 0, Qt::AlignTop);
    body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  } else {
    auto* avatar = new QLabel(this);
    avatar->setObjectName(QStringLiteral("world-bubble-narrator-avatar"));
    avatar->setPixmap(glyphIcon(Glyph::book, qcolor(pal.accent), 18).pixmap(18, 18));
    avatar->setFixedSize(24, 24);
    avatar->setAlignment(Qt::AlignCenter);
    row->addWidget(avatar, 0, Qt::AlignTop);
    row->addWidget(body, 1);
  }
  // Tests and the view find the kind by this property beside the element key.
  setProperty("bubbleKind", in.isPlayer ? QStringLiteral("world-bubble-player") : QStringLiteral("world-bubble-narrator"));
  // This comes last because setTurnRunning() works on the button pointers stored above. A refusal
  // therefore disables regeneration too, not only deletion.
  if (!in.deleteRefusal.isEmpty()) setTurnRunning(true, in.deleteRefusal);
}

// Does nothing on a Markdown bubble, where both pointers are null. The streaming body makes its
// own check for unchanged text.
void WorldMessageBubble::setPlainContent(const QString& text) {
  if (streamingBody_) streamingBody_->setText(text);
  else if (plainBody_ && plainBody_->text() != text) plainBody_->setText(text);
}

// Either button may be missing, as each is made only when its callback was given. With running
// false the refusal text is ignored and the normal tooltip comes back.
void WorldMessageBubble::setTurnRunning(bool running, const QString& deleteRefusal) {
  if (deleteButton_) {
    deleteButton_->setEnabled(!running);
    deleteButton_->setToolTip(running ? deleteRefusal : QStringLiteral("删除"));
  }
  if (regenerateButton_) regenerateButton_->setEnabled(!running);
}

// ---- the streaming text ----

WorldStreamingText::WorldStreamingText(QWidget* parent) : MarkdownView(parent) {
  // Without this the document would record each streamed piece for undo.
  document()->setUndoRedoEnabled(false);
  setReadingStyle(true);
}

// Text that extends the old one is appended: after "The gate", the text "The gate opens" inserts
// only " opens". Any other change, such as a shorter or reworded text, clears the document and
// inserts the whole.
void WorldStreamingText::setText(const QString& text) {
  if (text == text_) return;
  QTextCharFormat format;
  // A colour of 0 counts as not set and leaves the foreground to the widget.
  if (colour_) format.setForeground(QColor::fromRgba(colour_));
  QTextCursor cursor(document());
  if (!text_.isEmpty() && text.startsWith(text_)) {
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text.mid(text_.size()), format);
  } else {
    document()->clear();
    cursor.insertText(text, format);
  }
  text_ = text;
  // Widths are raised to at least 1 before they are compared, so -1 matches none and forces a new
  // measurement.
  measuredWidth_ = -1;
  fitToText();
}

// Const for callers, yet it sets the document's text width and fills the mutable cache. The height
// is rounded up with 2 pixels to spare: 300.2 becomes 303.
int WorldStreamingText::heightForWidth(int width) const {
  width = std::max(1, width);
  if (width != measuredWidth_) {
    QTextDocument* d = document();
    if (d->textWidth() != width) d->setTextWidth(width);
    measuredHeight_ = int(std::ceil(d->size().height())) + 2;
    measuredWidth_ = width;
  }
  return measuredHeight_;
}

QSize WorldStreamingText::sizeHint() const {
  // Before the viewport has a width, 400 stands in for it.
  const int w = viewport()->width() > 0 ? viewport()->width() : 400;
  return {w, heightForWidth(w)};
}

void WorldStreamingText::fitToText() {
  const int h = heightForWidth(viewport()->width());
  // A new fixed height brings another resizeEvent, which calls this again. The second pass finds
  // both limits already equal and stops.
  if (minimumHeight() != h || maximumHeight() != h) setFixedHeight(h);
}

void WorldStreamingText::resizeEvent(QResizeEvent* event) {
  MarkdownView::resizeEvent(event);
  fitToText();
}

void WorldStreamingText::changeEvent(QEvent* event) {
  MarkdownView::changeEvent(event);
  // A new font or style changes the height at the same width, which the cache could not notice by
  // itself.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    measuredWidth_ = -1;
    fitToText();
  }
}

// ---- estimates ----

WorldEntryMetrics worldEntryMetrics(const QFont& body) {
  const QFontMetrics fm(body);
  // The values fill the struct by position: line, wide, narrow.
  return {fm.lineSpacing(), fm.horizontalAdvance(QChar(0x4E2D)), std::max(1, fm.averageCharWidth())};
}

// With a line height of 20 and three wrapped lines, a player entry is 3 * 20 + 14 + 26 = 100. A
// narrator entry is 75 + 40 = 115, thinking adds 32, and two shown status cards add 2 * 38, giving
// 223. The 14 is the body's top and bottom margins, 8 + 6. The narrator's text width loses 32 for
// the avatar and its gap and 24 for the side margins.
int estimatedWorldEntryHeight(const WorldMessage& m, int width, const WorldEntryMetrics& metrics, bool statusCards) {
  const int line = metrics.line;
  const int actions = 26;
  if (m.isPlayer()) return estimatedWrappedLines(m.content, width - 24 - 24 - 40, metrics.wide, metrics.narrow) * line + 14 + actions;
  int h = 14 + actions;
  // Markdown spaces its blocks apart: a little more than plain lines.
  h += estimatedWrappedLines(m.content, width - 32 - 24, metrics.wide, metrics.narrow) * line * 5 / 4;
  if (!trimmed(m.thinking).isEmpty()) h += line + 12;
  if (statusCards) h += int(m.statusBars.size()) * (line + 18);
  return h;
}

// ---- thinking ----

WorldThinkingBlock::WorldThinkingBlock(const QString& textKey, QWidget* parent) : QFrame(parent) {
  const AppPalette pal = AppPalette::of(parent);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  header_ = new QToolButton(this);
  header_->setObjectName(QStringLiteral("world-thinking-header"));
  header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  header_->setAutoRaise(true);
  header_->setIcon(glyphIcon(Glyph::sparkle, qcolor(pal.textSecondary), 14));
  header_->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; background: transparent; padding: 2px; }").arg(cssColor(pal.textSecondary)));
  setWorldType(header_, WorldType::nav);
  connect(header_, &QToolButton::clicked, this, [this] {
    expanded_ = !expanded_;
    refresh();
  });
  col->addWidget(header_, 0, Qt::AlignLeft);
  box_ = new QScrollArea(this);
  box_->setWidgetResizable(true);
  box_->setMaximumHeight(120);
  box_->setFrameShape(QFrame::NoFrame);
  // Made without a parent; setWidget() below hands it to the scroll area, which then owns it.
  body_ = new QLabel;
  body_->setObjectName(textKey);
  body_->setTextFormat(Qt::PlainText);
  body_->setWordWrap(true);
  body_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body_->setStyleSheet(QStringLiteral("QLabel { font-style: italic; color: %1; }").arg(cssColor(pal.textSecondary)));
  setWorldType(body_, WorldType::nav);
  box_->setWidget(body_);
  col->addWidget(box_);
  setObjectName(QStringLiteral("world-thinking-block"));
  // Hidden until setThinking() brings text that is not blank; the header gets its caption then as
  // well.
  hide();
}

// Folding changes only when streaming starts or ends, so a click in between stays in force.
// Thinking that was never streamed takes neither branch and stays folded.
void WorldThinkingBlock::setThinking(const QString& text, bool streaming) {
  if (streaming && !streaming_) {
    expanded_ = true;
    lastScrolledLength_ = -1;
  } else if (!streaming && streaming_) {
    expanded_ = false;
  }
  streaming_ = streaming;
  text_ = text;
  if (body_->text() != text) body_->setText(text);
  refresh();
}

void WorldThinkingBlock::refresh() {
  setVisible(!trimmed(text_).isEmpty());
  header_->setText(streaming_ ? QStringLiteral("正在思考…") : QStringLiteral("思考过程"));
  box_->setVisible(expanded_);
  if (!(streaming_ && expanded_)) return;
  const qsizetype length = text_.size();
  // Scrolls again only after 64 more characters: from 100, a length of 163 returns and 164 goes
  // on. A shorter text means it was replaced, and -1 marks a fresh stream; both scroll at once.
  if (lastScrolledLength_ >= 0 && lastScrolledLength_ <= length && length < lastScrolledLength_ + 64) return;
  lastScrolledLength_ = length;
  // One pending scroll is enough, since it reads the bar's range when it fires and so covers text
  // added meanwhile.
  if (scrollScheduled_) return;
  scrollScheduled_ = true;
  QPointer<WorldThinkingBlock> self(this);
  // Deferred to the event loop because the bar's range does not yet reflect the text just set.
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->scrollScheduled_ = false;
    QScrollBar* bar = self->box_->verticalScrollBar();
    if (bar->value() < bar->maximum()) bar->setValue(bar->maximum());
    // The new text may be laid out a frame later: once more then, unless the
    // writer has moved the bar meanwhile to read further up.
    const int placed = bar->value();
    QTimer::singleShot(16, self, [self, placed] {
      if (!self) return;
      QScrollBar* b = self->box_->verticalScrollBar();
      if (b->value() == placed && b->value() < b->maximum()) b->setValue(b->maximum());
    });
  });
}

// ---- status card ----

WorldStatusCard::WorldStatusCard(bool initiallyExpanded, const QString& bodyKey, QWidget* parent)
    : QFrame(parent), initial_(initiallyExpanded), expanded_(initiallyExpanded) {
  const AppPalette pal = AppPalette::of(parent);
  setObjectName(QStringLiteral("world-status-bar-card"));
  setStyleSheet(QStringLiteral("QFrame#world-status-bar-card { background: %1; border-left: 3px solid %2; border-radius: 6px; }")
                    .arg(cssColor(pal.surfaceAlt), cssColor(pal.accent)));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(10, 4, 8, 6);
  col->setSpacing(2);
  header_ = new QToolButton(this);
  header_->setObjectName(QStringLiteral("world-status-bar-header"));
  header_->setAutoRaise(true);
  header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  header_->setStyleSheet(QStringLiteral("QToolButton { color: %1; text-align: left; border: none; background: transparent; padding: 2px; }").arg(cssColor(pal.textPrimary)));
  setWorldType(header_, WorldType::body);
  header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(header_, &QToolButton::clicked, this, [this] {
    expanded_ = !expanded_;
    refresh();
  });
  col->addWidget(header_);
  // No text is set here; refresh() renders it once the card is open and has a module.
  body_ = new MarkdownView(this);
  body_->setObjectName(bodyKey);
  setWorldType(body_, WorldType::nav);
  col->addWidget(body_);
}

// An equal module returns early and keeps the reader's folding. A different one goes back to the
// initial folding, while the very first leaves the folding as it stands.
void WorldStatusCard::setModule(const WorldStatusBar& module) {
  if (hasModule_ && module == module_) return;
  if (hasModule_) expanded_ = initial_;
  hasModule_ = true;
  module_ = module;
  const QString title = trimmed(module.title);
  header_->setText(title.isEmpty() ? QStringLiteral("📋 状态栏") : title);
  bodyRendered_ = false;
  refresh();
}

void WorldStatusCard::refresh() {
  const AppPalette pal = AppPalette::of(this);
  // Without the hasModule_ test, opening the card before its first module would render an empty
  // body.
  if (expanded_ && !bodyRendered_ && hasModule_) {
    body_->setMarkdownText(module_.body, pal.textPrimary);
    bodyRendered_ = true;
  }
  header_->setIcon(glyphIcon(expanded_ ? Glyph::chevronDown : Glyph::chevronRight, qcolor(pal.textSecondary), 12));
  body_->setVisible(expanded_);
}

}  // namespace pnd
