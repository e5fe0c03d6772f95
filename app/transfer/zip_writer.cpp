/*
 * Builds a whole archive in a memory buffer through libzip, reads the bytes back, and can put them
 * on disk with a durable write. Entries are first only registered; libzip compresses them when the
 * archive is closed, and the buffer can be read only after that. A failure at any step frees what
 * libzip still holds and comes back as text, not as an exception.
 */
#include "transfer/zip_writer.h"

#include "core/atomic_write.h"

#include <QFile>
#include <zip.h>

namespace pnd {

namespace {

QString zipErrorText(zip_error_t* error) { return QString::fromUtf8(zip_error_strerror(error)); }

}  // namespace

std::optional<QByteArray> encodeZipArchive(const QList<ZipWriteEntry>& entries, QString* why) {
  QString dummy;
  // Lets the code below write the reason without asking each time whether the caller wanted it.
  QString& failureText = why ? *why : dummy;
  auto fail = [&failureText](const QString& text) -> std::optional<QByteArray> {
    failureText = text;
    return std::nullopt;
  };
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) {
    const QString text = zipErrorText(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) {
    const QString text = zipErrorText(&error);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);
  // The source outlives the archive's close so the bytes can be read back.
  zip_source_keep(buffer);
  std::optional<QString> failure;
  for (const ZipWriteEntry& e : entries) {
    // The content is not copied: libzip reads it during zip_close, so `entries` must stay
    // unchanged until then.
    zip_source_t* data = zip_source_buffer(archive, e.second.constData(), zip_uint64_t(e.second.size()), 0);
    if (!data) {
      failure = QString::fromUtf8(zip_strerror(archive));
      break;
    }
    // A name that occurs twice replaces the earlier entry, so the last content wins. The archive
    // takes over `data` only on success, hence the free in the failure branch.
    const zip_int64_t index = zip_file_add(archive, e.first.toUtf8().constData(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(data);
      failure = QString::fromUtf8(zip_strerror(archive));
      break;
    }
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 6);
    // A plain file readable by all (rw-r--r--), whoever unpacks it.
    zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(0100644) << 16);
  }
  if (failure) {
    // Discarding gives up the archive's hold on the buffer, and the free gives up the one taken by
    // zip_source_keep; both are needed.
    zip_discard(archive);
    zip_source_free(buffer);
    return fail(*failure);
  }
  // When closing fails the archive is still ours and has to be discarded.
  if (zip_close(archive) != 0) {
    failure = QString::fromUtf8(zip_strerror(archive));
    zip_discard(archive);
    zip_source_free(buffer);
    return fail(*failure);
  }
  QByteArray bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(buffer) == 0) {
    bytes.resize(qsizetype(st.size));
    const zip_int64_t got = zip_source_read(buffer, bytes.data(), st.size);
    zip_source_close(buffer);
    if (got != zip_int64_t(st.size)) failure = QStringLiteral("压缩包读回不完整");
  } else {
    failure = QStringLiteral("压缩包读不回来");
  }
  zip_source_free(buffer);
  if (failure) return fail(*failure);
  return bytes;
}

// An empty result means success here, the reverse of encodeZipArchive, where it means failure.
std::optional<QString> writeZipFile(const QString& path, const QList<ZipWriteEntry>& entries) {
  // Built in memory, then written durably: a half-written package never
  // stands under the final name.
  QString why;
  const std::optional<QByteArray> bytes = encodeZipArchive(entries, &why);
  if (!bytes) return why;
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  if (auto f = writeFileDurably(path, *bytes, options)) return f->text();
  return std::nullopt;
}

}  // namespace pnd
