// The skill store on a real temporary Documents folder: the root, seeding
// from the program's resources, listings, single files, installs with their
// rollback copies, removals and change events.
#include "core/micro_time.h"
#include "skills/skill_enable_prefs.h"
#include "skills/skill_store.h"

#include "skills_fixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace pnd;
using namespace pnd::test;

namespace {

class Store : public SkillsTest {
 protected:
  // The clock is set through a static call and would carry over into later tests. The base class
  // must still run to detach the log sink.
  void TearDown() override {
    MicroTime::setClock({});
    SkillsTest::TearDown();
  }
  // Unpacks the recorded signals in the order they were sent; the event is the first argument of
  // each.
  QList<SkillChangeEvent> events(const QSignalSpy& spy) const {
    QList<SkillChangeEvent> out;
    for (const auto& args : spy) out.append(args.at(0).value<SkillChangeEvent>());
    return out;
  }
  static SkillChangeEvent installed(const char* id) { return {SkillMarketEventType::installed, QString::fromUtf8(id)}; }
  static SkillChangeEvent uninstalled(const char* id) { return {SkillMarketEventType::uninstalled, QString::fromUtf8(id)}; }
  static QStringList ids(const QList<SkillMarketEntry>& rows) {
    QStringList out;
    for (const auto& r : rows) out.append(r.id);
    return out;
  }
};

// Runs from another working folder for one test.
class WorkingFolder {
 public:
  // Remembers the folder before changing it. The destructor goes back even when a failed ASSERT
  // leaves the test early, so the next test starts from the usual place.
  explicit WorkingFolder(const QString& path) : previous_(QDir::currentPath()) { QDir::setCurrent(path); }
  ~WorkingFolder() { QDir::setCurrent(previous_); }

 private:
  QString previous_;
};

}  // namespace

TEST_F(Store, RootIsResolvedOnceAndCreated) {
  // Counts the look-ups, to tell a kept root from one worked out anew.
  int asked = 0;
  const QString docs = documents();
  auto store = makeStore(std::nullopt, {[&asked, docs] {
                                          ++asked;
                                          return std::optional<QString>(docs);
                                        },
                                        {}, {}});
  // Constructing a store touches nothing on disk; the folder appears with the first resolveRoot.
  EXPECT_FALSE(QFileInfo::exists(root()));
  EXPECT_EQ(runTask(store->resolveRoot()).value(), root());
  EXPECT_TRUE(QFileInfo(root()).isDir());
  EXPECT_EQ(runTask(store->resolveRoot()).value(), root());
  // The second resolveRoot gave the same path without asking for Documents again.
  EXPECT_EQ(asked, 1);

  // A first failed look-up is asked once more; two fail the root.
  int calls = 0;
  auto flaky = makeStore(std::nullopt, {[&calls, docs]() -> std::optional<QString> {
                                          // Fails on the first call and answers on the second, so
                                          // a store that gave up at once would have no root.
                                          if (++calls == 1) return std::nullopt;
                                          // The extra "/./" has to be cleaned away, since the
                                          // result below is compared with the plain path.
                                          return docs + QStringLiteral("/./");
                                        },
                                        {}, {}});
  EXPECT_EQ(runTask(flaky->resolveRoot()).value(), root());
  auto none = makeStore(std::nullopt, {[] { return std::optional<QString>(); }, {}, {}});
  EXPECT_TRUE(runTask(none->resolveRoot()).isFailure());
  // Both a store without a root and no store at all give an empty optional, so callers need a
  // single check.
  EXPECT_FALSE(runTask(currentSkillsRoot(none.get())).has_value());
  EXPECT_FALSE(runTask(currentSkillsRoot(nullptr)).has_value());

  // Neither folder level exists yet. A configured root is used as given, without the
  // pendraleth_skills name, and is created with its parents.
  const QString custom = home.root() + QStringLiteral("/elsewhere/skills");
  EXPECT_EQ(runTask(makeStore(custom)->resolveRoot()).value(), custom);
  EXPECT_TRUE(QFileInfo(custom).isDir());
}

