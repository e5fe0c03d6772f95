// Typing into a 300,000-character chapter and opening a 1 MB chapter, in the
// editor page and in a plain QPlainTextEdit with the same text; the
// interface thread's share of a keystroke save through the real writer of
// chapters, beside a durable write of the same text on that thread.
#include "writing/ui/chapter_editor_page.h"

#include "core/atomic_write.h"
#include "core/storage_service.h"
#include "manuscript_rig.h"
#include "qt_wait.h"
#include "projects/store/collection_store.h"
#include "projects/store/document_service.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace pnd;

namespace {

QString chapterOf(qsizetype units) {
  const QString paragraph = QStringLiteral("　　雨下得很急，青石板路上积起了一层薄薄的水光，林晚撑着伞站在客栈门口。\n\n");
  QString s;
  s.reserve(units + paragraph.size());
  while (s.size() < units) s += paragraph;
  return s.left(units);
}

void typeOne(QWidget* target) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("字"));
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("字"));
  QApplication::sendEvent(target, &release);
}

ChapterPageServices quietServices(QString text) {
  ChapterPageServices s;
  s.reader = [text](QString, ChapterTextHook) -> QCoro::Task<std::optional<QString>> { co_return text; };
  s.writer = [](ProjectDocument d, QString, QString) -> QCoro::Task<ChapterWriteOutcome> {
    ChapterWriteOutcome out;
    out.kind = ChapterWriteOutcome::Kind::written;
    out.document = d;
    co_return out;
  };
  return s;
}

ChapterEditorInputs inputsFor(const QString& path) {
  ChapterEditorInputs in;
  in.document.id = QStringLiteral("doc:bench");
  in.document.title = QStringLiteral("基准");
  in.document.filePath = path;
  return in;
}

