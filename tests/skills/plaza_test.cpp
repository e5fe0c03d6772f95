// The online library client against the maker's loopback API server over
// real HTTP, and the install of what it downloads into a real skills root:
// records read strictly, our own query encoding, bodies, the refresh on
// 40101, nothing sent without a server, folder names that never take a
// foreign folder, refused file maps, and a failed swap that keeps the old.
#include "skills/plaza_client.h"

#include "maker_fake.h"
#include "skills/skill_store.h"
#include "skills_fixture.h"

#include <QSignalSpy>

using namespace pnd;
using namespace pnd::test;

namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(PlazaRecords, ReadingRules) {
  // Missing fields take defaults, here version 1 and source "official", and a null note counts as
  // absent. A fractional count is cut, so 3.9 gives 3, and the number 1 does not pass for a true
  // flag.
  const PlazaSkill s = PlazaSkill::fromJson(parse(R"({"id":"x","author":"甲","downloads":3.9,"rating":4.5,"desktopOnly":1,
      "files":[{"path":"SKILL.md","sizeBytes":10}],"reviewNote":null})"));
  EXPECT_EQ(s.contributor, QStringLiteral("甲"));
  EXPECT_EQ(s.version, 1);
  EXPECT_EQ(s.source, QStringLiteral("official"));
  EXPECT_EQ(s.downloads, 3);
  EXPECT_DOUBLE_EQ(s.rating, 4.5);
  EXPECT_FALSE(s.desktopOnly);
  EXPECT_FALSE(s.reviewNote);
  // The author is a fallback, used when the record has no contributor.
  EXPECT_EQ(PlazaSkill::fromJson(parse(R"({"contributor":"乙","author":"甲"})")).contributor, QStringLiteral("乙"));
  // A wrongly typed field fails the whole reply.
  for (const char* bad : {R"({"name":3})", R"({"tags":[1]})", R"({"files":["a"]})", R"({"files":[{"path":2}]})",
                          R"({"version":"2"})", R"([])"})
    EXPECT_THROW(PlazaSkill::fromJson(parse(bad)), PlazaFormatError) << bad;
  // The strictness reaches into lists: one entry that is not an object fails the page.
  EXPECT_THROW(PlazaPage::fromJson(parse(R"({"items":[1]})")), PlazaFormatError);

  struct Limits {
    const char* json;
    qint64 fileBytes;
  };
  // fileBytes wins over contentBytes, which stands in when fileBytes is missing. Without either,
  // or with limits set to null, the limit is 204,800 bytes.
  for (const Limits& c : {Limits{R"({"limits":{"contentBytes":100000}})", 100000},
                          Limits{R"({"limits":{"contentBytes":100000,"fileBytes":5}})", 5}, Limits{R"({})", 204800},
                          Limits{R"({"limits":null})", 204800}})
    EXPECT_EQ(PlazaLimits::fromJson(parse(c.json)).fileBytes, c.fileBytes) << c.json;
  // Tags are read from the top level of the reply; a list placed inside limits is ignored.
  EXPECT_TRUE(PlazaLimits::fromJson(parse(R"({"limits":{"tags":["a"]}})")).tags.isEmpty());
  // A number written as text is a format error and does not fall back to the default.
  EXPECT_THROW(PlazaLimits::fromJson(parse(R"({"limits":{"maxFiles":"50"}})")), PlazaFormatError);
}

TEST(PlazaRecords, DownloadFileMap) {
  using Map = PlazaFileMap;
  // When files are present the single content field is ignored, and an entry with an empty path is
  // dropped.
  EXPECT_EQ(PlazaDownload::fromJson(parse(R"({"content":"正文","files":[{"path":"SKILL.md","content":"文件"},{"path":"","content":"丢"}]})")).fileMap(),
            (Map{{QStringLiteral("SKILL.md"), QStringLiteral("文件")}}));
  // A reply without a file list still installs, because its content becomes SKILL.md.
  EXPECT_EQ(PlazaDownload::fromJson(parse(R"({"content":"正文"})")).fileMap(), (Map{{QStringLiteral("SKILL.md"), QStringLiteral("正文")}}));
  // For a repeated path the later entry wins.
  EXPECT_EQ(PlazaDownload::fromJson(parse(R"({"files":[{"path":"a.md","content":"1"},{"path":"a.md","content":"2"}]})")).fileMap(),
            (Map{{QStringLiteral("a.md"), QStringLiteral("2")}}));
}

