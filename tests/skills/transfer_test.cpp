// Skill folders carried in and out by the writer, on real folders: imports
// (new, replacing, refused), links and FIFOs never copied, a failed swap that
// keeps the old skill, exports beside earlier exports and foreign folders,
// and the front matter written for a skill whose folder is gone.
#include "skills/skill_folder_transfer.h"

#include "skills_fixture.h"

#include <QDir>
#include <sys/stat.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Picked folders sit outside the skills root, so a source and its installed copy are separate
// folders that each test can check on its own.
class SkillTransfer : public SkillsTest {
 protected:
  // <home>/picked/<name> with a SKILL.md and one attachment.
  QString pickedSkill(const QString& name, const QByteArray& text = "# 新版\n") {
    const QString folder = home.root() + QStringLiteral("/picked/") + name;
    put(folder, QStringLiteral("SKILL.md"), text);
    put(folder, QStringLiteral("references/a.md"), "附属");
    return folder;
  }
  // Hidden is needed because staging folders start with a dot (".writer.staging"); without it a
  // leftover would pass unnoticed.
  QStringList rootEntries() const { return QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }
};

TEST_F(SkillTransfer, ImportAddsThenReplacesTheWholeFolder) {
  const QString picked = pickedSkill(QStringLiteral("writer"));
  const auto added = importSkillFolder(root(), picked);
  EXPECT_FALSE(added.failed);
  // The two files are SKILL.md and references/a.md from pickedSkill.
  EXPECT_EQ(added.message, QStringLiteral("导入完成：新增 writer（共 2 个文件，含附属文件）"));
  EXPECT_EQ(read(root() + QStringLiteral("/writer/references/a.md")), QByteArray("附属"));

  // This file exists only in the installed copy, so its absence after the second import shows a
  // replacement, not a merge of the two folders.
  put(root() + QStringLiteral("/writer"), QStringLiteral("old-only.md"), "旧");
  // QFileInfo::fileName() is empty for a path ending in a slash, so the import has to cope with
  // one and still arrive at "writer".
  const auto updated = importSkillFolder(root(), picked + u'/');
  EXPECT_EQ(updated.message, QStringLiteral("导入完成：更新 writer（共 2 个文件，含附属文件）"));
  EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/writer/old-only.md")));
  // No staging or rollback copy is left behind; the picked folder stays.
  EXPECT_EQ(rootEntries(), QStringList{QStringLiteral("writer")});
  // An import copies and never moves: the writer's own folder must survive it.
  EXPECT_TRUE(QFileInfo::exists(picked + QStringLiteral("/SKILL.md")));
}

TEST_F(SkillTransfer, ImportRefusals) {
  putSkill(QStringLiteral("inplace"), "# 在技能目录里\n");
  // The home holds the skills root: copying it in would copy into itself.
  put(home.home(), QStringLiteral("SKILL.md"), "# 家\n");
  QDir().mkpath(home.root() + QStringLiteral("/empty"));
  struct Case {
    QString picked;
    QString begins;
  };
  // The cases differ in which check stops them. The "/" case relies on the machine having no
  // /SKILL.md, and the home was given one so that it gets as far as the check for overlapping
  // folders. The in-place skill comes with and without a trailing slash, as both spell the same
  // folder.
  const QList<Case> cases = {
      {home.root() + QStringLiteral("/missing"), QStringLiteral("找不到这个文件夹")},
      {home.root() + QStringLiteral("/empty"), QStringLiteral("这个文件夹里没有 SKILL.md")},
      {QStringLiteral("/"), QStringLiteral("这个文件夹里没有 SKILL.md")},
      {root() + QStringLiteral("/inplace"), QStringLiteral("这就是 skill 目录本身")},
      {root() + QStringLiteral("/inplace/"), QStringLiteral("这就是 skill 目录本身")},
      {home.home(), QStringLiteral("选的文件夹和技能目录里的")},
  };
  for (const Case& c : cases) {
    const auto outcome = importSkillFolder(root(), c.picked);
    EXPECT_TRUE(outcome.failed) << c.picked.toStdString();
    EXPECT_TRUE(outcome.message.startsWith(c.begins)) << c.picked.toStdString() << " → " << outcome.message.toStdString();
  }
  // Importing a skill onto itself must not clear the destination first, since that would delete
  // the source. The entry list then shows that none of the refusals left anything in the root.
  EXPECT_EQ(read(root() + QStringLiteral("/inplace/SKILL.md")), QByteArray("# 在技能目录里\n"));
  EXPECT_EQ(rootEntries(), QStringList{QStringLiteral("inplace")});
}

