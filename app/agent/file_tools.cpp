/*
 * Carries out the tool calls by which a model lists, reads, searches, changes, renames and trashes
 * a novel's files, asks the user and loads skills. registerProjectFileTools binds each tool name
 * to a coroutine that answers with a text for the model, a failure flag and a short display line.
 * Project paths are resolved against the project root before a file is touched. Reads prefer an
 * edit still waiting for confirmation over the disk, and file_write and file_edit hand their whole
 * new text to applyOrStage. The callbacks set in the toolbox decide what a run may do.
 */
#include "agent/file_tools.h"

#include "agent/project_path_guard.h"
#include "ai/ai_context_prefs.h"
#include "core/text.h"
#include "core/text_measures.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/project_file_manager.h"
#include "projects/store/tree_path_guard.h"

#include "core/paths.h"
#include "projects/store/novel_layout.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <stdexcept>
#include <QFileInfo>
#include <algorithm>

namespace pnd {

namespace {

// The text is written for the model and may tell it what to do next; the display is the short line
// that sums up the call. toolFailure differs only in the flag.
ToolResult ok(QString text, QString display) { return ToolResult{std::move(text), false, std::move(display)}; }
ToolResult toolFailure(QString text, QString display) { return ToolResult{std::move(text), true, std::move(display)}; }

// QFileInfo follows links, so a link to a file counts as a file and a link to nothing does not.
bool isFile(const QString& absolute) {
  const QFileInfo info(absolute);
  return info.exists() && info.isFile();
}

// The pending version first, then the file (with its backup), then UTF-8.
std::optional<QString> readProjectFile(const AgentToolbox& box, const ResolvedToolPath& p) {
  // Taking the waiting edit first lets a second file_edit build on the first one. Starting from
  // the disk again would lose the earlier change once the second text is staged.
  if (box.pendingContentFor)
    if (auto pending = box.pendingContentFor(p.relative)) return pending;
  if (!isFile(p.absolute)) return std::nullopt;
  // Paging through a long chapter reads the same file call after call: the
  // decoded text of the last file read is kept while the file is unchanged.
  struct LastRead {
    QString path;
    // No file has this size, so the record cannot match before its first fill.
    qint64 size = -1;
    QDateTime modified;
    QString text;
  };
  // One entry serves the whole process, whichever toolbox asks, and reading another file replaces
  // it. It is used without a lock, so these reads belong on one thread.
  static LastRead last;
  const QFileInfo info(p.absolute);
  // Path, size and modification time must all agree. Paging through a chapter therefore decodes it
  // once, and a changed size or time brings a fresh read.
  if (last.path == p.absolute && last.size == info.size() && last.modified == info.lastModified()) return last.text;
  std::optional<QString> text;
  if (box.fileStore) text = box.fileStore->readTextWithBackupNow(p.absolute);
  if (!text) text = readUtf8File(p.absolute);
  // A failed read is not remembered, so the next call tries the disk again.
  if (text) last = LastRead{p.absolute, info.size(), info.lastModified(), *text};
  return text;
}

// Lists hidden and system entries too, and marks folders with a trailing slash. Names are sorted
// after the slash is added and by character code, so files and folders mix: "a.md" comes before
// "a/" because the dot sorts before the slash.
QString entriesOf(const QString& folder) {
  QDir dir(folder);
  QStringList names;
  for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
    names << info.fileName() + (info.isDir() ? QStringLiteral("/") : QString());
  std::sort(names.begin(), names.end());
  return names.isEmpty() ? QStringLiteral("(空目录)") : names.join(u'\n');
}

// Tries the path as given, then the path it was probably meant to be, and at last fails with a
// listing of the project root, so the model can pick a real name from the answer instead of
// guessing again.
QCoro::Task<ToolResult> listDir(const AgentToolbox& box, const ToolCall&, const Json& a) {
  const QString path = textArgument(a, "path");
  // An empty path means the project root. The result is empty both for a refused path and for one
  // that is no folder, which is why the path is resolved once more below to tell the two apart.
  const auto folderAt = [&box](const QString& p) -> std::optional<ResolvedToolPath> {
    auto r = resolveToolPath(box.projectRoot, p.isEmpty() ? QStringLiteral(".") : p);
    if (r && QFileInfo(r->absolute).isDir()) return r;
    return std::nullopt;
  };
  if (const auto asked = folderAt(path))
    co_return ok(entriesOf(asked->absolute), QStringLiteral("列出 ") + (path.isEmpty() ? QStringLiteral("项目根目录") : path));
  // A folder named with a stray works-root prefix is listed as the one meant.
  const auto suggestion = suggestProjectRelativePath(box.projectRoot, path);
  const bool refused = !resolveToolPath(box.projectRoot, path.isEmpty() ? QStringLiteral(".") : path);
  // A refused path ends here only when there is no suggestion to follow; with one, the call can
  // still succeed.
  if (refused && !suggestion) co_return pathOutsideProjectResult(path);
  if (suggestion) {
    // The suggestion is checked like a path from the model and may itself be empty, which stands
    // for the project root. If it is no folder either, the call falls through to the failure
    // below.
    if (const auto meant = folderAt(*suggestion)) {
      const QString named = suggestion->isEmpty() ? QStringLiteral("项目根目录") : *suggestion;
      co_return ok(QStringLiteral("你要的其实是 ") + named +
                       QStringLiteral(" —— 项目内的路径一律相对项目根目录，别带 文档/、Pendraleth/、书名或盘符。\n") +
                       entriesOf(meant->absolute),
                   QStringLiteral("列出 ") + named);
    }
  }
  const auto root = folderAt(QString());
  co_return toolFailure(QStringLiteral("目录不存在：") + (path.isEmpty() ? QStringLiteral("(根目录)") : path) +
                     QStringLiteral("\n项目内的路径一律相对项目根目录，别带 文档/、Pendraleth/、书名或盘符。\n项目根目录下是这些，你要找的在里面吗？\n") +
                     (root ? entriesOf(root->absolute) : QStringLiteral("(空目录)")),
                 QStringLiteral("列目录失败 ") + path);
}

QCoro::Task<ToolResult> fileRead(const AgentToolbox& box, const ToolCall& call, const Json& a) {
  // With mode "list" the call becomes a list_dir call that is given the path alone. The small
  // argument object lives in this coroutine's frame, so the reference listDir takes stays valid
  // until it has finished.
  if (textArgument(a, "mode") == u"list") {
    Json only = Json::object();
    if (a.contains("path")) only["path"] = a["path"];
    co_return co_await listDir(box, call, only);
  }
  const QString path = textArgument(a, "path");
  const auto p = resolveToolPath(box.projectRoot, path);
  if (!p) co_return pathOutsideProjectResult(path);
  const auto text = readProjectFile(box, *p);
  if (!text) co_return toolFailure(QStringLiteral("文件不存在：") + path, QStringLiteral("读取失败（不存在）") + path);
  // Lengths and offsets here are UTF-16 code units. file_outline and read_chapters give their
  // positions in the same unit, so their numbers can be passed back as start.
  const int64_t L = text->size();
  const int budget = readBudget();
  // A negative start becomes 0 and one past the end becomes L, so the message below names the
  // clamped number. An empty file has L = 0 and also ends in that failure.
  const int64_t start = std::clamp<int64_t>(integerArgument(a, "start", 0), 0, L);
  // The length stays between 1 and the budget: 0 or less gives one character, and a larger wish
  // gives a full budget.
  const int64_t limit = std::clamp<int64_t>(integerArgument(a, "length", budget), 1, budget);
  if (start >= L)
    co_return toolFailure(QStringLiteral("start=") + QString::number(start) + QStringLiteral(" 已经在文件末尾了（这份文件一共 ") +
                       QString::number(L) + QStringLiteral(" 字符）。要重读就从 start=0 开始。"),
                   QStringLiteral("读取失败（越过末尾）") + path);
  int64_t end = std::min(start + limit, L);
  // A page never ends inside a surrogate pair.
  if (end < L && end > start && text->at(end - 1).isHighSurrogate()) --end;
  const int64_t rest = L - end;
  QString out;
  // The first page carries no header, so a file that fits in one call comes back as its text
  // alone.
  if (start > 0)
    out += QStringLiteral("===== ") + path + QStringLiteral(" 第 ") + QString::number(start) + u'\u2013' +
           QString::number(end) + QStringLiteral(" 字符（共 ") + QString::number(L) + QStringLiteral(" 字符）=====\n");
  out += text->mid(start, end - start);
  // The end is exclusive, so the next page starts exactly there, without gap or overlap. With 1200
  // characters, start 0 and length 500, the note reports 700 left and offers start=500.
  if (rest > 0)
    out += QStringLiteral("\n\n[这份文件还有 ") + QString::number(rest) + QStringLiteral(" 个字符没读：本次给的是第 ") +
           QString::number(start) + u'\u2013' + QString::number(end) +
           QStringLiteral(" 字符。接着读就再调一次 file_read(path=\"") + path + QStringLiteral("\", start=") +
           QString::number(end) + QStringLiteral(")]");
  QString display = QStringLiteral("读取 ") + path;
  if (start > 0) display += QStringLiteral("（第 ") + QString::number(start) + QStringLiteral(" 字符起）");
  co_return ok(out, display);
}

// The results of a change for each way it can go.
struct Delivery {
  // Callers prepare all four results beforehand, since only they know the wording; applyOrStage
  // returns the one that fits.
  ToolResult applied;
  ToolResult applyFailed;
  // Used when the toolbox has neither a direct nor a staging callback.
  ToolResult noReviewChannel;
  // The edit is waiting and the file is unchanged. A failed staging has no member here;
  // applyOrStage words that one itself.
  ToolResult staged;
};

// With 修改免确认 on the change is written at once; otherwise it waits as
// a pending edit under the guard's relative path.
QCoro::Task<ToolResult> applyOrStage(const AgentToolbox& box, QString relative, QString text, QString path, Delivery d) {
  // Direct writing wins when both callbacks are set. The texts are taken by value, so they stay
  // alive in this coroutine while it waits.
  if (box.applyEditDirectly) {
    // The callback is copied into the coroutine's frame, so the call does not depend on the
    // toolbox member while it is suspended.
    const EditCallback apply = box.applyEditDirectly;
    const bool applied = co_await apply(relative, text);
    co_return applied ? d.applied : d.applyFailed;
  }
  if (!box.stagePendingEdit) co_return d.noReviewChannel;
  const EditCallback stage = box.stagePendingEdit;
  const bool staged = co_await stage(relative, text);
  if (staged) co_return d.staged;
  co_return toolFailure(QStringLiteral("没能暂存 ") + path + QStringLiteral(" 的改动，请稍后重试或改用手动编辑。"), QStringLiteral("暂存失败 ") + path);
}

// No file of a novel is sensibly larger than this: a write beyond it (a
// runaway model) is refused before it reaches the pending edits or the
// disk, which would otherwise hold it whole, and told to the model and the
// writer.
constexpr qsizetype kMaxWriteBytes = 2 * 1024 * 1024;

// Avoids encoding the text when its length already decides. A UTF-16 unit needs at most three
// bytes in UTF-8, so up to 699050 units always fit; it also needs at least one, so more than
// 2097152 units never do. Between the two the encoded size counts: a million ASCII letters pass,
// while a million Chinese characters make 3000000 bytes and are refused.
bool tooLargeToWrite(const QString& text) {
  if (text.size() * 3 <= kMaxWriteBytes) return false;
  return text.size() > kMaxWriteBytes || QStringView(text).toUtf8().size() > kMaxWriteBytes;
}

// The size shown is the encoded one, to one decimal: 3000000 bytes read as 2.9 MB.
ToolResult tooLargeResult(const QString& path, const QString& text) {
  const QString mb = QString::number(double(QStringView(text).toUtf8().size()) / (1024 * 1024), 'f', 1);
  return toolFailure(QStringLiteral("写入内容太大（约 ") + mb + QStringLiteral(" MB），超过单个文件 2 MB 的上限，**没有写入，也没有放进待确认**：") +
                         path + QStringLiteral("。\n请把内容拆成几个文件分别写，或只用 file_edit 改需要改的那几段。"),
                     QStringLiteral("写入被拒（超过 2 MB）") + path);
}

// Checks the path, then blank content, then the size, and only then creates, writes or stages. A
// refused call has therefore changed nothing.
QCoro::Task<ToolResult> fileWrite(const AgentToolbox& box, const ToolCall&, const Json& a) {
  const QString path = textArgument(a, "path");
  const QString content = textArgument(a, "content");
  const auto p = resolveToolPath(box.projectRoot, path);
  // An empty relative path is the project root itself, which can be listed but not written.
  if (!p || p->relative.isEmpty()) co_return pathOutsideProjectResult(path);
  // Blank content is refused, so a call with a missing or empty text cannot wipe a file.
  if (trimmed(content).isEmpty()) co_return toolFailure(QStringLiteral("写入内容为空，已忽略：") + path, QStringLiteral("跳过空写入 ") + path);
  if (tooLargeToWrite(content)) co_return tooLargeResult(path, content);
  const QString n = QString::number(content.size());
  // A new file waits for the writer like any other change when there is a
  // review channel; only a set-up without one creates it at once.
  if (!box.applyEditDirectly && !box.stagePendingEdit && !isFile(p->absolute)) {
    bool made = false;
    // Without a create callback the flag stays false, and the model gets the same failure as when
    // creating went wrong. An existing file does not come this way: with no callbacks it ends in
    // the approval-required result of applyOrStage.
    if (box.createNewFile) {
      const EditCallback create = box.createNewFile;
      made = co_await create(p->relative, content);
    }
    if (made)
      co_return ok(QStringLiteral("已新建 ") + path + QStringLiteral("（") + n +
                       QStringLiteral(" 字符）。这是**一份新文件**，所以它直接生效了（新建没有\"覆盖别人东西\"的风险，不需要确认），也已经打开给用户看了。"),
                   QStringLiteral("新建 ") + path);
    co_return toolFailure(QStringLiteral("新建 ") + path + QStringLiteral(" 失败，请稍后重试。"), QStringLiteral("新建失败 ") + path);
  }
  // Named first: a braced temporary inside co_await trips the compiler.
  const Delivery d{ok(QStringLiteral("已写入 ") + path + QStringLiteral("（") + n +
              QStringLiteral(" 字符）—— 用户打开了「修改免确认」，这次改动**直接生效**，不用等确认。"),
          QStringLiteral("写入 ") + path),
       toolFailure(QStringLiteral("写入 ") + path + QStringLiteral(" 失败，请稍后重试或改用手动编辑。"), QStringLiteral("写入失败 ") + path),
       toolFailure(QStringLiteral("APPROVAL_REQUIRED: 写入 ") + path + QStringLiteral(" 需要用户确认，但无确认回调。"),
            QStringLiteral("写入被拒绝（无确认通道）")),
       ok(QStringLiteral("已把 ") + path + QStringLiteral(" 的新版本放进**待确认**（") + n +
              QStringLiteral(" 字符）。\n⚠️ 文件现在**一个字都没变** —— 用户在工作台打开这份文档时，会看到\"改前 / 改后\"对照，点「用 AI 的版本替换」才真正生效。\n汇报时请如实说：「新版本已经准备好，打开 <文件名> 就能对照确认，确认后才会替换」，**不要说\"已完成\"\"已保存\"\"请查看项目文件\"**。\n同一个文件不要重复写；继续下一步。"),
          QStringLiteral("待确认 ") + path)};
  // The callbacks get the resolved relative path. The path as the model spelled it is used only in
  // the messages.
  co_return co_await applyOrStage(box, p->relative, content, path, d);
}

// Keeps a quoted passage on one line for the summary: line breaks become a visible sign, and text
// longer than 60 units is cut and given an ellipsis.
QString snippet(QString s) {
  s.replace(u'\n', u'⏎');
  return s.size() <= 60 ? QStringLiteral("「") + s + QStringLiteral("」") : QStringLiteral("「") + cutUtf16(s, 60) + QStringLiteral("…」");
}

// Finds the passage in the current text, builds the complete new text in memory and delivers that,
// so a pending edit is always a full version of the file. Every refusal comes before the delivery
// and leaves the file as it was.
QCoro::Task<ToolResult> fileEdit(const AgentToolbox& box, const ToolCall&, const Json& a) {
  const QString path = textArgument(a, "path");
  const QString oldString = textArgument(a, "old_string");
  const QString newString = textArgument(a, "new_string");
  const bool replaceAll = booleanArgument(a, "replace_all", false);
  const auto p = resolveToolPath(box.projectRoot, path);
  if (!p || p->relative.isEmpty()) co_return pathOutsideProjectResult(path);
  // An empty passage would match at every position and so could not name a place.
  if (oldString.isEmpty())
    co_return toolFailure(QStringLiteral("old_string 不能为空：要改文件就先给出\"要被替换掉的原文片段\"。"), QStringLiteral("修改失败（缺原文）") + path);
  const auto current = readProjectFile(box, *p);
  if (!current)
    co_return toolFailure(QStringLiteral("文件不存在：") + path + QStringLiteral("。新建文件请用 file_write（file_edit 只负责改已有内容）。"),
                   QStringLiteral("修改失败（不存在）") + path);
  // Overlapping matches count as well: "aa" occurs twice in "aaa", which makes it ambiguous
  // without replace_all.
  const qsizetype count = current->count(oldString);
  if (count == 0)
    co_return toolFailure(QStringLiteral("在 ") + path +
                       QStringLiteral(" 里没找到 old_string 这段原文，**没有改动任何东西**。\n先用 file_read 读一遍这个文件，把原文（连同空格、换行、全角标点）原样放进 old_string 再改；如果本来就想整篇重写，用 file_write。"),
                   QStringLiteral("修改失败（没找到原文）") + path);
  if (count >= 2 && !replaceAll)
    co_return toolFailure(QStringLiteral("old_string 在 ") + path + QStringLiteral(" 里出现了 ") + QString::number(count) +
                       QStringLiteral(" 次，没法确定你要改哪一处，**没有改动任何东西**。\n把 old_string 加长一点（带上前后文，够唯一就行）；确实要全改时把 replace_all 设为 true。"),
                   QStringLiteral("修改失败（匹配 ") + QString::number(count) + QStringLiteral(" 处）") + path);
  // Taken from the old text. It marks the place of a single replacement and gives the line number
  // for the summary.
  const qsizetype first = current->indexOf(oldString);
  QString updated = *current;
  if (replaceAll) updated.replace(oldString, newString);
  else updated.replace(first, oldString.size(), newString);
  // Replacing a passage by itself counts as success, and nothing is staged, so the user is not
  // asked to confirm an empty change.
  if (updated == *current)
    co_return ok(path + QStringLiteral(" 内容没有变化（新文字和原文一样），未产生改动。"), QStringLiteral("无变化 ") + path);
  // A file already over the limit can still be edited as long as it does not grow; otherwise it
  // could not even be shortened with this tool.
  if (tooLargeToWrite(updated) && updated.size() > current->size()) co_return tooLargeResult(path, updated);
  const int line = int(QStringView(*current).left(first).count(u'\n')) + 1;
  const QString summary = QStringLiteral("（共 ") + QString::number(replaceAll ? count : 1) + QStringLiteral(" 处，第一处在第 ") +
                          QString::number(line) + QStringLiteral(" 行；改前 ") + snippet(oldString) + QStringLiteral(" → 改后 ") +
                          snippet(newString) + QStringLiteral("）");
  // Named first: a braced temporary inside co_await trips the compiler.
  const Delivery d{ok(QStringLiteral("已修改 ") + path + summary + QStringLiteral(" —— 用户打开了「修改免确认」，这次改动**直接生效**，不用等确认。"),
          QStringLiteral("修改 ") + path),
       toolFailure(QStringLiteral("修改 ") + path + QStringLiteral(" 失败，请稍后重试或改用手动编辑。"), QStringLiteral("修改失败 ") + path),
       toolFailure(QStringLiteral("APPROVAL_REQUIRED: 修改 ") + path + QStringLiteral(" 需要用户确认，但无确认回调。"),
            QStringLiteral("修改被拒绝（无确认通道）")),
       ok(QStringLiteral("已把 ") + path + QStringLiteral(" 的修改放进**待确认**") + summary +
              QStringLiteral("。\n⚠️ 文件现在**一个字都没变** —— 用户在工作台打开这份文档时，会看到\"改前 / 改后\"对照，点「用 AI 的版本替换」才真正生效。\n汇报时如实说「<文件名> 的改动已经准备好，打开对照确认后才会替换」，**不要说\"已完成\"\"已保存\"\"请查看项目文件\"**。\n同一个文件不要重复改；继续下一步。"),
          QStringLiteral("待确认修改 ") + path)};
  co_return co_await applyOrStage(box, p->relative, updated, path, d);
}

QCoro::Task<ToolResult> wordCount(const AgentToolbox& box, const ToolCall&, const Json& a) {
  const QString given = textArgument(a, "text");
  const QString path = textArgument(a, "path");
  QString text, subject;
  // A given text wins over a path. A file is counted through readProjectFile, so a waiting edit is
  // what gets counted.
  if (!given.isEmpty()) {
    text = given;
    subject = QStringLiteral("这段文字");
  } else {
    if (path.isEmpty()) co_return toolFailure(QStringLiteral("要么给 path（数文件），要么给 text（数一段文字）。"), QStringLiteral("字数统计缺少参数"));
    const auto p = resolveToolPath(box.projectRoot, path);
    if (!p) co_return pathOutsideProjectResult(path);
    const auto read = readProjectFile(box, *p);
    if (!read) co_return toolFailure(QStringLiteral("文件不存在：") + path, QStringLiteral("字数统计失败（不存在）") + path);
    text = *read;
    subject = path;
  }
  const QString n = QString::number(countWords(text));
  co_return ok(subject + QStringLiteral("：共 ") + n + QStringLiteral(" 字（含标点）。"),
               QStringLiteral("字数 ") + subject + QStringLiteral("：") + n + QStringLiteral(" 字"));
}

// The workspace's open pages when one shows the novel, asked at each use.
OpenPages* openPagesNow(const AgentToolbox& box) { return box.openPages ? box.openPages() : nullptr; }

// The typing of a page open on `relative` lands in its file before the file
// moves; false when a page still holds typing its file lacks.
QCoro::Task<bool> landOpenPages(const AgentToolbox& box, QString relative) {
  // Without open pages there is no typing to save, which counts as success.
  OpenPages* pages = openPagesNow(box);
  if (!pages) co_return true;
  auto saving = pages->saveUnder(joinPath(box.projectRoot, relative));
  co_return co_await std::move(saving);
}

// The caller's word for the action is set into the text in three places, so it has to read well
// after "没有", after "再" and before "失败".
ToolResult unsavedPageRefusal(const QString& relative, const QString& path, const QString& what) {
  return toolFailure(QStringLiteral("「") + treeNameOf(relative) + QStringLiteral("」正打开着，页面上的输入还没能存进文件，这次没有") + what +
                         QStringLiteral("，文件原样没动。请告诉用户先处理页面上的保存提示，之后再") + what + QStringLiteral("。"),
                     what + QStringLiteral("失败（页面没存上）") + path);
}

// All checks run before anything changes. Then the open page is saved, the file is moved and
// renamed, and last the page is pointed at the new place. Saving has to come first, since
// afterwards the old path no longer holds the file.
QCoro::Task<ToolResult> fileRename(const AgentToolbox& box, const ToolCall&, const Json& a) {
  const QString from = trimmed(textArgument(a, "from"));
  const QString to = trimmed(textArgument(a, "to"));
  if (from.isEmpty() || to.isEmpty()) co_return toolFailure(QStringLiteral("from / to 都要给。"), QStringLiteral("改名失败（缺参数）"));
  // Tested before the paths are resolved, so the software's own folder gets its own answer. If
  // normalizing gives nothing, the raw text is tested instead.
  if (isProtectedProjectPath(normalizeToolPath(from).value_or(from)) || isProtectedProjectPath(normalizeToolPath(to).value_or(to)))
    co_return toolFailure(QStringLiteral("这个目录（.pendraleth）是软件自己的数据，不能改名或移动。"), QStringLiteral("改名被拒（软件目录）"));
  const auto source = resolveToolPath(box.projectRoot, from);
  if (!source || source->relative.isEmpty()) co_return pathOutsideProjectResult(from);
  const auto target = resolveToolPath(box.projectRoot, to);
  if (!target || target->relative.isEmpty()) co_return pathOutsideProjectResult(to);
  // The link itself moves, never what it points to.
  const QString sourceFile = joinPath(QFileInfo(box.projectRoot).canonicalFilePath(), source->relative);
  // A link is turned away here with the same answer as a missing file, even when it points to a
  // real one. A folder gets that answer too; only plain files go on.
  if (!isFile(source->absolute) || QFileInfo(sourceFile).isSymLink())
    co_return toolFailure(QStringLiteral("文件不存在：") + from, QStringLiteral("改名失败（不存在）") + from);
  // exists() follows links and is false for a link to nothing, so the second test is needed to
  // notice that the name is taken.
  if (QFileInfo::exists(target->absolute) || QFileInfo(target->absolute).isSymLink())
    co_return toolFailure(QStringLiteral("目标已存在，改名会覆盖它 —— 换一个名字：") + to, QStringLiteral("改名失败（目标已存在）") + to);
  // An open page's typing is in the file before it moves, as when the
  // writer renames in the side bar.
  const bool landed = co_await landOpenPages(box, source->relative);
  if (!landed) co_return unsavedPageRefusal(source->relative, from, QStringLiteral("改名"));
  // The novel's own file operations do the move: confined, never replacing
  // an entry, a missing folder made; a new name is given in the target
  // folder. A failure of the move itself reaches the run loop.
  const ProjectFileManager manager;
  const auto refusedMove = [&](const MutationError& e) {
    return std::runtime_error(QString(QStringLiteral("无法移动 ") + from + QStringLiteral(" → ") + to +
                                      QStringLiteral("：") + e.message())
                                  .toStdString());
  };
  // The change is split into a folder part and a name part, each done only if it differs. From
  // "a/x.md" to "b/y.md" the file first becomes "b/x.md" and then "b/y.md".
  const QString fromFolder = treeParentOf(source->relative), toFolder = treeParentOf(target->relative);
  const QString toName = treeNameOf(target->relative);
  // Holds where the file is at this moment; the rename, the way back and the open page all rely on
  // it.
  QString moved = source->relative;
  if (fromFolder != toFolder) {
    auto moving = manager.moveProjectEntry(box.projectRoot, moved, toFolder);
    const MutationResult<QString> m = co_await std::move(moving);
    if (const MutationError* e = m.errorOrNull()) throw refusedMove(*e);
    // The manager's answer is taken as the new place rather than a path put together here.
    moved = m.value();
  }
  if (treeNameOf(moved) != toName) {
    const MutationResult<QString> r = manager.renameProjectEntryNow(toName, box.projectRoot, moved);
    if (const MutationError* e = r.errorOrNull()) {
      // Half done is not done: the file goes back where it was.
      if (moved != source->relative) (void)manager.moveProjectEntryNow(box.projectRoot, moved, fromFolder);
      // The error of the rename is the one reported, whatever came of the move back.
      throw refusedMove(*e);
    }
    moved = r.value();
  }
  // The page open on it follows: its tab shows the new name and it goes on
  // editing the moved file.
  if (OpenPages* pages = openPagesNow(box)) {
    // Both paths are built on the project root as the toolbox gives it, the same form
    // landOpenPages uses to find the page.
    auto following = pages->followMove(joinPath(box.projectRoot, source->relative), joinPath(box.projectRoot, moved));
    co_await std::move(following);
  }
  co_return ok(QStringLiteral("已改名：") + from + QStringLiteral(" → ") + to + QStringLiteral("（文件内容没动）"),
               QStringLiteral("改名 ") + from + QStringLiteral(" → ") + to);
}

// The order matters: consent first, then a second look at the file, then saving the open page,
// then the trash, and closing the tab last. A trash move that fails throws before the tab is
// closed, so the page stays open on a file that is still there.
QCoro::Task<ToolResult> fileTrash(const AgentToolbox& box, const ToolCall&, const Json& a) {
  const QString path = trimmed(textArgument(a, "path"));
  if (path.isEmpty()) co_return toolFailure(QStringLiteral("要给 path。"), QStringLiteral("删除失败（缺参数）"));
  if (isProtectedProjectPath(normalizeToolPath(path).value_or(path)))
    co_return toolFailure(QStringLiteral("这个目录（.pendraleth）是软件自己的数据，不能删。"), QStringLiteral("删除被拒（软件目录）"));
  // Consent comes only from the writer's own dialog: a model's
  // "confirmed: true" is no consent.
  if (!box.confirmTrash)
    co_return toolFailure(QStringLiteral("这一轮没有确认窗，不能把文件移进回收站。请告诉用户需要删哪份文件，让用户自己在文件树里删。"),
                   QStringLiteral("删除需要用户确认"));
  const auto p = resolveToolPath(box.projectRoot, path);
  if (!p || p->relative.isEmpty()) co_return pathOutsideProjectResult(path);
  if (!isFile(p->absolute)) co_return toolFailure(QStringLiteral("文件不存在：") + path, QStringLiteral("删除失败（不存在）") + path);
  // The dialog is given the resolved relative path, not the model's own spelling.
  const bool agreed = co_await box.confirmTrash(p->relative);
  if (!agreed)
    co_return toolFailure(QStringLiteral("用户没有同意删除 ") + path +
                       QStringLiteral("（界面上弹过确认窗，用户点了「不用了」）。不要再重复调用本工具；如果确实需要删，先用一句话问清楚用户为什么要删。"),
                   QStringLiteral("用户不同意删除 ") + path);
  // Resolved again after the dialog: the writer may have taken a while.
  const auto now = resolveToolPath(box.projectRoot, p->relative);
  if (!now || !isFile(now->absolute)) co_return toolFailure(QStringLiteral("文件不存在：") + path, QStringLiteral("删除失败（不存在）") + path);
  // An open page's typing goes into the trash with the file.
  const bool landed = co_await landOpenPages(box, now->relative);
  if (!landed) co_return unsavedPageRefusal(now->relative, path, QStringLiteral("移进回收站"));
  // The novel's one trash: a trash folder that is a link is refused, the
  // entry is indexed, so the file tree's trash lists and restores it.
  const MutationResult<QString> trashed = ProjectFileManager().moveToProjectTrash(box.projectRoot, now->relative);
  // Refusals above are returned as results for the model, while a failed move leaves the tool as
  // an exception.
  if (const MutationError* e = trashed.errorOrNull())
    throw std::runtime_error(
        QString(QStringLiteral("无法把 ") + path + QStringLiteral(" 移进回收站：") + e->message()).toStdString());
  // Its tab closes, as for a trash from the side bar.
  if (OpenPages* pages = openPagesNow(box)) pages->closeUnder(joinPath(box.projectRoot, now->relative));
  co_return ok(QStringLiteral("已把 ") + path + QStringLiteral(" 移进项目回收站（不是真删，可以捞回来）。"), QStringLiteral("移入回收站 ") + path);
}

QCoro::Task<ToolResult> question(const AgentToolbox& box, const ToolCall&, const Json& a) {
  QStringList options;
  // Missing or null options give an empty list, so the question is asked without choices. Any
  // other type but a list throws.
  if (auto it = a.find("options"); it != a.end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("参数 options 应该是列表");
    // An option that is not text is kept as its JSON form, so the number 3 is offered as "3".
    for (const Json& v : *it) options << (v.is_string() ? fromStd(v.get<std::string>()) : fromStd(v.dump()));
  }
  if (!box.askQuestion) co_return toolFailure(QStringLiteral("这一轮没法向用户提问，请按已有设定自己决定，并在结尾说明你的假设。"), QStringLiteral("无法提问"));
  const QString answer = co_await box.askQuestion(textArgument(a, "question"), options);
  co_return ok(QStringLiteral("用户回答：") + answer, QStringLiteral("用户已回答"));
}

// Nothing is awaited here; it is a coroutine only to fit the signature the toolbox registers.
QCoro::Task<ToolResult> skillLookup(const AgentToolbox& box, const ToolCall&, const Json& a) {
  const QString name = textArgument(a, "skill_name");
  if (!box.lookupSkillText) co_return toolFailure(QStringLiteral("当前未启用 Skill 查找。"), QStringLiteral("skill_lookup 未启用"));
  const auto text = box.lookupSkillText(name);
  // A skill whose text is blank is reported as not found, so the model is not handed an empty
  // instruction as a success.
  if (text && !trimmed(*text).isEmpty()) co_return ok(*text, QStringLiteral("加载 Skill ") + name);
  co_return toolFailure(QStringLiteral("未找到名为 \"") + name + QStringLiteral("\" 的 Skill。"), QStringLiteral("未找到 Skill ") + name);
}

QCoro::Task<ToolResult> skillReadFile(const AgentToolbox& box, const ToolCall&, const Json& a) {
  const QString name = textArgument(a, "skill_name");
  const QString path = textArgument(a, "path");
  if (!box.readSkillReference) co_return toolFailure(QStringLiteral("当前未启用技能附件读取。"), QStringLiteral("skill_read_file 未启用"));
  const auto text = box.readSkillReference(name, path);
  // Blank text counts as missing here too, and the failure names both the skill and the file.
  if (text && !trimmed(*text).isEmpty()) co_return ok(*text, QStringLiteral("读技能附件 ") + path);
  co_return toolFailure(QStringLiteral("没找到这个技能的附属文件：") + name + QStringLiteral(" / ") + path +
                     QStringLiteral("（技能可能没启用，或者它没有这个文件）。"),
                 QStringLiteral("未找到技能附件 ") + path);
}

// Lists the headings with the range of each section, so the model can read one section with
// file_read instead of the whole file. A waiting edit is outlined in place of the file, as
// file_read would show it.
QCoro::Task<ToolResult> fileOutline(const AgentToolbox& box, const ToolCall&, const Json& a) {
  const QString path = trimmed(textArgument(a, "path"));
  if (path.isEmpty())
    co_return toolFailure(QStringLiteral("要看哪份文件？path 要填（相对项目根目录，如 \"小说资料/世界观.md\"）。"), QStringLiteral("看结构失败（缺 path）"));
  const auto p = resolveToolPath(box.projectRoot, path);
  if (!p) co_return pathOutsideProjectResult(path);
  const auto text = readProjectFile(box, *p);
  if (!text) co_return toolFailure(QStringLiteral("文件不存在：") + path, QStringLiteral("看结构失败（不存在）") + path);
  const qsizetype L = text->size();
  // One to six # signs must be followed by a space or tab and some text, so "#tag" and a run of
  // seven signs are not headings. Being static, the pattern is built once.
  static const QRegularExpression heading = ecmaRegex(QStringLiteral("^(#{1,6})[ \\t]+(.+)$"), false, true);
  struct Heading {
    // The number of # signs, 1 to 6.
    int level;
    // Position of the first # sign in UTF-16 units, ready to use as start in file_read.
    qsizetype offset;
    QString title;
  };
  QList<Heading> found;
  for (auto it = heading.globalMatch(*text); it.hasNext();) {
    const auto m = it.next();
    found.append({int(m.capturedLength(1)), m.capturedStart(), trimmed(m.captured(2))});
  }
  // A file without headings is no failure: the answer gives its size and points to file_read.
  if (found.isEmpty())
    co_return ok(path + QStringLiteral(" 里没有 Markdown 小标题（# / ##）—— 共 ") + QString::number(L) +
                     QStringLiteral(" 字符。直接读就行：file_read(path=\"") + path + QStringLiteral("\")，一次给不满它会告诉你接着从哪里读。"),
                 QStringLiteral("看结构 ") + path + QStringLiteral("（无小标题）"));
  QString out = path + QStringLiteral("（共 ") + QString::number(L) + QStringLiteral(" 字符，") + QString::number(found.size()) +
                QStringLiteral(" 个小标题）：\n");
  for (int i = 0; i < found.size() && i < 60; ++i) {
    // A section ends where the next heading of any level begins, and the last one at the end of
    // the file. Offsets 0, 120 and 300 in 500 characters give 0–120, 120–300 and 300–500, so a
    // chapter's range stops at its first subheading.
    const qsizetype end = i + 1 < found.size() ? found[i + 1].offset : L;
    // Two spaces for each level below the first: a ### heading is indented by four.
    out += QString(2 * (found[i].level - 1), u' ') + u'[' + QString::number(found[i].offset) + u'\u2013' +
           QString::number(end) + QStringLiteral("] ") + found[i].title + u'\n';
  }
  // Only the first 60 are listed; with 75 headings the note says 15 are left.
  if (found.size() > 60)
    out += QStringLiteral("…（还有 ") + QString::number(found.size() - 60) + QStringLiteral(" 个小标题没列，要的话用 file_search 找具体那一段）\n");
  out += QStringLiteral("\n要读某一节：file_read(path=\"") + path +
         QStringLiteral("\", start=起点)—— 一次能读多少由上限决定，读不完它会告诉你接着从哪读。");
  co_return ok(trimmed(out), QStringLiteral("看结构 ") + path);
}

// Material first, then chapters by their number, then the rest, each in
// natural order: the same folder is always searched in the same order.
int searchGroup(const QString& rel) {
  // The slash belongs to the test: without it, a sibling folder whose name merely begins the same
  // way would fall into this group.
  if (rel.startsWith(layout::materialsFolder() + u'/')) return 0;
  if (rel.startsWith(layout::chaptersFolder() + u'/')) return 1;
  return 2;
}

// Collects the files, sorts them, then scans line by line until the hit limit or a work cap is
// reached. Since it may stop early, the order of the files decides which hits are seen.
QCoro::Task<ToolResult> fileSearch(const AgentToolbox& box, const ToolCall&, const Json& a) {
  const QString query = textArgument(a, "query");
  if (trimmed(query).isEmpty()) co_return toolFailure(QStringLiteral("query 不能为空：给一段要找的文字。"), QStringLiteral("搜索失败（空关键词）"));
  const int64_t limit = integerArgument(a, "limit", 30);
  const QString path = textArgument(a, "path");
  const auto p = resolveToolPath(box.projectRoot, path.isEmpty() ? QStringLiteral(".") : path);
  if (!p) co_return pathOutsideProjectResult(path);
  // Case is ignored by lowering both sides. The query is not trimmed here, so spaces around a word
  // are part of the search.
  const QString needle = query.toLower();
  struct Target {
    QString absolute;
    QString relative;
    // What a hit is printed with: a slash and the relative path in a folder search, or the path as
    // the model wrote it for a single file.
    QString label;
  };
  QList<Target> targets;
  const QFileInfo where(p->absolute);
  if (where.isDir()) {
    // Files found under the canonical root are cut down to their path inside the novel: root
    // "/n/book" and "/n/book/a/1.md" give "a/1.md". A file that does not begin with that root
    // keeps its full path.
    const QString realRoot = QFileInfo(box.projectRoot).canonicalFilePath();
    // Links are not followed: a linked folder is not entered.
    QDirIterator it(p->absolute, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      const QFileInfo info = it.fileInfo();
      if (info.isSymLink() || !info.isFile()) continue;
      const QString rel = file.startsWith(realRoot + u'/') ? file.mid(realRoot.size() + 1) : file;
      // The protected test looks at the path inside the novel only: a novel
      // kept below a folder named "build" is searched like any other.
      if (isProtectedProjectPath(rel)) continue;
      // Lowered for the test only, so "NOTES.MD" is searched too while its label keeps the real
      // spelling.
      const QString lower = rel.toLower();
      if (!(lower.endsWith(QStringLiteral(".md")) || lower.endsWith(QStringLiteral(".txt")) ||
            lower.endsWith(QStringLiteral(".json")) || lower.endsWith(QStringLiteral(".yaml")) ||
            lower.endsWith(QStringLiteral(".yml"))))
        continue;
      targets.append({file, rel, u'/' + rel});
    }
    // The directory walk promises no order, so without this sort the hit limit could show
    // different results for the same folder.
    std::sort(targets.begin(), targets.end(), [](const Target& x, const Target& y) {
      const int gx = searchGroup(x.relative), gy = searchGroup(y.relative);
      if (gx != gy) return gx < gy;
      return compareNatural(x.relative, y.relative) < 0;
    });
  } else if (where.isFile()) {
    // A file named outright is searched whatever its extension.
    targets.append({p->absolute, p->relative, path});
  } else {
    co_return toolFailure(QStringLiteral("找不到这个路径：") + path, QStringLiteral("搜索失败（路径不存在）") + path);
  }
  QStringList entries;
  bool truncated = false;
  int scanned = 0;
  qint64 volume = 0;
  for (const Target& t : targets) {
    // Needed besides the break in the inner loop, which leaves only the current file.
    if (entries.size() >= limit) break;
    // Stops the work after 400 files or 12 MB. The flag is set only when a file is really left
    // over: 400 targets leave it false, the 401st sets it.
    if (scanned >= 400 || volume >= 12582912) {
      truncated = true;
      continue;
    }
    // Counted before the size test, so files that are too large or unreadable use up the allowance
    // as well.
    ++scanned;
    std::optional<QString> text;
    // A waiting edit is searched in place of the file, so the line numbers agree with what
    // file_read returns. Files on disk are read directly, which leaves the last-file cache of
    // readProjectFile alone.
    if (box.pendingContentFor) text = box.pendingContentFor(t.relative);
    if (text) {
      // Texts over 2097152 are skipped without a note, measured in UTF-16 units for a waiting edit
      // and in bytes for a file on disk.
      if (text->size() > 2097152) continue;
      volume += text->size();
    } else {
      const qint64 size = QFileInfo(t.absolute).size();
      if (size > 2097152) continue;
      text = readUtf8File(t.absolute);
      if (!text) continue;
      volume += size;
    }
    int lineNo = 0;
    for (QStringView line : QStringView(*text).split(u'\n')) {
      ++lineNo;
      // Each line is tested alone, so a query that contains a line break finds nothing.
      if (!line.toString().toLower().contains(needle)) continue;
      QString shown = trimmed(line.toString());
      if (shown.size() > 160) shown = cutUtf16(shown, 160) + QStringLiteral("…");
      entries << t.label + u':' + QString::number(lineNo) + QStringLiteral(": ") + shown;
      if (entries.size() >= limit) break;
    }
  }
  const QString truncation = truncated ? QStringLiteral("\n[文件太多，只扫描了前 400 个，后面的没搜；要搜全请缩小 path]") : QString();
  // No hit is a success with advice, not a failure. The truncation note is added here as well,
  // since "not found" means less when files were left out.
  if (entries.isEmpty())
    co_return ok(QStringLiteral("没找到「") + query +
                     QStringLiteral("」。**不要再换关键词反复搜了** —— 要么用 list_dir / file_read 直接看文件，要么就直接告诉用户\"没找到\"。") +
                     truncation,
                 QStringLiteral("搜索「") + query + QStringLiteral("」无结果"));
  const QString M = QString::number(entries.size());
  co_return ok(QStringLiteral("找到 ") + M + QStringLiteral(" 处匹配") + (entries.size() >= limit ? QStringLiteral("（已达上限）") : QString()) +
                   QStringLiteral("：\n") + entries.join(u'\n') + truncation,
               QStringLiteral("搜索「") + query + QStringLiteral("」命中 ") + M + QStringLiteral(" 处"));
}

// Joins whole chapters until the budget is used up and closes with notes that spell out the calls
// for the rest. Files that do not exist are counted and skipped, so a gap in the numbering does
// not end the reading.
QCoro::Task<ToolResult> readChapters(const AgentToolbox& box, const ToolCall&, const Json& a) {
  const int64_t from = integerArgument(a, "from", 1);
  // Without "to" a single chapter is read.
  const int64_t to = integerArgument(a, "to", from);
  // Ruling out a start below 1 and a reversed range first also keeps the subtraction in the next
  // test from overflowing.
  if (from < 1 || to < from) co_return toolFailure(QStringLiteral("范围不对：章号从 1 开始，且 to 要大于等于 from。"), QStringLiteral("读章节失败（范围）"));
  if (to - from + 1 > 20) co_return toolFailure(QStringLiteral("一次最多读 20 章，请缩小范围。"), QStringLiteral("读章节失败（范围太大）"));
  const int64_t budget = readBudget();
  // The lower bound of 500 is never above the upper one, because readBudget gives at least 500;
  // std::clamp requires that.
  const int64_t perChapter =
      a.contains("max_chars_per_chapter") ? std::clamp<int64_t>(integerArgument(a, "max_chars_per_chapter", budget), 500, budget) : budget;
  QString out;
  int64_t used = 0, read = 0, missing = 0;
  std::optional<int64_t> stoppedAt, cutChapter;
  int64_t cutOffset = 0;
  for (int64_t n = from; n <= to; ++n) {
    const QString chapterPath = layout::chapterFilePath(n);
    const auto p = resolveToolPath(box.projectRoot, chapterPath);
    if (!p) continue;
    const auto raw = readProjectFile(box, *p);
    if (!raw) {
      ++missing;
      continue;
    }
    QString text = trimmed(*raw);
    // The chapter is trimmed before it is cut, but file_read counts from the start of the file.
    // The leading blanks are therefore added back: 2 blanks and a cut after 1000 characters give
    // start=1002.
    const int64_t lead = raw->size() - trimmedStart(*raw).size();
    const QString header = QStringLiteral("===== 第") + QString::number(n) + QStringLiteral("章（") + chapterPath + QStringLiteral("）=====");
    // The header plus its line break.
    const int64_t h = header.size() + 1;
    // The first chapter found is taken whatever its size; a later one must fit whole or the
    // reading stops before it. The 2 is the blank line after a chapter: with budget 8000, used
    // 5000, header 30 and text 3000 the sum is 8032, so it waits for the next call.
    if (read > 0 && h + used + text.size() + 2 > budget) {
      stoppedAt = n;
      break;
    }
    // For the first chapter this is what the budget leaves, but at least 200: budget 8000 and
    // header 30 give 7968. Later chapters have passed the test above, so only the limit per
    // chapter can shorten them.
    const int64_t allowance = std::min(std::max<int64_t>(200, budget - used - h - 2), perChapter);
    if (text.size() > allowance) {
      text = cutUtf16(text, allowance);
      cutChapter = n;
      cutOffset = text.size() + lead;
    }
    out += header + u'\n' + text + QStringLiteral("\n\n");
    // Grows by exactly what was appended to the output, so it stays equal to the output's length.
    used += h + text.size() + 2;
    ++read;
  }
  if (read == 0)
    co_return toolFailure(QStringLiteral("第 ") + QString::number(from) + u'-' + QString::number(to) +
                       QStringLiteral(" 章都没有读到内容（文件可能还不存在）。"),
                   QStringLiteral("读章节：没有内容"));
  QStringList notes;
  if (cutChapter)
    notes << QStringLiteral("第 ") + QString::number(*cutChapter) + QStringLiteral(" 章只给了前 ") + QString::number(cutOffset) +
                 QStringLiteral(" 字符（它比这次的额度长）。接着读这一章：file_read(path=\"") + layout::chapterFilePath(*cutChapter) +
                 QStringLiteral("\", start=") + QString::number(cutOffset) + u')';
  if (stoppedAt) {
    const int64_t s = *stoppedAt;
    // Suggests the next range from the average size so far. With budget 8000 and 3 chapters in
    // 6000 characters the average is 2000 and 4 fit; stopped at 4 of 20, the hint is from=4, to=7.
    const int64_t avg = int64_t(std::llround(double(used) / double(read)));
    const int64_t fits = avg < 1 ? 1 : std::max<int64_t>(1, budget / avg);
    // At most five chapters are suggested at a time, and never past the end the model asked for.
    const int64_t next = s + std::min({fits, int64_t(5), to - s + 1}) - 1;
    notes << QStringLiteral("本次读到第 ") + QString::number(s - 1) + QStringLiteral(" 章，第 ") + QString::number(s) + u'\u2013' +
                 QString::number(to) + QStringLiteral(" 章这次没读（一次大约放得下 ") + QString::number(fits) +
                 QStringLiteral(" 章）。接着读：read_chapters(from=") + QString::number(s) + QStringLiteral(", to=") +
                 QString::number(next) + u')';
  }
  if (missing > 0) notes << QStringLiteral("有 ") + QString::number(missing) + QStringLiteral(" 章没有文件，已跳过");
  QString text = trimmed(out);
  if (!notes.isEmpty()) text += QStringLiteral("\n\n[") + notes.join(QStringLiteral("；")) + u']';
  // False as soon as one chapter was skipped or left unread; the display then names only the
  // starting chapter instead of claiming the whole range.
  const bool all = read == to - from + 1;
  const QString display = all ? QString(QStringLiteral("读第 ") + QString::number(from) + u'-' + QString::number(to) +
                                         QStringLiteral(" 章（") + QString::number(read) + QStringLiteral(" 章）"))
                              : QString(QStringLiteral("读第 ") + QString::number(from) + QStringLiteral(" 章起（") +
                                        QString::number(read) + QStringLiteral(" 章）"));
  co_return ok(text, display);
}

}  // namespace

// The most text one reading call hands out. Page headers and follow-up notes can come on top, so
// 400 characters of the result cap are held back: a cap of 8400 gives 8000. A small cap still
// gives 500, which read_chapters relies on as its lower bound.
int readBudget() { return std::max(500, aiProcessValues().toolResultCapChars - 400); }

// The names are also written out in the answers above, such as "file_read(path=" or
// "read_chapters(from=", so a tool renamed here must be renamed in those texts too, or the model
// is sent to a tool that does not exist.
void registerProjectFileTools(AgentToolbox& toolbox) {
  toolbox.registerTool({QStringLiteral("file_read"), {}, {}, {}, fileRead});
  toolbox.registerTool({QStringLiteral("list_dir"), {}, {}, {}, listDir});
  toolbox.registerTool({QStringLiteral("file_write"), {}, {}, {}, fileWrite});
  toolbox.registerTool({QStringLiteral("file_edit"), {}, {}, {}, fileEdit});
  toolbox.registerTool({QStringLiteral("word_count"), {}, {}, {}, wordCount});
  toolbox.registerTool({QStringLiteral("file_outline"), {}, {}, {}, fileOutline});
  toolbox.registerTool({QStringLiteral("file_search"), {}, {}, {}, fileSearch});
  toolbox.registerTool({QStringLiteral("read_chapters"), {}, {}, {}, readChapters});
  toolbox.registerTool({QStringLiteral("file_rename"), {}, {}, {}, fileRename});
  toolbox.registerTool({QStringLiteral("file_trash"), {}, {}, {}, fileTrash});
  toolbox.registerTool({QStringLiteral("question"), {}, {}, {}, question});
  toolbox.registerTool({QStringLiteral("skill_lookup"), {}, {}, {}, skillLookup});
  toolbox.registerTool({QStringLiteral("skill_read_file"), {}, {}, {}, skillReadFile});
}

}  // namespace pnd
