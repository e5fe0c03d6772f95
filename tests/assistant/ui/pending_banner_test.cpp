// The banner over the versions waiting in a novel: each counted by where it
// came from, and a long list cut to its first chapters.
#include "assistant/ui/assistant_panel.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {

PendingEdit waitingVersion(const QString& name, bool fromSync) {
  PendingEdit e;
  e.relativePath = QStringLiteral("章节内容/") + name;
  if (fromSync) e.origin = QString::fromUtf16(kSyncEditOrigin);
  return e;
}

}  // namespace

TEST(PendingBanner, SaysWhoWroteEachVersionAndCutsALongList) {
  struct Case {
    const char* name;
    QList<PendingEdit> edits;
    QString line;
  };
  QList<PendingEdit> many;
  for (int i = 1; i <= 12; ++i) many << waitingVersion(QStringLiteral("第%1章.md").arg(i), true);
  const QList<Case> cases{
      {"one AI edit", {waitingVersion(QStringLiteral("第1章.md"), false)},
       QStringLiteral("AI 写了 1 份改动，等你打开对照确认：第1章.md")},
      {"one arriving chapter", {waitingVersion(QStringLiteral("第4章.md"), true)},
       QStringLiteral("云同步带来了 1 章新版本，等你打开对照确认：第4章.md")},
      {"both on one chapter",
       {waitingVersion(QStringLiteral("第1章.md"), false), waitingVersion(QStringLiteral("第1章.md"), true)},
       QStringLiteral("AI 写了 1 份改动，云同步带来了 1 章新版本，等你打开对照确认：第1章.md")},
      {"twelve arriving chapters", many,
       QStringLiteral("云同步带来了 12 章新版本，等你打开对照确认：第1章.md、第2章.md、第3章.md 等 12 章")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pendingBannerText(c.edits).toStdString(), c.line.toStdString());
  }
}
