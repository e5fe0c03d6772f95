// New novels on real works roots: the title rule, free names, the brief and
// its repository through the real mutation protocol (the journal audited
// from its raw bytes), the scaffold and its templates, creation and the
// identity of a copied folder, and the kickoff prompts.
#include "library/kickoff_prompts.h"
#include "library/novel_brief.h"
#include "library/novel_creation.h"
#include "library/novel_scaffold.h"
#include "library/project_brief_repository.h"
#include "projects/store/store_errors.h"

#include "../writing/protocol_support.h"
#include "new_novel_support.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::NovelWorld;

namespace {

QString fileText(const QString& path) { return QString::fromUtf8(test::readAt(path)); }

// Text that does not parse gives a null Json. keysOf returns an empty list for that, so a lost
// record shows up as a failed key comparison.
Json projectJson(const QString& folder) {
  return parseJson(test::readAt(folder + QStringLiteral("/.pendraleth/project.json"))).value_or(Json());
}

// The keys come out in iteration order, so comparing this list with a literal one checks the order
// a record is written in as well as which keys it has.
QStringList keysOf(const Json& object) {
  QStringList keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys << fromStd(it.key());
  return keys;
}

// The template id is the genre behind a "genre:" prefix. The point of view is set to the first
// choice, a value that isBlank does not count as filled in by the writer.
ProjectBrief briefTitled(const QString& title, const QString& genre = QStringLiteral("general")) {
  ProjectBrief b;
  b.title = title;
  b.genreId = genre;
  b.templateId = QStringLiteral("genre:") + genre;
  b.setup.pov = povChoices().first();
  return b;
}

}  // namespace

