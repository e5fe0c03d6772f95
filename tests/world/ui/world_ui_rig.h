/*
 * Builds the fixture the world panel tests run on, and the chat documents they start from. The
 * constructor lays down the file, fills the registry and preferences and installs the server's
 * answers before it creates the controller. show() then makes the window and the view, so the
 * widget lookups need it to have run first. A turn sent from the view goes through the controller
 * to the loopback server, and fileJson() reads back what was written to disk. The public fields
 * are shared state: the server's handler looks at the failure switch and the stream pause at each
 * request, so a test can change them midway.
 */
#pragma once

// A world view in a themed window over the real controller: world_chat.json
// in a temporary support folder, the official channel and the card list on
// one loopback server (the relay speaks SSE, the cards the envelope).

#include "ai/llm_client_registry.h"
#include "ai/model_access_hooks.h"
#include "core/settings_service.h"
#include "fake_model_server.h"
#include "maker_fake.h"
#include "qt_wait.h"
#include "shell/ui/theme_controller.h"
#include "temp_home.h"
#include "ui_shots.h"
#include "world/ui/world_play_view.h"
#include "world/world_chat_controller.h"
#include "world/world_prefs.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>
#include <memory>

namespace pnd::test {

// A press and release on a tile (a frame that takes taps).
inline void tap(QWidget* w) {
  // A fatal assertion leaves this function alone, so after a null widget the calling test still
  // goes on.
  ASSERT_NE(w, nullptr);
  // The point is in the widget's own coordinates, near its top left corner; with no point given
  // the click would land in the centre.
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
}

// The handler below compares the whole path, so a request under another card id falls through to
// its 404. The id is that of the first card in the list and of the current line in both stored
// chats.
inline const QString kRelay = QStringLiteral("/api/v1/world/card-7/v1/relay/v1/chat/completions");

// A card with an opening form, a template and a state panel.
inline QByteArray cardListBody() {
  // Two different values are called hp: the form's, inside the stats group, runs from 1 to 10 (8
  // in the template), while stateDefaults starts at 80 and supplies the key the bars section
  // names. The second card has no form, state or panel.
  return R"({"ok":true,"data":{"cards":[
 {"id":"card-7","name":"长安夜","summary":"盛唐长安，宵禁之后的一百零八坊。","tags":["历史","权谋"],
  "intro":"你是刚入京的举子，身上只有三贯钱。",
  "openingSchema":{"fields":[{"key":"name","label":"姓名","type":"text","required":true},
     {"key":"stats","label":"属性","type":"group","fields":[{"key":"hp","label":"体力","type":"number","min":1,"max":10,"default":5}]},
     {"key":"origin","label":"出身","type":"select","options":["寒门","世家"]}],
   "templates":[{"label":"寒门书生","hint":"穷，但有才","values":{"name":"张三","stats":{"hp":8},"origin":"寒门"}}]},
  "stateDefaults":{"money":3,"hp":80,"location":"崇仁坊"},
  "panelSchema":{"sections":[{"title":"人物","type":"kv","keys":["location","money"]},
                             {"title":"身体","type":"bars","keys":["hp"]}]}},
 {"id":"card-9","name":"未开放的卡","available":false,"summary":"还在做。"}]}})";
}

inline QByteArray replyStream() {
  QByteArray out;
  const QString text = QStringLiteral(
      "夜雨落在长安，坊门已闭。你在崇仁坊的客舍里数着铜钱。\n"
      "<details><summary>📊 状态</summary>- 钱 2 贯</details>\n"
      "```json\n{\"state_patch\":{\"money\":2},\"suggestions\":[\"去西市\",\"温书\"],\"summary\":\"入京\"}\n```");
  // Pieces of 12 UTF-16 units cut across the markup: the closing details tag starts at unit 67 and
  // is split at 72, and the json fence starts at 78 and is split before its last letter at 84. A
  // reader has to join the pieces before it looks for either.
  for (qsizetype i = 0; i < text.size(); i += 12) out += contentDelta(text.mid(i, 12));
  return out;
}

