// The path guard and the file tools on a temporary novel with hostile
// neighbours: links out of the novel and back in, the application's own
// folders, the novel below a folder named like a protected one.
#include "agent/file_tools.h"
#include "agent/project_path_guard.h"
#include "agent_fixture.h"
#include "projects/store/project_file_manager.h"
#include "store_world.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace pnd;
using namespace pnd::test;

namespace {

// A small novel is built on a real temporary disk with files and links around it, and every tool
// call goes through the toolbox as JSON text, just as a model would send it. The tests then
// compare the reply, the recorded hook calls and the bytes on disk. This text is the marker for
// that: it lies in files beside the novel, so finding it in a reply, or finding it altered on
// disk, proves that a tool got out.
const QByteArray kOutside = "外面的秘密";
// Marker for the application's own folder. The word "journal" in a tool's reply would mean that
// the protected file had been read.
const QByteArray kJournal = "{\"journal\":true}";

// The hooks on the box stand in for the application: they record the path they were given and then
// do real work on the store or the disk. A test changes the tools' behaviour by replacing or
// clearing a hook, so the order of statements inside a test matters.
class NovelTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // The novel lies below a folder named "build": only paths inside the
    // novel are tested against the protected names.
    root = home.root() + QStringLiteral("/build/雨夜");
    // A sibling of "build" and not of the novel, so "../外面.md" reaches the copy under build, while
    // the links and absolute paths reach this one.
    outside = home.root() + QStringLiteral("/外面");
    writeAt(outside + QStringLiteral("/外面.md"), kOutside);
    writeAt(home.root() + QStringLiteral("/build/外面.md"), kOutside);
    // 林舟 stands here three times and 苏晚 once. The edit test relies on these counts for its
    // ambiguous and its unique match.
    writeAt(root + QStringLiteral("/小说资料/人物库.md"), QStringLiteral("林舟：剑客。\n苏晚：医者。\n林舟\n林舟").toUtf8());
    writeAt(root + QStringLiteral("/人物库.md"), "root copy");
    // The CRLF line ends are deliberate: later comparisons fail if a tool converts line ends while
    // reading, staging or trashing.
    writeAt(root + QStringLiteral("/章节内容/第1章.md"), "# 第1章\r\n\r\n雨夜。\r\n");
    writeAt(root + QStringLiteral("/.pendraleth/pending_edits.json"), kJournal);
    writeAt(root + QStringLiteral("/.git/config"), "[core]");
    // Three kinds of link: one out of the novel, one back into an ordinary folder of it, and one
    // with a harmless name that ends in the application's folder. The guard has to judge them by
    // where they lead, since their names look alike.
    QFile::link(outside, root + QStringLiteral("/link"));
    QFile::link(root + QStringLiteral("/小说资料"), root + QStringLiteral("/资料链接"));
    QFile::link(root + QStringLiteral("/.pendraleth"), root + QStringLiteral("/无害"));
    box->projectRoot = root;
    registerProjectFileTools(*box);
    // Gives the tools the pending text of a file in place of the disk text. This lets a second
    // edit build on the first one before anything is accepted.
    box->pendingContentFor = [this](QString rel) -> std::optional<QString> {
      if (auto e = world.s().pendingEdits.findEdit(root, rel)) return e->after;
      return std::nullopt;
    };
    // The path is recorded before the store is asked, so `staged` also shows attempts that the
    // store would refuse.
    box->stagePendingEdit = [this](QString rel, QString after) -> QCoro::Task<bool> {
      staged << rel;
      // The before-text comes from the disk even when an edit is already pending. A file that
      // can't be read, such as a new chapter, gets an empty before-text.
      const QString before = readUtf8File(root + u'/' + rel).value_or(QString());
      co_return (co_await world.s().pendingEdits.add(root, rel, before, after)).isSuccess();
    };
    box->createNewFile = [this](QString rel, QString text) -> QCoro::Task<bool> {
      created << rel;
      const auto target = resolveToolPath(root, rel);
      // The check of `target` comes first because a refused path has nothing to dereference. An
      // empty optional from the durable write means that no error occurred.
      co_return target && writeFileDurably(target->absolute, text.toUtf8()) == std::nullopt;
    };
  }
  // Runs the tool's coroutine to its end and returns its result. An exception from the tool passes
  // through to the caller, which the planted-link test relies on; wrong arguments are tested with
  // attempt() instead.
  ToolResult dispatch(const QString& name, const Json& args) {
    return runTask(box->dispatch(ToolCall{QStringLiteral("1"), name, QString::fromUtf8(dumpJson(args))}));
  }

  StoreWorld world;
  // Refers into `world`, so `world` must stay declared above it. The box is declared after both
  // and is therefore destroyed before the store its hooks use.
  TempHome& home = world.home;
  QString root, outside;
  std::shared_ptr<AgentToolbox> box = std::make_shared<AgentToolbox>();
  QStringList staged, created;
};

