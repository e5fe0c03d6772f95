#pragma once
// The workspace screen's services over the real store of a temporary home.
#include "store_world.h"

#include "projects/workspace/project_tabs.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "writing/ui/chapter_editor_page.h"

namespace pnd::test {

inline WorkspaceServices storeWorkspaceServices(StoreWorld& w, ProjectTabs& tabs) {
  WorkspaceServices s;
  s.workspace = &w.s().workspace;
  s.projectTabs = &tabs;
  s.documents = &w.s().documents;
  s.repository = &w.s().repository;
  s.pendingEdits = &w.s().pendingEdits;
  s.worksRoot = [root = w.worksRoot] { return root; };
  return s;
}

// The document tabs get the real chapter page, made through the factory as
// the program makes it.
inline WorkspaceHostedViews withChapterPages(WorkspaceHostedViews views = {}) {
  views.chapterEditor = chapterEditorFactory({});
  return views;
}

}  // namespace pnd::test
