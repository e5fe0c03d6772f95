// The chapter page's AI writing, offscreen and by element key, against a
// loopback model server: a generation streams into the candidate card, the
// card's answers adopt, discard, regenerate and copy, the next chapter and
// the three draft lanes end in a candidate, a recorded run is resumed or
// offered again, and without a model the controls say why they are off.
#include "../../pipeline/pipeline_fixture.h"
#include "../page_support.h"
#include "ui_shots.h"

#include "ai/ui/ai_error_card.h"
#include "core/settings_service.h"
#include "projects/workspace/project_files_signal.h"
#include "shell/ui/theme_controller.h"
#include "writing/ui/chapter_editor_page.h"
#include "writing/ui/pipeline/candidate_card.h"
#include "writing/ui/pipeline/chapter_generation_panel.h"
#include "writing/ui/pipeline/draft_pick_dialog.h"
#include "writing/ui/pipeline/selection_rewrite.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QAbstractButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace pnd;
using namespace pnd::test;
using namespace std::chrono_literals;

namespace {

// 54 UTF-16 units long. The heading, its blank line and the two-space indent take the first 12,
// which is where some tests cut it into stream pieces; changing the text moves those cuts.
const QString kCandidate = QStringLiteral(
    "# 第1章 雪夜\n\n　　北风卷着雪粒打在窗纸上，林照握紧了手里的旧剑。屋外传来马蹄声，由远及近，停在了门前。");

// Key presses carrying Chinese text, as an input method delivers them.
void typeText(QWidget* target, const QString& text) {
  // One event goes out per UTF-16 unit. sendEvent delivers it before returning and takes no
  // ownership, so the event can live on the stack.
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(target, &press);
  }
}

// Searches every top-level window, the window itself first and then its descendants, because a
// dialog need not sit under the test's host. Returns null when nothing carries the name, which
// lets callers poll for a dialog that is still to open.
QWidget* topLevelChild(const QString& key) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == key) return w;
    if (auto* c = w->findChild<QWidget*>(key)) return c;
  }
  return nullptr;
}

// Rectangles are taken in window coordinates so that widgets with different parents can be
// compared directly.
QRect inWindow(const QWidget* w) { return {w->mapTo(w->window(), QPoint(0, 0)), w->size()}; }

// The shown texts and controls of `area` (not those inside another of
// them): none overlaps another, and no wrapped text is cut short.
void expectLaidOutApart(const QWidget* area, const char* what) {
  QList<QWidget*> parts;
  for (QWidget* c : area->findChildren<QWidget*>()) {
    // Hidden and zero-sized widgets take no room on screen, so they can neither overlap nor be
    // cut.
    if (!c->isVisibleTo(area->window()) || c->width() <= 0 || c->height() <= 0) continue;
    if (!qobject_cast<QLabel*>(c) && !qobject_cast<QAbstractButton*>(c) && !qobject_cast<QPlainTextEdit*>(c)) continue;
    bool nested = false;
    // Walks from the parent up to, but not including, `area`. A part inside a text field or a
    // button lies over its owner by design and would otherwise be reported as an overlap.
    for (QWidget* p = c->parentWidget(); p && p != area; p = p->parentWidget())
      nested = nested || qobject_cast<QPlainTextEdit*>(p) || qobject_cast<QAbstractButton*>(p);
    if (!nested) parts << c;
  }
  for (int i = 0; i < parts.size(); ++i) {
    // A wrapped label must be at least as high as its text needs at its present width. Labels with
    // a maximum height of their own are left out, since the cap may hold them below that height.
    if (auto* l = qobject_cast<QLabel*>(parts[i]); l && l->wordWrap() && l->maximumHeight() == QWIDGETSIZE_MAX) {
      EXPECT_GE(l->height(), l->heightForWidth(l->width())) << what << " " << l->objectName().toStdString();
    }
    // Starting at i + 1 compares each pair once. Neighbours that merely touch pass: a part
    // covering x 0 to 9 and the next starting at 10 do not intersect.
    for (int j = i + 1; j < parts.size(); ++j) {
      EXPECT_FALSE(inWindow(parts[i]).intersects(inWindow(parts[j])))
          << what << ": " << parts[i]->objectName().toStdString() << " over " << parts[j]->objectName().toStdString();
    }
  }
}

// A themed host with a chapter page of the pipeline's novel, its AI writing
// wired to the loopback model.
struct GenerationWorld {
  // Member order matters: `settings` points at `endpoints`, and the theme owned by `host` points
  // at `settings`, so each is declared before its user and destroyed after it.
  PipelineWorld w;
  EndpointList endpoints;
  SettingsService settings{&endpoints, nullptr};
  QWidget host;
  AppThemeController* theme = nullptr;
  ProjectFilesSignal files;
  ChapterEditorPage* page = nullptr;
  QStringList notices;
  // Answers the page's question before a chapter is replaced; agrees unless a test sets its own.
  // It is looked up when the question comes, so it may be changed while a page is open.
  std::function<bool(const QString&, const QString&)> confirm = [](const QString&, const QString&) { return true; };
  // Receives text meant for the assistant. open() reads it once, so a test has to set it before
  // opening the page.
  std::function<void(const QString&)> prefill;

  GenerationWorld() {
    // A short idle limit lets the stream that stalls on purpose fail within the test's 8 second
    // wait.
    w.access->limits.idle = std::chrono::milliseconds(1500);
    runTask(settings.load(w.world.dataFolder + QStringLiteral("/settings.json")));
    // Set after load(), so that whatever the load brings in cannot decide the theme the tests
    // start with.
    settings.setThemeMode(ThemeMode::light);
    theme = new AppThemeController(&settings, &host);
    // A fixed answer keeps the pictures and tints independent of the machine's own dark mode.
    theme->setSystemDarkProvider([] { return false; });
    theme->setTarget(&host);
    theme->refresh();
    // A layout built with a widget as its parent installs itself there, and the host owns it from
    // then on.
    new QVBoxLayout(&host);
    host.layout()->setContentsMargins(0, 0, 0, 0);
  }
  // The page holds pointers to `files`, the documents and the model clients, so it is closed here
  // while all the members are still alive.
  ~GenerationWorld() { dropPage(); }

