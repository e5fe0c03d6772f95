#pragma once
// Legacy Word 97-2003 documents (.doc): our own reader of the compound file
// container and of the main text's piece table. Every structure is outside
// input: chains are followed with repeat detection, every offset is checked
// against the data, and the work is bounded for any bytes.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

namespace pnd {

class DocReadError : public std::runtime_error {
 public:
  explicit DocReadError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// The two refusals a damaged or unusable file ends in.
extern const QString kDocUnreadable;
extern const QString kDocWithoutText;

struct CompoundFileEntry {
  QString name;
  int type = 0;  // 1 storage, 2 stream, 5 root storage
  quint32 start = 0;
  quint32 size = 0;
};

// The container: a FAT of sectors, a directory of named streams, and the
// mini stream for small ones.
class CompoundFileReader {
 public:
  explicit CompoundFileReader(QByteArray bytes);
  // Checks the header, reads the FAT and the directory; DocReadError when
  // the file is no usable container.
  void open();
  // The stream's bytes; none when no stream has that name. A chain that ends
  // early gives a shorter stream.
  std::optional<QByteArray> streamByName(const QString& name) const;
  const QList<CompoundFileEntry>& directory() const { return directory_; }
  int sectorSize() const { return sectorSize_; }

 private:
  quint32 fatEntry(quint32 sector) const;
  bool sectorInside(quint32 sector) const;
  qint64 sectorOffset(quint32 sector) const { return (qint64(sector) + 1) * sectorSize_; }
  void readFat();
  void readDirectory();
  QList<quint32> followChain(quint32 start) const;
  QByteArray readRegularStream(quint32 start, quint32 size) const;
  QByteArray readMiniStream(quint32 start, quint32 size) const;
  std::vector<quint32> readMiniFat() const;

  QByteArray bytes_;
  int sectorSize_ = 512;
  int miniSectorSize_ = 64;
  quint32 sectorCount_ = 0;
  // The FAT as copied from the file; entries past it up to fatSize_ are 0.
  std::vector<quint32> fat_;
  quint64 fatSize_ = 0;
  QList<CompoundFileEntry> directory_;
};

// The document's main text; throws DocReadError with one of the two
// refusals above.
QString extractDocText(const QByteArray& bytes);

}  // namespace pnd
