// The provider page's custom module and the endpoint editor, driven by
// element keys against real settings in a temporary home, a real client
// registry and a loopback OpenAI-compatible model server.
#include "ai/llm_client.h"
#include "ai/model_channels.h"
#include "channel_rig.h"
#include "log_capture.h"
#include "model_settings/ui/custom_endpoints_pane.h"
#include "model_settings/ui/endpoint_editor.h"
#include "model_settings/ui/endpoint_widgets.h"
#include "model_settings/ui/provider_page.h"
#include "qt_wait.h"
#include "screens_rig.h"

#include <QAbstractButton>
#include <QScrollBar>
#include "shell/ui/app_dialog.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/stat.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

const QString kKey = QStringLiteral("sk-mine-7f3a9c2b1e");

struct PaneRig : ChannelsRig {
  using ChannelsRig::ChannelsRig;
  EndpointEditorDialog* editor() {
    waitUntil([&] { return top().findChild<EndpointEditorDialog*>() != nullptr; });
    return top().findChild<EndpointEditorDialog*>();
  }
  void type(const QString& key, const QString& text) {
    auto* edit = byKey<QLineEdit>(&top(), key);
    if (!edit) throw std::runtime_error("no field " + key.toStdString());
    edit->clear();
    // Typed as an input method would (the key synthesiser knows only ASCII).
    edit->insert(text);
  }
  void fillEditor(const QString& name, const QString& base, const QString& key, const QString& model) {
    type(QStringLiteral("endpoint-name"), name);
    type(QStringLiteral("endpoint-baseurl"), base);
    type(QStringLiteral("endpoint-apikey"), key);
    type(QStringLiteral("endpoint-model"), model);
  }
  bool editorGone() {
    return waitUntil([&] { return top().findChild<EndpointEditorDialog*>() == nullptr; });
  }
  // The program closed and started again over the same home.
  void restart(bool dark = false, int width = 1440) {
    window.reset();
    channels.reset();
    rig.start();
    channels = std::make_unique<ModelChannels>(*rig.settings, *rig.registry);
    window = std::make_unique<ThemedWindow>(*rig.settings, dark, width);
  }
};

unsigned modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0;
}

// Every text the window could show or hand to assistive tools.
QStringList visibleTexts(const QWidget& root) {
  QStringList out;
  for (const QWidget* w : root.findChildren<QWidget*>()) {
    out << w->objectName() << w->toolTip() << w->accessibleName() << w->accessibleDescription();
    if (auto* l = qobject_cast<const QLabel*>(w)) out << l->text();
    if (auto* e = qobject_cast<const QLineEdit*>(w); e && e->echoMode() == QLineEdit::Normal) out << e->text();
  }
  return out;
}

}  // namespace