void waitLoaded(ChapterEditorPage& page) {
  while (!page.loaded()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_TypeKeyEditorPage(benchmark::State& state) {
  const QString text = chapterOf(300000);
  ChapterEditorPage page(inputsFor(QStringLiteral("/bench/ch.md")), quietServices(text));
  page.resize(1200, 800);
  page.show();
  waitLoaded(page);
  page.textArea()->moveCursor(QTextCursor::End);
  for (auto _ : state) typeOne(page.textArea());
  benchmark::DoNotOptimize(page.chapter().dirty());
}
BENCHMARK(BM_TypeKeyEditorPage)->Unit(benchmark::kMicrosecond);

void BM_TypeKeyPlainTextEdit(benchmark::State& state) {
  QPlainTextEdit edit;
  edit.setPlainText(chapterOf(300000));
  edit.resize(1200, 800);
  edit.show();
  edit.moveCursor(QTextCursor::End);
  for (auto _ : state) typeOne(&edit);
}
BENCHMARK(BM_TypeKeyPlainTextEdit)->Unit(benchmark::kMicrosecond);

// An accepted AI edit of an open 300,000-character chapter: the whole text
// replaced as one undoable edit on the interface thread (the save that
// follows runs on the writer thread and is not counted here); beside it the
// same replacement in a plain QPlainTextEdit.
void BM_ProgramEditEditorPage(benchmark::State& state) {
  const QString text = chapterOf(300000);
  const QString other = QString(text).replace(QStringLiteral("林晚"), QStringLiteral("沈烈"));
  ChapterEditorPage page(inputsFor(QStringLiteral("/bench/ch.md")), quietServices(text));
  page.resize(1200, 800);
  page.show();
  waitLoaded(page);
  bool flip = false;
  for (auto _ : state) {
    page.chapter().applyProgramText((flip = !flip) ? other : text);
    QCoreApplication::processEvents();
  }
  benchmark::DoNotOptimize(page.chapter().currentText().size());
}
BENCHMARK(BM_ProgramEditEditorPage)->Unit(benchmark::kMillisecond);

void BM_ProgramEditPlainTextEdit(benchmark::State& state) {
  const QString text = chapterOf(300000);
  const QString other = QString(text).replace(QStringLiteral("林晚"), QStringLiteral("沈烈"));
  QPlainTextEdit edit;
  edit.setPlainText(text);
  edit.resize(1200, 800);
  edit.show();
  bool flip = false;
  for (auto _ : state) {
    QTextCursor c(edit.document());
    c.beginEditBlock();
    c.select(QTextCursor::Document);
    c.insertText((flip = !flip) ? other : text);
    c.endEditBlock();
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_ProgramEditPlainTextEdit)->Unit(benchmark::kMillisecond);

// A novel of one 20 KB chapter on disk, indexed, with the program's writer
// of chapters and owner of open chapters over it.
struct SavedNovel {
  QTemporaryDir dir;
  StorageService storage;
  CollectionStore collections{&storage};
  std::shared_ptr<AtomicFileStore> files = std::make_shared<AtomicFileStore>();
  DocumentService documents{&collections, files};
  std::unique_ptr<test::ManuscriptRig> rig;
  ProjectDocument chapter;
  QString root = dir.path() + QStringLiteral("/长夜");
  QString text = chapterOf(20 * 1024 / 3);  // about 20 KB of UTF-8

  SavedNovel() {
    (void)storage.init(dir.path() + QStringLiteral("/data"));
    (void)collections.init();
    QDir().mkpath(root + QStringLiteral("/.pendraleth"));
    QDir().mkpath(root + QStringLiteral("/章节内容"));
    (void)writeFileDurably(root + QStringLiteral("/.pendraleth/project.json"),
                           QStringLiteral(R"({"id":"p1","name":"长夜","description":"","directoryPath":"%1","schemaVersion":2})")
                               .arg(root).toUtf8());
    (void)writeFileDurably(root + QStringLiteral("/章节内容/第1章.md"), text.toUtf8());
    rig = std::make_unique<test::ManuscriptRig>(&documents, files);
    const auto listed = test::runTask(documents.refreshIndex(root, QStringLiteral("p1")));
    if (listed.isSuccess() && !listed.value().isEmpty()) chapter = listed.value().first();
  }
  ~SavedNovel() { test::runTask(storage.drain()); }
};

void BM_KeystrokeSaveEditorPage(benchmark::State& state) {
  SavedNovel novel;
  ChapterEditorInputs in;
  in.documents = &novel.documents;
  in.document = novel.chapter;
  in.projectId = QStringLiteral("p1");
  in.projectRoot = novel.root;
  ChapterPageServices services;
  services.chapters = &novel.rig->chapters;
  ChapterEditorPage page(in, services);
  page.resize(1200, 800);
  page.show();
  waitLoaded(page);
  page.textArea()->moveCursor(QTextCursor::End);
  for (auto _ : state) {
    typeOne(page.textArea());
    // Until the save waits for the writer thread.
    auto saving = page.saveNow();
    state.PauseTiming();
    test::runTask(std::move(saving));
    state.ResumeTiming();
  }
  if (page.chapter().dirty()) state.SkipWithError("the chapter did not save");
}
BENCHMARK(BM_KeystrokeSaveEditorPage)->Unit(benchmark::kMicrosecond);

// The floor an editor that writes on its interface thread pays: the same
// 20 KB written durably (temporary file, fsync, rename) there.
void BM_KeystrokeSaveDurableWriteFloor(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/第1章.md");
  QByteArray bytes = chapterOf(20 * 1024 / 3).toUtf8();
  for (auto _ : state) {
    bytes.append("字");
    benchmark::DoNotOptimize(writeFileDurably(path, bytes));
  }
}
BENCHMARK(BM_KeystrokeSaveDurableWriteFloor)->Unit(benchmark::kMicrosecond);

QString writeMegabyteChapter(const QTemporaryDir& dir) {
  const QString path = dir.path() + QStringLiteral("/第1章.md");
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(chapterOf(1024 * 1024 / 3).toUtf8());  // about 1 MB of UTF-8
  return path;
}

void BM_OpenMegabyteEditorPage(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = writeMegabyteChapter(dir);
  for (auto _ : state) {
    ChapterEditorPage page(inputsFor(path), ChapterPageServices{});
    page.resize(1200, 800);
    page.show();
    waitLoaded(page);
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_OpenMegabyteEditorPage)->Unit(benchmark::kMillisecond);

void BM_OpenMegabytePlainTextEdit(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = writeMegabyteChapter(dir);
  for (auto _ : state) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QPlainTextEdit edit;
    edit.setPlainText(QString::fromUtf8(f.readAll()));
    edit.resize(1200, 800);
    edit.show();
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_OpenMegabytePlainTextEdit)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
