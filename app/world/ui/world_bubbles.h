#pragma once

// One message of a world line in the transcript: the player's or the
// narrator's bubble with its action row, the folded block of the
// narrator's thinking and the card of one status module. Narrator text is
// model output: it is shown through the safe Markdown view only.

#include "shell/ui/markdown_view.h"
#include "world/world_records.h"

#include <QFrame>
#include <QRgb>
#include <functional>

class QFont;
class QLabel;
class QScrollArea;
class QToolButton;

namespace pnd {

// The streaming reply's plain text, selectable as a bubble's text is. A
// reply grows at its end while it streams: the new part is added to the
// laid-out text, so a long reply is not laid out anew for every piece.
class WorldStreamingText : public MarkdownView {
  Q_OBJECT
 public:
  explicit WorldStreamingText(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setTextColor(QRgb colour) { colour_ = colour; }
  QSize sizeHint() const override;
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fitToText();
  QString text_;
  QRgb colour_ = 0;
  mutable int measuredWidth_ = -1;
  mutable int measuredHeight_ = 0;
};

struct WorldBubbleInputs {
  QString content;
  bool isPlayer = false;
  std::function<void()> onCopy, onDelete, onRegenerate;
  bool showActions = true;
  bool plain = false;  // the streaming reply: plain text, no badge or buttons
  QString bodyKey;
  QString key;
  QString deleteRefusal;  // set: the delete button is disabled with this tooltip
};

class WorldMessageBubble : public QFrame {
  Q_OBJECT
 public:
  WorldMessageBubble(WorldBubbleInputs in, QWidget* parent = nullptr);
  // The streaming reply's text, in place.
  void setPlainContent(const QString& text);
  // While a turn runs its message may not be deleted (the reply would land
  // beside the gap) and no reply is regenerated.
  void setTurnRunning(bool running, const QString& deleteRefusal);

 private:
  QLabel* plainBody_ = nullptr;
  WorldStreamingText* streamingBody_ = nullptr;
  QToolButton* deleteButton_ = nullptr;
  QToolButton* regenerateButton_ = nullptr;
};

// About how tall the transcript entry of `message` is at `width` in its body type,
// without building it: its wrapped lines, its thinking header, its status
// cards folded (when shown) and the bubble's fixed parts. A long line holds
// this place for the entries out of sight until they scroll in.
// The measures of the body type it counts with, taken once for a whole
// line (a metrics object per message cost more than the estimate itself).
struct WorldEntryMetrics {
  int line = 1;
  int wide = 1;    // a CJK character
  int narrow = 1;  // an average Latin one
};
WorldEntryMetrics worldEntryMetrics(const QFont& body);
int estimatedWorldEntryHeight(const WorldMessage& message, int width, const WorldEntryMetrics& metrics, bool statusCards);

class WorldThinkingBlock : public QFrame {
  Q_OBJECT
 public:
  WorldThinkingBlock(const QString& textKey, QWidget* parent = nullptr);
  void setThinking(const QString& text, bool streaming);
  bool expanded() const { return expanded_; }
  QScrollArea* box() const { return box_; }

 private:
  void refresh();
  bool expanded_ = false;
  bool streaming_ = false;
  qsizetype lastScrolledLength_ = -1;
  bool scrollScheduled_ = false;
  QString text_;
  QToolButton* header_;
  QScrollArea* box_;
  QLabel* body_;
};

class WorldStatusCard : public QFrame {
  Q_OBJECT
 public:
  WorldStatusCard(bool initiallyExpanded, const QString& bodyKey, QWidget* parent = nullptr);
  void setModule(const WorldStatusBar& module);
  bool expanded() const { return expanded_; }

 private:
  void refresh();
  bool initial_;
  bool expanded_;
  bool hasModule_ = false;
  // The body is rendered the first time the card opens: most stay folded.
  bool bodyRendered_ = false;
  WorldStatusBar module_;
  QToolButton* header_;
  MarkdownView* body_;
};

}  // namespace pnd
