/*
 * Opens an archive from memory or from a file, lists its entries, and refuses it when the data of
 * two entries overlap. Both constructors run the same order: open with libzip, list, then read the
 * raw central directory a second time for the overlap check. Every read by name or index ends in
 * readIndexTo, which applies the caps while inflating. The running total belongs to the reader and
 * is not reset between reads, so reading one entry twice counts twice.
 */
#include "transfer/zip_reader.h"

#include "transfer/outside_text.h"

#include <QFile>
#include <algorithm>
#include <vector>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace pnd {

namespace {

zip_t* za(void* p) { return static_cast<zip_t*>(p); }

// The caps are checked after each chunk, so this also bounds how far inflating runs past one
// before it stops.
constexpr zip_uint64_t kChunk = 64 * 1024;

QString tooLarge() { return QStringLiteral("压缩包里的文件解压后太大（可能是恶意构造的压缩包），已停止读取"); }

}  // namespace

ZipReader::ZipReader(QByteArray bytes, ZipLimits limits) : bytes_(std::move(bytes)), limits_(limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with us: libzip reads straight from bytes_, which must stay unchanged
  // until the archive is closed.
  zip_source_t* source = zip_source_buffer_create(bytes_.constData(), zip_uint64_t(bytes_.size()), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    throw ZipOpenError(QStringLiteral("不是有效的 ZIP 文件"));
  }
  archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive_) {
    // A failed open does not take over the source, so it is released here; after a success the
    // archive frees it.
    zip_source_free(source);
    const QString why = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    throw ZipOpenError(QStringLiteral("不是有效的 ZIP 文件：") + why);
  }
  zip_error_fini(&error);
  listEntries();
  archiveBytes_ = bytes_.size();
  refuseOverlaps(
      [this](qint64 at, char* into, qint64 size) {
        if (at < 0 || size < 0 || at + size > bytes_.size()) return false;
        std::memcpy(into, bytes_.constData() + at, size_t(size));
        return true;
      },
      archiveBytes_);
}

