// The registry, its switches, the loader that follows the store, the
// attachment reader, the agent's look-ups and the start-up steps.
#include "skills/local_skill_loader.h"
#include "skills/skill_lookup.h"
#include "skills/skill_registry.h"
#include "skills/skill_services.h"

#include "skills_fixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace pnd;
using namespace pnd::test;

namespace {

// Builds an entry without touching the disk. The body is "正文 " plus the id, so entries with
// different ids differ in their text, and the folder stays empty unless a test passes one. The C
// strings are read as UTF-8 because names and descriptions are partly Chinese.
SkillEntry localEntry(const char* id, const char* name, const char* description, const QString& folder = QString()) {
  return SkillEntry::fromLocal(LocalSkill(
      SkillDocument{QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(description), QStringLiteral("正文 ") + QString::fromUtf8(id)},
      folder));
}

// Adds a registry maker, the path of the switches file and id lists to the shared fixture. The
// Documents look-up comes from SkillsTest, so a registry made here and a store from makeStore work
// on the same temporary home.
class Registry : public SkillsTest {
 protected:
  // Registering the built-ins first puts flow-super-engine at index 0, and the order checks below
  // count on that. A test that wants exact counts without it constructs SkillRegistry itself.
  std::unique_ptr<SkillRegistry> makeRegistry() {
    auto r = std::make_unique<SkillRegistry>(lookup());
    r->registerBuiltIns();
    return r;
  }
  // The switches live beside the skills root, not inside it, so removing skill folders leaves them
  // alone.
  QString prefsFile() const { return documents() + QStringLiteral("/pendraleth_data/skill_enable_prefs.json"); }
  static QStringList ids(const QList<SkillEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out.append(e.id);
    return out;
  }
  // Copies the vector into a QList so that either kind of listing can be compared with one
  // QStringList.
  static QStringList ids(const std::vector<SkillEntry>& entries) { return ids(QList<SkillEntry>(entries.begin(), entries.end())); }
};

}  // namespace

TEST_F(Registry, FindEnabledByIdOrText) {
  auto r = makeRegistry();
  r->registerSkill(localEntry("smart-continuation", "智能续写", "Smart Continuation of the text"));
  // This description holds both other ids. A search that went on to text after finding an exact id
  // switched off would land here, and "off-skill" would give "mentions" instead of nothing.
  r->registerSkill(localEntry("mentions", "提到别人", "see smart-continuation and off-skill"));
  r->registerSkill(localEntry("off-skill", "关掉的", "x"));
  runTask(r->setSkillEnabled(QStringLiteral("off-skill"), false));

  EXPECT_EQ(r->skills().front().id, QStringLiteral("flow-super-engine"));
  // Spaces around the id must not matter.
  EXPECT_EQ(r->findEnabled(QStringLiteral(" flow-super-engine "))->name, QStringLiteral("Pendraleth 超级引擎"));
  // No id reads like this, so the match has to come from a part of the name "Pendraleth 超级引擎".
  EXPECT_EQ(r->findEnabled(QStringLiteral("超级引擎"))->id, QStringLiteral("flow-super-engine"));
  // The name 智能续写 does not contain this word, so matching on names alone would not be enough. The
  // description "Smart Continuation of the text" does contain it.
  EXPECT_EQ(r->findEnabled(QStringLiteral("Continuation"))->id, QStringLiteral("smart-continuation"));
  EXPECT_FALSE(r->findEnabled(QStringLiteral("off-skill")).has_value()) << "an exact id that is off tries nothing else";
  // A part of the name 关掉的. The text search has to pass over entries that are off, just as the id
  // search does.
  EXPECT_FALSE(r->findEnabled(QStringLiteral("关掉")).has_value());
  // Blank input needs its own case: an empty text is contained in every string, so a plain search
  // would hit the first enabled entry.
  EXPECT_FALSE(r->findEnabled(QStringLiteral("  ")).has_value());
  EXPECT_FALSE(r->findEnabled(QStringLiteral("nothing like it")).has_value());

  runTask(r->setSkillEnabled(QStringLiteral("flow-super-engine"), false));
  EXPECT_FALSE(r->findEnabled(QStringLiteral("flow-super-engine")).has_value());
  EXPECT_FALSE(r->findEnabled(QStringLiteral("超级引擎")).has_value());
  // The listing leaves out the two entries that are off and keeps the others in the order they
  // were registered.
  EXPECT_EQ(ids(r->listEnabledSkills()), (QStringList{QStringLiteral("smart-continuation"), QStringLiteral("mentions")}));
  ASSERT_NE(r->find(QStringLiteral("flow-super-engine")), nullptr) << "switched off, still registered";

  // Putting an existing id again keeps its place; removing notifies once.
  QSignalSpy spy(r.get(), &SkillRegistry::changed);
  r->registerSkill(localEntry("smart-continuation", "新名字", ""));
  // Index 1 is the old place of smart-continuation, right behind the built-in. Appending the
  // replacement instead would put "mentions" here.
  EXPECT_EQ(r->skills()[1].name, QStringLiteral("新名字"));
  EXPECT_TRUE(r->unregister(QStringLiteral("mentions")));
  EXPECT_FALSE(r->unregister(QStringLiteral("mentions")));
  // One signal for the replacement and one for the first removal. The second removal finds
  // nothing, returns false and stays silent.
  EXPECT_EQ(spy.count(), 2);
}

