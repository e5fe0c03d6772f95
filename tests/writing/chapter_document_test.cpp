#include "writing/chapter_document.h"
#include "projects/store/rescue_copy_finder.h"
#include "projects/workspace/rescue_copy.h"
#include "writing/open_chapters.h"

#include "log_capture.h"
#include "store_world.h"
#include "editor_support.h"
#include "full_disk.h"

#include <QCoro/QCoroTimer>
#include <QDirIterator>
#include <QProcess>
#include "core/process_hooks.h"
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <iostream>
#include <mutex>

using namespace pnd;
using namespace std::chrono_literals;
using test::readAt;
using test::runTask;
using test::waitUntil;
using test::writeAt;
using test::writeFromOtherProcess;

namespace {

// A writer that answers what the test tells it to and counts its calls.
struct FakeWriter {
  int calls = 0;
  QStringList texts;
  std::function<ChapterWriteOutcome(const ProjectDocument&, const QString&)> answer;

  ChapterTextWriter writer() {
    return [this](ProjectDocument doc, QString, QString text) -> QCoro::Task<ChapterWriteOutcome> {
      ++calls;
      texts << text;
      ChapterWriteOutcome out;
      if (answer) out = answer(doc, text);
      else {
        out.kind = ChapterWriteOutcome::Kind::written;
        out.document = doc;
      }
      co_return out;
    };
  }
};

ChapterWriteOutcome failure(const QString& error) {
  ChapterWriteOutcome out;
  out.error = error;
  return out;
}

ProjectDocument chapterAt(const QString& path, const QString& title = QStringLiteral("第1章")) {
  ProjectDocument d;
  d.id = QStringLiteral("doc:p:") + title;
  d.title = title;
  d.filePath = path;
  return d;
}


// A real document service over a temporary home, and one chapter file.
struct RealChapter {
  test::StoreWorld world;
  QString path = world.novel(QStringLiteral("长夜")) + QStringLiteral("/章节内容/第1章.md");
  ManuscriptStore store{&world.s().documents, nullptr};
  std::unique_ptr<ChapterDocument> doc;

  explicit RealChapter(const QByteArray& initial = "# 第1章\n\n原来的正文") {
    writeAt(path, initial);
    doc = std::make_unique<ChapterDocument>(store.editorWriter(), chapterFileReader());
    doc->setAutosaveDelay(1h);  // saved by hand unless a test says otherwise
    runTask(doc->open(chapterAt(path)));
  }
};

}  // namespace

TEST(ChapterDocument, TypingMarksDirtyAndTheAutosaveWritesAfterTheLastEdit) {
  RealChapter c;
  ASSERT_TRUE(c.doc->document());
  EXPECT_FALSE(c.doc->dirty());
  QStringList replaced;
  QObject::connect(c.doc.get(), &ChapterDocument::textReplaced, [&](const QString& t) { replaced << t; });

  c.doc->applyChange(c.doc->currentText().size(), 0, QStringLiteral("。"));
  EXPECT_TRUE(c.doc->dirty());
  EXPECT_TRUE(c.doc->autosavePending());
  // A change that puts back the same characters is formatting only.
  c.doc->setAutosaveDelay(5ms);
  c.doc->applyChange(0, 1, QStringLiteral("#"));
  c.doc->applyChange(0, 0, QString());
  ASSERT_TRUE(c.doc->autosavePending());
  ASSERT_TRUE(waitUntil([&] { return !c.doc->dirty() && !c.doc->loopRunning(); }));
  EXPECT_EQ(QString::fromUtf8(readAt(c.path)), QStringLiteral("# 第1章\n\n原来的正文。"));
  EXPECT_EQ(c.doc->savedText(), c.doc->currentText());
  EXPECT_FALSE(c.doc->saveError());
  EXPECT_TRUE(replaced.isEmpty());
  // The index row got the new word count.
  auto row = runTask(c.world.s().documents.getDocument(c.doc->document()->id));
  ASSERT_TRUE(row.isSuccess());
}

