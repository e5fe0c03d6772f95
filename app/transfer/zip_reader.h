#pragma once
// Reading ZIP archives from outside (a .docx, a project package, a backup)
// with caps, so a hostile archive can neither fill the memory nor the disk:
// inflated bytes are counted as they come, never taken from the header.
#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace pnd {

class ZipOpenError : public std::runtime_error {
 public:
  explicit ZipOpenError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

struct ZipLimits {
  qint64 maxEntryBytes = 512LL * 1024 * 1024;
  qint64 maxTotalBytes = 4LL * 1024 * 1024 * 1024;
  // Inflated size over stored size; small entries are let through (a run
  // of blanks compresses well).
  qint64 maxRatio = 100;
  qint64 ratioFloorBytes = 1024 * 1024;
};

struct ZipEntry {
  QString name;  // as stored
  bool isFolder = false;
  bool isLink = false;
  qint64 storedBytes = 0;
  qint64 declaredBytes = 0;
};

class ZipReader {
 public:
  // Throws ZipOpenError when the bytes are no ZIP archive.
  explicit ZipReader(QByteArray bytes, ZipLimits limits = {});
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  const QList<ZipEntry>& entries() const { return entries_; }
  // A file entry of that name (backslashes read as slashes when asked).
  bool hasFile(const QString& name, bool slashes = false) const;
  // The inflated content of the first file entry of that name; nothing when
  // there is none. Throws ZipOpenError when it breaks a cap or is damaged.
  std::optional<QByteArray> read(const QString& name, bool slashes = false);
  std::optional<QByteArray> readIndex(int index);

 private:
  int indexOf(const QString& name, bool slashes) const;
  void close();
  QByteArray bytes_;
  ZipLimits limits_;
  void* archive_ = nullptr;
  QList<ZipEntry> entries_;
  qint64 inflatedSoFar_ = 0;
};

}  // namespace pnd