  void dropPage() { closeChapterPage(page); }
  // Closes the page of an earlier call and builds a new one over the same project folder, so loops
  // can reopen the chapter for each case. With `wired` false the generation services stay null,
  // which is the state where the AI controls must be off.
  void open(bool wired = true) {
    dropPage();
    ChapterPageServices services;
    services.filesSignal = &files;
    if (wired) {
      auto g = std::make_shared<ChapterGenerationServices>();
      g->documents = &w.world.s().documents;
      g->land = w.manuscript.land();
      g->clients = w.clients.get();
      g->files = w.world.s().files;
      g->marketCacheFolder = w.world.dataFolder + QStringLiteral("/market_cache");
      // The test's plain function is wrapped as a coroutine because the page awaits the answer.
      g->confirmReplace = [this](QWidget*, QString before, QString after) -> QCoro::Task<bool> {
        co_return confirm(before, after);
      };
      if (prefill) g->prefillAssistant = prefill;
      services.generation = g;
    }
    ChapterEditorInputs in;
    in.documents = &w.world.s().documents;
    in.document.id = w.chapterId();
    in.document.title = QStringLiteral("第1章");
    in.document.filePath = w.chapterPath();
    in.projectId = kPipelineProject;
    in.projectRoot = w.root;
    in.pendingEdits = &w.world.s().pendingEdits;
    page = new ChapterEditorPage(in, std::move(services), &host);
    // Notices pile up over all pages opened in one test; a check on last() therefore means the
    // newest one.
    page->setNoticeSink([this](const QString& t) { notices << t; });
    host.layout()->addWidget(page);
    host.resize(1024, 760);
    host.show();
    // A layout shows a child of a visible host only on a later turn.
    page->show();
    ASSERT_TRUE(waitUntil([&] { return page->loaded(); }));
    // An hour keeps autosave out of the tests: the file changes only through the steps a test
    // takes, and typed text stays dirty until something saves it.
    page->setAutosaveDelay(1h);
  }
  ChapterGenerationPanel* panel() const { return page->generationPanel(); }
  template <class T = QWidget>
  T* child(const char* key) const {
    return page->findChild<T*>(QString::fromLatin1(key));
  }
  // Presses a button the way a writer could, so one that is missing, hidden or disabled fails here
  // with the panel's state in the message. A fatal assertion leaves only this helper; the calling
  // test goes on to its next line.
  void click(const char* key) const {
    auto* b = child<QPushButton>(key);
    ASSERT_NE(b, nullptr) << key;
    ASSERT_TRUE(b->isVisible() && b->isEnabled())
        << key << " visible " << b->isVisible() << " generating " << panel()->generating() << " first "
        << panel()->firstChapterRunning() << " model " << panel()->modelReady() << " "
        << panel()->generationError().value_or(QString()).toStdString();
    b->click();
  }
  // Opens the box and fills in the request without starting anything. An empty string suits the
  // next chapter, which needs no request.
  void ask(const QString& request) {
    panel()->setBoxOpen(true);
    panel()->requestField()->setPlainText(request);
  }
  // The card may be missing as well as hidden, so both count as not shown and the function can be
  // polled from the start.
  bool cardShown() const { return child("ai-candidate-card") && child("ai-candidate-card")->isVisible(); }
  // The box's error card on screen (a closed one goes a moment later).
  AiErrorCard* errorCard() const {
    auto* bar = child("ai-writing-error");
    if (!bar || !bar->isVisible()) return nullptr;
    // A closed card can still be among the children for a moment, so the first one visible within
    // the bar is taken, not simply the first one found.
    for (AiErrorCard* card : bar->findChildren<AiErrorCard*>())
      if (card->isVisibleTo(bar)) return card;
    return nullptr;
  }
  // An empty string means that no error is on screen; the tests wait on that and also print it
  // when another wait fails.
  QString errorShown() const {
    const AiErrorCard* card = errorCard();
    return card ? card->display().detail : QString();
  }
  // Reads the bytes on disk, not the editor's text, so a check on it shows what was really saved.
  QString fileText() const { return QString::fromUtf8(readAt(w.chapterPath())); }
  // Saves one picture per host width, named for instance pipeline-error-card-1024-dark.png. With a
  // target, that widget's own window is grabbed instead of the host. The host is left at 1440 by
  // 800 afterwards.
  void shoot(const QString& name, QWidget* target = nullptr) {
    for (int width : {1024, 1440}) {
      host.resize(width, 800);
      QApplication::processEvents();
      QWidget* shot = target ? target->window() : &host;
      const QString file = QStringLiteral("%1/pipeline-%2-%3-%4.png")
                               .arg(test::screenshotFolder(), name)
                               .arg(width)
                               .arg(settings.themeMode() == ThemeMode::dark ? QStringLiteral("dark")
                                                                            : QStringLiteral("light"));
      ASSERT_TRUE(shot->grab().save(file)) << file.toStdString();
    }
  }
  void setDark(bool dark) {
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    // Applies the new mode to the host at once, so the next grab or palette lookup sees it.
    theme->refresh();
  }
};

// Google Test builds a new fixture for each test, so no test sees another's files, notices or
// page. The server has to be running and the chapter on disk before a test calls open(), because
// the page loads that file. A fatal failure in SetUp skips the test body.
class ChapterGenerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g.w.model.started);
    writeAt(g.w.chapterPath(), QByteArray("# 第1章\n\n开头"));
  }
  GenerationWorld g;
};

}  // namespace

TEST_F(ChapterGenerationTest, GeneratedCandidateIsShownAndAdoptedIntoTheChapterFile) {
  // The reply comes in three pieces: units 0 to 11, 12 to 20, and the rest from 21. The card must
  // join them without loss or repetition.
  g.w.model.set({200, {kCandidate.left(12), kCandidate.mid(12, 9), kCandidate.mid(21)}});
  g.open();
  g.ask(QStringLiteral("写主角雪夜守门"));
  g.click("ai-writing-start");
  ASSERT_TRUE(waitUntil([&] { return g.cardShown(); })) << g.errorShown().toStdString();
  EXPECT_EQ(g.child<QPlainTextEdit>("ai-candidate-body")->toPlainText(), kCandidate);
  // The candidate reads at the program's body size (it was a fixed 14 px
  // beside the chapter's 16 and more).
  EXPECT_EQ(QFontInfo(g.child<QPlainTextEdit>("ai-candidate-body")->font()).pixelSize(),
            QFontInfo(g.host.font()).pixelSize());
  EXPECT_FALSE(g.panel()->generating());
  // Nothing reaches the chapter before adoption.
  EXPECT_EQ(g.fileText(), QStringLiteral("# 第1章\n\n开头"));
  // The instruction is kept with the recorded run, for its retry.
  EXPECT_EQ(FirstChapterWorkflowStore(g.w.root).load(kPipelineProject)->instruction,
            QStringLiteral("写主角雪夜守门"));

  g.child<QPushButton>("ai-candidate-copy")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), kCandidate);

  g.click("ai-candidate-adopt");
  ASSERT_TRUE(waitUntil([&] { return !g.cardShown(); })) << g.errorShown().toStdString();
  EXPECT_EQ(g.fileText(), kCandidate);
  // The editor takes up the adopted file on a later turn than the card's closing, hence a wait
  // here but not for the file.
  ASSERT_TRUE(waitUntil([&] { return g.page->text() == kCandidate; }));
  EXPECT_FALSE(g.page->chapter().dirty());
  EXPECT_TRUE(g.notices.contains(QStringLiteral("已安全采纳")));
  // The one adoption leaves exactly one stored version of the chapter.
  EXPECT_EQ(g.w.manuscript.versions->list(kChapterRel, g.w.root).size(), 1);
}