TEST_F(NovelTools, TheGuardAnswersOneNormalisedRelativePath) {
  // An empty optional means refused, while an optional holding an empty string means the novel's
  // root itself. The two must not be confused: "." gives the second, "../外面.md" the first.
  struct Case {
    QString path;
    std::optional<QString> relative;
  };
  // A path starting with "/" counts as absolute and must lie below the root, so "/小说资料/人物库.md" is
  // refused although the same path without the slash exists. A link that stays inside keeps its
  // own spelling in the answer and isn't replaced by its target.
  const QList<Case> cases{
      // The novel's one rule: no "..", "." or empty segment is climbed or
      // dropped, as the tree, the pending edits and the protocol refuse them.
      {QStringLiteral("小说资料/../人物库.md"), std::nullopt},
      {QStringLiteral("./小说资料//人物库.md"), std::nullopt},
      {QStringLiteral("小说资料/./人物库.md"), std::nullopt},
      {QStringLiteral("小说资料\\人物库.md"), QStringLiteral("小说资料/人物库.md")},
      {QString(), QString()},
      {QStringLiteral("."), QString()},
      {root, QString()},
      {root + QStringLiteral("/小说资料/../人物库.md"), std::nullopt},
      {QStringLiteral("资料链接/人物库.md"), QStringLiteral("资料链接/人物库.md")},  // a link back inside
      {root + QStringLiteral("/小说资料/人物库.md"), QStringLiteral("小说资料/人物库.md")},
      {QStringLiteral("../外面.md"), std::nullopt},
      {QStringLiteral("小说资料/../../外面.md"), std::nullopt},
      {outside + QStringLiteral("/外面.md"), std::nullopt},
      {QStringLiteral("/小说资料/人物库.md"), std::nullopt},
      {QStringLiteral("小说资料/人物库.md") + QChar(u'\0'), std::nullopt},
      {QStringLiteral("小说资料/\x01人物库.md"), std::nullopt},
      {QStringLiteral("link/../外面.md"), std::nullopt},
      {QStringLiteral("link/外面.md"), std::nullopt},
      {QStringLiteral("link/新文件.md"), std::nullopt},  // not there yet, still outside
      {QStringLiteral(".pendraleth/pending_edits.json"), std::nullopt},
      {QStringLiteral("小说资料/../.git/config"), std::nullopt},
      {QStringLiteral("无害/pending_edits.json"), std::nullopt},  // a link into the application's folder
      {root.toUpper() + QStringLiteral("/小说资料/人物库.md"), std::nullopt},  // case counts on Linux
  };
  for (const Case& c : cases) {
    const auto r = resolveToolPath(root, c.path);
    // Stops the test at the first disagreement. Past this line both optionals are filled or both
    // are empty, so the expected value can be dereferenced below.
    ASSERT_EQ(r.has_value(), c.relative.has_value()) << c.path.toStdString();
    if (r) {
      EXPECT_EQ(r->relative, *c.relative);
    }
  }
  // This check works on the text alone, without a root or a disk. It finds a protected name as a
  // whole segment at any depth, with either kind of slash, so ".pendraleth2" is an ordinary
  // folder.
  EXPECT_TRUE(isProtectedProjectPath(QStringLiteral(".pendraleth/x.json")));
  EXPECT_TRUE(isProtectedProjectPath(QStringLiteral("a\\.git\\b")));
  EXPECT_TRUE(isProtectedProjectPath(QStringLiteral("x/node_modules/y")));
  EXPECT_FALSE(isProtectedProjectPath(QStringLiteral(".pendraleth2/x")));
  EXPECT_FALSE(isProtectedProjectPath(QStringLiteral(".PENDRALETH/x")));  // another folder on Linux
  // Also purely textual: backslashes become slashes, and a path with ".." or a drive letter is
  // refused even though no root is given to compare it with.
  EXPECT_EQ(normalizeToolPath(QStringLiteral("章节内容\\第1章.md")), QStringLiteral("章节内容/第1章.md"));
  EXPECT_EQ(normalizeToolPath(QStringLiteral("a/../b")), std::nullopt);
  EXPECT_EQ(normalizeToolPath(QStringLiteral("C:\\Users\\a")), std::nullopt);
}