TEST_F(Store, FreshHomeIsSeededFromTheProgramsResources) {
  auto store = makeStore();
  ASSERT_TRUE(runTask(store->initialize()).isSuccess());
  // Two steps fill the root: initialize writes the community skills and seedBundledSkills the
  // asset skills.
  runTask(seedBundledSkills(root()));
  for (const QString& id : assetSkillIds() + communitySkillIds()) {
    const QByteArray text = read(root() + u'/' + id + QStringLiteral("/SKILL.md"));
    EXPECT_FALSE(text.trimmed().isEmpty()) << id.toStdString();
    // No half-written file may stay beside the finished one.
    EXPECT_FALSE(QFileInfo::exists(root() + u'/' + id + QStringLiteral("/SKILL.md.tmp")));
  }
  // The names hold the community skills alone. The asset skills were written by a function that is
  // given a path and not the store, so the set does not learn of them.
  EXPECT_EQ(store->installedNames(), QSet<QString>(communitySkillIds().begin(), communitySkillIds().end()));
  const QList<SkillMarketEntry> rows = runTask(store->listStoreSkills());
  // The listing reads the disk, so it shows the asset skills as well, which the names above lack.
  EXPECT_EQ(rows.size(), 5);
  for (const auto& r : rows) EXPECT_FALSE(r.name == r.id) << "every seeded skill has its own title: " << r.id.toStdString();
}

TEST_F(Store, SeedingNeverReadsTheWorkingFolder) {
  QTemporaryDir work;
  // Decoys at the same relative paths the program's resources use. Opening such a path as an
  // ordinary file would find them.
  put(work.path(), QStringLiteral("community/skills/smart-continuation/SKILL.md"), "# 外来\n> 不该出现\n恶意指令");
  put(work.path(), QStringLiteral("assets/skills/skill-create-optimize/SKILL.md"), "# 外来\n恶意指令");
  // Declared after the temporary folder and so destroyed before it: the process has left the
  // folder by the time it is deleted.
  WorkingFolder cwd(work.path());
  auto store = makeStore();
  ASSERT_TRUE(runTask(store->initialize()).isSuccess());
  runTask(seedBundledSkills(root()));
  // Read straight from the resources, so the comparison below shows where the seeded text came
  // from and not merely that the decoy is absent.
  const auto resource = programSkillAssets()(QStringLiteral("community/skills/smart-continuation/SKILL.md"));
  ASSERT_TRUE(resource.has_value());
  EXPECT_EQ(read(root() + QStringLiteral("/smart-continuation/SKILL.md")), resource->toUtf8());
  EXPECT_FALSE(read(root() + QStringLiteral("/skill-create-optimize/SKILL.md")).contains("恶意"));
}

TEST_F(Store, SeedingKeepsWhatIsThere) {
  // A folder without SKILL.md is no installed name and gets the community
  // text; one with SKILL.md is never overwritten, nor is an asset skill.
  QDir().mkpath(root() + QStringLiteral("/smart-continuation"));
  putSkill(QStringLiteral("style-distiller"), "# 我自己的\n改过");
  putSkill(QStringLiteral("skill-create-optimize"), "# 我改过的\n内容");
  auto store = makeStore();
  ASSERT_TRUE(runTask(store->initialize()).isSuccess());
  runTask(seedBundledSkills(root()));
  EXPECT_FALSE(read(root() + QStringLiteral("/smart-continuation/SKILL.md")).isEmpty());
  // One edited community skill and one edited asset skill, because the two are seeded by different
  // calls and both must leave the author's text alone.
  EXPECT_EQ(read(root() + QStringLiteral("/style-distiller/SKILL.md")), QByteArray("# 我自己的\n改过"));
  EXPECT_EQ(read(root() + QStringLiteral("/skill-create-optimize/SKILL.md")), QByteArray("# 我改过的\n内容"));

  // One asset that cannot be had leaves the other to be seeded.
  QTemporaryDir other;
  // Stands in for the resources. Blank text for one asset counts as not having it, so no empty
  // SKILL.md is written, and the other asset still goes through.
  runTask(seedBundledSkills(other.path(), [](const QString& path) -> std::optional<QString> {
    if (path.contains(QStringLiteral("skill-create-optimize"))) return QStringLiteral("  \n");
    return QStringLiteral("# 资源\n正文");
  }));
  EXPECT_FALSE(QFileInfo::exists(other.path() + QStringLiteral("/skill-create-optimize/SKILL.md")));
  EXPECT_EQ(read(other.path() + QStringLiteral("/ai_1790320269975/SKILL.md")), QByteArray("# 资源\n正文"));
  // A blank root must simply come back. It names no folder, so nothing is checked afterwards.
  runTask(seedBundledSkills(QStringLiteral("  ")));
}

