// The publishing rules that decide before anything is sent: the identifier a
// folder proposes, the identifier's refusals, the file set's limits, the size
// and feedback texts, and which files of a real folder travel.
#include "skills/plaza_publishing.h"

#include "skills_fixture.h"

using namespace pnd;
using namespace pnd::test;

namespace {

// Letters, digits, "_" and "-" stay, spaces and dots vanish, and other characters turn into "-".
// What is then too short for an identifier is replaced by "skill-" and a hash of the name.
TEST(PlazaRules, IdentifierFromAFolderName) {
  const QString chinese = QStringLiteral("写作助手");
  struct Case {
    QString name;
    QString slug;
  };
  // "AI写作 Plus" shows a run of foreign characters giving a single "-". "写 a-b 作" loses the dashes
  // at its ends, and "-写-" has nothing left after that, so it takes the hash. "x" takes it as
  // well, being under the minimum of 2. The hash covers the name as given: three spaces are hashed
  // as three spaces. In the last row the 65 characters are cut to 63 letters and a "-", which is
  // then removed.
  const QList<Case> cases = {
      {QStringLiteral("my_skill-2"), QStringLiteral("my_skill-2")},
      {QStringLiteral("My Skill 1.2"), QStringLiteral("MySkill12")},
      {QStringLiteral("AI写作 Plus"), QStringLiteral("AI-Plus")},
      {QStringLiteral("  a . b  "), QStringLiteral("ab")},
      {QStringLiteral("-写-"), QStringLiteral("skill-") + fnv1aHex(QStringLiteral("-写-"))},
      {QStringLiteral("写 a-b 作"), QStringLiteral("a-b")},
      {chinese, QStringLiteral("skill-") + fnv1aHex(chinese)},
      {QStringLiteral("x"), QStringLiteral("skill-") + fnv1aHex(QStringLiteral("x"))},
      {QStringLiteral("   "), QStringLiteral("skill-") + fnv1aHex(QStringLiteral("   "))},
      // An astral character is one code point: one "-".
      {QStringLiteral("ab😀cd"), QStringLiteral("ab-cd")},
      // Cut to 64, and the "-" left at the cut goes.
      {QString(63, u'a') + QStringLiteral("中b"), QString(63, u'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(slugFromName(c.name), c.slug) << c.name.toStdString();
  // FNV-1a over UTF-16 units: the empty text is the offset basis.
  EXPECT_EQ(fnv1aHex(QString()), QStringLiteral("811c9dc5"));
  // One round of the hash: the basis is XORed with the code of "a", then multiplied by the FNV
  // prime and kept to 32 bits.
  EXPECT_EQ(fnv1aHex(QStringLiteral("a")), QStringLiteral("e40c292c"));
  // The width is fixed, so a fallback identifier has 6 + 8 = 14 characters and stays within the
  // limit of 64.
  EXPECT_EQ(fnv1aHex(chinese).size(), 8);
  EXPECT_EQ(fnv1aHex(chinese), fnv1aHex(chinese));
}

TEST(PlazaRules, IdentifierRefusalsAndGuide) {
  EXPECT_EQ(slugProblem(QStringLiteral("a")), QStringLiteral("标识至少 2 个字符（现在 1 个）—— 再加一点"));
  EXPECT_EQ(slugProblem(QString(65, u'a')), QStringLiteral("标识最多 64 个字符（现在 65 个）—— 短一点再传"));
  // Two characters satisfy the minimum length, so this reaches the rule on permitted characters.
  EXPECT_TRUE(slugProblem(QStringLiteral("写作"))->startsWith(QStringLiteral("标识只能用字母")));
  // Empty text gets a message of its own instead of the one about the minimum length.
  EXPECT_TRUE(slugProblem(QStringLiteral(""))->startsWith(QStringLiteral("这个 skill 还没有标识")));
  // Blanks around an identifier are not held against it.
  EXPECT_FALSE(slugProblem(QStringLiteral(" ok-1 ")));
  // A blank field shows no error, although slugProblem refuses an empty identifier.
  EXPECT_FALSE(slugFieldError(QStringLiteral("  ")));
  // The guide has three forms: a folder name that is already valid and used as it is, one that was
  // rewritten, and no skill chosen yet.
  EXPECT_EQ(slugFieldGuide(QStringLiteral("my-skill")), QStringLiteral("skill技能库里的唯一标识；本地文件夹名本来就是合法标识，原样使用"));
  EXPECT_EQ(slugFieldGuide(QStringLiteral("My Skill 1.2")),
            QStringLiteral("本地文件夹名「My Skill 1.2」当不了标识（只许字母、数字、下划线、连字符），已自动转写成「MySkill12」；不满意可以在这里改"));
  EXPECT_TRUE(slugFieldGuide(std::nullopt).startsWith(QStringLiteral("先挑一个要投稿的技能")));
}

TEST(PlazaRules, FileSetLimits) {
  const QString main = QStringLiteral("SKILL.md");
  // The main file counts towards the limit: one SKILL.md and 49 others make 50.
  UploadFileSet fifty{{main, QStringLiteral("# 主")}};
  for (int i = 1; i < 50; ++i) fifty.append({QStringLiteral("r/%1.md").arg(i), QStringLiteral("x")});
  UploadFileSet fiftyOne = fifty;
  fiftyOne.append({QStringLiteral("r/last.md"), QStringLiteral("x")});
  // Eleven files of 204,800 bytes make 2,252,800 bytes, or 2200 KB. Each file sits exactly on its
  // own limit and the count is far below 50, so the total alone can cause the refusal.
  UploadFileSet heavy{{main, QString(204800, u'a')}};
  for (int i = 0; i < 10; ++i) heavy.append({QStringLiteral("big/%1.md").arg(i), QString(204800, u'b')});
  struct Case {
    const char* what;
    UploadFileSet files;
    std::optional<QString> problem;
  };
  // Sizes are counted in UTF-8 bytes, not characters: 70,000 Chinese characters take 3 bytes each,
  // so 210,000 bytes, shown as 205 KB. For 204,801 bytes the message names 200 KB twice, because
  // the displayed size is rounded while the check is exact.
  const QList<Case> cases = {
      {"nothing", {}, QStringLiteral("这个技能里一个可投稿的文件都没有")},
      {"no main file", {{QStringLiteral("notes.md"), QStringLiteral("x")}},
       QStringLiteral("缺少主文件 SKILL.md —— 没有它的文件夹不算一个 skill，传上去别人也装不上")},
      {"main file in lower case", {{QStringLiteral("skill.md"), QStringLiteral("x")}},
       QStringLiteral("缺少主文件 SKILL.md —— 没有它的文件夹不算一个 skill，传上去别人也装不上")},
      {"50 files", fifty, std::nullopt},
      {"51 files", fiftyOne, QStringLiteral("文件太多（51 个），一个 skill 最多 50 个")},
      {"204,800 bytes", {{main, QString(204800, u'a')}}, std::nullopt},
      {"one byte more", {{main, QString(204801, u'a')}}, QStringLiteral("「SKILL.md」200 KB，超过上限 200 KB（单个文件）—— 先精简一下")},
      {"70,000 Chinese characters", {{main, QStringLiteral("#")}, {QStringLiteral("a.md"), QString(70000, QChar(0x4E2D))}},
       QStringLiteral("「a.md」205 KB，超过上限 200 KB（单个文件）—— 先精简一下")},
      {"2 MiB and more", heavy, QStringLiteral("整个 skill 2200 KB，超过上限 2048 KB（所有文件加一起）—— 把附属文件精简一下再传")},
  };
  for (const Case& c : cases) EXPECT_EQ(uploadFilesProblem(c.files), c.problem) << c.what;
}

TEST(PlazaRules, SizeAndFeedbackTexts) {
  // Below 1024 the size is given in bytes, above that in KB rounded to the nearest: 1535 / 1024 is
  // just under 1.5 and gives 1, 1536 / 1024 is 1.5 and gives 2. There is no step to MB, so 2 MiB
  // reads 2048 KB.
  for (const auto& [bytes, text] : QList<QPair<qint64, QString>>{{800, QStringLiteral("800 B")},
                                                                 {1023, QStringLiteral("1023 B")},
                                                                 {1024, QStringLiteral("1 KB")},
                                                                 {1535, QStringLiteral("1 KB")},
                                                                 {1536, QStringLiteral("2 KB")},
                                                                 {204800, QStringLiteral("200 KB")},
                                                                 {2097152, QStringLiteral("2048 KB")}})
    EXPECT_EQ(plazaSizeText(bytes), text) << bytes;
  // Three votes for and one against still read as no feedback; with a second vote against, the
  // counts appear. The card then shows the favourable count alone, the longer text both.
  PlazaSkill s;
  s.usefulCount = 3;
  s.notUsefulCount = 1;
  EXPECT_EQ(plazaCardFeedbackText(s), QStringLiteral("暂无反馈"));
  EXPECT_EQ(plazaFeedbackText(s), QStringLiteral("暂无反馈"));
  s.notUsefulCount = 2;
  EXPECT_EQ(plazaCardFeedbackText(s), QStringLiteral("好用 3 人"));
  EXPECT_EQ(plazaFeedbackText(s), QStringLiteral("好用 3 人 · 不好用 2 人"));
}

class PlazaUploadFiles : public SkillsTest {};

TEST_F(PlazaUploadFiles, OnlyTheSkillsOwnTextFilesTravel) {
  auto store = makeStore();
  const QString folder = root() + QStringLiteral("/writer");
  putSkill(QStringLiteral("writer"), "# 写手\n");
  put(folder, QStringLiteral("references/a.md"), "参考");
  // The upper-case ending shows that the file type is recognised whatever its case.
  put(folder, QStringLiteral("notes.TXT"), "笔记");
  put(folder, QStringLiteral(".plaza-sync.json"), R"({"id":"e1","version":1})");
  put(folder, QStringLiteral("manifest.json"), "{}");
  put(folder, QStringLiteral("install-metadata.json"), "{}");
  // Reserved names count at the top level alone: this manifest travels, while the one beside
  // SKILL.md stays behind.
  put(folder, QStringLiteral("docs/manifest.json"), "{}");
  // The content is plain ASCII, so it is the file type that keeps this one out.
  put(folder, QStringLiteral("draft.docx"), "PK");
  put(folder, QStringLiteral(".hidden/x.md"), "藏");
  // The byte E9 with nothing after it is not valid UTF-8. The file is left out, and the rest of
  // the skill still travels.
  put(folder, QStringLiteral("latin1.md"), QByteArray("caf\xe9"));
  const auto files = runTask(loadUploadFiles(store.get(), QStringLiteral("writer")));
  ASSERT_TRUE(files);
  QStringList paths;
  for (const auto& f : *files) paths << f.first;
  // The list is compared with its order, so the order in which files are sent is part of the rule.
  EXPECT_EQ(paths, (QStringList{QStringLiteral("SKILL.md"), QStringLiteral("docs/manifest.json"), QStringLiteral("notes.TXT"),
                                QStringLiteral("references/a.md")}));

  // A folder whose only file is not UTF-8 has nothing to send.
  put(root() + QStringLiteral("/broken"), QStringLiteral("SKILL.md"), QByteArray("\xff\xfe"));
  EXPECT_FALSE(runTask(loadUploadFiles(store.get(), QStringLiteral("broken"))));
  // A folder that does not exist gives the same empty result as one with nothing to send.
  EXPECT_FALSE(runTask(loadUploadFiles(store.get(), QStringLiteral("missing"))));

  // The folder a submission's sync record points at.
  putSkill(QStringLiteral("renamed"), "# x\n");
  put(root() + QStringLiteral("/renamed"), QStringLiteral(".plaza-sync.json"), R"({"id":"sub-7","version":2})");
  // The match is made on the id inside the record, with blanks around the wanted id ignored; the
  // result is the folder's name.
  EXPECT_EQ(runTask(findFolderBySyncedId(store.get(), QStringLiteral(" sub-7 "))), QStringLiteral("renamed"));
  EXPECT_FALSE(runTask(findFolderBySyncedId(store.get(), QStringLiteral("sub-8"))));
}

}  // namespace