// Set channels before show(), which hands it to the view as it is made. Call show() once per rig:
// top and view hold one window, and the destructor deletes that one.
class WorldUiRig {
 public:
  // `withSettings`: the controller and the view follow the rig's settings
  // service (the selected channel), as in the program.
  // `readBytes`: how the controller's file reads its bytes (empty: from
  // the disk).
  explicit WorldUiRig(const QByteArray& worldChat = {}, bool withSettings = false,
                      WorldChatFile::ReadBytes readBytes = {})
      : withSettings_(withSettings) {
    // With no document given nothing is written and the controller starts without a file.
    // Otherwise the file has to be in place before the controller is made below, as the stored
    // line is expected to be there from the start.
    if (!worldChat.isEmpty())
      home.writeFile(QDir(home.home()).relativeFilePath(home.appSupport() + QStringLiteral("/world_chat.json")), worldChat);
    registry.access().credentials.loopbackMakerHostsAllowed = true;
    EndpointConfig c;
    c.id = kOfficialChannelId;
    c.name = QStringLiteral("官方");
    c.baseUrl = server.baseUrl() + QStringLiteral("/api/v1/relay");
    c.apiKey = QStringLiteral("relay-key");
    c.modelId = QStringLiteral("narrator-1");
    registry.upsert(c);
    const QString data = home.documents() + QStringLiteral("/pendraleth_data");
    // The lookup gives the same folder in the temporary home each time and leaves its argument
    // untouched. Loading is run to its end here, before the controller gets the preferences.
    prefs = std::make_unique<WorldPrefs>([data](QString*) { return std::optional<QString>(data); });
    runTask(prefs->ensureLoaded());
    api = std::make_unique<LoopbackServerApi>(server.baseUrl() + QStringLiteral("/api/v1"));
    api->token = QStringLiteral("tok");
    // Tests may install another handler after construction; cardsFail and streamPauseMs then lose
    // their effect unless the new one reads them too.
    server.setHandler([this](const FakeRequest& r) {
      if (r.path.startsWith("/api/v1/world/cards")) {
        if (cardsFail) return FakeReply::json(500, R"({"ok":false,"message":"世界卡服务暂时不可用"})");
        return FakeReply::json(200, cardListBody());
      }
      if (r.path == kRelay.toUtf8()) {
        FakeReply reply;
        reply.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
        const QByteArray body = replyStream();
        // The 300 byte chunks are cut by length and take no notice of where an event ends, so one
        // event can arrive in two reads.
        for (qsizetype i = 0; i < body.size(); i += 300) reply.chunk(body.mid(i, 300)).pause(streamPauseMs);
        reply.chunk("data: [DONE]\n\n").endChunks().close();
        return reply;
      }
      return FakeReply::json(404, R"({"ok":false,"message":"没有这个地址"})");
    });
    WorldChatController::Services s;
    s.registry = &registry;
    const QString base = server.baseUrl();
    s.apiBase = [base] { return base; };
    s.server = api.get();
    // Without the flag the controller gets no settings service, although the rig's own one still
    // drives the theme.
    if (withSettings) s.settings = &settings;
    controller = std::make_unique<WorldChatController>(prefs.get(), WorldChatFile::inFolder(home.appSupport(), std::move(readBytes)), s);
  }

  ~WorldUiRig() {
    // The view is a child of top and was given the controller's raw pointer, so the window goes
    // first. If show() was never called, top is null and the delete does nothing.
    delete top;
    controller.reset();
  }

  // The view in a window of the given size and theme.
  void show(WorldPanelPresentation presentation = WorldPanelPresentation::panel, int width = 560, int height = 760,
            bool dark = false) {
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    // A fixed answer for the system theme keeps the result from depending on the machine the test
    // runs on.
    theme.setSystemDarkProvider([] { return false; });
    top = new QWidget;
    theme.setTarget(top);
    theme.refresh();
    auto* layout = new QVBoxLayout(top);
    layout->setContentsMargins(0, 0, 0, 0);
    top->resize(width, height);
    WorldPlayInputs in;
    in.presentation = presentation;
    in.showNotice = [this](QString t) { notices << t; };
    view = new WorldPlayView(controller.get(), withSettings_ ? &settings : nullptr, channels, in, top);
    view->setObjectName(QStringLiteral("world-panel-none"));
    layout->addWidget(view);
    top->show();
    view->setActive(true);
    QCoreApplication::processEvents();
  }

  template <typename T = QWidget>
  T* key(const QString& k) const {
    // Null when no descendant has both the name and the type. The search starts below the view, so
    // the view's own object name is not found this way.
    return view->findChild<T*>(k);
  }
  template <typename T = QWidget>
  T* waitKey(const QString& k) const {
    T* found = nullptr;
    // If the wait runs out, the last lookup is still returned, which may be a widget that exists
    // but is hidden. A caller that needs it visible has to check that as well.
    waitUntil([&] {
      found = key<T>(k);
      return found && found->isVisible();
    });
    return found;
  }
  bool shoot(const QString& name) const {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // An open modal dialog is pictured in place of the rig's window.
    QWidget* target = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : top;
    return target->window()->grab().save(screenshotFolder(QStringLiteral("world")) + u'/' + name + QStringLiteral(".png"));
  }
  Json fileJson() const {
    // The wait comes first because the controller's writes land later than the call that asks for
    // them. A missing or malformed file gives a null Json here, not a failure.
    waitForWorldChatWrites();
    return parseJson(readAll(home.appSupport() + QStringLiteral("/world_chat.json"))).value_or(Json());
  }
  static QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // Declaration order matters: settings points at the registry and theme at settings, and members
  // are destroyed in reverse, so each goes before what it points at.
  TempHome home;
  FakeModelServer server;
  LlmClientRegistry registry;
  SettingsService settings{&registry, nullptr};
  AppThemeController theme{&settings};
  std::unique_ptr<WorldPrefs> prefs;
  std::unique_ptr<LoopbackServerApi> api;
  std::unique_ptr<WorldChatController> controller;
  QWidget* top = nullptr;
  WorldPlayView* view = nullptr;
  // The model channels the view's model chip reads (none: no chip).
  ModelChannels* channels = nullptr;
  QStringList notices;
  bool cardsFail = false;
  int streamPauseMs = 5;

