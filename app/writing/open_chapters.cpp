#include "writing/open_chapters.h"

#include "core/error_hooks.h"
#include "core/log.h"
#include "projects/store/store_errors.h"
#include "projects/workspace/project_files_signal.h"

#include <QCoro/QCoroSignal>
#include <QGuiApplication>
#include <QTimer>
#include <exception>
#include <memory>
#include <vector>

namespace pnd {

namespace {

struct OneSave {
  bool done = false;
};

// One document's close-time save, run detached: it may outlive the close
// flow's wait (it is not cancelled), so it holds only what it shares.
QCoro::Task<void> runOneSave(QPointer<ChapterDocument> doc, std::shared_ptr<OneSave> state,
                             QPointer<CloseSaveWaiter> waiter) {
  try {
    if (doc) {
      auto saving = doc->flushBeforeClose();
      co_await std::move(saving);
    }
  } catch (const std::exception& e) {
    logLine(kEditorLogPrefix, QStringLiteral("关窗前的保存出错，照常退出：") + QString::fromUtf8(e.what()));
  } catch (...) {
    logLine(kEditorLogPrefix, QStringLiteral("关窗前的保存出错，照常退出：") + QStringLiteral("未知错误"));
  }
  if (!state->done) {
    state->done = true;
    if (waiter) waiter->finishOne();
  }
}

MutationResult<QString> refused(const QString& text) {
  return MutationResult<QString>::failure(MutationError(text));
}

}  // namespace

void CloseSaveWaiter::finishOne() {
  if (remaining_ == 0) return;
  if (--remaining_ == 0) Q_EMIT finished();
}

OpenChapters::OpenChapters(ManuscriptStore* store, ProjectFilesSignal* filesSignal, QObject* parent)
    : QObject(parent), store_(store), reader_(chapterFileReader()) {
  if (store) {
    writer_ = store->editorWriter();
  } else {
    writer_ = [](ProjectDocument, QString, QString) -> QCoro::Task<ChapterWriteOutcome> {
      ChapterWriteOutcome out;
      out.error = QStringLiteral("没有可用的文档服务");
      co_return out;
    };
  }
  if (filesSignal) {
    connect(filesSignal, &ProjectFilesSignal::changed, this, [this] {
      for (ChapterDocument* d : documents())
        spawnGuarded(d->reloadIfChangedOnDisk(), QStringLiteral("reload changed chapter"));
    });
  }
  // A save that failed while the program was in the background is tried
  // again the moment the writer comes back to it.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state != Qt::ApplicationActive) return;
      for (ChapterDocument* d : documents()) d->retrySaveNow();
    });
  }
}

OpenChapters::Opened OpenChapters::acquire(const ProjectDocument& document) {
  auto it = docs_.find(document.id);
  if (it == docs_.end()) {
    // A page moved with its file keeps its document under the old key.
    for (auto e = docs_.begin(); e != docs_.end(); ++e) {
      const auto& d = e->document ? e->document->document() : std::nullopt;
      if (d && (d->id == document.id || d->filePath == document.filePath)) {
        it = e;
        break;
      }
    }
  }
  if (it != docs_.end() && it->document) {
    ++it->views;
    return {it->document, false};
  }
  // The writer is looked up at each save, so a store set later still counts.
  ChapterTextWriter writer = [self = QPointer<OpenChapters>(this)](ProjectDocument d, QString baseline,
                                                                   QString text) -> QCoro::Task<ChapterWriteOutcome> {
    if (!self) {
      ChapterWriteOutcome out;
      out.error = QStringLiteral("程序正在退出，没能保存");
      co_return out;
    }
    auto writer = self->writer_;
    co_return co_await writer(std::move(d), std::move(baseline), std::move(text));
  };
  auto* doc = new ChapterDocument(std::move(writer), reader_, this);
  docs_.insert(document.id, Entry{doc, 1});
  return {doc, true};
}

void OpenChapters::release(ChapterDocument* document, std::function<void(const QString&)> announce) {
  for (auto it = docs_.begin(); it != docs_.end(); ++it) {
    if (it->document != document) continue;
    if (--it->views > 0) return;
    docs_.erase(it);
    document->startTeardownSave(announce ? std::move(announce)
                                         : [](const QString& t) { logLine(kEditorLogPrefix, t); });
    document->deleteLater();
    return;
  }
}

ChapterDocument* OpenChapters::find(const QString& absolutePath) const {
  for (const Entry& e : docs_)
    if (e.document && e.document->document() && e.document->document()->filePath == absolutePath) return e.document;
  return nullptr;
}

QList<ChapterDocument*> OpenChapters::documents() const {
  QList<ChapterDocument*> out;
  for (const Entry& e : docs_)
    if (e.document) out.append(e.document);
  return out;
}

QList<ChapterDocument*> OpenChapters::modified() const {
  QList<ChapterDocument*> out;
  for (ChapterDocument* d : documents())
    if (d->dirty()) out.append(d);
  return out;
}

QCoro::Task<void> OpenChapters::saveAll() {
  QList<QPointer<ChapterDocument>> docs;
  for (ChapterDocument* d : modified()) docs.append(d);
  for (const QPointer<ChapterDocument>& d : docs) {
    if (!d) continue;
    auto saving = d->runSaveLoop();
    co_await std::move(saving);
  }
}

QCoro::Task<void> OpenChapters::saveUnder(QString path) {
  QList<QPointer<ChapterDocument>> docs;
  for (ChapterDocument* d : modified()) {
    if (!d->document()) continue;
    const QString& f = d->document()->filePath;
    if (f == path || f.startsWith(path + u'/')) docs.append(d);
  }
  for (const QPointer<ChapterDocument>& d : docs) {
    if (!d) continue;
    auto saving = d->runSaveLoop();
    co_await std::move(saving);
  }
}