TEST(PlazaRecords, QueryPathsAndFileList) {
  // An unset search text, tag or day range leaves its parameter out altogether.
  EXPECT_EQ(plazaPagePath({{}, QStringLiteral("name"), std::nullopt, QStringLiteral("new"), 0, std::nullopt}),
            QStringLiteral("/skills/plaza?by=name&sort=new&limit=20&offset=0"));
  // An empty tag is left out just like an unset one. A space becomes "+", and the day range goes
  // last.
  EXPECT_EQ(plazaPagePath({QStringLiteral("a b"), QStringLiteral("summary"), QString(), QStringLiteral("hot"), 20, 7}),
            QStringLiteral("/skills/plaza?q=a+b&by=summary&sort=hot&limit=20&offset=20&days=7"));
  // A "+" typed by the user has to become %2B, since a bare "+" in the query stands for a space.
  // "=" and "&" are encoded too, or they would split the value into further parameters.
  EXPECT_EQ(plazaPagePath({QStringLiteral("1+1=2"), QStringLiteral("name"), QStringLiteral("A&B 仙侠"), QStringLiteral("useful"), 0, std::nullopt}),
            QStringLiteral("/skills/plaza?q=1%2B1%3D2&by=name&tag=A%26B+%E4%BB%99%E4%BE%A0&sort=useful&limit=20&offset=0"));
  // In a path a space is %20, not "+", and the slash is encoded so that the id remains one
  // segment.
  EXPECT_EQ(encodePathSegment(QStringLiteral("a/b c")), QStringLiteral("a%2Fb%20c"));
  // Sorted by code, "B.md" would precede "SKILL.md". The expected list puts the main file first
  // and sorts the others, upper case before lower.
  const QMap<QString, QString> files{{QStringLiteral("b.md"), QStringLiteral("b")},
                                     {QStringLiteral("SKILL.md"), QStringLiteral("主")},
                                     {QStringLiteral("B.md"), QStringLiteral("B")}};
  EXPECT_EQ(buildPlazaFileList(files).dump(),
            R"([{"path":"SKILL.md","content":"主"},{"path":"B.md","content":"B"},{"path":"b.md","content":"b"}])");
}

class SkillPlaza : public SkillsTest {
 protected:
  // The order of these members matters: the API takes its address from the running fake, and the
  // client keeps a pointer to the API.
  MakerFake maker;
  LoopbackServerApi api{maker.baseUrl()};
  PlazaClient client{&api};
};

TEST_F(SkillPlaza, NoServerSendsNothing) {
  // From here on, calls must fail before anything reaches the network.
  api.isConfigured = false;
  const auto failure = failureAs<ApiError>(client.fetchPage({{}, QStringLiteral("name"), std::nullopt, QStringLiteral("new"), 0, std::nullopt}));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, QStringLiteral("未配置账号服务器"));
  // The failure carries the network mark, so callers can handle a missing server like one that
  // cannot be reached.
  EXPECT_TRUE(failure->network);
  EXPECT_TRUE(failureAs<ApiError>(client.download(QStringLiteral("x"))));
  EXPECT_TRUE(failureAs<ApiError>(client.remove(QStringLiteral("x"))));
  EXPECT_TRUE(maker.requests().empty());
}