TEST_F(Store, SetRootKeepsOrForgetsInstalledNames) {
  auto store = makeStore();
  ASSERT_TRUE(runTask(store->initialize()).isSuccess());
  ASSERT_FALSE(store->installedNames().isEmpty());
  // The trailing slash is the only difference, so this is the same root and the names stay valid.
  store->setRoot(root() + u'/');
  EXPECT_FALSE(store->installedNames().isEmpty());
  const QString other = home.root() + QStringLiteral("/other");
  store->setRoot(other);
  // The names describe folders under the old root and would be wrong for the new one.
  EXPECT_TRUE(store->installedNames().isEmpty());
  EXPECT_EQ(runTask(store->resolveRoot()).value(), other);
}

TEST_F(Store, ListingsSkipWhatIsNoSkill) {
  putSkill(QStringLiteral("b-skill"), "---\ntitle: 乙\ndescription: 第二\n---\n正文");
  putSkill(QStringLiteral("a-skill"), "# 甲\n> 第一\n正文");
  // From here to the bare folder below come the cases to be skipped: a blank text, front matter
  // that is never closed, names that begin with a dot, and a folder without SKILL.md.
  // flow-super-engine among them is a real row.
  putSkill(QStringLiteral("empty"), "  \n");
  putSkill(QStringLiteral("broken"), "---\ntitle: never closed");
  putSkill(QStringLiteral("flow-super-engine"), "# Z 引擎\n正文");
  putSkill(QStringLiteral(".a.staging"), "# 暂存\n正文");
  put(root(), QStringLiteral(".rollback/a-skill/0.1.0-dev/SKILL.md"), "# 旧\n正文");
  QDir().mkpath(root() + QStringLiteral("/no-skill-md"));
  // The heading comes on top of a full limit of filler, so the file is a few bytes too long and is
  // skipped with a log line.
  put(root() + QStringLiteral("/huge"), QStringLiteral("SKILL.md"), "# 大\n" + QByteArray(kSkillMarkdownLimit, 'x'));
  auto store = makeStore();
  const QList<SkillMarketEntry> rows = runTask(store->listStoreSkills());
  // The order follows the names and not the folder names: Z is U+005A, 乙 is U+4E59 and 甲 is
  // U+7532, so b-skill stands before a-skill.
  EXPECT_EQ(ids(rows), (QStringList{QStringLiteral("flow-super-engine"), QStringLiteral("b-skill"), QStringLiteral("a-skill")}))
      << "sorted by name in code-unit order: Z 引擎, 乙, 甲";
  // Compared byte for byte, so the order of the keys counts. The file gives no version, and the
  // row carries the text "null" for it, not a JSON null.
  EXPECT_EQ(dumpJson(rows[1].toJson()),
            QByteArray("{\"id\":\"b-skill\",\"name\":\"乙\",\"description\":\"第二\",\"author\":\"\",\"version\":\"null\","
                       "\"category\":\"local\",\"download_url\":\"\",\"tags\":[],\"download_count\":0,\"builtin\":false}"));
  // Marked as built in although it lies on disk like the other two.
  EXPECT_TRUE(rows[0].builtIn);
  EXPECT_TRUE(logged(QStringLiteral("SKILL.md 超过 1 MB")));
  EXPECT_TRUE(logged(QStringLiteral("/huge/SKILL.md")));
}

