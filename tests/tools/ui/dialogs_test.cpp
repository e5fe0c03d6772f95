// The tool dialogs as a writer uses them, found by their keys (offscreen),
// with the runner on the loopback model server.

#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "projects/store/memo_store.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"
#include "tools/ui/blurb_tool_dialog.h"
#include "tools/ui/idea_tool_dialog.h"
#include "tools/ui/naming_tool_dialog.h"
#include "tools/ui/quick_tool_skill_picker.h"
#include "tools/ui/ranking_tool_dialog.h"
#include "tools_fixture.h"
#include "ui_shots.h"
#include "web_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <sys/stat.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Opens each tool's dialog in a shown window, clicks it as a writer would and checks the labels,
// the clipboard, the stored files and the requests the server received. Widgets are looked up by
// object name under one parent window, so two dialogs of the same kind must not be alive together.
// A click starts work that goes on in the event loop; the tests therefore wait for the dialog to
// stop being busy before they read results. History files lie in the temporary home, where tests
// prepare, damage and read them back. The last tests check that a dialog's end also ends its
// request.
const char* kNames = "1. 林清寒｜冷冽清雅\n2. 苏慕白——温润如玉\n2. 林清寒｜又一次\n3. 沈砚";

// Adds a visible parent window and lookups by key to the runner fixture. Dialogs are created as
// children of the window, which is what makes them findable.
class ToolDialogs : public ToolsTest {
 protected:
  // The window has to be shown, since a child widget counts as visible only when its parents are,
  // and many checks ask isVisible().
  void SetUp() override {
    ToolsTest::SetUp();
    window.resize(1024, 760);
    window.show();
  }
  template <typename T>
  T* key(const QString& k) {
    // Searches at every depth and returns null when there is no such widget, so a test that is not
    // sure of it must check before use.
    return window.findChild<T*>(k);
  }
  QString labelText(const QString& k) {
    auto* l = key<QLabel>(k);
    return l ? l->text() : QStringLiteral("<none>");
  }
  void answerWith(const QString& text) {
    // The text is captured by value, because the handler runs after this function has returned.
    server.setHandler([text](const FakeRequest&) { return FakeReply::json(200, textReply(text)); });
  }
  // Dialogs that a test does not delete go with the window. As a member of the derived class it is
  // destroyed before the store, the client and the home in the base.
  QWidget window;
};

}  // namespace

TEST_F(ToolDialogs, NamingShowsANumberedList) {
  auto* dialog = new NamingToolDialog(namingRequestThroughRunner(), QStringLiteral("雾隐"), nullptr, &window);
  dialog->show();
  // Nothing can be generated until a type is chosen.
  EXPECT_FALSE(key<QPushButton>(QStringLiteral("naming-generate"))->isEnabled());
  EXPECT_EQ(labelText(QStringLiteral("naming-empty")), QStringLiteral("先选一个类型，再点下面的「生成名字」。"));
  // The reply has four lines, uses two kinds of separator and numbers two lines as 2. The second
  // 林清寒 is a duplicate, which leaves three candidates.
  answerWith(QString::fromUtf8(kNames));
  click(key<QPushButton>(QStringLiteral("naming-type-male")));
  click(key<QPushButton>(QStringLiteral("naming-generate")));
  // The click itself starts the request, so the dialog is busy before the event loop turns again.
  EXPECT_TRUE(dialog->busy());
  EXPECT_TRUE(key<QLabel>(QStringLiteral("naming-generating"))->isVisible());
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 5000));
  EXPECT_EQ(labelText(QStringLiteral("naming-count")), QStringLiteral("候选 3 个"));
  EXPECT_EQ(labelText(QStringLiteral("naming-notes")), QStringLiteral("去掉 1 个重复的。"));
  // Items are counted from 0, so this is the third and last name.
  ASSERT_NE(key<QWidget>(QStringLiteral("naming-item-2")), nullptr);
  const FakeRequest& req = server.requests().last();
  EXPECT_EQ(systemOf(req), namingSystemPrompt());
  EXPECT_TRUE(userOf(req).startsWith(QStringLiteral("【类型】男性名字\n")));
  EXPECT_EQ(req.json()["pendraleth_max_output_tokens"], 2048);
  click(key<QPushButton>(QStringLiteral("naming-copy-all")));
  // The copied list gets its own numbers and a single separator, whatever the reply used; a name
  // without a note ends its line there.
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("【男性名字】\n1. 林清寒｜冷冽清雅\n2. 苏慕白｜温润如玉\n3. 沈砚"));

  // An off-topic reply keeps the list and says so; another type clears both.
  answerWith(QStringLiteral("好的，我来想想。"));
  click(key<QPushButton>(QStringLiteral("naming-regenerate")));
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 5000));
  EXPECT_EQ(labelText(QStringLiteral("naming-error")), QStringLiteral("这次没给出清单（大概跑题了），点「生成名字」再试一次。"));
  // The first item is still there: a reply with no names in it does not wipe out the earlier
  // result.
  EXPECT_TRUE(key<QWidget>(QStringLiteral("naming-item-0")));
  click(key<QPushButton>(QStringLiteral("naming-type-sect")));
  EXPECT_FALSE(key<QLabel>(QStringLiteral("naming-error"))->isVisible());
  EXPECT_EQ(labelText(QStringLiteral("naming-empty")), QStringLiteral("点下面的「生成名字」，一次给 12~20 个候选。"));
}

