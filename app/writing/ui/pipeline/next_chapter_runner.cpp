/*
 * Connects the chapter page to the next-chapter writer. Each entry point builds a fresh
 * ChapterWriter from the shared services and makes one call on it, so generating and writing are
 * linked only by the NextChapterResult the caller hands on. Separately, visibleTextOf() wraps a
 * model's stream in a second one, and pumpVisible() carries the pieces across without the
 * reasoning.
 */
#include "core/error_hooks.h"
#include "writing/pipeline/chapter_writer.h"
#include "writing/pipeline/thinking_filter.h"
#include "writing/ui/pipeline/generation_services.h"

#include "ai/llm_client_registry.h"

namespace pnd {

namespace {

ChapterWriter writerFor(const std::shared_ptr<const ChapterGenerationServices>& services, const QString& root,
                        const QString& projectId) {
  ChapterWriterDeps deps;
  LlmClientRegistry* clients = services->clients;
  // Asked when the writer wants a client, not when it is built, so the model active at that moment
  // is used. Without a registry it gets the NoModelClient. The registry is held by plain pointer
  // and must outlive the writer.
  deps.client = [clients]() -> std::shared_ptr<LlmClient> {
    return clients ? clients->resolveActiveClient() : NoModelClient::shared();
  };
  deps.files = services->files;
  deps.land = services->land;
  deps.canon = services->canon;
  return ChapterWriter(std::move(deps), root, projectId);
}

QCoro::Task<void> pumpVisible(std::shared_ptr<TextStream> source, StreamSink<QString> sink) {
  // Passes a cancel on to the source, because the loop may be waiting in next() and would not
  // reach its own check.
  CancelHookGuard hook(sink.token(), [source] { source->cancel(); });
  ThinkingFilter visible;
  try {
    while (auto piece = co_await source->next()) {
      if (sink.cancelled()) co_return;
      // The result may be empty while the filter is inside reasoning; empty pieces are not pushed.
      const QString text = visible.feed(*piece);
      if (!text.isEmpty()) sink.push(text);
    }
    // Text the filter still held back at the end of the stream must go out before the sink is
    // finished.
    if (const QString rest = visible.finish(); !rest.isEmpty()) sink.push(rest);
    sink.finish();
  } catch (...) {
    // Errors travel through the sink, so whoever reads the visible stream receives them.
    sink.fail(std::current_exception());
  }
}

}  // namespace

QCoro::Task<NextChapterResult> generateNextChapter(std::shared_ptr<const ChapterGenerationServices> services,
                                                   QString projectRoot, QString projectId,
                                                   std::optional<QString> instruction,
                                                   std::function<void(const QString& piece)> onText,
                                                   CancelToken cancel) {
  ChapterWriter writer = writerFor(services, projectRoot, projectId);
  // The writer is a local of this coroutine and stays alive in its frame until the generation has
  // been awaited.
  auto generating = writer.generate(std::move(instruction), std::move(onText), std::move(cancel));
  const GeneratedChapter g = co_await std::move(generating);
  co_return NextChapterResult{g.number, g.title, g.text, g.cjkCount, g.warnings};
}

int nextChapterNumberOf(const std::shared_ptr<const ChapterGenerationServices>& services, const QString& projectRoot,
                        const QString& projectId) {
  return writerFor(services, projectRoot, projectId).nextChapterNumber();
}

QCoro::Task<QString> writeNextChapterFile(std::shared_ptr<const ChapterGenerationServices> services,
                                          QString projectRoot, QString projectId, NextChapterResult chapter) {
  ChapterWriter writer = writerFor(services, projectRoot, projectId);
  // Filled by position, like the result in generateNextChapter(): number, title, text, count,
  // warnings. Reordering the fields of either struct breaks both places.
  GeneratedChapter g{chapter.number, chapter.title, chapter.text, chapter.cjkCount, chapter.warnings};
  const WrittenChapter written = co_await writer.writeChapterFile(std::move(g));
  co_return written.path;
}

TextStream visibleTextOf(TextStream source) {
  // Shared ownership keeps the source alive for the pump, which goes on reading after the lambda
  // that started it has returned.
  auto holder = std::make_shared<TextStream>(std::move(source));
  return TextStream([holder](StreamSink<QString> sink) {
    spawnGuarded(pumpVisible(holder, sink), QStringLiteral("visible text"));
  });
}

}  // namespace pnd