// From a fresh home the writer adds their own endpoint through the screens
// alone, it becomes active at once, and the next model request goes there.
TEST(CustomEndpoints, AddThroughTheScreensAndTheNextRequestGoesThere) {
  LogCapture logs;
  PaneRig t;
  auto* page = new ProviderSettingsPage(t.channels.get());
  t.window->host(page);
  // The page opens on the official module; the rail leads to the custom one.
  EXPECT_TRUE(byKey(&t.top(), QStringLiteral("official-models-pane")));
  clickKey(&t.top(), QStringLiteral("provider-rail-custom"));
  EXPECT_TRUE(byKey(&t.top(), QStringLiteral("custom-endpoints-empty")));

  clickKey(&t.top(), QStringLiteral("add-endpoint-btn"));
  ASSERT_TRUE(t.editor());
  EXPECT_EQ(byKey<QLabel>(&t.top(), QStringLiteral("endpoint-editor-title"))->text(), QStringLiteral("添加 AI 接口"));
  auto* keyField = byKey<QLineEdit>(&t.top(), QStringLiteral("endpoint-apikey"));
  EXPECT_EQ(keyField->echoMode(), QLineEdit::Password);
  // Checks in order, each keeping the dialog open with what was typed.
  clickKey(&t.top(), QStringLiteral("save-endpoint"));
  EXPECT_EQ(t.editor()->errorText(), QStringLiteral("给它起个名字，方便以后认。"));
  t.fillEditor(QStringLiteral("我的本机模型"), QStringLiteral("HTTP://x"), kKey, QStringLiteral("m1"));
  clickKey(&t.top(), QStringLiteral("save-endpoint"));
  EXPECT_EQ(t.editor()->errorText(), QStringLiteral("接口地址要以 http:// 或 https:// 开头。"));
  EXPECT_EQ(byKey<QLineEdit>(&t.top(), QStringLiteral("endpoint-name"))->text(), QStringLiteral("我的本机模型"));
  EXPECT_TRUE(t.channels->settings().customEndpoints().empty());
  t.type(QStringLiteral("endpoint-baseurl"), QStringLiteral("  ") + t.server.base(QStringLiteral("/v1")));
  // Enter in the last field saves like the button; refused, it keeps the
  // dialog open with its message.
  auto* modelField = byKey<QLineEdit>(&t.top(), QStringLiteral("endpoint-model"));
  t.type(QStringLiteral("endpoint-model"), QString());
  QTest::keyClick(modelField, Qt::Key_Return);
  EXPECT_EQ(t.editor()->errorText(), kEndpointModelMissing);
  EXPECT_TRUE(t.channels->settings().customEndpoints().empty());
  t.type(QStringLiteral("endpoint-model"), QStringLiteral("m1"));
  QTest::keyClick(modelField, Qt::Key_Return);
  ASSERT_TRUE(t.editorGone());

  // Stored, active at once, probed read-only.
  ASSERT_TRUE(waitUntil([&] { return t.channels->settings().customEndpoints().size() == 1; }));
  const EndpointConfig stored = t.channels->settings().customEndpoints().front();
  EXPECT_TRUE(stored.id.startsWith(QStringLiteral("custom-")));
  EXPECT_EQ(stored.baseUrl, t.server.base(QStringLiteral("/v1")));
  EXPECT_EQ(t.channels->settings().selectedProvider(), stored.id);
  ASSERT_TRUE(waitUntil([&] { return t.channels->health().healthOf(stored.id) == ProviderHealth::ok; }));
  ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("endpoint-in-use-") + stored.id) != nullptr; }));
  EXPECT_FALSE(byKey(&t.top(), QStringLiteral("use-endpoint-") + stored.id));
  auto* dot = byKey<EndpointHealthBadge>(&t.top(), QStringLiteral("endpoint-health-") + stored.id);
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->toolTip(), QStringLiteral("连接正常"));

  // The next model request goes to the writer's endpoint with their key.
  const size_t before = t.server.requests().size();
  auto client = t.rig.registry->resolveActiveClient();
  ASSERT_TRUE(client);
  const ChatCompletion reply = runTask(client->chat(16, {ChatMessage::user(QStringLiteral("你好"))}, {}, 0.8));
  const auto requests = t.server.requests();
  ASSERT_GT(requests.size(), before);
  const RecordedRequest& last = requests.back();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.path, "/v1/chat/completions");
  EXPECT_EQ(last.headers.find("Authorization")->second, "Bearer " + kKey.toStdString());
  EXPECT_NE(last.body.find("\"m1\""), std::string::npos);

  // The key is nowhere the writer or a log could read it.
  for (const QString& text : visibleTexts(t.top())) EXPECT_FALSE(text.contains(kKey)) << text.toStdString();
  EXPECT_FALSE(logs.contains(kKey));
  t.rig.flush();
  EXPECT_FALSE(QFile(t.rig.settingsFile()).exists() && t.rig.filesContaining(kKey).contains(t.rig.settingsFile()));
}