TEST_F(ToolDialogs, NamingEndsAHungModelWithTheTimeOutText) {
  // Short limits let the client give up by itself. The wait below is far longer than 300 ms, so
  // the text comes from the client's time-out and not from the test's.
  access->limits.plain = std::chrono::milliseconds(300);
  access->limits.head = std::chrono::milliseconds(300);
  server.setHandler([](const FakeRequest&) { return FakeReply::silent(); });
  auto* dialog = new NamingToolDialog(namingRequestThroughRunner(), std::nullopt, nullptr, &window);
  dialog->show();
  click(key<QPushButton>(QStringLiteral("naming-type-place")));
  click(key<QPushButton>(QStringLiteral("naming-generate")));
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 8000));
  EXPECT_EQ(labelText(QStringLiteral("naming-error")), QStringLiteral("等太久没等到回应，可以点「生成名字」再试一次。"));
}

TEST_F(ToolDialogs, BlurbRunIsStoredBesideTheMemos) {
  BlurbToolDeps deps;
  deps.projectId = QStringLiteral("p1");
  deps.title = QStringLiteral("雾隐");
  deps.historyPath = home.appSupport() + QStringLiteral("/quick_tools_blurb_history.json");
  deps.memosPath = home.appSupport() + QStringLiteral("/memos.json");
  auto* dialog = new BlurbToolDialog(deps, nullptr, &window);
  dialog->show();
  EXPECT_EQ(key<QPushButton>(QStringLiteral("blurb-tab-history"))->text(), QStringLiteral("历史 (0)"));
  // With neither material nor a requirement the dialog refuses before it sends anything.
  click(key<QPushButton>(QStringLiteral("blurb-generate")));
  EXPECT_EQ(labelText(QStringLiteral("blurb-error")), QStringLiteral("先给点东西：放书籍资料，或在「补充要求」里写清要写什么。"));
  EXPECT_TRUE(server.requests().isEmpty());

  // The counter shows the part that is used, 50000 characters as 5.0万. The notice gives the total
  // with the heading line: 60000 and 18 more, hence the 600 at its start.
  dialog->addMaterial({QStringLiteral("设定.md"), QString(60000, u'字')});
  EXPECT_EQ(labelText(QStringLiteral("blurb-material-counter")), QStringLiteral("5.0万 / 5万"));
  EXPECT_TRUE(labelText(QStringLiteral("blurb-truncate-notice")).startsWith(QStringLiteral("资料共 600")));
  // The three markers become three results counted from 0, so 丙 is number 2 and its text comes
  // without the marker.
  answerWith(QStringLiteral("【悬念式】\n甲\n【爽点式】\n乙\n【群像式】\n丙"));
  click(key<QPushButton>(QStringLiteral("blurb-generate")));
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 5000));
  EXPECT_EQ(labelText(QStringLiteral("blurb-result-text-2")), QStringLiteral("丙"));
  EXPECT_EQ(key<QPushButton>(QStringLiteral("blurb-generate"))->text(), QStringLiteral("重新生成"));
  const FakeRequest& req = server.requests().last();
  EXPECT_EQ(req.header("x-pendraleth-purpose"), QByteArray("tool_blurb"));
  EXPECT_TRUE(userOf(req).contains(QStringLiteral("【作品名】《雾隐》")));
  QFile file(*deps.historyPath);
  // The file is read after busy() has gone false, so the run must be stored by then.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const Json stored = Json::parse(file.readAll().toStdString());
  ASSERT_EQ(stored["entries"].size(), 1u);
  EXPECT_EQ(stored["entries"][0]["blurbs"][1]["text"], "乙");
  EXPECT_EQ(key<QPushButton>(QStringLiteral("blurb-tab-history"))->text(), QStringLiteral("历史 (1)"));
  click(key<QToolButton>(QStringLiteral("blurb-copy-0")));
  // The copy button puts the style's marker back in front of the text.
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("【悬念式】\n甲"));
}

