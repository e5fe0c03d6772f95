// The skills page over the real registry, store and loader of a fresh home:
// the groups and the count line, the search that hides rows, the super
// engine's confirmation, import, edit and delete through the page's own
// buttons, and the pictures of the page, the editor and the confirmations.
#include "page_rig.h"

#include "maker_fake.h"

#include "shell/ui/controls.h"
#include "skills/skill_registry.h"
#include "skills/ui/skill_editor_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>
#include <QTextCursor>

using namespace pnd;
using namespace pnd::test;

namespace {

// Reads ids off object names: the prefix "skill-row-" is ten characters, so mid(10) turns
// "skill-row-writer" into "writer". Sorting makes the result independent of child order. With
// visibleOnly false, hidden rows are listed too, which is how a test tells a hidden row from a
// removed one. isVisible() also needs the parents shown, so the window must be up before visible
// rows are asked for.
QStringList rowsIn(const QWidget& top, bool visibleOnly) {
  QStringList ids;
  for (QWidget* w : top.findChildren<QWidget*>())
    if (w->objectName().startsWith(QStringLiteral("skill-row-")) && (!visibleOnly || w->isVisible()))
      ids << w->objectName().mid(10);
  ids.sort();
  return ids;
}

TEST_F(SkillPageTest, FreshHomeListsTheSeededSkillsInTheirGroups) {
  start();
  const int total = int(skills.registry->skills().size());
  // arg() replaces both %1 markers with the same number, so this also checks that the enabled
  // count equals the total in a fresh home.
  EXPECT_EQ(key<QLabel>(QStringLiteral("skill-count-line"))->text(),
            QStringLiteral("共 %1 个 · 启用 %1 个").arg(total));
  EXPECT_TRUE(key(QStringLiteral("skill-row-flow-super-engine")));
  EXPECT_TRUE(key(QStringLiteral("skill-super-engine-warning"))->isVisible());
  // The super engine has a row but no edit button, while the asset and community skills below must
  // each have one.
  EXPECT_FALSE(key(QStringLiteral("skill-edit-flow-super-engine")));
  for (const QString& id : assetSkillIds() + communitySkillIds())
    EXPECT_TRUE(key(QStringLiteral("skill-edit-") + id)) << id.toStdString();
  // Without an opener of the library its button says so.
  EXPECT_FALSE(key<QAbstractButton>(QStringLiteral("skill-plaza-open-btn"))->isEnabled());
}

// Filtering is checked against rowBuilds(): the counter taken after start() must not move through
// the search, the clear button and both chips, so existing row widgets are shown and hidden
// instead of being made again.
TEST_F(SkillPageTest, SearchAndFilterHideRowsWithoutRebuilding) {
  // "Polish" stands in the description only, so the later hit proves that the search covers more
  // than the name.
  putSkill(QStringLiteral("writer"), "---\nname: 写手助理\ndescription: 帮忙 Polish 文字\n---\n正文\n");
  start();
  const int builds = page->rowBuilds();
  auto* search = key<QLineEdit>(QStringLiteral("skill-search"));
  // Typed with outer spaces and in capitals, the query still has to match "Polish": it is trimmed
  // and compared without regard to case.
  QTest::keyClicks(search, QStringLiteral("  POLISH "));
  EXPECT_EQ(page->rowBuilds(), builds);
  EXPECT_EQ(rowsIn(top, true), QStringList{QStringLiteral("writer")});
  EXPECT_TRUE(key<QLabel>(QStringLiteral("skill-count-line"))->text().endsWith(QStringLiteral(" · 显示 1 个")));
  EXPECT_EQ(key<QLabel>(QStringLiteral("skill-builtin-empty"))->text(), QStringLiteral("没有匹配的系统内置 skill"));
  EXPECT_TRUE(key(QStringLiteral("skill-builtin-empty"))->isVisible());
  EXPECT_TRUE(key(QStringLiteral("skill-search-clear"))->isVisible());

  // "未开启" while every skill is on: both groups show their no-match lines.
  click(key<QAbstractButton>(QStringLiteral("skill-filter-clear")));
  // The search text must be gone before the chips are tried, or the row sets below would be
  // narrowed by both filters.
  EXPECT_TRUE(search->text().isEmpty());
  click(key<QAbstractButton>(QStringLiteral("skill-filter-disabled")));
  EXPECT_TRUE(rowsIn(top, true).isEmpty());
  EXPECT_TRUE(key<QLabel>(QStringLiteral("skill-count-line"))->text().endsWith(QStringLiteral(" · 显示 0 个")));
  EXPECT_TRUE(key(QStringLiteral("skill-custom-empty"))->isVisible());
  // The other chip replaces it: one field serves both.
  click(key<QAbstractButton>(QStringLiteral("skill-filter-enabled")));
  EXPECT_FALSE(key<QAbstractButton>(QStringLiteral("skill-filter-disabled"))->isChecked());
  // Since no skill is switched off here, the enabled filter must show exactly the set of rows that
  // exist, hidden or not.
  EXPECT_EQ(rowsIn(top, true), rowsIn(top, false));
  EXPECT_EQ(page->rowBuilds(), builds);
}

// Walks the switch through cancel, then confirm, then a second set of services over the same home.
// The preference file on disk is what carries the result across, so its absence after cancel and
// its content after confirm are both checked.
TEST_F(SkillPageTest, TurningTheSuperEngineOffAsksFirstAndSurvivesARestart) {
  start();
  const QString id = QString::fromUtf16(kSuperEngineId);
  const QString prefs = documents() + QStringLiteral("/pendraleth_data/skill_enable_prefs.json");
  click(key<QAbstractButton>(QStringLiteral("skill-switch-") + id));
  auto* dialogTitle = waitShown<QWidget>(QStringLiteral("skill-disable-confirm-dialog"));
  ASSERT_TRUE(dialogTitle);
  click(waitShown<QAbstractButton>(QStringLiteral("skill-disable-confirm-cancel")));
  // Lets the page handle the cancelled dialog before the state is read.
  QCoreApplication::processEvents();
  EXPECT_TRUE(skills.registry->isSkillEnabled(id));
  // No preference file exists in the fresh home, so its absence shows that cancelling wrote
  // nothing at all, not merely that the old value was kept.
  EXPECT_FALSE(QFileInfo::exists(prefs));
  // The click on the switch must not leave it off: after cancel it shows the registry's state
  // again.
  EXPECT_TRUE(key<QAbstractButton>(QStringLiteral("skill-switch-") + id)->isChecked());

  click(key<QAbstractButton>(QStringLiteral("skill-switch-") + id));
  click(waitShown<QAbstractButton>(QStringLiteral("skill-disable-confirm-ok")));
  ASSERT_TRUE(waitUntil([&] { return lastNotice() == QStringLiteral("已关闭「Pendraleth 超级引擎」，AI 不会再选它"); }));
  EXPECT_FALSE(key<QAbstractButton>(QStringLiteral("skill-switch-") + id)->isChecked());
  EXPECT_TRUE(QString::fromUtf8(read(prefs)).contains(id));

  // A custom skill switches without asking; both survive a restart.
  const QString other = communitySkillIds().first();
  click(key<QAbstractButton>(QStringLiteral("skill-switch-") + other));
  // The super engine's notice has the same ending and also contains 「, so the text alone could
  // match the notice left from the step before. The registry check on the other id is what ties
  // the wait to this click.
  ASSERT_TRUE(waitUntil([&] { return lastNotice().endsWith(QStringLiteral("，AI 不会再选它")) && lastNotice().contains(u'「') &&
                                     !skills.registry->isSkillEnabled(other); }));
  // Stands for the restart: new services are started with the same lookup, so they share nothing
  // with the first registry but the files in the home.
  SkillServices again = runTask(startSkillServices(std::nullopt, {lookup(), {}}));
  // The preferences are loaded to the end before the registry is asked, so the answers below come
  // from the saved file.
  runTask(again.registry->enablePrefs().ensureLoaded());
  EXPECT_FALSE(again.registry->isSkillEnabled(id));
  EXPECT_FALSE(again.registry->isSkillEnabled(other));
}

TEST_F(SkillPageTest, ImportPutsThePickedFolderInTheRoot) {
  start();
  // The source lies outside the skills root, so finding the skill under root() later proves a copy
  // was made there.
  const QString picked = home.root() + QStringLiteral("/mine/writer");
  put(picked, QStringLiteral("SKILL.md"), "---\nname: 写手\ndescription: 导进来的\n---\n正文\n");
  // The answer must be queued before the click, because the rig's picker takes the front of the
  // queue and treats an empty queue as a cancelled choice.
  picks.push_back(picked);
  click(key<QAbstractButton>(QStringLiteral("skill-import-btn")));
  ASSERT_TRUE(waitUntil([&] { return lastNotice().startsWith(QStringLiteral("导入完成：新增 writer（共 1 个文件，含附属文件）；刷新完成：新增 1 个")); }))
      << lastNotice().toStdString();
  EXPECT_EQ(pickerTitles.last(), QStringLiteral("选择 skill 文件夹（里面有 SKILL.md）"));
  EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/writer/SKILL.md")).isFile());
  EXPECT_TRUE(key(QStringLiteral("skill-row-writer")));
  // Cancelling the picker does nothing.
  const int notices = int(page->notices().size());
  // The queue is empty by now, so the picker returns no folder.
  click(key<QAbstractButton>(QStringLiteral("skill-import-btn")));
  QCoreApplication::processEvents();
  // Counts notices instead of reading the last one, which would still be the import's text and
  // could not show whether a new one was added.
  EXPECT_EQ(page->notices().size(), notices);
}

// Follows one edit from the files offered, through the count of changed files, to the bytes and
// times on disk and the reloaded registry entry.
TEST_F(SkillPageTest, EditSavesOnlyTheChangedFilesAndReloads) {
  const QString folder = root() + QStringLiteral("/writer");
  putSkill(QStringLiteral("writer"), "---\nname: 写手\ndescription: 旧简介\n---\n正文\n");
  put(folder, QStringLiteral("notes.txt"), "笔记");
  put(folder, QStringLiteral("references/a.md"), "参考");
  // A lone 0xE9 is "é" in Latin-1 but not valid UTF-8, so this file cannot be shown as text and
  // written back unharmed.
  put(folder, QStringLiteral("latin1.md"), QByteArray("caf\xe9"));
  put(folder, QStringLiteral("manifest.json"), "{}");
  put(folder, QStringLiteral(".plaza-sync.json"), "{}");
  put(folder, QStringLiteral("script.sh"), "echo");
  start();
  click(key<QAbstractButton>(QStringLiteral("skill-edit-writer")));
  auto* view = waitShown<SkillEditorView>(QStringLiteral("skill-editor-dialog"));
  ASSERT_TRUE(view);
  auto* tabs = view->findChild<QTabBar*>(QStringLiteral("skill-editor-tabs"));
  QStringList labels;
  for (int i = 0; i < tabs->count(); ++i) labels << tabs->tabText(i);
  // Four of the seven files get no tab: the one that is not UTF-8, manifest.json, the sync record
  // and the shell script. SKILL.md comes first, and a file in a subfolder is labelled with its
  // relative path.
  EXPECT_EQ(labels, (QStringList{QStringLiteral("SKILL.md"), QStringLiteral("notes.txt"), QStringLiteral("references/a.md")}));
  // Every other row waits while the edit runs; the switches do not.
  EXPECT_FALSE(key<QAbstractButton>(QStringLiteral("skill-delete-") + communitySkillIds().first())->isEnabled());
  EXPECT_TRUE(key<QAbstractButton>(QStringLiteral("skill-switch-writer"))->isEnabled());

  // The text fields share one object name, so the name alone cannot pick one. After the tab switch
  // the visible field is the one that belongs to tab i.
  auto editorAt = [&](int i) {
    tabs->setCurrentIndex(i);
    QPlainTextEdit* found = nullptr;
    for (auto* e : view->findChildren<QPlainTextEdit*>(QStringLiteral("skill-editor-field")))
      if (e->isVisible()) found = e;
    return found;
  };
  EXPECT_EQ(editorAt(0)->font().family(), QStringLiteral("JetBrains Mono"));
  editorAt(0)->setPlainText(QStringLiteral("---\nname: 新写手\ndescription: 新简介\n---\n正文\n"));
  // A file changed and changed back counts as unchanged.
  editorAt(1)->setPlainText(QStringLiteral("临时"));
  // SKILL.md and notes.txt both differ at this point. Putting "笔记" back below brings the count
  // from 2 to 1, so the comparison is with the text as opened, not with a flag set on typing.
  EXPECT_EQ(view->statusText(), QStringLiteral("已改动 2 个文件（保存时只写这几个）"));
  editorAt(1)->setPlainText(QStringLiteral("笔记"));
  EXPECT_EQ(view->statusText(), QStringLiteral("已改动 1 个文件（保存时只写这几个）"));
  // Taken before saving, so an equal time afterwards shows that notes.txt was not rewritten, even
  // with identical content.
  const QDateTime notesTime = QFileInfo(folder + QStringLiteral("/notes.txt")).lastModified();
  click(view->findChild<QAbstractButton*>(QStringLiteral("skill-editor-save")));
  ASSERT_TRUE(waitUntil([&] { return lastNotice() == QStringLiteral("已保存 1 个文件"); })) << lastNotice().toStdString();
  EXPECT_TRUE(QString::fromUtf8(read(folder + QStringLiteral("/SKILL.md"))).contains(QStringLiteral("新写手")));
  EXPECT_EQ(QFileInfo(folder + QStringLiteral("/notes.txt")).lastModified(), notesTime);
  EXPECT_EQ(read(folder + QStringLiteral("/latin1.md")), QByteArray("caf\xe9"));
  // The new name comes from the front matter just saved, so this passes only once the skill has
  // been read again from disk. It is waited for separately from the notice.
  ASSERT_TRUE(waitUntil([&] { return skills.registry->find(QStringLiteral("writer"))->name == QStringLiteral("新写手"); }));
  EXPECT_FALSE(page->busySkillId());
  EXPECT_TRUE(key<QAbstractButton>(QStringLiteral("skill-delete-writer"))->isEnabled());

  // Saving without a change writes nothing; cancelling says nothing.
  click(key<QAbstractButton>(QStringLiteral("skill-edit-writer")));
  click(waitShown<QAbstractButton>(QStringLiteral("skill-editor-save")));
  ASSERT_TRUE(waitUntil([&] { return lastNotice() == QStringLiteral("没有改动，没有写任何文件。"); }));
  const int notices = int(page->notices().size());
  click(key<QAbstractButton>(QStringLiteral("skill-edit-writer")));
  click(waitShown<QAbstractButton>(QStringLiteral("skill-editor-cancel")));
  // Cancel gives no notice to wait for, so the end of the edit is seen from the busy id being
  // cleared.
  ASSERT_TRUE(waitUntil([&] { return !page->busySkillId(); }));
  EXPECT_EQ(page->notices().size(), notices);
}

// Files made elsewhere (Windows line breaks, non-breaking spaces, a
// byte-order mark, a line separator): opening and saving them untouched
// counts no change and writes nothing; an edit keeps every byte it did not
// touch.
TEST_F(SkillPageTest, TheEditorWritesTheBytesItRead) {
  // The name only labels a failure through SCOPED_TRACE; bytes is the exact content of SKILL.md
  // before the edit.
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // QPlainTextEdit does not hand such text back as it came: line breaks become "\n", and
  // toPlainText() turns U+00A0 into a plain space and U+2028 into a line break. The bytes here are
  // C2 A0 and E2 80 A8, with EF BB BF for the mark. A \x escape swallows all hex digits after it,
  // so in a new case a following 0-9 or a-f needs a split literal.
  const QList<Case> cases = {
      {"crlf", "---\r\nname: 写手\r\ndescription: 简介\r\n---\r\n正文\r\n"},
      {"nbsp", "---\nname: 写手\ndescription: 简\xC2\xA0介\n---\n正文\xC2\xA0\xC2\xA0两格\n"},
      {"bom", "\xEF\xBB\xBF---\nname: 写手\ndescription: 简介\n---\n正文\n"},
      {"line separator", "---\nname: 写手\ndescription: 简介\n---\n一行\xE2\x80\xA8同段\n"},
      {"all of them", "\xEF\xBB\xBF---\r\nname: 写手\r\ndescription: 简\xC2\xA0介\r\n---\r\n正文\xE2\x80\xA8\r\n"},
  };
  const QString folder = root() + QStringLiteral("/writer");
  // The skill must exist before start() so that its row and edit button are there; the loop then
  // replaces only the file's content.
  putSkill(QStringLiteral("writer"), cases.first().bytes);
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(folder, QStringLiteral("SKILL.md"), c.bytes);
    const QDateTime before = QFileInfo(folder + QStringLiteral("/SKILL.md")).lastModified();
    click(key<QAbstractButton>(QStringLiteral("skill-edit-writer")));
    auto* view = waitShown<SkillEditorView>(QStringLiteral("skill-editor-dialog"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->statusText(), QStringLiteral("还没有改动"));
    click(view->findChild<QAbstractButton*>(QStringLiteral("skill-editor-save")));
    // Within the loop this notice alternates with the saved one, so neither wait can be met by the
    // text left from the step before.
    ASSERT_TRUE(waitUntil([&] { return lastNotice() == QStringLiteral("没有改动，没有写任何文件。"); }))
        << lastNotice().toStdString();
    EXPECT_EQ(read(folder + QStringLiteral("/SKILL.md")), c.bytes);
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/SKILL.md")).lastModified(), before);
    // The next edit is opened only after the last one has ended, as a running edit holds the
    // page's busy id.
    ASSERT_TRUE(waitUntil([&] { return !page->busySkillId(); }));

    // Two characters typed at the end: only they are new.
    click(key<QAbstractButton>(QStringLiteral("skill-edit-writer")));
    view = waitShown<SkillEditorView>(QStringLiteral("skill-editor-dialog"));
    ASSERT_TRUE(view);
    auto* field = view->findChild<QPlainTextEdit*>(QStringLiteral("skill-editor-field"));
    // textCursor() returns a copy, but inserting through it still changes the field's document, so
    // the widget's own cursor need not be set.
    QTextCursor end = field->textCursor();
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("补充"));
    EXPECT_EQ(view->statusText(), QStringLiteral("已改动 1 个文件（保存时只写这几个）"));
    click(view->findChild<QAbstractButton*>(QStringLiteral("skill-editor-save")));
    ASSERT_TRUE(waitUntil([&] { return lastNotice() == QStringLiteral("已保存 1 个文件"); })) << lastNotice().toStdString();
    // Each case ends in a line break, so the new text stands on a line of its own: the crlf file
    // must end in "正文\r\n补充", with its earlier "\r\n" pairs intact.
    EXPECT_EQ(read(folder + QStringLiteral("/SKILL.md")), c.bytes + QByteArray("补充"));
    ASSERT_TRUE(waitUntil([&] { return !page->busySkillId(); }));
  }
}