TEST_F(Registry, SwitchesBeforeAndAfterTheFileIsRead) {
  // Three kinds of value: a real switch that is off, a text where a boolean belongs, and a switch
  // that is on. Ids the file does not name are covered by "never-seen" below.
  home.writeFile(QStringLiteral("Documents/pendraleth_data/skill_enable_prefs.json"),
                 R"({"version":1,"skills":{"a":false,"b":"no","flow-super-engine":true}})");
  // Made without the built-ins, so the count of two below covers just "a" and "b".
  SkillRegistry r(lookup());
  r.registerSkill(localEntry("a", "A", ""));
  r.registerSkill(localEntry("b", "B", ""));
  EXPECT_EQ(r.listEnabledSkills().size(), 2) << "every skill is on until the switches are read";
  runTask(loadSkillEnablePrefs(&r));
  EXPECT_FALSE(r.isSkillEnabled(QStringLiteral("a")));
  EXPECT_TRUE(r.isSkillEnabled(QStringLiteral("b"))) << "a text is no switch";
  // No entry and no stored switch has this id. The default is on, so a newly installed skill works
  // without a line in the file.
  EXPECT_TRUE(r.isSkillEnabled(QStringLiteral("never-seen")));
}

TEST_F(Registry, SwitchesFileIsWrittenWholeAndSorted) {
  SkillEnablePrefs prefs(lookup());
  // Constructing the prefs must not write; the file first appears with a switch.
  EXPECT_FALSE(QFileInfo::exists(prefsFile()));
  runTask(prefs.setEnabled(QStringLiteral("zeta"), false));
  runTask(prefs.setEnabled(QStringLiteral("alpha"), false));
  // Switching back on stores true instead of dropping the key, which is why alpha still appears in
  // the expected text.
  runTask(prefs.setEnabled(QStringLiteral("alpha"), true));
  // An empty id is ignored on both ways in, the one that saves and the one that sets the flag in
  // memory.
  runTask(prefs.setEnabled(QString(), false));
  prefs.setLocal(QString(), false);
  // Compared byte for byte, so key order and the absence of spaces count. zeta was set first, yet
  // alpha comes first because the keys are sorted.
  EXPECT_EQ(read(prefsFile()), QByteArray(R"({"version":1,"skills":{"alpha":true,"zeta":false}})"));
  EXPECT_FALSE(prefs.flags().contains(QString()));
  // No temporary file may be left beside the finished one.
  EXPECT_FALSE(QFileInfo::exists(prefsFile() + QStringLiteral(".tmp")));

  // A later instance reads them back.
  SkillEnablePrefs again(lookup());
  runTask(again.ensureLoaded());
  EXPECT_FALSE(again.isOn(QStringLiteral("zeta")));
  EXPECT_TRUE(again.isOn(QStringLiteral("alpha")));
}