TEST_F(ToolDialogs, BlurbHistoryKeepsFiftyAndNeverReplacesAnUnreadableFile) {
  const QString path = home.appSupport() + QStringLiteral("/quick_tools_blurb_history.json");
  QDir().mkpath(home.appSupport());
  Json entries = Json::array();
  // Fifty runs fill the history exactly. The file is ordered newest first, with blurb-0 at the top
  // and blurb-49 as the oldest.
  for (int i = 0; i < 50; ++i)
    entries.push_back(Json{{"id", "blurb-" + std::to_string(i)}, {"createdAt", "2026-03-07T09:05:00.000"},
                           {"band", "男频"}, {"imitated", false}, {"extra", ""},
                           {"blurbs", Json::array({Json{{"style", "悬念式"}, {"text", "旧的"}}})}});
  {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(dumpJson(Json{{"version", 1}, {"entries", entries}}));
  }
  BlurbToolDeps deps;
  deps.projectId = QStringLiteral("p1");
  deps.historyPath = path;
  answerWith(QStringLiteral("【悬念式】新"));
  {
    auto* dialog = new BlurbToolDialog(deps, nullptr, &window);
    dialog->show();
    EXPECT_EQ(dialog->history().size(), 50);
    dialog->showTab(true);
    EXPECT_NE(key<QWidget>(QStringLiteral("blurb-history-49")), nullptr);
    // The requirement is filled in because the dialog will not generate without it or some
    // material.
    dialog->findChild<QPlainTextEdit*>(QStringLiteral("blurb-extra-field"))->setPlainText(QStringLiteral("要悬疑"));
    click(key<QPushButton>(QStringLiteral("blurb-generate")));
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 5000));
    // The next dialog uses the same keys, and a lookup could find this one's widgets if it were
    // still alive.
    delete dialog;
  }
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const Json stored = Json::parse(f.readAll().toStdString());
  f.close();
  ASSERT_EQ(stored["entries"].size(), 50u);
  // The new run goes in at the top and pushes out blurb-49, so blurb-48 is now the last of the
  // fifty.
  EXPECT_EQ(stored["entries"][0]["blurbs"][0]["text"], "新");
  EXPECT_EQ(stored["entries"][49]["id"], "blurb-48");

  // Unreadable (bytes that are not text, which root meets too): the dialog
  // shows the backup's runs, and its run does not replace the file before a
  // copy of it is kept, however many runs follow.
  QByteArray damaged;
  {
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    damaged = "\xFF\xFE" + in.readAll();
  }
  {
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(damaged);
  }
  auto* dialog = new BlurbToolDialog(deps, nullptr, &window);
  dialog->show();
  ASSERT_EQ(dialog->history().size(), 50);
  // The backup dates from before the run above, so its first entry is blurb-0 and not the new one.
  EXPECT_EQ(dialog->history()[0].id, QStringLiteral("blurb-0"));
  // Two runs, because the second one must not set aside another copy: the first has already put a
  // readable file in place.
  for (int run = 0; run < 2; ++run) {
    answerWith(QStringLiteral("【悬念式】又一个"));
    dialog->findChild<QPlainTextEdit*>(QStringLiteral("blurb-extra-field"))->setPlainText(QStringLiteral("要悬疑"));
    click(key<QPushButton>(QStringLiteral("blurb-generate")));
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 5000));
  }
  // The pattern leaves the end of the name open, and the count checks that exactly one copy was
  // made.
  const QStringList aside =
      QDir(home.appSupport()).entryList({QStringLiteral("quick_tools_blurb_history.json.unreadable*")});
  ASSERT_EQ(aside.size(), 1);
  QFile kept(home.appSupport() + u'/' + aside[0]);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  // The copy must match the damaged bytes exactly, so that nothing is lost or converted on the
  // way.
  EXPECT_EQ(kept.readAll(), damaged);
  QFile again(path);
  ASSERT_TRUE(again.open(QIODevice::ReadOnly));
  // The runs added since then are held to the same limit of fifty.
  EXPECT_EQ(Json::parse(again.readAll().toStdString())["entries"].size(), 50u);
}