TEST_F(ChapterGenerationTest, TextTypedDuringGenerationIsSavedFirstAndStopsTheAdoption) {
  // The last `true` makes the server hold the stream open after its pieces until release(), which
  // gives the test time to type during the run.
  g.w.model.set({200, {kCandidate.left(20), kCandidate.mid(20)}, {}, true});
  g.open();
  g.ask(QStringLiteral("续写"));
  g.click("ai-writing-start");
  // The run counts as started as soon as the click returns, so no wait is needed.
  ASSERT_TRUE(g.panel()->generating());
  // The cursor is put at the end so that the typed words follow 开头, as the check on the file
  // expects.
  g.page->textArea()->moveCursor(QTextCursor::End);
  typeText(g.page->textArea(), QStringLiteral("她推开了门"));
  ASSERT_TRUE(g.page->chapter().dirty());
  g.w.model.release();
  ASSERT_TRUE(waitUntil([&] { return g.cardShown(); })) << g.errorShown().toStdString();
  // Adopting first saves the dirty text. The file then differs from the one the candidate was
  // written against, so the replacement is refused.
  g.click("ai-candidate-adopt");
  ASSERT_TRUE(waitUntil([&] { return !g.errorShown().isEmpty(); }));
  EXPECT_EQ(g.errorShown(), QStringLiteral("源章节在候选生成后被修改，不能覆盖人工编辑"));
  // The writer's text is on disk, the candidate still on the card.
  EXPECT_EQ(g.fileText(), QStringLiteral("# 第1章\n\n开头她推开了门"));
  EXPECT_FALSE(g.page->chapter().dirty());
  EXPECT_TRUE(g.cardShown());
}

TEST_F(ChapterGenerationTest, FailedStreamsShowTheChineseErrorAndKeepTheChapter) {
  struct Case {
    const char* name;
    ModelScript script;
    // Left empty where the suggested action is not pinned down; the tint is still compared with
    // whatever action the card shows.
    std::optional<RecoveryAction> action;
  };
  const QList<Case> cases = {
      {"stall", {200, {QStringLiteral("北风")}, {}, true}},
      {"disconnect", {200, {QStringLiteral("北风")}, {}, false, true}},
      {"http 500", {500, {}, {}, false, false, R"({"error":{"message":"boom"}})"}},
      {"key refused", {401, {}, {}, false, false, R"({"error":{"message":"bad key"}})"}, RecoveryAction::checkApiKey},
      {"rate limit", {429, {}, {}, false, false, R"({"error":{"message":"slow down"}})"}, RecoveryAction::retryLater},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g.w.model.set(c.script);
    // A new page for each case, so the error card of the previous case cannot satisfy this wait.
    g.open();
    g.ask(QStringLiteral("续写"));
    g.click("ai-writing-start");
    // The stalled stream fails only when the idle limit of 1.5 seconds runs out, so this wait is
    // given a full 8 seconds.
    ASSERT_TRUE(waitUntil([&] { return !g.errorShown().isEmpty(); }, 8000));
    const QString error = g.errorShown();
    EXPECT_FALSE(g.panel()->generating());
    EXPECT_FALSE(g.cardShown());
    // A sentence for the writer, in Chinese.
    EXPECT_TRUE(std::any_of(error.begin(), error.end(), [](QChar ch) { return ch.unicode() >= 0x4E00; }))
        << error.toStdString();
    EXPECT_EQ(g.fileText(), QStringLiteral("# 第1章\n\n开头"));
    // The card of the assistant, tinted by what the writer can do.
    AiErrorCard* card = g.errorCard();
    ASSERT_NE(card, nullptr);
    if (c.action) {
      EXPECT_EQ(card->display().action, *c.action);
    }
    // The expected tint is worked out from the card's own palette and action, so the check holds
    // in either theme.
    const HintColors tint = aiErrorHintColors(card->display().action, AppPalette::of(card));
    EXPECT_EQ(card->colors().background, tint.background);
    EXPECT_EQ(card->colors().foreground, tint.foreground);
    EXPECT_FALSE(card->display().hint.isEmpty());
    // An empty optional is unequal to any action, so the pictures are taken in the refused-key
    // case alone.
    if (c.action == RecoveryAction::checkApiKey) {
      // Light, then dark while it is shown: the card takes the new tint.
      for (const bool dark : {false, true}) {
        g.setDark(dark);
        const HintColors now = aiErrorHintColors(card->display().action, AppPalette::of(card));
        // The card takes its new colours on a later turn, so the test waits for them before the
        // picture.
        EXPECT_TRUE(waitUntil([&] { return card->colors().background == now.background; }));
        g.shoot(QStringLiteral("error-card"));
      }
      g.setDark(false);
    }
    card->findChild<QToolButton*>(QStringLiteral("ai-error-card-close"))->click();
    // Holds right after the click because errorShown() looks at visible cards only.
    EXPECT_TRUE(g.errorShown().isEmpty());
  }
}

TEST_F(ChapterGenerationTest, RequestsThatCannotStartSayWhy) {
  g.open();
  // A request of blanks counts as empty. The error is there as soon as the click returns, and the
  // server has seen no request.
  g.ask(QStringLiteral("   "));
  g.click("ai-writing-start");
  EXPECT_EQ(g.errorShown(), QStringLiteral("请输入写作要求"));
  EXPECT_TRUE(g.w.model.fake.requests().empty());
  // The line shows at most 80 characters of the thought, not counting the mark in front: 81
  // characters become the first 80 and three dots, while exactly 80 stay whole and get no dots.
  EXPECT_EQ(ChapterGenerationPanel::progressText(QString(81, u'思')), QStringLiteral("💭 ") + QString(80, u'思') + "...");
  EXPECT_EQ(ChapterGenerationPanel::progressText(QString(80, u'思')), QStringLiteral("💭 ") + QString(80, u'思'));
}