TEST_F(Registry, SwitchesFileTroublesAreLoggedNotFatal) {
  // The second member is the expected start of the log line, or nullptr where nothing may be
  // logged. Only text that does not parse is reported here; a JSON value of the wrong shape and a
  // blank file simply count as no switches.
  const std::pair<const char*, const char*> files[] = {
      {"{not json", "SkillEnablePrefs: 读取失败，按默认（全部启用）处理 — "},
      {"[1,2]", nullptr},
      {"{\"skills\":[]}", nullptr},
      {"   ", nullptr},
  };
  for (const auto& [content, line] : files) {
    SCOPED_TRACE(content);
    // Cleared in each round, so that logs.first() below belongs to this content and not to the one
    // before.
    logs.clear();
    home.writeFile(QStringLiteral("Documents/pendraleth_data/skill_enable_prefs.json"), content);
    SkillEnablePrefs prefs(lookup());
    runTask(prefs.ensureLoaded());
    // Trouble still ends in the loaded state, with the default of on for an unknown id.
    EXPECT_TRUE(prefs.isLoaded());
    EXPECT_TRUE(prefs.isOn(QStringLiteral("x")));
    EXPECT_EQ(logged(QStringLiteral("读取失败")), line != nullptr);
    if (line) {
      EXPECT_TRUE(logs.first().startsWith(QString::fromUtf8(line))) << logs.first().toStdString();
    }
  }
  logs.clear();
  // A look-up that finds no Documents folder, so there is no path to read from or write to.
  SkillEnablePrefs nowhere([] { return std::optional<QString>(); });
  runTask(nowhere.setEnabled(QStringLiteral("x"), false));
  // The second switch meets the same missing folder; with it, a log size of one shows that the
  // message is not repeated.
  runTask(nowhere.setEnabled(QStringLiteral("y"), false));
  EXPECT_FALSE(nowhere.isOn(QStringLiteral("x"))) << "kept in memory";
  ASSERT_EQ(logs.size(), 1) << "the missing folder is logged once";
  EXPECT_TRUE(logs.first().startsWith(QStringLiteral("SkillEnablePrefs: 拿不到应用数据目录，启用状态只存在内存里 — ")));

  // A data folder that is a file: the switch holds for the session only.
  logs.clear();
  QTemporaryDir blocked;
  // A file takes the name the data folder needs, so the folder cannot be created and the write has
  // to fail although Documents itself was found.
  put(blocked.path(), QStringLiteral("pendraleth_data"), "a file, not a folder");
  const QString docs = blocked.path();
  SkillEnablePrefs stuck([docs] { return std::optional<QString>(docs); });
  runTask(stuck.setEnabled(QStringLiteral("x"), false));
  EXPECT_FALSE(stuck.isOn(QStringLiteral("x")));
  EXPECT_TRUE(logged(QStringLiteral("SkillEnablePrefs: 写入失败，这次开关只在本次会话生效 — ")));
}

