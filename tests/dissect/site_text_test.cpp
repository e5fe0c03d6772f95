// Pages of the web-novel sites: the code page 936 table of GB2312 cells,
// and which decoder a page's declared charset picks.

#include "dissect/site_text.h"
#include "log_capture.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

TEST(Gb2312Table, CellsOfCodePage936) {
  ASSERT_EQ(gb2312Table().size(), 87 * 94);
  struct Cell {
    const char* bytes;
    char32_t expected;
  };
  // The GB18030 mapping differs at A2E3, A8BF and (on this ICU) A8BC; the
  // user-defined rows and A6D9 stay in the private-use area.
  const Cell cells[] = {{"\xB0\xA1", U'啊'}, {"\xA2\xE3", 0xE76C}, {"\xA8\xBF", 0xE7C8},
                        {"\xA8\xBC", 0xE7C7}, {"\xAA\xA1", 0xE000}, {"\xA6\xD9", 0xE78D}};
  for (const Cell& c : cells)
    EXPECT_EQ(decodeGb2312(QByteArray(c.bytes)), QString::fromUcs4(&c.expected, 1))
        << std::hex << int(uchar(c.bytes[0])) << int(uchar(c.bytes[1]));
}

TEST(Gb2312Table, BytesOutsideTheCellsBecomeOneReplacementEach) {
  // 0x81 0x40 is GBK-only: 0x81 is replaced, 0x40 ('@') goes on.
  EXPECT_EQ(decodeGb2312(QByteArray("a\x81\x40" "b\xB0")), QStringLiteral("a\uFFFD@b\uFFFD"));
  EXPECT_EQ(decodeGb2312(QByteArray("\xB0\x41")), QStringLiteral("\uFFFDA"));
}

TEST(SitePages, TheDeclaredCharsetPicksTheDecoder) {
  QStringEncoder gbk("GB18030");
  const QString text = QStringLiteral("第一章 镕铓");  // 镕 and 铓 are GBK-only
  const QByteArray bytes = gbk(text);
  EXPECT_EQ(decodeSitePage("text/html; charset=GBK", bytes), text);
  EXPECT_EQ(decodeSitePage("text/html; charset=gb18030", bytes), text);
  EXPECT_TRUE(decodeSitePage("text/html; charset=gb2312", bytes).contains(QChar(0xFFFD)));
  // No charset: UTF-8 first, GB2312 when UTF-8 gives too many replacements.
  EXPECT_EQ(decodeSitePage("text/html", QStringLiteral("正文").toUtf8()), QStringLiteral("正文"));
  EXPECT_EQ(decodeSitePage(QByteArray(), QByteArray(gbk(QStringLiteral("啊第一章")))), QStringLiteral("啊第一章"));
  EXPECT_EQ(decodeSitePage(QByteArray(), QByteArray("\x81\x81\x81\x81")), QString());
}

// A build without the GB converters refuses such a page, says why once in
// the log, and never hands on a text of U+FFFD.
TEST(SitePages, AMissingConverterRefusesThePageAndSaysSo) {
  QStringEncoder gbk("GB18030");
  const QByteArray bytes = gbk(QStringLiteral("啊第一章，正文在这里。"));
  SiteCharsets missingTable;
  missingTable.gb2312 = "no-such-converter-936";
  SiteCharsets missingFull;
  missingFull.gbFull = "no-such-converter-18030";
  struct Case {
    const char* name;
    QByteArray type;
    const SiteCharsets& charsets;
    const char* converter;
  };
  const Case cases[] = {{"declared gb2312", "text/html; charset=gb2312", missingTable, "no-such-converter-936"},
                        {"undeclared, not UTF-8", "text/html", missingTable, "no-such-converter-936"},
                        {"declared gbk", "text/html; charset=GBK", missingFull, "no-such-converter-18030"}};
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString problem;
    EXPECT_EQ(decodeSitePage(c.type, bytes, &problem, c.charsets), QString());
    EXPECT_EQ(problem, QStringLiteral("这个版本缺少 GB 编码转换器，读不了这个站点的页面"));
    EXPECT_TRUE(log.contains(QString::fromLatin1(c.converter)));
  }
  EXPECT_EQ(log.count(QStringLiteral("no-such-converter-936")), 1);  // once, not per page
  // A UTF-8 page needs no converter and reads as before.
  QString problem;
  EXPECT_EQ(decodeSitePage("text/html", QStringLiteral("正文").toUtf8(), &problem, missingTable), QStringLiteral("正文"));
  EXPECT_TRUE(problem.isEmpty());
}

}  // namespace