TEST_F(SkillTransfer, LinksAndFifosAreLeftOutAndCounted) {
  const QString secret = home.root() + QStringLiteral("/outside");
  // A real file behind both links: if a link were followed, this text would turn up in the copy
  // and the file count would exceed 2.
  put(secret, QStringLiteral("known.txt"), "不该被拷走的内容");
  const QString picked = pickedSkill(QStringLiteral("linked"));
  link(secret, picked + QStringLiteral("/references/outside"));
  link(secret + QStringLiteral("/known.txt"), picked + QStringLiteral("/known.txt"));
  // Opening a FIFO for reading blocks until a writer appears, so a copy that tried it could hang.
  // The assert stops the test here because the count of 3 below depends on the pipe existing.
  ASSERT_EQ(::mkfifo(QFile::encodeName(picked + QStringLiteral("/pipe")).constData(), 0600), 0);

  const auto outcome = importSkillFolder(root(), picked);
  // The three left out are the folder link, counted once whatever it holds, the file link and the
  // pipe.
  EXPECT_EQ(outcome.message, QStringLiteral("导入完成：新增 linked（共 2 个文件，含附属文件，跳过 3 个链接或特殊文件）"));
  const QString dest = root() + QStringLiteral("/linked");
  for (const char* gone : {"/references/outside", "/known.txt", "/pipe"}) {
    const QFileInfo info(dest + QString::fromLatin1(gone));
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
    EXPECT_FALSE(info.exists() || info.isSymLink()) << gone;
  }

  // The export of that skill leaves them out just the same.
  const auto result = exportSkillFolders({{QStringLiteral("linked"), picked, {}}}, home.root() + QStringLiteral("/out"));
  // The export reads the picked folder, where the links and the pipe still are, rather than the
  // imported copy.
  EXPECT_EQ(result.exported, 1);
  EXPECT_EQ(result.files, 2);
  EXPECT_EQ(result.leftOut, 3);
  EXPECT_TRUE(describeSkillExport(result).contains(QStringLiteral("跳过 3 个链接或特殊文件")));
}

TEST_F(SkillTransfer, AFailedSwapKeepsTheOldSkill) {
  putSkill(QStringLiteral("writer"), "# 旧版\n");
  put(root() + QStringLiteral("/writer"), QStringLiteral("notes.md"), "旧笔记");
  const QString picked = pickedSkill(QStringLiteral("writer"));
  SkillImportOptions options;
  // Fails only the move of the staged copy into place. Other renames really happen, so the old
  // skill can still be moved aside and put back.
  options.renameFolder = [](const QString& from, const QString& to) {
    return from.endsWith(QStringLiteral(".staging")) ? false : QDir().rename(from, to);
  };
  const auto outcome = importSkillFolder(root(), picked, options);
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("拷贝失败：")));
  EXPECT_EQ(read(root() + QStringLiteral("/writer/SKILL.md")), QByteArray("# 旧版\n"));
  // notes.md is not in the picked folder, so finding it shows that the old folder came back whole,
  // not just its SKILL.md.
  EXPECT_EQ(read(root() + QStringLiteral("/writer/notes.md")), QByteArray("旧笔记"));
  EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/.writer.staging")));
}