// Book files go to the model only as the text they hold: a GBK chapter, a
// stray byte or a folder picked by mistake is left out and named, never sent
// as replacement characters.
TEST_F(ToolDialogs, BlurbLeavesOutBookFilesThatDoNotReadAsUtf8) {
  const QString folder = home.root() + QStringLiteral("/雾隐");
  // This makes a folder with the name of a chapter file, and with it the 正文 folder that the three
  // real files go into.
  QDir().mkpath(folder + QStringLiteral("/正文/第四章.md"));
  struct File {
    QString path;
    QByteArray bytes;
  };
  const QList<File> files = {
      {QStringLiteral("正文/第一章.md"), "第一章 雾起"},
      // "第二章 雨夜" in GBK.
      {QStringLiteral("正文/第二章.md"), "\xB5\xDA\xB6\xFE\xD5\xC2 \xD3\xEA\xD2\xB9"},
      {QStringLiteral("正文/第三章.md"), "第三章 \xFF 半截"},
  };
  for (const File& f : files) {
    QFile out(folder + u'/' + f.path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(f.bytes);
  }
  BlurbToolDeps deps;
  deps.projectId = QStringLiteral("p1");
  // The picker below returns paths relative to this folder, and the message to the writer names
  // the files by those same paths.
  deps.projectFolder = [folder](const QString&) { return folder; };
  deps.pickFiles = [](QWidget*, QString) -> QCoro::Task<std::optional<QStringList>> {
    co_return QStringList{QStringLiteral("正文/第一章.md"), QStringLiteral("正文/第二章.md"),
                          QStringLiteral("正文/第三章.md"), QStringLiteral("正文/第四章.md")};
  };
  auto* dialog = new BlurbToolDialog(deps, nullptr, &window);
  dialog->show();
  click(key<QPushButton>(QStringLiteral("blurb-pick-files")));
  ASSERT_TRUE(waitUntil([&] { return !dialog->materials().isEmpty(); }, 5000));
  ASSERT_EQ(dialog->materials().size(), 1);
  EXPECT_EQ(dialog->materials()[0].text, QStringLiteral("第一章 雾起"));
  // All three failures are told in one message, in the order they were picked.
  const QString said = QStringLiteral("有 3 个文件没读出来：正文/第二章.md、正文/第三章.md、正文/第四章.md");
  bool shown = false;
  // The message is looked for by its text among all labels of the window.
  for (auto* label : window.findChildren<QLabel*>())
    if (label->text() == said) shown = true;
  EXPECT_TRUE(shown);
}

// A long name is cut with "…" at 140 pixels, whole in its tooltip; a short
// one is drawn whole.
TEST_F(ToolDialogs, NamingCutsLongNamesAt140WithTheWholeNameAsTooltip) {
  auto* dialog = new NamingToolDialog(namingRequestThroughRunner(), QStringLiteral("雾隐"), nullptr, &window);
  dialog->show();
  const QString longName = QStringLiteral("慕容长歌·落雪无声听风吟·月下独酌三千年");
  // The long name needs the separator and note after it; the second line has neither, so its label
  // shows a short name alone.
  answerWith(QStringLiteral("1. ") + longName + QStringLiteral("｜出自古诗，清冷孤高\n2. 沈砚"));
  click(key<QPushButton>(QStringLiteral("naming-type-male")));
  click(key<QPushButton>(QStringLiteral("naming-generate")));
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 5000));
  // Lets the layout settle, since the widths measured below are not final before that.
  QApplication::processEvents();
  const struct {
    QString key, name;
    bool cut;
  } rows[] = {{QStringLiteral("naming-item-name-0"), longName, true}, {QStringLiteral("naming-item-name-1"), QStringLiteral("沈砚"), false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name.toStdString());
    auto* name = key<QLabel>(r.key);
    ASSERT_TRUE(name);
    const int whole = name->fontMetrics().horizontalAdvance(r.name);
    // Checks the test's own data: with a font in which both names fit, or neither does, the rest
    // would prove nothing.
    ASSERT_EQ(whole > 140, r.cut) << "the fixture's names straddle the limit";
    EXPECT_LE(name->width(), 140);
    EXPECT_EQ(name->toolTip(), r.name);
    if (!r.cut) {
      EXPECT_GE(name->width(), whole);
    }
    // What is drawn: the name up to an ellipsis when cut, whole otherwise.
    const QString drawn = name->fontMetrics().elidedText(r.name, Qt::ElideRight, name->contentsRect().width());
    EXPECT_EQ(drawn.endsWith(QStringLiteral("…")), r.cut) << drawn.toStdString();
  }
}

