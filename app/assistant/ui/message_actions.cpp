/*
 * Carries out the actions on a single message: copying, removing, rewinding, regenerating and
 * saving it as a document. Each action checks its index against the current thread first. Edits to
 * the message list go through two small helpers that clear the autosave signature and notify the
 * session, after which the caller asks for a save. Actions that wait for a dialog or a write hold
 * a guarded pointer to the view and stop if it is gone. Saving builds a suggested title, checks
 * the typed name, and then hands the text to the session's landing function.
 */
#include "assistant/ui/message_actions.h"
#include "projects/store/novel_layout.h"

#include "core/paths.h"
#include "projects/store/atomic_file_store.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace pnd {

// Uses the first line that still has text once its heading marks are gone: "###" alone is skipped,
// and "## What/Why" gives "What_Why".
QString documentTitleFromReply(const QString& text) {
  static const QRegularExpression heading(QStringLiteral("^#+\\s*"));
  static const QRegularExpression unsafe(QStringLiteral("[<>:\"/\\\\|?*]"));
  for (const QString& raw : text.split(u'\n')) {
    QString line = raw;
    line.remove(heading);
    line = line.trimmed();
    if (line.isEmpty()) continue;
    line.replace(unsafe, QStringLiteral("_"));
    line = line.trimmed();
    if (line.size() <= 24) return line;
    qsizetype cut = 24;
    // If the 24th unit is the first half of a surrogate pair, the title ends at 23, so no
    // character is split.
    if (line.at(cut - 1).isHighSurrogate()) --cut;
    return line.left(cut);
  }
  return QStringLiteral("AI 输出");
}

// Gives either the target or the message to show, so a refusal needs no separate error path.
std::variant<DocumentTarget, QString> documentTargetFor(const QString& projectRoot, const QString& typedName) {
  QString name = typedName.trimmed();
  const QString refused = QStringLiteral("「") + name +
                          QStringLiteral("」不能当文件名：不能带 / \\ : 这类符号，也不能用 . 或 .. 指到小说文件夹外面。");
  static const QRegularExpression bad(QStringLiteral("[/\\\\:\\x00-\\x1f\\x7f]"));
  // Checked before the suffix is added, since an empty name would otherwise become ".md" and pass
  // as not empty.
  if (name.isEmpty() || name.contains(bad) || name == QStringLiteral(".") || name == QStringLiteral("..") ||
      name.startsWith(u'.'))
    return refused;
  // "v1.2" becomes "v1.2.md", while "Notes.MD" stays as typed.
  if (!name.endsWith(QStringLiteral(".md"), Qt::CaseInsensitive)) name += QStringLiteral(".md");
  const auto relative = normalizeProjectRelativePath(layout::materialFile(name));
  if (!relative) return refused;
  const auto file = confinedPath(projectRoot, *relative);
  if (!file) return refused;
  // exists follows links and is false for a link whose target is missing, so the link itself is
  // tested too; its name is also taken.
  if (QFileInfo::exists(*file) || QFileInfo(*file).isSymLink())
    return QStringLiteral("「") + name + QStringLiteral("」已经存在了，换个名字再存。");
  return DocumentTarget{*relative, *file};
}

QCoro::Task<bool> askRewindConfirmation(int count, QWidget* context) {
  ConfirmRequest request;
  request.title = QStringLiteral("回撤到这条消息？");
  request.text = QStringLiteral("这条消息**之后**的 ") + QString::number(count) +
                 QStringLiteral(" 条对话会被清空。\n\n清掉就找不回来了（对话记录是自动保存的，没有回收站）。");
  request.confirmLabel = QStringLiteral("回撤");
  request.confirmKey = QStringLiteral("revert-confirm");
  request.cancelKey = QStringLiteral("revert-cancel");
  request.dialogKey = QStringLiteral("revert-dialog");
  request.body = [](const QString& text, QWidget* parent) { return emphasisLabel(text, parent); };
  return askConfirm(std::move(request), context);
}

QCoro::Task<bool> askTrashConfirmation(QString path, QWidget* context) {
  ConfirmRequest request;
  request.title = QStringLiteral("AI 想删掉一个文件");
  request.text = QStringLiteral("它要把「") + path +
                 QStringLiteral("」移进项目回收站。\n\n移进回收站**不是真删**：文件挪到项目的 ") + layout::trashFolder() + QStringLiteral(" 下，之后还能捞回来。");
  request.confirmLabel = QStringLiteral("移入回收站");
  request.confirmKey = QStringLiteral("ai-trash-confirm-yes");
  request.cancelKey = QStringLiteral("ai-trash-confirm-no");
  request.cancelLabel = QStringLiteral("不用了");
  request.dialogKey = QStringLiteral("ai-trash-confirm-dialog");
  // The agent waits on the answer: only the buttons end it.
  request.dismissible = false;
  return askConfirm(std::move(request), context);
}

MessageActions::MessageActions(MessageActionsDeps deps, QWidget* view) : deps_(std::move(deps)), view_(view) {
  // Filling the empty hooks here lets rewind and saveAsDocument call them without a test.
  // openDocument gets no default and is tested where it is used.
  if (!deps_.confirmRewind) deps_.confirmRewind = askRewindConfirmation;
  if (!deps_.askName)
    deps_.askName = [](QString initial, QWidget* context) {
      return askText(namePrompt(QStringLiteral("保存为文档"), std::move(initial), QStringLiteral("文件名（会自动加 .md）")), context);
    };
}