TEST_F(SkillPageTest, DeleteAsksThenRemovesTheWholeFolder) {
  putSkill(QStringLiteral("writer"), "# 写手\n");
  start();
  click(key<QAbstractButton>(QStringLiteral("skill-delete-writer")));
  click(waitShown<QAbstractButton>(QStringLiteral("skill-delete-cancel")));
  QCoreApplication::processEvents();
  // The file still being there shows that opening and cancelling the confirmation removes nothing.
  EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/writer/SKILL.md")));
  click(key<QAbstractButton>(QStringLiteral("skill-delete-writer")));
  click(waitShown<QAbstractButton>(QStringLiteral("skill-delete-confirm")));
  // Matched by its beginning only, so the test does not fix what name is shown for a skill without
  // front matter.
  ASSERT_TRUE(waitUntil([&] { return lastNotice().startsWith(QStringLiteral("已删除「")); })) << lastNotice().toStdString();
  EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/writer")));
  EXPECT_FALSE(key(QStringLiteral("skill-row-writer")));
}

TEST_F(SkillPageTest, ExportWritesOneFolderPerSkill) {
  putSkill(QStringLiteral("writer"), "# 写手\n");
  start();
  // Nothing creates this folder beforehand, so the export has to make it as well as the skill's
  // folder inside it.
  const QString out = home.root() + QStringLiteral("/backup");
  picks.push_back(out);
  click(key<QAbstractButton>(QStringLiteral("skill-export-one-writer")));
  ASSERT_TRUE(waitUntil([&] { return lastNotice().startsWith(QStringLiteral("已导出 1 个 skill（共 1 个文件）到 ")); }));
  EXPECT_EQ(read(out + QStringLiteral("/writer/SKILL.md")), QByteArray("# 写手\n"));
}

