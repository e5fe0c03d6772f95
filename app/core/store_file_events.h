#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace pnd {

// How a store learns that its file was written from outside it (a sync run's
// download, a restore from a backup). A store keeps its list in memory and
// writes all of it at its next save: unless it reads the new file first, that
// save puts the old list back. So whoever writes such files announces them,
// once the writing is over, and every store that follows one of them reloads.
class StoreFileEvents : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The files were replaced (or removed) beneath their stores.
  void announceRewritten(const QStringList& paths);

  // reload runs, on context's thread, whenever path is among the announced
  // files; the connection ends with context.
  QMetaObject::Connection follow(const QString& path, QObject* context, std::function<void()> reload);

 Q_SIGNALS:
  void rewritten(const QStringList& paths);
};

}  // namespace pnd