TEST(CustomEndpoints, EditTestUseAndDelete) {
  PaneRig t;
  auto& eps = t.channels->settings();
  eps.addEndpoint(customEndpoint(QStringLiteral("custom-1"), t.server.base(QStringLiteral("/v1")), QStringLiteral("m1")));
  eps.addEndpoint(customEndpoint(QStringLiteral("custom-2"), t.server.base(QStringLiteral("/s401/v1")), QStringLiteral("m2")));
  eps.setActiveProvider(QStringLiteral("custom-1"));
  auto* pane = new CustomEndpointsPane(eps, t.channels->health());
  t.window->host(pane);
  ASSERT_TRUE(byKey(&t.top(), QStringLiteral("use-endpoint-custom-2")));

  // A live test of the failing one: red dot and notice; the other row stays usable.
  clickKey(&t.top(), QStringLiteral("test-endpoint-custom-2"));
  ASSERT_TRUE(waitUntil([&] { return t.channels->health().healthOf(QStringLiteral("custom-2")) == ProviderHealth::failed; }));
  ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("endpoint-notice-custom-2")) != nullptr; }));
  EXPECT_TRUE(byKey<QWidget>(&t.top(), QStringLiteral("test-endpoint-custom-1"))->isEnabled());
  // While testing, the button is off.
  t.channels->health().markTesting(QStringLiteral("custom-1"));
  EXPECT_FALSE(byKey<QWidget>(&t.top(), QStringLiteral("test-endpoint-custom-1"))->isEnabled());
  t.channels->health().recordTestResult(QStringLiteral("custom-1"), true);

  // Use the second one.
  clickKey(&t.top(), QStringLiteral("use-endpoint-custom-2"));
  EXPECT_EQ(eps.selectedProvider(), QStringLiteral("custom-2"));
  ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("use-endpoint-custom-1")) != nullptr; }));

  // Edit keeps the id and place; an emptied key deletes the stored one.
  clickKey(&t.top(), QStringLiteral("edit-endpoint-custom-1"));
  ASSERT_TRUE(t.editor());
  EXPECT_EQ(byKey<QLabel>(&t.top(), QStringLiteral("endpoint-editor-title"))->text(), QStringLiteral("编辑 AI 接口"));
  t.type(QStringLiteral("endpoint-name"), QStringLiteral("改过的名字"));
  byKey<QLineEdit>(&t.top(), QStringLiteral("endpoint-apikey"))->clear();
  clickKey(&t.top(), QStringLiteral("save-endpoint"));
  ASSERT_TRUE(t.editorGone());
  ASSERT_TRUE(waitUntil([&] { return eps.customEndpoints().front().name == QStringLiteral("改过的名字"); }));
  EXPECT_EQ(eps.customEndpoints().front().id, QStringLiteral("custom-1"));
  EXPECT_FALSE(eps.customEndpoints().front().apiKey.has_value());

  // Delete: cancelling changes nothing, "删除" removes row, key and health.
  clickKey(&t.top(), QStringLiteral("delete-endpoint-custom-2"));
  ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("cancel-delete-endpoint")) != nullptr; }));
  clickKey(&t.top(), QStringLiteral("cancel-delete-endpoint"));
  ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("cancel-delete-endpoint")) == nullptr; }));
  EXPECT_EQ(eps.customEndpoints().size(), 2u);
  clickKey(&t.top(), QStringLiteral("delete-endpoint-custom-2"));
  ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("confirm-delete-endpoint")) != nullptr; }));
  clickKey(&t.top(), QStringLiteral("confirm-delete-endpoint"));
  ASSERT_TRUE(waitUntil([&] { return eps.customEndpoints().size() == 1; }));
  EXPECT_EQ(t.channels->health().healthOf(QStringLiteral("custom-2")), ProviderHealth::unknown);
  EXPECT_FALSE(t.channels->health().messageFor(QStringLiteral("custom-2")).has_value());
  ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("endpoint-card-custom-2")) == nullptr; }));
  t.rig.flush();
  EXPECT_TRUE(t.rig.filesContaining(QStringLiteral("sk-loop-1234567890")).isEmpty());
}

// A pane closed while its editor is open stores nothing when the editor saves.
TEST(CustomEndpoints, ClosedPaneChangesNothing) {
  PaneRig t;
  auto* pane = new CustomEndpointsPane(t.channels->settings(), t.channels->health());
  t.window->host(pane);
  clickKey(&t.top(), QStringLiteral("add-endpoint-btn"));
  ASSERT_TRUE(t.editor());
  t.fillEditor(QStringLiteral("n"), t.server.base(QStringLiteral("/v1")), kKey, QStringLiteral("m1"));
  delete pane;
  clickKey(&t.top(), QStringLiteral("save-endpoint"));
  ASSERT_TRUE(t.editorGone());
  QCoreApplication::processEvents();
  EXPECT_TRUE(t.channels->settings().customEndpoints().empty());
}

