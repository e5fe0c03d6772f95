#pragma once

// The three bubbles of the panel's thread: the writer's message, a question
// of the agent with its reply controls, and a reply with its thinking, its
// tool steps, its answer (plain while streaming, safe Markdown once
// settled, a failure tail in red), the context size and its actions.

#include "assistant/thread_message.h"

#include <QFrame>
#include <functional>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace pnd {

// Index of the first line that starts (after leading white space) with one
// of the failure prefixes; none without such a line.
std::optional<int> failureLineIndex(const QString& text);
// Where that line begins, looking from `from` (a line's start) on.
std::optional<qsizetype> failureLineStart(QStringView text, qsizetype from = 0);
// The text before that line and the text from it on.
std::pair<QString, QString> splitFailureTail(const QString& text);

struct ContextLengthInfo {
  bool exact = false;
  int64_t tokens = 0;
};
// "12.3K", "约 150K", "0.0K".
QString formatContextLength(const ContextLengthInfo& info);

// What the bubbles' controls run, by thread index.
struct BubbleActions {
  std::function<void(int)> copy;
  std::function<void(int)> remove;
  std::function<void(int)> rewind;
  std::function<void(int)> regenerate;
  std::function<void(int)> saveAsDocument;
  std::function<void(int, QString)> answer;
};

// What the writer did in a reply bubble that a newer drawing of the same
// reply keeps: the folds the writer opened or closed, and the place in the
// step list.
struct BubblePlace {
  std::optional<bool> thinkingOpen;
  std::optional<bool> stepsOpen;
  std::optional<std::pair<bool, int>> steps;  // at the end, offset
};
// The place of a drawn item (empty for a user or question bubble).
BubblePlace bubblePlaceOf(const QWidget* item);

struct BubbleContext {
  bool threadRunning = false;
  BubblePlace place;
  ContextLengthInfo context;
  MicroTime now = MicroTime::now();
  const BubbleActions* actions = nullptr;
};

// The item of one thread index: user, question or reply bubble.
QWidget* buildMessageItem(const ThreadMessage& message, int index, const BubbleContext& context, QWidget* parent);

// Shows `message` in place in `item`, an item buildMessageItem made for
// the same thread index: a reply's newer state changes only what differs
// (the last piece of a streamed text, a section that comes or goes). False
// when the item cannot show it (another kind of bubble, another index):
// the caller builds the item anew.
bool refreshMessageItem(QWidget* item, const ThreadMessage& message, int index, const BubbleContext& context);

// About how tall the item of `message` is at `width` in `font`, without
// building it: its text's wrapped lines and the bubble's fixed parts. A long
// thread holds this place for the bubbles out of sight until they scroll in.
int estimatedItemHeight(const ThreadMessage& message, int width, const QFont& font);

// The question's option chips, "自定义回答", "跳过" and the reply box.
class QuestionAnswerOptions : public QWidget {
  Q_OBJECT
 public:
  QuestionAnswerOptions(const ThreadMessage& question, int index, std::function<void(int, QString)> onAnswer,
                        QWidget* parent = nullptr);

 private:
  void showReplyBox(bool withSkip);
  int index_;
  bool answered_;
  std::function<void(int, QString)> onAnswer_;
  QVBoxLayout* column_;
  QWidget* box_ = nullptr;
};

}  // namespace pnd