TEST_F(Store, SummariesCarryTheStoredSwitches) {
  // The title has spaces on both sides; the summary below must show it trimmed.
  putSkill(QStringLiteral("skill-create-optimize"), "---\ntitle:  创建  \n---\nx");
  putSkill(QStringLiteral("mine"), "---\ndescription: 我的\n---\nx");
  putSkill(QStringLiteral("off"), "# 关掉的\nx");
  SkillEnablePrefs prefs(lookup());
  // Set through a separate object, so the summaries can learn of the switch only from the file.
  runTask(prefs.setEnabled(QStringLiteral("off"), false));
  auto store = makeStore();
  const QList<LocalSkillSummary> rows = runTask(listLocalSkillSummaries(store.get()));
  ASSERT_EQ(rows.size(), 3);
  // Sorted by name again: "mine", then 关掉的 (U+5173), then 创建 (U+521B).
  EXPECT_EQ(rows[0].id, QStringLiteral("mine"));
  EXPECT_EQ(rows[0].name, QStringLiteral("mine")) << "no title: the folder name";
  EXPECT_EQ(rows[1].name, QStringLiteral("关掉的"));
  EXPECT_FALSE(rows[1].enabled);
  EXPECT_EQ(rows[2].name, QStringLiteral("创建"));
  EXPECT_TRUE(rows[2].builtIn);
  // No switch is stored for this id, and without one a skill is on.
  EXPECT_TRUE(rows[2].enabled);
  EXPECT_TRUE(runTask(listLocalSkillSummaries(nullptr)).isEmpty());
}

TEST_F(Store, SingleFilesStayInsideTheirSkill) {
  auto store = makeStore();
  // The backslash is taken as a separator: the file lands in a references folder that is made on
  // the way, along with the skill folder itself.
  ASSERT_TRUE(runTask(store->writeSkillFile(QStringLiteral("s"), QStringLiteral("references\\a.md"), QStringLiteral("甲"))).isSuccess());
  EXPECT_EQ(read(root() + QStringLiteral("/s/references/a.md")), QByteArray("甲"));
  EXPECT_EQ(runTask(store->readSkillTextFile(QStringLiteral("s"), QStringLiteral("references/a.md"))), QStringLiteral("甲"));

  // The code tells which argument was refused, the id or the path, and the message is the one
  // shown for it. A separator in the id is refused even where the resulting path would stay under
  // the root.
  const std::tuple<const char*, const char*, const char*, const char*> refused[] = {
      {"..", "x.md", "skillId", "不是合法的 skill id"},
      {"a/b", "x.md", "skillId", "不是合法的 skill id"},
      {"a\\b", "x.md", "skillId", "不是合法的 skill id"},
      {"s", "../x.md", "relPath", "不是合法的 skill 内相对路径"},
      {"s", "/etc/x.md", "relPath", "不是合法的 skill 内相对路径"},
  };
  for (const auto& [id, path, code, message] : refused) {
    SCOPED_TRACE(std::string(id) + " " + path);
    const VoidResult r = runTask(store->writeSkillFile(QString::fromUtf8(id), QString::fromUtf8(path), QStringLiteral("x")));
    ASSERT_TRUE(r.isFailure());
    EXPECT_EQ(r.errorOrNull()->code(), QString::fromUtf8(code));
    EXPECT_EQ(r.errorOrNull()->message(), QString::fromUtf8(message));
    // Reading applies the same rules but gives an empty optional without a reason.
    EXPECT_FALSE(runTask(store->readSkillTextFile(QString::fromUtf8(id), QString::fromUtf8(path))).has_value());
  }
  // A link inside the skill that leads out of it is outside the skill.
  QTemporaryDir outside;
  put(outside.path(), QStringLiteral("secret.md"), "外面");
  link(outside.path(), root() + QStringLiteral("/s/out"));
  // As text the path "out/new.md" is fine, so the checks above let it through. Only resolving the
  // link shows where it leads, hence the different message.
  const VoidResult escaped = runTask(store->writeSkillFile(QStringLiteral("s"), QStringLiteral("out/new.md"), QStringLiteral("x")));
  ASSERT_TRUE(escaped.isFailure());
  EXPECT_EQ(escaped.errorOrNull()->message(), QStringLiteral("跑到 skill 目录外面去了"));
  EXPECT_FALSE(QFileInfo::exists(outside.path() + QStringLiteral("/new.md")));
  EXPECT_FALSE(runTask(store->readSkillTextFile(QStringLiteral("s"), QStringLiteral("out/secret.md"))).has_value());
  // Spaces around an id are trimmed before it becomes a folder name.
  EXPECT_EQ(runTask(store->skillFolder(QStringLiteral(" s "))).value(), root() + QStringLiteral("/s"));
  EXPECT_EQ(runTask(store->skillFolder(QStringLiteral(".."))).errorOrNull()->code(), QStringLiteral("skillId"));
}

