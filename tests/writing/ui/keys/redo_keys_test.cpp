// The chapter editor's keys on a real X display, where the toolkit binds
// its desktop's keys (Ctrl+Y redoes only on some desktops) rather than the
// offscreen platform's.
#include "../chapter_page_world.h"
#include "../../editor_support.h"

#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;
using test::PageWorld;
using test::typeText;

// Both redo keys bring back what Ctrl+Z took away, and Ctrl+Y types no "y".
TEST(ChapterEditorKeys, CtrlYAndCtrlShiftZRedo) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display";
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  } redoKeys[] = {{"Ctrl+Y", Qt::Key_Y, Qt::ControlModifier},
                  {"Ctrl+Shift+Z", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier}};
  for (const auto& k : redoKeys) {
    SCOPED_TRACE(k.name);
    PageWorld w(QStringLiteral("原文"));
    w.caretTo(2);
    typeText(w.page->textArea(), QStringLiteral("新"));
    ASSERT_EQ(w.page->text(), QStringLiteral("原文新"));
    QTest::keyClick(w.page->textArea(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(w.page->text(), QStringLiteral("原文"));
    QTest::keyClick(w.page->textArea(), k.key, k.mods);
    EXPECT_EQ(w.page->text(), QStringLiteral("原文新"));
    EXPECT_TRUE(w.page->chapter().dirty());
  }
}
