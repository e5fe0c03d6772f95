// A branch save exported from the saves page: the format question, the
// save-file dialog (a stand-in plugin), the file equal to the worked
// example, and a failed write that leaves the file that was there whole.
#include "platform/plugins.h"
#include "world_ui_rig.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Answers every save dialog with one path and remembers what it was asked.
class SaveTo : public platform::FileDialogPlugin {
 public:
  QString answer;
  QString askedTitle, askedName, askedFolder;
  QList<platform::FileDialogFilter> askedFilters;
  int asked = 0;
  QString openFile(const QString&, const QString&, const QList<platform::FileDialogFilter>&) override { return {}; }
  QStringList openFiles(const QString&, const QString&, const QList<platform::FileDialogFilter>&) override { return {}; }
  QString saveFile(const QString& title, const QString& folder, const QString& name,
                   const QList<platform::FileDialogFilter>& filters) override {
    ++asked;
    askedTitle = title;
    askedFolder = folder;
    askedName = name;
    askedFilters = filters;
    return answer;
  }
  QString pickFolder(const QString&, const QString&) override { return {}; }
};

QByteArray golden(const char* name) {
  QFile f(QStringLiteral(PND_WORLD_GOLDEN "/") + QString::fromLatin1(name));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The worked example: a manual save 决战之前 of the line 山海旧事.
QByteArray exampleWorldChat() {
  return R"({"version":1,"currentLineId":"wc-line-1","lines":[{"id":"wc-line-1","cardId":"card-7","cardName":"某卡","title":"山海旧事",)"
         R"("character":{},"messages":[],"createdAt":"2025-03-05T13:00:00.000Z","updatedAt":"2025-03-05T13:14:00.000Z"}],)"
         R"("saves":[{"id":"wc-save-m","lineId":"wc-line-1","name":"决战之前","kind":"manual","messageCount":2,)"
         R"("snapshot":{"id":"wc-line-1","cardId":"card-7","cardName":"某卡","title":"山海旧事","character":{},"messages":[)"
         R"({"role":"player","content":"我推门","createdAt":"2025-03-05T13:10:00.000Z"},)"
         R"({"role":"narrator","content":"门开了\r\n风很冷","thinking":" 想想 ","statusBars":[{"title":"角色","body":"生命 10"}],)"
         R"("createdAt":"2025-03-05T13:11:00.000Z"}],"createdAt":"2025-03-05T13:00:00.000Z","updatedAt":"2025-03-05T13:11:00.000Z"},)"
         R"("createdAt":"2025-03-05T13:14:20.000Z"}]})";
}

class WorldSaveExportFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    auto owned = std::make_unique<SaveTo>();
    dialogs = owned.get();
    platform::plugins().registerFileDialogs(std::move(owned));
  }
  void TearDown() override { platform::plugins().registerFileDialogs(nullptr); }

  // Opens 存档管理 at the line and presses the save's export button.
  void openExport(WorldUiRig& rig) {
    click(rig.waitKey<QAbstractButton>(QStringLiteral("world-action-manage-saves")));
    tap(waitShown<QWidget>(QStringLiteral("world-session-wc-line-1")));
    click(waitShown<QAbstractButton>(QStringLiteral("world-save-export-wc-save-m")));
    ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-save-export-format")), nullptr);
  }
  void choose(const char* key) {
    click(waitShown<QAbstractButton>(QString::fromLatin1(key)));
    ASSERT_TRUE(waitUntil([] { return shown<QWidget>(QStringLiteral("world-save-export-format")) == nullptr; }));
  }
  static bool noticed(const WorldUiRig& rig, const QString& text) {
    return waitUntil([&] { return rig.notices.contains(text); });
  }

  SaveTo* dialogs = nullptr;
};

const QString kNotWritten = QStringLiteral("没导出成：保存位置没选（或者取消了），也可能文件没能写进去，请再试一次。");

}  // namespace

