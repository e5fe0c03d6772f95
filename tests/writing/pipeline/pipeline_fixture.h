#pragma once

// A novel in a temporary home with the services the chapter pipeline uses,
// and a loopback model server that streams scripted chapter text as SSE.

#include "manuscript_rig.h"
#include "../protocol_support.h"
#include "http_fake.h"
#include "qt_wait.h"
#include "store_world.h"

#include "ai/llm_client_registry.h"
#include "ai/model_access_hooks.h"
#include "core/text_measures.h"
#include "projects/store/project_document.h"
#include "writing/pipeline/safe_generation_flow.h"
#include "writing/protocol/mutation_protocol.h"

#include <QDir>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace pnd::test {

// One scripted reply of the model server.
struct ModelScript {
  int status = 200;
  QStringList pieces;          // answer text, one SSE event each
  QStringList reasoning;       // reasoning text before the answer
  bool stall = false;          // silence after the pieces until the model is released
  bool disconnect = false;     // drop the connection instead of ending
  QByteArray body;             // for a non-200 status
};

inline std::string sseEvent(const char* field, const QString& text) {
  Json j{{"choices", Json::array({Json{{"index", 0}, {"delta", Json{{field, toStd(text)}}}}})}};
  return "data: " + dumpJson(j).toStdString() + "\n\n";
}

class SseModel {
 public:
  // A stalled stream holds its connection until release() or the end of
  // the test, so a test never waits out a fixed time for it.
  SseModel() {
    fake.onPost("/v1/chat/completions", [this](const HttpRequest&, HttpResponse& res) {
      ModelScript s;
      {
        std::lock_guard<std::mutex> g(mutex);
        s = script;
      }
      if (s.status != 200) {
        res.status = s.status;
        res.setContent(s.body.toStdString(), "application/json");
        return;
      }
      res.setChunkedContent("text/event-stream", [s, hold = hold](size_t, HttpSink& sink) {
        for (const auto& r : s.reasoning) {
          const auto e = sseEvent("reasoning_content", r);
          sink.write(e.data(), e.size());
        }
        for (const auto& p : s.pieces) {
          const auto e = sseEvent("content", p);
          sink.write(e.data(), e.size());
        }
        if (s.stall) {
          std::unique_lock lock(hold->mutex);
          hold->released.wait(lock, [&] { return hold->open; });
        }
        if (s.disconnect) return false;
        const std::string done = "data: [DONE]\n\n";
        sink.write(done.data(), done.size());
        sink.done();
        return true;
      });
    });
    started = fake.start();
  }
  ~SseModel() { release(); }
  // A new script; a stall in it holds until the next release().
  void set(ModelScript s) {
    {
      std::lock_guard<std::mutex> g(mutex);
      script = std::move(s);
    }
    std::lock_guard lock(hold->mutex);
    hold->open = false;
  }
  // Lets every stalled stream go on to its end.
  void release() {
    {
      std::lock_guard lock(hold->mutex);
      hold->open = true;
    }
    hold->released.notify_all();
  }
  struct Hold {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
  };
  std::shared_ptr<Hold> hold = std::make_shared<Hold>();
  HttpFake fake;
  bool started = false;
  std::mutex mutex;
  ModelScript script;
};

inline const QString kPipelineProject = QStringLiteral("novel-1");
inline const QString kChapterRel = QStringLiteral("章节内容/第1章.md");

struct PipelineWorld {
  PipelineWorld() {
    root = world.makeNovel(QStringLiteral("雪夜"), kPipelineProject, {QStringLiteral("第1章.md")});
    reindex();
    registry->add(kPipelineProject, root);
    protocol = std::make_shared<MutationProtocol>(registry);
    access->limits.head = std::chrono::milliseconds(3000);
    access->limits.idle = std::chrono::milliseconds(400);
    clients = std::make_unique<LlmClientRegistry>(access);
    EndpointConfig c;
    c.id = QStringLiteral("custom-1");
    c.name = QStringLiteral("本地模型");
    c.baseUrl = model.fake.baseUrl().toString() + QStringLiteral("/v1");
    c.apiKey = QStringLiteral("sk-test-key-123");
    c.modelId = QStringLiteral("test-model");
    clients->upsert(c);
    clients->setActiveProvider(c.id);
  }

  void reindex() { EXPECT_TRUE(runTask(world.s().documents.refreshIndex(root, kPipelineProject)).isSuccess()); }
  QString chapterPath() const { return root + u'/' + kChapterRel; }
  QString chapterId() const { return documentIdFor(kPipelineProject, kChapterRel); }
  QString journal() const { return root + QStringLiteral("/.pendraleth/mutations/events.jsonl"); }

  std::unique_ptr<ChapterWorkflowService> service(EditorFlush flush = {}) {
    ChapterWorkflowDeps deps;
    deps.documents = &world.s().documents;
    deps.land = manuscript.land();
    deps.clients = clients.get();
    deps.flushEditor = std::move(flush);
    return std::make_unique<ChapterWorkflowService>(deps, root, kPipelineProject);
  }
  std::unique_ptr<SafeGenerationFlow> flow(EditorFlush flush = {}) {
    return std::make_unique<SafeGenerationFlow>(service(std::move(flush)));
  }
  SafeGenerationRequest request(const QString& instruction = {}) const {
    return {kPipelineProject, chapterId(), chapterPath(), instruction};
  }

  StoreWorld world;
  ManuscriptRig manuscript{&world.s().documents, world.s().files};
  QString root;
  SseModel model;
  std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
  std::shared_ptr<MutationProtocol> protocol;
  std::shared_ptr<ModelAccess> access = std::make_shared<ModelAccess>();
  std::unique_ptr<LlmClientRegistry> clients;
};

// Every event of a run, to its end.
inline QList<FirstChapterProgress> drainProgress(ProgressStream stream) {
  QList<FirstChapterProgress> events;
  auto body = [&]() -> QCoro::Task<void> {
    while (auto e = co_await stream.next()) events << *e;
  };
  runTask(body());
  return events;
}

inline QString collectedText(const QList<FirstChapterProgress>& events) {
  QString s;
  for (const auto& e : events)
    if (e.textChunk) s += *e.textChunk;
  return s;
}

}  // namespace pnd::test