TEST_F(SkillPlaza, CallsOnTheWire) {
  // The first try goes out with the old token and is refused, the renewal supplies the new one,
  // and the call is repeated. That makes two requests and one refresh.
  api.token = QStringLiteral("old");
  api.refreshedToken = QStringLiteral("new");
  // The fake is given the decoded path, although the client sends the id's slash as %2F.
  maker.requireToken("/skills/plaza/a/b/feedback", "new");
  maker.set("/skills/plaza/a/b/feedback", okEnvelope(parse(R"({"usefulCount":4,"notUsefulCount":1,"myFeedback":0})")));
  const PlazaFeedbackResult feedback = runTask(client.sendFeedback(QStringLiteral("a/b"), 0));
  EXPECT_EQ(feedback.usefulCount, 4);
  EXPECT_EQ(api.refreshes, 1);
  const auto requests = maker.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Zero is sent as a value of its own; it is not dropped as if it were empty.
  EXPECT_EQ(requests.back().body, R"({"value":0})");
  EXPECT_EQ(requests.back().headers.find("Authorization")->second, "Bearer new");

  maker.set("/skills/plaza", okEnvelope(parse(R"({"id":"s1","slug":"writer","status":"pending","version":2})")));
  const PlazaSkill published = runTask(client.publish({{QStringLiteral("SKILL.md"), QStringLiteral("主")}}, QStringLiteral("写手"),
                                                      QStringLiteral("writer"), QStringLiteral("简介"), {QStringLiteral("仙侠")}));
  EXPECT_EQ(published.status, QStringLiteral("pending"));
  // The body is compared as text, so the order of the fields counts. desktopOnly is added by the
  // client, as the caller passes nothing for it.
  EXPECT_EQ(maker.requests().back().body,
            R"({"slug":"writer","name":"写手","summary":"简介","tags":["仙侠"],"files":[{"path":"SKILL.md","content":"主"}],"desktopOnly":true})");

  // A reply that does not fit the records is no ApiError, and says so.
  maker.set("/skills/plaza/mine", okEnvelope(parse(R"({"items":[{"name":7}]})")));
  EXPECT_TRUE(failureAs<PlazaFormatError>(client.fetchMine()));
  // A refusal by the server is an ApiError and keeps the server's own message for the user.
  maker.set("/skills/plaza/mine", failEnvelope(403, "需要先绑定手机号", "40300"));
  const auto refused = failureAs<ApiError>(client.fetchMine());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, QStringLiteral("需要先绑定手机号"));
}

