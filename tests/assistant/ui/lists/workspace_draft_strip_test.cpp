// The draft strip as the writer meets it in the workbench: between the tab
// strip and the document area while an AI draft waits or the world-rules
// generation runs, its buttons ending the review through the workspace, and
// its "历史版本" taking the world rules document back to a version, the
// current text (unsaved typing included) kept first, the asset registry
// following and the overview built anew.
#include "assistant/ui/lists/draft_preview_bar.h"
#include "lists_rig.h"
#include "store_world.h"
#include "ui_shots.h"

#include "core/text_measures.h"
#include "projects/store/version_history_store.h"
#include "projects/ui/workbench/chapter_editor_view.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "projects/ui/workbench/workspace_tab_bar.h"
#include "projects/workspace/project_tabs.h"
#include "shell/appearance_editor.h"
#include "shell/ui/app_dialog.h"
#include "writing/protocol/mutation_protocol.h"
#include "writing/protocol/project_assets.h"
#include "writing/ui/chapter_editor_page.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPushButton>
#include <QToolButton>
#include <QStackedWidget>
#include <chrono>

using namespace pnd;
using namespace pnd::test;

namespace {

const QString kStripNovelId = QStringLiteral("novel-w");

class StripRegistry : public ProjectRegistryReader {
 public:
  QList<RegisteredProjectEntry> entries;
  MutationResult<QList<RegisteredProjectEntry>> listProjects() override {
    return MutationResult<QList<RegisteredProjectEntry>>::success(entries);
  }
  MutationResult<std::optional<RegisteredProjectEntry>> findProject(const QString& id) override {
    for (const auto& e : entries)
      if (e.id == id) return MutationResult<std::optional<RegisteredProjectEntry>>::success(e);
    return MutationResult<std::optional<RegisteredProjectEntry>>::success(std::nullopt);
  }
};

// A shown workspace over the real store with a novel open, the strip and
// the world rules writer hosted as the program hosts them, the registry
// written through the real protocol.
struct StripWorld {
  StoreWorld w;
  ProjectTabs projectTabs;
  EndpointList endpoints;
  SettingsService settings{&endpoints, nullptr};
  std::unique_ptr<AppThemeController> theme;
  std::unique_ptr<WorkspaceScreen> screen;
  QString folder;
  std::shared_ptr<StripRegistry> registry = std::make_shared<StripRegistry>();
  std::shared_ptr<const ProjectAssetRepository> assets;
  std::shared_ptr<const AssetDocumentWriter> writer;
  int overviewsBuilt = 0;

  explicit StripWorld(int width = 1440, bool withWriter = true) {
    folder = w.makeNovel(QStringLiteral("长夜"), kStripNovelId, {QStringLiteral("第1章.md")});
    runTask(settings.load(w.dataFolder + QStringLiteral("/settings.json")));
    settings.setThemeMode(ThemeMode::light);
    registry->entries.append({kStripNovelId, folder, std::nullopt});
    assets = std::make_shared<const ProjectAssetRepository>(std::make_shared<MutationProtocol>(registry), registry);
    writer = std::make_shared<const AssetDocumentWriter>(VersionHistoryStore(w.s().files),
                                                         std::make_shared<AtomicFileStore>());
    WorkspaceServices s;
    s.workspace = &w.s().workspace;
    s.projectTabs = &projectTabs;
    s.documents = &w.s().documents;
    s.repository = &w.s().repository;
    s.pendingEdits = &w.s().pendingEdits;
    s.worksRoot = [root = w.worksRoot] { return root; };
    s.settings = &settings;
    WorkspaceHostedViews v;
    v.chapterEditor = chapterEditorFactory({});
    v.draftPreview = makeWorkspaceDraftStrip;
    if (withWriter) v.worldRules = writer;
    v.refreshWorldRulesAsset = [a = assets](QString id) { return refreshWorldRulesAsset(a, std::move(id)); };
    v.overview = [this](WorkspaceScreen&, QWidget* parent) -> QWidget* {
      ++overviewsBuilt;
      auto* page = new QLabel(QStringLiteral("总览"), parent);
      page->setObjectName(QStringLiteral("strip-test-overview"));
      return page;
    };
    screen.reset(makeWorkspaceRoot(s, std::move(v)));
    theme = std::make_unique<AppThemeController>(&settings);
    theme->setSystemDarkProvider([] { return false; });
    theme->setTarget(screen.get());
    theme->refresh();
    screen->resize(width, 860);
    screen->show();
    runTask(screen->loadNovel(folder));
  }
  ~StripWorld() {
    screen.reset();
    QCoreApplication::processEvents();
  }