TEST_F(ToolDialogs, BlurbOnTheFreeChannelSendsNothingAndStoresNothing) {
  provider = kFreeChannelId;
  BlurbToolDeps deps;
  deps.projectId = QStringLiteral("p1");
  deps.historyPath = home.appSupport() + QStringLiteral("/quick_tools_blurb_history.json");
  auto* dialog = new BlurbToolDialog(deps, nullptr, &window);
  dialog->show();
  // Gets past the check for empty input, so that the run ends at the free channel's refusal and
  // not earlier.
  dialog->findChild<QPlainTextEdit*>(QStringLiteral("blurb-extra-field"))->setPlainText(QStringLiteral("要悬疑"));
  click(key<QPushButton>(QStringLiteral("blurb-generate")));
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 5000));
  // The refusal does not use the dialog's error line, and a run that never took place leaves no
  // history file.
  EXPECT_FALSE(key<QLabel>(QStringLiteral("blurb-error"))->isVisible());
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(*deps.historyPath));
}

TEST_F(ToolDialogs, IdeaWithoutAServerGoesOnWithoutTrendAndKeepsItsHistory) {
  IdeaToolDeps deps;
  deps.historyPath = home.appSupport() + QStringLiteral("/idea_history.json");
  // A client without a server makes the trend lookup come back empty. It lives in the coroutine,
  // so it stays alive until the lookup is done.
  deps.trend = [](QString channel, QString genre) -> QCoro::Task<QString> {
    RankingsClient none(nullptr, std::nullopt);
    co_return co_await fetchMarketTrend(channel, genre, none);
  };
  auto* dialog = new IdeaToolDialog(deps, nullptr, &window);
  dialog->show();
  // This genre names no concrete subject. With the trend switch off and no requirement, the dialog
  // has nothing to go on and says so.
  click(key<QPushButton>(QStringLiteral("idea-genre-跟随榜单")));
  click(key<QPushButton>(QStringLiteral("idea-generate-button")));
  EXPECT_EQ(labelText(QStringLiteral("idea-error")),
            QStringLiteral("这次什么都没给：挑个具体题材、打开「参考市场趋势」，或在补充要求里写一句。"));
  // Turning the switch on is enough to allow the run, even though no trend data will come.
  key<ToggleSwitch>(QStringLiteral("idea-trend-switch"))->setChecked(true);
  answerWith(QStringLiteral("【脑洞 1】雨夜\n一句话卖点：甲\n\n【脑洞 2】\n乙"));
  click(key<QPushButton>(QStringLiteral("idea-generate-button")));
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 5000));
  EXPECT_EQ(labelText(QStringLiteral("idea-trend-note")), QStringLiteral("这次没取到榜单数据，按频段和题材照常生成。"));
  const FakeRequest& req = server.requests().last();
  EXPECT_EQ(req.header("x-pendraleth-purpose"), QByteArray("tool_idea"));
  // The model is told that the data is missing, so the prompt does not refer to a list that is not
  // there.
  EXPECT_TRUE(userOf(req).contains(QStringLiteral("【参考市场趋势】这次没有榜单资料")));
  // Cards are numbered from 1, unlike the name items, so this is the second and last one.
  ASSERT_NE(key<QWidget>(QStringLiteral("idea-card-2")), nullptr);
  QFile f(*deps.historyPath);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  // Compares the raw text, because the indentation and the order of the first keys would not show
  // after parsing.
  EXPECT_TRUE(text.startsWith("{\n  \"version\": 1,\n  \"tool\": \"idea\""));
  const Json stored = Json::parse(text.toStdString());
  EXPECT_EQ(stored["entries"][0]["genre"], "跟随榜单");
  // Records whether trend data was really used, not whether the switch was on.
  EXPECT_EQ(stored["entries"][0]["usedTrend"], false);
  ASSERT_NE(dialog->historyRuns(), nullptr);
  // The id is copied, since the run it belongs to is deleted below while the id is still part of
  // the keys.
  const QString id = dialog->historyRuns()->first().id;
  dialog->showTab(true);
  click(key<QPushButton>(QStringLiteral("idea-history-toggle-") + id));
  EXPECT_NE(key<QLabel>(QStringLiteral("idea-history-text-") + id), nullptr);
  click(key<QPushButton>(QStringLiteral("idea-history-delete-") + id));
  EXPECT_TRUE(dialog->historyRuns()->isEmpty());
}