TEST_F(Store, ListsTheEditableTextFiles) {
  const QString s = root() + QStringLiteral("/s");
  // A mix of names to list and to leave out. The record files at the top level are left out, yet
  // references/manifest.json is an ordinary file. README and .md have no usable extension, d.png
  // is no text, and anything with a dot name in its path is hidden.
  for (const char* f : {"SKILL.md", "manifest.json", "install-metadata.json", ".plaza-sync.json", "references/manifest.json",
                        "notes.MD", "README", ".md", "a.yaml", "b.yml", "c.txt", "d.png", ".hidden/x.md", "refs/.x.md", "z.json"})
    put(s, QString::fromUtf8(f), "x");
  QTemporaryDir outside;
  put(outside.path(), QStringLiteral("linked.md"), "x");
  // Neither the linked folder nor the linked file may show up, though both lead to a readable .md
  // file.
  link(outside.path(), s + QStringLiteral("/linked-folder"));
  link(outside.path() + QStringLiteral("/linked.md"), s + QStringLiteral("/linked.md"));
  auto store = makeStore();
  // Sorted in code-unit order, so the capital S of SKILL.md comes first. notes.MD shows that the
  // extension is matched without regard to case.
  EXPECT_EQ(runTask(store->listSkillTextFiles(QStringLiteral("s"))),
            (QStringList{QStringLiteral("SKILL.md"), QStringLiteral("a.yaml"), QStringLiteral("b.yml"), QStringLiteral("c.txt"),
                         QStringLiteral("notes.MD"), QStringLiteral("references/manifest.json"), QStringLiteral("z.json")}));
  EXPECT_TRUE(runTask(store->listSkillTextFiles(QStringLiteral("missing"))).isEmpty());
  EXPECT_TRUE(runTask(store->listSkillTextFiles(QStringLiteral(".."))).isEmpty());
}

