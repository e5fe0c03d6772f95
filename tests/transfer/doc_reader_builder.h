/*
 * Builds .doc files in memory, so that a test can state exactly what a reader should find and then
 * damage one field. docStreams() lays out the WordDocument and table streams from a DocShape,
 * buildCompound() packs any streams into a compound file, and buildDoc() joins the two. Sector
 * numbers are positions in one growing list, so the order in which chains are added fixes the
 * layout: streams, mini stream, mini FAT, directory and last the FAT. BuiltCompound keeps the
 * positions a test needs to patch the bytes afterwards.
 */
#pragma once

// Compound files and Word 97 documents built byte by byte for the reader's
// tests: the streams, the FAT, the directory, the mini stream and its FAT,
// and a main text of pieces, with handles to hurt each structure.

#include <QByteArray>
#include <QList>
#include <QString>
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace pnd::test {

constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kFreeSector = 0xFFFFFFFF;
constexpr quint32 kFatSector = 0xFFFFFFFD;

// Writes the low byte first over bytes that must already exist; neither put function makes the
// array longer.
inline void putU16(QByteArray& b, qsizetype at, quint16 v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char(v >> 8);
}
inline void putU32(QByteArray& b, qsizetype at, quint32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
inline void padTo(QByteArray& b, qsizetype n) {
  if (b.size() < n) b.append(QByteArray(n - b.size(), '\0'));
}
inline void appendU32(QByteArray& b, quint32 v) {
  b.resize(b.size() + 4);
  putU32(b, b.size() - 4, v);
}

struct CompoundStream {
  QString name;
  QByteArray data;
};

struct BuiltCompound {
  QByteArray bytes;
  int sectorSize = 512;
  quint32 firstFatSector = 0;  // the FAT sectors are the last ones
  // A stream placed in the mini stream has no entry here, and an empty one is entered with
  // kEndOfChain.
  std::map<QString, quint32> starts;  // each regular stream's first sector
  quint32 directoryStart = 0;
  quint32 miniFatStart = kEndOfChain;

  // The header fills one whole sector before sector 0, so with 512-byte sectors sector 2 starts at
  // byte 1536.
  qsizetype sectorOffset(quint32 s) const { return (qsizetype(s) + 1) * sectorSize; }
  // Makes the FAT send `sector` on to `next`.
  void setFat(quint32 sector, quint32 next) {
    // A 512-byte FAT sector holds 128 entries, so sector 130 is entry 2 of the second one. This
    // works because the FAT sectors lie next to each other.
    const quint32 perSector = quint32(sectorSize) / 4;
    putU32(bytes, sectorOffset(firstFatSector + sector / perSector) + 4 * (sector % perSector), next);
  }
};

// Streams below 4,096 bytes go to the mini stream unless `allowMini` is off.
inline BuiltCompound buildCompound(const QList<CompoundStream>& streams, int sectorShift = 9, bool allowMini = true) {
  BuiltCompound out;
  const int ss = 1 << sectorShift;
  out.sectorSize = ss;
  std::vector<QByteArray> sectors;
  std::vector<quint32> fat;
  // Cuts the data into sectors and links them; 1300 bytes take three sectors of 512, the last one
  // padded. Both lists grow together, so an index into fat is also a sector number.
  auto addChain = [&](const QByteArray& data) -> quint32 {
    if (data.isEmpty()) return kEndOfChain;
    const quint32 start = quint32(sectors.size());
    const qsizetype n = (data.size() + ss - 1) / ss;
    for (qsizetype k = 0; k < n; ++k) {
      QByteArray s = data.mid(k * ss, ss);
      padTo(s, ss);
      sectors.push_back(s);
      fat.push_back(k + 1 < n ? start + quint32(k) + 1 : kEndOfChain);
    }
    return start;
  };
  QByteArray mini;
  std::vector<quint32> miniFat;
  std::vector<std::pair<quint32, quint32>> placed;  // start, size
  for (const CompoundStream& s : streams) {
    if (allowMini && !s.data.isEmpty() && s.data.size() < 4096) {
      // Mini sectors have 64 bytes: a stream of 300 bytes takes five and is padded to 320, but its
      // size is recorded as 300 so that a reader can drop the padding.
      const quint32 start = quint32(mini.size() / 64);
      const qsizetype n = (s.data.size() + 63) / 64;
      for (qsizetype k = 0; k < n; ++k) miniFat.push_back(k + 1 < n ? start + quint32(k) + 1 : kEndOfChain);
      QByteArray padded = s.data;
      padTo(padded, n * 64);
      mini += padded;
      placed.push_back({start, quint32(s.data.size())});
    } else {
      const quint32 start = addChain(s.data);
      out.starts[s.name] = start;
      placed.push_back({start, quint32(s.data.size())});
    }
  }
  // The mini stream is itself stored as a regular chain, and the root entry carries its start and
  // size.
  const quint32 rootStart = addChain(mini);
  QByteArray miniFatBytes;
  for (quint32 v : miniFat) appendU32(miniFatBytes, v);
  // Filled up with free marks here because the zeros of addChain() would read as links to mini
  // sector 0.
  if (!miniFatBytes.isEmpty())
    while (miniFatBytes.size() % ss) appendU32(miniFatBytes, kFreeSector);
  out.miniFatStart = addChain(miniFatBytes);
  QByteArray dir;
  auto entry = [&](const QString& name, int type, quint32 start, quint32 size) {
    QByteArray e(128, '\0');
    // A name holds at most 31 units, and its length is stored in bytes with the closing zero
    // included: "Data" gives 10.
    const qsizetype units = std::min<qsizetype>(name.size(), 31);
    for (qsizetype i = 0; i < units; ++i) putU16(e, 2 * i, name[i].unicode());
    putU16(e, 64, quint16(2 * units + 2));
    e[66] = char(type);
    // Both siblings and the child are marked as none, so the entries form no tree and can be found
    // only by going through the directory in order.
    putU32(e, 68, kFreeSector);
    putU32(e, 72, kFreeSector);
    putU32(e, 76, kFreeSector);
    putU32(e, 116, start);
    putU32(e, 120, size);
    dir += e;
  };
  entry(QStringLiteral("Root Entry"), 5, rootStart, quint32(mini.size()));
  for (size_t i = 0; i < placed.size(); ++i) entry(streams[qsizetype(i)].name, 2, placed[i].first, placed[i].second);
  while (dir.size() % ss) dir += QByteArray(128, '\0');
  out.directoryStart = addChain(dir);
  // The FAT sectors go last and describe themselves too.
  const quint32 perSector = quint32(ss) / 4;
  // The FAT also has to cover its own sectors. With 128 entries each, 127 other sectors fit with
  // one FAT sector, but 128 need two.
  quint32 fatCount = 1;
  while (quint64(sectors.size() + fatCount) > quint64(fatCount) * perSector) ++fatCount;
  out.firstFatSector = quint32(sectors.size());
  for (quint32 k = 0; k < fatCount; ++k) fat.push_back(kFatSector);
  fat.resize(size_t(fatCount) * perSector, kFreeSector);
  for (quint32 k = 0; k < fatCount; ++k) {
    QByteArray s;
    for (quint32 j = 0; j < perSector; ++j) appendU32(s, fat[k * perSector + j]);
    sectors.push_back(s);
  }
  QByteArray header(512, '\0');
  header.replace(0, 8, QByteArray::fromHex("D0CF11E0A1B11AE1"));
  putU16(header, 24, 0x3E);
  // Major version 4 goes with 4096-byte sectors and version 3 with 512-byte ones.
  putU16(header, 26, sectorShift == 12 ? 4 : 3);
  putU16(header, 28, 0xFFFE);
  putU16(header, 30, quint16(sectorShift));
  putU16(header, 32, 6);
  putU32(header, 44, fatCount);
  putU32(header, 48, out.directoryStart);
  // The same limit as in the test for small streams above; a reader uses it to decide where a
  // stream lies, so the two must agree.
  putU32(header, 56, 4096);
  putU32(header, 60, out.miniFatStart);
  putU32(header, 64, quint32(miniFatBytes.size() / ss));
  putU32(header, 68, kEndOfChain);
  // The header has room for 109 FAT sectors and no DIFAT chain follows, so a built file must not
  // need more than that.
  for (int i = 0; i < 109; ++i) putU32(header, 76 + 4 * i, quint32(i) < fatCount ? out.firstFatSector + quint32(i) : kFreeSector);
  // With 4096-byte sectors the header grows to a full sector, as sectorOffset() expects.
  padTo(header, ss);
  out.bytes = header;
  for (const QByteArray& s : sectors) out.bytes += s;
  return out;
}

// One piece of the main text: bytes of one character each (compressed) or
// UTF-16LE.
struct DocPiece {
  QByteArray bytes;
  bool compressed = false;
  quint32 chars() const { return quint32(compressed ? bytes.size() : bytes.size() / 2); }
};

inline DocPiece compressedPiece(const QByteArray& b) { return {b, true}; }
inline DocPiece utf16Piece(const QString& s) {
  QByteArray b;
  // Counts in UTF-16 units, so a character outside the basic plane adds two to the piece's length.
  for (QChar c : s) {
    b += char(c.unicode() & 0xFF);
    b += char(c.unicode() >> 8);
  }
  return {b, false};
}

struct DocShape {
  QList<DocPiece> pieces;
  std::optional<quint32> ccpText;  // default: every piece's characters
  quint16 nFib = 193;
  // The flag and the stream's name are set separately, so a test can make the flag name a table
  // that does not exist.
  bool oneTable = true;                               // the flag fWhichTblStm
  QString tableName = QStringLiteral("1Table");       // the stream's real name
  qsizetype wordDocumentSize = 0;                     // padded to at least this
  int sectorShift = 9;
  std::optional<quint32> lcbClx;
};

// The WordDocument and table streams of a document of those pieces.
inline QList<CompoundStream> docStreams(const DocShape& shape) {
  QByteArray word(512, '\0');
  putU16(word, 0, 0xA5EC);
  putU16(word, 2, shape.nFib);
  putU16(word, 10, shape.oneTable ? 0x0200 : 0);
  // For n pieces there are n + 1 character positions and n descriptors of 8 bytes, so two pieces
  // take 12 + 16 = 28 bytes.
  QByteArray cps, pcds;
  quint32 cp = 0;
  for (const DocPiece& p : shape.pieces) {
    appendU32(cps, cp);
    cp += p.chars();
    const quint32 at = quint32(word.size());
    word += p.bytes;
    QByteArray pcd(8, '\0');
    // A compressed piece stores its offset doubled with bit 30 set; the first piece, at byte 512,
    // gives 0x40000400.
    putU32(pcd, 2, p.compressed ? (at * 2) | 0x40000000u : at);
    pcds += pcd;
  }
  appendU32(cps, cp);
  // The padding comes after the pieces, so the offsets already written stay right.
  padTo(word, shape.wordDocumentSize);
  putU32(word, 76, shape.ccpText.value_or(cp));
  QByteArray table("\x01\x02\x00zz", 5);  // one Prc to step over
  const qsizetype clxStart = 0;
  table += '\x02';
  appendU32(table, quint32(cps.size() + pcds.size()));
  table += cps + pcds;
  putU32(word, 418, quint32(clxStart));
  putU32(word, 422, shape.lcbClx.value_or(quint32(table.size())));
  return {{QStringLiteral("WordDocument"), word}, {shape.tableName, table}};
}

inline QByteArray buildDoc(const DocShape& shape) {
  return buildCompound(docStreams(shape), shape.sectorShift).bytes;
}

}  // namespace pnd::test