// Faults root meets too: bytes that are not JSON are reported and kept
// aside before the next run replaces them; a folder where the file should
// be cannot be read and stays untouched.
TEST_F(ToolDialogs, IdeaHistoryThatIsNotJsonIsReportedAndAnUnreadableOneKept) {
  // A lone brace is readable text but not JSON, so it leads to the message about the format and
  // not to the one about reading.
  const QString path = home.writeFile(QStringLiteral("support/idea_history.json"), "{");
  IdeaToolDeps deps;
  deps.historyPath = path;
  auto* dialog = new IdeaToolDialog(deps, nullptr, &window);
  dialog->show();
  dialog->showTab(true);
  EXPECT_EQ(labelText(QStringLiteral("idea-history-error")), QStringLiteral("历史存档格式不对，先当空历史用。"));
  // Back to the first tab, where the generate button is.
  dialog->showTab(false);
  answerWith(QStringLiteral("【脑洞 1】新"));
  click(key<QPushButton>(QStringLiteral("idea-generate-button")));
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 5000));
  // Removed before the next dialog is made, so that each key below belongs to one dialog only.
  delete dialog;
  const QStringList aside =
      QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("idea_history.json.unreadable*")}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  QFile kept(QFileInfo(path).absolutePath() + u'/' + aside[0]);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("{"));
  QFile replaced(path);
  ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
  // The damaged history counted as empty, so the new file holds just this one run.
  EXPECT_EQ(Json::parse(replaced.readAll().toStdString())["entries"].size(), 1u);
  replaced.close();

  ASSERT_TRUE(QFile::remove(path));
  // A folder now has the history file's name. The file put inside it below lets the test see that
  // nothing in there was touched.
  ASSERT_TRUE(QDir().mkpath(path));
  const QString inside = home.writeFile(QStringLiteral("support/idea_history.json/旧的.json"), R"({"entries":[]})");
  dialog = new IdeaToolDialog(deps, nullptr, &window);
  dialog->show();
  dialog->showTab(true);
  EXPECT_EQ(labelText(QStringLiteral("idea-history-error")),
            QStringLiteral("历史存档读不出来。旧记录还在文件里没动；再打开一次试试。"));
  dialog->showTab(false);
  answerWith(QStringLiteral("【脑洞 1】又一个"));
  click(key<QPushButton>(QStringLiteral("idea-generate-button")));
  // The run still comes to its end, although its history cannot be stored.
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 5000));
  EXPECT_TRUE(QFileInfo(path).isDir());
  QFile f(inside);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray(R"({"entries":[]})"));
}

// Without a server the index says so once, plainly, with no retry that
// could not help; the questions are still handed over once it is on.
TEST_F(ToolDialogs, RankingWithoutAServerSaysSoOnceAndHandsQuestionsOver) {
  QStringList filled;
  RankingToolDeps deps;
  // The dialog gets a client that has no server at all, so the index fails without any network
  // traffic.
  deps.makeClient = [] { return std::make_unique<RankingsClient>(nullptr, std::nullopt); };
  deps.fillAssistantInput = [&](QString t) { filled << t; };
  auto* dialog = new RankingToolDialog(deps, nullptr, &window);
  dialog->show();
  // The line is made, then shown once its part of the dialog shows: the
  // count below is of what the writer sees.
  ASSERT_TRUE(waitUntil([&] {
    auto* line = key<QLabel>(QStringLiteral("ranking-index-error"));
    return line && line->isVisible();
  }, 3000));
  EXPECT_EQ(labelText(QStringLiteral("ranking-index-error")), QStringLiteral("未配置账号服务器"));
  EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("ranking-index-retry")), nullptr);
  // Only visible labels count, so a hidden copy of the sentence would not fail the test.
  int said = 0;
  for (auto* l : window.findChildren<QLabel*>())
    if (l->isVisible() && l->text().contains(QStringLiteral("未配置账号服务器"))) ++said;
  EXPECT_EQ(said, 1);
  key<ToggleSwitch>(QStringLiteral("ranking-enabled-switch"))->setChecked(false);
  EXPECT_EQ(labelText(QStringLiteral("ranking-enabled-title")), QStringLiteral("扫榜已关闭"));
  // The question is a label and not a button, so it is clicked with a plain mouse event below.
  auto* chip = key<QLabel>(QStringLiteral("ranking-question-0-1"));
  ASSERT_NE(chip, nullptr);
  QTest::mouseClick(chip, Qt::LeftButton);
  EXPECT_EQ(labelText(QStringLiteral("ranking-notice")), QStringLiteral("扫榜已关闭：先打开上面的开关，我才能把这条问题送进 AI 助手。"));
  // While the tool is off a click gives a notice and hands nothing over.
  EXPECT_TRUE(filled.isEmpty());
  key<ToggleSwitch>(QStringLiteral("ranking-enabled-switch"))->setChecked(true);
  EXPECT_FALSE(key<QLabel>(QStringLiteral("ranking-notice"))->isVisible());
  QTest::mouseClick(key<QLabel>(QStringLiteral("ranking-question-0-1")), Qt::LeftButton);
  // Exactly one question arrives: the click made while the tool was off was not saved up for
  // later.
  EXPECT_EQ(filled, QStringList{QStringLiteral("女频新书榜现在第一名是谁？")});
}

