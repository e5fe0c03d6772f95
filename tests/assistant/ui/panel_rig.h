/*
 * Builds one complete assistant panel per test and offers helpers to drive it by element key. A
 * test queues replies on the server, types or clicks, waits, then reads the thread, the toasts or
 * the files. The rewind and naming dialogs are replaced by coroutines that record what they were
 * asked and answer from public fields. The constructor wires the session first and the panel over
 * it; the destructor takes the panel down before anything it uses.
 */
#pragma once

// A novel in a temporary home, the loopback model server, and the real
// panel over a real session with the real client, runner, pending-edit store,
// version history and conversation file.

#include "ai/model_access_hooks.h"
#include "ai/openai_compatible_client.h"
#include "assistant/ui/assistant_panel.h"
#include "fake_model_server.h"
#include "projects/store/version_history_store.h"
#include "shell/ui/chat/chat_input_bar.h"
#include "manuscript_rig.h"
#include "store_world.h"
#include "writing/review_confirm.h"
#include "writing/ui/review_edit_dialog.h"

#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd::test {


// The model endpoint on the loopback model server.
inline EndpointConfig loopbackEndpoint(const FakeModelServer& server) {
  EndpointConfig c;
  c.id = QStringLiteral("custom-1");
  c.name = QStringLiteral("本地模型");
  c.baseUrl = server.baseUrl() + QStringLiteral("/v1");
  c.apiKey = QStringLiteral("sk-test-key-123");
  c.protocol = Protocol::openai;
  c.modelId = QStringLiteral("test-model");
  return c;
}

// Tests fill this by position, as in {true, false, hooks}, so a new field belongs at the end.
struct PanelRigOptions {
  bool withNovel = true;
  bool realReviewDialog = false;
  AssistantPanelHooks hooks;
  ModelChannels* channels = nullptr;  // none: the model chip is disabled
  bool noModel = false;               // the stand-in of a program without any model
};

class PanelRig {
 public:
  explicit PanelRig(PanelRigOptions options = {}) {
    using namespace std::chrono_literals;
    access->limits.head = 5000ms;
    access->limits.idle = 5000ms;
    access->credentials.loopbackMakerHostsAllowed = true;
    novel = world.makeNovel(QStringLiteral("雨夜"), QStringLiteral("p-1"), {QStringLiteral("第1章.md")});
    AssistantSessionInputs in;
    if (options.noModel) in.client = NoModelClient::create();
    else in.client = OpenAiCompatibleClient::create(loopbackEndpoint(server), access, &http);
    in.pendingEdits = &world.s().pendingEdits;
    in.files = world.s().files;
    in.land = manuscript.land();
    in.conversationStore = &store;
    in.conversationList = &list;
    // The novel is on disk either way; without it, only the session and the view are left with no
    // project.
    if (options.withNovel) {
      in.projectId = QStringLiteral("p-1");
      in.projectName = QStringLiteral("雨夜");
      in.projectRoot = novel;
    }
    if (options.realReviewDialog) {
      PendingEditsStore* edits = &world.s().pendingEdits;
      auto files = world.s().files;
      // root and edit are taken by value, so they live in the coroutine's frame for as long as the
      // dialog is open.
      in.showReviewDialog = [this, edits, files](PendingEdit edit, QString root) -> QCoro::Task<std::optional<bool>> {
        auto showing = showEditReviewDialog(root, edit, PendingEditConfirmer(edits, files, manuscript.land()), &host);
        co_return co_await std::move(showing);
      };
    } else {
      // Answers false at once and opens no window.
      in.showReviewDialog = [](PendingEdit, QString) -> QCoro::Task<std::optional<bool>> { co_return false; };
    }
    AssistantPanelViewInputs view;
    if (options.withNovel) {
      view.projectId = QStringLiteral("p-1");
      view.projectName = QStringLiteral("雨夜");
    }
    view.hooks = options.hooks;
    view.channels = options.channels;
    view.pendingEdits = &world.s().pendingEdits;
    // The answer is read at each call, so a test can change it between two rewinds. Rewinding to
    // index 2 of 10 messages records 7; a no keeps all ten, a yes leaves 3.
    view.actionOverrides.confirmRewind = [this](int count, QWidget*) -> QCoro::Task<bool> {
      rewindAsked << count;
      co_return rewindAnswer;
    };
    view.actionOverrides.askName = [this](QString initial, QWidget*) -> QCoro::Task<std::optional<QString>> {
      namesOffered << initial;
      co_return typedName;
    };
    host.resize(560, 860);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    session = std::make_unique<AssistantSession>(std::move(in));
    session->initialize();
    panel = new AiAssistantPanel(std::move(view), *session, &host);
    layout->addWidget(panel);
    QObject::connect(panel, &AiAssistantPanel::toastShown, [this](const QString& t) { toasts << t; });
    host.show();
    QCoreApplication::processEvents();
  }
  // The panel goes while every member is still alive. Left to host, it would die after toasts and
  // the other later members, which its callbacks write to.
  ~PanelRig() {
    delete panel;
    QCoreApplication::processEvents();
  }

  // Searches below host only: null if the key is absent, has another type, or the panel was moved
  // to another window.
  template <typename T = QWidget>
  T* find(const QString& key) const {
    return host.findChild<T*>(key);
  }
  ChatInputBar* composer() const { return panel->composer(); }
  void settle() {
    panel->rebuildNow();
    QCoreApplication::processEvents();
  }
  // A missing button fails the test but only leaves this helper; the caller runs on. A disabled
  // button ignores the click.
  void click(const QString& key) {
    auto* b = find<QAbstractButton>(key);
    ASSERT_TRUE(b) << key.toStdString();
    b->click();
    QCoreApplication::processEvents();
  }
  void typeAndEnter(const QString& text) {
    composer()->setText(text);
    QTest::keyClick(composer()->field(), Qt::Key_Return);
  }
  QString chapterPath() const { return novel + QStringLiteral("/章节内容/第1章.md"); }

  // Order matters: later members are built from world, and session, declared after what it points
  // to, is destroyed before it.
  StoreWorld world;
  QString novel;
  std::shared_ptr<ModelAccess> access = std::make_shared<ModelAccess>();
  FakeModelServer server;
  QNetworkAccessManager http;
  VersionHistoryStore versions{world.s().files};
  ManuscriptRig manuscript{&world.s().documents, world.s().files};
  AiConversationStore store{world.home.appSupport() + QStringLiteral("/ai_conversations.json")};
  ConversationList list;
  std::unique_ptr<AssistantSession> session;
  AssistantThread& thread() const { return session->thread(); }
  QWidget host;
  AiAssistantPanel* panel = nullptr;
  QStringList toasts;
  QList<int> rewindAsked;
  bool rewindAnswer = true;
  QStringList namesOffered;
  std::optional<QString> typedName;
};

}  // namespace pnd::test