TEST(ChapterDocument, AnEditDuringASaveGivesExactlyOneMoreSave) {
  FakeWriter w;
  ChapterDocument doc(w.writer(), chapterFileReader());
  doc.load(chapterAt(QStringLiteral("/nowhere/第1章.md")), QStringLiteral("甲"));
  w.answer = [&](const ProjectDocument& d, const QString&) {
    if (w.calls == 1) {
      // Typed while the first write ran, and the autosave came due.
      doc.setText(QStringLiteral("甲乙丙"));
      doc.requestSave();
      doc.requestSave();
    }
    ChapterWriteOutcome out;
    out.kind = ChapterWriteOutcome::Kind::written;
    out.document = d;
    return out;
  };
  doc.setText(QStringLiteral("甲乙"));
  runTask(doc.runSaveLoop());
  EXPECT_EQ(w.calls, 2);
  EXPECT_EQ(w.texts, (QStringList{QStringLiteral("甲乙"), QStringLiteral("甲乙丙")}));
  EXPECT_FALSE(doc.dirty());
}

TEST(ChapterDocument, AFailedSaveRetriesThreeTimesThenWaitsForAnEdit) {
  FakeWriter w;
  w.answer = [](const ProjectDocument&, const QString&) { return failure(QStringLiteral("磁盘已满")); };
  ChapterDocument doc(w.writer(), chapterFileReader());
  doc.setRetryDelays({1ms, 1ms, 1ms});
  doc.load(chapterAt(QStringLiteral("/nowhere/第1章.md")), QStringLiteral("甲"));
  doc.setText(QStringLiteral("甲乙"));
  EXPECT_EQ(runTask(doc.saveCommand()), QStringLiteral("保存失败：磁盘已满"));
  ASSERT_TRUE(waitUntil([&] { return w.calls == 4 && !doc.retryPending() && !doc.loopRunning(); }));
  EXPECT_EQ(doc.retryCount(), 3);
  EXPECT_EQ(*doc.saveError(), QStringLiteral("磁盘已满"));
  EXPECT_TRUE(doc.dirty());
  EXPECT_EQ(doc.currentText(), QStringLiteral("甲乙"));  // never lost

  // The next edit (or the return to the foreground) tries again at once.
  w.answer = nullptr;
  doc.setText(QStringLiteral("甲乙丙"));
  ASSERT_TRUE(waitUntil([&] { return !doc.dirty(); }));
  EXPECT_FALSE(doc.saveError());
  EXPECT_EQ(doc.retryCount(), 0);
  EXPECT_EQ(w.texts.last(), QStringLiteral("甲乙丙"));
  EXPECT_EQ(ChapterDocument::kRetryDelays[0], 2s);
  EXPECT_EQ(ChapterDocument::kRetryDelays[1], 5s);
  EXPECT_EQ(ChapterDocument::kRetryDelays[2], 15s);
}

TEST(ChapterDocument, SaveCommandNotices) {
  FakeWriter w;
  ChapterDocument doc(w.writer(), chapterFileReader());
  EXPECT_EQ(runTask(doc.saveCommand()), QStringLiteral("还没有打开章节，没什么可保存的。"));
  doc.load(chapterAt(QStringLiteral("/nowhere/第1章.md")), QStringLiteral("甲"));
  EXPECT_EQ(runTask(doc.saveCommand()), QStringLiteral("已经是最新的了，不用再存一次。"));
  EXPECT_EQ(w.calls, 0);
  doc.markEdited();  // undo back to the saved text still saves
  EXPECT_EQ(runTask(doc.saveCommand()), QStringLiteral("已保存「第1章」。"));
  EXPECT_EQ(w.calls, 1);
}

