/*
 * Pulls the plain text out of an old binary Word document held in memory. CompoundFileReader opens
 * the container: open reads the FAT, then the directory, whose chain needs the FAT, and
 * streamByName can be used after that. readDocText takes the header fields from the WordDocument
 * stream and finds the piece table in the table stream; textFromPieces then decodes the pieces
 * through DocCharFilter and has cleanDocText tidy the result. Chain walks stop at a repeated
 * sector, so a looped chain ends. Refusals leave as DocReadError with a message for the writer.
 */
#include "transfer/doc_reader.h"

#include <QChar>
#include <algorithm>

namespace pnd {

const QString kDocUnreadable = QStringLiteral(
    "这个 .doc 打不开（可能不是 Word 97-2003 文档，或者文件已损坏）—— 用 Word / WPS 另存为 .docx 再试。");
const QString kDocWithoutText = QStringLiteral("这个 .doc 里没找到正文 —— 用 Word / WPS 另存为 .docx 再试。");

namespace {

// Sector numbers from here up mean end of chain, free, FAT or DIFAT sector.
constexpr quint32 kSpecialSector = 0xFFFFFFFA;
// These caps bound what a damaged file can ask for: FAT entries, bytes per stream and characters
// of text.
constexpr quint32 kMaxFatEntries = 4194304;
constexpr quint32 kMaxStreamSize = 256000000;
constexpr qsizetype kMaxTextChars = 50000000;

[[noreturn]] void refuseDoc(const QString& message) { throw DocReadError(message); }

// Reads little-endian and refuses the document when the two bytes do not lie inside the buffer.
// The offset is 64 bits wide, so sums made from 32-bit file values do not wrap before the check.
quint16 u16(const QByteArray& b, qint64 at) {
  if (at < 0 || at + 2 > b.size()) refuseDoc(kDocUnreadable);
  const auto* p = reinterpret_cast<const uchar*>(b.constData()) + at;
  return quint16(p[0] | (p[1] << 8));
}

quint32 u32(const QByteArray& b, qint64 at) {
  if (at < 0 || at + 4 > b.size()) refuseDoc(kDocUnreadable);
  const auto* p = reinterpret_cast<const uchar*>(b.constData()) + at;
  return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// A set of visited sector numbers below a known bound.
class Visited {
 public:
  explicit Visited(quint64 bound) : seen_(size_t(bound), false) {}
  // False when it was seen before (or lies past the bound).
  bool first(quint64 n) {
    if (n >= seen_.size() || seen_[size_t(n)]) return false;
    seen_[size_t(n)] = true;
    return true;
  }

 private:
  std::vector<bool> seen_;
};

}  // namespace

CompoundFileReader::CompoundFileReader(QByteArray bytes) : bytes_(std::move(bytes)) {}

// A sector cut off by the end of the file counts as outside, so the table readers may read a full
// sector once this holds.
bool CompoundFileReader::sectorInside(quint32 sector) const {
  return sectorOffset(sector) + sectorSize_ <= bytes_.size();
}

quint32 CompoundFileReader::fatEntry(quint32 sector) const {
  return sector < fat_.size() ? fat_[sector] : 0;
}

void CompoundFileReader::open() {
  static const QByteArray signature = QByteArray::fromHex("D0CF11E0A1B11AE1");
  if (bytes_.size() < 512 || !bytes_.startsWith(signature)) refuseDoc(kDocUnreadable);
  const quint16 shift = u16(bytes_, 30), miniShift = u16(bytes_, 32);
  if (shift < 9 || shift > 12 || miniShift < 3 || miniShift > 12) refuseDoc(kDocUnreadable);
  sectorSize_ = 1 << shift;
  miniSectorSize_ = 1 << miniShift;
  // The header takes up the first sector-sized block and has no number: 5120 bytes in 512-byte
  // sectors give 10 - 1 = 9 sectors.
  const qint64 count = bytes_.size() / sectorSize_ - 1;
  if (count < 1) refuseDoc(kDocUnreadable);
  sectorCount_ = quint32(std::min<qint64>(count, kSpecialSector));
  readFat();
  readDirectory();
  if (directory_.isEmpty()) refuseDoc(kDocUnreadable);
}

void CompoundFileReader::readFat() {
  const quint32 perSector = quint32(sectorSize_) / 4;
  const quint32 maxFatSectors = kMaxFatEntries / perSector;
  QList<quint32> fatSectors;
  for (int i = 0; i < 109; ++i)
    if (const quint32 s = u32(bytes_, 76 + 4 * i); s < kSpecialSector) fatSectors.append(s);
  // The DIFAT chain lists the FAT sectors past the header's 109.
  Visited visited(sectorCount_);
  quint32 difat = u32(bytes_, 68);
  // The last four bytes of a DIFAT sector link to the next one, so a 512-byte sector lists 127 FAT
  // sectors, not 128. Entries found so far stay in use when the chain breaks off.
  for (quint64 steps = 0; difat < kSpecialSector && steps <= sectorCount_; ++steps) {
    if (difat >= sectorCount_ || quint32(fatSectors.size()) >= maxFatSectors || !sectorInside(difat) ||
        !visited.first(difat))
      break;
    const qint64 at = sectorOffset(difat);
    for (quint32 j = 0; j + 1 < perSector; ++j)
      if (const quint32 s = u32(bytes_, at + 4 * j); s < kSpecialSector) fatSectors.append(s);
    difat = u32(bytes_, at + sectorSize_ - 4);
  }
  if (fatSectors.isEmpty()) refuseDoc(kDocUnreadable);
  // The header's count is taken if it lies between 1 and the number found. With 3 found, a
  // declared 2 gives 2, while a declared 0 or 7 gives 3.
  const quint32 declared = u32(bytes_, 44);
  quint32 taken = declared >= 1 && declared <= quint32(fatSectors.size()) ? declared : quint32(fatSectors.size());
  taken = std::min(taken, maxFatSectors);
  // Covers the taken sectors even when the file ends early and fat_ is shorter. Chain walks test
  // against fatSize_, so a number between the two sizes still has an entry, read as 0.
  fatSize_ = quint64(taken) * perSector;
  // Only what the file holds is copied; the rest of the FAT stays 0, which
  // fatEntry gives without storing it.
  fat_.clear();
  for (quint32 k = 0; k < taken; ++k) {
    const quint32 s = fatSectors[k];
    if (!sectorInside(s)) break;
    const qint64 at = sectorOffset(s);
    for (quint32 j = 0; j < perSector; ++j) fat_.push_back(u32(bytes_, at + 4 * j));
  }
}

// Collects sector numbers until an end mark, a number outside the file or the FAT, or a repeat. A
// broken chain gives the part before the break instead of an error.
QList<quint32> CompoundFileReader::followChain(quint32 start) const {
  QList<quint32> chain;
  Visited visited(sectorCount_);
  for (quint32 s = start; s < kSpecialSector && s < sectorCount_;) {
    if (!visited.first(s)) break;
    chain.append(s);
    if (s >= fatSize_) break;
    const quint32 next = fatEntry(s);
    if (next == s) break;
    s = next;
  }
  return chain;
}

void CompoundFileReader::readDirectory() {
  directory_.clear();
  for (const quint32 s : followChain(u32(bytes_, 48))) {
    if (!sectorInside(s)) break;
    const qint64 at = sectorOffset(s);
    for (int k = 0; k < sectorSize_ / 128; ++k) {
      const qint64 e = at + 128 * k;
      const int type = uchar(bytes_.at(e + 66));
      // Storage, stream and root entries are kept; the root is needed later to find the mini
      // stream.
      if (type != 1 && type != 2 && type != 5) continue;
      CompoundFileEntry entry;
      // The length is in bytes and counts the closing null: "1Table" has 14, so i runs from 0 to
      // 10 and gives six characters.
      const int length = std::min<int>(u16(bytes_, e + 64), 64);
      for (int i = 0; i + 2 <= length - 2; i += 2) entry.name += QChar(u16(bytes_, e + i));
      entry.type = type;
      entry.start = u32(bytes_, e + 116);
      entry.size = std::min(u32(bytes_, e + 120), kMaxStreamSize);
      directory_.append(entry);
    }
  }
}

// nullopt means there is no such stream, an empty array that its size is 0. Streams below the
// header's cutoff live in the mini stream: with a cutoff of 4096, one of 4095 bytes is read there
// and one of 4096 through the FAT.
std::optional<QByteArray> CompoundFileReader::streamByName(const QString& name) const {
  const auto it = std::find_if(directory_.begin(), directory_.end(),
                               [&](const CompoundFileEntry& e) { return e.type == 2 && e.name == name; });
  if (it == directory_.end()) return std::nullopt;
  if (it->size == 0) return QByteArray();
  const quint32 cutoff = u32(bytes_, 56);
  if (cutoff != 0 && it->size < cutoff) return readMiniStream(it->start, it->size);
  return readRegularStream(it->start, it->size);
}

// Copies sector by sector: 1000 bytes in 512-byte sectors come as 512 and 488. A chain that ends
// early gives a shorter array, so callers must check the size they get.
QByteArray CompoundFileReader::readRegularStream(quint32 start, quint32 size) const {
  QByteArray out;
  out.reserve(qsizetype(std::min<qint64>(size, bytes_.size())));
  Visited visited(sectorCount_);
  for (quint32 s = start; out.size() < qint64(size) && s < kSpecialSector && s < sectorCount_;) {
    if (!visited.first(s)) break;
    const qint64 at = sectorOffset(s);
    if (at >= bytes_.size()) break;
    const qint64 take = std::min({qint64(sectorSize_), qint64(size) - out.size(), bytes_.size() - at});
    if (take <= 0) break;
    out.append(bytes_.constData() + at, qsizetype(take));
    if (s >= fatSize_) break;
    s = fatEntry(s);
  }
  return out;
}

std::vector<quint32> CompoundFileReader::readMiniFat() const {
  const quint32 count = u32(bytes_, 64), first = u32(bytes_, 60);
  std::vector<quint32> out;
  if (count == 0 || first >= kSpecialSector) return out;
  const quint32 perSector = quint32(sectorSize_) / 4;
  // The header's count is held to the sectors in the file and to the entry cap, since it decides
  // how long the loop may run.
  const quint32 most = std::min({sectorCount_, count, kMaxFatEntries / perSector});
  Visited visited(sectorCount_);
  quint32 read = 0;
  for (quint32 s = first; read < most && s < kSpecialSector && s < sectorCount_; ++read) {
    if (!visited.first(s) || !sectorInside(s)) break;
    const qint64 at = sectorOffset(s);
    for (quint32 j = 0; j < perSector; ++j) out.push_back(u32(bytes_, at + 4 * j));
    if (s >= fatSize_) break;
    s = fatEntry(s);
  }
  return out;
}

QByteArray CompoundFileReader::readMiniStream(quint32 start, quint32 size) const {
  const auto root = std::find_if(directory_.begin(), directory_.end(),
                                 [](const CompoundFileEntry& e) { return e.type == 5; });
  if (root == directory_.end()) refuseDoc(kDocUnreadable);
  // The mini stream is itself a regular stream owned by the root entry; small streams are slices
  // of it, chained through the mini FAT.
  const QByteArray mini = readRegularStream(root->start, root->size);
  const std::vector<quint32> miniFat = readMiniFat();
  if (miniFat.empty()) refuseDoc(kDocUnreadable);
  QByteArray out;
  out.reserve(qsizetype(std::min<qint64>(size, mini.size())));
  // The extra one makes room for a last mini sector that is cut short.
  Visited visited(quint64(mini.size()) / quint64(miniSectorSize_) + 1);
  for (quint32 m = start; out.size() < qint64(size) && m < kSpecialSector;) {
    const qint64 at = qint64(m) * miniSectorSize_;
    if (at >= mini.size() || !visited.first(m)) break;
    const qint64 take = std::min({qint64(miniSectorSize_), qint64(size) - out.size(), mini.size() - at});
    if (take <= 0) break;
    out.append(mini.constData() + at, qsizetype(take));
    if (m >= miniFat.size()) break;
    m = miniFat[m];
  }
  return out;
}

namespace {

// The PlcPcd inside the CLX: Prc entries are skipped, the Pcdt holds it.
std::optional<QByteArray> findPieceTable(const QByteArray& clx) {
  for (qint64 i = 0; i < clx.size();) {
    const uchar kind = uchar(clx.at(i));
    if (kind == 0x01) {
      if (clx.size() - i < 3) return std::nullopt;
      // Steps over the kind byte, the two length bytes and the data: a length of 10 moves i on by
      // 13.
      i += 3 + u16(clx, i + 1);
      continue;
    }
    if (kind != 0x02 || clx.size() - i < 5) return std::nullopt;
    const quint32 lcb = u32(clx, i + 1);
    if (lcb < 4 || i + 5 >= clx.size()) return std::nullopt;
    const QByteArray plc = clx.mid(i + 5, qsizetype(std::min<qint64>(lcb, clx.size() - (i + 5))));
    if (plc.size() < 4) return std::nullopt;
    return plc;
  }
  return std::nullopt;
}

char16_t decodeCompressedByte(uchar b) {
  // 0x80-0x9F as Windows-1252 has them; its five unassigned bytes stay as
  // they are (and are dropped by the filter).
  static constexpr char16_t high[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  // 0x93 picks high[0x13], which is 0x201C, the left double quote. Bytes outside the range equal
  // their code point.
  return b >= 0x80 && b <= 0x9F ? high[b - 0x80] : char16_t(b);
}

// Field marks and Word's special characters. The field state is carried
// from one piece to the next: a field whose instruction starts in one piece
// and ends in another must still leave only its shown result.
class DocCharFilter {
 public:
  explicit DocCharFilter(QString& out) : out_(out) {}
  // False once the text is full.
  bool put(char16_t c) {
    // A field runs 0x13, instruction, 0x14, result, 0x15: from 0x13 PAGE 0x14 7 0x15 just the 7 is
    // kept. The state around the field is saved here and restored at 0x15, so text after a nested
    // field is treated as before it.
    if (c == 0x13) {
      stack_.push_back(inInstruction_);
      inInstruction_ = true;
      return true;
    }
    if (c == 0x14) {
      inInstruction_ = false;
      return true;
    }
    if (c == 0x15) {
      // A stray end mark finds the stack empty and switches back to visible text.
      inInstruction_ = !stack_.empty() && stack_.back();
      if (!stack_.empty()) stack_.pop_back();
      return true;
    }
    if (inInstruction_) return true;
    switch (c) {
      case 0x0D: case 0x0B: case 0x0C: case 0x0A: case 0x07: c = u'\n'; break;
      case 0x09: break;
      case 0x1E: c = u'-'; break;
      case 0xA0: c = u' '; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF) return true;
    }
    out_ += QChar(c);
    return out_.size() < kMaxTextChars;
  }

 private:
  QString& out_;
  bool inInstruction_ = false;
  std::vector<bool> stack_;
};

bool isTrimmedSpace(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }

// Spaces and tabs before a line end go, three or more line ends become
// two, and the text is trimmed.
QString cleanDocText(const QString& raw) {
  QString out;
  out.reserve(raw.size());
  for (const QChar c : raw) {
    if (c == u'\n') {
      qsizetype n = out.size();
      while (n > 0 && (out[n - 1] == u' ' || out[n - 1] == u'\t')) --n;
      out.truncate(n);
      // Two line ends in a row are already there, so a third is dropped: "a \n\n\nb" becomes
      // "a\n\nb".
      if (out.endsWith(QLatin1String("\n\n"))) continue;
    } else if (c.unicode() == 0) {
      continue;
    }
    out += c;
  }
  qsizetype start = 0, end = out.size();
  while (start < end && isTrimmedSpace(out[start])) ++start;
  while (end > start && isTrimmedSpace(out[end - 1])) --end;
  return out.mid(start, end - start);
}

QString textFromPieces(const QByteArray& plc, const QByteArray& doc, quint32 ccpText) {
  // n pieces take n + 1 positions of 4 bytes and n descriptors of 8, so 12n + 4 bytes: 28 bytes
  // hold 2 pieces, with the descriptors starting at 12.
  const qint64 n = (plc.size() - 4) / 12;
  if (n < 1) refuseDoc(kDocWithoutText);
  QString raw;
  DocCharFilter filter(raw);
  for (qint64 i = 0; i < n; ++i) {
    const quint32 cpStart = u32(plc, 4 * i), cpEnd = u32(plc, 4 * (i + 1));
    // ccpText is the length of the main text, which comes first; footnotes, headers and the like
    // follow it and are skipped. A piece that crosses the end is cut there.
    if (cpStart >= ccpText || cpStart >= cpEnd) continue;
    const qint64 chars = qint64(std::min(ccpText, cpEnd)) - cpStart;
    const qint64 descriptor = 4 * (n + 1) + 8 * i;
    if (descriptor + 8 > plc.size()) break;
    const quint32 fc = u32(plc, descriptor + 2);
    const bool compressed = fc & 0x40000000u;
    const qint64 position = fc & 0x3FFFFFFFu;
    // Compressed pieces hold one byte per character and store twice their offset: fc 0x40001000
    // starts at byte 0x800, while 0x00001000 starts at 0x1000 with two bytes per character.
    const qint64 start = compressed ? position / 2 : position;
    if (start >= doc.size()) continue;
    const qint64 length = std::min(compressed ? chars : 2 * chars, doc.size() - start);
    if (length <= 0) continue;
    const auto* p = reinterpret_cast<const uchar*>(doc.constData()) + start;
    bool more = true;
    if (compressed) {
      for (qint64 k = 0; k < length && more; ++k) more = filter.put(decodeCompressedByte(p[k]));
    } else {
      for (qint64 k = 0; k + 1 < length && more; k += 2) more = filter.put(char16_t(p[k] | (p[k + 1] << 8)));
    }
    if (!more) break;
  }
  return cleanDocText(raw);
}

QString readDocText(const QByteArray& bytes) {
  CompoundFileReader container(bytes);
  container.open();
  const auto doc = container.streamByName(QStringLiteral("WordDocument"));
  // 426 bytes reach to the end of the last header field read below, the four bytes at 422.
  if (!doc || doc->size() < 426 || u16(*doc, 0) != 0xA5EC || u16(*doc, 2) < 193) refuseDoc(kDocUnreadable);
  const bool one = u16(*doc, 10) & 0x0200;
  // The flag names the table stream in use; the other name is tried when that one is absent.
  auto table = container.streamByName(one ? QStringLiteral("1Table") : QStringLiteral("0Table"));
  if (!table) table = container.streamByName(one ? QStringLiteral("0Table") : QStringLiteral("1Table"));
  if (!table) refuseDoc(kDocUnreadable);
  const quint32 ccpText = u32(*doc, 76), fcClx = u32(*doc, 418), lcbClx = u32(*doc, 422);
  if (lcbClx < 4 || qint64(fcClx) >= table->size()) refuseDoc(kDocUnreadable);
  const QByteArray clx = table->mid(qsizetype(fcClx), qsizetype(std::min<qint64>(lcbClx, table->size() - fcClx)));
  const auto plc = findPieceTable(clx);
  if (!plc) refuseDoc(kDocUnreadable);
  // Comes after the structural checks, so a damaged file gets the unreadable message and a
  // well-formed one without text gets this one.
  if (ccpText == 0) refuseDoc(kDocWithoutText);
  const QString text = textFromPieces(*plc, *doc, ccpText);
  if (text.isEmpty()) refuseDoc(kDocWithoutText);
  return text;
}

}  // namespace

QString extractDocText(const QByteArray& bytes) {
  try {
    return readDocText(bytes);
  } catch (const DocReadError&) {
    // Passed on unchanged, so the message for a document without text is not replaced by the
    // general one.
    throw;
  } catch (...) {
    // Whatever else went wrong while reading (memory included) is the
    // general refusal: the writer's import fails cleanly.
    throw DocReadError(kDocUnreadable);
  }
}

}  // namespace pnd
