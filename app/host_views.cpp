// The context every feature's hosting reads.
#include "host_views.h"

#include "app_services.h"
#include "assistant/ui/assistant_panel_host.h"
#include "projects/workspace/project_tabs.h"
#include "shell/ui/workspace/window_frame.h"
#include "writing/open_chapters.h"
#include "writing/ui/chapter_editor_page.h"

namespace pnd {

namespace {

// The tracked pointer is copied into the frame and tested at the start, so a flush asked for after
// the chapters are gone ends at once. Callers that give no cap wait for the closing one.
QCoro::Task<void> flushChapters(QPointer<OpenChapters> chapters, std::chrono::milliseconds cap = kCloseSaveCap) {
  if (!chapters) co_return;
  auto flushing = chapters->flushBeforeClose(cap);
  co_await std::move(flushing);
}

}  // namespace

AssistantPanelHost* AssistantInFront::data() {
  // Asking for the page is what builds the panel; the host is read again afterwards and may still
  // be null, so callers test the result.
  if (!host && screen) screen->rightPanelPage(AppRightPanelMode::assistant);
  return host.data();
}

HostContext makeHostContext(AppServices* s) {
  HostContext c;
  c.s = s;
  c.documents = s->documentService.getIfAssigned();
  c.filesSignal = s->projectFilesSignal.getIfAssigned();
  c.settings = s->settingsService.getIfAssigned();
  c.projectTabs = s->projectTabs.getIfAssigned();
  c.repository = s->projectRepository.getIfAssigned();
  OpenChapters* openChapters = s->openChapters.getIfAssigned();
  c.openChapters = openChapters;
  c.land = openChapters ? openChapters->landing() : ProgramTextLanding();
  c.flushOpenChapters = [chapters = QPointer<OpenChapters>(openChapters)]() { return flushChapters(chapters); };
  // Built from the landing, so it has to follow the line that sets it.
  c.restoreWrite = versionRestoreWrite(c.land);
  if (openChapters) {
    setBeforeCloseFlush([chapters = QPointer<OpenChapters>(openChapters)](std::chrono::milliseconds cap) {
      return flushChapters(chapters, cap);
    });
    setCloseGuard([chapters = QPointer<OpenChapters>(openChapters)] {
      // True while some open text is still reported unsafe, false once the chapters are gone.
      return chapters && !chapters->unsafeTexts().isEmpty();
    });
  }
  // Shared by every copy of the context, so a host or screen filled in later reaches closures made
  // before.
  c.assistantInFront = std::make_shared<AssistantInFront>();
  c.runUpdateCheck = updateCheckRunner(s);
  return c;
}

}  // namespace pnd
