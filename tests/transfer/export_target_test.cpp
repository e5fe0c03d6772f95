// Where an export may write: never into a novel, whichever way the target
// leads there (the works folder above the novel, a link to it, another
// novel, a link inside an earlier export).
#include "transfer/document_exporter.h"

#include "qt_wait.h"
#include "temp_home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <gtest/gtest.h>

namespace pnd {
namespace {

// Every file below a folder with its bytes; links are listed as their
// target text, not followed.
QMap<QString, QByteArray> snapshotOf(const QString& folder) {
  QMap<QString, QByteArray> out;
  // Hidden and System entries are asked for so that `.pendraleth` and dangling links are listed
  // too. Subdirectories without FollowSymlinks keeps the walk from descending into linked folders.
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    // The extra 1 drops the slash after the folder, so `folder` must come without a trailing
    // slash: "/w/a.md" below "/w" gives "a.md".
    const QString rel = path.mid(folder.size() + 1);
    // The link test has to come first, because isFile() looks through a link and would record the
    // target's bytes as if a real file stood here. Plain folders get a key ending in "/" and no
    // bytes, so even an empty folder left behind changes the map.
    if (info.isSymLink()) out.insert(rel, "link→" + info.symLinkTarget().toUtf8());
    else if (info.isFile()) {
      QFile f(path);
      f.open(QIODevice::ReadOnly);
      out.insert(rel, f.readAll());
    } else out.insert(rel + u'/', {});
  }
  return out;
}

class ExportTargetWorld : public ::testing::Test {
 protected:
  QString works() const { return home.documents() + QStringLiteral("/Pendraleth"); }
  QString novel() const { return works() + QStringLiteral("/长夜"); }
  void SetUp() override {
    for (const auto& [rel, text] : {std::pair{"章节内容/第1章.md", "雨还在下。"}, std::pair{"章节内容/第2章.md", "她笑了。"},
                                    std::pair{"小说资料/人物库.md", "林舟"}, std::pair{".pendraleth/project.json", "{}"}})
      home.writeFile(QStringLiteral("Documents/Pendraleth/长夜/") + QString::fromUtf8(rel), text);
    home.writeFile(QStringLiteral("Documents/Pendraleth/白昼/.pendraleth/project.json"), "{}");
    home.writeFile(QStringLiteral("Documents/Pendraleth/白昼/章节内容/第1章.md"), "天亮了。");
  }
  // Runs a per-chapter Markdown export of the three files to `target`; the
  // refusal line, or nothing when it ran.
  std::optional<QString> exportTo(const QString& target, ExportLayout layout = ExportLayout::perChapter) {
    // Collecting stays outside the try, so a failure here breaks the test instead of passing for a
    // refused target.
    const auto collected = collectExportDocuments(
        novel(), {QStringLiteral("章节内容/第1章.md"), QStringLiteral("章节内容/第2章.md"), QStringLiteral("小说资料/人物库.md")});
    // The fixed clock gives repeated exports the same time.
    DocumentExporter exporter(std::make_shared<AtomicFileStore>(), [] { return MicroTime::fromMicros(1772845501123456); });
    try {
      test::runTask(exporter.exportDocuments(ExportFormat::md, collected.documents, layout, {}, target,
                                             QStringLiteral("长夜"), novel()));
    } catch (const ExportError& e) {
      return e.message();
    }
    return std::nullopt;
  }
  test::TempHome home;
};

TEST_F(ExportTargetWorld, ATargetThatLeadsIntoANovelIsRefusedAndTheNovelKeepsEveryByte) {
  // Both links lie outside works(), so the snapshots don't contain them. Without them the linked
  // targets would be ordinary new paths and the cases would prove nothing, hence ASSERT.
  ASSERT_TRUE(QFile::link(novel(), home.root() + QStringLiteral("/长夜的链接")));
  ASSERT_TRUE(QFile::link(works(), home.root() + QStringLiteral("/作品的链接")));
  // `says` is only a part of the expected line. In the first case the target itself is no novel,
  // but a per-chapter export puts its files in a folder named after the title, and works() plus
  // "长夜" is novel().
  const struct {
    const char* name;
    QString target;
    const char16_t* says;
  } cases[] = {
      {"the works folder, parent of the novel", works(), u"它就是这本小说自己"},
      {"a link to the works folder", home.root() + QStringLiteral("/作品的链接"), u"它就是这本小说自己"},
      {"a link to the novel", home.root() + QStringLiteral("/长夜的链接"), u"这本小说的文件夹里面"},
      {"a new folder below a link to the novel", home.root() + QStringLiteral("/长夜的链接/导出"), u"这本小说的文件夹里面"},
      {"another novel", works() + QStringLiteral("/白昼"), u"「白昼」是一本小说"},
      {"a folder inside another novel", works() + QStringLiteral("/白昼/章节内容"), u"「白昼」是一本小说"},
  };
  // Taken once for all cases and both layouts, over the whole works folder, so damage to either
  // novel or a stray "长夜.md" beside them shows up.
  const auto before = snapshotOf(works());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (ExportLayout layout : {ExportLayout::perChapter, ExportLayout::merged}) {
      const std::optional<QString> refused = exportTo(c.target, layout);
      ASSERT_TRUE(refused.has_value());
      EXPECT_TRUE(refused->contains(QString::fromUtf16(c.says))) << refused->toStdString();
      EXPECT_EQ(snapshotOf(works()), before);
    }
  }
}

TEST_F(ExportTargetWorld, AnOrdinaryFolderTakesTheExportAgainAndAgain) {
  const QString out = home.root() + QStringLiteral("/导出");
  ASSERT_FALSE(exportTo(out).has_value());
  EXPECT_TRUE(QFileInfo(out + QStringLiteral("/长夜/章节内容/第1章.md")).isFile());
  // A second export into the same place replaces the first.
  EXPECT_FALSE(exportTo(out).has_value());
  // The merged file "长夜.md" lands next to the folder "长夜" of the earlier runs, so the two layouts
  // can share a target.
  EXPECT_FALSE(exportTo(out, ExportLayout::merged).has_value());
  EXPECT_TRUE(QFileInfo(out + QStringLiteral("/长夜.md")).isFile());
}

TEST_F(ExportTargetWorld, AFolderOfAnEarlierExportSwappedForALinkIntoTheNovelIsNotWrittenThrough) {
  const QString out = home.root() + QStringLiteral("/导出");
  ASSERT_TRUE(QDir().mkpath(out + QStringLiteral("/长夜")));
  // The target is an ordinary folder; only this level below it leads back. Written through,
  // "长夜/章节内容/第1章.md" would replace the novel's own chapter, so the refusal has to come from the
  // folders under the target.
  ASSERT_TRUE(QFile::link(novel() + QStringLiteral("/章节内容"), out + QStringLiteral("/长夜/章节内容")));
  const auto before = snapshotOf(works());
  const std::optional<QString> refused = exportTo(out);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->contains(QStringLiteral("「长夜」是一本小说"))) << refused->toStdString();
  EXPECT_EQ(snapshotOf(works()), before);
}

}  // namespace
}  // namespace pnd
