#include "store_world.h"

#include <QDirIterator>
#include <QProcess>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

// Closing the window with three unsaved chapters, one of them changed on disk
// meanwhile: once the process has ended, two chapters hold the new text and
// the third keeps the other program's text, with the unsaved text in a rescue
// copy beside it.
TEST(CloseFlow, UnsavedTextEndsInTheFileOrInARescueCopy) {
  StoreWorld w;
  const QString folder = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"),
                                     {QStringLiteral("第1章.md"), QStringLiteral("第2章.md"), QStringLiteral("第3章.md")});
  w.services.reset();  // the child is the program now
  const QString chapters = folder + QStringLiteral("/章节内容/");
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QStringLiteral(PND_CLOSE_CHILD), {w.dataFolder, folder, chapters + QStringLiteral("第3章.md")});
  ASSERT_TRUE(child.waitForFinished(30000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0);

  EXPECT_EQ(QString::fromUtf8(readAt(chapters + QStringLiteral("第1章.md"))), QStringLiteral("新的正文：第1章"));
  EXPECT_EQ(QString::fromUtf8(readAt(chapters + QStringLiteral("第2章.md"))), QStringLiteral("新的正文：第2章"));
  EXPECT_EQ(QString::fromUtf8(readAt(chapters + QStringLiteral("第3章.md"))), QStringLiteral("别的程序写的"));
  QStringList rescues;
  QDirIterator it(chapters, {QStringLiteral("*.未保存副本-*.md")}, QDir::Files);
  while (it.hasNext()) rescues << it.next();
  ASSERT_EQ(rescues.size(), 1);
  EXPECT_TRUE(QFileInfo(rescues[0]).fileName().startsWith(QStringLiteral("第3章.未保存副本-")));
  EXPECT_EQ(QString::fromUtf8(readAt(rescues[0])), QStringLiteral("新的正文：第3章"));
}

// The same close on a disk that takes no byte (a full tmpfs in the child's
// own mount namespace): no save and no rescue copy lands, so the window
// stays with every text on its page (the child says so with 20), and no
// empty or partial copy is left anywhere (the child looks inside its own
// mount).
TEST(CloseFlow, OnAFullDiskTheCloseStopsWithTheTextOnThePage) {
  StoreWorld w;
  const QString folder = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"),
                                     {QStringLiteral("第1章.md"), QStringLiteral("第2章.md"), QStringLiteral("第3章.md")});
  w.services.reset();
  const QString chapters = folder + QStringLiteral("/章节内容/");
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QStringLiteral(PND_CLOSE_CHILD),
              {w.dataFolder, folder, chapters + QStringLiteral("第3章.md"), QStringLiteral("full")});
  ASSERT_TRUE(child.waitForFinished(30000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  if (child.exitCode() == 30) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
  // 13: a rescue copy the full disk cut off was left beside the chapters.
  EXPECT_EQ(child.exitCode(), 20);
  QStringList rescues;
  QDirIterator it(chapters, {QStringLiteral("*.未保存副本-*")}, QDir::Files | QDir::Hidden);
  while (it.hasNext()) rescues << it.next();
  EXPECT_TRUE(rescues.isEmpty()) << rescues.join(u' ').toStdString();
}
