#pragma once

// What the bubbles' action rows do to the thread: copy, delete, rewind to a
// message, regenerate a reply and save a reply as a document of the novel.

#include "assistant/assistant_sessions.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <variant>

namespace pnd {

// The default file name for a reply: its first non-blank line without
// heading marks, unsafe characters as "_", at most 24 characters;
// "AI 输出" when there is none.
QString documentTitleFromReply(const QString& text);

// The relative path ("小说资料/<name>.md") and the file for a typed name, or
// the Chinese reason it is refused: separators, ":", "." or ".." parts,
// control characters, a name that would leave the novel folder, or a file
// that exists already.
struct DocumentTarget {
  QString relativePath;
  QString filePath;
};
std::variant<DocumentTarget, QString> documentTargetFor(const QString& projectRoot, const QString& typedName);

struct MessageActionsDeps {
  AssistantSession* session = nullptr;
  std::function<void(const QString&)> toast;
  std::function<void(QString relativePath)> openDocument;
  // A yes/no question; tests answer it themselves.
  std::function<QCoro::Task<bool>(int count, QWidget* context)> confirmRewind;
  // The one-line name dialog; tests answer it themselves.
  std::function<QCoro::Task<std::optional<QString>>(QString initial, QWidget* context)> askName;
};

class MessageActions {
 public:
  MessageActions(MessageActionsDeps deps, QWidget* view);

  void copy(int index);
  void remove(int index);
  QCoro::Task<void> rewind(int index);
  QCoro::Task<void> regenerate(int index);
  QCoro::Task<void> saveAsDocument(int index);

  // The steps on the thread itself.
  void removeMessageAt(int index);
  void cutAfter(int index);

 private:
  AssistantThread& thread() const { return deps_.session->thread(); }
  void toast(const QString& t) const {
    if (deps_.toast) deps_.toast(t);
  }
  MessageActionsDeps deps_;
  QPointer<QWidget> view_;
};

// The rewind confirmation shown over `context`.
QCoro::Task<bool> askRewindConfirmation(int count, QWidget* context);
// The agent asks to move a file of the novel to the project trash; a tap
// outside does not answer.
QCoro::Task<bool> askTrashConfirmation(QString path, QWidget* context);

}  // namespace pnd
