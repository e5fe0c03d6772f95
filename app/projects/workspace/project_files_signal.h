#pragma once
// A change counter for the files of the open novel. Whoever writes files the
// writer did not write through the tree (the assistant, sync, restores)
// bumps it; the side bar's file tree reloads on every change.
#include <QObject>

namespace pnd {

class ProjectFilesSignal : public QObject {
  Q_OBJECT
 public:
  explicit ProjectFilesSignal(QObject* parent = nullptr) : QObject(parent) {}
  quint64 value() const { return value_; }
  // Counts one change and tells the listeners.
  void bump() {
    ++value_;
    Q_EMIT changed(value_);
  }

 Q_SIGNALS:
  void changed(quint64 value);

 private:
  quint64 value_ = 0;
};

}  // namespace pnd
