#include "transfer/zip_reader.h"

#include "transfer/outside_text.h"

#include <QFile>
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

constexpr zip_uint64_t kChunk = 64 * 1024;

QString tooLarge() { return QStringLiteral("压缩包里的文件解压后太大（可能是恶意构造的压缩包），已停止读取。"); }

}  // namespace

ZipReader::ZipReader(QByteArray bytes, ZipLimits limits) : bytes_(std::move(bytes)), limits_(limits) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes_.constData(), zip_uint64_t(bytes_.size()), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    throw ZipOpenError(QStringLiteral("不是有效的 ZIP 文件"));
  }
  archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive_) {
    zip_source_free(source);
    const QString why = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    throw ZipOpenError(QStringLiteral("不是有效的 ZIP 文件：") + why);
  }
  zip_error_fini(&error);
  listEntries();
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
}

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
    if (zip_file_get_external_attributes(za(archive_), zip_uint64_t(i), 0, &os, &attributes) == 0 &&
        os == ZIP_OPSYS_UNIX)
      e.isLink = S_ISLNK(attributes >> 16);
    entries_.append(e);
  }
}

void ZipReader::close() {
  if (archive_) zip_discard(za(archive_));
  archive_ = nullptr;
}

ZipReader::~ZipReader() { close(); }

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
  const qint64 stored = std::max<qint64>(entries_[index].storedBytes, 1);
  qint64 size = 0;
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  for (;;) {
    const zip_int64_t got = zip_fread(file, chunk.get(), kChunk);
    if (got < 0) throw ZipOpenError(QStringLiteral("压缩包里的文件损坏了：") + quoteOutside(entries_[index].name));
    if (got == 0) break;
    size += got;
    if (size > limits_.maxEntryBytes || inflatedSoFar_ + got > limits_.maxTotalBytes ||
        (size > limits_.ratioFloorBytes && size / stored > limits_.maxRatio))
      throw ZipTooLargeError(tooLarge());
    inflatedSoFar_ += got;
    sink(chunk.get(), qint64(got));
  }
  // The CRC is checked by libzip at the end of the read.
  zip_file_t* done = file;
  file = nullptr;
  if (zip_fclose(done) != 0) throw ZipOpenError(QStringLiteral("压缩包里的文件损坏了：") + quoteOutside(entries_[index].name));
  return true;
}

}  // namespace pnd
