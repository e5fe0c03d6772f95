/*
 * Draws the shell's small decorations with a QPainter: dashed and dotted borders, a fading ring,
 * faint cover lines and a QR code. Both border painters build a rounded rectangle and hand it to
 * strokeDashed, which flattens it into polygons, measures them and asks dashPieces where each dash
 * lies. The ring gets its opacity and radius from ring(), which bends the progress through
 * easeOut. Pen, brush and render hints are changed between save and restore, so the caller's
 * painter state survives.
 */
#include "shell/ui/painters.h"

#include <algorithm>
#include <cmath>

namespace pnd {

// With dash 6 and gap 4, a length of 12 gives (0, 6) and (10, 12): the last piece is cut at the
// end of the contour. The early return also keeps the loop finite, since with dash and gap both 0
// the position would never move.
std::vector<std::pair<double, double>> dashPieces(double length, double dash, double gap) {
  std::vector<std::pair<double, double>> out;
  if (length <= 0 || dash <= 0) return out;
  for (double d = 0; d < length;) {
    const double end = std::min(d + dash, length);
    out.emplace_back(d, end);
    d = end + gap;
  }
  return out;
}

void strokeDashed(QPainter& p, const QPainterPath& path, QRgb color, double dash, double gap) {
  QPen pen(QColor::fromRgba(color), 1.0);
  // Flat caps keep the gaps at full size; square or round ones would lengthen each dash by half
  // the pen width at both ends.
  pen.setCapStyle(Qt::FlatCap);
  p.save();
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Each closed contour is walked on its own, as a flattened polygon.
  for (const QPolygonF& poly : path.toSubpathPolygons()) {
    if (poly.size() < 2) continue;
    // at[i] is the distance walked from the first point to point i. It never decreases, which the
    // binary search in pointAt needs.
    std::vector<double> at(poly.size(), 0);
    for (int i = 1; i < poly.size(); ++i) at[i] = at[i - 1] + QLineF(poly[i - 1], poly[i]).length();
    const double total = at.back();
    auto pointAt = [&](double s) {
      const auto it = std::upper_bound(at.begin(), at.end(), s);
      // At s = total the search runs off the end, so the clamp falls back to the last segment; it
      // also keeps i - 1 from going below 0.
      const int i = std::clamp(static_cast<int>(it - at.begin()), 1, static_cast<int>(poly.size()) - 1);
      // Repeated points make a segment of length 0, which must not be divided by.
      const double seg = at[i] - at[i - 1];
      const double f = seg > 0 ? (s - at[i - 1]) / seg : 0;
      return poly[i - 1] + (poly[i] - poly[i - 1]) * f;
    };
    for (const auto& [a, b] : dashPieces(total, dash, gap)) {
      QPolygonF piece;
      piece << pointAt(a);
      // Points strictly inside the dash are kept so that it bends round corners instead of cutting
      // across them.
      for (int i = 0; i < poly.size(); ++i)
        if (at[i] > a && at[i] < b) piece << poly[i];
      piece << pointAt(b);
      p.drawPolyline(piece);
    }
  }
  p.restore();
}

double easeOut(double t) {
  // x(s) = 3(1-s)^2 s·0 + 3(1-s)s^2·0.58 + s^3, y(s) = 3(1-s)s^2 + s^3; solve x(s) = t.
  t = std::clamp(t, 0.0, 1.0);
  auto bx = [](double s) { return 3 * (1 - s) * s * s * 0.58 + s * s * s; };
  auto by = [](double s) { return 3 * (1 - s) * s * s + s * s * s; };
  // bx rises steadily from 0 to 1, so halving the interval closes in on the one s with x(s) = t;
  // 40 halvings leave a width of about 1e-12.
  double lo = 0, hi = 1;
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    (bx(mid) < t ? lo : hi) = mid;
  }
  return by((lo + hi) / 2);
}

std::optional<PulsingRingPainter::Ring> PulsingRingPainter::ring(double width) const {
  // At progress 0 the ring has alpha 0.35 and the radius of the dot, width / 2; towards 1 it fades
  // out while the radius nears 2.2 times that. Past about 0.994 the alpha is under 0.002 and there
  // is no ring.
  const double e = std::clamp(progress_, 0.0, 1.0);
  if (e >= 1) return std::nullopt;
  const double a = (1 - e) * 0.35;
  if (a <= 0.002) return std::nullopt;
  return Ring{a, (width / 2) * (1 + 1.2 * easeOut(e))};
}

void PulsingRingPainter::paint(QPainter& p, const QSizeF& size) const {
  const auto r = ring(size.width());
  if (!r) return;
  QColor c = QColor::fromRgba(kColor);
  c.setAlphaF(r->alpha);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(c, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(size.width() / 2, size.height() / 2), r->radius, r->radius);
  p.restore();
}

void DashedRoundedBorderPainter::paint(QPainter& p, const QSizeF& size) const {
  QPainterPath path;
  path.addRoundedRect(QRectF(QPointF(0, 0), size), 8, 8);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  strokeDashed(p, path, color_, 6, 4);
  p.restore();
}

void DottedBorderPainter::paint(QPainter& p, const QSizeF& size) const {
  QPainterPath path;
  path.addRoundedRect(QRectF(QPointF(0, 0), size), radius_, radius_);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  strokeDashed(p, path, color_, 2, 2);
  p.restore();
}

void CoverLineArtPainter::paint(QPainter& p, const QSizeF& s) const {
  const double w = s.width(), h = s.height();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QColor c(255, 255, 255);
  c.setAlphaF(0.1);
  p.setPen(QPen(c, 1));
  p.setBrush(Qt::NoBrush);
  // Both radii use the width, so the shape stays a circle at any aspect ratio. It reaches 1.12 w
  // on the right, beyond the given size.
  p.drawEllipse(QPointF(0.86 * w, 0.13 * h), 0.26 * w, 0.26 * w);
  p.drawLine(QPointF(0.10 * w, 0.86 * h), QPointF(0.42 * w, 0.62 * h));
  p.drawLine(QPointF(0.10 * w, 0.94 * h), QPointF(0.30 * w, 0.78 * h));
  p.restore();
}

void QrCodePainter::paintMatrix(QPainter& p, const QSizeF& size, const QrMatrix& m) {
  if (m.size <= 0) return;
  // Modules are square and sized from the width alone; the height plays no part.
  const double s = size.width() / m.size;
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(0xFF000000));
  // Each dark module is drawn 0.5 too large so that neighbours overlap and no hairlines show
  // between them at fractional sizes.
  for (int r = 0; r < m.size; ++r)
    for (int c = 0; c < m.size; ++c)
      if (m.dark(r, c)) p.drawRect(QRectF(c * s, r * s, s + 0.5, s + 0.5));
  p.restore();
}

void QrCodePainter::paint(QPainter& p, const QSizeF& size) const {
  // When the text yields no matrix, nothing is painted.
  if (const auto m = encodeQr(text_)) paintMatrix(p, size, *m);
}

}  // namespace pnd