TEST_F(Registry, LoaderFollowsTheDiskAndTheStore) {
  putSkill(QStringLiteral("alpha"), "# 阿尔法\n> 一\n正文");
  putSkill(QStringLiteral("beta"), "---\ntitle: 贝塔\n---\n正文");
  // "everything" is no permission the loader accepts, so this skill is left out, while good-perms
  // below has the same layout with canon.write and loads.
  put(root() + QStringLiteral("/bad-perms"), QStringLiteral("SKILL.md"), "# 坏权限\n");
  put(root() + QStringLiteral("/bad-perms"), QStringLiteral("manifest.yaml"), "requires:\n  - everything");
  put(root() + QStringLiteral("/good-perms"), QStringLiteral("SKILL.md"), "# 好权限\n");
  put(root() + QStringLiteral("/good-perms"), QStringLiteral("manifest.yaml"), "requires:\n  - canon.write");
  // On systems where a backslash may stand in a file name this makes a single folder of that name.
  // The loader is expected to leave it out.
  putSkill(QStringLiteral("back\\slash"), "# 反斜杠\n");
  putSkill(QStringLiteral("unparsable"), "no title");
  const QByteArray heading = "# 大\n";
  // Padding counts bytes, not characters: the file is exactly kSkillMarkdownLimit bytes long and
  // must load. The next one is a single byte longer and must not.
  putSkill(QStringLiteral("at-limit"), heading + QByteArray(kSkillMarkdownLimit - heading.size(), 'x'));
  putSkill(QStringLiteral("over-limit"), heading + QByteArray(kSkillMarkdownLimit - heading.size() + 1, 'x'));
  auto r = makeRegistry();
  LocalSkillLoader loader(r.get());
  // Four load: alpha, at-limit, beta and good-perms. The listing below has five ids because the
  // built-in stands in front, and the loaded ones follow in order of folder name.
  EXPECT_EQ(runTask(loader.loadAll(root())), 4);
  EXPECT_EQ(ids(r->skills()), (QStringList{QStringLiteral("flow-super-engine"), QStringLiteral("alpha"), QStringLiteral("at-limit"),
                                           QStringLiteral("beta"), QStringLiteral("good-perms")}));
  EXPECT_TRUE(logged(QStringLiteral("LocalSkillLoader: SKILL.md 超过 1 MB，这个技能不加载 — ") + root() +
                     QStringLiteral("/over-limit/SKILL.md")));
  QDir(root() + QStringLiteral("/at-limit")).removeRecursively();
  QDir(root() + QStringLiteral("/over-limit")).removeRecursively();
  // The folder went just before, so the entry is dropped by hand too. Otherwise the first rescan
  // would count at-limit as removed.
  r->unregister(QStringLiteral("at-limit"));
  EXPECT_EQ(r->find(QStringLiteral("alpha"))->description, QStringLiteral("一"));
  EXPECT_EQ(r->find(QStringLiteral("alpha"))->local->folder(), root() + QStringLiteral("/alpha"));
  // A folder that does not exist loads nothing and is no reason to empty the registry.
  EXPECT_EQ(runTask(loader.loadAll(home.root() + QStringLiteral("/missing"))), 0);
  EXPECT_NE(r->find(QStringLiteral("alpha")), nullptr) << "entries already registered stay";

  // Rescan: a folder deleted by hand leaves, a new one arrives.
  auto store = makeStore();
  // The numbers read as new, reloaded, removed and total. alpha, beta and good-perms are reloaded;
  // the built-in is not counted in the total.
  EXPECT_EQ(runTask(loader.rescan(root())), (SkillRefreshResult{0, 3, 0, 3}));
  QDir(root() + QStringLiteral("/beta")).removeRecursively();
  putSkill(QStringLiteral("gamma"), "# 伽马\n");
  // gamma is new, alpha and good-perms are reloaded, beta is gone, which leaves three.
  EXPECT_EQ(runTask(loader.rescan(root())), (SkillRefreshResult{1, 2, 1, 3}));
  EXPECT_EQ(r->find(QStringLiteral("beta")), nullptr);
  EXPECT_NE(r->find(QStringLiteral("flow-super-engine")), nullptr);

  // Store events: installs are loaded, removals leave the registry.
  loader.followStore(store.get());
  ASSERT_TRUE(runTask(store->installGeneratedSkill(QStringLiteral("# 新装的\n正文"), QStringLiteral("p"), QStringLiteral("fresh"))));
  // Waits for the registry itself, so the test does not depend on the load being finished when the
  // install task returns.
  ASSERT_TRUE(waitUntil([&] { return r->find(QStringLiteral("fresh")) != nullptr; }));
  EXPECT_EQ(r->find(QStringLiteral("fresh"))->name, QStringLiteral("新装的"));

  // A skill that came by an install event is not the scan's to remove.
  QDir(root() + QStringLiteral("/fresh")).removeRecursively();
  // The three are alpha, gamma and good-perms. fresh is neither counted as removed nor part of the
  // total, although its folder is gone.
  EXPECT_EQ(runTask(loader.rescan(root())), (SkillRefreshResult{0, 3, 0, 3}));
  EXPECT_NE(r->find(QStringLiteral("fresh")), nullptr);

  ASSERT_TRUE(runTask(store->uninstall(QStringLiteral("alpha"))));
  EXPECT_EQ(r->find(QStringLiteral("alpha")), nullptr);

  // A second follow replaces the first subscription; an install that does
  // not load leaves the registry as it was.
  loader.followStore(store.get());
  QSignalSpy spy(r.get(), &SkillRegistry::changed);
  // This folder has been on disk since the start with a text that does not parse. The event
  // reaches the loader, but nothing is registered and nothing is announced.
  store->notifyInstalled(QStringLiteral("unparsable"));
  EXPECT_EQ(spy.count(), 0);
  store->notifyInstalled(QStringLiteral("good-perms"));
  EXPECT_EQ(spy.count(), 1) << "one subscription, one reload";
}