QCoro::Task<void> OpenChapters::flushBeforeClose(std::chrono::milliseconds cap) {
  QList<QPointer<ChapterDocument>> docs;
  for (ChapterDocument* d : documents()) docs.append(d);
  if (docs.isEmpty()) co_return;

  auto waiter = std::make_unique<CloseSaveWaiter>(int(docs.size()));
  QPointer<CloseSaveWaiter> guard(waiter.get());
  for (const QPointer<ChapterDocument>& doc : docs) {
    auto state = std::make_shared<OneSave>();
    QTimer::singleShot(cap, waiter.get(), [state, doc, guard] {
      if (state->done) return;
      state->done = true;
      logLine(kEditorLogPrefix, QStringLiteral("关窗前的保存超过 2 秒没做完，照常退出"));
      // The text on the screen must survive the exit that follows.
      if (doc && doc->dirty()) doc->leaveRescueCopy();
      if (guard) guard->finishOne();
    });
    spawnGuarded(runOneSave(doc, state, guard), QStringLiteral("save before close"));
  }
  // One wait for the last save: the signal awaiter resumes through a queued
  // call, so awaiting a signal that fires several times in one turn would
  // leave calls queued for an awaiter already gone.
  if (waiter->remaining() > 0) {
    auto last = qCoro(waiter.get(), &CloseSaveWaiter::finished);
    co_await std::move(last);
  }
}

QCoro::Task<MutationResult<QString>> OpenChapters::land(ProgramText text) {
  QPointer<OpenChapters> self(this);
  const MutationResult<ResolvedDocumentPath> checked = programTextTarget(text.root, text.relativePath);
  if (const MutationError* e = checked.errorOrNull()) co_return MutationResult<QString>::failure(*e);
  const ResolvedDocumentPath target = checked.value();
  QPointer<ChapterDocument> doc = find(target.absolute);
  if (!doc) {
    if (!store_) co_return refused(QStringLiteral("没有可用的文档服务"));
    auto writing = store_->writeProgramText(std::move(text));
    co_return co_await std::move(writing);
  }
  // The writer's own unsaved typing lands first: it is on disk (and so in
  // the version kept below) before the program's text replaces it.
  if (doc->dirty()) {
    auto saving = doc->runSaveLoop();
    co_await std::move(saving);
    if (!self || !doc) co_return refused(QStringLiteral("页面已经关闭，没有写入"));
    if (doc->diskText()) {
      // The disk holds someone else's version: the writer's text goes
      // beside the chapter, and the program's text starts from the disk's.
      if (const auto path = doc->leaveRescueCopy())
        Q_EMIT doc->notice(QStringLiteral("你没保存的内容留成了未保存副本：") + *path, 6000);
      doc->takeDiskVersion();
    } else if (doc->dirty()) {
      doc->leaveRescueCopy();
    }
  }
  if (text.expected && *text.expected != doc->currentText())
    co_return MutationResult<QString>::failure(MutationError(
        QStringLiteral("这份文件刚被改过，没有覆盖：") + text.relativePath, MutationErrorCode::revisionConflict));
  // Typing that came after the text the edit was made from stays: the
  // edit's own passages go into the page's text.
  const std::optional<QString> merged = textOverBase(text, doc->currentText());
  if (!merged) co_return MutationResult<QString>::failure(baseClash(text.relativePath));
  text.text = *merged;
  if (store_) {
    auto keeping = store_->keepVersion(text.root, target.key, doc->currentText(), text.reason);
    co_await std::move(keeping);
    if (!self || !doc) co_return refused(QStringLiteral("页面已经关闭，没有写入"));
  }
  if (store_) store_->expectProgramSave(target.absolute, text.text);
  doc->applyProgramText(text.text);
  auto saving = doc->runSaveLoop();
  co_await std::move(saving);
  if (!self || !doc) co_return refused(QStringLiteral("页面已经关闭，没能确认写进了文件"));
  // The text is in the page, and the page's own save loop retries; but it
  // counts as landed only once it is in the file, so a caller that removes
  // its record of the change (a pending edit) keeps it until then.
  if (doc->saveError() || doc->diskText())
    co_return MutationResult<QString>::failure(MutationError(
        QStringLiteral("新内容放进了页面，但还没存进文件（") +
        doc->saveError().value_or(QStringLiteral("文件在别处被改过")) + QStringLiteral("），页面会接着重试保存")));
  co_return MutationResult<QString>::success(target.absolute);
}

QStringList OpenChapters::unsafeTexts() const {
  QStringList out;
  for (ChapterDocument* d : documents())
    if (!d->textSafe() && d->document()) out << d->document()->title;
  return out;
}

std::optional<QString> OpenChapters::unsavedText(const QString& absolutePath) const {
  const ChapterDocument* doc = find(absolutePath);
  if (!doc || !doc->dirty() || doc->currentText() == doc->savedText()) return std::nullopt;
  return doc->currentText();
}

UnsavedPageText OpenChapters::unsavedTextSource() {
  return [self = QPointer<OpenChapters>(this)](const QString& absolutePath) -> std::optional<QString> {
    return self ? self->unsavedText(absolutePath) : std::nullopt;
  };
}

ProgramTextLanding OpenChapters::landing() {
  return [self = QPointer<OpenChapters>(this)](ProgramText text) -> QCoro::Task<MutationResult<QString>> {
    if (!self) co_return refused(QStringLiteral("程序正在退出，没有写入"));
    co_return co_await self->land(std::move(text));
  };
}

}  // namespace pnd
