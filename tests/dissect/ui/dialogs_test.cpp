// 小说拆解 and 风格蒸馏 as a writer uses them, found by their keys
// (offscreen), with the runner on the loopback model server and the skills
// in the Documents folder of a temporary home.

#include "dissect/ui/book_dissect_dialog.h"
#include "dissect/ui/chapter_pick_list.h"
#include "dissect/ui/style_distill_dialog.h"
#include "dissect_fixture.h"
#include "projects/workspace/workspace_file_drops.h"
#include "shell/ui/controls.h"
#include "ui_shots.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointingDevice>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

using namespace pnd;
using namespace pnd::test;

namespace {

// Builds a UTF-8 book: a title line, then for each chapter a heading and one line of charsEach
// equal characters. The title line comes before the first heading, so bookText(25) splits into 25
// chapters. The character is U+4E00 plus the chapter number, so no two chapters share their text.
QByteArray bookText(int chapters, int charsEach = 30) {
  QString text = QStringLiteral("书名：测试之书\n");
  for (int i = 1; i <= chapters; ++i)
    text += QStringLiteral("第%1章 风起\n").arg(i) + QString(charsEach, QChar(char16_t(0x4E00 + i))) + u'\n';
  return text.toUtf8();
}

// Holds one host window and at most one dialog of each kind as its child. A test sets pickedTxt,
// opens a dialog, then drives it through widgets found by object name or through the dialog's own
// tasks, and checks the labels, the requests the fake server received and the files written under
// the temporary home.
class DissectDialogs : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    window.resize(1024, 760);
    window.show();
  }
  // The dialogs go first, while the server, the home and the skill store they use still exist.
  // Deleting a child also takes it out of the window, so the window does not delete it again, and
  // a pointer that is still null is harmless.
  void TearDown() override {
    delete distill;
    delete dissect;
    ToolsTest::TearDown();
  }
  // Finds a widget by object name and passes over those that are hidden within the window, so a
  // result means the user could see it. Returns null when there is none. Where a test needs a
  // widget to be gone altogether, it calls findChild directly instead.
  template <typename T>
  T* key(const QString& k) {
    for (T* w : window.findChildren<T*>(k))
      if (w->isVisibleTo(&window)) return w;
    return nullptr;
  }
  // A label that is not shown gives a marker text, so the comparison fails with a readable message
  // and no null pointer is followed.
  QString text(const QString& k) {
    auto* l = key<QLabel>(k);
    return l ? l->text() : QStringLiteral("<none>");
  }
  // The reply is captured by value because the handler runs after this function has returned. Set
  // it before starting the run that needs it.
  void answerWith(const QString& reply) {
    server.setHandler([reply](const FakeRequest&) { return FakeReply::json(200, textReply(reply)); });
  }
  // The picker reads pickedTxt when it is called, not when the dialog opens, so a test can change
  // the file between two uploads. Without a title the prompt leaves out the 【我手头的书】 line.
  BookDissectDialog* openDissect(std::optional<QString> title = std::nullopt) {
    BookDissectDeps deps;
    deps.title = std::move(title);
    deps.pickTxt = [this](QWidget*) { return pickedTxt; };
    dissect = new BookDissectDialog(deps, nullptr, &window);
    dissect->show();
    // Lets the events queued by show() run, so that the widgets are in place before the first
    // lookup.
    QCoreApplication::processEvents();
    return dissect;
  }
  // Call useDocumentsStore() first: the store pointer is taken here, and without that call it is
  // null.
  StyleDistillDialog* openDistill() {
    StyleDistillDeps deps;
    deps.projectId = QStringLiteral("novel-1");
    deps.skills = documentsStore.get();
    deps.pickFile = [this](QWidget*) { return pickedTxt; };
    distill = new StyleDistillDialog(deps, nullptr, &window);
    distill->show();
    QCoreApplication::processEvents();
    return distill;
  }
  // The skills root the program uses by default: Documents/pendraleth_skills.
  void useDocumentsStore() {
    SkillStore::Options options;
    // Points the store at the temporary home, so the tests do not write into the real Documents
    // folder.
    options.documents = [this] { return std::optional<QString>(home.documents()); };
    documentsStore = std::make_unique<SkillStore>(std::nullopt, options);
    // Takes the current environment, changes only the store and puts it back, so the other
    // settings stay and the quick tools work on the same store as the dialog.
    QuickToolEnv env = quickToolEnv();
    env.skills = documentsStore.get();
    setQuickToolEnv(env);
  }
  // Presses without releasing, so the caller must send the release that ends the gesture. Rows
  // count from 0, and the offset is measured inside the row. The ASSERT leaves only this helper,
  // not the calling test.
  void pressRow(ChapterPickList* list, int row, QPoint offset = {20, 24}) {
    QWidget* w = list->findChild<QWidget*>(QStringLiteral("dissect-chapter-%1").arg(row));
    ASSERT_NE(w, nullptr);
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, offset);
  }
  // Text of the first visible snack bar, or an empty string when none is shown.
  QString snackText() {
    for (SnackBar* s : window.findChildren<SnackBar*>())
      if (s->isVisible()) return s->text();
    return QString();
  }

  QWidget window;
  // What both file pickers return; an empty optional stands for a cancelled choice.
  std::optional<QString> pickedTxt;
  BookDissectDialog* dissect = nullptr;
  StyleDistillDialog* distill = nullptr;
  // Owned here, while the dialogs and the quick tool environment hold plain pointers to it.
  // Members are destroyed in reverse order, so the store goes before the window; a dialog left to
  // the window would outlive it.
  std::unique_ptr<SkillStore> documentsStore;
};