// Whoever shows the list hears of a scan once, however many folders it
// loads or drops; a change outside a batch is announced at once.
TEST_F(Registry, AScanIsAnnouncedOnce) {
  // Thirty folders, s0 to s29, so that one signal per folder could not be mistaken for one per
  // scan.
  for (int i = 0; i < 30; ++i) putSkill(QStringLiteral("s%1").arg(i), QStringLiteral("# 技能 %1\n").arg(i).toUtf8());
  auto r = makeRegistry();
  LocalSkillLoader loader(r.get());
  QSignalSpy spy(r.get(), &SkillRegistry::changed);
  EXPECT_EQ(runTask(loader.loadAll(root())), 30);
  EXPECT_EQ(spy.count(), 1);
  for (int i = 0; i < 10; ++i) QDir(root() + QStringLiteral("/s%1").arg(i)).removeRecursively();
  putSkill(QStringLiteral("new"), "# 新的\n");
  spy.clear();
  // One new folder, s10 to s29 reloaded, s0 to s9 removed: 20 + 1 makes the total of 21.
  EXPECT_EQ(runTask(loader.rescan(root())), (SkillRefreshResult{1, 20, 10, 21}));
  EXPECT_EQ(spy.count(), 1);
  // Nested batches announce when the outer one ends, and only if anything
  // changed inside.
  spy.clear();
  {
    const SkillRegistry::ChangeBatch outer(r.get());
    {
      const SkillRegistry::ChangeBatch inner(r.get());
      r->registerSkill(localEntry("x", "甲", ""));
    }
    // The inner batch has ended with a change inside, but the outer one is still open and holds
    // the signal back.
    EXPECT_EQ(spy.count(), 0);
    // Removes nothing, so it adds no change of its own; the single signal below stems from the
    // entry registered in the inner batch.
    r->unregister(QStringLiteral("missing"));
  }
  EXPECT_EQ(spy.count(), 1);
  { const SkillRegistry::ChangeBatch quiet(r.get()); }
  // A batch in which nothing happened ends without a signal, so the count stays where it was.
  EXPECT_EQ(spy.count(), 1);
  r->unregister(QStringLiteral("x"));
  EXPECT_EQ(spy.count(), 2);
}

TEST_F(Registry, RefreshRescansThenInitialises) {
  putSkill(QStringLiteral("mine"), "# 我的\n");
  auto store = makeStore();
  auto r = makeRegistry();
  LocalSkillLoader loader(r.get());
  const auto result = runTask(refreshSkills(store.get(), &loader));
  ASSERT_TRUE(result.isSuccess());
  // Only "mine" is there when the scan runs. Initialising afterwards writes the community skills
  // to disk but does not register them in this pass.
  EXPECT_EQ(result.value(), (SkillRefreshResult{1, 0, 0, 1})) << "community skills are written after the scan";
  EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/inspiration-seed/SKILL.md")));
  // The second pass picks up the three community skills written by the first and reloads "mine",
  // four in all.
  EXPECT_EQ(runTask(refreshSkills(store.get(), &loader)).value(), (SkillRefreshResult{3, 1, 0, 4}));
  // Without a store the task reports failure instead of using the null pointer.
  EXPECT_TRUE(runTask(refreshSkills(nullptr, &loader)).isFailure());
}