ZipReader::ZipReader(const ZipFilePath& file, ZipLimits limits) : limits_(limits) {
  const int fd = ::open(QFile::encodeName(file.path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw ZipOpenError(QStringLiteral("文件打不开（") + QString::fromLocal8Bit(std::strerror(errno)) +
                       QStringLiteral("）"));
  int code = 0;
  // On success libzip owns the descriptor and closes it with the archive.
  archive_ = zip_fdopen(fd, ZIP_CHECKCONS, &code);
  if (!archive_) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString why = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    throw ZipOpenError(QStringLiteral("不是有效的 ZIP 文件：") + why);
  }
  listEntries();
  // A second descriptor of the same file for the directory's own check.
  const int own = ::open(QFile::encodeName(file.path).constData(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (own < 0 || ::fstat(own, &st) != 0) {
    if (own >= 0) ::close(own);
    // A constructor that throws gets no destructor call, so the archive must be closed by hand
    // before each throw from here on.
    close();
    throw ZipOpenError(QStringLiteral("文件打不开（") + QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral("）"));
  }
  archiveBytes_ = qint64(st.st_size);
  try {
    refuseOverlaps(
        [own](qint64 at, char* into, qint64 size) {
          // pread leaves the file position alone, and a short read, as past the end of the file,
          // counts as failure.
          return at >= 0 && size >= 0 && ::pread(own, into, size_t(size), off_t(at)) == ssize_t(size);
        },
        archiveBytes_);
  } catch (...) {
    ::close(own);
    throw;
  }
  ::close(own);
}

namespace {

// ZIP numbers are little-endian, so the bytes are taken from the last to the first: 50 4b 05 06
// gives 0x06054b50. The quint8 cast keeps a byte above 0x7F from being sign-extended where char is
// signed.
quint64 le(const char* p, int bytes) {
  quint64 v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | quint8(p[i]);
  return v;
}

}  // namespace

void ZipReader::refuseOverlaps(const std::function<bool(qint64, char*, qint64)>& readAt, qint64 archiveBytes) {
  // Closes the archive and returns the error for the caller to throw, since the destructor will
  // not run for a constructor that fails.
  const auto broken = [this] {
    close();
    return ZipOpenError(QStringLiteral("压缩包的目录损坏了"));
  };
  // The end of the central directory, and its zip64 form where it has one.
  const qint64 tail = std::min<qint64>(archiveBytes, 22 + 65535);
  // The end record is 22 bytes plus a comment of at most 65535, so it must start within this tail.
  // The search runs backwards from the last possible place: in a 1000-byte archive without a
  // comment it is found at once, at 978.
  QByteArray end(tail, Qt::Uninitialized);
  if (tail < 22 || !readAt(archiveBytes - tail, end.data(), tail)) throw broken();
  qint64 eocd = -1;
  for (qint64 i = tail - 22; i >= 0 && eocd < 0; --i)
    if (le(end.constData() + i, 4) == 0x06054b50) eocd = i;
  if (eocd < 0) throw broken();
  const char* e = end.constData() + eocd;
  quint64 count = le(e + 10, 2), cdSize = le(e + 12, 4), cdOffset = le(e + 16, 4);
  if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) {
    char locator[20], z64[56];
    // The zip64 locator is the 20 bytes right before the end record. archiveBytes - tail turns the
    // index in the buffer into a place in the archive: with 1000 bytes and the record at 978, it
    // is 958. A negative place is refused by readAt.
    const qint64 at = archiveBytes - tail + eocd - 20;
    if (!readAt(at, locator, 20) || le(locator, 4) != 0x07064b50) throw broken();
    if (!readAt(qint64(le(locator + 8, 8)), z64, 56) || le(z64, 4) != 0x06064b50) throw broken();
    count = le(z64 + 32, 8);
    cdSize = le(z64 + 40, 8);
    cdOffset = le(z64 + 48, 8);
  }
  // The size is compared first so that the unsigned subtraction cannot wrap; the buffer below is
  // allocated only after this bound holds.
  if (cdSize > quint64(archiveBytes) || cdOffset > quint64(archiveBytes) - cdSize) throw broken();
  QByteArray cd(qsizetype(cdSize), Qt::Uninitialized);
  if (!readAt(qint64(cdOffset), cd.data(), qint64(cdSize))) throw broken();
  struct Span {
    quint64 from, to;
  };
  std::vector<Span> spans;
  qsizetype at = 0;
  for (quint64 n = 0; n < count; ++n) {
    if (at + 46 > cd.size() || le(cd.constData() + at, 4) != 0x02014b50) throw broken();
    const char* h = cd.constData() + at;
    quint64 stored = le(h + 20, 4), size = le(h + 24, 4), offset = le(h + 42, 4);
    const qsizetype nameLen = qsizetype(le(h + 28, 2)), extraLen = qsizetype(le(h + 30, 2)), commentLen = qsizetype(le(h + 32, 2));
    if (at + 46 + nameLen + extraLen + commentLen > cd.size()) throw broken();
    // The zip64 extra field carries, in order, what the header marks as too large.
    for (qsizetype x = at + 46 + nameLen; x + 4 <= at + 46 + nameLen + extraLen;) {
      const quint64 id = le(cd.constData() + x, 2), len = le(cd.constData() + x + 2, 2);
      if (id == 0x0001) {
        qsizetype v = x + 4;
        const qsizetype stop = x + 4 + qsizetype(len);
        // The order is the one zip64 fixes, and v moves on only for a field that was marked. If
        // the offset alone is 0xFFFFFFFF, it is therefore read from the first eight bytes. The
        // inflated size is not used later but has to be stepped over.
        for (quint64* field : {&size, &stored, &offset})
          if (*field == 0xFFFFFFFF && v + 8 <= stop && stop <= cd.size()) {
            *field = le(cd.constData() + v, 8);
            v += 8;
          }
      }
      x += 4 + qsizetype(len);
    }
    char local[30];
    if (offset > quint64(archiveBytes) || !readAt(qint64(offset), local, 30) || le(local, 4) != 0x04034b50) throw broken();
    // An entry spans its 30-byte local header, the name and extra field as the local header gives
    // their lengths, and the stored data. At offset 0 with a 5-byte name, no extra field and 100
    // stored bytes it ends at 135.
    const quint64 from = offset, to = offset + 30 + le(local + 26, 2) + le(local + 28, 2) + stored;
    if (to > quint64(archiveBytes)) throw broken();
    spans.push_back({from, to});
    at += 46 + nameLen + extraLen + commentLen;
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  // Sorted by start, comparing neighbours is enough to find an overlap. Spans may touch: after one
  // ending at 135, the next may start at 135 but not at 134.
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].from < spans[i - 1].to) {
      close();
      throw ZipOpenError(QStringLiteral("压缩包里有条目的数据互相重叠（可能是恶意构造的压缩包），已停止读取"));
    }
}

// Appends every entry, folders and links included, so that a position in entries_ is also libzip's
// index. readIndexTo relies on this; skipping an entry here would make it read the wrong one.
void ZipReader::listEntries() {
  const zip_int64_t n = zip_get_num_entries(za(archive_), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za(archive_), zip_uint64_t(i), ZIP_FL_ENC_GUESS, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      close();
      throw ZipOpenError(QStringLiteral("压缩包的目录损坏了"));
    }
    ZipEntry e;
    e.name = QString::fromUtf8(st.name);
    e.isFolder = e.name.endsWith(u'/');
    e.storedBytes = (st.valid & ZIP_STAT_COMP_SIZE) ? qint64(st.comp_size) : 0;
    e.declaredBytes = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
    zip_uint8_t os = 0;
    zip_uint32_t attributes = 0;
    // Archives made on Unix keep the file mode in the upper 16 bits of the attributes; for other
    // systems those bits mean something else, and isLink stays false.
    if (zip_file_get_external_attributes(za(archive_), zip_uint64_t(i), 0, &os, &attributes) == 0 &&
        os == ZIP_OPSYS_UNIX)
      e.isLink = S_ISLNK(attributes >> 16);
    entries_.append(e);
  }
}

