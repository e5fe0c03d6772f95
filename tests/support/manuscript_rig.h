#pragma once

// The one writer of document texts and the owner of open chapters over a
// test's own services, wired as the program wires them.

#include "projects/store/version_history_store.h"
#include "writing/manuscript_store.h"
#include "writing/open_chapters.h"

#include <memory>

namespace pnd::test {

struct ManuscriptRig {
  ManuscriptRig(DocumentService* documents, std::shared_ptr<AtomicFileStore> files,
                ProjectFilesSignal* filesSignal = nullptr)
      : versions(std::make_shared<VersionHistoryStore>(std::move(files))),
        store(documents, versions),
        chapters(&store, filesSignal) {}

  ProgramTextLanding land() { return chapters.landing(); }

  std::shared_ptr<VersionHistoryStore> versions;
  ManuscriptStore store;
  OpenChapters chapters;
};

}  // namespace pnd::test
