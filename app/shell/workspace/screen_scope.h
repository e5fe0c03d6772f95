#pragma once

// What one screen added to objects it does not own: connections, timers and
// clean-up steps. release() undoes all of them once; services are never
// touched beyond removing the screen's own listeners.

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <vector>

namespace pnd {

class ScreenScope {
 public:
  ScreenScope() = default;
  ScreenScope(const ScreenScope&) = delete;
  ScreenScope& operator=(const ScreenScope&) = delete;
  ~ScreenScope() { release(); }

  // Listens to `signal` of `sender` with `receiver` as context; removed at release.
  template <typename Sender, typename Signal, typename Fn>
  void listen(Sender* sender, Signal signal, const QObject* receiver, Fn fn) {
    if (!sender || released_) return;
    connections_.push_back(QObject::connect(sender, signal, receiver, std::move(fn)));
  }
  void track(QMetaObject::Connection c) { connections_.push_back(std::move(c)); }
  // A timer owned by the scope; stopped and deleted at release.
  QTimer* timer(QObject* parent) {
    auto* t = new QTimer(parent);
    timers_.append(t);
    return t;
  }
  void onRelease(std::function<void()> step) { steps_.push_back(std::move(step)); }

  bool released() const { return released_; }
  int listenerCount() const { return int(connections_.size()); }

  void release() {
    if (released_) return;
    released_ = true;
    for (auto& c : connections_) QObject::disconnect(c);
    connections_.clear();
    for (auto& t : timers_)
      if (t) {
        t->stop();
        t->deleteLater();
      }
    timers_.clear();
    // Registrations are undone in the reverse order of their making.
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
    steps_.clear();
  }

 private:
  bool released_ = false;
  std::vector<QMetaObject::Connection> connections_;
  QList<QPointer<QTimer>> timers_;
  std::vector<std::function<void()>> steps_;
};

}  // namespace pnd
