#include "agent/file_tools.h"

#include "agent/project_path_guard.h"
#include "ai/ai_context_prefs.h"
#include "core/text.h"
#include "projects/store/atomic_file_store.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace pnd {

namespace {

ToolResult ok(QString text, QString display) { return ToolResult{std::move(text), false, std::move(display)}; }
ToolResult fail(QString text, QString display) { return ToolResult{std::move(text), true, std::move(display)}; }

bool isFile(const QString& absolute) {
  const QFileInfo info(absolute);
  return info.exists() && info.isFile();
}

// The pending version first, then the file (with its backup), then UTF-8.
std::optional<QString> readProjectFile(const AgentToolbox& box, const ResolvedToolPath& p) {
  if (box.pendingContentFor)
    if (auto pending = box.pendingContentFor(p.relative)) return pending;
  if (!isFile(p.absolute)) return std::nullopt;
  if (box.fileStore)
    if (auto text = box.fileStore->readTextWithBackupNow(p.absolute)) return text;
  return readUtf8File(p.absolute);
}

QString entriesOf(const QString& folder) {
  QDir dir(folder);
  QStringList names;
  for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
    names << info.fileName() + (info.isDir() ? QStringLiteral("/") : QString());
  std::sort(names.begin(), names.end());
  return names.isEmpty() ? QStringLiteral("(空目录)") : names.join(u'\n');
}

QCoro::Task<ToolResult> listDir(const AgentToolbox& box, const ToolCall&, const Json& a) {
  const QString path = textArgument(a, "path");
  const auto p = resolveToolPath(box.projectRoot, path.isEmpty() ? QStringLiteral(".") : path);
  if (!p) co_return pathOutsideProjectResult(path);
  if (!QFileInfo(p->absolute).isDir()) {
    const auto root = resolveToolPath(box.projectRoot, QStringLiteral("."));
    co_return fail(QStringLiteral("目录不存在：") + (path.isEmpty() ? QStringLiteral("(根目录)") : path) +
                       QStringLiteral("\n项目内的路径一律相对项目根目录，别带 文档/、Pendraleth/、书名或盘符。\n项目根目录下是这些，你要找的在里面吗？\n") +
                       (root ? entriesOf(root->absolute) : QStringLiteral("(空目录)")),
                   QStringLiteral("列目录失败 ") + path);
  }
  co_return ok(entriesOf(p->absolute), QStringLiteral("列出 ") + (path.isEmpty() ? QStringLiteral("项目根目录") : path));
}

QCoro::Task<ToolResult> fileRead(const AgentToolbox& box, const ToolCall& call, const Json& a) {
  if (textArgument(a, "mode") == u"list") {
    Json only = Json::object();
    if (a.contains("path")) only["path"] = a["path"];
    co_return co_await listDir(box, call, only);
  }
  const QString path = textArgument(a, "path");
  const auto p = resolveToolPath(box.projectRoot, path);
  if (!p) co_return pathOutsideProjectResult(path);
  const auto text = readProjectFile(box, *p);
  if (!text) co_return fail(QStringLiteral("文件不存在：") + path, QStringLiteral("读取失败（不存在）") + path);
  const int64_t L = text->size();
  const int budget = readBudget();
  const int64_t start = std::clamp<int64_t>(integerArgument(a, "start", 0), 0, L);
  const int64_t limit = std::clamp<int64_t>(integerArgument(a, "length", budget), 1, budget);
  if (start >= L)
    co_return fail(QStringLiteral("start=") + QString::number(start) + QStringLiteral(" 已经在文件末尾了（这份文件一共 ") +
                       QString::number(L) + QStringLiteral(" 字符）。要重读就从 start=0 开始。"),
                   QStringLiteral("读取失败（越过末尾）") + path);
  int64_t end = std::min(start + limit, L);
  // A page never ends inside a surrogate pair.
  if (end < L && end > start && text->at(end - 1).isHighSurrogate()) --end;
  const int64_t rest = L - end;
  QString out;
  if (start > 0)
    out += QStringLiteral("===== ") + path + QStringLiteral(" 第 ") + QString::number(start) + u'\u2013' +
           QString::number(end) + QStringLiteral(" 字符（共 ") + QString::number(L) + QStringLiteral(" 字符）=====\n");
  out += text->mid(start, end - start);
  if (rest > 0)
    out += QStringLiteral("\n\n[这份文件还有 ") + QString::number(rest) + QStringLiteral(" 个字符没读：本次给的是第 ") +
           QString::number(start) + u'\u2013' + QString::number(end) +
           QStringLiteral(" 字符。接着读就再调一次 file_read(path=\"") + path + QStringLiteral("\", start=") +
           QString::number(end) + QStringLiteral(")]");
  QString display = QStringLiteral("读取 ") + path;
  if (start > 0) display += QStringLiteral("（第 ") + QString::number(start) + QStringLiteral(" 字符起）");
  co_return ok(out, display);
}

QCoro::Task<ToolResult> fileWrite(const AgentToolbox& box, const ToolCall&, const Json& a) {
  const QString path = textArgument(a, "path");
  const QString content = textArgument(a, "content");
  const auto p = resolveToolPath(box.projectRoot, path);
  if (!p || p->relative.isEmpty()) co_return pathOutsideProjectResult(path);
  if (trimmed(content).isEmpty()) co_return fail(QStringLiteral("写入内容为空，已忽略：") + path, QStringLiteral("跳过空写入 ") + path);
  const QString n = QString::number(content.size());
  if (box.applyEditDirectly) {
    if (co_await box.applyEditDirectly(p->relative, content))
      co_return ok(QStringLiteral("已写入 ") + path + QStringLiteral("（") + n +
                       QStringLiteral(" 字符）—— 用户打开了「修改免确认」，这次改动**直接生效**，不用等确认。"),
                   QStringLiteral("写入 ") + path);
    co_return fail(QStringLiteral("写入 ") + path + QStringLiteral(" 失败，请稍后重试或改用手动编辑。"), QStringLiteral("写入失败 ") + path);
  }
  if (!isFile(p->absolute)) {
    if (box.createNewFile && co_await box.createNewFile(p->relative, content))
      co_return ok(QStringLiteral("已新建 ") + path + QStringLiteral("（") + n +
                       QStringLiteral(" 字符）。这是**一份新文件**，所以它直接生效了（新建没有\"覆盖别人东西\"的风险，不需要确认），也已经打开给用户看了。"),
                   QStringLiteral("新建 ") + path);
    co_return fail(QStringLiteral("新建 ") + path + QStringLiteral(" 失败，请稍后重试。"), QStringLiteral("新建失败 ") + path);
  }
  if (!box.stagePendingEdit)
    co_return fail(QStringLiteral("APPROVAL_REQUIRED: 写入 ") + path + QStringLiteral(" 需要用户确认，但无确认回调。"),
                   QStringLiteral("写入被拒绝（无确认通道）"));
  if (co_await box.stagePendingEdit(p->relative, content))
    co_return ok(QStringLiteral("已把 ") + path + QStringLiteral(" 的新版本放进**待确认**（") + n +
                     QStringLiteral(" 字符）。\n⚠️ 文件现在**一个字都没变** —— 用户在工作台打开这份文档时，会看到\"改前 / 改后\"对照，点「用 AI 的版本替换」才真正生效。\n汇报时请如实说：「新版本已经准备好，打开 <文件名> 就能对照确认，确认后才会替换」，**不要说\"已完成\"\"已保存\"\"请查看项目文件\"**。\n同一个文件不要重复写；继续下一步。"),
                 QStringLiteral("待确认 ") + path);
  co_return fail(QStringLiteral("没能暂存 ") + path + QStringLiteral(" 的改动，请稍后重试或改用手动编辑。"), QStringLiteral("暂存失败 ") + path);
}

QString snippet(QString s) {
  s.replace(u'\n', u'⏎');
  return s.size() <= 60 ? QStringLiteral("「") + s + QStringLiteral("」") : QStringLiteral("「") + cutUtf16(s, 60) + QStringLiteral("…」");
}

QCoro::Task<ToolResult> fileEdit(const AgentToolbox& box, const ToolCall&, const Json& a) {
  const QString path = textArgument(a, "path");
  const QString oldString = textArgument(a, "old_string");
  const QString newString = textArgument(a, "new_string");
  const bool replaceAll = booleanArgument(a, "replace_all", false);
  const auto p = resolveToolPath(box.projectRoot, path);
  if (!p || p->relative.isEmpty()) co_return pathOutsideProjectResult(path);
  if (oldString.isEmpty())
    co_return fail(QStringLiteral("old_string 不能为空：要改文件就先给出\"要被替换掉的原文片段\"。"), QStringLiteral("修改失败（缺原文）") + path);
  const auto current = readProjectFile(box, *p);
  if (!current)
    co_return fail(QStringLiteral("文件不存在：") + path + QStringLiteral("。新建文件请用 file_write（file_edit 只负责改已有内容）。"),
                   QStringLiteral("修改失败（不存在）") + path);
  const qsizetype count = current->count(oldString);
  if (count == 0)
    co_return fail(QStringLiteral("在 ") + path +
                       QStringLiteral(" 里没找到 old_string 这段原文，**没有改动任何东西**。\n先用 file_read 读一遍这个文件，把原文（连同空格、换行、全角标点）原样放进 old_string 再改；如果本来就想整篇重写，用 file_write。"),
                   QStringLiteral("修改失败（没找到原文）") + path);
  if (count >= 2 && !replaceAll)
    co_return fail(QStringLiteral("old_string 在 ") + path + QStringLiteral(" 里出现了 ") + QString::number(count) +
                       QStringLiteral(" 次，没法确定你要改哪一处，**没有改动任何东西**。\n把 old_string 加长一点（带上前后文，够唯一就行）；确实要全改时把 replace_all 设为 true。"),
                   QStringLiteral("修改失败（匹配 ") + QString::number(count) + QStringLiteral(" 处）") + path);
  const qsizetype first = current->indexOf(oldString);
  QString updated = *current;
  if (replaceAll) updated.replace(oldString, newString);
  else updated.replace(first, oldString.size(), newString);
  if (updated == *current)
    co_return ok(path + QStringLiteral(" 内容没有变化（新文字和原文一样），未产生改动。"), QStringLiteral("无变化 ") + path);
  const int line = int(QStringView(*current).left(first).count(u'\n')) + 1;
  const QString summary = QStringLiteral("（共 ") + QString::number(replaceAll ? count : 1) + QStringLiteral(" 处，第一处在第 ") +
                          QString::number(line) + QStringLiteral(" 行；改前 ") + snippet(oldString) + QStringLiteral(" → 改后 ") +
                          snippet(newString) + QStringLiteral("）");
  if (box.applyEditDirectly) {
    if (co_await box.applyEditDirectly(p->relative, updated))
      co_return ok(QStringLiteral("已修改 ") + path + summary + QStringLiteral(" —— 用户打开了「修改免确认」，这次改动**直接生效**，不用等确认。"),
                   QStringLiteral("修改 ") + path);
    co_return fail(QStringLiteral("修改 ") + path + QStringLiteral(" 失败，请稍后重试或改用手动编辑。"), QStringLiteral("修改失败 ") + path);
  }
  if (!box.stagePendingEdit)
    co_return fail(QStringLiteral("APPROVAL_REQUIRED: 修改 ") + path + QStringLiteral(" 需要用户确认，但无确认回调。"),
                   QStringLiteral("修改被拒绝（无确认通道）"));
  if (co_await box.stagePendingEdit(p->relative, updated))
    co_return ok(QStringLiteral("已把 ") + path + QStringLiteral(" 的修改放进**待确认**") + summary +
                     QStringLiteral("。\n⚠️ 文件现在**一个字都没变** —— 用户在工作台打开这份文档时，会看到\"改前 / 改后\"对照，点「用 AI 的版本替换」才真正生效。\n汇报时如实说「<文件名> 的改动已经准备好，打开对照确认后才会替换」，**不要说\"已完成\"\"已保存\"\"请查看项目文件\"**。\n同一个文件不要重复改；继续下一步。"),
                 QStringLiteral("待确认修改 ") + path);
  co_return fail(QStringLiteral("没能暂存 ") + path + QStringLiteral(" 的改动，请稍后重试或改用手动编辑。"), QStringLiteral("暂存失败 ") + path);
}

}  // namespace

int readBudget() { return std::max(500, aiProcessValues().toolResultCapChars - 400); }

void registerProjectFileTools(AgentToolbox& toolbox) {
  toolbox.registerTool({QStringLiteral("file_read"), {}, {}, {}, fileRead});
  toolbox.registerTool({QStringLiteral("list_dir"), {}, {}, {}, listDir});
  toolbox.registerTool({QStringLiteral("file_write"), {}, {}, {}, fileWrite});
  toolbox.registerTool({QStringLiteral("file_edit"), {}, {}, {}, fileEdit});
}

}  // namespace pnd