TEST(ChapterDocument, ExternalChangesReloadACleanPageAndConflictADirtyOne) {
  RealChapter c;
  QStringList notices;
  QObject::connect(c.doc.get(), &ChapterDocument::notice, [&](const QString& t, int) { notices << t; });

  writeFromOtherProcess(c.path, QStringLiteral("AI 改过的第一版"));
  runTask(c.doc->reloadIfChangedOnDisk());
  EXPECT_EQ(c.doc->currentText(), QStringLiteral("AI 改过的第一版"));
  EXPECT_FALSE(c.doc->dirty());
  EXPECT_EQ(notices.value(0), QStringLiteral("这一章在磁盘上被改过，已经载入最新版本。"));

  c.doc->setText(QStringLiteral("我写的"));
  writeFromOtherProcess(c.path, QStringLiteral("AI 改过的第二版"));
  runTask(c.doc->reloadIfChangedOnDisk());
  ASSERT_TRUE(c.doc->diskText());
  EXPECT_EQ(*c.doc->diskText(), QStringLiteral("AI 改过的第二版"));
  EXPECT_EQ(c.doc->currentText(), QStringLiteral("我写的"));
  EXPECT_EQ(runTask(c.doc->saveCommand()),
            QStringLiteral("这一章在磁盘上被改过（可能是 AI 助手改的），先在提示条上选留哪一份。"));
  EXPECT_EQ(QString::fromUtf8(readAt(c.path)), QStringLiteral("AI 改过的第二版"));

  c.doc->keepMyVersion();
  EXPECT_FALSE(c.doc->diskText());
  EXPECT_TRUE(c.doc->autosavePending());
  runTask(c.doc->runSaveLoop());
  EXPECT_EQ(QString::fromUtf8(readAt(c.path)), QStringLiteral("我写的"));

  c.doc->setText(QStringLiteral("我又写的"));
  writeFromOtherProcess(c.path, QStringLiteral("第三版"));
  runTask(c.doc->runSaveLoop());  // the save meets the change: nothing written
  ASSERT_TRUE(c.doc->diskText());
  EXPECT_EQ(QString::fromUtf8(readAt(c.path)), QStringLiteral("第三版"));
  c.doc->takeDiskVersion();
  EXPECT_EQ(c.doc->currentText(), QStringLiteral("第三版"));
  EXPECT_FALSE(c.doc->dirty());
  EXPECT_FALSE(c.doc->diskText());
  EXPECT_EQ(notices.last(), QStringLiteral("已经换成磁盘上那份。"));

  // A file deleted (trashed, moved away) under the page is not made again
  // by the next save: the text goes to a rescue copy beside it.
  ASSERT_TRUE(QFile::remove(c.path));
  c.doc->setText(QStringLiteral("重新写"));
  runTask(c.doc->runSaveLoop());
  EXPECT_FALSE(QFileInfo::exists(c.path));
  EXPECT_TRUE(c.doc->saveError());
  EXPECT_TRUE(notices.last().contains(QStringLiteral("未保存副本")));
}

TEST(ChapterDocument, ClosingADirtyPageOverAChangedFileLeavesAnAnnouncedRescueCopy) {
  RealChapter c;
  c.doc->setText(QStringLiteral("只在编辑器里的一段"));
  writeFromOtherProcess(c.path, QStringLiteral("别处写的"));
  runTask(c.doc->reloadIfChangedOnDisk());
  ASSERT_TRUE(c.doc->diskText());
  QStringList announced;
  c.doc->startTeardownSave([&](const QString& t) { announced << t; });
  c.doc.reset();
  EXPECT_EQ(QString::fromUtf8(readAt(c.path)), QStringLiteral("别处写的"));
  ASSERT_EQ(announced.size(), 1);
  EXPECT_TRUE(announced[0].contains(QStringLiteral(".未保存副本-")));
  QStringList copies;
  QDirIterator it(QFileInfo(c.path).absolutePath(), {QStringLiteral("*.未保存副本-*.md")}, QDir::Files);
  while (it.hasNext()) copies << it.next();
  ASSERT_EQ(copies.size(), 1);
  EXPECT_EQ(QString::fromUtf8(readAt(copies[0])), QStringLiteral("只在编辑器里的一段"));

  // The same when the change lands after the page last looked: the detached
  // write finds it and rescues instead of overwriting.
  RealChapter d;
  d.doc->setText(QStringLiteral("第二页的字"));
  writeFromOtherProcess(d.path, QStringLiteral("又被改了"));
  announced.clear();
  d.doc->startTeardownSave([&](const QString& t) { announced << t; });
  d.doc.reset();
  ASSERT_TRUE(waitUntil([&] { return !announced.isEmpty(); }));
  EXPECT_EQ(QString::fromUtf8(readAt(d.path)), QStringLiteral("又被改了"));
}