TEST(CustomEndpoints, Screenshots) {
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      PaneRig t(dark, width);
      auto& eps = t.channels->settings();
      auto good = customEndpoint(QStringLiteral("custom-1"), t.server.base(QStringLiteral("/v1")), QStringLiteral("deepseek-chat"));
      good.name = QStringLiteral("我的 DeepSeek");
      auto bad = customEndpoint(QStringLiteral("custom-2"), t.server.base(QStringLiteral("/s401/v1")), QStringLiteral("claude-sonnet-4-20250514"),
                                QStringLiteral("sk-loop-1234567890"), Protocol::anthropic);
      bad.name = QStringLiteral("公司网关");
      eps.addEndpoint(good);
      eps.addEndpoint(bad);
      eps.setActiveProvider(good.id);
      t.channels->health().recordTestResult(good.id, true);
      runTask(t.channels->health().testAndRead(bad));
      t.window->host(new ProviderSettingsPage(t.channels.get()));
      clickKey(&t.top(), QStringLiteral("provider-rail-custom"));
      clickKey(&t.top(), QStringLiteral("test-endpoint-custom-1"));
      ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("endpoint-test-ok-custom-1")) != nullptr; }));
      QCoreApplication::processEvents();
      // The success line stands whole inside the window.
      auto* passed = byKey<QLabel>(&t.top(), QStringLiteral("endpoint-test-ok-custom-1"));
      const QRect inWindow(passed->mapTo(&t.top(), QPoint(0, 0)), passed->size());
      EXPECT_TRUE(t.top().rect().contains(inWindow)) << width;
      EXPECT_GE(passed->width(), passed->fontMetrics().horizontalAdvance(passed->text()) / 3);
      // Every card keeps its parts whole: the actions inside the card and
      // the window, the name at least a few characters wide, nothing
      // scrolled sideways.
      for (const char* id : {"custom-1", "custom-2"}) {
        SCOPED_TRACE(id);
        auto* card = byKey<QWidget>(&t.top(), QStringLiteral("endpoint-card-") + QString::fromLatin1(id));
        ASSERT_NE(card, nullptr);
        const QRect cardRect(card->mapTo(&t.top(), QPoint(0, 0)), card->size());
        EXPECT_TRUE(t.top().rect().contains(cardRect)) << width;
        for (QAbstractButton* b : card->findChildren<QAbstractButton*>()) {
          if (!b->isVisible()) continue;
          const QRect r(b->mapTo(&t.top(), QPoint(0, 0)), b->size());
          EXPECT_TRUE(cardRect.contains(r)) << b->objectName().toStdString() << " at " << width;
          EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
        }
        auto* name = byKey<QLabel>(card, QStringLiteral("endpoint-name-") + QString::fromLatin1(id));
        ASSERT_NE(name, nullptr);
        EXPECT_GE(name->width(), name->fontMetrics().horizontalAdvance(QStringLiteral("我的 DeepS")));
      }
      auto* add = byKey<QWidget>(&t.top(), QStringLiteral("add-endpoint-btn"));
      ASSERT_NE(add, nullptr);
      EXPECT_TRUE(t.top().rect().contains(QRect(add->mapTo(&t.top(), QPoint(0, 0)), add->size()))) << width;
      for (QScrollBar* bar : t.top().findChildren<QScrollBar*>()) {
        if (bar->orientation() == Qt::Horizontal) {
          EXPECT_FALSE(bar->isVisible()) << width;
        }
      }
      const QString suffix = QStringLiteral("%1-%2").arg(width).arg(dark ? "dark" : "light");
      EXPECT_TRUE(t.window->shoot(QStringLiteral("provider-custom-") + suffix));
      clickKey(&t.top(), QStringLiteral("edit-endpoint-custom-1"));
      ASSERT_TRUE(t.editor());
      // Without a keyring the editor says so beside the key.
      auto* note = byKey<QLabel>(&t.top(), QStringLiteral("endpoint-key-session-only"));
      ASSERT_TRUE(note && note->isVisible());
      EXPECT_TRUE(t.top().rect().contains(QRect(note->mapTo(&t.top(), QPoint(0, 0)), note->size()))) << width;
      EXPECT_TRUE(t.window->shoot(QStringLiteral("endpoint-editor-") + suffix));
      clickKey(&t.top(), QStringLiteral("cancel-endpoint"));
      ASSERT_TRUE(t.editorGone());
    }
  }
}