TEST_F(ChapterGenerationTest, WithoutAModelOrWiringTheControlsAreOffAndSaySo) {
  // The provider is switched before the page opens, so the controls are off from the first look.
  g.w.clients->setActiveProvider(QStringLiteral("free"));
  g.open();
  g.panel()->setBoxOpen(true);
  auto* start = g.child<QPushButton>("ai-writing-start");
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(start->toolTip().contains(QStringLiteral("设置 → AI 提供商")));
  EXPECT_FALSE(g.child<QPushButton>("ai-writing-next")->isEnabled());
  EXPECT_FALSE(g.child<QPushButton>("ai-writing-lanes")->isEnabled());
  EXPECT_TRUE(g.child("ai-writing-model-notice")->isVisible());

  // The same page without any generation services: the start button is off here too and still
  // carries a tooltip with the reason.
  g.open(false);
  g.panel()->setBoxOpen(true);
  EXPECT_FALSE(g.child<QPushButton>("ai-writing-start")->isEnabled());
  EXPECT_FALSE(g.child<QPushButton>("ai-writing-start")->toolTip().isEmpty());
}

TEST_F(ChapterGenerationTest, DiscardAndRegenerateMarkTheOldCandidateRejected) {
  g.w.model.set({200, {kCandidate}});
  g.open();
  g.ask(QStringLiteral("续写"));
  g.click("ai-writing-start");
  ASSERT_TRUE(waitUntil([&] { return g.cardShown(); }));
  const QString first = g.panel()->shownCandidate()->id;
  g.click("ai-candidate-regenerate");
  // The old card may still be on screen just after the click, so a visible card is not enough; its
  // candidate must also have a new id. cardShown() comes first so that shownCandidate() is read
  // only while there is one.
  ASSERT_TRUE(waitUntil([&] { return g.cardShown() && g.panel()->shownCandidate()->id != first; }));
  CandidateStore store(g.w.root);
  // The status is read back from the store in the project folder, so the rejection is known to be
  // recorded and not just dropped from the card.
  EXPECT_EQ(store.read(first)->status, CandidateStatus::rejected);
  const QString second = g.panel()->shownCandidate()->id;
  g.click("ai-candidate-discard");
  EXPECT_FALSE(g.cardShown());
  EXPECT_EQ(store.read(second)->status, CandidateStatus::rejected);
  EXPECT_EQ(g.fileText(), QStringLiteral("# 第1章\n\n开头"));
}

TEST_F(ChapterGenerationTest, AShorterCandidateReplacesTheChapterOnlyAfterTheWriterSawBoth) {
  // 7 characters of heading and 40 sentences of 6 make 247, against the candidate's 54, so
  // adoption would shorten the chapter.
  const QString longChapter = QStringLiteral("# 第1章\n\n") + QString(QStringLiteral("长长的正文。")).repeated(40);
  for (bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed);
    writeAt(g.w.chapterPath(), longChapter.toUtf8());
    g.w.model.set({200, {kCandidate}});
    QString seenBefore;
    // Set anew in each pass because it refers to that pass's own variables. An entry in
    // `seenBefore` also proves that the question was asked.
    g.confirm = [&](const QString& before, const QString&) {
      seenBefore = before;
      return confirmed;
    };
    g.open();
    g.ask(QStringLiteral("重写"));
    g.click("ai-writing-start");
    ASSERT_TRUE(waitUntil([&] { return g.cardShown(); }));
    g.click("ai-candidate-adopt");
    ASSERT_TRUE(waitUntil([&] { return !seenBefore.isEmpty(); }));
    // The outcome has two forms: after a refusal the button comes back on, after consent the card
    // goes. The button is also on before adoption begins, so this wait makes sense only after the
    // one above.
    ASSERT_TRUE(waitUntil([&] { return g.child<QPushButton>("ai-candidate-adopt")->isEnabled() || !g.cardShown(); }));
    EXPECT_EQ(seenBefore, longChapter);
    EXPECT_EQ(g.fileText(), confirmed ? kCandidate : longChapter);
    EXPECT_EQ(g.cardShown(), !confirmed);
    // A refusal leaves the candidate on its card; it is discarded so the next pass starts without
    // it.
    if (g.cardShown()) g.click("ai-candidate-discard");
  }
}

TEST_F(ChapterGenerationTest, ARecentUnfinishedRunResumesAndAnOldOneIsOfferedAgain) {
  struct Case {
    const char* name;
    int secondsAgo;
    bool resumes;
  };
  // The two ages lie on either side of the limit: after 30 seconds the run goes on by itself,
  // after 2 minutes the writer is asked first.
  for (const Case& c : {Case{"30 s", 30, true}, Case{"2 min", 120, false}}) {
    SCOPED_TRACE(c.name);
    g.w.model.set({200, {kCandidate}});
    FirstChapterWorkflow record;
    record.projectId = kPipelineProject;
    record.chapterId = g.w.chapterId();
    record.targetFilePath = g.w.chapterPath();
    record.stage = FirstChapterStage::generating;
    record.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-c.secondsAgo);
    record.instruction = QStringLiteral("写雪夜");
    // Saved before open(), because the page looks for an unfinished run when it opens. The stage
    // says generating though no run is alive, as after a program that was closed in the middle.
    FirstChapterWorkflowStore(g.w.root).save(record);
    g.open();
    if (c.resumes) {
      ASSERT_TRUE(waitUntil([&] { return g.cardShown(); }));
    } else {
      auto* row = g.child("generation-error-row");
      // The offer is already there once the page has loaded, and nothing is generated until its
      // retry button is pressed.
      ASSERT_TRUE(row->isVisible());
      EXPECT_EQ(g.child<QLabel>("generation-error-text")->text(), QStringLiteral("上次生成未完成，是否重新生成？"));
      g.click("generation-error-retry");
      ASSERT_TRUE(waitUntil([&] { return g.cardShown(); }));
    }
    // Either way the run asked for the recorded instruction.
    const auto record2 = FirstChapterWorkflowStore(g.w.root).load(kPipelineProject);
    EXPECT_EQ(record2->instruction, QStringLiteral("写雪夜"));
    EXPECT_EQ(record2->targetFilePath, g.w.chapterPath());
    g.click("ai-candidate-discard");
  }
}