TEST_F(SkillPlaza, DownloadBesideForeignFolder) {
  auto store = makeStore();
  // This folder has no sync record, so it belongs to the user and must not be taken over.
  putSkill(QStringLiteral("writer"), "# 别人的写手\n");
  maker.set("/skills/plaza/e1/download",
            okEnvelope(parse(R"({"slug":"writer","files":[{"path":"SKILL.md","content":"# 技能库的写手\n"},{"path":"references/a.md","content":"参考"}]})")));
  QSignalSpy installed(store.get(), &SkillStore::changed);
  // In the first round "writer" is foreign, so the entry goes to "writer-2" and gets its record
  // there. The second round recognises that record and updates the same folder. If the record were
  // not written, the second round would move on to "writer-3".
  for (int round = 0; round < 2; ++round) {
    const PlazaDownload download = runTask(client.download(QStringLiteral("e1")));
    const auto name = runTask(store->findInstallFolderName(QStringLiteral("e1"), download.slug));
    ASSERT_EQ(name, QStringLiteral("writer-2")) << "round " << round;
    EXPECT_TRUE(runTask(store->installFromLibrary(*name, download.fileMap())).isSuccess());
    EXPECT_TRUE(runTask(store->writePlazaSync(QStringLiteral("e1"), *name, 3)));
  }
  // Two installs and two sync records give two signals, so writing a record does not announce a
  // change.
  EXPECT_EQ(installed.count(), 2);
  EXPECT_EQ(read(root() + QStringLiteral("/writer/SKILL.md")), QByteArray("# 别人的写手\n"));
  EXPECT_EQ(read(root() + QStringLiteral("/writer-2/references/a.md")), QByteArray("参考"));
  const auto record = parseJson(read(root() + QStringLiteral("/writer-2/.plaza-sync.json")));
  ASSERT_TRUE(record);
  QStringList keys;
  // The keys are collected in the order the file holds them, so the comparison below covers that
  // order as well.
  for (const auto& [k, v] : record->items()) keys << QString::fromStdString(k);
  EXPECT_EQ(keys, (QStringList{QStringLiteral("id"), QStringLiteral("version"), QStringLiteral("slug"), QStringLiteral("syncedAt")}));
  EXPECT_EQ(runTask(store->readPlazaSync(QStringLiteral("writer-2")))->version, 3);
}

TEST_F(SkillPlaza, InstallFolderNames) {
  auto store = makeStore();
  // Occupies "full" and "full-2" to "full-50", fifty folders without a record. The search then
  // gives up and returns no name.
  for (int n = 1; n <= 50; ++n) putSkill(n == 1 ? QStringLiteral("full") : QStringLiteral("full-%1").arg(n), "# x\n");
  putSkill(QStringLiteral("mine"), "# x\n");
  // The version is text with a trailing space, and the record is still accepted as belonging to
  // e1.
  put(root() + QStringLiteral("/mine"), QStringLiteral(".plaza-sync.json"), R"({"id":"e1","version":"3 "})");
  putSkill(QStringLiteral("other"), "# x\n");
  put(root() + QStringLiteral("/other"), QStringLiteral(".plaza-sync.json"), R"({"id":"e9","version":1})");
  putSkill(QStringLiteral("zero"), "# x\n");
  // The id matches, but version 0 does not make a valid record, so the folder counts as foreign
  // and the name becomes "zero-2".
  put(root() + QStringLiteral("/zero"), QStringLiteral(".plaza-sync.json"), R"({"id":"e1","version":0})");
  struct Case {
    QString wanted;
    std::optional<QString> name;
  };
  // A free name, or a folder already tied to e1, is used as it is; a foreign folder leads to the
  // next free number. Names that are not a single plain folder name, such as "a/b", ".." or empty
  // text, give no result.
  for (const Case& c : {Case{QStringLiteral("fresh"), QStringLiteral("fresh")}, Case{QStringLiteral("mine"), QStringLiteral("mine")},
                        Case{QStringLiteral("other"), QStringLiteral("other-2")}, Case{QStringLiteral("zero"), QStringLiteral("zero-2")},
                        Case{QStringLiteral("full"), std::nullopt}, Case{QStringLiteral("a/b"), std::nullopt},
                        Case{QStringLiteral(".."), std::nullopt}, Case{QString(), std::nullopt}})
    EXPECT_EQ(runTask(store->findInstallFolderName(QStringLiteral("e1"), c.wanted)), c.name) << c.wanted.toStdString();
  // A record goes into an existing folder directly under the root. Names leading elsewhere are
  // refused, and a missing folder is not created for it.
  EXPECT_FALSE(runTask(store->writePlazaSync(QStringLiteral("e1"), QStringLiteral(".."), 1)));
  EXPECT_FALSE(runTask(store->writePlazaSync(QStringLiteral("e1"), QStringLiteral("a/b"), 1)));
  EXPECT_FALSE(runTask(store->writePlazaSync(QStringLiteral("e1"), QStringLiteral("missing"), 1)));
}

TEST_F(SkillPlaza, RefusedFileMaps) {
  auto store = makeStore();
  const QString main = QStringLiteral("SKILL.md");
  const QString body = QStringLiteral("# 主\n");
  using Map = QList<QPair<QString, QString>>;
  Map fifty{{main, body}};
  for (int i = 1; i < 50; ++i) fifty.append({QStringLiteral("r/%1.md").arg(i), QStringLiteral("x")});
  Map fiftyOne = fifty;
  fiftyOne.append({QStringLiteral("r/last.md"), QStringLiteral("x")});
  struct Case {
    const char* what;
    Map files;
    bool ok;
  };
  // The size limit counts UTF-8 bytes, so 70,000 Chinese characters are 210,000 bytes and too
  // many. Reserved names are refused at the top level but allowed in a subfolder. The wide space
  // U+3000 and the no-break space U+00A0 are treated like ordinary blanks: "SKILL.md" followed by
  // U+00A0 would otherwise end up as a second text for the main file.
  const QList<Case> cases = {
      {"204800 bytes", {{main, QString(204800, u'a')}}, true},
      {"one byte more", {{main, QString(204801, u'a')}}, false},
      {"70000 Chinese characters", {{main, QString(70000, QChar(0x4E2D))}}, false},
      {"50 files", fifty, true},
      {"51 files", fiftyOne, false},
      {"climbing", {{main, body}, {QStringLiteral("../x.md"), body}}, false},
      {"drive", {{main, body}, {QStringLiteral("C:/x.md"), body}}, false},
      {"absolute", {{main, body}, {QStringLiteral("/x.md"), body}}, false},
      {"backslash without SKILL.md", {{QStringLiteral("sub\\notes.md"), body}}, false},
      {"hidden segment", {{main, body}, {QStringLiteral("refs/.hooks/x.md"), body}}, false},
      {"control character", {{main, body}, {QStringLiteral("a\tb.md"), body}}, false},
      {"top-level manifest", {{main, body}, {QStringLiteral("manifest.json"), QStringLiteral("{}")}}, false},
      {"nested manifest", {{main, body}, {QStringLiteral("docs/manifest.json"), QStringLiteral("{}")}}, true},
      // Checked as written: trimming must not turn a refused path into an
      // accepted one, nor an accepted one into a reserved file or a dot folder.
      {"manifest after a space", {{main, body}, {QStringLiteral(" manifest.json"), QStringLiteral("{}")}}, false},
      {"metadata before a space", {{main, body}, {QStringLiteral("install-metadata.json "), QStringLiteral("{}")}}, false},
      {"dot folder after a space", {{main, body}, {QStringLiteral(" .hidden/x.md"), body}}, false},
      {"manifest after a wide space", {{main, body}, {QStringLiteral("\u3000manifest.json"), QStringLiteral("{}")}}, false},
      {"second main file", {{main, body}, {QStringLiteral("SKILL.md\u00A0"), QStringLiteral("# 另一个\n")}}, false},
  };
  for (const Case& c : cases) {
    logs.clear();
    const VoidResult result = runTask(store->installFromLibrary(QStringLiteral("probe"), c.files));
    EXPECT_EQ(result.isSuccess(), c.ok) << c.what;
    if (!c.ok) {
      // Refused whole: nothing of the skill lands, hidden or reserved.
      EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/probe"))) << c.what;
    }
    // Every case starts without the folder. Otherwise one left by an accepted case, such as the 50
    // files, would make the next refusal look as if it had written something.
    removeSkillTree(root() + QStringLiteral("/probe"));
  }
  EXPECT_TRUE(runTask(store->installFromLibrary(QStringLiteral("probe"), {{main, body}, {QStringLiteral("manifest.json"), QStringLiteral("{}")}}))
                  .isFailure());
  // A refusal is reported in the result and also leaves a line in the log under this prefix.
  EXPECT_TRUE(logged(QStringLiteral("[plaza] ")));
}

TEST_F(SkillPlaza, AFailedSwapRestoresTheOldFolder) {
  SkillStore::Options options;
  // Makes every folder rename that goes through this hook fail, so the new version cannot be moved
  // into place.
  options.renameFolder = [](const QString&, const QString&) { return false; };
  auto store = makeStore(std::nullopt, options);
  putSkill(QStringLiteral("writer"), "# 旧版\n");
  // This file is not part of the new version. Finding it afterwards shows that the old folder is
  // kept whole and not mixed with new files.
  put(root() + QStringLiteral("/writer"), QStringLiteral("notes.md"), "旧笔记");
  QSignalSpy events(store.get(), &SkillStore::changed);
  const VoidResult result = runTask(store->installFromLibrary(QStringLiteral("writer"), {{QStringLiteral("SKILL.md"), QStringLiteral("# 新版\n")}}));
  EXPECT_TRUE(result.isFailure());
  EXPECT_EQ(read(root() + QStringLiteral("/writer/SKILL.md")), QByteArray("# 旧版\n"));
  EXPECT_EQ(read(root() + QStringLiteral("/writer/notes.md")), QByteArray("旧笔记"));
  // The working folder beside the skill must be gone after a failure too, or it would stay in the
  // skills root.
  EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/.writer.staging")));
  // Nothing has changed for the user, so listeners are not told to reload.
  EXPECT_EQ(events.count(), 0);
}

}  // namespace
