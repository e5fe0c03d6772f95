// Opens a novel in the real workspace, edits three chapters, changes the third
// on disk behind the editor's back and presses the title bar's close button.
// Closing ends this process; the test that started it checks the files.
//
// Arguments: <data folder> <novel folder> <file of the third chapter>
// [full]. With "full" the chapters' folder is a small tmpfs in this
// process's own mount namespace, filled to its last byte (every save fails
// with ENOSPC's words, every rescue copy on the real full disk): the close
// must stop, and the process answers 20 once it has stayed up with every
// text still on its page and no copy, whole or not, beside the chapters.
// It answers 30 when it may not make a mount namespace here.

#include "core/storage_service.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/collection_store.h"
#include "projects/store/document_service.h"
#include "projects/store/project_repository.h"
#include "projects/workspace/pending_edits_store.h"
#include "projects/workspace/project_tabs.h"
#include "projects/workspace/rescue_copy.h"
#include "projects/workspace/workspace_controller.h"
#include "shell/ui/workspace/window_frame.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "writing/manuscript_store.h"
#include "writing/open_chapters.h"
#include "writing/ui/chapter_editor_page.h"

#include "full_disk.h"
#include "qt_wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstring>

using namespace pnd;

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const bool full = argc > 4 && std::strcmp(argv[4], "full") == 0;
  if (full && !test::fillTheDiskUnder(QFileInfo(QString::fromLocal8Bit(argv[3])).absolutePath())) return 30;
  QApplication app(argc, argv);
  if (argc < 4) return 3;
  const QString dataFolder = QString::fromLocal8Bit(argv[1]);
  const QString novel = QString::fromLocal8Bit(argv[2]);
  const QString changedOnDisk = QString::fromLocal8Bit(argv[3]);

  StorageService storage;
  (void)storage.init(dataFolder);
  CollectionStore collections{&storage};
  (void)collections.init();
  auto files = std::make_shared<AtomicFileStore>();
  DocumentService documents{&collections, files};
  ProjectRepository repository{&collections};
  PendingEditsStore pendingEdits{files};
  WorkspaceController workspace{&documents, &repository, dataFolder + QStringLiteral("/recent_projects.json"),
                                &pendingEdits};
  ProjectTabs projectTabs;

  WorkspaceServices services;
  services.workspace = &workspace;
  services.projectTabs = &projectTabs;
  services.documents = &documents;
  services.repository = &repository;
  services.pendingEdits = &pendingEdits;
  // The open chapters and their save before the close, as the program
  // wires them.
  ManuscriptStore manuscript(&documents, nullptr);
  OpenChapters chapters(&manuscript, nullptr);
  setBeforeCloseFlush([&chapters](std::chrono::milliseconds cap) { return chapters.flushBeforeClose(cap); });
  setCloseGuard([&chapters] { return !chapters.unsafeTexts().isEmpty(); });
  if (full) {
    // The save answers as on a full disk; the rescue copy meets the real one.
    chapters.setWriter([](ProjectDocument, QString, QString) -> QCoro::Task<ChapterWriteOutcome> {
      ChapterWriteOutcome out;
      out.error = QStringLiteral("写临时文件失败：第1章.md.tmp: No space left on device");
      co_return out;
    });
  }
  ChapterPageServices pages;
  pages.chapters = &chapters;
  WorkspaceHostedViews views;
  views.chapterEditor = chapterEditorFactory(pages);
  WorkspaceScreen* screen = makeWorkspaceRoot(services, std::move(views));
  screen->resize(1440, 900);
  screen->show();

  test::runTask(screen->loadNovel(novel));
  if (!screen->currentProject()) return 4;
  auto listed = test::runTask(documents.refreshIndex(novel, screen->currentProject()->id));
  if (listed.isFailure() || listed.value().size() != 3) return 5;
  for (const ProjectDocument& d : listed.value()) {
    test::runTask(screen->openDocument(d));
    ChapterEditorView* editor = screen->editorFor(d.id);
    if (!editor) return 6;
    // The page reads its chapter before it takes text.
    if (!test::waitUntil([editor] { return editor->loaded(); })) return 10;
    editor->setAutosaveDelay(std::chrono::hours(1));
    editor->setText(QStringLiteral("新的正文：") + d.title);
  }
  {
    QFile f(changedOnDisk);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 7;
    f.write(QStringLiteral("别的程序写的").toUtf8());
  }
  auto* close = screen->windowFrame()->findChild<CaptionButton*>(QStringLiteral("window-close"));
  if (!close) return 8;
  QTimer::singleShot(0, close, [close] { Q_EMIT close->clicked(); });
  if (full) {
    // The close has had its saves and their waits (2 s each at most), and
    // more: the process is still here, and so is every text.
    if (test::waitUntil([] { return false; }, 4000)) return 11;
    for (const ProjectDocument& d : listed.value()) {
      ChapterEditorView* editor = screen->editorFor(d.id);
      if (!editor || editor->text() != QStringLiteral("新的正文：") + d.title) return 12;
    }
    // No copy the full disk cut off (empty or a part) is left beside them.
    const QStringList copies = QDir(QFileInfo(changedOnDisk).absolutePath())
                                   .entryList({QStringLiteral("*.未保存副本-*")}, QDir::Files | QDir::Hidden);
    if (!copies.isEmpty()) {
      std::fprintf(stderr, "left: %s\n", copies.join(u' ').toUtf8().constData());
      return 13;
    }
    return 20;
  }
  app.exec();
  // Closing must end the process before the event loop ever returns.
  return 9;
}