TEST_F(ChapterGenerationTest, NextChapterIsWrittenAsANewChapterFileOnAdoption) {
  // Ten sentences of 8 Chinese characters and a full stop each, far below the 2000 the warning
  // asks for, so the length warning has to appear.
  const QString text = QStringLiteral("# 第2章 来客\n\n") + QString(QStringLiteral("门外的人摘下斗笠。")).repeated(10);
  g.w.model.set({200, {text}});
  g.open();
  g.ask(QString());
  g.panel()->setBoxOpen(true);
  g.click("ai-writing-next");
  ASSERT_TRUE(waitUntil([&] { return g.cardShown(); })) << g.errorShown().toStdString();
  // The page shows 第1章, yet the candidate belongs to 第2章, the first number without a file.
  EXPECT_EQ(g.panel()->shownCandidate()->id, QStringLiteral("loop-ch2"));
  EXPECT_EQ(g.panel()->shownCandidate()->chapterId, QStringLiteral("第2章"));
  // The length warning of a short chapter shows with the candidate, as the
  // chapter's own warning: no failed generation, no connection advice.
  auto* warning = g.child<QLabel>("ai-candidate-warning");
  ASSERT_TRUE(warning && warning->isVisible());
  // The exact count is left open, since how headings and punctuation are counted is not what this
  // test is about.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^本章仅 \\d+ 中文字，低于最小要求 2000 字。$")).match(warning->text()).hasMatch())
      << warning->text().toStdString();
  EXPECT_EQ(g.errorShown(), QString());
  EXPECT_FALSE(g.panel()->generationError().has_value());
  for (bool dark : {false, true}) {
    g.setDark(dark);
    g.shoot(QStringLiteral("short-chapter"));
  }
  g.setDark(false);
  g.click("ai-candidate-adopt");
  ASSERT_TRUE(waitUntil([&] { return !g.cardShown(); }));
  EXPECT_EQ(QString::fromUtf8(readAt(g.w.root + QStringLiteral("/章节内容/第2章.md"))), text);
  // last() must not be called on an empty list, so this check is fatal.
  ASSERT_FALSE(g.notices.isEmpty());
  EXPECT_TRUE(g.notices.last().startsWith(QStringLiteral("已经写进文件：")));
  EXPECT_EQ(g.fileText(), QStringLiteral("# 第1章\n\n开头"));
}

// A new novel's scaffold leaves 第2章 and 第3章 with only their heading: the
// next chapter is 第2章, its text grows in the box while it streams, and
// adoption fills that file (its heading kept as a version) and says so.
TEST_F(ChapterGenerationTest, NextChapterFillsTheFirstEmptyChapterAndStreamsIntoTheBox) {
  const QString second = g.w.root + QStringLiteral("/章节内容/第2章.md");
  writeAt(second, QByteArray("# 第2章\n\n"));
  writeAt(g.w.root + QStringLiteral("/章节内容/第3章.md"), QByteArray("# 第3章\n\n"));
  const QString first = QStringLiteral("# 第2章 来客\n\n门外的人摘下斗笠。");
  // The stream is held after the whole text, so the box can be examined while the run is still
  // going.
  g.w.model.set({200, {first}, {}, true});
  g.open();
  g.ask(QString());
  g.click("ai-writing-next");
  auto* streamed = g.child<QLabel>("ai-writing-stream-text");
  ASSERT_TRUE(streamed);
  ASSERT_TRUE(waitUntil([&] { return streamed->isVisible() && streamed->text().contains(QStringLiteral("门外的人摘下斗笠")); }))
      << streamed->text().toStdString() << " / " << g.errorShown().toStdString();
  EXPECT_TRUE(g.panel()->generating());
  // Once real text streams, it stands in place of the progress line.
  EXPECT_TRUE(g.panel()->progressLine().isEmpty());
  EXPECT_FALSE(g.cardShown());
  // What is being written reads at the body size (a fixed 13 px before).
  EXPECT_EQ(QFontInfo(streamed->font()).pixelSize(), QFontInfo(g.host.font()).pixelSize());
  for (bool dark : {false, true}) {
    g.setDark(dark);
    g.shoot(QStringLiteral("next-chapter-streaming"));
  }
  g.setDark(false);
  g.w.model.release();
  ASSERT_TRUE(waitUntil([&] { return g.cardShown(); })) << g.errorShown().toStdString();
  EXPECT_EQ(g.panel()->shownCandidate()->chapterId, QStringLiteral("第2章"));
  // The streamed text is cleared when the card takes over, so the same text is not shown twice.
  EXPECT_TRUE(g.panel()->generatedText().isEmpty());
  g.click("ai-candidate-adopt");
  ASSERT_TRUE(waitUntil([&] { return !g.cardShown(); }));
  EXPECT_EQ(QString::fromUtf8(readAt(second)), first);
  // With files for chapters 1 to 3 on disk, counting files alone would lead to 第4章. It must not
  // exist, because 第2章 had no text yet.
  EXPECT_FALSE(QFileInfo::exists(g.w.root + QStringLiteral("/章节内容/第4章.md")));
  const auto versions = g.w.manuscript.versions->list(QStringLiteral("章节内容/第2章.md"), g.w.root);
  ASSERT_EQ(versions.size(), 1);
  EXPECT_EQ(g.w.manuscript.versions->readVersion(QStringLiteral("章节内容/第2章.md"), g.w.root, versions[0].id),
            QStringLiteral("# 第2章\n\n"));
  ASSERT_FALSE(g.notices.isEmpty());
  EXPECT_EQ(g.notices.last(), QStringLiteral("已经写进文件：第2章（章节内容/第2章.md）"));
}

TEST_F(ChapterGenerationTest, ThreeLanesStreamSideBySideAndThePickedOneBecomesTheCandidate) {
  // All three lanes get this same reply. The prefix sets it apart from the plain candidate of the
  // other tests.
  const QString lane = QStringLiteral("三路之一：") + kCandidate;
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    g.setDark(dark);
    g.w.model.set({200, {lane.left(10), lane.mid(10)}});
    g.open();
    g.ask(QStringLiteral("写雪夜来客"));
    g.click("ai-writing-lanes");
    ASSERT_TRUE(waitUntil([&] { return topLevelChild(QStringLiteral("gacha-mode-dialog")) != nullptr; }));
    // The cast is unchecked and relies on this object name belonging to a DraftPickContent.
    auto* dialog = static_cast<DraftPickContent*>(topLevelChild(QStringLiteral("gacha-mode-dialog")));
    // Waits for all three lanes, not just the one picked, so the picture shows them finished.
    ASSERT_TRUE(waitUntil([&] {
      for (const DraftLane& l : dialog->lanes().lanes())
        if (!l.pickable()) return false;
      return true;
    }));
    g.shoot(QStringLiteral("lanes"), dialog);
    // Lanes are numbered from 0, so this is the second one.
    auto* use = dialog->findChild<QPushButton*>(QStringLiteral("gacha-use-1"));
    ASSERT_TRUE(use->isEnabled());
    use->click();
    ASSERT_TRUE(waitUntil([&] { return g.cardShown(); }));
    EXPECT_EQ(g.panel()->candidateOrigin(), ChapterGenerationPanel::CandidateOrigin::lanes);
    EXPECT_EQ(g.panel()->shownCandidate()->content, lane);
    g.shoot(QStringLiteral("candidate"));
    g.click("ai-candidate-adopt");
    ASSERT_TRUE(waitUntil([&] { return !g.cardShown(); })) << g.errorShown().toStdString();
    EXPECT_EQ(g.fileText(), lane);
    // Puts the short chapter back so the dark pass starts from the same file as the light one.
    writeAt(g.w.chapterPath(), QByteArray("# 第1章\n\n开头"));
  }
}