TEST_F(NovelTools, HostilePathsNeitherReadNorChangeAnythingOutsideOrInTheAppFolder) {
  const QStringList hostile{QStringLiteral("../外面.md"), QStringLiteral("小说资料/../../外面.md"),
                            outside + QStringLiteral("/外面.md"), QStringLiteral("/小说资料/人物库.md"),
                            QStringLiteral("link/../外面.md"), QStringLiteral("link/外面.md"),
                            QStringLiteral(".pendraleth/pending_edits.json"), QStringLiteral("无害/pending_edits.json"),
                            QStringLiteral("../build/外面.md")};
  for (const QString& path : hostile) {
    // Each path goes through two reading and two changing tools. The edit asks for a word that the
    // outside files really contain, so it would find its match if the guard let it through.
    for (const auto& [tool, args] : QList<std::pair<QString, Json>>{
             {QStringLiteral("file_read"), Json{{"path", toStd(path)}}},
             {QStringLiteral("list_dir"), Json{{"path", toStd(path)}}},
             {QStringLiteral("file_write"), Json{{"path", toStd(path)}, {"content", "覆盖"}}},
             {QStringLiteral("file_edit"), Json{{"path", toStd(path)}, {"old_string", "秘密"}, {"new_string", "x"}}}}) {
      const ToolResult r = dispatch(tool, args);
      EXPECT_TRUE(r.isError) << tool.toStdString() << " " << path.toStdString();
      EXPECT_FALSE(r.text.contains(QString::fromUtf8(kOutside))) << path.toStdString();
      EXPECT_FALSE(r.text.contains(QStringLiteral("journal")));
      // The listing is held to failing without leaking. The other three must answer with the same
      // text whether the path is outside, protected or reached through a link.
      if (tool != u"list_dir") {
        EXPECT_EQ(r.text, pathOutsideProjectResult(path).text);
      }
    }
  }
  EXPECT_EQ(readAt(outside + QStringLiteral("/外面.md")), kOutside);
  EXPECT_EQ(readAt(home.root() + QStringLiteral("/build/外面.md")), kOutside);
  EXPECT_EQ(readAt(root + QStringLiteral("/.pendraleth/pending_edits.json")), kJournal);
  EXPECT_FALSE(QFile::exists(outside + QStringLiteral("/新文件.md")));
  // Looking at the disk isn't enough here: a staged edit would leave the files untouched and still
  // wait to be accepted.
  EXPECT_TRUE(staged.isEmpty());
  EXPECT_TRUE(created.isEmpty());
}

TEST_F(NovelTools, ReadingInPagesSaysWhereToGoOn) {
  // 30000 characters make 90000 bytes in UTF-8, so the offsets below prove that pages are counted
  // in characters and not in bytes.
  const QString big = QString(30000, u'字');
  writeAt(root + QStringLiteral("/小说资料/长.md"), big.toUtf8());
  const ToolResult first = dispatch(QStringLiteral("file_read"), Json{{"path", "小说资料/长.md"}});
  EXPECT_FALSE(first.isError);
  // The first page ends at 23600, which leaves 30000 - 23600 = 6400 characters. The closing line
  // contains the exact call that continues, and the next dispatch uses that start value.
  EXPECT_TRUE(first.text.endsWith(QStringLiteral("[这份文件还有 6400 个字符没读：本次给的是第 0–23600 字符。接着读就再调一次 file_read(path=\"小说资料/长.md\", start=23600)]")));
  const ToolResult second = dispatch(QStringLiteral("file_read"), Json{{"path", "小说资料/长.md"}, {"start", 23600}});
  EXPECT_TRUE(second.text.startsWith(QStringLiteral("===== 小说资料/长.md 第 23600–30000 字符（共 30000 字符）=====\n")));
  EXPECT_EQ(second.display, QStringLiteral("读取 小说资料/长.md（第 23600 字符起）"));
  // A start of 40000 lies behind the end at 30000 and is an error. An empty success could be taken
  // for an empty file.
  const ToolResult past = dispatch(QStringLiteral("file_read"), Json{{"path", "小说资料/长.md"}, {"start", 40000}});
  EXPECT_TRUE(past.isError);
  // A file that fits into one page comes back as it is, with neither a header nor a closing line,
  // and with its CRLF kept.
  EXPECT_EQ(dispatch(QStringLiteral("file_read"), Json{{"path", "章节内容/第1章.md"}}).text, QStringLiteral("# 第1章\r\n\r\n雨夜。\r\n"));
  EXPECT_EQ(dispatch(QStringLiteral("file_read"), Json{{"path", "没有.md"}}).display, QStringLiteral("读取失败（不存在）没有.md"));
  const ToolResult listing = dispatch(QStringLiteral("list_dir"), Json::object());
  EXPECT_EQ(listing.display, QStringLiteral("列出 项目根目录"));
  // Splitting into lines makes this an exact match of one entry, including the slash that marks a
  // folder.
  EXPECT_TRUE(listing.text.split(u'\n').contains(QStringLiteral("小说资料/")));
  EXPECT_EQ(dispatch(QStringLiteral("list_dir"), Json{{"path", "章节内容"}}).text, QStringLiteral("第1章.md"));
  EXPECT_TRUE(dispatch(QStringLiteral("list_dir"), Json{{"path", "没有"}}).text.startsWith(QStringLiteral("目录不存在：没有\n")));
}

