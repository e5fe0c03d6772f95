// The creation dashboard's writing instructions on a real novel folder, and
// what the writer reads without a model.

#include "ai/ai_exception.h"
#include "library/creation_dashboard.h"
#include "temp_home.h"
#include "tools_fixture.h"

#include <QDir>
#include <QFile>

using namespace pnd;
using namespace pnd::test;

namespace {

// Builds a small novel folder under the temporary documents directory and checks the two texts
// drawn from it, chapter progress and background material, by exact lines. A second test runs the
// instruction service with no model and expects its exception. The folder is written by put before
// anything reads it.
class WritingInstructions : public ToolsTest {
 protected:
  void put(const QString& relative, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(root + u'/' + relative).absolutePath());
    QFile f(root + u'/' + relative);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
  }
  QString root = home.documents() + QStringLiteral("/雾隐");
};

}  // namespace

TEST_F(WritingInstructions, ChaptersMaterialAndTheirEdges) {
  // Only chapter 9 is short, 300 characters against 1500, which makes it the one expected as still
  // being written although 25 is the highest number.
  for (int i = 1; i <= 25; ++i) put(QStringLiteral("章节内容/第%1章.md").arg(i), QString(i == 9 ? 300 : 1500, u'字').toUtf8());
  // A finished extra in a nested folder: counted, whatever place the
  // collation gives its name beside 第9章.
  put(QStringLiteral("章节内容/卷二/番外.md"), QString(1500, u'番').toUtf8());
  // The byte 0xff can't occur in UTF-8, so this file must stay out of the progress text.
  put(QStringLiteral("章节内容/坏的.md"), QByteArray("\xff\xfe\xfa bad"));
  put(QStringLiteral(".hidden/秘密.md"), "不该出现");
  put(QStringLiteral("设定/.草稿.md"), "也不该出现");
  put(QStringLiteral("设定/人物.md"), "林清寒");
  put(QStringLiteral("空白.md"), "   \n");
  const QString progress = instructionProgressText(root);
  const QStringList lines = progress.split(u'\n');
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("· 全书 ")));
  EXPECT_EQ(lines[1], QStringLiteral("· 正在写：第9章（300 字，还没写完）"));
  EXPECT_EQ(lines[2], QStringLiteral("· 最近 20 章的字数（从早到晚）："));
  EXPECT_FALSE(progress.contains(QStringLiteral("坏的")));
  const QString material = instructionMaterialsText(root);
  // Exact equality also proves that dot folders, dot files, whitespace-only files and chapters are
  // left out.
  EXPECT_EQ(material, QStringLiteral("===== 设定/人物.md =====\n林清寒"));
}

TEST_F(WritingInstructions, NoModelGivesTheModelAccessSentence) {
  WritingInstructionService service([] { return std::static_pointer_cast<LlmClient>(NoModelClient::shared()); });
  try {
    runTask(service.generate(root, QStringLiteral("雾隐")));
    ADD_FAILURE() << "no failure";
  } catch (const AIException& e) {
    EXPECT_EQ(e.message(), NoModelClient::noModelMessage());
  }
}