TEST_F(Registry, AttachmentsNeverLeaveTheSkill) {
  QTemporaryDir outside;
  put(outside.path(), QStringLiteral("secret.md"), "外面的秘密");
  put(outside.path(), QStringLiteral("folder/inner.md"), "外面的文件夹");
  const QString s = root() + QStringLiteral("/s");
  putSkill(QStringLiteral("s"), "# 附件\n");
  put(s, QStringLiteral("references/a.md"), "甲");
  put(s, QStringLiteral("references/deep/b.md"), "乙");
  put(s, QStringLiteral("references/limit.md"), QByteArray(LocalSkill::kAttachmentLimit, 'x'));
  put(s, QStringLiteral("references/over.md"), QByteArray(LocalSkill::kAttachmentLimit + 1, 'x'));
  // Not valid UTF-8: 0xC4 has to be followed by a continuation byte, and 0xE3 is none. Such a file
  // gives nothing instead of garbled text.
  put(s, QStringLiteral("references/gbk.md"), QByteArray("\xc4\xe3\xba\xc3"));
  // The byte order mark must not reach the reader; the expected text below is the one character
  // after it.
  put(s, QStringLiteral("references/bom.md"), QByteArray("\xef\xbb\xbf丙"));
  put(s, QStringLiteral("notes.md"), "技能里，引用之外");
  link(outside.path() + QStringLiteral("/secret.md"), s + QStringLiteral("/references/link-out.md"));
  link(outside.path() + QStringLiteral("/folder"), s + QStringLiteral("/references/dir-out"));
  link(s + QStringLiteral("/references/a.md"), s + QStringLiteral("/references/link-in.md"));
  // The link resolves to notes.md, which lies inside the skill but outside references. It is
  // refused below, so the boundary is the references folder and not the skill folder.
  link(QStringLiteral("../notes.md"), s + QStringLiteral("/references/up.md"));
  const LocalSkill skill = *loadLocalSkillFolder(s);

  // Paths are taken relative to references. Backslashes and inner ".." steps are fine as long as
  // the resolved file stays inside, as with "deep/../a.md". A folder, an empty path, an absolute
  // path and a file one byte over the limit all give nothing.
  const std::pair<const char*, std::optional<QString>> cases[] = {
      {"a.md", QStringLiteral("甲")},
      {"deep\\b.md", QStringLiteral("乙")},
      {"deep/../a.md", QStringLiteral("甲")},
      {"link-in.md", QStringLiteral("甲")},
      {"bom.md", QStringLiteral("丙")},
      {"limit.md", QString(LocalSkill::kAttachmentLimit, u'x')},
      {"link-out.md", std::nullopt},
      {"dir-out/inner.md", std::nullopt},
      {"up.md", std::nullopt},
      {"../SKILL.md", std::nullopt},
      {"..", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"over.md", std::nullopt},
      {"gbk.md", std::nullopt},
      {"missing.md", std::nullopt},
      {"deep", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(skill.readAttachment(QString::fromUtf8(path)), expected) << path;

  // A references folder that is itself a link out of the skill gives nothing.
  const QString t = root() + QStringLiteral("/t");
  putSkill(QStringLiteral("t"), "# 整个引用目录是链接\n");
  // The file exists behind this link, so a check that took the linked folder itself as the
  // boundary would hand it out.
  link(outside.path(), t + QStringLiteral("/references"));
  EXPECT_FALSE(loadLocalSkillFolder(t)->readAttachment(QStringLiteral("secret.md")).has_value());
}

TEST_F(Registry, AgentLookupsGoThroughTheSwitches) {
  const QString s = root() + QStringLiteral("/s");
  putSkill(QStringLiteral("s"), "# 附件技能\n> 带附件\n技能正文");
  put(s, QStringLiteral("references/a.md"), "甲");
  auto r = makeRegistry();
  LocalSkillLoader loader(r.get());
  runTask(loader.loadAll(root()));

  // Just the body: the title line and the quoted description are not part of the answer.
  EXPECT_EQ(skillSummaryText(r.get(), QStringLiteral("s")), QStringLiteral("技能正文"));
  // No folder of this id was laid out here, so the text cannot come from a SKILL.md.
  EXPECT_EQ(skillSummaryText(r.get(), QStringLiteral("flow-super-engine")),
            QStringLiteral("把文件规矩、汇报口径、边界合成一条，关闭会全面降低 AI 执行质量"));
  EXPECT_FALSE(skillSummaryText(r.get(), QStringLiteral("nope")).has_value());
  EXPECT_FALSE(skillSummaryText(nullptr, QStringLiteral("s")).has_value());
  // The skill is named by its title here, and the path may repeat the references folder, use
  // backslashes or carry spaces; the three forms mean the same file.
  for (const char* path : {"a.md", "references/a.md", " references\\a.md "})
    EXPECT_EQ(readSkillReference(r.get(), QStringLiteral("附件技能"), QString::fromUtf8(path)), QStringLiteral("甲")) << path;
  // "references/" leaves an empty path once the prefix is taken off, and an empty path names no
  // file.
  for (const char* path : {"references/", "", "../SKILL.md"})
    EXPECT_FALSE(readSkillReference(r.get(), QStringLiteral("s"), QString::fromUtf8(path)).has_value()) << path;
  EXPECT_FALSE(readSkillReference(r.get(), QStringLiteral("flow-super-engine"), QStringLiteral("a.md")).has_value());
  // One switch closes both ways in, the summary and the attachments, though the files are still on
  // disk.
  runTask(r->setSkillEnabled(QStringLiteral("s"), false));
  EXPECT_FALSE(skillSummaryText(r.get(), QStringLiteral("s")).has_value());
  EXPECT_FALSE(readSkillReference(r.get(), QStringLiteral("s"), QStringLiteral("a.md")).has_value());
}

TEST(BuiltInSkills, TheRoutedTable) {
  const auto& table = builtInSkills();
  // Stops the test on a different size, because the lines below index the table directly.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].id, QStringLiteral("smart-continuation"));
  EXPECT_EQ(table[1].name, QStringLiteral("文本润色"));
  EXPECT_EQ(table[2].id, QStringLiteral("deai-polisher"));
  for (const BuiltInSkill& s : table) {
    SCOPED_TRACE(s.id.toStdString());
    EXPECT_DOUBLE_EQ(s.threshold, 0.6);
    ASSERT_EQ(s.triggers.size(), 3u);
    double total = 0;
    for (const SkillTrigger& t : s.triggers) total += t.weight;
    // The weights are floating-point sums, so they are compared with a small tolerance rather than
    // bit by bit.
    EXPECT_DOUBLE_EQ(total, 1.0);
    EXPECT_EQ(triggerKindName(s.triggers[2].kind), QStringLiteral("inputScope"));
    // For the other two skills the inputScope trigger is required; for smart-continuation it
    // merely adds its weight.
    EXPECT_EQ(s.triggers[2].required, s.id != u"smart-continuation") << "only continuation can be routed";
  }
  EXPECT_EQ(table[0].triggers[0].words.size(), 7);
  EXPECT_EQ(table[2].triggers[0].words.first(), QStringLiteral("降低AI痕迹"));
}

TEST_F(Registry, StartUpOnAFreshHomeAndAfterARestart) {
  SkillServices first = runTask(startSkillServices(std::nullopt, {lookup(), {}}));
  ASSERT_TRUE(first.ready);
  EXPECT_EQ(first.root, root());
  // Both groups must be on disk and registered after one start, so here, unlike in refreshSkills,
  // the seeding has to come before the scan.
  for (const QString& id : assetSkillIds() + communitySkillIds()) {
    EXPECT_TRUE(QFileInfo(root() + u'/' + id + QStringLiteral("/SKILL.md")).isFile()) << id.toStdString();
    EXPECT_NE(first.registry->find(id), nullptr) << id.toStdString();
  }
  // Five seeded skills and the built-in.
  EXPECT_EQ(first.registry->skills().size(), 6u);
  EXPECT_EQ(first.registry->skills().front().id, QStringLiteral("flow-super-engine"));
  runTask(first.registry->setSkillEnabled(QStringLiteral("inspiration-seed"), false));
  // The loader follows the store from now on.
  ASSERT_TRUE(runTask(first.store->uninstall(QStringLiteral("style-distiller"))));
  EXPECT_EQ(first.registry->find(QStringLiteral("style-distiller")), nullptr);

  // A second set of services over the same home stands in for a restart: it shares just the files
  // with the first.
  SkillServices second = runTask(startSkillServices(std::nullopt, {lookup(), {}}));
  ASSERT_TRUE(second.ready);
  // The switch was set in the first registry, so it can only have come here through the file.
  EXPECT_FALSE(second.registry->isSkillEnabled(QStringLiteral("inspiration-seed")));
  EXPECT_FALSE(second.registry->findEnabled(QStringLiteral("inspiration-seed")).has_value());
  EXPECT_TRUE(second.registry->isSkillEnabled(QStringLiteral("smart-continuation")));
  EXPECT_NE(second.registry->find(QStringLiteral("style-distiller")), nullptr) << "a community skill comes back with initialise";

  // A custom root, and a home without Documents: no throw, the rest skipped.
  const QString custom = home.root() + QStringLiteral("/my-skills");
  SkillServices moved = runTask(startSkillServices(custom, {lookup(), {}}));
  EXPECT_TRUE(moved.ready);
  EXPECT_EQ(moved.root, custom);
  // Seeding follows the custom root instead of the default one under Documents.
  EXPECT_TRUE(QFileInfo(custom + QStringLiteral("/ai_1790320269975/SKILL.md")).isFile());
  logs.clear();
  SkillServices blind = runTask(startSkillServices(std::nullopt, {[] { return std::optional<QString>(); }, {}}));
  EXPECT_FALSE(blind.ready);
  EXPECT_TRUE(blind.root.isEmpty());
  ASSERT_NE(blind.registry, nullptr);
  // The registry is still usable without a root: it holds the built-in skill alone.
  EXPECT_EQ(blind.registry->skills().size(), 1u);
  EXPECT_TRUE(logged(QStringLiteral("启动时准备 skill 失败")));
}