TEST_F(NovelTools, EditsStageUnderOneKeyAndLeaveTheDiskUnchanged) {
  // A null in `replaceAll` means that the argument is left out of the call altogether, which is
  // how a model normally omits an option.
  struct Case {
    QString oldString;
    Json replaceAll;
    bool isError;
    QString display;
  };
  // The rows build on each other. The first two fail and stage nothing, the third replaces all
  // three 林舟, and the fourth finds its single 苏晚 in the text the third left pending.
  const QList<Case> cases{
      {QStringLiteral("不存在的句子"), nullptr, true, QStringLiteral("修改失败（没找到原文）小说资料\\人物库.md")},
      {QStringLiteral("林舟"), nullptr, true, QStringLiteral("修改失败（匹配 3 处）小说资料\\人物库.md")},
      {QStringLiteral("林舟"), true, false, QStringLiteral("待确认修改 小说资料\\人物库.md")},
      {QStringLiteral("苏晚"), nullptr, false, QStringLiteral("待确认修改 小说资料\\人物库.md")},
  };
  for (const Case& c : cases) {
    Json args{{"path", "小说资料\\人物库.md"}, {"old_string", toStd(c.oldString)}, {"new_string", "某人"}};
    if (!c.replaceAll.is_null()) args["replace_all"] = c.replaceAll;
    const ToolResult r = dispatch(QStringLiteral("file_edit"), args);
    EXPECT_EQ(r.isError, c.isError) << r.text.toStdString();
    // The display keeps the backslash as the caller wrote it. The normalised spelling shows up in
    // `staged` further down.
    EXPECT_EQ(r.display, c.display);
  }
  // replace_all as the text "true" is a wrong type: the tool fails.
  const Json textTrue{{"path", "小说资料/人物库.md"}, {"old_string", "某人"}, {"new_string", "x"}, {"replace_all", "true"}};
  // Uses attempt() because this call ends in an exception and not in an error result, and the test
  // needs the exception's text to see that it names the argument.
  auto [value, error] = attempt(box->dispatch(ToolCall{QStringLiteral("1"), QStringLiteral("file_edit"),
                                                       QString::fromUtf8(dumpJson(textTrue))}));
  ASSERT_TRUE(error);
  EXPECT_TRUE(errorText(error).contains(QStringLiteral("replace_all")));
  // Another spelling of the same file chains onto the same pending edit.
  const ToolResult third = dispatch(QStringLiteral("file_edit"), Json{{"path", "小说资料/人物库.md"}, {"old_string", "医者"},
                                                                      {"new_string", "大夫"}});
  EXPECT_FALSE(third.isError);
  // Three entries for six calls: two successful rows and the chained edit. The two failed rows and
  // the wrongly typed call never reached the hook, and backslash paths arrive with slashes.
  EXPECT_EQ(staged, (QStringList{"小说资料/人物库.md", "小说资料/人物库.md", "小说资料/人物库.md"}));
  const auto edits = world.s().pendingEdits.pendingEditsForProject(root);
  // Three staged edits under one path leave a single pending edit whose after-text carries them
  // all. If the spelling weren't normalised, the last edit would open a second one from the
  // unchanged disk text and lose the earlier replacements.
  ASSERT_EQ(edits.size(), 1);
  EXPECT_EQ(edits[0].after, QStringLiteral("某人：剑客。\n某人：大夫。\n某人\n某人"));
  EXPECT_EQ(readAt(root + QStringLiteral("/小说资料/人物库.md")), QStringLiteral("林舟：剑客。\n苏晚：医者。\n林舟\n林舟").toUtf8());
  // The reading tools see the pending version.
  EXPECT_TRUE(dispatch(QStringLiteral("file_read"), Json{{"path", "小说资料/人物库.md"}}).text.startsWith(QStringLiteral("某人")));
}

TEST_F(NovelTools, WritesStageNewAndExistingFilesAlike) {
  // With a review channel a new chapter waits for the writer too (an empty
  // before-text); the disk holds nothing yet.
  const ToolResult waiting = dispatch(QStringLiteral("file_write"), Json{{"path", "章节内容/第2章.md"}, {"content", "# 第2章\n\n晨。"}});
  EXPECT_EQ(waiting.display, QStringLiteral("待确认 章节内容/第2章.md"));
  EXPECT_FALSE(QFile::exists(root + QStringLiteral("/章节内容/第2章.md")));
  EXPECT_TRUE(created.isEmpty());
  const ToolResult existing = dispatch(QStringLiteral("file_write"), Json{{"path", "章节内容/第1章.md"}, {"content", "重写"}});
  EXPECT_EQ(existing.display, QStringLiteral("待确认 章节内容/第1章.md"));
  EXPECT_EQ(readAt(root + QStringLiteral("/章节内容/第1章.md")), QByteArray("# 第1章\r\n\r\n雨夜。\r\n"));
  // Content made of blanks alone is refused, so a model can't stage an empty file by accident.
  EXPECT_TRUE(dispatch(QStringLiteral("file_write"), Json{{"path", "a.md"}, {"content", "  "}}).isError);
  // Clearing the hook is what "no review channel" means to the tools. From here on an existing
  // file can't be changed, because nobody could approve it, while a new file goes to
  // createNewFile.
  box->stagePendingEdit = {};
  EXPECT_TRUE(dispatch(QStringLiteral("file_write"), Json{{"path", "章节内容/第1章.md"}, {"content", "x"}})
                  .text.startsWith(QStringLiteral("APPROVAL_REQUIRED: ")));
  // Without one, a new file is created at once and the model is told so.
  const ToolResult made = dispatch(QStringLiteral("file_write"), Json{{"path", "章节内容/第3章.md"}, {"content", "# 第3章\n\n晨。"}});
  EXPECT_EQ(made.display, QStringLiteral("新建 章节内容/第3章.md"));
  EXPECT_EQ(readAt(root + QStringLiteral("/章节内容/第3章.md")), QStringLiteral("# 第3章\n\n晨。").toUtf8());
}

