#pragma once

// Shared by the tests that host a chapter page.

#include "qt_wait.h"
#include "shell/workspace/workspace_layout.h"
#include "writing/ui/chapter_editor_page.h"

#include <QApplication>

namespace pnd::test {

// The page's closing save must end before the services it writes through
// go away, and must not report to the (dying) fixture.
inline void closeChapterPage(ChapterEditorPage*& page) {
  if (!page) return;
  if (page->chapter().dirty() && !page->chapter().saveError()) runTask(page->saveNow());
  page->setNoticeSink({});
  delete page;
  page = nullptr;
  QApplication::processEvents();
}

// The width the workbench gives the chapter page in a window this wide:
// the rail, the side bar and the assistant beside it, with their handles.
inline int documentColumnWidth(int window, AppStyle style = AppStyle::spacious) {
  const WorkspaceLayout l = computeWorkspaceLayout({}, StyleMetrics::of(style), window);
  double rest = window;
  if (l.railShown) rest -= l.railWidth;
  if (l.sidebarShown) rest -= l.sidebarWidth + kResizeHandleWidth;
  if (l.aiPanelInline) rest -= l.aiPanelWidth + kResizeHandleWidth;
  return int(rest);
}

}  // namespace pnd::test
