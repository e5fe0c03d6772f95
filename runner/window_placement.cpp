/*
 * Decides where the window opens and keeps its last size in a small JSON file. placeWindow is pure
 * arithmetic on what it is given, while the read and write functions touch the disk. A file that
 * cannot be used reads as nothing, which placeWindow takes as a first start with the wanted size.
 */
#include "runner/window_placement.h"

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/single_instance.h"

#include <QFile>
#include <algorithm>

namespace pnd::runner {

WindowPlacement placeWindow(const QRect& available, QPoint origin, QSize wanted, QSize minimum,
                            const std::optional<SavedWindow>& saved) {
  WindowPlacement out;
  QSize size = saved && saved->size.isValid() ? saved->size : wanted;
  if (!available.isValid()) {
    out.geometry = QRect(origin, size);
    out.maximized = saved && saved->maximized;
    out.minimumSize = minimum;
    return out;
  }
  out.minimumSize = minimum.boundedTo(available.size());
  // Grown before the fit test. The minimum is already bounded by the screen, so growing to it
  // cannot by itself make a window too large.
  size = size.expandedTo(out.minimumSize);
  const bool fits = size.width() <= available.width() && size.height() <= available.height();
  if (!fits) {
    out.geometry = available;
    out.maximized = true;
    return out;
  }
  // At the origin when the window fits there, else moved in as far as it
  // needs to.
  QPoint at = available.topLeft() + origin;
  // The fit test above keeps the upper limit from falling below the lower one, as std::clamp
  // requires. On a screen 1445 wide starting at 0, a 1440 wide window may sit at 0 to 5, so an
  // origin of 10 becomes 5. left() + width() is used because QRect::right() is one less.
  at.setX(std::clamp(at.x(), available.left(), available.left() + available.width() - size.width()));
  at.setY(std::clamp(at.y(), available.top(), available.top() + available.height() - size.height()));
  out.geometry = QRect(at, size);
  out.maximized = saved && saved->maximized;
  return out;
}

QString savedWindowPath() {
  const std::optional<QString> support = appSupportFolderFromEnvironment();
  return support ? *support + QStringLiteral("/window.json") : QString();
}

std::optional<SavedWindow> readSavedWindow(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const std::optional<Json> json = parseJson(file.read(64 * 1024));
  if (!json || !json->is_object()) return std::nullopt;
  // An absent key or a non-integer such as 1440.5 gives 0, which the range check below turns into
  // no saved window at all.
  const auto number = [&](const char* key) {
    const auto it = json->find(key);
    return it != json->end() && it->is_number_integer() ? it->get<int>() : 0;
  };
  SavedWindow saved;
  saved.size = QSize(number("width"), number("height"));
  const auto maximized = json->find("maximized");
  saved.maximized = maximized != json->end() && maximized->is_boolean() && maximized->get<bool>();
  if (saved.size.width() <= 0 || saved.size.height() <= 0 || saved.size.width() > 100000 ||
      saved.size.height() > 100000)
    return std::nullopt;
  return saved;
}

bool writeSavedWindow(const QString& path, const SavedWindow& window) {
  if (path.isEmpty() || !window.size.isValid()) return false;
  Json json = Json::object();
  json["width"] = window.size.width();
  json["height"] = window.size.height();
  json["maximized"] = window.maximized;
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  // The write returns a value only when it fails, hence the negation.
  return !writeFileDurably(path, dumpJson(json, 2), options).has_value();
}

}  // namespace pnd::runner