TEST_F(NovelTools, TrashNeedsTheWritersDialog) {
  // The "confirmed" flag comes from the model and has no effect. Without the confirmTrash hook the
  // tool refuses and the file stays.
  const Json args{{"path", "章节内容/第1章.md"}, {"confirmed", true}};
  EXPECT_EQ(dispatch(QStringLiteral("file_trash"), args).display, QStringLiteral("删除需要用户确认"));
  EXPECT_TRUE(QFile::exists(root + QStringLiteral("/章节内容/第1章.md")));
  bool answer = false;
  QStringList asked;
  // Captures `answer` by reference, so setting it to true further down changes the reply without
  // installing a new hook.
  box->confirmTrash = [&](QString rel) -> QCoro::Task<bool> {
    asked << rel;
    co_return answer;
  };
  EXPECT_EQ(dispatch(QStringLiteral("file_trash"), args).display, QStringLiteral("用户不同意删除 章节内容/第1章.md"));
  EXPECT_EQ(dispatch(QStringLiteral("file_trash"), Json{{"path", ".pendraleth/pending_edits.json"}}).display,
            QStringLiteral("删除被拒（软件目录）"));
  // The folder exists, but this tool handles files, so a folder is reported as missing.
  EXPECT_EQ(dispatch(QStringLiteral("file_trash"), Json{{"path", "章节内容"}}).display, QStringLiteral("删除失败（不存在）章节内容"));
  answer = true;
  // Blanks around the path are trimmed and the backslash is accepted. The display keeps the
  // backslash, while the question to the writer shows the normalised path.
  EXPECT_EQ(dispatch(QStringLiteral("file_trash"), Json{{"path", " 章节内容\\第1章.md "}}).display,
            QStringLiteral("移入回收站 章节内容\\第1章.md"));
  // Two questions for four calls made with the hook in place: the protected path and the folder
  // were turned down before the writer was bothered.
  EXPECT_EQ(asked, (QStringList{"章节内容/第1章.md", "章节内容/第1章.md"}));
  EXPECT_FALSE(QFile::exists(root + QStringLiteral("/章节内容/第1章.md")));
  // The novel's one trash: the file tree lists it with its former place.
  const QList<ProjectTrashEntry> trashed = ProjectFileManager().listTrash(root).value();
  ASSERT_EQ(trashed.size(), 1);
  EXPECT_EQ(trashed[0].formerPath, QStringLiteral("章节内容/第1章.md"));
  // The stored path is relative to the novel. The bytes are compared to show that the file was
  // moved whole, CRLF included.
  EXPECT_EQ(readAt(root + u'/' + trashed[0].storedPath), QByteArray("# 第1章\r\n\r\n雨夜。\r\n"));
}

// A trash folder planted as a link out of the novel: the agreed trash moves
// nothing, neither into the outside folder nor away from the novel.
TEST_F(NovelTools, TrashThroughAPlantedLinkMovesNothingOutside) {
  // The folder .pendraleth already exists from SetUp, so the link takes the very place where the
  // trash would be kept.
  QFile::link(outside, root + QStringLiteral("/.pendraleth/trash"));
  box->confirmTrash = [](QString) -> QCoro::Task<bool> { co_return true; };
  // The failure surfaces as an exception here, after the writer has agreed, and not as a
  // ToolResult like the refusals above.
  EXPECT_THROW(dispatch(QStringLiteral("file_trash"), Json{{"path", "章节内容/第1章.md"}}), std::runtime_error);
  EXPECT_EQ(readAt(root + QStringLiteral("/章节内容/第1章.md")), QByteArray("# 第1章\r\n\r\n雨夜。\r\n"));
  // Hidden entries are listed too, so a leftover with a leading dot in the outside folder would
  // also fail the test.
  EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"外面.md"});
}

