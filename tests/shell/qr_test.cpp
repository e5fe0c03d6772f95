/*
 * Checks the QR encoder in two ways: by the version, size and a few modules of the matrix, and by
 * drawing the symbol to a PNG and having the external zbarimg tool read it back. The second way
 * needs that tool installed and fails without it.
 */
#include "shell/qr_code.h"

#include "temp_home.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// The symbol drawn module by module on white with the quiet zone a reader
// needs around it.
QImage renderSymbol(const QrMatrix& m, int modulePx = 6) {
  // Counted in modules and added on both sides: a symbol of 21 modules becomes (21 + 8) × 6 = 174
  // pixels wide.
  const int quiet = 4;
  QImage img((m.size + 2 * quiet) * modulePx, (m.size + 2 * quiet) * modulePx, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  for (int r = 0; r < m.size; ++r)
    for (int c = 0; c < m.size; ++c)
      if (m.dark(r, c)) p.fillRect((c + quiet) * modulePx, (r + quiet) * modulePx, modulePx, modulePx, Qt::black);
  return img;
}

QString decodeWithZbar(const QString& png) {
  QProcess p;
  p.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
  p.waitForFinished(20000);
  QString out = QString::fromUtf8(p.readAllStandardOutput());
  // Removes just the one line end that zbarimg prints after the text.
  if (out.endsWith(QLatin1Char('\n'))) out.chop(1);
  return out;
}

}  // namespace

TEST(QrCode, SmallestVersionAtLevelM) {
  // 20 bytes need version 2 at level M (version 1 holds 14).
  const auto m = encodeQr(QStringLiteral("abcdefghijklmnopqrst"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->version, 2);
  // The side is 17 + 4 × version modules, so 25 for version 2 and 21 for version 1.
  EXPECT_EQ(m->size, 25);
  const auto small = encodeQr(QStringLiteral("hello"));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->version, 1);
  EXPECT_EQ(small->size, 21);
  // Finder pattern in the top-left corner.
  EXPECT_TRUE(m->dark(0, 0));
  // The finder is a dark 7 × 7 ring with a light ring inside it: (6, 6) is its far corner, (1, 1)
  // lies on the light ring.
  EXPECT_TRUE(m->dark(6, 6));
  EXPECT_FALSE(m->dark(1, 1));
  EXPECT_FALSE(encodeQr(QString()).has_value());
  EXPECT_FALSE(encodeQr(QByteArray(3000, 'x')).has_value());  // beyond version 39 at M
}

TEST(QrCode, DecodesBackToTheSameText) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
      << "zbarimg is missing: install zbar-tools to check the QR codes";
  QTemporaryDir dir;
  const QString texts[] = {
      QStringLiteral("http://192.168.1.20:8421/pair?token=3f9a-77"),
      QStringLiteral("局域网分享：第1章.md · 一二三"),
      QStringLiteral("x"),
  };
  int i = 0;
  for (const QString& text : texts) {
    const auto m = encodeQr(text);
    ASSERT_TRUE(m) << text.toStdString();
    const QString png = dir.filePath(QStringLiteral("qr%1.png").arg(i++));
    ASSERT_TRUE(renderSymbol(*m).save(png));
    EXPECT_EQ(decodeWithZbar(png), text);
  }
}