// With no site address a search says so in one line with what to do, and
// no "nothing found" after it.
TEST_F(DissectDialogs, DissectSearchSaysOnceThatNoSiteHasAnAddress) {
  openDissect();
  // The keyword is still empty, so the click is answered with an error on the page.
  click(key<QPushButton>(QStringLiteral("dissect-search")));
  EXPECT_EQ(text(QStringLiteral("dissect-error")), QStringLiteral("先输入书名再搜 —— 空着搜是白跑一趟。"));
  key<QLineEdit>(QStringLiteral("dissect-keyword"))->setText(QStringLiteral("斗破苍穹"));
  ASSERT_NE(key<QPushButton>(QStringLiteral("dissect-clear")), nullptr);
  click(key<QPushButton>(QStringLiteral("dissect-search")));
  waitUntil([&] { return !dissect->busy(); });
  EXPECT_EQ(text(QStringLiteral("dissect-notice-0")),
            QStringLiteral("· 在线书源都没有配置站点地址，这个版本搜不了书 —— 直接上传 TXT（一样能拆）。"));
  // findChild also sees hidden widgets, so this proves that no second notice was created at all.
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("dissect-notice-1")), nullptr);
  auto* error = window.findChild<QLabel*>(QStringLiteral("dissect-error"));
  // The empty-keyword error must be gone after the new search. Its label may be absent, hidden or
  // blank.
  EXPECT_TRUE(!error || !error->isVisible() || error->text().isEmpty());
  EXPECT_EQ(dissect->step(), DissectStep::hint);
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(DissectDialogs, AnUploadedTxtIsListedTickedAndDissectedInOneRequest) {
  pickedTxt = home.writeFile(QStringLiteral("测试之书.txt"), bookText(25));
  openDissect(QStringLiteral("我的书"));
  click(key<QPushButton>(QStringLiteral("dissect-upload")));
  ASSERT_TRUE(waitUntil([&] { return dissect->step() == DissectStep::chapters && !dissect->busy(); }));
  EXPECT_EQ(text(QStringLiteral("dissect-notice-0")), QStringLiteral("· 已从「测试之书.txt」里认出 25 章。"));
  EXPECT_EQ(text(QStringLiteral("dissect-book-title")), QStringLiteral("《测试之书.txt》（本地上传）· 25 章"));
  EXPECT_EQ(text(QStringLiteral("dissect-batch-cost")), QStringLiteral("先在上面勾要拆的章 —— 一次最多 20 章。"));
  EXPECT_FALSE(key<QPushButton>(QStringLiteral("dissect-generate-batch"))->isEnabled());

  auto* list = key<ChapterPickList>(QStringLiteral("dissect-chapter-list"));
  ASSERT_NE(list, nullptr);
  // Rows 0, 2 and 4 are chapters 1, 3 and 5. The gaps matter below, where the place in the batch
  // and the chapter's own number differ.
  for (int row : {0, 2, 4}) {
    pressRow(list, row);
    // The release ends each gesture; without it the next press would start while the last one is
    // still open.
    QTest::mouseRelease(list->findChild<QWidget*>(QStringLiteral("dissect-chapter-%1").arg(row)), Qt::LeftButton);
  }
  EXPECT_TRUE(list->findChild<QCheckBox*>(QStringLiteral("dissect-chapter-check-2"))->isChecked());
  EXPECT_EQ(key<QPushButton>(QStringLiteral("dissect-generate-batch"))->text(), QStringLiteral("拆选中的 3 章"));
  EXPECT_EQ(text(QStringLiteral("dissect-batch-cost")), QStringLiteral("这次只发 1 次请求：3 章的细纲 + 一份世界观，一次出来。"));

  answerWith(QStringLiteral("## 第 1 章 · 第1章 风起\n- 一句话：起风了"));
  click(key<QPushButton>(QStringLiteral("dissect-generate-batch")));
  // Waits for the copy button as well as for the end of the run, since the result page is what the
  // next lines read.
  ASSERT_TRUE(waitUntil([&] { return !dissect->busy() && key<QPushButton>(QStringLiteral("dissect-copy")); }));
  ASSERT_EQ(server.requests().size(), 1);
  const FakeRequest& req = server.requests().last();
  // The budget for a batch; a single chapter gets 3072, as BatchCapsAndTheOneChapterBudget checks.
  EXPECT_EQ(req.json()["pendraleth_max_output_tokens"], 8192);
  EXPECT_DOUBLE_EQ(req.json()["temperature"].get<double>(), 0.6);
  EXPECT_EQ(req.header("x-pendraleth-purpose"), QByteArray("tool_book_dissect"));
  // The prompt numbers chapters by their place in the batch and keeps their own title, so the
  // third one ticked reads 第 3 章 · 第5章. The 30 characters are the default of bookText().
  EXPECT_TRUE(userOf(req).contains(QStringLiteral("## 第 3 章 · 第5章 风起\n【正文（共 30 字）】")));
  EXPECT_TRUE(userOf(req).contains(QStringLiteral("【我手头的书】《我的书》")));
  EXPECT_EQ(text(QStringLiteral("dissect-outline-title")), QStringLiteral("本次拆了 3 章 + 一份世界观"));
  EXPECT_EQ(text(QStringLiteral("dissect-batch-summary")),
            QStringLiteral("拆了 3 章（每章正文：第 1 章 30 字 · 第 2 章 30 字 · 第 3 章 30 字）—— 正文不显示、也不保存。"));
  click(key<QPushButton>(QStringLiteral("dissect-copy")));
  // The copied text is the model's reply with a summary line and a blank line put in front.
  EXPECT_TRUE(QApplication::clipboard()->text().startsWith(
      QStringLiteral("拆书结果：拆了 3 章 + 一份世界观（一次请求出的）\n\n## 第 1 章")));
  EXPECT_EQ(snackText(), QStringLiteral("全部结果已复制"));

  // Back to the chapters with the selection kept.
  click(key<QPushButton>(QStringLiteral("dissect-back")));
  EXPECT_EQ(dissect->step(), DissectStep::chapters);
  EXPECT_EQ(dissect->selection().size(), 3);
}