// With the settings folder unwritable the endpoint still works for this
// session and its key is written nowhere in clear.
TEST(CustomEndpoints, UnwritableSettingsFolder) {
  PaneRig t;
  t.rig.breakSettingsWrites();
  auto* pane = new CustomEndpointsPane(t.channels->settings(), t.channels->health());
  t.window->host(pane);
  clickKey(&t.top(), QStringLiteral("add-endpoint-btn"));
  ASSERT_TRUE(t.editor());
  t.fillEditor(QStringLiteral("n"), t.server.base(QStringLiteral("/v1")), kKey, QStringLiteral("m1"));
  clickKey(&t.top(), QStringLiteral("save-endpoint"));
  ASSERT_TRUE(t.editorGone());
  ASSERT_TRUE(waitUntil([&] { return t.channels->settings().customEndpoints().size() == 1; }));
  const QString id = t.channels->settings().customEndpoints().front().id;
  ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("endpoint-in-use-") + id) != nullptr; }));
  auto client = t.rig.registry->resolveActiveClient();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->config().id, id);
  runTask(t.rig.settings->flush());
  EXPECT_TRUE(t.rig.filesContaining(kKey).isEmpty());
}

// The editor says so when the key would travel unencrypted to another
// machine; loopback and https say nothing.
TEST(CustomEndpoints, APlainHttpAddressOfAnotherMachineIsWarnedAbout) {
  const struct {
    const char* url;
    bool warned;
  } cases[] = {
      {"http://192.168.1.20:8000/v1", true},  {"http://models.example.com/v1", true},
      {"https://api.deepseek.com/v1", false}, {"http://127.0.0.1:11434/v1", false},
      {"http://localhost:1234/v1", false},    {"", false},
  };
  EndpointEditorDialog editor(std::nullopt);
  editor.show();
  auto* field = editor.findChild<QLineEdit*>(QStringLiteral("endpoint-baseurl"));
  auto* warning = editor.findChild<QLabel*>(QStringLiteral("endpoint-plain-http-warning"));
  ASSERT_TRUE(field && warning);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    field->setText(QString::fromUtf8(c.url));
    EXPECT_EQ(warning->isVisibleTo(&editor), c.warned);
  }
  EXPECT_EQ(warning->text(), kPlainHttpWarning);
  EndpointConfig saved;
  saved.baseUrl = QStringLiteral("http://10.0.0.5/v1");
  EndpointEditorDialog editing(saved);
  EXPECT_TRUE(editing.findChild<QLabel*>(QStringLiteral("endpoint-plain-http-warning"))->isVisibleTo(&editing));
}