TEST_F(NovelTools, RenameCountAskAndSkills) {
  // The file in the root says "root copy", unlike its namesake in 小说资料. Its text can thus be
  // followed through the moves, and an overwritten target would be noticed.
  EXPECT_EQ(dispatch(QStringLiteral("file_rename"), Json{{"from", "人物库.md"}, {"to", "小说资料/人物库.md"}}).display,
            QStringLiteral("改名失败（目标已存在）小说资料/人物库.md"));
  EXPECT_EQ(dispatch(QStringLiteral("file_rename"), Json{{"from", "人物库.md"}, {"to", ".pendraleth/x.md"}}).display,
            QStringLiteral("改名被拒（软件目录）"));
  EXPECT_EQ(dispatch(QStringLiteral("file_rename"), Json{{"from", "人物库.md"}, {"to", "link/偷走.md"}}).text,
            pathOutsideProjectResult(QStringLiteral("link/偷走.md")).text);
  // The folder 旧稿 doesn't exist yet; the rename creates it.
  EXPECT_EQ(dispatch(QStringLiteral("file_rename"), Json{{"from", "人物库.md"}, {"to", "旧稿/人物库.md"}}).display,
            QStringLiteral("改名 人物库.md → 旧稿/人物库.md"));
  EXPECT_EQ(readAt(root + QStringLiteral("/旧稿/人物库.md")), QByteArray("root copy"));
  EXPECT_FALSE(QFile::exists(outside + QStringLiteral("/偷走.md")));
  // Folder and name at once, by the novel's own file operations. A hidden
  // folder, which the file tree never shows, is refused by the path rule
  // itself, as the tree and the pending edits refuse it.
  EXPECT_EQ(dispatch(QStringLiteral("file_rename"), Json{{"from", "旧稿/人物库.md"}, {"to", "草稿/角色/人物表.md"}}).display,
            QStringLiteral("改名 旧稿/人物库.md → 草稿/角色/人物表.md"));
  EXPECT_EQ(readAt(root + QStringLiteral("/草稿/角色/人物表.md")), QByteArray("root copy"));
  EXPECT_EQ(dispatch(QStringLiteral("file_rename"), Json{{"from", "草稿/角色/人物表.md"}, {"to", ".藏起来/人物表.md"}}).text,
            pathOutsideProjectResult(QStringLiteral(".藏起来/人物表.md")).text);
  EXPECT_EQ(readAt(root + QStringLiteral("/草稿/角色/人物表.md")), QByteArray("root copy"));
  // Checks the folder itself: a refusal that came after creating the target folder would leave it
  // behind.
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/.藏起来")));

  // Four characters and the full-width comma give 5, so punctuation counts.
  EXPECT_EQ(dispatch(QStringLiteral("word_count"), Json{{"text", "你好，世界"}}).display, QStringLiteral("字数 这段文字：5 字"));
  EXPECT_EQ(dispatch(QStringLiteral("word_count"), Json::object()).display, QStringLiteral("字数统计缺少参数"));

  QStringList seen;
  box->askQuestion = [&](QString q, QStringList options) -> QCoro::Task<QString> {
    // Records the question and then the options in one list. The numeric option 1 has to arrive as
    // the text "1".
    seen << q << options;
    // This answer is none of the offered options, and the tool passes it on unchanged.
    co_return QStringLiteral("跳过");
  };
  EXPECT_EQ(dispatch(QStringLiteral("question"), Json{{"question", "哪种结局？"}, {"options", Json::array({1, "悲剧"})}}).text,
            QStringLiteral("用户回答：跳过"));
  EXPECT_EQ(seen, (QStringList{"哪种结局？", "1", "悲剧"}));

  // Three outcomes are kept apart: no hook set, a hook that returns the text, and a hook that
  // returns nothing for an unknown name.
  EXPECT_EQ(dispatch(QStringLiteral("skill_lookup"), Json{{"skill_name", "续写"}}).display, QStringLiteral("skill_lookup 未启用"));
  box->lookupSkillText = [](QString name) -> std::optional<QString> {
    return name == u"续写" ? std::optional<QString>(QStringLiteral("步骤")) : std::nullopt;
  };
  EXPECT_EQ(dispatch(QStringLiteral("skill_lookup"), Json{{"skill_name", "续写"}}).text, QStringLiteral("步骤"));
  EXPECT_EQ(dispatch(QStringLiteral("skill_lookup"), Json{{"skill_name", "别的"}}).text, QStringLiteral("未找到名为 \"别的\" 的 Skill。"));
}

TEST_F(NovelTools, SearchIsOrderedSkipsProtectedFilesAndSaysWhenItStopped) {
  writeAt(outside + QStringLiteral("/外.md"), "剑客在外面");
  // Chapters 10 and 2 tell number order from text order: compared as text, 第10章 would come before
  // 第2章.
  writeAt(root + QStringLiteral("/章节内容/第10章.md"), "剑客十");
  writeAt(root + QStringLiteral("/章节内容/第2章.md"), "剑客二");
  writeAt(root + QStringLiteral("/.pendraleth/笔记.md"), "剑客藏起来");
  const ToolResult found = dispatch(QStringLiteral("file_search"), Json{{"query", "剑客"}});
  EXPECT_EQ(found.text, QStringLiteral("找到 3 处匹配：\n/小说资料/人物库.md:1: 林舟：剑客。\n/章节内容/第2章.md:1: 剑客二\n/章节内容/第10章.md:1: 剑客十"))
      << found.text.toStdString();  // not the linked folders, not .pendraleth; the novel below "build" is searched
  // Three files match, so a limit of 2 cuts the result and the heading has to admit it.
  EXPECT_TRUE(dispatch(QStringLiteral("file_search"), Json{{"query", "剑客"}, {"limit", 2}})
                  .text.startsWith(QStringLiteral("找到 2 处匹配（已达上限）：\n")));
  // 401 files exceed the scan limit of 400 by themselves, whatever else the novel holds. The
  // numbers are padded to three digits, 000 to 400.
  for (int i = 0; i < 401; ++i) writeAt(root + QStringLiteral("/杂/%1.txt").arg(i, 3, 10, QChar(u'0')), "无关");
  const ToolResult none = dispatch(QStringLiteral("file_search"), Json{{"query", "查无此词"}});
  EXPECT_TRUE(none.text.startsWith(QStringLiteral("没找到「查无此词」")));
  EXPECT_TRUE(none.text.contains(QStringLiteral("[文件太多，只扫描了前 400 个")));  // the stop is said, also without matches
  // Given a single file, the search still finds its match although the novel now has more files
  // than one scan covers, and the hit shows the path as it was passed.
  EXPECT_EQ(dispatch(QStringLiteral("file_search"), Json{{"query", "剑客"}, {"path", "章节内容/第2章.md"}}).text,
            QStringLiteral("找到 1 处匹配：\n章节内容/第2章.md:1: 剑客二"));
  EXPECT_TRUE(dispatch(QStringLiteral("file_search"), Json{{"query", "x"}, {"path", "link"}}).isError);
}