 private:
  bool withSettings_ = false;
};

// A stored line with a player turn and a narrator reply that has modules
// and suggestions, and one automatic save.
inline QByteArray preparedWorldChat() {
  // In these raw literals a backslash and n reach the JSON parser as an escape, which turns them
  // into the line breaks the Markdown table needs. The blank cases are deliberate data: a module
  // without a title, and a second line with neither title nor messages.
  return R"({"version":1,"currentLineId":"wc-line-1","lines":[{"id":"wc-line-1","cardId":"card-7","cardName":"长安夜","title":"夜行",)"
         R"("character":{"name":"沈青"},"messages":[)"
         R"({"role":"player","content":"进城","createdAt":"2026-03-01T08:01:00.000Z"},)"
         R"({"role":"narrator","content":"夜雨落在**长安**。\n\n| 坊 | 人 |\n|---|---|\n| 崇仁 | 多 |\n\n<img src=\"http://127.0.0.1:1/x.png\">","thinking":"先写雨。",)"
         R"("statusBars":[{"title":"📊 状态","body":"- 钱 3 贯"},{"title":"🗺️ 地点","body":"崇仁坊"},{"title":"","body":"无名模块"}],)"
         R"("statePatch":{"money":3},"suggestions":["去西市","温书"],"createdAt":"2026-03-01T08:02:00.000Z"}],)"
         R"("createdAt":"2026-03-01T08:00:00.000Z","updatedAt":"2026-03-01T08:02:00.000Z"},)"
         R"({"id":"wc-line-2","cardId":"card-9","cardName":"塞北","title":"","character":{},"messages":[],)"
         R"("createdAt":"2026-02-01T08:00:00.000Z","updatedAt":"2026-02-01T08:00:00.000Z"}],)"
         R"("saves":[{"id":"wc-save-a","lineId":"wc-line-1","name":"","kind":"auto","messageCount":2,)"
         R"("snapshot":{"id":"wc-line-1","cardId":"card-7","cardName":"长安夜","title":"夜行","character":{"name":"沈青"},"messages":[],)"
         R"("createdAt":"2026-03-01T08:00:00.000Z","updatedAt":"2026-03-01T08:00:00.000Z"},"createdAt":"2026-03-01T08:02:00.000Z"}]})";
}

// A line of `count` messages: player turns and narrator replies in Markdown
// with a few modules, of varied length so the estimates miss.
inline QByteArray longWorldChat(int count) {
  Json messages = Json::array();
  for (int i = 0; i < count; ++i) {
    Json m = Json::object();
    m["role"] = i % 2 == 0 ? "player" : "narrator";
    QString text = i % 2 == 0 ? QStringLiteral("第 %1 回合：我推门出去。").arg(i)
                              : QStringLiteral("夜雨落在**长安**的坊墙上，第 %1 回合。\n\n- 巷口的灯笼\n- 有人跟着你\n\n> “别回头。”").arg(i);
    // Every seventh message from index 3 on gets 12 copies of a 14 character sentence, 168 more
    // characters. As 7 is odd, the long ones alternate between narrator (3, 17) and player (10,
    // 24).
    if (i % 7 == 3) text += QStringLiteral("\n\n") + QStringLiteral("更夫敲了两下，风从西市吹来。").repeated(12);
    m["content"] = toStd(text);
    if (i % 2 == 1) {
      Json bars = Json::array();
      for (int j = 0; j < 3; ++j)
        bars.push_back(Json{{"title", toStd(QStringLiteral("📊 模块%1").arg(j))}, {"body", "- 体力 60"}});
      m["statusBars"] = bars;
    }
    // Messages are one second apart in UTC, so their times follow their order and end in Z like
    // the fixed ones below.
    m["createdAt"] = toStd(QDateTime::fromMSecsSinceEpoch(1700000000000LL + i * 1000LL, QTimeZone::utc()).toString(Qt::ISODateWithMs));
    messages.push_back(m);
  }
  Json line = Json::object();
  line["id"] = "wc-long";
  line["cardId"] = "card-7";
  line["cardName"] = "长安夜";
  line["title"] = "夜行";
  line["character"] = Json::object();
  line["messages"] = messages;
  line["createdAt"] = "2026-03-01T08:00:00.000Z";
  line["updatedAt"] = "2026-03-01T08:00:00.000Z";
  Json doc = Json::object();
  doc["version"] = 1;
  doc["currentLineId"] = "wc-long";
  doc["lines"] = Json::array({line});
  doc["saves"] = Json::array();
  return QByteArray::fromStdString(doc.dump());
}

}  // namespace pnd::test
