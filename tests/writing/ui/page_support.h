#pragma once

// Shared by the tests that host a chapter page.

#include "qt_wait.h"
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

}  // namespace pnd::test