// The exact message has to match, so the table also fixes which rule wins when a title breaks
// several: ".." both starts and ends with a dot and gets the message about the ending.
TEST(NovelTitles, TheSheetsRuleAndWhatAFolderNameCannotBe) {
  const QString forbidden = QStringLiteral("名称不能包含 \\ / : * ? \" < > | 这些字符");
  // The length limit counts UTF-8 bytes, not characters. 字 takes 3 bytes, so 86 of them make 258
  // and are refused, while 85 make exactly 255 and pass.
  const struct {
    QString title;
    std::optional<QString> message;
  } cases[] = {
      {QString(), QStringLiteral("请输入书名")},
      {QStringLiteral("   "), QStringLiteral("请输入书名")},
      {QStringLiteral("  林默传  "), std::nullopt},
      {QStringLiteral("第一部."), QStringLiteral("名称不能以句点结尾")},
      {QStringLiteral("上/下"), forbidden},
      {QStringLiteral("a\\b"), forbidden},
      {QStringLiteral("a:b"), forbidden},
      {QStringLiteral("a*b"), forbidden},
      {QStringLiteral("a?b"), forbidden},
      {QStringLiteral("a\"b"), forbidden},
      {QStringLiteral("a<b"), forbidden},
      {QStringLiteral("a>b"), forbidden},
      {QStringLiteral("a|b"), forbidden},
      {QStringLiteral(".."), QStringLiteral("名称不能以句点结尾")},
      {QStringLiteral(".隐藏"), QStringLiteral("名字不能以 . 开头（这样的文件夹作品库里看不到）")},
      {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("名字里不能有控制字符")},
      {QStringLiteral("a\u0001b"), QStringLiteral("名字里不能有控制字符")},
      {QString(86, u'字'), QStringLiteral("名字太长了（最多 255 字节）")},
      {QString(85, u'字'), std::nullopt},
      {QStringLiteral("卷一.终稿"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validateNovelTitle(c.title), c.message) << c.title.toStdString();
  // The folder is one join of root and title.
  EXPECT_EQ(novelFolderIn(QStringLiteral("/w/root/"), QStringLiteral("长夜")), QStringLiteral("/w/root/长夜"));
}

TEST(NovelBrief, JsonFormsAliasesAndThePromptLines) {
  ProjectBrief b = briefTitled(QStringLiteral("长夜"));
  // Optional fields that are unset leave no key at all. Once targetLength and premise are filled
  // in below, their keys appear between templateId and setup, in the order toJson fixes and not in
  // the order of assignment.
  EXPECT_EQ(keysOf(b.toJson()), (QStringList{"title", "genreId", "templateId", "setup", "revision"}));
  b.premise = QStringLiteral("一句话");
  b.targetLength = 300000;
  EXPECT_EQ(keysOf(b.toJson()), (QStringList{"title", "genreId", "templateId", "targetLength", "premise", "setup", "revision"}));
  EXPECT_EQ(keysOf(b.setup.toJson()),
            (QStringList{"channel", "platformStyle", "protagonist", "premise", "supporting", "relation", "growth", "goldenFinger",
                         "worldRule", "conflict", "hook", "ending", "pov", "length", "pace", "readers", "comps", "avoid"}));
  EXPECT_EQ(ProjectBrief::fromJson(b.toJson()), b);

  // The keys name, genre, platform and description stand in for title, genreId, targetPlatform and
  // premise. The revision "3" is converted to a number, and a setup that is not an object falls
  // back to a default one instead of failing the read.
  const Json old = Json::parse(R"({"name":"旧书","genre":"urban","platform":"番茄","description":"旧简介","revision":"3","setup":5})");
  const ProjectBrief read = ProjectBrief::fromJson(old);
  EXPECT_EQ(read.title, QStringLiteral("旧书"));
  EXPECT_EQ(read.genreId, QStringLiteral("urban"));
  EXPECT_EQ(read.targetPlatform, QStringLiteral("番茄"));
  EXPECT_EQ(read.premise, QStringLiteral("旧简介"));
  EXPECT_EQ(read.revision, 3);
  EXPECT_EQ(read.setup, NovelSettingBrief{});
  // In a whole project record the nested brief takes precedence over the outer name.
  EXPECT_EQ(ProjectBrief::fromProjectJson(Json::parse(R"({"name":"外","projectBrief":{"title":"内","revision":2}})")).title,
            QStringLiteral("内"));

  NovelSettingBrief s;
  s.pov = povChoices().first();
  // A setup holding just the first pov choice still counts as blank. Two spaces in readers are
  // enough to end that, yet toPromptText leaves out values that are empty after trimming, so one
  // method does not predict the other.
  EXPECT_TRUE(s.isBlank());
  s.readers = QStringLiteral("  ");
  EXPECT_FALSE(s.isBlank());
  EXPECT_EQ(s.toPromptText(), QStringLiteral("- 视角与人称：第三人称 · 限知（推荐）"));
  s.protagonist = QStringLiteral("林默");
  s.premise = QStringLiteral(" 能听见死者遗言 ");
  // The premise comes before the protagonist although it was set later and although toJson puts
  // protagonist first. The prompt has an order of its own.
  EXPECT_EQ(s.toPromptText(), QStringLiteral("- 一句话卖点：能听见死者遗言\n- 主角：林默\n- 视角与人称：第三人称 · 限知（推荐）"));
}

// splitAvoid returns the tropes it knows in a fixed order, so 系统流 comes first in the text but
// second in chosen; the rest goes to extra. joinAvoid uses the same order, puts the tropes first
// and trims the extra part, so a split and a join can reorder the text.
TEST(NovelBrief, AvoidTextSplitsIntoTropesAndTheWritersOwn) {
  const AvoidSplit split = splitAvoid(QStringLiteral("系统流；不要太虐；圣母主角"));
  EXPECT_EQ(split.chosen, (QStringList{QStringLiteral("圣母主角"), QStringLiteral("系统流")}));
  EXPECT_EQ(split.extra, QStringLiteral("不要太虐"));
  EXPECT_EQ(joinAvoid(split.chosen, split.extra), QStringLiteral("圣母主角；系统流；不要太虐"));
  EXPECT_EQ(joinAvoid({QStringLiteral("系统流"), QStringLiteral("圣母主角")}, QStringLiteral(" 不要现代梗 ")),
            QStringLiteral("圣母主角；系统流；不要现代梗"));
  EXPECT_EQ(defaultTemplate().id, QStringLiteral("genre:general"));
  EXPECT_FALSE(findGenreTemplate(QStringLiteral("wuxia")).has_value());
}

// The prompt has two forms, chosen by whether the setup is blank. A pov at its first choice does
// not count, so the blank form leaves it out; once a premise is set, the filled form quotes both
// lines.
TEST(KickoffPrompts, BlankAndFilledSetupsAndTheChatStart) {
  NovelSettingBrief blank;
  blank.pov = povChoices().first();
  const QString asks = buildKickoffPrompt(QStringLiteral("长夜"), blank);
  EXPECT_TRUE(asks.startsWith(QStringLiteral("新书《长夜》刚建好，目录和骨架文件都已经在磁盘上了。\n\n我还没填设定资料")));
  EXPECT_FALSE(asks.contains(QStringLiteral("视角与人称")));
  EXPECT_FALSE(asks.endsWith(u'\n'));
  EXPECT_TRUE(asks.endsWith(QStringLiteral("所以尽管调用，不用再问我\"要不要保存\"。")));

  NovelSettingBrief filled = blank;
  filled.premise = QStringLiteral("一个能听见死者遗言的化妆师");
  const QString quotes = buildKickoffPrompt(QStringLiteral("长夜"), filled);
  EXPECT_TRUE(quotes.contains(QStringLiteral("不要反过来问我）：\n- 一句话卖点：一个能听见死者遗言的化妆师\n"
                                             "- 视角与人称：第三人称 · 限知（推荐）\n\n请按下面的顺序干活。\n\n⚠️ 项目目录里")));

  const QString chat = buildChatStartInstruction();
  EXPECT_TRUE(chat.contains(QStringLiteral("  - `小说资料/世界观.md`\n  - `小说资料/人物库.md`\n  - `小说资料/故事大纲.md`\n  - `小说资料/每章细纲.md`\n")));
  EXPECT_TRUE(chat.endsWith(QStringLiteral("各自记了什么。")));
  // The writer reads these as the first message of the chat: no tool's
  // program name and no raw Markdown emphasis.
  for (const QString& shown : {asks, quotes, chat})
    for (const char* raw : {"**", "file_write", "file_edit", "question", "options"})
      EXPECT_FALSE(shown.contains(QLatin1String(raw))) << raw;
}

// The bare name is tried first, then the name with 2, 3 and so on up to 9999. Whatever occupies a
// path takes the name, be it a folder, a plain file or a link.
TEST(FreeNames, TakenNamesFilesLinksAndAllNineThousandNineHundredNinetyNine) {
  test::TempHome home;
  const QString root = home.documents() + QStringLiteral("/Pendraleth");
  QDir().mkpath(root + QStringLiteral("/未命名小说"));
  QDir().mkpath(root + QStringLiteral("/未命名小说2"));
  EXPECT_EQ(uniqueFolderName(QStringLiteral("未命名小说"), root), QStringLiteral("未命名小说3"));
  test::writeAt(root + QStringLiteral("/未命名小说3"), "a file takes the name too");
  // The link's target does not exist. A check that follows links would call 未命名小说4 free, so the
  // path itself has to be examined.
  QFile::link(root + QStringLiteral("/nowhere"), root + QStringLiteral("/未命名小说4"));
  EXPECT_EQ(uniqueFolderName(QStringLiteral("未命名小说"), root), QStringLiteral("未命名小说5"));
  EXPECT_EQ(pathKindAt(root + QStringLiteral("/未命名小说3")), PathKind::other);
  EXPECT_EQ(pathKindAt(root + QStringLiteral("/未命名小说4")), PathKind::other);
  EXPECT_EQ(pathKindAt(root + QStringLiteral("/未命名小说")), PathKind::directory);

  // With the bare name, 2, 3 and 4 already taken, these folders use up the remaining numbers. The
  // fallback appends the time in milliseconds, which the injected clock makes predictable.
  for (int n = 5; n <= 9999; ++n) QDir().mkdir(root + QStringLiteral("/未命名小说%1").arg(n));
  EXPECT_EQ(uniqueFolderName(QStringLiteral("未命名小说"), root, [] { return qint64(1734567890123); }),
            QStringLiteral("未命名小说1734567890123"));
}

// scaffoldNovel returns the paths it wrote, not the ones that exist afterwards. A chapter that was
// already there is therefore missing from the list, and a second run over the same folder returns
// an empty one.
TEST(Scaffold, TheFilesOfEachKeyWithTheirNoteAndNothingOverwritten) {
  test::TempHome home;
  const QString folder = home.documents() + QStringLiteral("/书");
  const QString existing = folder + QStringLiteral("/章节内容/第1章.md");
  test::writeAt(existing, "我的第一章");
  const auto written = scaffoldNovel(QStringLiteral("xuanhuan"), folder);
  ASSERT_TRUE(written.isSuccess());
  QStringList names;
  for (const QString& p : written.value()) names << p.mid(folder.size() + 1);
  EXPECT_EQ(names, (QStringList{"小说资料/故事大纲.md", "小说资料/每章细纲.md", "小说资料/世界观.md", "小说资料/人物库.md",
                                "章节内容/第2章.md", "章节内容/第3章.md"}));
  EXPECT_EQ(fileText(existing), QStringLiteral("我的第一章"));
  EXPECT_EQ(fileText(folder + QStringLiteral("/章节内容/第2章.md")), QStringLiteral("# 第2章\n\n"));
  const QString world = fileText(folder + QStringLiteral("/小说资料/世界观.md"));
  EXPECT_TRUE(world.startsWith(templateNote() + QStringLiteral("# 世界观（玄幻）\n")));
  EXPECT_TRUE(templateNote().startsWith(QStringLiteral("> \u26A0\uFE0F **这是模板，不是用户的要求。**")));
  EXPECT_EQ(templateNote().count(u'\n'), 5);
  EXPECT_TRUE(scaffoldNovel(QStringLiteral("xuanhuan"), folder).value().isEmpty());

  // Every genre key has both templates, headed as their genre; any other key none.
  for (const GenreTemplate& g : genreCatalogue()) {
    const auto m = genreMaterials(g.key);
    ASSERT_TRUE(m.has_value()) << g.key.toStdString();
    EXPECT_TRUE(m->world.startsWith(QStringLiteral("# 世界观（") + m->label + QStringLiteral("）\n"))) << g.key.toStdString();
    EXPECT_TRUE(m->characters.startsWith(QStringLiteral("# 人物库（") + m->label + QStringLiteral("）\n"))) << g.key.toStdString();
    EXPECT_TRUE(m->world.endsWith(u'\n') && m->characters.endsWith(u'\n'));
  }
  EXPECT_FALSE(genreMaterials(QString()).has_value());
  EXPECT_FALSE(genreMaterials(QStringLiteral("General")).has_value());
  EXPECT_TRUE(outlineTemplate().startsWith(QStringLiteral("# 故事大纲\n")));
  EXPECT_TRUE(chapterOutlineTemplate().startsWith(QStringLiteral("# 每章细纲\n")));

  const QString free = home.documents() + QStringLiteral("/自由");
  // Without a genre the scaffold is the seven files less the two made from genre materials, world
  // and characters: 7 - 2 = 5.
  EXPECT_EQ(scaffoldNovel(QString(), free).value().size(), 5);
  EXPECT_FALSE(QFileInfo::exists(free + QStringLiteral("/小说资料/世界观.md")));
}

// Follows one creation through the places where it leaves traces: the record on disk, the
// scaffold, the journal and the registered row. Record, brief and row have to agree on revision 1,
// the result of the brief's first write.
TEST(Creation, ANovelThroughTheProtocolWithItsRecordScaffoldAndJournal) {
  NovelWorld w;
  ProjectBrief brief = briefTitled(QStringLiteral("长夜"), QStringLiteral("suspense"));
  brief.premise = QStringLiteral("能听见死者遗言");
  const QString folder = novelFolderIn(w.worksRoot, brief.title);
  const auto created = test::runTask(w.creator().create(brief, folder));
  ASSERT_TRUE(created.isSuccess()) << created.errorOrNull()->message().toStdString();
  const Project& p = created.value();
  EXPECT_EQ(p.briefRevision, 1);

  const Json record = projectJson(folder);
  // The order matters here too: the brief comes last, after flat fields that repeat parts of it.
  // The premise, for instance, is also stored as the description.
  EXPECT_EQ(keysOf(record), (QStringList{"id", "name", "description", "directoryPath", "targetPlatform", "genre", "audience",
                                         "templateId", "premise", "briefRevision", "createdAt", "updatedAt", "schemaVersion",
                                         "projectBrief"}));
  EXPECT_EQ(record["schemaVersion"], 2);
  EXPECT_EQ(record["briefRevision"], 1);
  EXPECT_EQ(record["description"], "能听见死者遗言");
  EXPECT_EQ(record["projectBrief"]["revision"], 1);
  EXPECT_EQ(record["projectBrief"]["genreId"], "suspense");
  for (const char* f : {"小说资料/故事大纲.md", "小说资料/每章细纲.md", "小说资料/世界观.md", "小说资料/人物库.md", "章节内容/第1章.md",
                        "章节内容/第2章.md", "章节内容/第3章.md", ".project_meta/assets.json"})
    EXPECT_TRUE(QFileInfo::exists(folder + u'/' + QString::fromUtf8(f))) << f;
  EXPECT_EQ(fileText(folder + QStringLiteral("/章节内容/第1章.md")), QStringLiteral("# 第1章\n\n"));

  // The journal holds the brief and the assets registry, chained from its raw bytes.
  const QString journal = folder + QStringLiteral("/.pendraleth/mutations/events.jsonl");
  EXPECT_TRUE(test::chainIsValid(journal));
  const QByteArray raw = test::readBytes(journal);
  EXPECT_TRUE(raw.contains("\"kind\":\"project_brief\"")) << raw.left(400).toStdString();
  EXPECT_TRUE(raw.contains(".project_meta/assets.json"));

  // Registered under its id with the final revision.
  const auto rows = w.s().storage.readListNow(QStringLiteral("projects"));
  // A second row would mean that the novel was registered twice instead of having its row brought
  // up to the revision the brief reached.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(fromStd(rows[0]["id"].get<std::string>()), p.id);
  EXPECT_EQ(rows[0]["briefRevision"], 1);

  // The same title again: the folder is taken, nothing more is written.
  const auto again = test::runTask(w.creator().create(brief, folder));
  ASSERT_TRUE(again.isFailure());
  EXPECT_TRUE(hasCode(*again.errorOrNull(), kProjectPathExistsCode));
  EXPECT_EQ(again.errorOrNull()->message(), QStringLiteral("项目目录已存在: ") + folder);
}

// The two failures come at different points. In the first the record is already written when the
// scaffold fails, and it stays. In the second the brief can't be written, so the registered row is
// taken back while the folder remains.
TEST(Creation, FailuresKeepWhatWasMadeAndNeverWriteAroundTheProtocol) {
  NovelWorld w;
  // A works root that refuses new files (read-only), by the injected writer.
  NovelCreator::Options readOnly;
  // Only the scaffold's writer is replaced. The project record does not pass through writeFile,
  // which is why project.json exists after a failed create.
  readOnly.writeFile = [](const QString& path, const QString&) {
    return VoidResult::failure(fileSystemError(QStringLiteral("写入文件失败"), path, QStringLiteral("Read-only file system")));
  };
  const QString folder = novelFolderIn(w.worksRoot, QStringLiteral("只读"));
  const auto refused = test::runTask(w.creator(readOnly).create(briefTitled(QStringLiteral("只读")), folder));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_TRUE(refused.errorOrNull()->message().contains(QStringLiteral("Read-only file system")));
  EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/.pendraleth/project.json")).isFile());

  // Without a protocol: no brief is written and the registration goes again.
  NovelCreator closed(&w.s().collections, nullptr, nullptr);
  const QString other = novelFolderIn(w.worksRoot, QStringLiteral("无协议"));
  const auto failed = test::runTask(closed.create(briefTitled(QStringLiteral("无协议")), other));
  ASSERT_TRUE(failed.isFailure());
  EXPECT_EQ(failed.errorOrNull()->message(), QStringLiteral("ProjectBriefRepository.write requires MutationProtocol (fail-closed)"));
  EXPECT_TRUE(QFileInfo(other + QStringLiteral("/.pendraleth")).isDir());
  EXPECT_FALSE(QFileInfo::exists(other + QStringLiteral("/.pendraleth/project.json")));
  for (const Json& row : w.s().storage.readListNow(QStringLiteral("projects")))
    EXPECT_NE(row["name"], "无协议");
}

// Takes one record through revisions 1, 2 and 3. The third argument of write is the revision the
// caller last read: if it equals the stored one the write goes ahead and stores the next number,
// otherwise it ends in a conflict.
TEST(BriefRepository, RevisionsConflictsRecoveryAndBadFiles) {
  NovelWorld w;
  const QString folder = w.worksRoot + QStringLiteral("/册");
  QDir().mkpath(folder);
  Project p = Project::create(QStringLiteral("册"), folder);
  // The protocol looks projects up through StoredRegistry, which reads the stored rows, so the row
  // is put there before the first write.
  ASSERT_TRUE(test::runTask(w.s().collections.put(QStringLiteral("projects"), p.id, p.toJson())).isSuccess());
  ProjectBriefRepository repo(folder, w.protocol);
  const ProjectBrief brief = briefTitled(QStringLiteral("册"));

  const auto first = test::runTask(repo.write(brief, Json::object(), 0, p.id));
  ASSERT_TRUE(first.isSuccess()) << first.errorOrNull()->message().toStdString();
  EXPECT_EQ(first.value().revision, 1);
  Json record = projectJson(folder);
  EXPECT_EQ(record["schemaVersion"], 2);
  EXPECT_EQ(record["description"], "");
  EXPECT_FALSE(record["projectBrief"].contains("premise"));

  const auto stale = test::runTask(repo.write(brief, Json::object(), 0, p.id));
  ASSERT_TRUE(stale.isFailure());
  EXPECT_EQ(stale.errorOrNull()->message(), QStringLiteral("ProjectBriefConflict(expected: 0, actual: 1)"));
  EXPECT_TRUE(hasCode(*stale.errorOrNull(), kProjectBriefConflictCode));

  // Two writers that both read revision 1: the second meets the conflict
  // and the first one's brief stays.
  ProjectBrief a = brief;
  a.premise = QStringLiteral("甲");
  ProjectBrief b = brief;
  b.premise = QStringLiteral("乙");
  // Both tasks are made before either result is awaited. A revision checked early and not again at
  // the write would let 乙 replace 甲 without an error.
  auto writeA = repo.write(a, Json::object(), 1, p.id);
  auto writeB = repo.write(b, Json::object(), 1, p.id);
  const auto wroteA = test::runTask(std::move(writeA));
  const auto wroteB = test::runTask(std::move(writeB));
  EXPECT_TRUE(wroteA.isSuccess());
  ASSERT_TRUE(wroteB.isFailure());
  EXPECT_EQ(wroteB.errorOrNull()->message(), QStringLiteral("ProjectBriefConflict(expected: 1, actual: 2)"));
  EXPECT_EQ(projectJson(folder)["projectBrief"]["premise"], "甲");

  // A missing file comes back from its backup before the revision is compared.
  const QString file = repo.projectFile();
  // QFile::rename does not overwrite, so the old backup is removed first. The current file then
  // becomes the backup, which now holds revision 2, beside an unfinished .tmp that recovery has to
  // ignore and clear away.
  QFile::remove(file + QStringLiteral(".bak"));
  ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".bak")));
  test::writeAt(file + QStringLiteral(".tmp"), "half");
  // Expected revision 2 matches because the backup is restored first. A missing file counts as
  // revision 0, as the first write showed, and would give a conflict here.
  const auto restored = test::runTask(repo.write(brief, Json::object(), 2, p.id));
  ASSERT_TRUE(restored.isSuccess()) << restored.errorOrNull()->message().toStdString();
  EXPECT_EQ(restored.value().revision, 3);
  EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".tmp")));
  EXPECT_TRUE(test::chainIsValid(folder + QStringLiteral("/.pendraleth/mutations/events.jsonl")));

  // Valid JSON of the wrong kind, and no JSON at all, stop before anything is proposed.
  const QByteArray journalBefore = test::readBytes(folder + QStringLiteral("/.pendraleth/mutations/events.jsonl"));
  test::writeAt(file, "[1,2]");
  EXPECT_EQ(test::runTask(repo.write(brief, Json::object(), 3, p.id)).errorOrNull()->message(),
            QStringLiteral("project.json must contain an object"));
  test::writeAt(file, "{not json");
  EXPECT_TRUE(test::runTask(repo.write(brief, Json::object(), 3, p.id)).isFailure());
  EXPECT_EQ(test::readBytes(folder + QStringLiteral("/.pendraleth/mutations/events.jsonl")), journalBefore);
}

