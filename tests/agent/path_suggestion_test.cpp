// The folder list_dir offers when the model names one with a stray prefix
// of the works root, and what list_dir then answers.
#include "agent/file_tools.h"
#include "agent/project_path_guard.h"
#include "agent_fixture.h"
#include "store_world.h"
#include "temp_home.h"

#include <QDir>

using namespace pnd;
using namespace pnd::test;

namespace {

TEST(PathSuggestion, StrayWorksRootPrefixesAreDropped) {
  const QString root = QStringLiteral("/home/w/文档/Pendraleth/长夜");
  const std::optional<QString> none;
  const struct {
    QString path;
    std::optional<QString> expected;
  } cases[] = {
      {QStringLiteral("Pendraleth/长夜/章节内容"), QStringLiteral("章节内容")},
      {QStringLiteral("文档/Pendraleth/长夜/小说资料"), QStringLiteral("小说资料")},
      {QStringLiteral("文档/Pendraleth/长夜"), QStringLiteral("长夜")},  // the last segment stays
      {QStringLiteral("Documents/PENDRALETH/长夜/小说资料/"), QStringLiteral("小说资料")},
      {QStringLiteral("我的文档\\Pendraleth\\长夜\\小说资料\\卷一"), QStringLiteral("小说资料/卷一")},
      {QStringLiteral("  ././长夜/./小说资料//  "), QStringLiteral("小说资料")},
      {QStringLiteral("pendraleth/章节内容"), QStringLiteral("章节内容")},
      {root + QStringLiteral("/Pendraleth/长夜/章节内容"), QStringLiteral("章节内容")},
      {root, QString()},
      {QStringLiteral(" ") + root + QStringLiteral(" "), QString()},
      {root + QStringLiteral("/./"), QString()},
      // Nothing dropped: no suggestion.
      {QStringLiteral("章节内容"), none},
      {QStringLiteral("Pendraleth"), none},
      {QStringLiteral("Pendraleth/"), none},
      {root + QStringLiteral("/章节内容"), none},
      {QStringLiteral("文档/长夜/小说资料"), none},  // 文档 only before the product folder
      {QStringLiteral(""), none},
      {QStringLiteral("   "), none},
      {QStringLiteral("./"), none},
      // Outside the root, climbing, or breaking the path rule.
      {QStringLiteral("/home/w/别处/Pendraleth/长夜/章节内容"), none},
      {QStringLiteral("/HOME/w/文档/Pendraleth/长夜/章节内容"), none},  // Linux names are case-sensitive
      {root + QStringLiteral("x/Pendraleth/章节内容"), none},
      {QStringLiteral("Pendraleth/长夜/../外面"), none},
      {QStringLiteral("Pendraleth/长夜/小说资料\x01"), none},
      {QStringLiteral("C:/Users/w/Pendraleth/长夜/小说资料"), none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(suggestProjectRelativePath(root, c.path), c.expected) << c.path.toStdString();
}

class ListDirSuggestion : public ::testing::Test {
 protected:
  void SetUp() override {
    root = home.root() + QStringLiteral("/长夜");
    writeAt(root + QStringLiteral("/小说资料/人物库.md"), "林舟");
    writeAt(root + QStringLiteral("/章节内容/第1章.md"), "# 第1章");
    writeAt(root + QStringLiteral("/.pendraleth/pending_edits.json"), "{}");
    box->projectRoot = root;
    registerProjectFileTools(*box);
  }
  ToolResult listDir(const QString& path) {
    Json args = Json::object();
    args["path"] = toStd(path);
    return runTask(box->dispatch(ToolCall{QStringLiteral("1"), QStringLiteral("list_dir"), QString::fromUtf8(dumpJson(args))}));
  }

  TempHome home;
  QString root;
  std::shared_ptr<AgentToolbox> box = std::make_shared<AgentToolbox>();
};

const QString kPathHint = QStringLiteral("项目内的路径一律相对项目根目录，别带 文档/、Pendraleth/、书名或盘符。");

TEST_F(ListDirSuggestion, TheMeantFolderIsListedWithThePreface) {
  for (const QString& path : QStringList{QStringLiteral("Pendraleth/长夜/小说资料"), QStringLiteral("文档/Pendraleth/长夜/小说资料"),
                              root + QStringLiteral("/Pendraleth/长夜/小说资料")}) {
    const ToolResult r = listDir(path);
    EXPECT_FALSE(r.isError) << path.toStdString();
    EXPECT_EQ(r.text, QStringLiteral("你要的其实是 小说资料 —— ") + kPathHint + QStringLiteral("\n人物库.md"));
    EXPECT_EQ(r.display, QStringLiteral("列出 小说资料"));
  }
  const ToolResult top = listDir(QStringLiteral("./") + root);
  EXPECT_FALSE(top.isError);
  EXPECT_EQ(top.display, QStringLiteral("列出 项目根目录"));
  EXPECT_TRUE(top.text.startsWith(QStringLiteral("你要的其实是 项目根目录 —— ")));
  EXPECT_TRUE(top.text.endsWith(QStringLiteral("\n.pendraleth/\n小说资料/\n章节内容/")));
}

TEST_F(ListDirSuggestion, WithoutAUsableSuggestionTheOldAnswersStand) {
  // Refused and nothing to suggest.
  const ToolResult out = listDir(QStringLiteral("../外面"));
  EXPECT_TRUE(out.isError);
  EXPECT_TRUE(out.text.startsWith(QStringLiteral("拒绝访问：路径 \"../外面\"")));
  // A suggestion into the application's folder is refused by the guard:
  // the root is listed instead, never the folder's contents.
  for (const QString& path : {QStringLiteral("Pendraleth/长夜/.pendraleth"), QStringLiteral("Pendraleth/长夜/不存在"),
                              QStringLiteral("不存在")}) {
    const ToolResult r = listDir(path);
    EXPECT_TRUE(r.isError) << path.toStdString();
    EXPECT_EQ(r.text, QStringLiteral("目录不存在：") + path + u'\n' + kPathHint +
                          QStringLiteral("\n项目根目录下是这些，你要找的在里面吗？\n.pendraleth/\n小说资料/\n章节内容/"));
    EXPECT_FALSE(r.text.contains(QStringLiteral("pending_edits")));
    EXPECT_EQ(r.display, QStringLiteral("列目录失败 ") + path);
  }
}

}  // namespace
