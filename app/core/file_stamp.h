#pragma once

#include <QFile>
#include <QString>
#include <cstdint>
#include <sys/stat.h>

namespace pnd {

// One version of a file as the disk tells it: a write through a rename puts
// a new inode in place, a direct write changes the time or the size. A
// missing file has no stamp (`exists` false).
struct FileStamp {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;

  static FileStamp of(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {true, uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
            int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
};

}  // namespace pnd
