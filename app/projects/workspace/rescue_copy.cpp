#include "projects/workspace/rescue_copy.h"

#include "core/log.h"
#include "core/text.h"
#include "projects/store/project_paths.h"

#include <QFileInfo>
#include <QSaveFile>

namespace pnd {

QString rescueCopyName(const QString& nameSource, const QDateTime& localTime) {
  QString base = sanitizeFileName(trimmed(nameSource));
  if (base.isEmpty()) base = QStringLiteral("未命名");
  return base + QStringLiteral(".未保存副本-") + localTime.toString(QStringLiteral("yyyyMMdd-HHmm")) +
         QStringLiteral(".md");
}

std::optional<QString> writeRescueCopy(const QString& nameSource, const QString& text, const QString& chapterPath,
                                       const QDateTime& localTime) {
  const QString folder = QFileInfo(chapterPath).absolutePath();
  const QString path = folder + u'/' + rescueCopyName(nameSource, localTime);
  QSaveFile file(path);
  // Written in place: a rename cannot help a copy that exists only for now.
  file.setDirectWriteFallback(true);
  QString error;
  if (!QFileInfo(folder).isDir()) {
    error = QStringLiteral("文件夹不存在：") + folder;
  } else if (!file.open(QIODevice::WriteOnly)) {
    error = file.errorString();
  } else {
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit()) error = file.errorString();
  }
  if (!error.isEmpty()) {
    logLine(QStringLiteral("[pendraleth] "), QStringLiteral("抢救副本没写下去（不影响退出）：") + error);
    return std::nullopt;
  }
  return path;
}

}  // namespace pnd
