#include "shell/workspace/open_editors.h"

#include "core/error_hooks.h"
#include "core/log.h"

#include <QCoro/QCoroSignal>
#include <QTimer>
#include <exception>
#include <memory>
#include <vector>

namespace pnd {

namespace {

const QString kPrefix = QStringLiteral("[pendraleth] ");

struct Entry {
  QPointer<QObject> editor;
  OpenEditorHooks hooks;
  QMetaObject::Connection destroyed;
};

std::vector<Entry>& registry() {
  static std::vector<Entry> entries;
  return entries;
}

struct OneSave {
  bool done = false;
};

// One editor's save, run detached: the save may outlive the close flow's
// wait (it is not cancelled), so it holds only what it shares.
QCoro::Task<void> runOneSave(std::function<QCoro::Task<void>()> flush, std::shared_ptr<OneSave> state,
                             QPointer<CloseSaveWaiter> waiter) {
  try {
    auto saving = flush();
    co_await std::move(saving);
  } catch (const std::exception& e) {
    logLine(kPrefix, QStringLiteral("关窗前的保存出错，照常退出：") + QString::fromUtf8(e.what()));
  } catch (...) {
    logLine(kPrefix, QStringLiteral("关窗前的保存出错，照常退出：") + QStringLiteral("未知错误"));
  }
  if (!state->done) {
    state->done = true;
    if (waiter) waiter->finishOne();
  }
}

}  // namespace

void CloseSaveWaiter::finishOne() {
  if (remaining_ == 0) return;
  if (--remaining_ == 0) Q_EMIT finished();
}

void registerOpenEditor(QObject* editor, OpenEditorHooks hooks) {
  if (!editor) return;
  unregisterOpenEditor(editor);
  Entry e;
  e.editor = editor;
  e.hooks = std::move(hooks);
  e.destroyed = QObject::connect(editor, &QObject::destroyed, [editor] { unregisterOpenEditor(editor); });
  registry().push_back(std::move(e));
}

void unregisterOpenEditor(QObject* editor) {
  auto& r = registry();
  for (auto it = r.begin(); it != r.end();) {
    if (it->editor.isNull() || it->editor.data() == editor) {
      QObject::disconnect(it->destroyed);
      it = r.erase(it);
    } else {
      ++it;
    }
  }
}

QList<QObject*> openChapterEditors() {
  QList<QObject*> out;
  for (const Entry& e : registry())
    if (e.editor) out.append(e.editor.data());
  return out;
}

bool noOpenEditors() { return openChapterEditors().isEmpty(); }

QCoro::Task<void> saveOpenEditorsBeforeClose(std::chrono::milliseconds cap) {
  std::vector<OpenEditorHooks> hooks;
  for (const Entry& e : registry())
    if (e.editor) hooks.push_back(e.hooks);
  if (hooks.empty()) co_return;

  auto waiter = std::make_unique<CloseSaveWaiter>(int(hooks.size()));
  QPointer<CloseSaveWaiter> guard(waiter.get());
  for (OpenEditorHooks& h : hooks) {
    auto state = std::make_shared<OneSave>();
    auto rescue = h.leaveRescueCopy;
    QTimer::singleShot(cap, waiter.get(), [state, rescue, guard] {
      if (state->done) return;
      state->done = true;
      logLine(kPrefix, QStringLiteral("关窗前的保存超过 2 秒没做完，照常退出"));
      // The text on the screen must survive the exit that follows.
      if (rescue) rescue();
      if (guard) guard->finishOne();
    });
    if (h.flushBeforeClose) {
      spawnGuarded(runOneSave(h.flushBeforeClose, state, guard), QStringLiteral("save before close"));
    } else {
      state->done = true;
      waiter->finishOne();
    }
  }
  // One wait for the last save: the signal awaiter resumes through a queued
  // call, so awaiting a signal that fires several times in one turn would
  // leave calls queued for an awaiter already gone.
  if (waiter->remaining() > 0) {
    auto last = qCoro(waiter.get(), &CloseSaveWaiter::finished);
    co_await std::move(last);
  }
}

}  // namespace pnd