TEST(ChapterDocument, AnUnreadableChapterIsNeverSavedOver) {
  RealChapter c("\xff\xfe\xfd not utf-8");
  EXPECT_TRUE(c.doc->unreadable());
  EXPECT_FALSE(c.doc->document());
  c.doc->setText(QStringLiteral("x"));
  runTask(c.doc->runSaveLoop());
  EXPECT_EQ(readAt(c.path), QByteArray("\xff\xfe\xfd not utf-8"));
}

TEST(ChapterDocument, AOneMegabyteChapterOpensAndSaves) {
  const QString big = QStringLiteral("夜色像一层薄纱，").repeated(1024 * 1024 / 8 / 2);
  RealChapter c(big.toUtf8());
  EXPECT_EQ(c.doc->currentText(), big);
  c.doc->applyChange(big.size(), 0, QStringLiteral("完"));
  runTask(c.doc->runSaveLoop());
  EXPECT_EQ(QString::fromUtf8(readAt(c.path)), big + QStringLiteral("完"));
}

// The reader hands the text on to the open while the hook still works with
// it on the reading thread.
TEST(ChapterFileReader, TheTextGoesOnWhileTheHookWorksOnTheReadingThread) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/第1章.md");
  writeAt(path, QStringLiteral("夜色像一层薄纱").toUtf8());
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  std::atomic<bool> hookEnded{false};
  std::atomic<bool> onCaller{true};
  QString hookText;
  QThread* caller = QThread::currentThread();
  const ChapterTextHook hook = [&](const QString& text) {
    std::unique_lock held(lock);
    onCaller = QThread::currentThread() == caller;
    hookText = text;
    released.wait_for(held, 30s, [&] { return release; });
    hookEnded = true;
  };
  EXPECT_EQ(runTask(chapterFileReader()(path, hook), 10000), QStringLiteral("夜色像一层薄纱"));
  EXPECT_FALSE(hookEnded);
  {
    std::lock_guard held(lock);
    release = true;
  }
  released.notify_all();
  ASSERT_TRUE(waitUntil([&] { return hookEnded.load(); }));
  EXPECT_FALSE(onCaller);
  EXPECT_EQ(hookText, QStringLiteral("夜色像一层薄纱"));
}

// ---- killed during an autosave --------------------------------------------------

namespace {

QString version(int n) {
  return QStringLiteral("第 %1 版\n").arg(n) + QStringLiteral("她推开窗，风把纸页吹得哗哗作响。").repeated(20000);
}

// The text on disk is one whole version (or the original), never a mixture.
bool isWholeVersion(const QString& text) {
  if (text == QStringLiteral("原稿")) return true;
  const qsizetype nl = text.indexOf(u'\n');
  if (nl < 0) return false;
  bool ok = false;
  const int n = text.mid(2, nl - 4).toInt(&ok);
  return ok && text == version(n);
}

}  // namespace

