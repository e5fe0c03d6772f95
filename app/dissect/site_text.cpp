/*
 * Turns the bytes of a site's page into text. decodeSitePage picks the reading from the declared
 * charset: the full converter, the GB2312 table, or UTF-8 with the table as second try. The table
 * for the default converter is built once per process and shared by gb2312Table and
 * decodeSitePage. In decodeSitePage a missing converter yields an empty text and a message.
 */
#include "dissect/site_text.h"

#include "core/log.h"

#include <QSet>
#include <QStringDecoder>
#include <optional>

namespace pnd {

namespace {

constexpr int kRows = 87;
constexpr int kCells = 94;
const QString kTag = QStringLiteral("[dissect] ");

// One bad character in 20 is enough (1 * 20 >= 20), one in 21 is not. An empty text has none, so
// an empty page is read as UTF-8 without a second try.
bool manyReplacements(const QString& text) {
  if (text.isEmpty()) return false;
  const qsizetype bad = text.count(QChar(0xFFFD));
  return bad > 0 && bad * 20 >= text.size();
}

// The table from the named converter; none when the converter is missing.
std::optional<QString> buildTable(const QByteArray& converter) {
  QStringDecoder cp936(converter.constData());
  if (!cp936.isValid()) return std::nullopt;
  QString t(kRows * kCells, QChar(0xFFFD));
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCells; ++c) {
      const char pair[2] = {char(0xA1 + r), char(0xA1 + c)};
      const QString one = cp936.decode(QByteArrayView(pair, 2));
      // A cell stays U+FFFD unless the pair gives exactly one UTF-16 unit; the reset keeps a
      // half-read pair from spoiling the next cell.
      if (one.size() == 1) t[r * kCells + c] = one[0];
      cp936.resetState();
    }
  return t;
}

const std::optional<QString>& systemTable() {
  static const std::optional<QString> table = buildTable(SiteCharsets().gb2312);
  return table;
}

QString decodeWithTable(const QString& table, const QByteArray& bytes) {
  QString out;
  out.reserve(bytes.size());
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto b = uchar(bytes[i]);
    if (b < 0x80) {
      out.append(QChar(char16_t(b)));
    } else if (b >= 0xA1 && b <= 0xF7 && i + 1 < bytes.size() && uchar(bytes[i + 1]) >= 0xA1 &&
               uchar(bytes[i + 1]) <= 0xFE) {
      // Row times 94 plus column: bytes B0 A1 give 15 * 94 + 0 = 1410, the cell of "啊".
      out.append(table[(b - 0xA1) * kCells + (uchar(bytes[i + 1]) - 0xA1)]);
      ++i;
    } else {
      out.append(QChar(0xFFFD));
    }
  }
  return out;
}

// Said once per converter and process: every page of a search would say it.
void reportMissing(const QByteArray& converter, QString* problem) {
  static QSet<QByteArray> told;
  if (!told.contains(converter)) {
    told.insert(converter);
    logLine(kTag, QStringLiteral("这个版本缺少编码转换器 ") + QString::fromLatin1(converter) +
                      QStringLiteral("，用 GB 编码的站点页面读不了，这些页面跳过"));
  }
  if (problem) *problem = QStringLiteral("这个版本缺少 GB 编码转换器，读不了这个站点的页面");
}

}  // namespace

const QString& gb2312Table() {
  static const QString missing(kRows * kCells, QChar(0xFFFD));
  const std::optional<QString>& table = systemTable();
  return table ? *table : missing;
}

QString decodeGb2312(const QByteArray& bytes) { return decodeWithTable(gb2312Table(), bytes); }

QString decodeSitePage(const QByteArray& contentType, const QByteArray& body, QString* problem,
                       const SiteCharsets& charsets) {
  const QByteArray type = contentType.toLower();
  // A page declaring GBK or GB18030 is read whole: the GB2312 table would
  // turn every GBK-only character into U+FFFD.
  if (type.contains("gbk") || type.contains("gb18030")) {
    QStringDecoder full(charsets.gbFull.constData());
    if (!full.isValid()) {
      reportMissing(charsets.gbFull, problem);
      return {};
    }
    return full.decode(body);
  }
  // Called only where the table is needed, so a page that reads well as UTF-8 neither builds it
  // nor reports it missing. A converter name other than the default gets its own table at each
  // call.
  const auto gb = [&]() -> std::optional<QString> {
    const std::optional<QString> own =
        charsets.gb2312 == SiteCharsets().gb2312 ? systemTable() : buildTable(charsets.gb2312);
    if (!own) {
      reportMissing(charsets.gb2312, problem);
      return std::nullopt;
    }
    return decodeWithTable(*own, body);
  };
  if (type.contains("gb2312")) return gb().value_or(QString());
  const QString utf8 = QString::fromUtf8(body);
  if (!manyReplacements(utf8)) return utf8;
  const std::optional<QString> text = gb();
  if (!text) return {};
  return manyReplacements(*text) ? QString() : *text;
}

}  // namespace pnd