// The page's registry listener must end with the page. One listener is counted while it lives;
// after the page is deleted, a reload changes the registry, which is when a leftover listener
// would be called on a dead object.
TEST_F(SkillPageTest, AClosedPageHearsNoMoreOfTheRegistry) {
  start();
  EXPECT_EQ(page->scope().listenerCount(), 1);
  // Deleting a child widget takes it out of its parent, so the window will not delete it again,
  // and the QPointer turns null.
  delete page.data();
  // A registry change after the page went touches nothing of it.
  putSkill(QStringLiteral("late"), "# 晚来的\n");
  runTask(skills.loader->reloadSkill(QStringLiteral("late")));
  EXPECT_NE(skills.registry->find(QStringLiteral("late")), nullptr);
}

// Covers the three outcomes of comparing the recorded version 3 with the library's: equal, older
// and newer. Only the newer one may download and replace files.
TEST_F(SkillPageTest, UpdateComparesTheSyncRecordWithTheLibrary) {
  MakerFake maker;
  LoopbackServerApi api(maker.baseUrl());
  api.token = QStringLiteral("t");
  // Must be set before start(), because deps() copies the pointer when the page is built.
  server = &api;
  putSkill(QStringLiteral("writer"), "# 旧版\n");
  put(root() + QStringLiteral("/writer"), QStringLiteral(".plaza-sync.json"), R"({"id":"e1","version":3,"slug":"writer"})");
  start();
  // Answers the listing with the given version in place of the 0. The slug is padded with spaces,
  // so a plain comparison with "writer" would fail; the entry has to be found by its id or by a
  // trimmed slug.
  auto mine = [&](int version) {
    Json data = Json::parse(R"({"items":[{"id":"e1","slug":" writer ","version":0}]})");
    data["items"][0]["version"] = version;
    maker.set("/skills/plaza/mine", okEnvelope(data));
  };
  // Waits for the busy id to clear instead of for a notice, since the text differs with each
  // outcome.
  auto update = [&] {
    click(key<QAbstractButton>(QStringLiteral("skill-update-writer")));
    EXPECT_TRUE(waitUntil([&] { return !page->busySkillId(); }));
  };
  mine(3);
  update();
  EXPECT_EQ(lastNotice(), QStringLiteral("已核实：本地就是最新版（v3），不用更新。"));
  mine(2);
  update();
  EXPECT_EQ(lastNotice(), QStringLiteral("本地记录的版本比 skill技能库还新（v3 > v2），先不动它；想覆盖就从 skill技能库重新下载一份。"));
  // Checked after both the equal and the older case, so neither of them may have asked for the
  // content.
  EXPECT_EQ(maker.calls("/skills/plaza/e1/download"), 0);
  EXPECT_EQ(read(root() + QStringLiteral("/writer/SKILL.md")), QByteArray("# 旧版\n"));

  // 4 is above the recorded 3, so this time the download is requested; its answer has to be set
  // before update() runs.
  mine(4);
  maker.set("/skills/plaza/e1/download", okEnvelope(Json::parse(R"({"content":"# 新版\n"})")));
  update();
  EXPECT_EQ(lastNotice(), QStringLiteral("已更新到 v4（1 个文件）"));
  EXPECT_EQ(read(root() + QStringLiteral("/writer/SKILL.md")), QByteArray("# 新版\n"));
  // The record moves to 4 along with the content, so the next comparison starts from the version
  // now on disk.
  EXPECT_EQ(runTask(skills.store->readPlazaSync(QStringLiteral("writer")))->version, 4);
}

TEST_F(SkillPageTest, UpdateWithoutAServerSendsNothing) {
  MakerFake maker;
  LoopbackServerApi api(maker.baseUrl());
  api.isConfigured = false;
  server = &api;
  putSkill(QStringLiteral("writer"), "# 写手\n");
  start();
  click(key<QAbstractButton>(QStringLiteral("skill-update-writer")));
  // The page is also idle before an update begins, so the wait asks for a notice too; none has
  // been given before this click as far as the test expects.
  ASSERT_TRUE(waitUntil([&] { return !page->busySkillId() && !page->notices().isEmpty(); }));
  EXPECT_EQ(lastNotice(), QStringLiteral("未配置账号服务器"));
  // No request at all may reach the fake server, so the missing configuration has to be noticed
  // before anything is sent.
  EXPECT_TRUE(maker.requests().empty());
}

// Takes four pictures for each of two themes and two widths, sixteen in all. It is a plain TEST
// because each combination needs its own home, services and window, which one fixture object could
// not give.
TEST(SkillPagePictures, PageEditorAndConfirmations) {
  for (const bool dark : {false, true})
    for (const int width : {1024, 1440}) {
      auto rig = std::make_unique<SkillPageShots>();
      // The rig is made by hand, so the test framework does not call SetUp and TearDown for it;
      // the loop has to do both.
      rig->SetUp();
      rig->putSkill(QStringLiteral("writer"),
                    "---\nname: 写手助理\ndescription: 把段落改得更顺，保留原意；一次只改一小段，改完列出改了什么。\n---\n正文\n");
      rig->start(dark, width);
      // Keeps the combinations from overwriting each other: width 1024 without dark gives
      // "page-1024-light.png".
      const QString suffix = QStringLiteral("-%1-%2").arg(width).arg(dark ? "dark" : "light");
      EXPECT_TRUE(rig->shoot(QStringLiteral("page") + suffix));
      click(rig->key<QAbstractButton>(QStringLiteral("skill-switch-flow-super-engine")));
      ASSERT_TRUE(waitShown<QWidget>(QStringLiteral("skill-disable-confirm-dialog")));
      EXPECT_TRUE(rig->shoot(QStringLiteral("confirm-disable") + suffix));
      // Each dialog is cancelled after its picture, so the super engine stays on and the writer
      // skill is still there for the shots that follow.
      click(waitShown<QAbstractButton>(QStringLiteral("skill-disable-confirm-cancel")));
      click(rig->key<QAbstractButton>(QStringLiteral("skill-delete-writer")));
      ASSERT_TRUE(waitShown<QWidget>(QStringLiteral("skill-delete-confirm-dialog")));
      EXPECT_TRUE(rig->shoot(QStringLiteral("confirm-delete") + suffix));
      click(waitShown<QAbstractButton>(QStringLiteral("skill-delete-cancel")));
      click(rig->key<QAbstractButton>(QStringLiteral("skill-edit-writer")));
      ASSERT_TRUE(waitShown<QWidget>(QStringLiteral("skill-editor-dialog")));
      EXPECT_TRUE(rig->shoot(QStringLiteral("editor") + suffix));
      click(waitShown<QAbstractButton>(QStringLiteral("skill-editor-cancel")));
      // The edit must have ended before the home is torn down under the page.
      ASSERT_TRUE(waitUntil([&] { return !rig->page->busySkillId(); }));
      rig->TearDown();
    }
}

}  // namespace