TEST_F(ToolDialogs, RankingShowsOnlyTheNewestLoad) {
  HttpFake fake;
  // Atomic, because the handler counts the requests while the test's wait below reads the number.
  std::atomic<int> calls{0};
  fake.onGet("/rankings/meta", [&](const HttpRequest&, HttpResponse& res) {
    // The first answer comes late and says something else.
    if (calls++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    res.setContent(calls == 1 ? R"({"ok":true,"data":{"latestDate":"旧","platforms":[]}})"
                              : R"({"ok":true,"data":{"latestDate":"2026-03-14","platforms":[{"key":"qidian","label":"起点"}],)"
                                R"("boards":[{"platform":"qidian","boardKey":"yp","boardTitle":"月票榜"},)"
                                R"({"platform":"qidian","boardKey":"xs","boardTitle":"新书榜"}]}})",
                   "application/json");
  });
  ASSERT_TRUE(fake.start());
  EnvelopeServerApi api(fake.baseUrl());
  RankingToolDeps deps;
  // Each client only points to the one api object, which must therefore outlive the dialog's
  // loads.
  deps.makeClient = [&] { return std::make_unique<RankingsClient>(&api, std::nullopt); };
  auto* dialog = new RankingToolDialog(deps, nullptr, &window);
  dialog->show();
  // The first load has to have reached the server before the switch is flipped, otherwise there
  // would be no older answer to ignore.
  ASSERT_TRUE(waitUntil([&] { return calls >= 1; }, 3000));
  // Off and on again starts a second load while the first one is still being held back.
  dialog->setEnabledSwitch(false);
  dialog->setEnabledSwitch(true);
  ASSERT_TRUE(waitUntil([&] { return key<QLabel>(QStringLiteral("ranking-index-update")) != nullptr && !dialog->loading(); }, 5000));
  // Longer than the 400 ms delay, so that the late first answer has had time to arrive and could
  // have replaced the newer one.
  QTest::qWait(600);
  EXPECT_EQ(labelText(QStringLiteral("ranking-index-update")), QStringLiteral("数据更新时间：2026-03-14"));
  EXPECT_EQ(labelText(QStringLiteral("ranking-index-platform-0-names")), QStringLiteral("月票榜、新书榜"));
  EXPECT_EQ(labelText(QStringLiteral("ranking-index-platform-0-count")), QStringLiteral("2 个榜"));
}

TEST_F(ToolDialogs, SkillRowBindsThroughItsDialog) {
  writeSkill(QStringLiteral("my-style"), "---\nname: 我的风格\ndescription: 短句为主\n---\n正文\n");
  auto* row = new QuickToolSkillPicker(QuickTool::idea, {}, &window);
  row->show();
  // The row looks up its binding after it is shown, so its text is only settled once loading is
  // over.
  ASSERT_TRUE(waitUntil([&] { return !row->loading(); }, 3000));
  // The key ends in the tool's own key, which keeps the rows of different tools apart.
  EXPECT_EQ(row->objectName(), QStringLiteral("quick-tool-skill-open-idea"));
  EXPECT_TRUE(row->text().startsWith(QStringLiteral("加载 skill")));
  click(row);
  auto* option = waitShown<QWidget>(QStringLiteral("quick-tool-skill-option-my-style"));
  ASSERT_NE(option, nullptr);
  ASSERT_NE(shown<QWidget>(QStringLiteral("quick-tool-skill-none")), nullptr);
  QTest::mouseClick(option, Qt::LeftButton, Qt::NoModifier, QPoint(40, 10));
  // Waits for the id and the name together, since the row shows the skill's name and not the id it
  // was bound with.
  ASSERT_TRUE(waitUntil([&] { return row->boundId().has_value() && row->text().contains(QStringLiteral("我的风格")); }, 3000));
  QFile f(bindingFile());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray(R"({"version":1,"tools":{"idea":"my-style"}})"));
  // An id that is no local skill shows as unreadable.
  runTask(QuickToolSkillBinding::instance().bind(QuickTool::blurb, QStringLiteral("gone")));
  auto* other = new QuickToolSkillPicker(QuickTool::blurb, {}, &window);
  other->show();
  ASSERT_TRUE(waitUntil([&] { return !other->loading(); }, 3000));
  // The row passes if it either says that the skill cannot be read or gives the missing id in its
  // tooltip.
  EXPECT_TRUE(other->text().contains(QStringLiteral("（读不到）")) || other->toolTip().contains(QStringLiteral("gone")));
}

