/*
 * Drives the save and retry state of an editor session without a real editor. FakeEditor plugs its
 * own save loop into the session, counts how often it runs and reports failure or success as the
 * test chooses. The session decides when to call that loop again: after a delay, on an edit, or
 * when the application resumes.
 */
#include "core/chapter_editor_session.h"

#include "qt_wait.h"

#include <gtest/gtest.h>

using namespace pnd;
using namespace std::chrono_literals;

namespace {
// An editor whose saves fail until told otherwise.
struct FakeEditor {
  ChapterEditorSession session;
  int loops = 0;
  bool failing = true;
  // The callbacks hold `this`, so a FakeEditor must stay where it was built. Each loop run makes
  // one attempt and reports its outcome before the loop is marked as ended.
  FakeEditor() {
    session.setRetryDelays({1ms, 1ms, 1ms});
    session.hasDocument = [] { return true; };
    session.runSaveLoop = [this] {
      ++loops;
      session.setLoopRunning(true);
      session.attemptStarted();
      if (failing)
        session.attemptFailed(QStringLiteral("磁盘满了"));
      else
        session.attemptSucceeded(session.currentText());
      session.setLoopRunning(false);
    };
  }
};
}  // namespace

TEST(ChapterEditorSession, RetriesThreeTimesThenWaitsForAnEditOrResume) {
  FakeEditor ed;
  ed.session.resetForDocument(QStringLiteral("旧"));
  ed.session.setCurrentText(QStringLiteral("新"));  // clean error state: no immediate retry
  EXPECT_EQ(ed.loops, 0);
  ed.session.runSaveLoop();  // the editor's own save fails
  ASSERT_TRUE(pnd::test::waitUntil([&] { return ed.loops == 4 && !ed.session.retryPending(); }));
  // Gives a wrongly scheduled fifth attempt a chance to run before the count is checked again.
  QCoreApplication::processEvents();
  EXPECT_EQ(ed.loops, 4);  // first save + retries after 2, 5 and 15 s, none after
  EXPECT_EQ(ed.session.retryCount(), 3);
  EXPECT_EQ(ed.session.error(), QStringLiteral("磁盘满了"));

  // An edit retries at once, and a failure schedules the first delay again.
  ed.session.setCurrentText(QStringLiteral("新新"));
  EXPECT_EQ(ed.loops, 5);
  EXPECT_EQ(ed.session.retryCount(), 1);
  // The fifth attempt has already failed inside setCurrentText(). Its retry needs the event loop,
  // which only runs in waitUntil() below, so the switch to success comes in time.
  ed.failing = false;
  ASSERT_TRUE(pnd::test::waitUntil([&] { return !ed.session.error(); }));
  EXPECT_FALSE(ed.session.dirty());
  EXPECT_EQ(ed.session.savedText(), QStringLiteral("新新"));
  EXPECT_EQ(ed.session.retryCount(), 0);
  const int loops = ed.loops;
  ed.session.applicationResumed();  // nothing failed: nothing to do
  EXPECT_EQ(ed.loops, loops);
}

TEST(ChapterEditorSession, ScheduledDelaysAreTwoFiveFifteenSeconds) {
  ChapterEditorSession s;
  EXPECT_EQ(ChapterEditorSession::kRetryDelays[0], 2s);
  EXPECT_EQ(ChapterEditorSession::kRetryDelays[1], 5s);
  EXPECT_EQ(ChapterEditorSession::kRetryDelays[2], 15s);
  s.scheduleSaveRetry();
  s.scheduleSaveRetry();
  s.scheduleSaveRetry();
  // The fourth call finds all delays used up, so the count goes 1, 2, 3 and stays at 3.
  s.scheduleSaveRetry();
  EXPECT_EQ(s.retryCount(), 3);
}

TEST(ChapterEditorSession, ResumeRetriesAFailedSaveAndClosedEditorIgnoresResults) {
  FakeEditor ed;
  // With delays of an hour no timer can fire during the test, so the second loop run can only come
  // from applicationResumed().
  ed.session.setRetryDelays({1h, 1h, 1h});
  ed.session.resetForDocument(QStringLiteral("a"));
  ed.session.setCurrentText(QStringLiteral("b"));
  ed.session.runSaveLoop();
  EXPECT_TRUE(ed.session.retryPending());
  ed.session.applicationResumed();
  EXPECT_EQ(ed.loops, 2);

  bool shown = false;
  ed.session.isShown = [&] { return shown; };
  ed.session.attemptSucceeded(QStringLiteral("b"));
  EXPECT_TRUE(ed.session.error().has_value());  // closed meanwhile: no state change

  shown = true;
  ed.session.attemptConflict(QStringLiteral("盘上是别的内容"));
  EXPECT_EQ(ed.session.conflict(), QStringLiteral("盘上是别的内容"));
  EXPECT_FALSE(ed.session.saving());
}
