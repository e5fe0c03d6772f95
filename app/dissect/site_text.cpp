#include "dissect/site_text.h"

#include <QStringDecoder>

namespace pnd {

namespace {

constexpr int kRows = 87;
constexpr int kCells = 94;

bool manyReplacements(const QString& text) {
  if (text.isEmpty()) return false;
  const qsizetype bad = text.count(QChar(0xFFFD));
  return bad > 0 && bad * 20 >= text.size();
}

}  // namespace

const QString& gb2312Table() {
  static const QString table = [] {
    QString t(kRows * kCells, QChar(0xFFFD));
    QStringDecoder cp936("windows-936-2000");
    if (!cp936.isValid()) return t;
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCells; ++c) {
        const char pair[2] = {char(0xA1 + r), char(0xA1 + c)};
        const QString one = cp936.decode(QByteArrayView(pair, 2));
        if (one.size() == 1) t[r * kCells + c] = one[0];
        cp936.resetState();
      }
    return t;
  }();
  return table;
}

QString decodeGb2312(const QByteArray& bytes) {
  const QString& table = gb2312Table();
  QString out;
  out.reserve(bytes.size());
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto b = uchar(bytes[i]);
    if (b < 0x80) {
      out.append(QChar(char16_t(b)));
    } else if (b >= 0xA1 && b <= 0xF7 && i + 1 < bytes.size() && uchar(bytes[i + 1]) >= 0xA1 &&
               uchar(bytes[i + 1]) <= 0xFE) {
      out.append(table[(b - 0xA1) * kCells + (uchar(bytes[i + 1]) - 0xA1)]);
      ++i;
    } else {
      out.append(QChar(0xFFFD));
    }
  }
  return out;
}

QString decodeSitePage(const QByteArray& contentType, const QByteArray& body) {
  const QByteArray type = contentType.toLower();
  // A page declaring GBK or GB18030 is read whole: the GB2312 table would
  // turn every GBK-only character into U+FFFD.
  if (type.contains("gbk") || type.contains("gb18030")) {
    QStringDecoder full("GB18030");
    return full.decode(body);
  }
  if (type.contains("gb2312")) return decodeGb2312(body);
  const QString utf8 = QString::fromUtf8(body);
  if (!manyReplacements(utf8)) return utf8;
  const QString gb = decodeGb2312(body);
  return manyReplacements(gb) ? QString() : gb;
}

}  // namespace pnd