void MessageActions::copy(int index) {
  if (index < 0 || index >= thread().messages.size()) return;
  const QString content = thread().messages[index].content;
  if (content.trimmed().isEmpty()) return;
  QApplication::clipboard()->setText(content);
  toast(QStringLiteral("已复制到剪贴板。"));
}

void MessageActions::removeMessageAt(int index) {
  thread().messages.removeAt(index);
  thread().autosaveSignature.clear();
  deps_.session->notifyChanged();
}

void MessageActions::cutAfter(int index) {
  // Keeps the message at index and those before it: index 2 of 7 leaves 3. The index must be in
  // range, as a larger one would make the list grow.
  thread().messages.resize(index + 1);
  thread().autosaveSignature.clear();
  deps_.session->notifyChanged();
}

void MessageActions::remove(int index) {
  if (index < 0 || index >= thread().messages.size()) return;
  removeMessageAt(index);
  deps_.session->conversations().saveIfChanged();
}

QCoro::Task<void> MessageActions::rewind(int index) {
  if (index < 0 || index >= thread().messages.size()) co_return;
  // The messages after this one: with 7 messages and index 2 there are 4.
  const int n = int(thread().messages.size()) - index - 1;
  if (n == 0) {
    toast(QStringLiteral("这条就是最后一条了，没有可回撤的内容。"));
    co_return;
  }
  // This local lives in the coroutine frame, so after the wait it can be tested before any member
  // is touched.
  QPointer<QWidget> view = view_;
  auto asking = deps_.confirmRewind(n, view_.data());
  const bool yes = co_await std::move(asking);
  if (!yes || !view) co_return;
  // The thread may have become shorter while the question was open, so the index is checked again.
  if (index >= thread().messages.size()) co_return;
  cutAfter(index);
  deps_.session->conversations().saveIfChanged();
  toast(QStringLiteral("已回撤，清掉 ") + QString::number(n) + QStringLiteral(" 条。"));
}

QCoro::Task<void> MessageActions::regenerate(int index) {
  if (thread().running || index < 0 || index >= thread().messages.size()) co_return;
  int at = -1;
  // Looks backwards for the nearest user message that is not blank. If message 2 is a blank user
  // message and message 0 has text, regenerating reply 3 resends from 0.
  for (int i = index - 1; i >= 0; --i)
    if (thread().messages[i].isUser && !thread().messages[i].content.trimmed().isEmpty()) {
      at = i;
      break;
    }
  if (at < 0) {
    toast(QStringLiteral("这条回复前面没有你的指令，没法重新生成。"));
    co_return;
  }
  co_await deps_.session->turns().resendTurn(at, index);
}

QCoro::Task<void> MessageActions::saveAsDocument(int index) {
  if (index < 0 || index >= thread().messages.size()) co_return;
  // A copy, because the thread can change while the name is being asked for.
  const QString content = thread().messages[index].content;
  if (content.trimmed().isEmpty()) {
    toast(QStringLiteral("这条回复是空的，没什么可存的。"));
    co_return;
  }
  // Read before the question, so the document goes to the novel that was open when saving began.
  const QString root = deps_.session->inputs().projectRoot;
  if (root.isEmpty()) {
    toast(QStringLiteral("还没有打开小说，不知道该存到哪儿。"));
    co_return;
  }
  QPointer<QWidget> view = view_;
  auto asking = deps_.askName(documentTitleFromReply(content), view_.data());
  const std::optional<QString> typed = co_await std::move(asking);
  if (!typed || typed->trimmed().isEmpty() || !view) co_return;
  const auto target = documentTargetFor(root, *typed);
  if (const QString* refused = std::get_if<QString>(&target)) {
    toast(*refused);
    co_return;
  }
  const DocumentTarget t = std::get<DocumentTarget>(target);
  // Also succeeds when the folder already exists, and creates missing parents.
  if (!QDir().mkpath(QFileInfo(t.filePath).absolutePath())) {
    toast(QStringLiteral("保存失败：建不了「") + layout::materialsFolder() + QStringLiteral("」文件夹。"));
    co_return;
  }
  // Fetched after the question and kept as a local copy for the call; it can be empty, which ends
  // the save with a message.
  const ProgramTextLanding land = deps_.session->inputs().land;
  if (!land) {
    toast(QStringLiteral("保存失败：没有可用的文档服务。"));
    co_return;
  }
  ProgramText write;
  write.root = root;
  write.relativePath = t.relativePath;
  write.text = content;
  write.reason = QStringLiteral("另存为文档前");
  auto writing = land(std::move(write));
  const MutationResult<QString> written = co_await std::move(writing);
  // The panel may be gone by now: the file is written either way.
  if (!view) co_return;
  // A failed write returns here, so the file notice, the success message and the opening happen
  // only after a successful one.
  if (const auto* e = written.errorOrNull()) {
    toast(QStringLiteral("保存失败：") + e->message());
    co_return;
  }
  deps_.session->notifyProjectFilesChanged();
  toast(QStringLiteral("已保存到 ") + t.relativePath);
  if (deps_.openDocument) deps_.openDocument(t.relativePath);
}

}  // namespace pnd
