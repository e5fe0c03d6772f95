// libFuzzer over the .doc reader. An odd first byte hands the rest to the
// reader as it is; an even one builds a real document of the input's text
// (512- or 4096-byte sectors, mini stream or not) and then writes the
// input's tail over its bytes, so the fuzzer starts inside the structures.
#include "../doc_reader_builder.h"

#include "transfer/doc_reader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QByteArray in(reinterpret_cast<const char*>(data), qsizetype(size));
  QByteArray doc;
  if (data[0] & 1) {
    doc = in.mid(1);
  } else {
    const qsizetype split = 1 + (in.size() - 1) / 2;
    pnd::test::DocShape shape;
    shape.pieces = {pnd::test::compressedPiece(in.mid(1, split / 2)),
                    pnd::test::utf16Piece(QString::fromLatin1(in.mid(1 + split / 2, split / 2)))};
    shape.sectorShift = (data[0] & 2) ? 12 : 9;
    shape.wordDocumentSize = (data[0] & 4) ? 5000 : 0;
    shape.tableName = (data[0] & 8) ? QStringLiteral("0Table") : QStringLiteral("1Table");
    doc = pnd::test::buildDoc(shape);
    for (qsizetype i = split; i + 4 < in.size(); i += 5) {
      const quint32 at = quint32(uint8_t(in[i])) | (quint32(uint8_t(in[i + 1])) << 8) |
                         (quint32(uint8_t(in[i + 2])) << 16);
      doc[qsizetype(at % quint32(doc.size()))] = in[i + 4];
    }
  }
  try {
    pnd::extractDocText(doc);
  } catch (const pnd::DocReadError&) {
  }
  return 0;
}
