#pragma once

// What the chapter page's AI writing needs from the running program, and
// the next-chapter writer behind "AI 续写下一章" (kept in its own file: the
// writer's class shares its name with the editor's save function type).

#include "ai/llm_client.h"
#include "writing/manuscript_store.h"
#include "writing/pipeline/canon_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace pnd {

class AtomicFileStore;
class DocumentService;
class LlmClientRegistry;

struct ChapterGenerationServices {
  DocumentService* documents = nullptr;
  // Where adopted drafts and generated chapters are written (the open
  // chapters' landing).
  ProgramTextLanding land;
  LlmClientRegistry* clients = nullptr;
  std::shared_ptr<AtomicFileStore> files;
  // The canon library the next-chapter writer reads; none: left out.
  CanonLookup canon;
  QString marketCacheFolder;
  // Shows the chapter before and after a candidate shorter than it would
  // replace it; true when the writer confirms. Empty: the compare dialog.
  std::function<QCoro::Task<bool>(QWidget* context, QString before, QString after)> confirmReplace;
  // Opens the assistant panel with this text in its input box, unsent.
  // Empty: the two rewrite actions stay off.
  std::function<void(const QString& text)> prefillAssistant;
};

// The next chapter as the writer produced it, before it is written.
struct NextChapterResult {
  int number = 0;
  QString title;
  QString text;
  int64_t cjkCount = 0;
  QStringList warnings;
};

// `onText` receives the chapter's visible text as it streams; `cancel`
// aborts the model's request.
QCoro::Task<NextChapterResult> generateNextChapter(std::shared_ptr<const ChapterGenerationServices> services,
                                                   QString projectRoot, QString projectId,
                                                   std::optional<QString> instruction,
                                                   std::function<void(const QString& piece)> onText = {},
                                                   CancelToken cancel = {});
// The new chapter file (an old one kept as a version first) and the summary
// entry; answers its path. Throws when it cannot be written.
QCoro::Task<QString> writeNextChapterFile(std::shared_ptr<const ChapterGenerationServices> services,
                                          QString projectRoot, QString projectId, NextChapterResult chapter);

// The number the next chapter will get, before anything is asked or
// written (one after the highest chapter of the chapters folder).
int nextChapterNumberOf(const std::shared_ptr<const ChapterGenerationServices>& services, const QString& projectRoot,
                        const QString& projectId);

// The model's text stream without its "<think>" reasoning.
TextStream visibleTextOf(TextStream source);

}  // namespace pnd
