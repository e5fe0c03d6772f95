#pragma once

// One message of a world line in the transcript: the player's or the
// narrator's bubble with its action row, the folded block of the
// narrator's thinking and the card of one status module. Narrator text is
// model output: it is shown through the safe Markdown view only.

#include "world/world_records.h"

#include <QFrame>
#include <functional>

class QLabel;
class QScrollArea;
class QToolButton;

namespace pnd {

class MarkdownView;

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

 private:
  QLabel* plainBody_ = nullptr;
};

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
  WorldStatusBar module_;
  QToolButton* header_;
  MarkdownView* body_;
};

}  // namespace pnd
