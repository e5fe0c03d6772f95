/*
 * Runs the crash log dialog against a logs folder inside a temporary home and checks what it
 * lists, exports, copies and reveals, then checks the clipboard helper by itself. A test writes
 * its logs before it builds the dialog, because the expectations are read straight after
 * construction. Copying and revealing end in callbacks that record their argument and answer with
 * a flag the test can flip, so a failure can be staged without a real clipboard or file manager.
 */
#include "core/ui/crash_logs_dialog.h"

#include "core/ui/clamped_label.h"
#include "core/ui/clipboard.h"
#include "temp_home.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// padTo is the wanted total size in bytes, measured on the encoded UTF-8 rather than in
// characters. A value no larger than the text leaves it unpadded.
QByteArray crashLog(const QString& type, const QString& message, int padTo = 0) {
  QByteArray text = QStringLiteral("===== Pendraleth 崩溃日志 =====\n客户端版本: 1.2.9\n异常类型: %1\n异常消息: %2\n堆栈:\n#0 main\n")
                        .arg(type, message)
                        .toUtf8();
  // One byte is held back for the final newline: a 200-byte text padded to 1023 gets 822 dots and
  // the newline.
  if (padTo > text.size()) text.append(QByteArray(padTo - text.size() - 1, '.')).append('\n');
  return text;
}

class CrashDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = home.appSupport() + QStringLiteral("/logs");
    setLogsFolderPath(folder);
  }
  // The path is set through a free function, not on the fixture, so it is replaced here, before
  // the temporary home is destroyed with the fixture's members.
  void TearDown() override { setLogsFolderPath(QString()); }

  // Seven logs, one a day from the 1st of March; the 7th is 1,023 bytes.
  void writeSevenLogs() {
    for (int day = 1; day <= 7; ++day) {
      // Two-digit padding turns day 3 into crash-20260303-081530.log, so name order and date order
      // agree.
      const QString name = QStringLiteral("crash-202603%1-081530.log").arg(day, 2, 10, QChar(u'0'));
      QDir().mkpath(folder);
      QFile f(folder + u'/' + name);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // The message has a second line so that a test can see a row showing the first line only.
      f.write(crashLog(QStringLiteral("std::runtime_error"), QStringLiteral("第 %1 次出错\n第二行").arg(day),
                       day == 7 ? 1023 : 0));
    }
  }
  QString newestLog() const { return folder + QStringLiteral("/crash-20260307-081530.log"); }

  template <typename T = QLabel>
  static T* child(QWidget& w, const QString& key) {
    // Gives null unless both the name and the type T match, and many callers dereference at once.
    return w.findChild<T*>(key);
  }

  test::TempHome home;
  QString folder;
  QStringList copied;
  QStringList revealed;
  bool copyWorks = true;
  bool revealWorks = true;
  DiagnosticsActions actions() {
    // Copy comes first and reveal second; both take a string and return a bool, so swapping them
    // would still compile. The flags are read at click time, which lets a test change them after
    // the dialog is built.
    return {[this](const QString& t) {
              copied.append(t);
              return copyWorks;
            },
            [this](const QString& p) {
              revealed.append(p);
              return revealWorks;
            }};
  }
};

}  // namespace

TEST_F(CrashDialogTest, ListsEveryLogNewestFirst) {
  writeSevenLogs();
  CrashLogsDialog dialog(nullptr, actions());
  EXPECT_EQ(dialog.objectName(), QStringLiteral("crash-logs-dialog"));
  EXPECT_FALSE(dialog.isLoading());
  EXPECT_EQ(child(dialog, QStringLiteral("crash-logs-path"))->text(), folder);
  EXPECT_EQ(child(dialog, QStringLiteral("crash-logs-path"))->textFormat(), Qt::PlainText);
  EXPECT_EQ(child(dialog, QStringLiteral("crash-logs-count"))->text(), QStringLiteral("已有 7 条崩溃记录"));
  EXPECT_TRUE(child(dialog, QStringLiteral("crash-logs-privacy"))->text().startsWith(QStringLiteral("日志只记异常和堆栈")));
  EXPECT_FALSE(child<QScrollArea>(dialog, QStringLiteral("crash-logs-list"))->isHidden());
  ASSERT_EQ(dialog.entries().size(), 7);
  EXPECT_EQ(dialog.entries().first().path, newestLog());

  auto* row = child<ClampedLabel>(dialog, QStringLiteral("crash-logs-file-crash-20260307-081530.log"));
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->font().families().contains(QStringLiteral("JetBrains Mono")));
  QStringList texts;
  // The size and summary labels are reached through the file label's parent, which they share.
  for (QLabel* l : row->parentWidget()->findChildren<QLabel*>()) texts.append(l->text());
  // 1023 is the last size below 1 KiB and must still be printed in bytes.
  EXPECT_TRUE(texts.contains(QStringLiteral("2026-03-07 08:15:30 · 1023 B")));
  EXPECT_TRUE(texts.contains(QStringLiteral("std::runtime_error: 第 7 次出错")));
  for (const QString& key : {QStringLiteral("crash-logs-open-folder"), QStringLiteral("crash-logs-export"),
                             QStringLiteral("crash-logs-copy"), QStringLiteral("crash-logs-close")})
    EXPECT_TRUE(child<QPushButton>(dialog, key)->isEnabled()) << key.toStdString();
}