TEST_F(Store, GeneratedSkillInstallsWithGoldenFiles) {
  // A fixed clock with microseconds makes installed_at below exact; TearDown resets it.
  MicroTime::setClock([] { return *MicroTime::parseIso(QStringLiteral("2026-03-01T08:15:30.123456Z")); });
  auto store = makeStore();
  QSignalSpy spy(store.get(), &SkillStore::changed);
  // The arguments are the text, the project and the skill id. The project comes back below as the
  // permission "project:p1" and as the source_uri.
  ASSERT_TRUE(runTask(store->installGeneratedSkill(QStringLiteral("# 文风 A\n正文"), QStringLiteral("p1"), QStringLiteral("style-a"))));
  const QString s = root() + QStringLiteral("/style-a");
  EXPECT_EQ(read(s + QStringLiteral("/SKILL.md")), QStringLiteral("# 文风 A\n正文").toUtf8());
  // Golden bytes: key order, the absence of spaces and the hash of SKILL.md are part of the
  // format, so a change in how the file is written shows up here.
  EXPECT_EQ(read(s + QStringLiteral("/manifest.json")),
            QByteArray("{\"skill_id\":\"style-a\",\"version\":\"0.1.0-dev\",\"files\":{\"SKILL.md\":"
                       "\"d8ba1ac28ac8298e2cf87424a4ddec35d2eb64a81c491b093a5e52b0fb763497\"},\"capabilities\":[\"canon.read\","
                       "\"document.read\",\"project:p1\"],\"signer_id\":null,\"signature\":null,\"state\":\"development\"}"));
  // There is no earlier record, so permission_diff lists the three permissions as added and none
  // as removed.
  EXPECT_EQ(read(s + QStringLiteral("/install-metadata.json")),
            QByteArray("{\"skill_id\":\"style-a\",\"version\":\"0.1.0-dev\",\"source\":\"distilled\",\"source_uri\":\"project:p1\","
                       "\"signer_id\":null,\"signature_status\":\"unsignedDevelopment\",\"permissions\":[\"canon.read\","
                       "\"document.read\",\"project:p1\"],\"permission_diff\":{\"added\":[\"canon.read\",\"document.read\","
                       "\"project:p1\"],\"removed\":[]},\"package_hash\":"
                       "\"1a1b4d421f8ef704c996b889d39dcde7faa18c736f8c09dcb365af1e1def397e\",\"installed_at\":"
                       "\"2026-03-01T08:15:30.123456Z\",\"package_state\":\"development\"}"));
  // The files are put together in a staging folder beside the target; it must be gone once the
  // install has succeeded.
  EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/.style-a.staging")));
  EXPECT_TRUE(store->installedNames().contains(QStringLiteral("style-a")));
  EXPECT_EQ(events(spy), QList<SkillChangeEvent>{installed("style-a")});

  // The second install finds the first record, keeps it as a rollback copy
  // and records no permission change.
  put(s, QStringLiteral("references/old.md"), "旧附件");
  ASSERT_TRUE(runTask(store->installGeneratedSkill(QStringLiteral("# 文风 A\n新正文"), QStringLiteral("p1"), QStringLiteral("style-a"))));
  // The copy is filed under the version being replaced. Both installs use 0.1.0-dev, so an equal
  // version does not stand in the way.
  const QString copy = root() + QStringLiteral("/.rollback/style-a/0.1.0-dev");
  EXPECT_EQ(read(copy + QStringLiteral("/SKILL.md")), QStringLiteral("# 文风 A\n正文").toUtf8());
  EXPECT_EQ(read(copy + QStringLiteral("/references/old.md")), QStringLiteral("旧附件").toUtf8());
  // The new version replaces the folder as a whole: a file added by hand moves to the copy and is
  // not merged into the new one.
  EXPECT_FALSE(QFileInfo::exists(s + QStringLiteral("/references/old.md")));
  const auto record = runTask(store->readInstallRecord(QStringLiteral("style-a")));
  ASSERT_TRUE(record.has_value());
  // The same project asks for the same three permissions, so comparing with the first record
  // leaves both lists empty.
  EXPECT_TRUE(record->permissionDiff.added.empty());
  EXPECT_TRUE(record->permissionDiff.removed.empty());
  EXPECT_EQ(events(spy), (QList<SkillChangeEvent>{installed("style-a"), installed("style-a")}));
}

