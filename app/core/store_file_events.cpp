/*
 * Passes announced file paths to followers through one signal; each connection filters the list
 * for its own path with samePath.
 */
#include "core/store_file_events.h"

#include "core/paths.h"

namespace pnd {

void StoreFileEvents::announceRewritten(const QStringList& paths) {
  if (!paths.isEmpty()) Q_EMIT rewritten(paths);
}

QMetaObject::Connection StoreFileEvents::follow(const QString& path, QObject* context, std::function<void()> reload) {
  return connect(this, &StoreFileEvents::rewritten, context, [path, reload = std::move(reload)](const QStringList& paths) {
    for (const QString& p : paths)
      if (samePath(p, path)) {
        reload();
        // One reload per announcement, even if the path is listed twice.
        return;
      }
  });
}

}  // namespace pnd