// A tool dialog that goes while its model still streams (closed, its window
// gone) takes its request with it: the connection is closed within a second.
TEST_F(ToolDialogs, ADialogThatGoesClosesItsRequestsConnection) {
  struct Row {
    const char* tool;
    std::function<QWidget*(QWidget*)> open;
    // extraKey is empty for dialogs that can generate without a requirement.
    QString extraKey, generateKey;
  };
  const QList<Row> rows{
      {"起名",
       [](QWidget* window) -> QWidget* {
         auto* d = new NamingToolDialog(namingRequestThroughRunner(), QStringLiteral("雾隐"), nullptr, window);
         // The generate button stays disabled until a type is selected.
         d->selectType(QStringLiteral("male"));
         return d;
       },
       QString(), QStringLiteral("naming-generate")},
      {"简介",
       [this](QWidget* window) -> QWidget* {
         BlurbToolDeps deps;
         deps.projectId = QStringLiteral("p1");
         deps.historyPath = home.appSupport() + QStringLiteral("/quick_tools_blurb_history.json");
         return new BlurbToolDialog(deps, nullptr, window);
       },
       QStringLiteral("blurb-extra-field"), QStringLiteral("blurb-generate")},
      {"脑洞",
       [this](QWidget* window) -> QWidget* {
         IdeaToolDeps deps;
         deps.historyPath = home.appSupport() + QStringLiteral("/idea_history.json");
         return new IdeaToolDialog(deps, nullptr, window);
       },
       QString(), QStringLiteral("idea-generate-button")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tool);
    EndlessModel model;
    talkTo(model);
    // The pointer turns null if the dialog deletes itself first, and deleting null does nothing.
    QPointer<QWidget> dialog = r.open(&window);
    dialog->show();
    if (!r.extraKey.isEmpty()) key<QPlainTextEdit>(r.extraKey)->setPlainText(QStringLiteral("要悬疑"));
    click(key<QPushButton>(r.generateKey));
    // The dialog has to go while pieces are arriving; the open connection is checked just before,
    // so a close seen later comes from the deletion.
    ASSERT_TRUE(waitUntil([&] { return model.pieces > 2; }));
    ASSERT_FALSE(model.closed);
    delete dialog.data();
    EXPECT_TRUE(waitUntil([&] { return model.closed; }, 1000));
  }
}

// The writer's own close: the 起名 dialog opened as the program opens it,
// closed with its × while the model streams; the connection is closed within
// a second.
TEST_F(ToolDialogs, ClosingTheNamingDialogWithItsCrossClosesTheConnection) {
  EndlessModel model;
  talkTo(model);
  spawnGuarded(showNamingToolDialog(&window, namingRequestThroughRunner(), QStringLiteral("雾隐")),
               QStringLiteral("test naming dialog"));
  // The dialog is opened by a coroutine, so the test waits for its widgets before it clicks.
  ASSERT_TRUE(waitUntil([&] { return key<QPushButton>(QStringLiteral("naming-type-male")) != nullptr; }));
  click(key<QPushButton>(QStringLiteral("naming-type-male")));
  click(key<QPushButton>(QStringLiteral("naming-generate")));
  ASSERT_TRUE(waitUntil([&] { return model.pieces > 2; }));
  ASSERT_FALSE(model.closed);
  click(key<QToolButton>(QStringLiteral("quick-tool-dialog-close-naming-x")));
  EXPECT_TRUE(waitUntil([&] { return model.closed; }, 1000));
  // The dialog must also be gone from the window and not merely hidden, since the lookup finds
  // hidden widgets too.
  EXPECT_TRUE(waitUntil([&] { return key<QWidget>(QStringLiteral("quick-tool-dialog-naming")) == nullptr; }));
}
