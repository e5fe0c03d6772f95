#pragma once

// What the quick-tool tests share: a temporary home with a skills root, the
// real OpenAI-compatible client against the loopback model server (as the
// maker's relay, so the purpose travels in its header), and the runner
// pointed at both.

#include "client_fixture.h"
#include "core/endpoint_config.h"
#include "endless_model.h"
#include "skills/skill_store.h"
#include "temp_home.h"
#include "tools/quick_tool.h"

#include <QDir>
#include <QFile>

namespace pnd::test {

inline QByteArray textReply(const QString& content) {
  Json body = Json::object();
  body["choices"] = Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", toStd(content)}}}}});
  return dumpJson(body);
}

class ToolsTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    skillsRoot = home.root() + QStringLiteral("/skills");
    QDir().mkpath(skillsRoot);
    store = std::make_unique<SkillStore>(skillsRoot);
    client = openAi(channel(kOfficialChannelId));
    QuickToolSkillBinding::instance().resetForTests();
    QuickToolEnv env;
    env.activeClient = [this] { return std::static_pointer_cast<LlmClient>(client); };
    env.selectedProvider = [this] { return provider; };
    env.skills = store.get();
    env.documents = [this] { return std::optional<QString>(home.documents()); };
    setQuickToolEnv(env);
  }
  void TearDown() override {
    setQuickToolEnv({});
    QuickToolSkillBinding::instance().resetForTests();
    ClientTest::TearDown();
  }

  QString writeSkill(const QString& id, const QByteArray& text) {
    const QString folder = skillsRoot + u'/' + id;
    QDir().mkpath(folder);
    QFile f(folder + QStringLiteral("/SKILL.md"));
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return folder + QStringLiteral("/SKILL.md");
  }
  QString bindingFile() const { return home.documents() + QStringLiteral("/pendraleth_data/quick_tool_skills.json"); }
  void writeBindingFile(const QByteArray& text) {
    QDir().mkpath(home.documents() + QStringLiteral("/pendraleth_data"));
    QFile f(bindingFile());
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
  }
  // The tools' client talks to `model` instead, with time limits long
  // enough that only a stop ends its request.
  void talkTo(const EndlessModel& model) {
    access->limits.plain = std::chrono::milliseconds(60000);
    access->limits.head = std::chrono::milliseconds(60000);
    access->limits.idle = std::chrono::milliseconds(60000);
    EndpointConfig c = channel(kOfficialChannelId);
    c.baseUrl = model.baseUrl();
    client = openAi(c);
  }
  static QString systemOf(const FakeRequest& r) { return fromStd(r.json()["messages"][0]["content"].get<std::string>()); }
  static QString userOf(const FakeRequest& r) { return fromStd(r.json()["messages"][1]["content"].get<std::string>()); }

  TempHome home;
  QString skillsRoot;
  std::unique_ptr<SkillStore> store;
  std::shared_ptr<OpenAiCompatibleClient> client;
  QString provider = QStringLiteral("custom-1");
};

}  // namespace pnd::test
