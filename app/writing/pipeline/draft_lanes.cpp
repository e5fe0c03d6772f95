/*
 * Runs one request as three streams side by side and keeps the text and outcome of each in its own
 * lane. Opening or restarting a lane gives it a fresh cancel token and a higher generation number,
 * then spawns a coroutine that appends pieces until the stream ends or throws. The coroutine
 * checks token, generation and open flag before it touches the lane, so late pieces of a replaced
 * or closed run are dropped.
 */
#include "writing/pipeline/draft_lanes.h"

#include "ai/ai_exception.h"
#include "core/error_hooks.h"
#include "core/text.h"

#include <QPointer>

namespace pnd {

bool DraftLane::pickable() const { return finished && !error && !trimmed(text).isEmpty(); }

QString describeLaneError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ModelTimeoutError&) {
    return QStringLiteral("等太久没等到回应");
  } catch (...) {
  }
  // Our own errors give their message, the rest what() (which may carry a
  // "SomethingException: " prefix).
  QString text = errorText(error);
  // The removal comes before the trim because the pattern ends in a space: a bare "Exception: "
  // becomes empty and gets the fallback text.
  text = trimmed(text.remove(QStringLiteral("Exception: ")));
  return text.isEmpty() ? QStringLiteral("这一路失败了") : text;
}

DraftLanes::DraftLanes(StreamFactory factory, QString request, std::function<void()> redraw, QObject* parent)
    : QObject(parent), factory_(std::move(factory)), request_(std::move(request)), redraw_(std::move(redraw)) {}

DraftLanes::~DraftLanes() { close(); }

void DraftLanes::openLanes() {
  open_ = true;
  for (int i = 0; i < 3; ++i) lanes_[i] = DraftLane{i, {}, false, std::nullopt};
  startAllLanes();
}

void DraftLanes::startAllLanes() {
  for (int i = 0; i < 3; ++i) startLane(i);
}

void DraftLanes::cancelAll() {
  for (auto& s : subscriptions_) s.cancel();
}

void DraftLanes::close() {
  open_ = false;
  cancelAll();
}

void DraftLanes::startLane(int index) {
  if (!open_) return;
  // The previous run was handed this token, so it is cancelled before the slot takes a new one.
  subscriptions_[index].cancel();
  subscriptions_[index] = CancelToken();
  const int generation = ++generations_[index];
  lanes_[index].finished = false;
  lanes_[index].error.reset();
  lanes_[index].text.clear();
  if (redraw_) redraw_();
  spawnGuarded(collect(index, generation, subscriptions_[index]), QStringLiteral("DraftLanes.lane"));
}

QCoro::Task<void> DraftLanes::collect(int index, int generation, CancelToken cancel) {
  // The object may be destroyed while the coroutine waits, so the check below tests self before it
  // reads a member.
  QPointer<DraftLanes> self(this);
  // Only the newest run of a lane in an open dialog may change it.
  auto current = [&] { return self && open_ && generations_[index] == generation && !cancel.isCancelled(); };
  try {
    TextStream stream = factory_(request_);
    // Cancelling the token also cancels the stream itself, not just the use of its pieces.
    CancelHookGuard hook(cancel, [&stream] { stream.cancel(); });
    while (auto piece = co_await stream.next()) {
      if (!current()) co_return;
      lanes_[index].text += *piece;
      if (redraw_) redraw_();
    }
    if (!current()) co_return;
    lanes_[index].finished = true;
    // A blank reply ends finished and with an error, while a thrown one keeps its partial text and
    // stays unfinished; neither is pickable.
    if (trimmed(lanes_[index].text).isEmpty()) lanes_[index].error = QStringLiteral("这一路没有返回任何内容");
    if (redraw_) redraw_();
    co_return;
  } catch (...) {
    if (!current()) co_return;
    lanes_[index].error = describeLaneError(std::current_exception());
  }
  if (redraw_) redraw_();
}

}  // namespace pnd