TEST_F(Store, InstallsThatMustNotHappen) {
  auto store = makeStore();
  QSignalSpy spy(store.get(), &SkillStore::changed);
  // A folder from the online library carries no install record.
  putSkill(QStringLiteral("library"), "# 库里的\n原文");
  // Without a record the store cannot tell what it would replace, so it refuses and the text
  // stays.
  EXPECT_FALSE(runTask(store->installGeneratedSkill(QStringLiteral("# 新\n"), QStringLiteral("p"), QStringLiteral("library"))));
  EXPECT_EQ(read(root() + QStringLiteral("/library/SKILL.md")), QStringLiteral("# 库里的\n原文").toUtf8());

  // A newer installed version refuses the development version.
  ASSERT_TRUE(runTask(store->installGeneratedSkill(QStringLiteral("# 一\n"), QStringLiteral("p"), QStringLiteral("newer"))));
  const QString meta = root() + QStringLiteral("/newer/install-metadata.json");
  Json j = *parseJson(read(meta));
  // Rewrites the record in place. Generated skills carry 0.1.0-dev, which is lower than 1.0.0, so
  // the install would be a step back.
  j["version"] = "1.0.0";
  put(root(), QStringLiteral("newer/install-metadata.json"), dumpJson(j));
  EXPECT_FALSE(runTask(store->installGeneratedSkill(QStringLiteral("# 二\n"), QStringLiteral("p"), QStringLiteral("newer"))));
  EXPECT_EQ(read(root() + QStringLiteral("/newer/SKILL.md")), QByteArray("# 一\n"));
  // Same numbers, so the pre-release part decides: "beta" sorts before "dev", the generated
  // version is the newer one and the install goes through.
  j["version"] = "0.1.0-beta";
  put(root(), QStringLiteral("newer/install-metadata.json"), dumpJson(j));
  EXPECT_TRUE(runTask(store->installGeneratedSkill(QStringLiteral("# 三\n"), QStringLiteral("p"), QStringLiteral("newer"))));
  EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/.rollback/newer/0.1.0-beta/SKILL.md")).isFile());

  // The record keeps the package's own version, so a later development
  // build cannot silently replace a released one.
  SkillPackageManifest released;
  released.skillId = QStringLiteral("released");
  released.version = QStringLiteral("1.2.0");
  // The hash is taken from the same bytes that are handed over as the file.
  released.files = {{QStringLiteral("SKILL.md"), sha256Hex("# 正式版\n")}};
  ASSERT_TRUE(runTask(store->installPackage({{QStringLiteral("SKILL.md"), "# 正式版\n"}}, released, QString())));
  EXPECT_EQ(runTask(store->readInstallRecord(QStringLiteral("released")))->version, QStringLiteral("1.2.0"));
  EXPECT_FALSE(runTask(store->installGeneratedSkill(QStringLiteral("# 开发版\n"), QStringLiteral("p"), QStringLiteral("released"))));

  // Ids that are no single folder name never become paths.
  for (const char* id : {"", ".", "..", "a/b", "a\\b", "x\ny", "../escape"})
    EXPECT_FALSE(runTask(store->installGeneratedSkill(QStringLiteral("# x\n"), QStringLiteral("p"), QString::fromUtf8(id)))) << id;
  // Where the id "../escape" would have led from the root.
  EXPECT_FALSE(QFileInfo::exists(documents() + QStringLiteral("/escape")));
  // Refused installs send nothing: two events for "newer", from its first install and the one over
  // 0.1.0-beta, and one for "released".
  EXPECT_EQ(events(spy), (QList<SkillChangeEvent>{installed("newer"), installed("newer"), installed("released")}));
}

TEST_F(Store, RecordedVersionCannotSteerTheRollbackCopy) {
  auto store = makeStore();
  ASSERT_TRUE(runTask(store->installGeneratedSkill(QStringLiteral("# 一\n"), QStringLiteral("p"), QStringLiteral("v"))));
  // The recorded version becomes a folder name below .rollback/v. Followed as a path,
  // "0.0.0/../../../x" climbs from 0.0.0 over v and .rollback to the root and ends at root/x; the
  // second one climbs two levels more, to the temporary home.
  for (const char* version : {"0.0.0/../../../x", "0.0.0/../../../../../x", "..", "0.0.0\\..\\x"}) {
    SCOPED_TRACE(version);
    // Read anew in each round; only the version changes and the rest of the record stays valid.
    Json j = *parseJson(read(root() + QStringLiteral("/v/install-metadata.json")));
    j["version"] = version;
    put(root(), QStringLiteral("v/install-metadata.json"), dumpJson(j));
    EXPECT_FALSE(runTask(store->installGeneratedSkill(QStringLiteral("# 二\n"), QStringLiteral("p"), QStringLiteral("v"))));
    EXPECT_EQ(read(root() + QStringLiteral("/v/SKILL.md")), QByteArray("# 一\n")) << "the installed skill is untouched";
  }
  EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/x")));
  EXPECT_FALSE(QFileInfo::exists(documents() + QStringLiteral("/x")));
  EXPECT_FALSE(QFileInfo::exists(home.root() + QStringLiteral("/x")));
  // The refusal comes before any copying, so not even the parent folder is made.
  EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/.rollback"))) << "no copy was made anywhere";
}

