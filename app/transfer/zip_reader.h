#pragma once
// Reading ZIP archives from outside (a .docx, a project package, a backup)
// with caps, so a hostile archive can neither fill the memory nor the disk:
// inflated bytes are counted as they come, never taken from the header.
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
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

// An entry that inflates past the limits (its own size, the archive's
// total, or a ratio no honest file has): reading stops there.
class ZipTooLargeError : public ZipOpenError {
 public:
  using ZipOpenError::ZipOpenError;
};

struct ZipLimits {
  qint64 maxEntryBytes = 512LL * 1024 * 1024;
  qint64 maxTotalBytes = 4LL * 1024 * 1024 * 1024;
  // Inflated size over stored size; small entries are let through (a run
  // of blanks compresses well).
  qint64 maxRatio = 100;
  qint64 ratioFloorBytes = 1024 * 1024;
  // All entries together over the archive's own size, past a floor: many
  // small entries each under the entry's floor add up no further.
  qint64 maxTotalRatio = 100;
  qint64 totalRatioFloorBytes = 64LL * 1024 * 1024;
};

struct ZipEntry {
  QString name;  // as stored
  bool isFolder = false;
  bool isLink = false;
  qint64 storedBytes = 0;
  qint64 declaredBytes = 0;
};

// An archive read straight from its file, a chunk at a time: a backup of
// hundreds of megabytes is never held in memory whole.
struct ZipFilePath {
  QString path;
};

class ZipReader {
 public:
  // Throws ZipOpenError when the bytes are no ZIP archive.
  explicit ZipReader(QByteArray bytes, ZipLimits limits = {});
  // Throws ZipOpenError when the file cannot be opened or is no ZIP archive.
  explicit ZipReader(const ZipFilePath& file, ZipLimits limits = {});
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
  // The inflated content of entry `index` handed to `sink` a chunk at a
  // time as it comes, under the same caps; the CRC is checked after the
  // last chunk, so a caller keeps what it wrote only when this returns
  // true. False when there is no such entry. Throws ZipOpenError, and
  // passes on what `sink` throws.
  bool readIndexTo(int index, const std::function<void(const char* data, qint64 size)>& sink);

 private:
  int indexOf(const QString& name, bool slashes) const;
  void listEntries();
  // Throws when two entries' data overlap (one stream named many times).
  void refuseOverlaps(const std::function<bool(qint64 at, char* into, qint64 size)>& readAt, qint64 archiveBytes);
  void close();
  QByteArray bytes_;
  ZipLimits limits_;
  void* archive_ = nullptr;
  QList<ZipEntry> entries_;
  qint64 inflatedSoFar_ = 0;
  qint64 archiveBytes_ = 0;
};

}  // namespace pnd
