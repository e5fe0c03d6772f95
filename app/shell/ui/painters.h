#pragma once

// Small shared painters. Each one is an immutable value: it paints into the
// size it is given (never clipping) and says whether a new configuration
// needs a repaint, so the widgets that hold them repaint only then.

#include "shell/app_palette.h"
#include "shell/qr_code.h"

#include <QPainter>
#include <QPainterPath>
#include <QRgb>
#include <QSizeF>
#include <QString>
#include <optional>
#include <vector>

namespace pnd {

// The pieces a dashed walk along a contour of `length` draws: from d to
// min(d + dash, length), then on at the piece's end plus gap.
std::vector<std::pair<double, double>> dashPieces(double length, double dash, double gap);
// Strokes `path` in dashes (each contour walked from its start).
void strokeDashed(QPainter& p, const QPainterPath& path, QRgb color, double dash, double gap);

class PulsingRingPainter {
 public:
  static constexpr QRgb kColor = StatusColors::error;
  explicit PulsingRingPainter(double progress) : progress_(progress) {}
  // The ring's opacity and radius at this progress for a dot of width w;
  // none when nothing is painted.
  struct Ring {
    double alpha;
    double radius;
  };
  std::optional<Ring> ring(double width) const;
  void paint(QPainter& p, const QSizeF& size) const;
  bool shouldRepaint(const PulsingRingPainter& old) const { return old.progress_ != progress_; }

 private:
  double progress_;
};

// The ease-out cubic Bézier (0, 0)-(0.58, 1) at t.
double easeOut(double t);

class DashedRoundedBorderPainter {
 public:
  explicit DashedRoundedBorderPainter(QRgb color) : color_(color) {}
  void paint(QPainter& p, const QSizeF& size) const;
  bool shouldRepaint(const DashedRoundedBorderPainter& old) const { return old.color_ != color_; }

 private:
  QRgb color_;
};

class DottedBorderPainter {
 public:
  DottedBorderPainter(QRgb color, double radius) : color_(color), radius_(radius) {}
  void paint(QPainter& p, const QSizeF& size) const;
  bool shouldRepaint(const DottedBorderPainter& old) const {
    return old.color_ != color_ || old.radius_ != radius_;
  }

 private:
  QRgb color_;
  double radius_;
};

class CoverLineArtPainter {
 public:
  void paint(QPainter& p, const QSizeF& size) const;
  bool shouldRepaint(const CoverLineArtPainter&) const { return false; }
};

class QrCodePainter {
 public:
  explicit QrCodePainter(QString text) : text_(std::move(text)) {}
  // Encodes on every paint: hold it in a widget that repaints only when the
  // text changes.
  void paint(QPainter& p, const QSizeF& size) const;
  static void paintMatrix(QPainter& p, const QSizeF& size, const QrMatrix& matrix);
  bool shouldRepaint(const QrCodePainter& old) const { return old.text_ != text_; }
  const QString& text() const { return text_; }

 private:
  QString text_;
};

}  // namespace pnd