// A copied folder brings the original's id along, so two novels would claim one identity.
// adoptIdentity gives the copy a new id, keeps the old one in provenance and corrects the stored
// folder path.
TEST(CopiedNovels, ACopyAdoptsItsOwnIdentityThroughTheProtocol) {
  NovelWorld w;
  const QString folder = novelFolderIn(w.worksRoot, QStringLiteral("原本"));
  const auto created = test::runTask(w.creator().create(briefTitled(QStringLiteral("原本")), folder));
  ASSERT_TRUE(created.isSuccess());
  const QString copy = w.worksRoot + QStringLiteral("/原本副本");
  // QFile::copy does not create folders, so the hidden folder is made first. The journal is not
  // copied, so the copy's own journal begins with the adoption.
  QDir().mkpath(copy + QStringLiteral("/.pendraleth"));
  ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/.pendraleth/project.json"), copy + QStringLiteral("/.pendraleth/project.json")));

  // Adoption rewrites a record and so needs the protocol as well. The missing protocol and the
  // missing folder give different codes, which lets a caller tell them apart.
  NovelCreator closed(&w.s().collections, nullptr, nullptr);
  const auto refused = test::runTask(closed.adoptIdentity(copy));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_TRUE(hasCode(*refused.errorOrNull(), kProtocolRequiredCode));
  EXPECT_TRUE(hasCode(*test::runTask(w.creator().adoptIdentity(w.worksRoot + QStringLiteral("/没有"))).errorOrNull(), kNotFoundCode));

  const auto adopted = test::runTask(w.creator().adoptIdentity(copy));
  ASSERT_TRUE(adopted.isSuccess()) << adopted.errorOrNull()->message().toStdString();
  const Project& q = adopted.value();
  EXPECT_NE(q.id, created.value().id);
  EXPECT_EQ(q.provenance, QStringLiteral("copy-of:") + created.value().id);
  const Json record = projectJson(copy);
  EXPECT_EQ(fromStd(record["id"].get<std::string>()), q.id);
  EXPECT_EQ(fromStd(record["directoryPath"].get<std::string>()), copy);
  // The copied brief arrives with revision 1 from the original's creation, and adopting writes it
  // once more: 1 + 1 = 2.
  EXPECT_EQ(record["projectBrief"]["revision"], 2);
  EXPECT_TRUE(test::chainIsValid(copy + QStringLiteral("/.pendraleth/mutations/events.jsonl")));
  // The original keeps its own record.
  EXPECT_EQ(fromStd(projectJson(folder)["id"].get<std::string>()), created.value().id);
}