// The key field says where the key will live: the keyring, or — without
// one — this run only, with the key file offered as the writer's choice.
TEST(CustomEndpoints, TheKeyFieldSaysWhereTheKeyWillLive) {
  const struct {
    EndpointKeyStorage storage;
    const char* hint;
    bool offersFile;
    bool fileTicked;
  } cases[] = {
      {{true, false}, "只存在你自己这台电脑上", false, false},
      {{false, false}, "本机没有系统钥匙串", true, false},
      {{false, true}, "本机没有系统钥匙串", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    EndpointEditorDialog editor(std::nullopt, c.storage);
    editor.show();
    EXPECT_EQ(editor.findChild<QLineEdit*>(QStringLiteral("endpoint-apikey"))->placeholderText(), QString::fromUtf8(c.hint));
    auto* note = editor.findChild<QLabel*>(QStringLiteral("endpoint-key-session-only"));
    auto* box = editor.findChild<QCheckBox*>(QStringLiteral("endpoint-key-in-file"));
    EXPECT_EQ(note != nullptr && note->isVisibleTo(&editor), c.offersFile);
    EXPECT_EQ(box != nullptr && box->isVisibleTo(&editor), c.offersFile);
    // The note says where the key is kept, and follows the box.
    if (note) {
      EXPECT_EQ(note->text(), c.fileTicked ? kKeyInFile : kKeySessionOnly);
    }
    if (box) {
      EXPECT_EQ(box->isChecked(), c.fileTicked);
      box->toggle();
      EXPECT_EQ(note->text(), c.fileTicked ? kKeySessionOnly : kKeyInFile);
      box->toggle();
    }
    EXPECT_EQ(editor.keyInFile(), c.fileTicked);
  }
}

// Without a keyring the key outlives the run only in its own file, and only
// when the writer asks for it: the file is the user's alone, settings.json
// never holds the key, and the key goes with the endpoint. A key that was
// not kept is named as such when the service refuses the request.
TEST(CustomEndpoints, WithoutAKeyringTheKeyOutlivesTheRunOnlyInItsOwnFile) {
  for (const bool inFile : {true, false}) {
    SCOPED_TRACE(inFile);
    PaneRig t;
    ASSERT_FALSE(t.rig.settings->secureStorageAvailable());
    t.window->host(new CustomEndpointsPane(t.channels->settings(), t.channels->health()));
    clickKey(&t.top(), QStringLiteral("add-endpoint-btn"));
    ASSERT_TRUE(t.editor());
    auto* note = byKey<QLabel>(&t.top(), QStringLiteral("endpoint-key-session-only"));
    ASSERT_TRUE(note && note->isVisible());
    auto* box = byKey<QCheckBox>(&t.top(), QStringLiteral("endpoint-key-in-file"));
    ASSERT_TRUE(box && box->isVisible());
    EXPECT_FALSE(box->isChecked());
    if (inFile) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_EQ(box->isChecked(), inFile);
    t.fillEditor(QStringLiteral("我的网关"), t.server.base(QStringLiteral("/keyed/v1")), kKey, QStringLiteral("m1"));
    clickKey(&t.top(), QStringLiteral("save-endpoint"));
    ASSERT_TRUE(t.editorGone());
    ASSERT_TRUE(waitUntil([&] { return t.channels->settings().customEndpoints().size() == 1; }));
    const QString id = t.channels->settings().customEndpoints().front().id;

    const QString keyFile = SettingsService::defaultKeyFilePath();
    EXPECT_TRUE(keyFile.startsWith(t.rig.home.configHome() + u'/')) << keyFile.toStdString();
    ASSERT_EQ(QFileInfo::exists(keyFile), inFile);
    if (inFile) {
      EXPECT_EQ(modeOf(keyFile), 0600u);
    }

    {
      // The start-up line says where the kept key is.
      LogCapture log;
      t.restart();
      ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("安全存储不可用")); }));
      EXPECT_EQ(log.contains(QStringLiteral("安全存储不可用（勾选了存进本机文件的密钥在本机密钥文件里，其余只保留本次会话）")), inFile)
          << log.lines().join(u'\n').toStdString();
      EXPECT_EQ(log.contains(QStringLiteral("安全存储不可用（不落明文，只保留本次会话）")), !inFile)
          << log.lines().join(u'\n').toStdString();
    }
    t.window->host(new CustomEndpointsPane(t.channels->settings(), t.channels->health()));
    ASSERT_TRUE(byKey(&t.top(), QStringLiteral("endpoint-card-") + id));
    clickKey(&t.top(), QStringLiteral("test-endpoint-") + id);
    if (inFile) {
      ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("endpoint-test-ok-") + id) != nullptr; }));
      EXPECT_EQ(t.channels->health().healthOf(id), ProviderHealth::ok);
      EXPECT_EQ(t.server.requests().back().headers.find("Authorization")->second, "Bearer " + kKey.toStdString());
    } else {
      ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("endpoint-notice-") + id) != nullptr; }));
      EXPECT_EQ(byKey<InlineNotice>(&t.top(), QStringLiteral("endpoint-notice-") + id)->label()->text(), kKeyNotSaved);
    }
    t.rig.flush();
    QFile settingsJson(t.rig.settingsFile());
    ASSERT_TRUE(settingsJson.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settingsJson.readAll().contains(kKey.toUtf8()));
    EXPECT_EQ(t.rig.filesContaining(kKey), inFile ? QStringList{keyFile} : QStringList{});

    // Deleting the endpoint takes its key off the disk.
    t.channels->settings().removeEndpoint(id);
    EXPECT_FALSE(QFileInfo::exists(keyFile));
    EXPECT_TRUE(t.rig.filesContaining(kKey).isEmpty());
  }
}

