/*
 * Checks the painters by their numbers where geometry can be computed, and by the pixels of an
 * image for the QR code.
 */
#include "shell/ui/painters.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace pnd;

TEST(Painters, DashPiecesAlongAContour) {
  // Dashes start every 6 + 4 = 10 units, at 0, 10 and 20; the last would reach 26 and is cut at
  // the contour's end, 25.
  const auto pieces = dashPieces(25, 6, 4);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], std::make_pair(0.0, 6.0));
  EXPECT_EQ(pieces[1], std::make_pair(10.0, 16.0));
  EXPECT_EQ(pieces[2], std::make_pair(20.0, 25.0));
  // Dashes start at 0 and 4; the next would start at 8, past the end.
  EXPECT_EQ(dashPieces(7, 2, 2).size(), 2u);
}

TEST(Painters, PulsingRing) {
  const auto start = PulsingRingPainter(0).ring(10);
  ASSERT_TRUE(start);
  // Alpha falls from 0.35 in proportion to what is left: at 0.995 it is 0.35 × 0.005, too faint
  // for a ring to be returned.
  EXPECT_DOUBLE_EQ(start->alpha, 0.35);
  EXPECT_DOUBLE_EQ(start->radius, 5);
  EXPECT_FALSE(PulsingRingPainter(0.995).ring(10));  // alpha 0.00175
  EXPECT_FALSE(PulsingRingPainter(1).ring(10));
  const auto mid = PulsingRingPainter(0.5).ring(10);
  ASSERT_TRUE(mid);
  EXPECT_GT(mid->radius, 5);
  EXPECT_LT(mid->radius, 11);
  EXPECT_NEAR(easeOut(1), 1, 1e-6);
  EXPECT_NEAR(easeOut(0), 0, 1e-6);
  EXPECT_TRUE(PulsingRingPainter(0.2).shouldRepaint(PulsingRingPainter(0.1)));
  EXPECT_FALSE(PulsingRingPainter(0.2).shouldRepaint(PulsingRingPainter(0.2)));
}

TEST(Painters, QrModulesFillTheCanvas) {
  // 20 characters: version 2, a grid of 25 × 25 modules each w / 25 wide.
  const QString text = QStringLiteral("abcdefghijklmnopqrst");
  QImage img(250, 250, QImage::Format_ARGB32);
  img.fill(Qt::white);
  {
    // The inner scope ends the painter before the image is read.
    QPainter p(&img);
    QrCodePainter(text).paint(p, QSizeF(250, 250));
  }
  const auto m = encodeQr(text);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size, 25);
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 25; ++c) {
      // Samples the middle of a 10 px module, for example x = 35 for column 3, away from blurred
      // edges.
      const QRgb px = img.pixel(c * 10 + 5, r * 10 + 5);
      EXPECT_EQ(qRed(px) < 128, m->dark(r, c)) << r << "," << c;
    }
  EXPECT_TRUE(QrCodePainter(text).shouldRepaint(QrCodePainter(QStringLiteral("other"))));
  EXPECT_FALSE(QrCodePainter(text).shouldRepaint(QrCodePainter(text)));
}