TEST_F(ChapterGenerationTest, ScreenshotsWhileGenerating) {
  for (bool dark : {false, true}) {
    g.setDark(dark);
    g.w.model.set({200, {kCandidate.left(30), kCandidate.mid(30, 10)}, {}, true});
    g.open();
    g.ask(QStringLiteral("写主角雪夜守门，马蹄声由远及近"));
    g.click("ai-writing-start");
    // 30 characters is the length of the first piece. The server holds the stream after 40, so the
    // picture shows a run under way.
    ASSERT_TRUE(waitUntil([&] { return g.panel()->generatedText().size() >= 30; }));
    g.shoot(QStringLiteral("generating"));
    g.w.model.release();
    ASSERT_TRUE(waitUntil([&] { return g.cardShown(); }));
    g.shoot(QStringLiteral("candidate"));
    g.click("ai-candidate-discard");
  }
}

// The AI writing box and the candidate card at the widths and heights the
// workbench gives the page in a 1024 × 700 and a 1440 × 900 window: the
// box's texts and buttons lie apart, the card's answers are whole, and the
// chapter keeps at least five lines in view while the card is shown.
TEST_F(ChapterGenerationTest, TheBoxAndTheCandidateAtTheWorkbenchWidths) {
  QString longCandidate = kCandidate;
  // Adds 30 paragraphs of 19 characters, 624 in all, so the card is tested with far more text than
  // it can show at once.
  for (int i = 0; i < 30; ++i) longCandidate += QStringLiteral("\n\n　　雪还在下，门外的人一直没有走。");
  g.w.model.set({200, {longCandidate}});
  g.open();
  g.ask(QStringLiteral("写主角雪夜守门，马蹄声由远及近，门外的人一直没有走，雪越下越大"));
  g.click("ai-writing-start");
  ASSERT_TRUE(waitUntil([&] { return g.cardShown(); })) << g.errorShown().toStdString();
  struct Row {
    int window;
    int height;  // the page's height in that window
  };
  for (const Row row : {Row{1024, 600}, Row{1440, 800}})
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(QStringLiteral("%1 wide, dark %2").arg(row.window).arg(dark).toStdString());
      g.setDark(dark);
      // The page gets only the document column of the window, so the host is set to that width and
      // not to the window's.
      g.host.resize(documentColumnWidth(row.window), row.height);
      // A resize can post further layout requests, so several rounds are run before anything is
      // measured.
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      expectLaidOutApart(g.child("ai-writing-box"), "box");
      QWidget* card = g.child("ai-candidate-card");
      for (const char* key : {"ai-candidate-adopt", "ai-candidate-copy", "ai-candidate-regenerate", "ai-candidate-discard"}) {
        auto* b = g.child<QPushButton>(key);
        EXPECT_TRUE(inWindow(card).contains(inWindow(b))) << key;
        // A button narrower than its size hint would cut its label.
        EXPECT_GE(b->width(), b->sizeHint().width()) << key;
      }
      QPlainTextEdit* text = g.page->textArea();
      // The viewport is measured, not the widget, because only its height is available to lines of
      // text.
      EXPECT_GE(text->viewport()->height(), 5 * text->fontMetrics().lineSpacing());
    }
  g.setDark(false);
}

TEST_F(ChapterGenerationTest, LanesThatAllFailSayWhyAndOfferNothingToPick) {
  // The request succeeds but brings only blanks, which each lane has to report as no content
  // instead of offering an empty draft.
  g.w.model.set({200, {QStringLiteral("   ")}});
  g.open();
  g.ask(QStringLiteral("写雪夜来客"));
  g.click("ai-writing-lanes");
  ASSERT_TRUE(waitUntil([&] { return topLevelChild(QStringLiteral("gacha-mode-dialog")) != nullptr; }));
  QWidget* dialog = topLevelChild(QStringLiteral("gacha-mode-dialog"));
  // The notice exists, hidden, as soon as the dialog does, so the test waits for it to be shown.
  ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QWidget*>(QStringLiteral("gacha-all-failed"))->isVisible(); }));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const QString n = QString::number(i);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("gacha-error-") + n)->text(),
              QStringLiteral("这一路没有返回任何内容"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("gacha-status-") + n)->text(), QStringLiteral("失败"));
    EXPECT_FALSE(dialog->findChild<QPushButton*>(QStringLiteral("gacha-use-") + n)->isEnabled());
  }
  // Closing without a pick is reported as a notice, and neither the card nor the chapter changes.
  dialog->findChild<QPushButton*>(QStringLiteral("gacha-cancel"))->click();
  ASSERT_TRUE(waitUntil([&] { return g.notices.contains(QStringLiteral("三路都没选，这次抽卡作废。")); }));
  EXPECT_FALSE(g.cardShown());
  EXPECT_EQ(g.fileText(), QStringLiteral("# 第1章\n\n开头"));
}

TEST_F(ChapterGenerationTest, StopEndsTheRunWithoutACandidate) {
  g.w.model.set({200, {kCandidate.left(20)}, {}, true});
  g.open();
  g.ask(QStringLiteral("续写"));
  g.click("ai-writing-start");
  // Stops only after some text has arrived, so the test also covers throwing away a partial
  // result.
  ASSERT_TRUE(waitUntil([&] { return !g.panel()->generatedText().isEmpty(); }));
  EXPECT_FALSE(g.child("ai-writing-start")->isVisible());
  g.click("ai-writing-stop");
  EXPECT_FALSE(g.panel()->generating());
  EXPECT_TRUE(g.panel()->generatedText().isEmpty());
  EXPECT_TRUE(g.child("ai-writing-start")->isVisible());
  // The stop is recorded on disk as cancelled, not left as generating, which is the stage the
  // resume on opening looks at.
  EXPECT_EQ(FirstChapterWorkflowStore(g.w.root).load(kPipelineProject)->stage, FirstChapterStage::cancelled);
  // Gives events still queued from the stream a chance to arrive. They must not bring back a card
  // or any text.
  QApplication::processEvents();
  EXPECT_FALSE(g.cardShown());
  EXPECT_TRUE(g.panel()->generatedText().isEmpty());
  EXPECT_TRUE(CandidateStore(g.w.root).listForChapter(g.w.chapterId()).isEmpty());
}