TEST_F(WorldSaveExportFlow, BothFormatsWriteTheWorkedExampleAndTheFolderIsRemembered) {
  WorldUiRig rig(exampleWorldChat());
  rig.show(WorldPanelPresentation::panel, 560, 760);
  const QString folder = rig.home.home() + QStringLiteral("/exports");
  QDir().mkpath(folder);
  openExport(rig);
  auto* text = waitShown<QLabel>(QStringLiteral("world-save-export-text"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  EXPECT_TRUE(text->text().startsWith(QStringLiteral("《决战之前》里的全部对话会导成一个文件。\n\n")));
  dialogs->answer = folder + QStringLiteral("/山海旧事-决战之前.md");
  choose("world-save-export-md");
  ASSERT_TRUE(noticed(rig, QStringLiteral("已导出：山海旧事-决战之前.md")));
  EXPECT_EQ(dialogs->askedTitle, QStringLiteral("导出这条分支存档"));
  EXPECT_EQ(dialogs->askedName, QStringLiteral("山海旧事-决战之前.md"));
  ASSERT_EQ(dialogs->askedFilters.size(), 1);
  EXPECT_EQ(dialogs->askedFilters[0].extensions, QStringList{QStringLiteral("md")});
  EXPECT_EQ(WorldUiRig::readAll(dialogs->answer), golden("export_worked_example.md"));

  // Plain text; the dialog now opens in the folder used last.
  dialogs->answer = folder + QStringLiteral("/山海旧事-决战之前.txt");
  click(waitShown<QAbstractButton>(QStringLiteral("world-save-export-wc-save-m")));
  choose("world-save-export-txt");
  ASSERT_TRUE(noticed(rig, QStringLiteral("已导出：山海旧事-决战之前.txt")));
  EXPECT_EQ(dialogs->askedFolder, folder);
  EXPECT_EQ(WorldUiRig::readAll(dialogs->answer), golden("export_worked_example.txt"));

  // 取消 in the format question: no dialog, no notice; a cancelled save
  // dialog: the notice, nothing written.
  const int asked = dialogs->asked;
  const qsizetype notices = rig.notices.size();
  click(waitShown<QAbstractButton>(QStringLiteral("world-save-export-wc-save-m")));
  choose("world-save-export-cancel");
  QTest::qWait(50);
  EXPECT_EQ(dialogs->asked, asked);
  EXPECT_EQ(rig.notices.size(), notices);
  dialogs->answer.clear();
  click(waitShown<QAbstractButton>(QStringLiteral("world-save-export-wc-save-m")));
  choose("world-save-export-md");
  ASSERT_TRUE(noticed(rig, kNotWritten));
  // The page stays open and usable.
  EXPECT_NE(shown<QWidget>(QStringLiteral("world-save-dialog")), nullptr);
  EXPECT_TRUE(waitShown<QAbstractButton>(QStringLiteral("world-save-export-wc-save-m"))->isEnabled());
}

TEST_F(WorldSaveExportFlow, AFailedWriteLeavesTheFileThatWasThereWhole) {
  WorldUiRig rig(exampleWorldChat());
  rig.show(WorldPanelPresentation::panel, 560, 760);
  const QString folder = rig.home.home() + QStringLiteral("/exports");
  QDir().mkpath(folder);
  const QString target = folder + QStringLiteral("/山海旧事-决战之前.md");
  const QByteArray old = QByteArray("# 上一次导出的内容\n").repeated(4);
  {
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(old);
  }
  dialogs->answer = target;
  // The disk takes no more than 64 bytes of a new file (as a full disk
  // would); this holds for root too, where a read-only folder does not.
  struct rlimit before {};
  ::getrlimit(RLIMIT_FSIZE, &before);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = before;
  tight.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  openExport(rig);
  choose("world-save-export-md");
  const bool failedNotice = noticed(rig, kNotWritten);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_TRUE(failedNotice);
  EXPECT_EQ(WorldUiRig::readAll(target), old);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("山海旧事-决战之前.md")});

  // A file where the chosen folder should be: no write can land there,
  // for root neither.
  const QString blocker = folder + QStringLiteral("/挡路的文件");
  {
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  dialogs->answer = blocker + QStringLiteral("/山海旧事-决战之前.md");
  click(waitShown<QAbstractButton>(QStringLiteral("world-save-export-wc-save-m")));
  rig.notices.clear();
  choose("world-save-export-md");
  EXPECT_TRUE(noticed(rig, kNotWritten));
  EXPECT_EQ(WorldUiRig::readAll(blocker), QByteArray("x"));
  EXPECT_EQ(WorldUiRig::readAll(target), old);
  ASSERT_TRUE(QFile::remove(blocker));
  dialogs->answer = target;
  // With room again the export replaces the old file.
  rig.notices.clear();
  click(waitShown<QAbstractButton>(QStringLiteral("world-save-export-wc-save-m")));
  choose("world-save-export-md");
  ASSERT_TRUE(noticed(rig, QStringLiteral("已导出：山海旧事-决战之前.md")));
  EXPECT_EQ(WorldUiRig::readAll(target), golden("export_worked_example.md"));
}

TEST_F(WorldSaveExportFlow, PicturesOfTheFormatQuestion) {
  for (const bool dark : {false, true})
    for (const int width : {1024, 1440}) {
      WorldUiRig rig(exampleWorldChat());
      rig.show(WorldPanelPresentation::simulator, width, width >= 1440 ? 900 : 720, dark);
      openExport(rig);
      EXPECT_TRUE(rig.shoot(QStringLiteral("export-format-%1-%2").arg(width).arg(dark ? "dark" : "light")));
      choose("world-save-export-cancel");
    }
}
