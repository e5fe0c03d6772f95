/*
 * Loads font files into Qt's font database and remembers, for each family key, the id Qt gave and
 * the family name the file declares. The free functions pass their work to the one FontRegistry
 * instance; its registerFontFile reads the bytes on a worker thread and registerFontData does the
 * rest, so resolveFamily can translate a key once the task has ended with true.
 */
#include "shell/font_registry.h"

#include "core/log.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

namespace pnd {

FontRegistry& FontRegistry::instance() {
  static FontRegistry* registry = new FontRegistry;  // lives for the process, like the fonts
  return *registry;
}

bool FontRegistry::registerFontData(const QString& family, const QByteArray& data) {
  if (family.isEmpty() || data.isEmpty()) return false;
  // The new font is loaded before the old one is removed, so a failed reload leaves the family's
  // earlier font in use.
  const int id = QFontDatabase::addApplicationFontFromData(data);
  if (id < 0) return false;
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  if (families.isEmpty()) {
    QFontDatabase::removeApplicationFont(id);
    return false;
  }
  // A family registered again (a font downloaded anew) takes the new file.
  if (const auto old = ids_.constFind(family); old != ids_.constEnd() && old.value() != id)
    QFontDatabase::removeApplicationFont(old.value());
  ids_.insert(family, id);
  declared_.insert(family, families.first());
  // Emitted after both maps are updated, so a slot that calls resolveFamily at once gets the new
  // name.
  Q_EMIT registered(family);
  return true;
}

QCoro::Task<bool> FontRegistry::registerFontFile(QString family, QString path) {
  // Named locals only: g++ 12 destroys captures of temporaries inside a
  // co_await expression twice.
  auto read = [path]() -> std::optional<QByteArray> {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
  };
  QFuture<std::optional<QByteArray>> reading = QtConcurrent::run(read);
  const std::optional<QByteArray> bytes = co_await reading;
  if (!bytes) {
    logLine(QStringLiteral("FontRegistry: "), QStringLiteral("字体文件读不出来"), QFileInfo(path).fileName());
    co_return false;
  }
  const bool ok = registerFontData(family, *bytes);
  if (!ok) logLine(QStringLiteral("FontRegistry: "), QStringLiteral("不是能用的字体文件"), QFileInfo(path).fileName());
  co_return ok;
}

QString FontRegistry::resolveFamily(const QString& family) const { return declared_.value(family, family); }

std::optional<QString> FontRegistry::resolveFamily(const std::optional<QString>& family) const {
  if (!family) return std::nullopt;
  return resolveFamily(*family);
}

QCoro::Task<bool> registerFontFile(QString family, QString path) {
  const bool ok = co_await FontRegistry::instance().registerFontFile(family, path);
  co_return ok;
}

QCoro::Task<void> registerImportedFonts(QList<QPair<QString, QString>> familiesAndPaths) {
  // One at a time, and the result is ignored: a broken file does not keep later fonts from
  // loading.
  for (const auto& [family, path] : familiesAndPaths) {
    if (!QFileInfo::exists(path)) continue;
    const QString f = family, p = path;
    co_await FontRegistry::instance().registerFontFile(f, p);
  }
}

}  // namespace pnd

namespace pnd {

QCoro::Task<void> registerImportedFonts(const QMap<QString, QString>& importedFonts) {
  QList<QPair<QString, QString>> list;
  // Copied into a list before the task starts, so the caller's map need not outlive this call.
  for (auto it = importedFonts.cbegin(); it != importedFonts.cend(); ++it) list << qMakePair(it.key(), it.value());
  return registerImportedFonts(std::move(list));
}

}  // namespace pnd