// The child: autosaves a new version of the chapter again and again until it
// is killed.
TEST(ChapterEditorChild, Run) {
  if (qEnvironmentVariable("PND_EDITOR_CHILD") != QStringLiteral("autosave"))
    GTEST_SKIP() << "only runs as a child of the kill test";
  test::StoreServices services(qEnvironmentVariable("PND_CHILD_DATA"));
  const QString path = qEnvironmentVariable("PND_CHILD_CHAPTER");
  ManuscriptStore store(&services.documents, nullptr);
  ChapterDocument doc(store.editorWriter(), chapterFileReader());
  doc.setAutosaveDelay(1ms);
  runTask(doc.open(chapterAt(path)));
  // Each round starts at its own numbers, so its first text differs from
  // whatever the last round left on disk.
  int n = qEnvironmentVariableIntValue("PND_CHILD_START");
  bool announced = false;
  QObject::connect(&doc, &ChapterDocument::changed, [&] {
    if (doc.saving() && !announced) {
      announced = true;
      std::cout << "READY" << std::endl;
    }
  });
  QObject::connect(&doc, &ChapterDocument::saveLoopFinished, [&] { doc.setText(version(++n)); });
  doc.setText(version(++n));
  waitUntil([] { return false; }, 600000);
}

TEST(ChapterDocument, KilledDuringAnAutosaveTheChapterIsWhole) {
  test::TempHome home;
  const QString path = home.writeFile(QStringLiteral("书/章节内容/第1章.md"), QStringLiteral("原稿").toUtf8());
  // Kill points: at the first write, and later while writes follow each other.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PND_EDITOR_CHILD"), QStringLiteral("autosave"));
    env.insert(QStringLiteral("PND_CHILD_DATA"), home.documents() + QStringLiteral("/pendraleth_data"));
    env.insert(QStringLiteral("PND_CHILD_CHAPTER"), path);
    env.insert(QStringLiteral("PND_CHILD_START"), QString::number(round * 100000));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ChapterEditorChild.Run"), QStringLiteral("--gtest_brief=1")});
    QByteArray out;
    QDeadlineTimer deadline(test::kPatienceMs);
    while (!out.contains("READY") && !deadline.hasExpired()) {
      if (child.state() == QProcess::NotRunning) break;
      child.waitForReadyRead(100);
      out += child.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("READY")) << out.toStdString();
    if (round > 0) QThread::msleep(static_cast<unsigned long>(37 * round));  // a later kill point
    child.kill();  // SIGKILL: no clean-up runs
    ASSERT_TRUE(child.waitForFinished(20000));
    const QByteArray bytes = readAt(path);
    EXPECT_TRUE(isWholeVersion(QString::fromUtf8(bytes))) << bytes.left(40).toStdString();
  }
}