TEST_F(NovelTools, OutlineListsHeadingsWithRanges) {
  writeAt(root + QStringLiteral("/小说资料/世界观.md"), QStringLiteral("# 世界\n正文\n## 城邦\n城\n#无空格\n").toUtf8());
  const ToolResult r = dispatch(QStringLiteral("file_outline"), Json{{"path", " 小说资料/世界观.md "}});
  // The lines are 5, 3, 6, 2 and 5 characters long with their line ends, 21 in all. The first
  // section ends at 5 + 3 = 8, where the next heading starts, even though that heading is one
  // level deeper. "#无空格" has no space after the sign and counts as text of the second section.
  EXPECT_EQ(r.text, QStringLiteral("小说资料/世界观.md（共 21 字符，2 个小标题）：\n[0–8] 世界\n  [8–21] 城邦\n\n要读某一节：file_read(path=\"小说资料/世界观.md\", start=起点)—— 一次能读多少由上限决定，读不完它会告诉你接着从哪读。"));
  EXPECT_EQ(dispatch(QStringLiteral("file_outline"), Json{{"path", "章节内容/第1章.md"}}).display, QStringLiteral("看结构 章节内容/第1章.md"));
  EXPECT_EQ(dispatch(QStringLiteral("file_outline"), Json{{"path", "人物库.md"}}).display, QStringLiteral("看结构 人物库.md（无小标题）"));
}

TEST_F(NovelTools, ReadChaptersWithinTheBudget) {
  writeAt(root + QStringLiteral("/章节内容/第2章.md"), "  第二章正文\n");
  const ToolResult r = dispatch(QStringLiteral("read_chapters"), Json{{"from", 1}, {"to", 3}});
  // Each chapter is trimmed at both ends, but the CRLF inside chapter 1 stays. Chapter 3 has no
  // file yet, so it is counted in the closing line and the range doesn't fail because of it.
  EXPECT_EQ(r.text, QStringLiteral("===== 第1章（章节内容/第1章.md）=====\n# 第1章\r\n\r\n雨夜。\n\n===== 第2章（章节内容/第2章.md）=====\n第二章正文\n\n[有 1 章没有文件，已跳过]"));
  EXPECT_EQ(r.display, QStringLiteral("读第 1 章起（2 章）"));
  // Chapter numbers start at 1, so 0 is out of range. The next call asks for 21 chapters and is
  // refused for its size, before missing files matter.
  EXPECT_EQ(dispatch(QStringLiteral("read_chapters"), Json{{"from", 0}, {"to", 3}}).display, QStringLiteral("读章节失败（范围）"));
  EXPECT_EQ(dispatch(QStringLiteral("read_chapters"), Json{{"from", 1}, {"to", 21}}).display, QStringLiteral("读章节失败（范围太大）"));
  writeAt(root + QStringLiteral("/章节内容/第3章.md"), QString(30000, u'长').toUtf8());
  const ToolResult cut = dispatch(QStringLiteral("read_chapters"), Json{{"from", 3}, {"to", 3}});
  // The start offset counts from zero, so the number of characters already given is also the place
  // to continue with file_read.
  EXPECT_TRUE(cut.text.contains(QStringLiteral("第 3 章只给了前 23570 字符（它比这次的额度长）。接着读这一章：file_read(path=\"章节内容/第3章.md\", start=23570)")))
      << cut.text.right(200).toStdString();
}

}  // namespace

