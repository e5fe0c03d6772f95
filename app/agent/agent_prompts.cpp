/*
 * Assembles system prompts as concatenated text for two kinds of turn. The agent prompt joins
 * identity and date, duties, a tool section, working rules, optional extra rules and an optional
 * file map; buildProjectFileMap derives such a map from the Markdown files in a project folder,
 * and extraPromptRules supplies the extra rules. The assistant prompt joins a header, a few
 * experience notes and the built-in skill that routeSkill scores highest. The pieces carry their
 * own line breaks, so the joining order and the breaks inside the literals depend on each other.
 * Nothing is remembered between calls except constant texts and tables.
 */
#include "agent/agent_prompts.h"

#include "agent/experience_store.h"
#include "core/text.h"
#include "projects/store/novel_folder_scan.h"
#include "projects/store/novel_layout.h"
#include "skills/skill_registry.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <limits>

namespace pnd {

namespace {

// The two leading spaces indent the rule under a tool's bullet. The file_rename entry puts its own
// words in front and drops them with mid(2), so a change of the indent has to be matched there.
const QString kPathRule = QStringLiteral(
    "  路径一律是**相对当前项目根目录**的（如 `章节内容/第1章.md`），不许带 `文档/`、`Pendraleth/`、书名、盘符或任何绝对路径前缀。");

// The fixed entries of the tool section, by tool id.
const QHash<QString, QString>& toolLines() {
  // Built on the first call and shared afterwards. The key must equal the ToolDefinition's name
  // exactly; otherwise buildToolSection falls back to the tool's own description.
  static const QHash<QString, QString> lines{
      {QStringLiteral("file_read"),
       QStringLiteral("- file_read：读项目内文件（如 小说资料/世界观.md、小说资料/人物库.md）。\n") + kPathRule +
           QStringLiteral("\n  文件比一次能读的长时不会被截断：结果会告诉你还剩多少字符、下一次把 `start` 填成几；照做接着读，别当成已经读完了整份。")},
      {QStringLiteral("file_outline"),
       QStringLiteral("- file_outline：只看结构：列出文件里的小标题和每一节的字符范围。\n") + kPathRule +
           QStringLiteral("\n  长资料、细纲先用它看一眼结构，再只读要用的那一节。")},
      {QStringLiteral("file_write"),
       QStringLiteral("- file_write：写**整份文件**（新建，或整篇结构都要重写时才用）——章节写到 `章节内容/第N章.md`，资料写到 `小说资料/*.md`。\n") +
           kPathRule +
           QStringLiteral("\n  改已有文件和新建文件（通常是下一章）时，用户确认改前 / 改后对照后才生效，所以不用先问要不要保存。")},
      {QStringLiteral("file_edit"),
       QStringLiteral("- file_edit：**改已有文件里的某一小段**（改设定、补一句、换个名字、替换一段）。\n") + kPathRule +
           QStringLiteral("\n  只给要替换的那一段（`old_string`，必须和文件里一字不差）和替换后的文字；结果会告诉你改在第几行、改前改后是什么。找不到那一段时重新读一遍、照原文再抄，绝不要瞎猜，也不要退回去整篇重写。")},
      {QStringLiteral("file_search"),
       QStringLiteral("- file_search：在一份文档或整个项目里搜一段文字，返回哪个文件、第几行、那一行的内容。\n") + kPathRule +
           QStringLiteral("path 为空或 `.` 时搜整个项目；拿不准该改哪份文件、或想知道一个名字出现在哪里时，先用它。")},
      {QStringLiteral("list_dir"),
       QStringLiteral("- list_dir：列目录，看已有章节与资料。\n") + kPathRule + QStringLiteral("path 为空或 `.` 时列项目根目录。")},
      {QStringLiteral("word_count"),
       QStringLiteral("- word_count：数一份文件（或一段文字）有多少中文字。每章有字数要求时（如 2000 字以上）用它自查。\n") + kPathRule},
      {QStringLiteral("read_chapters"),
       QStringLiteral("- read_chapters：一次读连续几章（比如「最近 5 章」）—— 比一章一次 file_read 省往返。\n"
                      "  `from` / `to` 是章号，不是路径；章节文件按 `章节内容/第N章.md`（相对项目根目录，同样的路径规矩）找。在总预算内整章给回，结果会说读到了哪一章、接下来怎么接着读。")},
      {QStringLiteral("file_rename"),
       QStringLiteral("- file_rename：给项目里的文件改名 / 移动位置（目标已存在会被拒绝，不覆盖）。\n  from / to：") +
           kPathRule.mid(2)},
      {QStringLiteral("file_trash"),
       QStringLiteral("- file_trash：把文件移进项目回收站（**不是真删**）。⚠️ 必须先问用户：先用 question 问清楚、得到同意后再调用并传 confirmed: true；没传会被拒绝。\n") +
           kPathRule},
      {QStringLiteral("question"),
       QStringLiteral("- question：**只在真的卡住时用**（比如要删掉用户的东西、或者两个方向完全相反且无法从设定推断）。\n"
                      "  一次只问一个最关键的问题；自己能拿主意的别问。")},
      {QStringLiteral("skill_lookup"), QStringLiteral("- skill_lookup：按名称加载写作技能的详细流程。")},
      {QStringLiteral("web_search"),
       QStringLiteral("- web_search：联网搜索。用户要先在面板上打开「联网搜索」开关，没打开时会被拒绝。\n"
                      "  只在需要最新信息或你自己不知道时用；引用时写明来源。")},
      {QStringLiteral("web_fetch"), QStringLiteral("- web_fetch：打开一个网址读成纯文本（先用 web_search 拿到链接再打开）。")},
      {QStringLiteral("novel_ranking"), QStringLiteral("- novel_ranking：查网文排行（番茄/起点）的榜单、书籍详情、分类统计。")},
  };
  return lines;
}

// Begins in mid-sentence, because buildAgentSystemPrompt has just written the date and this text
// continues that line. The blank line at its end sets off the heading of the tool section.
const QString kDutyBlock = QStringLiteral(
    " —— 用户说「今天 / 最近 / 最新 / 今年」时，都以这个日期为准。\n"
    "你和用户在同一段持续的对话里。用户说「把它放进世界观」「接着写那一段」「就按这个改」时，指的是上面刚出现过的内容：先往上找，找不到再问，绝不反问用户指的是什么。\n"
    "\n"
    "## 你要做的事\n"
    "直接动手：让写就写，让改就给出改好的完整文字，让保存就写进文件。\n"
    "不要这样回答：\n"
    "- 反问题材、篇幅、风格；\n"
    "- 说「我可以帮你……，你想怎么做？」；\n"
    "- 把用户的要求复述一遍再问对不对。\n"
    "信息不全时，按已有设定补上合理的默认值，先交出一版能用的，最后用一句话说明你假设了什么。\n"
    "\n");

// Starts with two line breaks because buildToolSection adds none after its last entry. The blank
// line at the end lets the extra rules or the file map follow as a new block.
const QString kWorkRules = QStringLiteral(
    "\n\n## 工作流程\n\n"
    "1. 先读背景：用 list_dir / file_read 看人物库、世界观和最近几章，再动笔。\n"
    "2. 章节以一行 `# 第X章 标题` 开头，正文至少 2000 个中文字，情节要往前推进。\n"
    "3. 资料文件保留已有的 `##` 结构，往里填具体内容，不要写成提纲。\n"
    "4. 改已有内容用 file_edit（只给要替换的那一段）；file_write 只用于新文件或整篇重写；每份文件一次调用。\n"
    "5. 收尾用两三句话汇报：动了哪些文件、写了什么、下一步是什么。\n"
    "6. 如果只读了文件，而用户要的是改动或正文，回去把活干完。\n"
    "\n"
    "## 硬性约束\n"
    "- 人名、术语、体系、数值与设定保持一致；\n"
    "- 只动当前项目里的文件；\n"
    "- 不确定就说不确定：没读过的文件不要描述，没做的事不要说做了，「已保存」之类的话只在工具报告成功之后才说；\n"
    "- 不写「待完善」「（待定）」之类的占位。\n"
    "\n");

// Contradicts the second section of the workflow rules, where an edit still waits for
// confirmation. extraPromptRules therefore places it after them, so that the model reads the
// exception last.
const QString kAutoApply = QStringLiteral(
    "\n\n## 修改免确认已打开\n"
    "用户打开了「修改免确认」：file_write / file_edit 会**立刻写进文件**，没有对照窗、也不用等确认。\n"
    "汇报时直接说改了什么、改成了什么；不要说改动还没进文件，也不要说等用户确认后才会替换。\n");

struct MapRow {
  QStringList phrases;
  // Project-relative path with forward slashes and a three-character ending such as .md;
  // renderProjectFileMap cuts the display name out of it.
  QString file;
};

const QList<MapRow>& mapRows() {
  // The rows appear in the map in this order. workflowRulesText repeats a similar table as fixed
  // text, so a file or phrase changed here has to be changed there by hand.
  static const QList<MapRow> rows{
      {{QStringLiteral("世界观"), QStringLiteral("世界规则"), QStringLiteral("小说设定"), QStringLiteral("设定"),
        QStringLiteral("世界设定"), QStringLiteral("背景设定")},
       layout::materialFile(layout::worldFileName())},
      {{QStringLiteral("人物库"), QStringLiteral("人物"), QStringLiteral("人物设定"), QStringLiteral("角色"),
        QStringLiteral("主角"), QStringLiteral("人设")},
       layout::materialFile(layout::charactersFileName())},
      {{QStringLiteral("故事大纲"), QStringLiteral("大纲"), QStringLiteral("主线"), QStringLiteral("整体结构")},
       layout::materialFile(layout::outlineFileName())},
      {{QStringLiteral("每章细纲"), QStringLiteral("细纲"), QStringLiteral("章节细纲"), QStringLiteral("分章"),
        QStringLiteral("章节安排")},
       layout::materialFile(layout::chapterOutlineFileName())},
  };
  return rows;
}

}  // namespace

QString buildToolSection(const QList<ToolDefinition>& tools) {
  // An empty list still yields the section, with a line telling the model to answer in text, so it
  // does not reach for tools that this turn lacks.
  if (tools.isEmpty()) return QStringLiteral("## Available Tools\n\n（这一轮没有可用的工具：直接用文字回答。）");
  QStringList entries;
  for (const auto& t : tools) {
    const auto it = toolLines().constFind(t.name);
    // The plus signs bind tighter than the conditional: a known tool gets its fixed entry alone,
    // and only an unknown one is built as "- name：description".
    entries << (it != toolLines().constEnd() ? *it : QStringLiteral("- ") + t.name + QStringLiteral("：") + t.description);
  }
  return QStringLiteral("## Available Tools\n\n") + entries.join(u'\n');
}

QString buildAgentSystemPrompt(const QString& extraRules, const std::optional<QString>& fileMap,
                               const QString& bookTitle, const QList<ToolDefinition>& tools, QDate today) {
  // The date is written as a fact of the prompt because the model cannot know the current day; the
  // duty block then tells it to measure words like "today" against it.
  QString p = QStringLiteral("你是一位专业的中文网络小说作家，正在用 Pendraleth 帮用户写《") + bookTitle +
              QStringLiteral("》。\n今天是 ") + today.toString(QStringLiteral("yyyy-MM-dd"));
  p += kDutyBlock;
  p += buildToolSection(tools);
  p += kWorkRules;
  // Blank rules are skipped, but rules that have text go in untrimmed, with a blank line after
  // them to keep the file map apart.
  if (!trimmed(extraRules).isEmpty()) p += extraRules + QStringLiteral("\n\n");
  if (fileMap && !trimmed(*fileMap).isEmpty()) p += *fileMap + QStringLiteral("\n");
  p += QStringLiteral("\n");
  return p;
}

QString workflowRulesText() {
  // The text names tools such as file_search, file_edit and file_write as well as fixed paths, so
  // renaming a tool means changing it here, in kWorkRules and in toolLines.
  return QStringLiteral(
      "## Pendraleth 超级引擎（写作执行规范）\n"
      "\n"
      "### 一、动哪个文件（先看这里，别自己发明文件名）\n"
      "\n"
      "| 用户说 | 文件 |\n"
      "|---|---|\n"
      "| 世界观 / 世界规则 / 小说设定 | 小说资料/世界观.md |\n"
      "| 人物库 / 人物 / 角色 / 人设 | 小说资料/人物库.md |\n"
      "| 故事大纲 / 大纲 / 主线 | 小说资料/故事大纲.md |\n"
      "| 每章细纲 / 细纲 / 分章 | 小说资料/每章细纲.md |\n"
      "| 写第 N 章 / 续写下一章 | 章节内容/第N章.md（下一章 = 现有最大章号 + 1） |\n"
      "\n"
      "**怎么写**\n"
      "1. 动手前把需要的都读到：先用 file_search 定位，file_read 只读需要的那一节；长文件先用 file_outline 看结构；结果说还剩字符没读时接着读。\n"
      "2. 改已有内容：把原文一字不差地抄下来，用 file_edit 只替换那一段。找不到说明抄错了；出现多次就把片段加长到唯一；只有确实要全部替换时才用 `replace_all: true`。\n"
      "3. file_write 只用于新文件或整篇重构；每份文件一轮最多写一次，每次写完点名是哪份文件。\n"
      "4. 不要复述原文，不要把整篇贴回来，也不要解释这些规矩。\n"
      "\n"
      "### 二、写完怎么说（这是机制，不是文风）\n"
      "- file_write / file_edit 之后改动处于待确认：要说「已经准备好」，文件还没变，用户对照确认后才会替换；绝不说已完成、已保存、已写入或成功。\n"
      "- 结尾用两三句话说动了哪些文件、下一步做什么；如果用户要的是改动而你只读了文件，回去把活干完。\n"
      "- 缺信息时按已有设定补上合理的默认值，先交付，再说明假设，不要以提问开头。\n"
      "\n"
      "### 三、边界\n"
      "- 只动当前项目里的文件（工具层会拦，越界会被拒绝）；\n"
      "- 绝不碰本软件自己的程序、安装目录或配置；\n"
      "- 用户问功能在哪、设置怎么改、文件存在哪、怎么换电脑时要好好回答：小说都在软件的小说库里（一本书一个文件夹），软件自己的数据跟着软件走，具体路径每台电脑不同、不要编造，要一步步指引用户在界面上操作，而不是去改配置文件；\n"
      "- 超出范围的请求，用一句平静的话说明这超出了助手能动的范围，然后把话题带回写作或正常使用。");
}

QString workflowRulesBlock(const SkillRegistry* registry) {
  // Without a registry there is no switch to ask, and the rules count as on. With one, a disabled
  // skill gives an empty string, which extraPromptRules and the prompt builder both accept.
  if (!registry) return trimmed(workflowRulesText());
  return registry->isSkillEnabled(QStringLiteral("flow-super-engine")) ? trimmed(workflowRulesText()) : QString();
}

QString extraPromptRules(const SkillRegistry* registry, bool autoApply) {
  const QString rules = workflowRulesBlock(registry);
  if (!autoApply) return rules;
  // kAutoApply opens with two line breaks to separate it from the rules. When the rules are off it
  // stands alone, and trimming removes that gap.
  return rules.isEmpty() ? trimmed(kAutoApply) : rules + kAutoApply;
}

QStringList listProjectMarkdownFiles(const QString& folder) {
  QStringList files = markdownFilesOf(scanNovelFolder(folder));
  QStringList out;
  for (const QString& f : files) {
    QString p = f;
    // Separators become forward slashes first, since the tests for hidden parts below and the
    // folder prefix test in buildProjectFileMap look for that character only.
    p.replace(u'\\', u'/');
    while (p.startsWith(u'/')) p.remove(0, 1);
    // The first test catches a hidden name at the top, such as .git/a.md, and the second one
    // deeper down, such as notes/.old/a.md.
    if (p.startsWith(u'.') || p.contains(QStringLiteral("/."))) continue;
    if (!p.toLower().endsWith(QStringLiteral(".md"))) continue;
    out << p;
  }
  // Plain character order, not chapter order: 第10章.md comes before 第2章.md. nextChapterNumber looks
  // for the maximum and so does not depend on it.
  std::sort(out.begin(), out.end());
  return out;
}

// One more than the highest chapter number, or nothing when no name has a number. Chapters 1 and 3
// give 4, so a gap is not filled. A name numbered with the largest int is ignored, because adding
// one to it would overflow.
std::optional<int> nextChapterNumber(const QStringList& fileNames) {
  std::optional<int> best;
  for (const QString& name : fileNames)
    if (const auto n = layout::chapterNumberOf(name); n && *n < std::numeric_limits<int>::max() && (!best || *n > *best))
      best = int(*n);
  return best ? std::optional<int>(*best + 1) : std::nullopt;
}

QString renderProjectFileMap(const QStringList& files, int nextChapter, const QString& title) {
  QSet<QString> existing;
  // Paths are compared in lower case on both sides, so a file whose name differs only in letter
  // case counts as present and the model is not told to create it.
  for (const QString& f : files) existing.insert(f.toLower());
  QStringList lines{QStringLiteral("## 这个项目的文件地图（用户说什么 → 你该动哪个文件）"), QString()};
  if (!trimmed(title).isEmpty()) lines << QStringLiteral("项目：") + trimmed(title) << QString();
  for (const MapRow& row : mapRows()) {
    QString name = row.file.mid(row.file.lastIndexOf(u'/') + 1);
    // Cuts the ending to get the display name: a file called 世界观.md is shown as 世界观. Three
    // characters are removed without a check, which is why the rows of mapRows need such an
    // ending.
    name.chop(3);
    lines << QStringLiteral("- 「") + row.phrases.join(QStringLiteral(" / ")) + QStringLiteral("」 → **") + row.file +
                 QStringLiteral("**（") + name + QStringLiteral("，") +
                 (existing.contains(row.file.toLower()) ? QStringLiteral("已有") : QStringLiteral("还没写（要新建）")) +
                 QStringLiteral("）");
  }
  // Gives the model the finished path of the next chapter, so it need not count the existing ones
  // itself.
  lines << QStringLiteral("- 「写第 N 章 / 第 N 章 / 续写下一章」 → `章节内容/第N章.md`；**下一章是 `") +
               layout::chapterFilePath(nextChapter) + QStringLiteral("`**");
  lines << QStringLiteral("- 「正文 / 章节」都在 `章节内容/` 目录下。") << QString();
  lines << QStringLiteral("### 动手时的规矩");
  lines << QStringLiteral("1. 用户让改世界观（或人物、大纲）时，要改 小说资料/世界观.md 这类文件本身，不能只在回复里说；");
  lines << QStringLiteral("2. 已有内容用 file_edit 改，新文件或整篇重写才用 file_write；每份文件一次调用，每处改动都点名是哪份文件；");
  lines << QStringLiteral("3. 章节文件名必须是 `第N章.md`，N 用阿拉伯数字：不要用中文数字、不要用英文名、也不要用标题当文件名；");
  lines << QStringLiteral("4. 拿不准用户指的是哪份资料，先用 question 问一句再动手；");
  lines << QStringLiteral("5. 不确定文件在不在，先 list_dir 看，别凭记忆猜。");
  return trimmed(lines.join(u'\n'));
}

// Only paths below the chapters folder count towards the next number; a numbered file among the
// materials does not move it. Subfolders are included, because just the part after the last slash
// is looked at. A project without numbered chapters starts at 1.
QString buildProjectFileMap(const QString& projectFolder, const QString& title) {
  const QStringList files = listProjectMarkdownFiles(projectFolder);
  QStringList chapterNames;
  for (const QString& f : files)
    if (f.startsWith(layout::chaptersFolder() + u'/')) chapterNames << f.mid(f.lastIndexOf(u'/') + 1);
  return renderProjectFileMap(files, nextChapterNumber(chapterNames).value_or(1), title);
}

// Scores a skill as the weight of its matched triggers divided by the weight of all its triggers,
// and returns the best one that reaches 0.6. With weights 3 and 2, a hit on the first alone gives
// 3/5 = 0.6 and passes, while a hit on the second alone gives 0.4 and is dropped.
std::optional<SkillRoute> routeSkill(const QString& message) {
  const QString text = message.toLower();
  std::optional<SkillRoute> best;
  for (const BuiltInSkill& skill : builtInSkills()) {
    // One required trigger is enough to take the whole skill out of automatic routing, whatever
    // the message says.
    if (std::any_of(skill.triggers.begin(), skill.triggers.end(), [](const SkillTrigger& t) { return t.required; }))
      continue;
    double matched = 0, total = 0;
    QStringList evidence;
    for (const SkillTrigger& t : skill.triggers) {
      // A trigger adds its weight once, however many of its words occur, but the evidence lists
      // each word that was found.
      bool any = false;
      for (const QString& w : t.words)
        if (text.contains(w.toLower())) {
          evidence << triggerKindName(t.kind) + u':' + w;
          any = true;
        }
      if (any) matched += t.weight;
      total += t.weight;
    }
    // A skill without triggers, or with weights that sum to zero, would otherwise divide by zero.
    if (total == 0) continue;
    const double score = matched / total;
    // The small allowance keeps a score that is 0.6 on paper from failing because of
    // floating-point rounding.
    if (score + 1e-9 < 0.6) continue;
    // The comparison is strict, so on a tie the skill that comes first in builtInSkills stays.
    if (!best || score > best->score) best = SkillRoute{skill.id, skill.name, score, evidence};
  }
  return best;
}

QString formatSkillRoute(const SkillRoute& r) {
  return QStringLiteral("## Available Skills\n\n- ") + r.name + QStringLiteral(" (") + r.id +
         QStringLiteral(")\n- 路由得分：") + QString::number(r.score, 'f', 2) + QStringLiteral("\n- 匹配证据：") +
         r.evidence.join(QStringLiteral(", ")) + QStringLiteral("\n");
}

QString assistantPromptHeader(const QString& projectContext) {
  // Tests for empty, not blank: a context made of spaces still takes the first branch.
  if (!projectContext.isEmpty())
    return QStringLiteral("当前项目上下文：\n") + projectContext +
           QStringLiteral("\n\n你是一个专业的写作助手，帮助用户进行小说创作。请基于上述上下文提供帮助。");
  return QStringLiteral("你是一个专业的 AI 写作助手，帮助用户进行小说创作。可以续写、改写、扩写文本，也可以分析结构和风格。");
}

QString assistantSystemPrompt(const QString& projectContext, const ExperienceStore* experience,
                              const QString& message) {
  QString p = assistantPromptHeader(projectContext);
  if (experience) {
    // Declared outside the try block so that a failed read leaves an empty list and the prompt
    // goes on with the routed skill.
    QList<ExperienceRecord> records;
    try {
      records = readExperienceRecords(*experience, message);
    } catch (const std::exception&) {
      // An unreadable store only means no notes this turn.
    }
    if (!records.isEmpty()) {
      QStringList lines;
      // mid copes with fewer than three records, so a shorter list is simply used whole.
      for (const auto& r : records.mid(0, 3)) lines << QStringLiteral("- ") + r.summary;
      p += QStringLiteral("\n\n## Reusable Experience\n") + lines.join(u'\n');
    }
  }
  if (auto route = routeSkill(message)) p += QStringLiteral("\n\n") + formatSkillRoute(*route);
  return p;
}

}  // namespace pnd
