// The .doc reader on compound files built here byte by byte: the main text
// of its pieces, the refusals, and containers built to hang or hurt it
// (looping chains, 4096-byte sectors, cuts and flipped bytes).
#include "doc_reader_builder.h"

#include "transfer/doc_reader.h"

#include <QRandomGenerator>
#include <QtEndian>
#include <gtest/gtest.h>

namespace pnd {
namespace {

using test::compressedPiece;
using test::DocShape;
using test::utf16Piece;

// The text, or the refusal's message.
QString readOrRefusal(const QByteArray& bytes) {
  try {
    return extractDocText(bytes);
  } catch (const DocReadError& e) {
    return e.message();
  }
}

QByteArray latin(const char* s, qsizetype n = -1) { return n < 0 ? QByteArray(s) : QByteArray(s, n); }

TEST(DocReader, ReadsTheMainTextOfItsPieces) {
  struct Case {
    const char* name;
    DocShape shape;
    QString expected;
  };
  auto shape = [](QList<test::DocPiece> pieces) {
    DocShape s;
    s.pieces = std::move(pieces);
    return s;
  };
  DocShape beyond = shape({utf16Piece(QStringLiteral("正文\r脚注的字"))});
  beyond.ccpText = 3;
  DocShape zeroTable = shape({compressedPiece("only 0Table")});
  zeroTable.tableName = QStringLiteral("0Table");
  DocShape bigSectors = shape({utf16Piece(QStringLiteral("大扇区里的正文"))});
  bigSectors.sectorShift = 12;
  DocShape regular = shape({utf16Piece(QString(3000, u'长'))});
  regular.wordDocumentSize = 9000;  // past the mini stream's cut-off
  const std::vector<Case> cases = {
      {"one compressed piece", shape({compressedPiece("Hello\rWorld")}), QStringLiteral("Hello\nWorld")},
      {"pieces of both kinds", shape({utf16Piece(QStringLiteral("第一章 风起\r")), compressedPiece("abc")}),
       QStringLiteral("第一章 风起\nabc")},
      {"a hyperlink gives its shown text",
       shape({utf16Piece(QStringLiteral("见\x13 HYPERLINK \"http://x.invalid\" \x14链接\x15后文"))}),
       QStringLiteral("见链接后文")},
      // A field's instruction that runs on into the next piece is still
      // dropped: the field state goes from piece to piece.
      {"a field across two pieces",
       shape({utf16Piece(QStringLiteral("前\x13 HYPERLINK \"http://x")), compressedPiece(".invalid\" \x14shown\x15")}),
       QStringLiteral("前shown")},
      {"a field inside a field's result",
       shape({compressedPiece("\x13 HYPERLINK x \x14see \x13 PAGE \x14" "3\x15 here\x15!")}),
       QStringLiteral("see 3 here!")},
      {"a table gives a line per cell", shape({utf16Piece(QStringLiteral("甲\x07乙\x07\x07丙"))}),
       QStringLiteral("甲\n乙\n\n丙")},
      {"the euro sign, an unassigned byte", shape({compressedPiece(latin("\x80 x\x81y"))}),
       QStringLiteral("€ xy")},
      {"special characters",
       shape({compressedPiece(latin("a\x1E" "b\xA0" "c\x01\x08\x0C" "d\x0B" "e\te\x1F" "f"))}),
       QStringLiteral("a-b c\nd\ne\tef")},
      {"clean-up", shape({utf16Piece(QStringLiteral("\u3000 标题  \r\r\r\r\u3000\u3000正文\t\r\uFEFF"))}),
       QStringLiteral("标题\n\n\u3000\u3000正文")},
      {"text past ccpText is left out", beyond, QStringLiteral("正文")},
      {"the flag names 1Table, only 0Table exists", zeroTable, QStringLiteral("only 0Table")},
      {"4096-byte sectors", bigSectors, QStringLiteral("大扇区里的正文")},
      {"a WordDocument in regular sectors", regular, QString(3000, u'长')},
  };
  for (const Case& c : cases) EXPECT_EQ(readOrRefusal(test::buildDoc(c.shape)), c.expected) << c.name;
}

TEST(DocReader, RefusesWhatIsNoWord97Document) {
  const QByteArray good = test::buildDoc(DocShape{{compressedPiece("text")}});
  ASSERT_EQ(readOrRefusal(good), QStringLiteral("text"));
  auto with = [](auto change) {
    DocShape s{{compressedPiece("text")}};
    change(s);
    return test::buildDoc(s);
  };
  QByteArray badShift = good;
  test::putU16(badShift, 30, 13);
  QByteArray noWord = test::buildCompound({{QStringLiteral("Other"), QByteArray(600, 'x')}}).bytes;
  QByteArray shortWord = test::buildCompound({{QStringLiteral("WordDocument"), QByteArray(425, 'x')},
                                              {QStringLiteral("1Table"), QByteArray(64, 'x')}})
                             .bytes;
  QByteArray wrongIdent = good;
  {
    auto streams = test::docStreams(DocShape{{compressedPiece("text")}});
    test::putU16(streams[0].data, 0, 0xA5ED);
    wrongIdent = test::buildCompound(streams).bytes;
  }
  struct Case {
    const char* name;
    QByteArray bytes;
    const QString& expected;
  };
  const std::vector<Case> cases = {
      {"511 bytes", good.left(511), kDocUnreadable},
      {"a .docx under the name .doc", QByteArray("PK\x03\x04", 4) + QByteArray(2000, '\0'), kDocUnreadable},
      {"a sector shift of 13", badShift, kDocUnreadable},
      {"no WordDocument stream", noWord, kDocUnreadable},
      {"a WordDocument of 425 bytes", shortWord, kDocUnreadable},
      {"a wrong wIdent", wrongIdent, kDocUnreadable},
      {"Word 95 (nFib 192)", with([](DocShape& s) { s.nFib = 192; }), kDocUnreadable},
      {"no table stream", with([](DocShape& s) { s.tableName = QStringLiteral("2Table"); }), kDocUnreadable},
      {"lcbClx below 4", with([](DocShape& s) { s.lcbClx = 3; }), kDocUnreadable},
      {"ccpText 0", with([](DocShape& s) { s.ccpText = 0; }), kDocWithoutText},
      {"only a field's instruction",
       with([](DocShape& s) { s.pieces = {compressedPiece("\x13 PAGE \x15\r\r")}; }), kDocWithoutText},
  };
  for (const Case& c : cases) EXPECT_EQ(readOrRefusal(c.bytes), c.expected) << c.name;
}

TEST(CompoundFile, LoopingChainsEndWhereTheyTurnBack) {
  // A stream of eight sectors (past the mini stream's cut-off) whose FAT
  // sends the third back to the first: the reader stops there with three.
  QByteArray data;
  for (int k = 0; k < 8; ++k) data += QByteArray(512, char('a' + k));
  test::BuiltCompound built = test::buildCompound({{QStringLiteral("Data"), data}}, 9, false);
  const quint32 start = built.starts[QStringLiteral("Data")];
  built.setFat(start + 2, start);
  CompoundFileReader looped(built.bytes);
  looped.open();
  EXPECT_EQ(looped.streamByName(QStringLiteral("Data")), data.left(1536));
  EXPECT_FALSE(looped.streamByName(QStringLiteral("Missing")));

  // A directory sector pointing at itself is read once.
  built.setFat(built.directoryStart, built.directoryStart);
  CompoundFileReader selfDirectory(built.bytes);
  selfDirectory.open();
  EXPECT_EQ(selfDirectory.directory().size(), 2);

  // A DIFAT chain that comes back to its own sector, and a header listing
  // one FAT sector 109 times with a count far past the file.
  QByteArray difat = test::buildCompound({{QStringLiteral("Data"), data}}, 9, false).bytes;
  difat.append(QByteArray(512, '\xFF'));
  const quint32 extra = quint32(difat.size() / 512 - 2);
  test::putU32(difat, difat.size() - 4, extra);
  test::putU32(difat, 68, extra);
  CompoundFileReader difatLoop(difat);
  difatLoop.open();
  EXPECT_EQ(difatLoop.streamByName(QStringLiteral("Data")), data);
  QByteArray repeated = difat;
  const quint32 fatSector = quint32(qFromLittleEndian<quint32>(repeated.constData() + 76));
  for (int i = 0; i < 109; ++i) test::putU32(repeated, 76 + 4 * i, fatSector);
  test::putU32(repeated, 44, 0xFFFFFFF0);
  CompoundFileReader manyFats(repeated);
  manyFats.open();
  EXPECT_EQ(manyFats.streamByName(QStringLiteral("Data")), data);

  // A mini stream chain that loops, and one without its mini FAT.
  const QByteArray small(300, 's');
  test::BuiltCompound mini = test::buildCompound({{QStringLiteral("Small"), small}});
  const qsizetype miniFatAt = mini.sectorOffset(mini.miniFatStart);
  test::putU32(mini.bytes, miniFatAt + 4 * 2, 0);
  CompoundFileReader miniLoop(mini.bytes);
  miniLoop.open();
  EXPECT_EQ(miniLoop.streamByName(QStringLiteral("Small")), small.left(192));
  test::putU32(mini.bytes, 64, 0);
  CompoundFileReader noMiniFat(mini.bytes);
  noMiniFat.open();
  EXPECT_THROW(noMiniFat.streamByName(QStringLiteral("Small")), DocReadError);
}

// Every cut at a 512-byte boundary and thousands of flipped bytes end in
// text or one of the two refusals, never in a crash or a hang.
TEST(DocReader, CutAndFlippedFilesEndInTextOrARefusal) {
  DocShape big{{utf16Piece(QString(2500, u'字')), compressedPiece(QByteArray(3000, 'a'))}};
  big.wordDocumentSize = 12000;
  DocShape bigSectors = big;
  bigSectors.sectorShift = 12;
  const QList<QByteArray> files{test::buildDoc(big), test::buildDoc(bigSectors),
                                test::buildDoc(DocShape{{compressedPiece("mini stream text")}})};
  auto ends = [](const QByteArray& bytes) {
    try {
      extractDocText(bytes);
      return true;
    } catch (const DocReadError& e) {
      return e.message() == kDocUnreadable || e.message() == kDocWithoutText;
    }
  };
  QRandomGenerator rng(45);
  for (const QByteArray& file : files) {
    ASSERT_FALSE(readOrRefusal(file).startsWith(QStringLiteral("这个")));
    for (qsizetype cut = 0; cut < file.size(); cut += 512) EXPECT_TRUE(ends(file.left(cut))) << cut;
    for (int k = 0; k < 1500; ++k) {
      QByteArray hurt = file;
      for (int flips = 1 + int(rng.bounded(4)); flips > 0; --flips)
        hurt[qsizetype(rng.bounded(quint32(hurt.size())))] = char(rng.bounded(256));
      ASSERT_TRUE(ends(hurt)) << k;
    }
  }
}

}  // namespace
}  // namespace pnd