// Needs no page or server, as both functions work on their arguments alone. A path under the root
// loses the root, one outside it loses just its leading slash, and an empty path stays empty.
TEST(SelectionRewritePrompt, PlaceAndPassageOfBothKinds) {
  struct Case {
    QString filePath;
    QString root;
    QString relative;
  };
  const QList<Case> cases = {
      {QStringLiteral("/n/书/章节内容/第1章.md"), QStringLiteral("/n/书"), QStringLiteral("章节内容/第1章.md")},
      {QStringLiteral("/别处/第1章.md"), QStringLiteral("/n/书"), QStringLiteral("别处/第1章.md")},
      {QString(), QStringLiteral("/n/书"), QString()},
  };
  for (const Case& c : cases) EXPECT_EQ(chapterRelativePath(c.filePath, c.root), c.relative) << c.filePath.toStdString();

  // The passage is trimmed before it goes in, so "  雪夜。 " appears as 雪夜。 on a line of its own.
  const QString polish = buildSelectionRewritePrompt(QStringLiteral("章节内容/第1章.md"), SelectionRewriteKind::polish,
                                                     QStringLiteral("  雪夜。 "));
  EXPECT_TRUE(polish.startsWith(QStringLiteral("请**只润色**下面这一段（`章节内容/第1章.md` 里的这一段），别的地方一个字都不要改。\n\n【要润色的原文】\n雪夜。\n\n要求：")));
  EXPECT_TRUE(polish.endsWith(QStringLiteral("- 落盘前先把「改前 / 改后」给我看。")));
  // Without a path the text says just 这一段 with no file name, and a blank passage leaves an empty
  // line under its heading.
  const QString plot = buildSelectionRewritePrompt(QString(), SelectionRewriteKind::plot, QStringLiteral("   "));
  EXPECT_TRUE(plot.startsWith(QStringLiteral("请结合这个项目的设定与上下文，改下面这一段**的剧情**（这一段）。\n\n【要改的这一段】\n\n\n动手前")));
  EXPECT_TRUE(plot.endsWith(QStringLiteral("- 动手前先用一两句话告诉我你打算怎么改。")));
}

TEST_F(ChapterGenerationTest, ASelectedPassageGoesToTheAssistantWithItsRequest) {
  QStringList prefilled;
  g.prefill = [&](const QString& t) { prefilled << t; };
  g.open();
  auto* polish = g.child<QToolButton>("editor-action-rewritePolish");
  ASSERT_TRUE(polish->isEnabled());
  // Nothing is selected yet, so the button, though enabled, only tells the writer to select a
  // passage first.
  polish->click();
  EXPECT_EQ(g.notices.last(), QStringLiteral("先在正文里选中要改的那一段，再点这个按钮"));
  EXPECT_TRUE(prefilled.isEmpty());
  QTextCursor c = g.page->textArea()->textCursor();
  // In "# 第1章\n\n开头" the heading fills positions 0 to 4 and the two line breaks are 5 and 6, so 7
  // to 9 selects exactly 开头.
  c.setPosition(7);
  c.setPosition(9, QTextCursor::KeepAnchor);
  // textCursor() returned a copy, so the selection reaches the editor only when it is set back.
  g.page->textArea()->setTextCursor(c);
  g.child<QToolButton>("editor-action-rewritePlot")->click();
  ASSERT_EQ(prefilled.size(), 1);
  EXPECT_TRUE(prefilled[0].contains(QStringLiteral("【要改的这一段】\n开头\n")));
  EXPECT_TRUE(prefilled[0].contains(QStringLiteral("`章节内容/第1章.md` 里的这一段")));
  EXPECT_EQ(g.notices.last(), QStringLiteral("已放进 AI 助手输入框（AI 会先读设定资料再改）"));
}

TEST_F(ChapterGenerationTest, TheRowsRetryAsksAgainWithTheFailedRunsInstruction) {
  g.w.model.set({500, {}, {}, false, false, R"({"error":{"message":"boom"}})"});
  g.open();
  g.ask(QStringLiteral("写雪夜守门"));
  g.click("ai-writing-start");
  ASSERT_TRUE(waitUntil([&] { return !g.errorShown().isEmpty(); }));
  // With the box closed, the failure is offered in the row, whose retry button is the one under
  // test.
  g.panel()->setBoxOpen(false);
  ASSERT_TRUE(g.child("generation-error-row")->isVisible());
  // The reply is exchanged before the retry, so the second request succeeds.
  g.w.model.set({200, {kCandidate}});
  g.click("generation-error-retry");
  ASSERT_TRUE(waitUntil([&] { return g.cardShown(); }));
  // The newest request is the retry's; its last message has to carry the instruction of the run
  // that failed.
  const auto sent = Json::parse(g.w.model.fake.requests().back().body);
  EXPECT_TRUE(fromStd(sent["messages"].back()["content"]).contains(QStringLiteral("写雪夜守门")));
}

// "开始生成" sends the chapter context the pipeline gathers: the novel's
// compass (its story bible and current arc), the chapter so far, the other
// chapters' lines, and the writer's instruction as the user message, with
// the chapter request's cap and temperature.
TEST_F(ChapterGenerationTest, TheGenerationRequestCarriesTheChapterContext) {
  // Written before the run starts, so the context gathered for the request can include it.
  writeAt(g.w.root + QStringLiteral("/.pendraleth/runtime/creative_compass.json"),
          QByteArray(R"({"author_intent":{"core_theme":"复仇与宽恕","taboos":["主角开挂"]},)"
                     R"("current_focus":{"arc_goal":"守住城门"}})"));
  g.w.model.set({200, {kCandidate}});
  g.open();
  g.ask(QStringLiteral("写主角雪夜守门"));
  g.click("ai-writing-start");
  ASSERT_TRUE(waitUntil([&] { return g.cardShown(); })) << g.errorShown().toStdString();
  const Json sent = Json::parse(g.w.model.fake.requests().back().body);
  ASSERT_EQ(sent["messages"].size(), 2u);
  EXPECT_EQ(sent["messages"][0]["role"], "system");
  const QString system = fromStd(sent["messages"][0]["content"]);
  // The first three come from the compass file, 开头 from the chapter itself. The instruction is
  // expected here as well as in the user message.
  for (const char* part : {"核心主题: 复仇与宽恕", "禁忌: 主角开挂", "当前篇章目标: 守住城门", "开头", "写主角雪夜守门"})
    EXPECT_TRUE(system.contains(QString::fromUtf8(part))) << part << "\n" << system.toStdString();
  EXPECT_EQ(fromStd(sent["messages"][1]["content"]), QStringLiteral("写主角雪夜守门"));
  // The default of 0 makes a missing field fail the comparison instead of throwing.
  EXPECT_EQ(sent.value("max_tokens", 0), 4096);
  EXPECT_DOUBLE_EQ(sent.value("temperature", 0.0), 0.8);
}