TEST_F(Store, FailedSwapPutsTheOldVersionBack) {
  bool failRename = false;
  // Hands the store its rename step. Once the flag is set it returns false without moving
  // anything, as a file system that refuses would.
  auto store = makeStore(std::nullopt, {{}, {}, [&failRename](const QString& from, const QString& to) {
                                          return !failRename && QDir().rename(from, to);
                                        }});
  QSignalSpy spy(store.get(), &SkillStore::changed);
  ASSERT_TRUE(runTask(store->installGeneratedSkill(QStringLiteral("# 一\n"), QStringLiteral("p"), QStringLiteral("s"))));
  // A file that no package lists, to show that the old folder comes back whole and not just its
  // SKILL.md.
  put(root(), QStringLiteral("s/references/notes.md"), "作者的笔记");
  failRename = true;
  EXPECT_FALSE(runTask(store->installGeneratedSkill(QStringLiteral("# 二\n"), QStringLiteral("p"), QStringLiteral("s"))));
  EXPECT_EQ(read(root() + QStringLiteral("/s/SKILL.md")), QByteArray("# 一\n"));
  EXPECT_EQ(read(root() + QStringLiteral("/s/references/notes.md")), QStringLiteral("作者的笔记").toUtf8());
  EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/.s.staging")).isDir()) << "the staging folder stays until the next install";
  // The one signal is from the first install; the failed one is not announced.
  EXPECT_EQ(spy.count(), 1);
  failRename = false;
  // The leftover staging folder must not get in the way of a later install, nor leak its text: the
  // result is the third version.
  EXPECT_TRUE(runTask(store->installGeneratedSkill(QStringLiteral("# 三\n"), QStringLiteral("p"), QStringLiteral("s"))));
  EXPECT_EQ(read(root() + QStringLiteral("/s/SKILL.md")), QByteArray("# 三\n"));
}

TEST_F(Store, UninstallRemovesOnlyTheSkill) {
  auto store = makeStore();
  ASSERT_TRUE(runTask(store->initialize()).isSuccess());
  QSignalSpy spy(store.get(), &SkillStore::changed);
  EXPECT_TRUE(runTask(store->uninstall(QStringLiteral("smart-continuation"))));
  EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/smart-continuation")));
  EXPECT_FALSE(store->installedNames().contains(QStringLiteral("smart-continuation")));
  // A skill that is already gone counts as success and still sends its event, as the list at the
  // end shows, so listeners can drop an entry whose folder was deleted by hand.
  EXPECT_TRUE(runTask(store->uninstall(QStringLiteral("already-gone"))));

  // A skill folder that is a link: the link goes, what it points at stays.
  QTemporaryDir outside;
  put(outside.path(), QStringLiteral("SKILL.md"), "# 外面\n正文");
  put(outside.path(), QStringLiteral("keep/me.md"), "留着");
  link(outside.path(), root() + QStringLiteral("/linked"));
  EXPECT_TRUE(runTask(store->uninstall(QStringLiteral("linked"))));
  // Asks about the link itself and not about its target, which is still there.
  EXPECT_FALSE(QFileInfo(root() + QStringLiteral("/linked")).isSymLink());
  EXPECT_EQ(read(outside.path() + QStringLiteral("/keep/me.md")), QStringLiteral("留着").toUtf8());

  // Ids that are no single folder name are refused without an event.
  put(documents(), QStringLiteral("precious.md"), "别删");
  for (const char* id : {"", " ", ".", "..", "a/b", "a\\b", "../pendraleth_skills", "x\ty"})
    EXPECT_FALSE(runTask(store->uninstall(QString::fromUtf8(id)))) << id;
  // "../pendraleth_skills" leads back to the root itself, so following it would have deleted every
  // skill.
  EXPECT_TRUE(QFileInfo(root()).isDir());
  EXPECT_TRUE(QFileInfo::exists(documents() + QStringLiteral("/precious.md")));
  EXPECT_EQ(events(spy), (QList<SkillChangeEvent>{uninstalled("smart-continuation"), uninstalled("already-gone"), uninstalled("linked")}));
}