// A passed chat test says so with its round trip; a failed one keeps its red
// notice and shows no success line.
TEST(CustomEndpoints, ATestSaysHowItWent) {
  PaneRig t;
  auto& eps = t.channels->settings();
  eps.addEndpoint(customEndpoint(QStringLiteral("custom-1"), t.server.base(QStringLiteral("/v1")), QStringLiteral("m1")));
  eps.addEndpoint(customEndpoint(QStringLiteral("custom-2"), t.server.base(QStringLiteral("/s500/v1")), QStringLiteral("m2")));
  t.window->host(new CustomEndpointsPane(eps, t.channels->health()));
  for (const char* id : {"custom-1", "custom-2"}) clickKey(&t.top(), QStringLiteral("test-endpoint-") + QString::fromUtf8(id));
  ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("endpoint-test-ok-custom-1")) != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("endpoint-notice-custom-2")) != nullptr; }));
  const QString line = byKey<QLabel>(&t.top(), QStringLiteral("endpoint-test-ok-custom-1"))->text();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^连接成功：刚发了一条测试消息，往返 \\d+ 毫秒。$")).match(line).hasMatch())
      << line.toStdString();
  EXPECT_FALSE(byKey(&t.top(), QStringLiteral("endpoint-notice-custom-1")));
  EXPECT_FALSE(byKey(&t.top(), QStringLiteral("endpoint-test-ok-custom-2")));
  // A later failure of the same endpoint takes the success line away.
  t.channels->health().recordTestResult(QStringLiteral("custom-1"), false, QStringLiteral("断了"));
  ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("endpoint-notice-custom-1")) != nullptr; }));
  EXPECT_FALSE(byKey(&t.top(), QStringLiteral("endpoint-test-ok-custom-1")));
}

// Without a keyring, ticking the key file turns the note beside the key into
// the sentence that says the key lies unencrypted on disk: it shows whole
// (the dialog grows for it) on a laptop screen, in both themes after a live
// switch.
TEST(CustomEndpoints, TheKeyFileNoteShowsWholeOnALaptopScreen) {
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1366}) {
      SCOPED_TRACE(testing::Message() << width << (dark ? " dark" : " light"));
      PaneRig t(!dark, width);
      t.top().resize(width, 768);
      t.window->host(new CustomEndpointsPane(t.channels->settings(), t.channels->health()));
      t.rig.settings->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);  // while the window is up
      ASSERT_EQ(t.window->theme.isDark(), dark);
      clickKey(&t.top(), QStringLiteral("add-endpoint-btn"));
      ASSERT_TRUE(t.editor());
      auto* box = byKey<QCheckBox>(&t.top(), QStringLiteral("endpoint-key-in-file"));
      ASSERT_TRUE(box && box->isVisible());
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
      ASSERT_TRUE(box->isChecked());
      auto* note = byKey<QLabel>(&t.top(), QStringLiteral("endpoint-key-session-only"));
      ASSERT_TRUE(note);
      EXPECT_EQ(note->text(), kKeyInFile);
      // Laid out as the event loop would before the next frame.
      waitUntil([&] { return note->height() + 1 >= note->heightForWidth(note->width()); }, 2000);
      auto* dialog = t.top().findChild<AppDialog*>();
      ASSERT_TRUE(dialog);
      EXPECT_GE(note->height() + 1, note->heightForWidth(note->width()));
      EXPECT_TRUE(liesInside(dialog->box(), &t.top()));
      // In sight as ticked, and the rest of the form a scroll away.
      auto* scroll = dialog->box()->findChild<DialogScrollArea*>();
      ASSERT_TRUE(scroll);
      EXPECT_TRUE(liesInside(note, scroll->viewport()));
      EXPECT_TRUE(liesInside(scroll, dialog->box()));
      expectLabelsWhole(dialog->box(), "endpoint editor");
      const QString suffix = QStringLiteral("%1-%2").arg(width).arg(dark ? "dark" : "light");
      EXPECT_TRUE(t.window->shoot(QStringLiteral("endpoint-key-in-file-") + suffix));
      auto* save = byKey<QWidget>(&t.top(), QStringLiteral("save-endpoint"));
      scroll->ensureWidgetVisible(save);
      QCoreApplication::processEvents();
      EXPECT_TRUE(liesInside(save, scroll->viewport()));
      EXPECT_TRUE(t.window->shoot(QStringLiteral("endpoint-key-in-file-end-") + suffix));
    }
  }
}