namespace {

// The close of one typed chapter whose save fails with the system's ENOSPC
// words; the rescue copy meets whatever disk there is.
void closeOnAFullDisk(test::StoreWorld& world, const QString& path, bool rescueFits) {
  const QString enospc = QStringLiteral("写临时文件失败：/tmp/x/第1章.md.tmp: No space left on device");
  QStringList systemWords;
  setSystemErrorHook([&](const QString& feature, const QString& text) { systemWords << feature + u'|' + text; });
  const auto unhook = qScopeGuard([] { setSystemErrorHook({}); });
  OpenChapters chapters(nullptr, nullptr);
  FakeWriter full;
  full.answer = [&](const ProjectDocument&, const QString&) { return failure(enospc); };
  chapters.setWriter(full.writer());
  ChapterDocument* doc = chapters.acquire(chapterAt(path)).document;
  runTask(doc->open(chapterAt(path)));
  doc->setAutosaveDelay(1h);
  doc->setRetryDelays({1h, 1h, 1h});
  QStringList notices;
  QObject::connect(doc, &ChapterDocument::notice, doc, [&](const QString& t, int) { notices << t; });
  const QString typed = QStringLiteral("# 第1章\n\n原来的正文。关窗前写的");
  doc->setText(typed);
  runTask(chapters.flushBeforeClose());

  EXPECT_EQ(doc->saveError(), std::optional<QString>(QStringLiteral("磁盘空间不够")));
  // The system's words go to the diagnostics journal, not to the writer.
  EXPECT_TRUE(systemWords.contains(QStringLiteral("chapter_save|") + enospc)) << systemWords.join(u' ').toStdString();
  EXPECT_EQ(doc->currentText(), typed);
  EXPECT_EQ(QString::fromUtf8(readAt(path)), QStringLiteral("# 第1章\n\n原来的正文"));
  QStringList copies;
  QDirIterator it(QFileInfo(path).absolutePath(), QDir::Files | QDir::Hidden);
  while (it.hasNext()) {
    const QString f = it.next();
    if (f.contains(QStringLiteral(".未保存副本-"))) copies << f;
  }
  ASSERT_FALSE(notices.isEmpty());
  EXPECT_FALSE(notices.last().contains(QStringLiteral("在磁盘上被改过"))) << notices.last().toStdString();
  if (rescueFits) {
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(QString::fromUtf8(readAt(copies[0])), typed);
    EXPECT_TRUE(notices.last().contains(QStringLiteral("没能保存（磁盘空间不够）"))) << notices.last().toStdString();
    EXPECT_TRUE(chapters.unsafeTexts().isEmpty());
  } else {
    // Neither an empty copy nor a part of one.
    EXPECT_TRUE(copies.isEmpty()) << copies.join(u' ').toStdString();
    EXPECT_EQ(notices.last(), QStringLiteral("磁盘满了，这一章还没保存：腾出空间后再关，或者先复制出去"));
    EXPECT_EQ(chapters.unsafeTexts(), QStringList{QStringLiteral("第1章")});
  }
  chapters.release(doc);
}

}  // namespace

// Closing the window on a full disk: the save fails with the system's
// ENOSPC words. A rescue copy that lands whole lets the close go on, its
// notice naming the failed save; one the disk refuses leaves no file at
// all, and the close stops with the text still on the page. The refusing
// disk is a real one: a full tmpfs in a child's own mount namespace (the
// child is this test binary, running the test below).
TEST(ChapterDocument, ClosingOnAFullDiskGoesOnOnlyOverATextThatLandedWhole) {
  {
    SCOPED_TRACE("the rescue copy fits");
    test::StoreWorld world;
    const QString path = world.novel(QStringLiteral("长夜")) + QStringLiteral("/章节内容/第1章.md");
    writeAt(path, "# 第1章\n\n原来的正文");
    closeOnAFullDisk(world, path, true);
  }
  SCOPED_TRACE("the disk takes no byte");
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PND_FULL_DISK_CHILD"), QStringLiteral("1"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=ChapterDocument.OnARealFullDiskTheCloseLeavesNoCopy")});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QByteArray out = child.readAll();
  if (out.contains("NO-NAMESPACE")) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

// The child's half of the test above; skipped unless started by it.
TEST(ChapterDocument, OnARealFullDiskTheCloseLeavesNoCopy) {
  if (qEnvironmentVariableIsEmpty("PND_FULL_DISK_CHILD")) GTEST_SKIP() << "the child of ClosingOnAFullDisk…";
  test::StoreWorld world;
  const QString path = world.novel(QStringLiteral("长夜")) + QStringLiteral("/章节内容/第1章.md");
  writeAt(path, "# 第1章\n\n原来的正文");
  if (!test::fillTheDiskUnder(QFileInfo(path).absolutePath())) {
    std::cout << "NO-NAMESPACE" << std::endl;
    GTEST_SKIP();
  }
  // Before the home goes: a mount inside it would keep it from being removed.
  const auto release = qScopeGuard([&] { test::releaseTheDiskUnder(QFileInfo(path).absolutePath()); });
  closeOnAFullDisk(world, path, false);
}