TEST_F(CrashDialogTest, ExportHoldsTheNewestFiveAndTheListStaysWhole) {
  writeSevenLogs();
  CrashLogsDialog dialog(nullptr, actions());
  child<QPushButton>(dialog, QStringLiteral("crash-logs-export"))->click();
  ASSERT_TRUE(dialog.status());
  EXPECT_FALSE(dialog.statusIsError());
  ASSERT_TRUE(dialog.status()->startsWith(QStringLiteral("已导出到：")));
  // The export's path is known only from the status text, so the prefix is cut off to get it.
  const QString path = dialog.status()->mid(QStringLiteral("已导出到：").size());
  EXPECT_EQ(child(dialog, QStringLiteral("crash-logs-status"))->text(), *dialog.status());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
  ASSERT_GT(lines.size(), 5);
  // Seven logs exist but the header counts five, so the limit applies to the export alone.
  EXPECT_EQ(lines[4], QStringLiteral("包含记录: 5 条（最近的在前）"));
  EXPECT_EQ(child(dialog, QStringLiteral("crash-logs-count"))->text(), QStringLiteral("已有 7 条崩溃记录"));
}

TEST_F(CrashDialogTest, EmptyFolderExportsNothing) {
  CrashLogsDialog dialog(nullptr, actions());
  EXPECT_EQ(child(dialog, QStringLiteral("crash-logs-count"))->text(), QStringLiteral("还没有崩溃记录（这是好事）"));
  EXPECT_TRUE(child<QScrollArea>(dialog, QStringLiteral("crash-logs-list"))->isHidden());
  child<QPushButton>(dialog, QStringLiteral("crash-logs-export"))->click();
  EXPECT_EQ(dialog.status(), std::optional<QString>(QStringLiteral("还没有崩溃记录，暂时没有可以导出的东西。")));
  EXPECT_FALSE(dialog.statusIsError());
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());

  child<QPushButton>(dialog, QStringLiteral("crash-logs-copy"))->click();
  // With no newest log to point at, copying falls back to the folder path.
  EXPECT_EQ(copied, QStringList{folder});
}

TEST_F(CrashDialogTest, CopyAndRevealTargetTheNewestLog) {
  writeSevenLogs();
  CrashLogsDialog dialog(nullptr, actions());
  child<QPushButton>(dialog, QStringLiteral("crash-logs-copy"))->click();
  EXPECT_EQ(copied, QStringList{newestLog()});
  EXPECT_EQ(dialog.status(), std::optional<QString>(QStringLiteral("路径已经复制到剪贴板。")));

  copyWorks = false;
  child<QPushButton>(dialog, QStringLiteral("crash-logs-copy"))->click();
  EXPECT_EQ(dialog.status(), std::optional<QString>(QStringLiteral("复制失败，请手动选中上面的路径复制。")));
  EXPECT_TRUE(dialog.statusIsError());

  child<QPushButton>(dialog, QStringLiteral("crash-logs-open-folder"))->click();
  EXPECT_EQ(revealed, QStringList{newestLog()});
  EXPECT_EQ(dialog.status(), std::optional<QString>(QStringLiteral("已在文件管理器里打开。")));
  // The failed copy above left the error flag set; a later success has to clear it.
  EXPECT_FALSE(dialog.statusIsError());

  revealWorks = false;
  child<QPushButton>(dialog, QStringLiteral("crash-logs-open-folder"))->click();
  EXPECT_EQ(dialog.status(), std::optional<QString>(QStringLiteral("没能打开文件夹，请手动打开：") + newestLog()));
  EXPECT_TRUE(dialog.statusIsError());
}

TEST_F(CrashDialogTest, StatusAfterCloseIsDropped) {
  CrashLogsDialog dialog(nullptr, actions());
  dialog.show();
  child<QPushButton>(dialog, QStringLiteral("crash-logs-close"))->click();
  EXPECT_FALSE(dialog.isVisible());
  // The dialog is closed but still alive here, as when a slow task reports late; the message must
  // leave the status unset.
  dialog.showStatus(QStringLiteral("迟到的消息"));
  EXPECT_FALSE(dialog.status());
}

TEST(Clipboard, CopiesToTheSystemClipboard) {
  ASSERT_TRUE(copyTextToClipboard(QStringLiteral("/tmp/带 空格/crash.log")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/tmp/带 空格/crash.log"));
}