// Discarding drops the archive without writing anything. The pointer is cleared so that a second
// call, as from the destructor, does nothing.
void ZipReader::close() {
  if (archive_) zip_discard(za(archive_));
  archive_ = nullptr;
}

ZipReader::~ZipReader() { close(); }

// The first match in archive order wins, and folders and links never match. With `slashes` only
// the stored name is converted, so the caller's name must already use forward slashes:
// "word/document.xml" finds "word\document.xml".
int ZipReader::indexOf(const QString& name, bool slashes) const {
  for (int i = 0; i < entries_.size(); ++i) {
    const ZipEntry& e = entries_[i];
    if (e.isFolder || e.isLink) continue;
    QString n = e.name;
    if (slashes) n.replace(u'\\', u'/');
    if (n == name) return i;
  }
  return -1;
}

bool ZipReader::hasFile(const QString& name, bool slashes) const { return indexOf(name, slashes) >= 0; }

std::optional<QByteArray> ZipReader::read(const QString& name, bool slashes) {
  const int i = indexOf(name, slashes);
  if (i < 0) return std::nullopt;
  return readIndex(i);
}

// The buffer grows with the chunks that passed the caps; nothing is reserved from the declared
// size, which the archive could state at will.
std::optional<QByteArray> ZipReader::readIndex(int index) {
  QByteArray out;
  if (!readIndexTo(index, [&](const char* data, qint64 size) { out.append(data, qsizetype(size)); }))
    return std::nullopt;
  return out;
}

bool ZipReader::readIndexTo(int index, const std::function<void(const char*, qint64)>& sink) {
  if (!archive_ || index < 0 || index >= entries_.size()) return false;
  zip_file_t* file = zip_fopen_index(za(archive_), zip_uint64_t(index), 0);
  if (!file) throw ZipOpenError(QStringLiteral("压缩包里的文件读不出来：") + quoteOutside(entries_[index].name));
  // Closed on every way out, a throwing sink included.
  struct Closer {
    zip_file_t*& file;
    ~Closer() {
      if (file) zip_fclose(file);
    }
  } closer{file};
  // At least 1, because the ratio below divides by it and the header may say 0.
  const qint64 stored = std::max<qint64>(entries_[index].storedBytes, 1);
  qint64 size = 0;
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  for (;;) {
    const zip_int64_t got = zip_fread(file, chunk.get(), kChunk);
    if (got < 0) throw ZipOpenError(QStringLiteral("压缩包里的文件损坏了：") + quoteOutside(entries_[index].name));
    if (got == 0) break;
    size += got;
    // Checked before the sink sees the chunk. With the default limits, 2 MiB out of 10 KiB stored
    // is a ratio of 204 and stops, while the same ratio under 1 MiB passes. For all entries
    // together, a 1 MiB archive may give 100 MiB, and a 10 KiB one the floor of 64 MiB.
    if (size > limits_.maxEntryBytes || inflatedSoFar_ + got > limits_.maxTotalBytes ||
        inflatedSoFar_ + got > std::max(limits_.totalRatioFloorBytes, archiveBytes_ * limits_.maxTotalRatio) ||
        (size > limits_.ratioFloorBytes && size / stored > limits_.maxRatio))
      throw ZipTooLargeError(tooLarge());
    inflatedSoFar_ += got;
    sink(chunk.get(), qint64(got));
  }
  // The CRC is checked by libzip at the end of the read.
  zip_file_t* done = file;
  // The closer holds a reference to this variable, so clearing it prevents a second close; the
  // close is done here because its result matters.
  file = nullptr;
  if (zip_fclose(done) != 0) throw ZipOpenError(QStringLiteral("压缩包里的文件损坏了：") + quoteOutside(entries_[index].name));
  return true;
}

}  // namespace pnd