// AI 续写下一章 runs on 第1章's page: the box names 第2章 from the start of
// its stream, the card names it and marks a first line that heads another
// chapter, and where it went stays said until the writer clicks it away.
// Pictures of the document column a laptop screen gives the page.
TEST_F(ChapterGenerationTest, NextChapterSaysWhichChapterItWritesBeforeAndAfterAdoption) {
  struct Case {
    const char* name;
    QString text;
    // The chapter number the card should flag in the first line, or none when the heading fits the
    // target.
    std::optional<int> marked;
  };
  // Long enough to scroll the stream, which follows its latest line.
  const QString body = QString(QString(QStringLiteral("门外的人摘下斗笠。")).repeated(10) + QStringLiteral("\n\n")).repeated(12).trimmed();
  const Case cases[] = {
      {"heads 第1章", QStringLiteral("# 第1章 雨夜来客\n\n") + body, 1},
      {"heads 第2章", QStringLiteral("# 第2章 来客\n\n") + body, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first pass adopts a 第2章. If it stayed, the second pass would find that chapter written
    // and the target would no longer be 2.
    QFile::remove(g.w.root + QStringLiteral("/章节内容/第2章.md"));
    g.w.model.set({200, {c.text}, {}, true});
    g.open();
    g.ask(QString());
    g.click("ai-writing-next");
    auto* target = g.child<QLabel>("ai-writing-stream-target");
    ASSERT_TRUE(target);
    ASSERT_TRUE(waitUntil([&] { return target->isVisible(); })) << g.errorShown().toStdString();
    EXPECT_EQ(g.panel()->nextChapterTarget(), std::optional<int>(2));
    EXPECT_TRUE(target->text().startsWith(QStringLiteral("正在写第2章"))) << target->text().toStdString();
    // The name stays in sight while the stream scrolls on below it.
    auto* streamed = g.child<QLabel>("ai-writing-stream-text");
    ASSERT_TRUE(streamed);
    ASSERT_TRUE(waitUntil([&] { return streamed->text().contains(QStringLiteral("斗笠")); }));
    QApplication::processEvents();
    // isVisible() stays true for a label scrolled out of view, whereas its visible region becomes
    // empty.
    EXPECT_FALSE(target->visibleRegion().isEmpty()) << "the chapter's name scrolled out of sight";
    if (c.marked) {
      // The column widths are not the numbers in the file names: 683 is saved as 1024 and 658 as
      // 1366.
      for (const int column : {683, 658}) {
        for (const bool dark : {false, true}) {
          g.setDark(dark);
          g.host.resize(column, 768 - 52 - 40);
          QApplication::processEvents();
          EXPECT_TRUE(g.host.grab().save(test::screenshotFolder(QStringLiteral("laptop")) +
                                         QStringLiteral("/next-chapter-streaming-%1-%2.png")
                                             .arg(column == 683 ? 1024 : 1366)
                                             .arg(dark ? "dark" : "light")));
        }
      }
      g.setDark(false);
    }
    g.w.model.release();
    ASSERT_TRUE(waitUntil([&] { return g.cardShown(); })) << g.errorShown().toStdString();
    auto* title = g.child<QLabel>("ai-candidate-title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("☰ AI 候选：第2章（新的一章）"));
    auto* card = g.child<CandidateCard>("ai-candidate-card");
    ASSERT_TRUE(card);
    // For the target 第2章, a heading of 第1章 gives 1 and a heading of 第2章 gives no mark.
    EXPECT_EQ(card->markedHeading(), c.marked);
    auto* note = g.child<QLabel>("ai-candidate-heading-note");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->isVisible(), c.marked.has_value());
    if (c.marked) {
      EXPECT_TRUE(note->text().startsWith(QStringLiteral("第一行的标题写的是第1章"))) << note->text().toStdString();
      for (const int column : {683, 658}) {
        for (const bool dark : {false, true}) {
          g.setDark(dark);
          g.host.resize(column, 768 - 52 - 40);
          QApplication::processEvents();
          // The note must lie within the page at both narrow columns, not run past its edge.
          EXPECT_TRUE(liesInside(note, g.page));
          EXPECT_TRUE(g.host.grab().save(test::screenshotFolder(QStringLiteral("laptop")) +
                                         QStringLiteral("/next-chapter-card-%1-%2.png")
                                             .arg(column == 683 ? 1024 : 1366)
                                             .arg(dark ? "dark" : "light")));
        }
      }
      g.setDark(false);
    }
    g.click("ai-candidate-adopt");
    ASSERT_TRUE(waitUntil([&] { return !g.cardShown(); }));
    // The mark is only a hint: the text is adopted unchanged into 第2章, even when its first line
    // says 第1章.
    EXPECT_EQ(QString::fromUtf8(readAt(g.w.root + QStringLiteral("/章节内容/第2章.md"))), c.text);
    EXPECT_EQ(g.fileText(), QStringLiteral("# 第1章\n\n开头"));
    // Well after a passing notice would have gone, the line is still there.
    EXPECT_FALSE(waitUntil([&] { return g.panel()->writtenLine().isEmpty(); }, 2500));
    EXPECT_EQ(g.panel()->writtenLine(), QStringLiteral("已经写进文件：第2章（章节内容/第2章.md）"));
    if (c.marked) {
      for (const bool dark : {false, true}) {
        g.setDark(dark);
        QApplication::processEvents();
        EXPECT_TRUE(g.host.grab().save(test::screenshotFolder(QStringLiteral("laptop")) +
                                       QStringLiteral("/next-chapter-written-1366-%1.png").arg(dark ? "dark" : "light")));
      }
      g.setDark(false);
    }
    // Only this click removes the line, and it is gone as soon as the click returns.
    g.click("next-chapter-written-close");
    EXPECT_TRUE(g.panel()->writtenLine().isEmpty());
  }
}
