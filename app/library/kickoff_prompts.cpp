/*
 * Builds the two opening messages as lists of lines joined with line feeds. The kickoff prompt
 * branches once, on whether the setup is blank, and then adds the same working orders for both
 * cases. The chat-start text is an interview script that takes nothing from the caller. File paths
 * come from the layout functions and the asset definitions rather than from the wording, so a
 * renamed file is followed here.
 */
#include "library/kickoff_prompts.h"

#include "core/text.h"
#include "projects/store/novel_layout.h"
#include "writing/protocol/project_assets.h"

#include <QStringList>

namespace pnd {
namespace {

// Takes just the storage path from the type's default asset, so the message names the file that
// the asset definition names.
QString assetPath(ProjectAssetType type) { return ProjectAsset::defaultFor(QString(), type).storagePath; }

}  // namespace

QString buildKickoffPrompt(const QString& title, const NovelSettingBrief& setup) {
  QStringList l;
  l << QStringLiteral("新书《") + title + QStringLiteral("》刚建好，目录和骨架文件都已经在磁盘上了。") << QString();
  // The blank test ignores the point of view, so a setup with only that chosen still leads to the
  // five questions.
  if (setup.isBlank()) {
    l << QStringLiteral("我还没填设定资料，请先用提问工具依次问我 5 个关键问题，")
      << QStringLiteral("每个问题给 3-4 个可选项：")
      << QStringLiteral("1. 题材与基调；2. 主角是谁（身份/性格/想要什么）；3. 世界观最核心的一条规则；")
      << QStringLiteral("4. 主线冲突是什么；5. 大概想写多长。") << QString() << QStringLiteral("等我答完，")
      << QStringLiteral("再把下面的资料写完。");
  } else {
    l << QStringLiteral("这是我填好的设定资料（填了就按它来，没填的你自己定，不要反过来问我）：");
    const QString answers = setup.toPromptText();
    // The lines can be empty although the setup is not blank: the blank test does not trim, while
    // toPromptText does. A premise of one space gets here and yields no line.
    if (!answers.isEmpty()) l << answers;
    l << QString() << QStringLiteral("请按下面的顺序干活。");
  }
  // From here on the text is shared by both branches, so it must read correctly after given
  // answers as well as after the questions.
  l << QString()
    << QStringLiteral("⚠️ 项目目录里已经放了几份模板文件（世界观 / 人物库 / 故事大纲 / 每章细纲）。")
    << QStringLiteral("   那是格式示范：里面的示例人名、门派、金手指、剧情不是我的设定，也不是我的要求。")
    << QStringLiteral("   请按我上面的资料重写它们（示例内容该删就删），不要照抄，也不要把示例当成\"已有设定\"。")
    << QString()
    << QStringLiteral("A. 把上面没提到的关键设定自己定成合理的版本；只有真的会写跑偏的地方，")
    << QStringLiteral("   才用提问工具一次问一个问我（不要连着问一堆）。")
    << QStringLiteral("B. 把这四份资料写成完整可用的内容（沿用文件里已有的骨架结构，不要另起炉灶）：")
    << QStringLiteral("   - ") + layout::materialFile(layout::worldFileName())
    << QStringLiteral("   - ") + layout::materialFile(layout::charactersFileName())
    << QStringLiteral("   - ") + layout::materialFile(layout::outlineFileName())
    << QStringLiteral("   - ") + layout::materialFile(layout::chapterOutlineFileName())
    << QStringLiteral("   ⚠️ 上面那份原始设定（我填的、或我问你答的）必须原样落进 `") +
           layout::materialFile(layout::worldFileName()) + QStringLiteral("`：")
    << QStringLiteral("      一条都不要丢、不要改写走样（可以整理排版）；它是后面每一章都要读的依据。")
    << QStringLiteral("C. 写好 ") + layout::chapterFilePath(1) + u'、' + layout::chapterFilePath(2) + u'、' +
           layout::chapterFilePath(3)
    << QStringLiteral("   （每章 2000 字以上，章末留钩子，和细纲对得上）。") << QString()
    << QStringLiteral("写文件之前，先把要写的内容给我看一眼再落盘 —— 这一步必须真的调用工具：")
    << QStringLiteral("   · 写整份文件（四份资料、章节正文）用写文件的工具；")
    << QStringLiteral("   · 只改已有文件里的一小段用改文件的工具。")
    << QStringLiteral("   只在回复里把内容贴一遍、却没有调用这两个工具 = 磁盘上什么都没变、")
    << QStringLiteral("   我也看不到要确认的东西，那不算做完。")
    << QStringLiteral("   这两个工具本身就是\"先展示后保存\"：内容会先挂到我这边等我确认，确认后才真正写进文件")
    << QStringLiteral("   （新建文件会直接建出来）。所以尽管调用，不用再问我\"要不要保存\"。");
  return trimmed(l.join(u'\n'));
}

// The text is fixed apart from the four file paths, and the title is not mentioned.
QString buildChatStartInstruction() {
  QStringList l;
  l << QStringLiteral("我刚建好了一本新小说，骨架文件已经在磁盘上了。") << QString()
    << QStringLiteral("请带我一步步把设定定下来：一次只问一个问题，总共问 5~8 个问题（最多 8 个，绝对不许超过）。")
    << QString()
    << QStringLiteral("⚠️ 提问方式（很重要）：每个问题都要用提问工具来问，把 3~4 个具体候选作为它的选项给出")
    << QStringLiteral("（每个候选一句话、不超过 20 字）。不要在正文里把候选写成列表 ——")
    << QStringLiteral("那样用户点不了，只能自己打字。正文只留一两句引导语，问题与选项都走工具。")
    << QStringLiteral("不用额外加「其他 / 自定义」这种选项：界面每个问题下面都自带一个「自定义回答」，用户可以自己填。")
    << QStringLiteral("建议覆盖这些方面（已经够用就跳过，不要硬凑问题）：") << QStringLiteral("1. 题材 / 类型；")
    << QStringLiteral("2. 主角设定（身份、性格、想要什么）；") << QStringLiteral("3. 世界观基调（时代、规则、氛围）；")
    << QStringLiteral("4. 核心冲突 / 主线矛盾；") << QStringLiteral("5. 目标读者与篇幅；")
    << QStringLiteral("6. 文风参考（喜欢的作者、作品或叙事口吻）。") << QString() << QStringLiteral("规则：")
    << QStringLiteral("- 每问完一个就停下来等我回答，我答完你再问下一个；不要一次抛出多个问题。")
    << QStringLiteral("- 我的回答已经够用，或者我说「够了」，就立刻停止提问，别为了凑数继续问。")
    << QStringLiteral("- 问完后，把整理好的设定写进下面这几份文件（用写文件的工具，别只在回复里贴一遍）：");
  // The files are listed in the order of these types; another file for the assistant to fill needs
  // its type added here.
  for (ProjectAssetType t : {ProjectAssetType::worldRules, ProjectAssetType::protagonist, ProjectAssetType::outline,
                             ProjectAssetType::openingScene})
    l << QStringLiteral("  - `") + assetPath(t) + u'`';
  l << QStringLiteral("- 已经有内容的部分不要覆盖，缺的补上；模板里的示例内容要按我的设定重写。")
    << QStringLiteral("- 写完回一句简短总结，告诉我写了哪几份文件、各自记了什么。");
  return trimmedEnd(l.join(u'\n'));
}

}  // namespace pnd
