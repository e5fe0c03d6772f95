// The one check of every writer under a novel's folders: a path is
// written only where, through every link, it stays inside the novel, and
// the refusal names the link that leads out.
#include "projects/store/novel_file_check.h"

#include "store_world.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

TEST(NovelFileCheck, APathIsWrittenOnlyWhereItStaysInsideTheNovelAndTheRefusalNamesTheLink) {
  struct Case {
    const char* name;
    QString link;    // made in the novel, "" for none
    QString target;  // where the link points, relative to the home ("@" for inside the novel)
    QString path;    // the path a store would write
    QString named;   // the link the refusal names; "" when the write may go on
  };
  const Case cases[] = {
      {"a plain novel", {}, {}, QStringLiteral(".pendraleth/versions/x/v_1.md"), {}},
      {"the hidden folder out", QStringLiteral(".pendraleth"), QStringLiteral("outside"),
       QStringLiteral(".pendraleth/versions/x/v_1.md"), QStringLiteral(".pendraleth")},
      {"a folder inside it out", QStringLiteral(".pendraleth/agent_runs"), QStringLiteral("outside"),
       QStringLiteral(".pendraleth/agent_runs/run-1/events.jsonl"), QStringLiteral(".pendraleth/agent_runs")},
      {"a dangling link out", QStringLiteral(".pendraleth/candidates"), QStringLiteral("nowhere"),
       QStringLiteral(".pendraleth/candidates/a.json"), QStringLiteral(".pendraleth/candidates")},
      {"the materials out", QStringLiteral("小说资料"), QStringLiteral("outside"), QStringLiteral("小说资料/世界观.md"),
       QStringLiteral("小说资料")},
      {"a link inside the novel", QStringLiteral(".pendraleth/trash"), QStringLiteral("@旧回收站"),
       QStringLiteral(".pendraleth/trash/a.md"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreWorld world;
    const QString root = world.makeNovel(QStringLiteral("山河"), QStringLiteral("p1"), {QStringLiteral("第1章.md")});
    QDir().mkpath(root + QStringLiteral("/小说资料"));
    QString target;
    if (!c.link.isEmpty()) {
      target = c.target.startsWith(u'@') ? root + u'/' + c.target.mid(1) : world.home.root() + u'/' + c.target;
      if (c.target != QStringLiteral("nowhere")) QDir().mkpath(target);
      QDir(root + u'/' + c.link).removeRecursively();
      QDir().mkpath(QFileInfo(root + u'/' + c.link).absolutePath());
      ASSERT_TRUE(QFile::link(target, root + u'/' + c.link));
    }
    const MutationResult<QString> checked = checkedNovelFile(root, c.path);
    const MutationResult<QString> checkedAt = checkedNovelFileAt(root, root + u'/' + c.path);
    if (c.named.isEmpty()) {
      ASSERT_TRUE(checked.isSuccess()) << checked.errorOrNull()->message().toStdString();
      EXPECT_EQ(checked.value(), root + u'/' + c.path);
      EXPECT_TRUE(checkedAt.isSuccess());
      continue;
    }
    ASSERT_TRUE(checked.isFailure());
    EXPECT_EQ(checked.errorOrNull()->kind(), MutationErrorCode::pathEscape);
    EXPECT_EQ(checked.errorOrNull()->message(), novelLinkOutSentence(c.named, target));
    ASSERT_TRUE(checkedAt.isFailure());
    EXPECT_EQ(checkedAt.errorOrNull()->message(), checked.errorOrNull()->message());
  }
  // Paths that are no paths of the novel.
  StoreWorld world;
  const QString root = world.makeNovel(QStringLiteral("山河"), QStringLiteral("p1"), {});
  EXPECT_TRUE(checkedNovelFile(root, QStringLiteral("../别处.md")).isFailure());
  EXPECT_TRUE(checkedNovelFile(root, QStringLiteral("/etc/passwd")).isFailure());
  EXPECT_TRUE(checkedNovelFileAt(root, world.home.root() + QStringLiteral("/别处.md")).isFailure());
}