  QString worldFile() const { return AssetDocumentWriter::worldRulesFilePath(folder); }
  QPushButton* button(const QString& key) const { return screen->findChild<QPushButton*>(key); }
  bool stripShown() const { return screen->draftStrip() && screen->draftStrip()->isVisible(); }
  QString stripTitle() const {
    auto* t = screen->draftStrip()->findChild<ElidedLabel*>(QStringLiteral("draft-title"));
    return t ? t->fullText() : QString();
  }
};

PreviewDraft stripDraft(QString reasoning = {}) {
  return {QStringLiteral("世界观"), QStringLiteral("# 世界观\n\n九州分为三域，灵气自北向南渐薄。"), std::move(reasoning),
          QStringLiteral("小说资料/世界观.md")};
}

}  // namespace

// The strip stands between the tab strip and the document area, and each
// way of ending the review tells the producer once, hides or keeps the
// strip and notices as the writer is told.
TEST(WorkspaceDraftStrip, EndingTheReviewFromTheStrip) {
  struct Case {
    const char* name;
    bool decision;
    bool running;
    const char* press;
    std::optional<bool> decided;
    bool noticed;
    bool stripAfter;
  };
  const Case cases[] = {
      {"cancel", true, false, "draft-cancel", false, true, false},
      {"confirm", true, false, "draft-adopt", true, false, false},
      {"cancel with nothing pending forgets the run", false, true, "draft-cancel", std::nullopt, true, false},
      {"confirm while the world-rules run still runs", false, true, "draft-adopt", std::nullopt, false, true},
  };
  StripWorld d;
  ASSERT_FALSE(d.stripShown());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<bool> decided;
    int answers = 0;
    d.screen->setDraftRun(DraftRunView{c.running, {}});
    d.screen->presentDraft(stripDraft(), c.decision ? std::function<void(bool)>([&](bool a) {
                                                        decided = a;
                                                        ++answers;
                                                      })
                                                    : std::function<void(bool)>());
    ASSERT_TRUE(waitUntil([&] { return d.stripShown(); }));
    EXPECT_EQ(d.stripTitle(), QStringLiteral("AI 写好了《世界观》草稿　→　将保存到 小说资料/世界观.md"));
    QWidget* strip = d.screen->draftStrip();
    const int stripTop = strip->mapTo(d.screen.get(), QPoint(0, 0)).y();
    const int tabsBottom = d.screen->tabBar()->mapTo(d.screen.get(), QPoint(0, d.screen->tabBar()->height())).y();
    auto* area = qobject_cast<QStackedWidget*>(d.screen->findChild<QWidget*>(QStringLiteral("writing-area"))->parentWidget());
    ASSERT_NE(area, nullptr);
    EXPECT_GE(stripTop, tabsBottom);
    EXPECT_GE(area->mapTo(d.screen.get(), QPoint(0, 0)).y(), stripTop + strip->height());

    const qsizetype noticesBefore = d.screen->noticesShown().size();
    click(d.button(QString::fromLatin1(c.press)));
    EXPECT_EQ(decided, c.decided);
    EXPECT_EQ(answers, c.decided ? 1 : 0);
    EXPECT_FALSE(d.screen->draftReview().pending());
    EXPECT_TRUE(waitUntil([&] { return d.stripShown() == c.stripAfter; }));
    if (c.stripAfter) {
      EXPECT_EQ(d.stripTitle(), QStringLiteral("AI 写好了《世界规则》草稿　→　将保存到 小说资料/世界观.md"));
    }
    const QStringList after = d.screen->noticesShown().mid(noticesBefore);
    EXPECT_EQ(after, c.noticed ? QStringList{QStringLiteral("已取消，没有改动任何文件。")} : QStringList());
    d.screen->setDraftRun(std::nullopt);
    EXPECT_FALSE(d.stripShown());
  }
}