TEST_F(DissectDialogs, DraggingPaintsRowsUpToTwenty) {
  pickedTxt = home.writeFile(QStringLiteral("长.txt"), bookText(40));
  window.resize(1024, 1400);  // room for many rows
  openDissect();
  click(key<QPushButton>(QStringLiteral("dissect-upload")));
  ASSERT_TRUE(waitUntil([&] { return dissect->step() == DissectStep::chapters && !dissect->busy(); }));
  auto* list = key<ChapterPickList>(QStringLiteral("dissect-chapter-list"));
  QWidget* first = list->findChild<QWidget*>(QStringLiteral("dissect-chapter-0"));
  // Integer division counts only rows that fit completely, so the drag stays inside the viewport.
  const int visibleRows = list->viewport()->height() / kChapterRowHeight;
  ASSERT_GE(visibleRows, 6);
  // A mouse paints at once, row by row downwards.
  QTest::mousePress(first, Qt::LeftButton, Qt::NoModifier, {20, 24});
  // The moves go to the first row's widget, as Qt sends them to the widget that was pressed. Their
  // y therefore runs far past that widget, and the list has to work out the row: 24 + 3 *
  // kChapterRowHeight lies in row 3.
  for (int r = 1; r < visibleRows; ++r) {
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 24 + r * kChapterRowHeight), first->mapToGlobal(QPointF(20, 24 + r * kChapterRowHeight)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(first, &move);
  }
  QTest::mouseRelease(first, Qt::LeftButton, Qt::NoModifier, {20, 24 + (visibleRows - 1) * kChapterRowHeight});
  // The press ticks row 0 and the moves tick the others until 20 are chosen: 25 visible rows give
  // 20, 12 give 12.
  EXPECT_EQ(dissect->selection().size(), std::min(visibleRows, 20));
  if (visibleRows > 20) {
    EXPECT_EQ(text(QStringLiteral("dissect-check-notice")), QStringLiteral("一次最多拆 20 章 —— 先把不拆的取消掉再勾。"));
  }
  // Starting on a ticked row unticks what it passes.
  QTest::mousePress(first, Qt::LeftButton, Qt::NoModifier, {20, 24});
  // A single jump from row 0 to row 2, with no event on row 1.
  QMouseEvent back(QEvent::MouseMove, QPointF(20, 24 + 2 * kChapterRowHeight), first->mapToGlobal(QPointF(20, 24 + 2 * kChapterRowHeight)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(first, &back);
  QTest::mouseRelease(first, Qt::LeftButton);
  // Rows 0, 1 and 2 are unticked, so 20 become 17. Row 1 is checked by itself below, because it
  // changes only if the list fills in the rows that a fast drag skips.
  EXPECT_EQ(dissect->selection().size(), std::min(visibleRows, 20) - 3);
  EXPECT_FALSE(dissect->selection().isSelected(1));

  // Touch: a short tap ticks one row; a long press then a drag paints.
  dissect->selection().clear();
  // The selection was changed from outside the list, so the rows must be redrawn from it.
  list->refresh();
  QPointingDevice* touch = QTest::createTouchDevice();
  QWidget* row3 = list->findChild<QWidget*>(QStringLiteral("dissect-chapter-3"));
  // Touch points are given in window coordinates, because the events are sent to the window. Each
  // touchEvent() statement delivers its event when its temporary object is destroyed at the end of
  // the line.
  const QPoint at = row3->mapTo(&window, QPoint(20, 24));
  QTest::touchEvent(&window, touch).press(0, at, &window);
  QTest::touchEvent(&window, touch).release(0, at, &window);
  EXPECT_TRUE(dissect->selection().isSelected(3));
  EXPECT_EQ(dissect->selection().size(), 1);
  QTest::touchEvent(&window, touch).press(0, at + QPoint(0, kChapterRowHeight), &window);
  // Shorter than the long press, so the move that follows must leave the selection alone; in the
  // second try 500 ms is long enough.
  QTest::qWait(150);
  QTest::touchEvent(&window, touch).move(0, at + QPoint(0, 3 * kChapterRowHeight), &window);
  EXPECT_EQ(dissect->selection().size(), 1) << "no painting before the long press";
  QTest::touchEvent(&window, touch).release(0, at + QPoint(0, 3 * kChapterRowHeight), &window);
  QTest::touchEvent(&window, touch).press(0, at + QPoint(0, kChapterRowHeight), &window);
  QTest::qWait(500);
  QTest::touchEvent(&window, touch).move(0, at + QPoint(0, 3 * kChapterRowHeight), &window);
  QTest::touchEvent(&window, touch).release(0, at + QPoint(0, 3 * kChapterRowHeight), &window);
  // The point at is in row 3, ticked by the tap. The long press starts one row below and ends
  // three rows below, which adds 4, 5 and 6.
  EXPECT_EQ(dissect->selection().sorted(), (QList<int>{3, 4, 5, 6}));
}

TEST_F(DissectDialogs, BatchCapsAndTheOneChapterBudget) {
  // 17 chapters of 3,000 characters: each cut to 2,352.
  pickedTxt = home.writeFile(QStringLiteral("b.txt"), bookText(17, 3000));
  openDissect();
  click(key<QPushButton>(QStringLiteral("dissect-upload")));
  ASSERT_TRUE(waitUntil([&] { return dissect->step() == DissectStep::chapters && !dissect->busy(); }));
  // Ticks through the selection itself, since 17 rows need not all be on screen.
  for (int i = 0; i < 17; ++i) dissect->selection().toggle(i);
  answerWith(QStringLiteral("好"));
  runTask(dissect->startDissection());
  const QString user = userOf(server.requests().last());
  EXPECT_EQ(server.requests().last().json()["pendraleth_max_output_tokens"], 8192);
  // Counting 17 matches shows that the cut applies to all the chapters and not just to the first
  // or last. The notice has to name the same 2352.
  EXPECT_EQ(user.count(QStringLiteral("【正文（原文共 3000 字，已截断，只用了前 2352 字）】")), 17);
  EXPECT_TRUE(text(QStringLiteral("dissect-truncated")).endsWith(QStringLiteral("（这一批每章最多喂 2352 字，后面没喂给模型）。")));

  // A book without headings: one 全文 chapter, sent as its first 8,000.
  pickedTxt = home.writeFile(QStringLiteral("c.txt"), QString(10000, u'字').toUtf8());
  // The finished run's last step lands after its task: back and upload are
  // taken once the dialog is idle again.
  ASSERT_TRUE(waitUntil([&] { return !dissect->busy() && dissect->step() == DissectStep::outline; }));
  click(key<QPushButton>(QStringLiteral("dissect-back")));
  ASSERT_TRUE(waitUntil([&] { return dissect->step() == DissectStep::chapters; }));
  // Calls the upload task directly, and the picker now returns the second file.
  runTask(dissect->uploadTxt());
  ASSERT_TRUE(waitUntil([&] { return dissect->step() == DissectStep::chapters && !dissect->busy(); }));
  // The notice line is shown with the dialog's next render.
  EXPECT_TRUE(waitUntil([&] {
    return text(QStringLiteral("dissect-notice-0")) ==
           QStringLiteral("· 没认出章节标题，整篇当一章拆。想按章拆，先把「第 X 章」这类章头补上。");
  })) << text(QStringLiteral("dissect-notice-0")).toStdString();
  // Chapter 0 was among the 17 ticked before. The upload must have cleared that selection, or this
  // toggle would untick it and the one-chapter budget below would not apply.
  dissect->selection().toggle(0);
  runTask(dissect->startDissection());
  EXPECT_EQ(server.requests().last().json()["pendraleth_max_output_tokens"], 3072);
  EXPECT_TRUE(userOf(server.requests().last()).contains(QStringLiteral("【正文（原文共 10000 字，已截断，只用了前 8000 字）】")));
  EXPECT_FALSE(userOf(server.requests().last()).contains(QStringLiteral("【我手头的书】")));
}

TEST_F(DissectDialogs, DissectUploadRefusals) {
  openDissect();
  // The same bytes as in the decoding test; the message of the DissectError must reach the page
  // unchanged.
  pickedTxt = home.writeFile(QStringLiteral("gbk.txt"), QByteArray("\xB5\xDA\xD2\xBB\xD5\xC2"));
  runTask(dissect->uploadTxt());
  EXPECT_EQ(text(QStringLiteral("dissect-chapters-error")),
            QStringLiteral("这个 TXT 不是 UTF-8 编码（多半是 GBK / ANSI 存的）—— 用记事本打开后「另存为」，编码选 UTF-8，再传一次。"));
  // An empty file: one empty 全文 chapter whose run says so.
  pickedTxt = home.writeFile(QStringLiteral("empty.txt"), QByteArray());
  runTask(dissect->uploadTxt());
  dissect->selection().toggle(0);
  runTask(dissect->startDissection());
  EXPECT_EQ(text(QStringLiteral("dissect-outline-error")),
            QStringLiteral("这一次没成功：第 1 章「全文」的正文没抓到（站点可能限流或改版），换一章或过会儿再试。"));
  // Both failures come before anything is sent: the first when the file is decoded, the second
  // when the chosen chapter turns out to have no text.
  EXPECT_TRUE(server.requests().isEmpty());
  // Nothing picked: nothing changes.
  pickedTxt.reset();
  // The task must finish even though no file was chosen, and must not leave the dialog busy.
  runTask(dissect->uploadTxt());
  EXPECT_FALSE(dissect->busy());
}

TEST_F(DissectDialogs, DistillFromADroppedTxtInstallsASkill) {
  useDocumentsStore();
  openDistill();
  const QString txt = home.writeFile(QStringLiteral("范文.txt"), QStringLiteral("门开了。风进来。").toUtf8());
  // A system drop on the dialog (it is on top) reaches the dialog.
  QMimeData mime;
  // The drag events keep only a pointer to the mime data, so it must live until both have been
  // handled.
  mime.setUrls({QUrl::fromLocalFile(txt)});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(distill, &enter);
  // A real drag delivers a drop only after the enter event was accepted. sendEvent() skips that
  // rule, so it is checked here.
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(distill, &drop);
  // The file is read after the drop event returns, so the sample has to be waited for.
  ASSERT_TRUE(waitUntil([&] { return distill->sample().has_value(); }));
  // Punctuation counts: two sentences of three characters, each with its full stop, make 8.
  EXPECT_EQ(text(QStringLiteral("style-distill-source")), QStringLiteral("☰  范文.txt · 8 字"));

  // The name is still empty, so this click is refused; the second click, with a name and a reply
  // ready, does the run.
  click(key<QPushButton>(QStringLiteral("style-distill-start")));
  EXPECT_EQ(text(QStringLiteral("style-distill-error")), QStringLiteral("先给这套风格起个名字，它会成为 Skill 名。"));
  key<QLineEdit>(QStringLiteral("style-distill-name"))->setText(QStringLiteral("冷锋"));
  answerWith(QStringLiteral("{\"description\":\"冷峻短句\",\"taboos\":[\"不写网络梗\"]}"));
  click(key<QPushButton>(QStringLiteral("style-distill-start")));
  ASSERT_TRUE(waitUntil([&] { return !distill->running() && key<QLabel>(QStringLiteral("style-distill-installed")); }));
  EXPECT_EQ(text(QStringLiteral("style-distill-installed")), QStringLiteral("✓ 已创建风格 Skill：style-冷锋"));
  // The prefix style- belongs to the folder and the id only; the name inside SKILL.md stays as it
  // was typed.
  const QString folder = home.documents() + QStringLiteral("/pendraleth_skills/style-冷锋");
  QFile md(folder + QStringLiteral("/SKILL.md"));
  ASSERT_TRUE(md.open(QIODevice::ReadOnly));
  // The name comes from the input field, the description from the model's JSON.
  EXPECT_TRUE(md.readAll().startsWith("---\nname: 冷锋\ndescription: 冷峻短句\n"));
  EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/references/style-profile.json")));
  EXPECT_TRUE(key<QPlainTextEdit>(QStringLiteral("style-distill-result"))->toPlainText().contains(QStringLiteral("- 不写网络梗")));
  EXPECT_EQ(key<QPushButton>(QStringLiteral("style-distill-start"))->text(), QStringLiteral("重新生成"));
  EXPECT_EQ(key<QPushButton>(QStringLiteral("quick-tool-dialog-close-style-distill"))->text(), QStringLiteral("关闭"));
  // Listed where the skills are managed and picked.
  const QList<SkillMarketEntry> listed = runTask(documentsStore->listStoreSkills());
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const SkillMarketEntry& e) { return e.id == QStringLiteral("style-冷锋"); }));
  // The list the quick tools' 加载 skill offers.
  const QList<LocalSkillSummary> offered = runTask(listLocalSkillSummaries(documentsStore.get()));
  EXPECT_TRUE(std::any_of(offered.begin(), offered.end(), [](const LocalSkillSummary& e) {
    return e.id == QStringLiteral("style-冷锋") && e.name == QStringLiteral("冷锋");
  }));
  click(key<QPushButton>(QStringLiteral("style-distill-copy")));
  EXPECT_TRUE(QApplication::clipboard()->text().startsWith(QStringLiteral("---\nname: 冷锋")));
  EXPECT_EQ(snackText(), QStringLiteral("SKILL.md 已复制到剪贴板"));
  const FakeRequest& req = server.requests().last();
  // The sample goes out word for word between the two marks.
  EXPECT_TRUE(userOf(req).contains(QStringLiteral("【待分析文本开始】\n门开了。风进来。\n【待分析文本结束】")));
}

