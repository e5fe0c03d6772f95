// The import on Word files as a word processor writes them (made once by
// fixtures/make_word_fixtures.sh): one source saved as Word 97-2003 and as
// Word 2007 gives the same body text, which agrees with antiword's reading
// of the .doc; a Word 95 file is refused with the reader's line.
#include "transfer/doc_reader.h"
#include "transfer/document_import.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

namespace pnd {
namespace {

QString wordFixture(const char* name) { return QStringLiteral(PND_TRANSFER_FIXTURES "/") + QLatin1String(name); }

// The non-empty lines, each trimmed (the ideographic indent included).
QStringList bodyLines(const QString& text) {
  QStringList out;
  for (const QString& line : text.split(u'\n')) {
    const QString t = line.trimmed();
    if (!t.isEmpty()) out << t;
  }
  return out;
}

// The body, in the order written: the heading, a paragraph with a line
// break, a hyperlink and a page-number field by their shown text only, a
// paragraph whose footnote stays out, a table cell by cell, Latin-1 and the
// euro sign. The page header is no body text either.
const QStringList kBody = {
    QStringLiteral("第一章 重逢"),          QStringLiteral("他推开门，雨还在下。"),
    QStringLiteral("她没有回头。"),         QStringLiteral("详见作者的话，第1页。"),
    QStringLiteral("那年冬天很冷。"),       QStringLiteral("甲"),
    QStringLiteral("乙"),                   QStringLiteral("丙"),
    QStringLiteral("丁"),                   QStringLiteral("Price: 5 €, café."),
    QStringLiteral("（完）"),
};

TEST(WordFixtures, BothFormatsGiveTheBodyText) {
  for (const char* name : {"word97.doc", "word2007.docx"}) {
    const QString text = readImportText(wordFixture(name));
    EXPECT_EQ(bodyLines(text), kBody) << name << ": " << text.toStdString();
    for (const char* never : {"HYPERLINK", "PAGE", "脚注", "页眉", "\x13", "\x14", "\x15"})
      EXPECT_FALSE(text.contains(QString::fromUtf8(never))) << name << " holds " << never;
  }
  // The .doc keeps the paragraphs' indent and the line break inside one.
  const QString doc = readImportText(wordFixture("word97.doc"));
  EXPECT_TRUE(doc.contains(QStringLiteral("\u3000\u3000他推开门，雨还在下。\n她没有回头。\n\u3000\u3000详见"))) << doc.toStdString();
}

// antiword draws tables with bars, marks the footnote as [1] and lists it
// after a rule; with those taken out, its lines are ours.
TEST(WordFixtures, TheDocAgreesWithAntiword) {
  QProcess antiword;
  antiword.start(QStringLiteral("antiword"), {QStringLiteral("-m"), QStringLiteral("UTF-8.txt"), QStringLiteral("-w"),
                                              QStringLiteral("0"), wordFixture("word97.doc")});
  ASSERT_TRUE(antiword.waitForFinished(30000));
  ASSERT_EQ(antiword.exitCode(), 0) << antiword.readAllStandardError().toStdString();
  QStringList theirs;
  for (const QString& line : bodyLines(QString::fromUtf8(antiword.readAllStandardOutput()))) {
    if (line.startsWith(QStringLiteral("-----"))) break;  // the footnotes follow
    if (line.startsWith(u'|')) {
      for (const QString& cell : line.split(u'|', Qt::SkipEmptyParts))
        if (!cell.trimmed().isEmpty()) theirs << cell.trimmed();
      continue;
    }
    theirs << QString(line).remove(QStringLiteral("[1]"));
  }
  EXPECT_EQ(theirs, bodyLines(extractDocText([] {
              QFile f(wordFixture("word97.doc"));
              EXPECT_TRUE(f.open(QIODevice::ReadOnly));
              return f.readAll();
            }())));
}

// A Word 95 file (nFib below Word 97's) is no file this reader can read:
// refused with the general line, which tells the writer what to do.
TEST(WordFixtures, AWord95FileIsRefusedWithTheReadersLine) {
  try {
    readImportText(wordFixture("word95.doc"));
    FAIL() << "a Word 95 file was read";
  } catch (const DocumentImportError& e) {
    EXPECT_EQ(e.message(), kDocUnreadable);
  }
}

}  // namespace
}  // namespace pnd