// While the world-rules generation runs and no draft exists yet, the strip
// shows the fixed draft and what the model is doing; it goes with the run.
TEST(WorkspaceDraftStrip, TheRunningGenerationBeforeAnyDraft) {
  StripWorld d;
  d.screen->setDraftRun(DraftRunView{true, {}});
  ASSERT_TRUE(waitUntil([&] { return d.stripShown(); }));
  EXPECT_EQ(d.stripTitle(), QStringLiteral("AI 写好了《世界规则》草稿　→　将保存到 小说资料/世界观.md"));
  auto* running = d.screen->draftStrip()->findChild<QLabel*>(QStringLiteral("draft-running"));
  ASSERT_NE(running, nullptr);
  EXPECT_TRUE(running->isVisible());
  EXPECT_EQ(running->text(), QStringLiteral("AI 正在思考…"));
  d.screen->setDraftRun(DraftRunView{true, {QStringLiteral("读人物库"), QStringLiteral("写势力分布")}});
  EXPECT_EQ(running->text(), QStringLiteral("AI 正在做什么：写势力分布"));
  d.screen->setDraftRun(DraftRunView{false, {QStringLiteral("写势力分布")}});
  EXPECT_FALSE(d.stripShown());
}

// "历史版本" on the strip: the world rules document goes back to the version
// chosen; the text on screen, unsaved typing included, is kept as a version
// first; the open page shows the version; the registry entry becomes
// editable by AI; the overview is built anew. "关闭" changes nothing.
TEST(WorkspaceDraftStrip, HistoryTakesTheWorldRulesBackToAVersion) {
  StripWorld d;
  ASSERT_TRUE(runTask(d.assets->ensureInitialized(kStripNovelId)).isSuccess());
  for (const char* text : {"第一版：三域。", "第二版：四域。", "第三版：五域。"})
    ASSERT_TRUE(d.writer->write(QString::fromUtf8(text), d.folder, QStringLiteral("AI 直改前")).isSuccess());
  const QList<DocumentVersion> before = d.writer->versions(d.folder);
  ASSERT_EQ(before.size(), 2);
  const QString firstId = before.last().id;  // the text "第一版"

  // The overview has been seen once; the world rules document is open in a
  // tab with typing not saved yet.
  d.screen->selectSection(ProjectTab::overview);
  ASSERT_TRUE(waitUntil([&] { return d.overviewsBuilt == 1; }));
  auto listed = runTask(d.w.s().documents.refreshIndex(d.folder, kStripNovelId));
  ASSERT_TRUE(listed.isSuccess());
  std::optional<ProjectDocument> worldDoc;
  for (const ProjectDocument& doc : listed.value())
    if (QFileInfo(doc.filePath).fileName() == QStringLiteral("世界观.md")) worldDoc = doc;
  ASSERT_TRUE(worldDoc.has_value());
  runTask(d.screen->openDocument(*worldDoc));
  ChapterEditorView* page = d.screen->editorFor(worldDoc->id);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitUntil([&] { return page->loaded(); }));
  page->setAutosaveDelay(std::chrono::hours(1));
  page->setText(QStringLiteral("第三版：五域，外加海外一岛。"));

  d.screen->presentDraft(stripDraft(), {});
  ASSERT_TRUE(waitUntil([&] { return d.stripShown(); }));
  QPushButton* history = d.button(QStringLiteral("draft-history"));
  ASSERT_NE(history, nullptr);
  ASSERT_TRUE(history->isEnabled());

  // Closed without a choice: nothing moves.
  click(history);
  QPushButton* close = waitShown<QPushButton>(QStringLiteral("world-rules-versions-close"));
  ASSERT_NE(close, nullptr);
  auto* restore = shown<QPushButton>(QStringLiteral("restore-") + firstId);
  ASSERT_NE(restore, nullptr);
  auto* summary = shown<QLabel>(QStringLiteral("version-summary-") + firstId);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->text(), QStringLiteral("AI 直改前（") + QString::number(countWords(QStringLiteral("第一版：三域。"))) +
                                 QStringLiteral(" 字）"));
  auto* list = shown<QWidget>(QStringLiteral("world-rules-versions-list"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), QSize(460, 320));
  // Newest first: the row of the second text above the row of the first.
  auto* newest = shown<QWidget>(QStringLiteral("world-rules-version-") + before.first().id);
  auto* oldest = shown<QWidget>(QStringLiteral("world-rules-version-") + firstId);
  ASSERT_TRUE(newest && oldest);
  EXPECT_LT(newest->y(), oldest->y());
  click(close);
  ASSERT_TRUE(waitUntil([&] { return !shown<QWidget>(QStringLiteral("world-rules-versions")); }));
  EXPECT_EQ(readAt(d.worldFile()), QByteArray("第三版：五域。"));
  EXPECT_EQ(d.writer->versions(d.folder).size(), 2);

  // Back to the first version.
  const qsizetype noticesBefore = d.screen->noticesShown().size();
  click(history);
  restore = waitShown<QPushButton>(QStringLiteral("restore-") + firstId);
  click(restore);
  ASSERT_TRUE(waitUntil([&] {
    return d.screen->noticesShown().mid(noticesBefore).contains(
        QStringLiteral("已回到那一版（当前内容也存了一版，可以再退回来）。"));
  }));
  EXPECT_EQ(d.screen->noticesShown().mid(noticesBefore).size(), 1);
  EXPECT_EQ(readAt(d.worldFile()), QByteArray("第一版：三域。"));
  EXPECT_EQ(page->text(), QStringLiteral("第一版：三域。"));
  const QList<DocumentVersion> after = d.writer->versions(d.folder);
  ASSERT_EQ(after.size(), 3);
  EXPECT_EQ(after.first().summary, QStringLiteral("回滚到历史版本"));
  EXPECT_EQ(VersionHistoryStore(d.w.s().files).readVersion(QString::fromLatin1(AssetDocumentWriter::kWorldRulesKey),
                                                           d.folder, after.first().id),
            QStringLiteral("第三版：五域，外加海外一岛。"));

  const auto loaded = d.assets->load(kStripNovelId);
  ASSERT_TRUE(loaded.isSuccess());
  const auto world = std::find_if(loaded.value().assets.begin(), loaded.value().assets.end(),
                                  [](const ProjectAsset& a) { return a.type == ProjectAssetType::worldRules; });
  ASSERT_NE(world, loaded.value().assets.end());
  EXPECT_EQ(world->state, ProjectAssetState::editable);
  EXPECT_EQ(world->source, ProjectAssetSource::ai);
  EXPECT_EQ(world->revision, 1);

  EXPECT_EQ(d.screen->overviewRevision(), 1);
  d.screen->selectSection(ProjectTab::overview);
  EXPECT_TRUE(waitUntil([&] { return d.overviewsBuilt == 2; }));
  // The review itself is untouched by the way back.
  EXPECT_TRUE(d.stripShown());

  // The version went into the page's document as one edit the writer can
  // undo, and was saved through it: the page still owns the file, so its
  // close leaves no rescue copy and tells the writer nothing.
  QPlainTextEdit* area = static_cast<ChapterEditorPage*>(page)->textArea();
  EXPECT_TRUE(area->document()->isUndoAvailable());
  if (area->document()->isUndoAvailable()) {
    area->undo();
    EXPECT_EQ(page->text(), QStringLiteral("第三版：五域，外加海外一岛。"));
    area->redo();
    EXPECT_EQ(page->text(), QStringLiteral("第一版：三域。"));
  }
  const qsizetype noticesBeforeClose = d.screen->noticesShown().size();
  QPointer<ChapterEditorView> closing(page);
  const QList<ProjectDocument> tabs = d.screen->documentTabs().documents();
  const auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const ProjectDocument& t) { return t.id == worldDoc->id; });
  ASSERT_NE(tab, tabs.end());
  runTask(d.screen->closeDocumentTab(int(tab - tabs.begin())));
  ASSERT_TRUE(waitUntil([&] { return !closing; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(readAt(d.worldFile()), QByteArray("第一版：三域。"));
  EXPECT_EQ(QDir(QFileInfo(d.worldFile()).absolutePath()).entryList({QStringLiteral("*未保存副本*")}, QDir::Files),
            QStringList());
  EXPECT_EQ(d.screen->noticesShown().mid(noticesBeforeClose), QStringList());
}

// Without versions the writer is told so and no dialog opens; without the
// writer the strip's "历史版本" is disabled with its reason.
TEST(WorkspaceDraftStrip, HistoryWithNothingToGoBackTo) {
  {
    StripWorld d;
    writeAt(d.worldFile(), "只有这一版。");
    d.screen->presentDraft(stripDraft(), {});
    ASSERT_TRUE(waitUntil([&] { return d.stripShown(); }));
    click(d.button(QStringLiteral("draft-history")));
    ASSERT_TRUE(waitUntil([&] {
      return d.screen->noticesShown().contains(QStringLiteral("还没有历史版本 —— 第一次保存之后才会有。"));
    }));
    EXPECT_EQ(shown<QWidget>(QStringLiteral("world-rules-versions")), nullptr);
    EXPECT_EQ(readAt(d.worldFile()), QByteArray("只有这一版。"));
  }
  {
    StripWorld d(1440, false);
    d.screen->presentDraft(stripDraft(), {});
    ASSERT_TRUE(waitUntil([&] { return d.stripShown(); }));
    QPushButton* history = d.button(QStringLiteral("draft-history"));
    ASSERT_NE(history, nullptr);
    EXPECT_FALSE(history->isEnabled());
    EXPECT_FALSE(history->toolTip().isEmpty());
  }
}

// The strip in the workbench at both widths, light and then dark after a
// live switch, expanded with the reasoning open: every button inside the
// window, nothing over the tab strip or the document area.
TEST(WorkspaceDraftStrip, PicturesOfTheStripInTheWorkbench) {
  for (const int width : {1024, 1440}) {
    StripWorld d(width);
    d.screen->setDraftRun(DraftRunView{true, {QStringLiteral("核对人物库里的门派")}});
    d.screen->presentDraft(stripDraft(QStringLiteral("先看人物库，再按门派划分地域。")), {});
    ASSERT_TRUE(waitUntil([&] { return d.stripShown(); }));
    click(d.button(QStringLiteral("draft-view")));
    auto* toggle = d.screen->draftStrip()->findChild<QToolButton*>(QStringLiteral("world-rules-thinking-toggle"));
    ASSERT_NE(toggle, nullptr);
    click(toggle);
    for (const bool dark : {false, true}) {
      if (dark) d.settings.setThemeMode(ThemeMode::dark);
      ASSERT_TRUE(waitUntil([&] { return d.theme->isDark() == dark; }));
      QApplication::processEvents();
      QWidget* strip = d.screen->draftStrip();
      const QRect stripRect(strip->mapTo(d.screen.get(), QPoint(0, 0)), strip->size());
      EXPECT_LE(stripRect.right(), d.screen->width());
      for (const char* key : {"draft-view", "draft-history", "draft-cancel", "draft-adopt"}) {
        QPushButton* b = d.button(QString::fromLatin1(key));
        ASSERT_NE(b, nullptr) << key;
        EXPECT_TRUE(b->isVisible()) << key;
        EXPECT_GE(b->height(), b->sizeHint().height() - 2) << key;
        // Whole inside the header's strip, not cut at its foot.
        QWidget* header = b->parentWidget()->parentWidget();  // the header scroll's viewport
        EXPECT_LE(b->mapTo(header, QPoint(0, b->height())).y(), header->height()) << key;
      }
      // The draft's box is dark under light text in the dark theme, and the
      // other way round in the light one.
      auto* content = strip->findChild<QWidget*>(QStringLiteral("draft-content"));
      ASSERT_NE(content, nullptr);
      const QImage box = content->grab().toImage();
      const int boxLightness = QColor(box.pixel(box.width() - 12, box.height() / 2)).lightness();
      EXPECT_EQ(boxLightness < 128, dark) << boxLightness;
      const QRect tabs(d.screen->tabBar()->mapTo(d.screen.get(), QPoint(0, 0)), d.screen->tabBar()->size());
      EXPECT_FALSE(tabs.intersects(stripRect));
      const QString name = QStringLiteral("workspace-draft-strip-%1-%2.png")
                               .arg(width)
                               .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
      EXPECT_TRUE(d.screen->grab().save(screenshotFolder(QStringLiteral("draft-strip")) + u'/' + name));
    }
  }
}

// A roomier style while the strip is shown: its header grows with its
// buttons instead of cutting them at its foot.
TEST(WorkspaceDraftStrip, TheHeaderFollowsAStyleChange) {
  StripWorld d(1024);
  AppearanceEditor::of(d.settings).setStyle(QStringLiteral("blackGold"));
  d.screen->presentDraft(stripDraft(), {});
  ASSERT_TRUE(waitUntil([&] { return d.stripShown(); }));
  const int before = d.button(QStringLiteral("draft-adopt"))->sizeHint().height();
  AppearanceEditor::of(d.settings).setStyle(QStringLiteral("spacious"));
  ASSERT_TRUE(waitUntil([&] { return d.button(QStringLiteral("draft-adopt"))->sizeHint().height() > before; }));
  for (const char* key : {"draft-view", "draft-history", "draft-cancel", "draft-adopt"}) {
    QPushButton* b = d.button(QString::fromLatin1(key));
    QWidget* header = b->parentWidget()->parentWidget();  // the header scroll's viewport
    EXPECT_TRUE(waitUntil([&] { return b->mapTo(header, QPoint(0, b->height())).y() <= header->height(); })) << key;
  }
}
