#pragma once

// A panel's own background, through which the writer's wallpaper shows:
// the solid surface, the picture scaled to cover the panel, the surface
// again as a veil at the wallpaper glass, then the panel's content. Without
// a wallpaper (or without settings) the panel shows its plain colour.

#include "shell/ui/wallpaper_backdrop.h"

#include <QRgb>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace pnd {

class AppearanceSettings;

// 1 - x clamped to [0, 1] when the flag is set, else 1.
double fadeFactor(bool flag, double x);
// The veil's opacity: glass 0 hides the wallpaper, glass 1 shows it unveiled.
double wallpaperFade(const AppearanceSettings& settings);

// What the panels read of the appearance settings.
struct PanelWallpaper {
  QString path;  // empty: no wallpaper
  double glass = 0;
};
// Nothing while the settings cannot be read. The default reads the
// program's settings service.
using AppearanceSource = std::function<std::optional<PanelWallpaper>()>;
AppearanceSource programAppearance();

struct CornerRadii {
  double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
};

class PanelWallpaperBackdrop : public QWidget {
 public:
  // `child` (may be null) fills the panel; the backdrop owns it.
  explicit PanelWallpaperBackdrop(QWidget* child, CornerRadii radii = {}, QWidget* parent = nullptr,
                                  AppearanceSource appearance = programAppearance());
  QWidget* child() const { return child_; }
  // Whether the wallpaper layers are painted now.
  bool showsWallpaper() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  // Without a wallpaper the backdrop paints nothing of its own.
  virtual void paintPlain(QPainter& p) { Q_UNUSED(p); }

 private:
  QWidget* child_;
  CornerRadii radii_;
  AppearanceSource appearance_;
  WallpaperBackdrop backdrop_;
};

// A panel in `color`, or on the wallpaper when the writer has one.
class PanelSurface : public PanelWallpaperBackdrop {
 public:
  PanelSurface(QRgb color, QWidget* child, QWidget* parent = nullptr,
               AppearanceSource appearance = programAppearance());
  QRgb color() const { return color_; }

 protected:
  void paintPlain(QPainter& p) override;

 private:
  QRgb color_;
};

}  // namespace pnd