TEST_F(SkillTransfer, ExportTargets) {
  putSkill(QStringLiteral("alpha"), "# A\n");
  putSkill(QStringLiteral("beta"), "# B\n");
  const QList<SkillExportItem> skills = {{QStringLiteral("alpha"), root() + QStringLiteral("/alpha"), {}},
                                         {QStringLiteral("beta"), root() + QStringLiteral("/beta"), {}}};
  // Into the root: each destination is the skill's own folder.
  const auto intoRoot = exportSkillFolders(skills, root());
  EXPECT_EQ(intoRoot.skipped, 2);
  EXPECT_TRUE(describeSkillExport(intoRoot).startsWith(QStringLiteral("2 个 skill 的来路目录就是导出目录")));
  // Into a skill's own folder: that one is skipped, the other goes there.
  const auto intoAlpha = exportSkillFolders(skills, root() + QStringLiteral("/alpha"));
  // alpha would land in alpha/alpha, inside its own source, so it is skipped; beta goes to
  // alpha/beta.
  EXPECT_EQ(intoAlpha.skipped, 1);
  EXPECT_EQ(intoAlpha.exported, 1);
  EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/alpha/alpha")));
  EXPECT_EQ(read(root() + QStringLiteral("/alpha/SKILL.md")), QByteArray("# A\n"));

  // Beside a foreign folder of the same name and an earlier export.
  const QString out = home.root() + QStringLiteral("/out");
  // What tells the two targets apart is SKILL.md: alpha has none and counts as someone else's
  // folder, beta has one and may be replaced.
  put(out + QStringLiteral("/alpha"), QStringLiteral("diary.txt"), "我的日记");
  put(out + QStringLiteral("/beta"), QStringLiteral("SKILL.md"), "# 上次导出的\n");
  put(out + QStringLiteral("/beta"), QStringLiteral("stale.md"), "旧");
  const auto beside = exportSkillFolders(skills, out);
  EXPECT_EQ(beside.exported, 1);
  EXPECT_EQ(beside.failed, 1);
  EXPECT_EQ(read(out + QStringLiteral("/alpha/diary.txt")), QByteArray("我的日记"));
  EXPECT_EQ(read(out + QStringLiteral("/beta/SKILL.md")), QByteArray("# B\n"));
  // The earlier export is replaced whole, so a file the skill no longer has does not linger.
  EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/beta/stale.md")));
  // The one file is beta's SKILL.md. alpha now also holds the beta copied into it above, but it
  // failed here and adds nothing to the count.
  EXPECT_EQ(describeSkillExport(beside), QStringLiteral("已导出 1 个 skill（共 1 个文件）到 ") + out +
                                             QStringLiteral("；1 个失败：alpha（目标里已有同名文件夹，不是 skill，没动它）"));
}

TEST_F(SkillTransfer, AVanishedFolderExportsItsDocument) {
  // Name and description carry line breaks and "---", either of which could break the front matter
  // or end it early.
  SkillDocument doc{QStringLiteral("gone"), QStringLiteral("名字---带分隔\r\n第二行"), QStringLiteral(" 简介\n---\n "),
                    QStringLiteral("正文\n---\n仍在正文里")};
  const QString out = home.root() + QStringLiteral("/out");
  // The source path does not exist, so the document passed along is what gets written.
  const auto result = exportSkillFolders({{QStringLiteral("gone"), home.root() + QStringLiteral("/nowhere"), doc}}, out);
  EXPECT_EQ(result.exported, 1);
  EXPECT_EQ(result.files, 1);
  const QString text = QString::fromUtf8(read(out + QStringLiteral("/gone/SKILL.md")));
  // In the name "---" becomes "—" and "\r\n" a single space. The description is also trimmed: "
  // 简介\n---\n " ends as "简介 —". The body keeps its "---" line, as it comes after the closing
  // separator.
  EXPECT_EQ(text, QStringLiteral("---\nname: 名字—带分隔 第二行\ndescription: 简介 —\nversion: 1.0.0\n---\n\n正文\n---\n仍在正文里"));
  // What it wrote reads back as the same skill.
  const SkillDocument back = parseSkillDocument(text, QStringLiteral("gone"));
  // The cleaned name comes back, not the one in doc: the round trip is stable from the written
  // text onward.
  EXPECT_EQ(back.name, QStringLiteral("名字—带分隔 第二行"));
  EXPECT_EQ(back.description, QStringLiteral("简介 —"));
}

TEST(SkillRefreshText, Parts) {
  // Four different numbers, so two swapped fields would show in the text.
  EXPECT_EQ(describeSkillRefresh({1, 2, 3, 4}), QStringLiteral("刷新完成：新增 1 个，重载 2 个，移除 3 个（当前自定义 skill 4 个）"));
  // With nothing added, reloaded or removed, the three parts give way to one phrase saying all is
  // up to date.
  EXPECT_EQ(describeSkillRefresh({0, 0, 0, 0}), QStringLiteral("刷新完成：目录里的 0 个都是最新的（当前自定义 skill 0 个）"));
  EXPECT_EQ(describeSkillExport({}), QStringLiteral("一个都没导出：没有可导出的 skill"));
}

}  // namespace