TEST_F(DissectDialogs, DistillDropsThatAreRefusedOrSeveral) {
  useDocumentsStore();
  openDistill();
  distill->dropPaths({home.writeFile(QStringLiteral("a.pdf"), "%PDF")});
  EXPECT_EQ(text(QStringLiteral("style-distill-error")),
            QStringLiteral("只支持 txt / md / docx，这个文件是 .pdf —— 用 Word / WPS 另存为 txt 或 md 再试。"));
  distill->dropPaths({QStringLiteral("relative/a.txt")});
  EXPECT_EQ(text(QStringLiteral("style-distill-error")),
            QStringLiteral("只支持 txt / md / docx，这个文件是 .txt —— 用 Word / WPS 另存为 txt 或 md 再试。"));
  // A path dragged from the program's own file tree.
  const QString inApp = home.writeFile(QStringLiteral("树里的.md"), "树里的一章");
  QMimeData mime;
  // A drag from the program's own tree carries the path as UTF-8 under its own mime type and has
  // no URLs, so the dialog must accept this form too.
  mime.setData(QString::fromLatin1(kInAppPathMimeType), inApp.toUtf8());
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(distill, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(distill, &drop);
  ASSERT_TRUE(waitUntil([&] { return distill->sample().has_value(); }));
  EXPECT_EQ(distill->sample()->text, QStringLiteral("树里的一章"));
  const QString first = home.writeFile(QStringLiteral("1.md"), "第一份");
  // All three files are of supported types, so the first is taken for its position and not because
  // the others were unsuitable.
  distill->dropPaths({first, home.writeFile(QStringLiteral("2.txt"), "x"), home.writeFile(QStringLiteral("3.docx"), docxOf({QStringLiteral("y")}))});
  EXPECT_EQ(snackText(), QStringLiteral("一次只能处理一份，先用拖进来的第一份（共 3 份）。"));
  // A sample is already loaded from the drop before, so waiting for has_value() would return at
  // once with the old text; the end of reading is the right signal.
  ASSERT_TRUE(waitUntil([&] { return !distill->reading(); }));
  EXPECT_EQ(distill->sample()->text, QStringLiteral("第一份"));
  // Only white space: it loads (0 字), the run refuses.
  distill->dropPaths({home.writeFile(QStringLiteral("blank.txt"), " \n\u3000 ")});
  ASSERT_TRUE(waitUntil([&] { return !distill->reading(); }));
  EXPECT_EQ(text(QStringLiteral("style-distill-source")), QStringLiteral("☰  blank.txt · 0 字"));
  key<QLineEdit>(QStringLiteral("style-distill-name"))->setText(QStringLiteral("x"));
  // The name is filled in, so the refusal can only come from the blank sample.
  runTask(distill->run());
  EXPECT_EQ(text(QStringLiteral("style-distill-error")), QStringLiteral("这个文件里没读到文字，换一份吧。"));
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(DissectDialogs, ClosingWhileDistillingStillInstallsTheSkill) {
  useDocumentsStore();
  openDistill();
  pickedTxt = home.writeFile(QStringLiteral("s.txt"), "风停了。");
  runTask(distill->chooseFile());
  key<QLineEdit>(QStringLiteral("style-distill-name"))->setText(QStringLiteral("风停"));
  FakeReply reply = FakeReply::json(200, textReply(QStringLiteral("{\"description\":\"静\"}")));
  // The hold step comes first, so the server keeps back the whole reply until release() and the
  // run stays unfinished for as long as the test needs.
  reply.steps.prepend({FakeReply::Step::hold, {}, 0});
  server.enqueue(reply);
  click(key<QPushButton>(QStringLiteral("style-distill-start")));
  EXPECT_EQ(key<QPushButton>(QStringLiteral("style-distill-start"))->text(), QStringLiteral("蒸馏中…"));
  // While a run is under way the close button is disabled, which is why the dialog is deleted
  // directly below.
  EXPECT_FALSE(key<QPushButton>(QStringLiteral("quick-tool-dialog-close-style-distill"))->isEnabled());
  // The request must have arrived before the dialog is deleted; otherwise the test might remove it
  // before anything was sent.
  ASSERT_TRUE(waitUntil([&] { return server.held() == 1; }));
  delete distill;
  // TearDown deletes this pointer again, so it must be null by then.
  distill = nullptr;
  server.release();
  const QString md = home.documents() + QStringLiteral("/pendraleth_skills/style-风停/SKILL.md");
  // The reply arrives when the dialog is gone, so the work that writes the skill must not depend
  // on it. The store outlives the dialog because the fixture owns it.
  EXPECT_TRUE(waitUntil([&] { return QFile::exists(md); }));
}

TEST_F(DissectDialogs, DistillOnlinePageSaysOnceThatNoSiteHasAnAddress) {
  useDocumentsStore();
  openDistill();
  click(key<QPushButton>(QStringLiteral("style-distill-online-entry")));
  ASSERT_NE(key<QWidget>(QStringLiteral("style-distill-online-hint")), nullptr);
  key<QLineEdit>(QStringLiteral("style-distill-online-keyword"))->setText(QStringLiteral("斗破苍穹"));
  runTask(distill->search());
  // The search task is done, but the notice is drawn by events still in the queue.
  QCoreApplication::processEvents();
  EXPECT_EQ(text(QStringLiteral("style-distill-online-notice-0")),
            QStringLiteral("· 在线书源都没有配置站点地址，这个版本搜不了书 —— 直接上传 txt / md / docx（一样能蒸馏）。"));
  // Hidden labels count here too, so a second notice must not exist in any form.
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("style-distill-online-notice-1")), nullptr);
  auto* onlineError = window.findChild<QLabel*>(QStringLiteral("style-distill-online-error"));
  EXPECT_TRUE(!onlineError || !onlineError->isVisible() || onlineError->text().isEmpty());
  click(key<QPushButton>(QStringLiteral("style-distill-online-back")));
  // key() finds only what is shown, so this proves that the main page is back.
  EXPECT_NE(key<QPushButton>(QStringLiteral("style-distill-start")), nullptr);
}

}  // namespace