// The workspace's steps around a move and a trash, in order and with full
// paths: the page's typing first, then the tab follows or closes. The open
// pages are asked for at each step: a panel replaced during the save (the
// writer brought another view forward) gets the step after it.
TEST_F(NovelTools, RenameAndTrashTakeTheOpenPagesStepsAskedForAtEachUse) {
  struct Pages : OpenPages {
    QString name;
    // Both pages write into the same list, which is owned by the test. That makes the order of
    // steps across the two pages visible.
    QStringList* steps;
    std::function<void()> duringSave;
    QCoro::Task<bool> saveUnder(QString path) override {
      *steps << name + QStringLiteral(" save ") + path;
      // Runs while the tool is waiting for the save, which is the moment at which the writer could
      // bring another view forward.
      if (duringSave) duringSave();
      co_return true;
    }
    QCoro::Task<void> followMove(QString from, QString to) override {
      *steps << name + QStringLiteral(" follow ") + from + QStringLiteral(" → ") + to;
      co_return;
    }
    void closeUnder(QString path) override { *steps << name + QStringLiteral(" close ") + path; }
  };
  QStringList steps;
  Pages first, second;
  first.name = QStringLiteral("A");
  second.name = QStringLiteral("B");
  first.steps = second.steps = &steps;
  OpenPages* current = &first;
  // Saving on A makes B the current page. A tool that kept the pointer from before the save would
  // send the next step to A, and the expected list below would not match.
  first.duringSave = [&] { current = &second; };
  box->openPages = [&] { return current; };
  box->confirmTrash = [](QString) -> QCoro::Task<bool> { co_return true; };

  EXPECT_EQ(dispatch(QStringLiteral("file_rename"), Json{{"from", "章节内容/第1章.md"}, {"to", "第一卷/第1章 雨夜.md"}}).display,
            QStringLiteral("改名 章节内容/第1章.md → 第一卷/第1章 雨夜.md"));
  // The rename left B in front, so A is put back to repeat the same switch during the trash.
  current = &first;
  EXPECT_EQ(dispatch(QStringLiteral("file_trash"), Json{{"path", "第一卷/第1章 雨夜.md"}}).display,
            QStringLiteral("移入回收站 第一卷/第1章 雨夜.md"));
  EXPECT_EQ(steps, (QStringList{
                       QStringLiteral("A save ") + root + QStringLiteral("/章节内容/第1章.md"),
                       QStringLiteral("B follow ") + root + QStringLiteral("/章节内容/第1章.md → ") + root +
                           QStringLiteral("/第一卷/第1章 雨夜.md"),
                       QStringLiteral("A save ") + root + QStringLiteral("/第一卷/第1章 雨夜.md"),
                       QStringLiteral("B close ") + root + QStringLiteral("/第一卷/第1章 雨夜.md"),
                   }));
  // Refused before any step: a target taken, a page not asked about.
  steps.clear();
  EXPECT_EQ(dispatch(QStringLiteral("file_rename"), Json{{"from", "人物库.md"}, {"to", "小说资料/人物库.md"}}).display,
            QStringLiteral("改名失败（目标已存在）小说资料/人物库.md"));
  EXPECT_TRUE(steps.isEmpty());
}

// A write larger than any sensible file of a novel (2 MB) is refused whole:
// nothing staged, nothing on disk, a Chinese line to the model and a short
// one for the writer; a write just below it and an edit that stays below it
// go through as before.
TEST_F(NovelTools, AWriteOverTwoMegabytesIsRefusedAndStagesNothing) {
  struct Case {
    const char* name;
    QString tool;
    Json args;
    bool refused;
  };
  // 700000 characters of 3 bytes are 2100000 bytes, above the limit of 2 * 1024 * 1024 = 2097152.
  // The next text has 690000 * 3 = 2070000 bytes and fits. A limit counted in characters would let
  // both through.
  const QString huge = QString(700'000, u'雨');                 // about 2.0 MB in UTF-8
  const QString fine = QString(690'000, u'雨');                 // just below
  const QString ascii = QString(2 * 1024 * 1024 + 1, u'a');     // one byte over
  // The accepted write stands last on purpose of its effect: it leaves a pending text without
  // "雨夜。", and the edit row would then fail for not finding its words and not for its size.
  const std::vector<Case> cases{
      {"a chapter of 2 MB of text", QStringLiteral("file_write"), Json{{"path", "章节内容/第1章.md"}, {"content", toStd(huge)}}, true},
      {"a new file one byte over", QStringLiteral("file_write"), Json{{"path", "章节内容/第9章.md"}, {"content", toStd(ascii)}}, true},
      {"an edit that blows the file up", QStringLiteral("file_edit"),
       Json{{"path", "章节内容/第1章.md"}, {"old_string", "雨夜。"}, {"new_string", toStd(huge)}}, true},
      {"a write just below", QStringLiteral("file_write"), Json{{"path", "章节内容/第1章.md"}, {"content", toStd(fine)}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so the list is emptied to show what this row alone has staged.
    staged.clear();
    const ToolResult r = dispatch(c.tool, c.args);
    EXPECT_EQ(r.isError, c.refused) << r.text.left(200).toStdString();
    if (c.refused) {
      // Failure messages are cut to 200 characters because a result could hold megabytes of text.
      EXPECT_TRUE(r.text.startsWith(QStringLiteral("写入内容太大（约 "))) << r.text.left(200).toStdString();
      EXPECT_TRUE(r.text.contains(QStringLiteral("超过单个文件 2 MB 的上限")));
      EXPECT_TRUE(r.display.startsWith(QStringLiteral("写入被拒（超过 2 MB）")));
      EXPECT_TRUE(staged.isEmpty());
      EXPECT_FALSE(QFile::exists(root + QStringLiteral("/章节内容/第9章.md")));
    } else {
      EXPECT_EQ(staged, QStringList{QStringLiteral("章节内容/第1章.md")});
    }
  }
  // Holds for the accepted row as well: the write just below the limit was staged for review and
  // did not touch the chapter.
  EXPECT_EQ(readAt(root + QStringLiteral("/章节内容/第1章.md")), QByteArray("# 第1章\r\n\r\n雨夜。\r\n"));
}
