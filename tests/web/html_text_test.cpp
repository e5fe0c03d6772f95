/*
 * Checks how HTML and raw page bytes become text: entity decoding, flat text on one line, plain
 * text that keeps the lines of blocks, the choice of charset, and small helpers for blurbs and
 * links. Most tests are tables of input and expected output, with the input or its type printed on
 * failure. One test compares the decoder with a slower model written here, on generated input, and
 * another feeds very long input, where a scan of quadratic cost would show as a hang.
 */
#include "web/html_text.h"

#include <QRegularExpression>
#include <QStringEncoder>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

struct TextCase {
  const char* input;
  const char* expected;
};

TEST(HtmlEntities, DecodesNamesThenNumbersInTheirOrder) {
  // Each kind has its turn once, so the order shows in the results: "&amp;lt;" becomes "&lt;" and
  // then "<", but "&amp;amp;" stops at "&amp;" because that name has had its turn. Zero,
  // surrogates, values over 10FFFF and numbers that overflow give "?"; malformed or unknown
  // references stay as they are.
  const TextCase cases[] = {
      {"no entities here", "no entities here"},
      {"a &amp; b &lt;i&gt; &quot;q&quot; &#39;s&#x27; &apos;", "a & b <i> \"q\" 's' '"},
      {"x&nbsp;y", "x y"},
      {"&middot;&hellip;&mdash;&ndash;", "·…—–"},
      {"&#20013;&#x6587;", "中文"},
      {"&#0; &#x110000; &#xD800; &#99999999999999999999999;", "? ? ? ?"},
      {"&amp;lt;b&amp;gt;", "<b>"},
      {"&amp;#38;", "&"},
      {"&amp;amp;", "&amp;"},
      {"&#; &#x; &#12 &unknown;", "&#; &#x; &#12 &unknown;"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeHtmlEntities(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

// The decoding in one pass gives what replacing each name in turn, then the
// decimal and the hexadecimal references, gives.
TEST(HtmlEntities, OnePassEqualsTheReplacementsInTurn) {
  const auto inTurn = [](QString t) {
    const char* names[][2] = {{"&amp;", "&"},   {"&lt;", "<"},       {"&gt;", ">"},     {"&quot;", "\""},
                              {"&#39;", "'"},   {"&#x27;", "'"},     {"&apos;", "'"},   {"&nbsp;", " "},
                              {"&middot;", "·"}, {"&hellip;", "…"}, {"&mdash;", "—"}, {"&ndash;", "–"}};
    for (const auto& n : names) t.replace(QString::fromUtf8(n[0]), QString::fromUtf8(n[1]));
    // Decimal runs before hexadecimal, so "&#38;#x41;" ends as "A", while "&#x26;#65;" stops at
    // "&#65;".
    for (const char* pattern : {"&#(\\d+);", "&#[xX]([0-9a-fA-F]+);"}) {
      const QRegularExpression re(QString::fromLatin1(pattern));
      QString out;
      qsizetype pos = 0;
      // The matches come from the text as it stood before this pass, and `t` is replaced only
      // after the loop. What a replacement produces is therefore not scanned again by the same
      // pattern: "&#38;#38;" gives "&#38;".
      for (auto it = re.globalMatch(t); it.hasNext();) {
        const auto m = it.next();
        out += t.mid(pos, m.capturedStart() - pos);
        bool ok = false;
        // Index 3 tells the patterns apart: it is a backslash in the decimal one and 'x' in the
        // hexadecimal one, which selects base 16.
        const qulonglong cp = m.captured(1).toULongLong(&ok, pattern[3] == 'x' || pattern[3] == '[' ? 16 : 10);
        const char32_t c = static_cast<char32_t>(cp);
        // `ok` is false when the digits overflow 64 bits. The range is tested on the wide `cp`,
        // since the cast to 32 bits could turn a huge value into a valid one.
        out += (!ok || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ? QStringLiteral("?") : QString::fromUcs4(&c, 1);
        pos = m.capturedEnd();
      }
      t = out + t.mid(pos);
    }
    return t;
  };
  // Fragments rather than whole references, so that joins such as "&", "amp;", "#38;" build
  // references that appear only after an earlier step.
  const QStringList pieces = {QStringLiteral("&"),    QStringLiteral("amp;"), QStringLiteral("lt;"),  QStringLiteral("#38;"),
                              QStringLiteral("#x41;"), QStringLiteral("#"),    QStringLiteral("x"),    QStringLiteral("a"),
                              QStringLiteral(";"),    QStringLiteral("1"),    QStringLiteral("nbsp;"), QStringLiteral("#39;")};
  // The fixed seed makes a failing round repeatable.
  uint32_t seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    QString t;
    for (int i = 0; i < 12; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Takes the high bits, because the low bits of a generator of this kind repeat after short
      // periods.
      t += pieces[(seed >> 16) % pieces.size()];
    }
    ASSERT_EQ(decodeHtmlEntities(t), inTurn(t)) << t.toStdString();
  }
}

TEST(HtmlText, FlatTextDropsScriptsTagsAndCollapsesSpace) {
  // Tags go before entities are decoded, so an escaped "<b>" survives as text. "<>" and a "<" that
  // is never closed are no tags, and the ideographic space collapses like the others.
  const TextCase cases[] = {
      {"<p>Hello <b>world</b></p>", "Hello world"},
      {"<script>var a = '<b>';</script>text<STYLE>p{}</style>", "text"},
      {"a<>b", "a<>b"},
      {"&amp;lt;b&amp;gt;Go", "<b>Go"},
      {"  line\n\tbreak\u3000here  ", "line break here"},
      {"<script>never closed <b>bold</b>", "never closed bold"},
      {"a < b and c", "a < b and c"},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlToFlatText(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

TEST(HtmlText, PlainTextKeepsLinesOfBlocks) {
  // The last case shows that br becomes a line break before other tags are dropped: taking "<a
  // <br>" as one tag would leave only "b".
  const TextCase cases[] = {
      {"<div>一</div><div>二</div>", "一\n二"},
      {"a<br>b<BR/>c", "a\nb\nc"},
      {"<h2>标题</h2><p>正文 &nbsp; 一段</p><!-- <p>hidden</p> -->", "标题\n正文 一段"},
      {"<li>x</li>\n\n\n<li> \t y </li>", "x\ny"},
      {"<a <br>b", "<a\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlToPlainText(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

// Hostile pages: many unclosed tags or scripts, long entity runs. These end
// (the scans are linear) and give the text the patterns define.
TEST(HtmlText, HostilePagesDecodeWithoutBlowingUp) {
  const QString unclosed = QString(u'<').repeated(200000) + QStringLiteral("tail");
  EXPECT_EQ(htmlToFlatText(unclosed), unclosed);
  const QString scripts = QStringLiteral("<script>").repeated(50000) + QStringLiteral("x");
  EXPECT_EQ(htmlToFlatText(scripts), QStringLiteral("x"));  // never closed: only the tags go
  // Every reference here yields one character, "&" or "?", so two counts check the result.
  const QString entities = QStringLiteral("&amp;").repeated(100000) + QStringLiteral("&#x110000;").repeated(10000);
  const QString decoded = decodeHtmlEntities(entities);
  EXPECT_EQ(decoded.count(u'&'), 100000);
  EXPECT_EQ(decoded.count(u'?'), 10000);
  const QString digits = QStringLiteral("&#") + QString(u'9').repeated(100000) + u';';
  EXPECT_EQ(decodeHtmlEntities(digits), QStringLiteral("?"));
  // Neither the comments nor the br are ever closed, so all the text stays: 30000 times 4
  // characters plus 3.
  EXPECT_EQ(htmlToPlainText(QStringLiteral("<!--").repeated(30000) + QStringLiteral("<br")).size(), 30000 * 4 + 3);
}

TEST(PageCharset, DecodesByHeaderMetaOrBytes) {
  const QString chinese = QStringLiteral("中文网页");
  QStringEncoder gbk("GBK");
  const QByteArray gbkBytes = gbk(chinese);
  const QByteArray utf8 = chinese.toUtf8();
  struct Case {
    QByteArray body;
    QString contentType;
    QString expected;
  };
  const QByteArray metaPage = QByteArrayLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"></head>") + gbkBytes;
  // In the last case the byte E9 would open a three-byte UTF-8 sequence, but the body ends there,
  // so the bytes are not UTF-8 and are read as Latin-1.
  const Case cases[] = {
      {utf8, QStringLiteral("text/html; charset=utf-8"), chinese},
      {utf8, QStringLiteral("text/html; charset=\"UTF-8\""), chinese},
      {gbkBytes, QStringLiteral("text/html; charset=GBK"), chinese},
      {gbkBytes, QStringLiteral("text/html;charset=gb2312"), chinese},
      {utf8, QStringLiteral("application/json"), chinese},
      {utf8, QStringLiteral("text/html"), chinese},  // no charset, valid UTF-8
      {utf8, QString(), chinese},
      {QByteArrayLiteral("caf\xe9"), QStringLiteral("text/plain"), QStringLiteral("café")},  // not UTF-8: Latin-1
  };
  for (const auto& c : cases) EXPECT_EQ(decodePageBody(c.body, c.contentType), c.expected) << c.contentType.toStdString();
  // The markup stands before the Chinese text in the decoded page, so only the end is compared.
  EXPECT_TRUE(decodePageBody(metaPage, QStringLiteral("text/html")).endsWith(chinese));
  EXPECT_TRUE(decodePageBody(QByteArrayLiteral("<meta charset=\"gbk\">") + gbkBytes, QString()).endsWith(chinese));
}

TEST(PageCharset, BlurbReadingSkipsGbkAndReplacesBadBytes) {
  EXPECT_EQ(decodeUtf8UnlessGbk("abc", QStringLiteral("text/html; charset=GBK")), QString());
  EXPECT_EQ(decodeUtf8UnlessGbk("abc", QStringLiteral("text/html; charset=gb2312")), QString());
  // FF cannot occur in UTF-8. It becomes the replacement character here, with no fall back to
  // Latin-1 as in decodePageBody.
  EXPECT_EQ(decodeUtf8UnlessGbk("ab\xff", QString()), QStringLiteral("ab\uFFFD"));
}

TEST(BlurbHelpers, ExcerptsLinksAndHosts) {
  EXPECT_EQ(blurbExcerpt(QStringLiteral("前言 简介：一个故事 "), 100), QStringLiteral("简介：一个故事"));
  // Without the word 简介 the excerpt starts at the beginning. The cut comes before the trim: three
  // characters are the space and 没有, and the space is then dropped.
  EXPECT_EQ(blurbExcerpt(QStringLiteral(" 没有那两个字"), 3), QStringLiteral("没有"));
  EXPECT_EQ(blurbExcerpt(QStringLiteral("简介"), 0), QString());
  EXPECT_EQ(blurbExcerpt(QString(), 10), QString());
  // Letter case does not matter (Login), and the words count in the host (passport, buy) as well
  // as in the path.
  for (const char* link : {"https://a.com/Login", "https://passport.x.cn", "https://x.com/signin", "https://x.com/sign_in",
                           "https://x.com/vip/1", "https://x.com/pay/", "https://buy.x.com"})
    EXPECT_TRUE(isLoginOrPaymentLink(QString::fromUtf8(link))) << link;
  EXPECT_FALSE(isLoginOrPaymentLink(QStringLiteral("https://book.example.com/intro")));
  EXPECT_EQ(hostOrUrl(QStringLiteral("https://www.example.com/a?b")), QStringLiteral("www.example.com"));
  EXPECT_EQ(hostOrUrl(QStringLiteral("not a url")), QStringLiteral("not a url"));
}

}  // namespace
