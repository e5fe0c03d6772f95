/*
 * Paints a panel's background, either the wallpaper under a veil or a plain fill, behind one child
 * widget that fills the panel. Each paint asks the AppearanceSource afresh, so the panel keeps no
 * copy of the settings that could go stale. A missing answer and an empty path both lead to
 * paintPlain, the hook that PanelSurface overrides with its colour. Otherwise the backdrop is
 * given path and glass first and is then painted inside a rounded clip.
 */
#include "shell/ui/panel_surface.h"

#include "core/appearance_settings.h"
#include "core/settings_access.h"
#include "core/settings_service.h"
#include "shell/app_palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

namespace pnd {

double fadeFactor(bool flag, double x) { return flag ? std::clamp(1.0 - x, 0.0, 1.0) : 1.0; }

double wallpaperFade(const AppearanceSettings& settings) {
  // An unset path and an empty one both count as no wallpaper, which gives a fade of 1 whatever
  // the glass.
  return fadeFactor(!settings.wallpaperPath.value_or(QString()).isEmpty(), settings.wallpaperGlass);
}

AppearanceSource programAppearance() {
  // The service is looked up on every call rather than captured, so a source made before the
  // settings are available starts to answer once they are.
  return []() -> std::optional<PanelWallpaper> {
    const auto access = SettingsAccess::current();
    if (!access || !access->service()) return std::nullopt;
    const AppearanceSettings& a = access->service()->appearance();
    return PanelWallpaper{a.wallpaperPath.value_or(QString()), a.wallpaperGlass};
  };
}

PanelWallpaperBackdrop::PanelWallpaperBackdrop(QWidget* child, CornerRadii radii, QWidget* parent,
                                               AppearanceSource appearance)
    : QWidget(parent), child_(child), radii_(radii), appearance_(std::move(appearance)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child_) layout->addWidget(child_);
}

bool PanelWallpaperBackdrop::showsWallpaper() const {
  const auto a = appearance_ ? appearance_() : std::nullopt;
  return a && !a->path.isEmpty();
}

void PanelWallpaperBackdrop::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto a = appearance_ ? appearance_() : std::nullopt;
  const QString path = a ? a->path : QString();
  if (path.isEmpty()) {
    paintPlain(p);
    return;
  }
  // The veil of the backdrop is the surface at 1 - glass, which is the
  // wallpaper fade: glass 0 covers the picture, glass 1 leaves it bare.
  backdrop_.set(path, a->glass);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  QPainterPath clip;
  const double tl = radii_.topLeft, tr = radii_.topRight, br = radii_.bottomRight, bl = radii_.bottomLeft;
  // The outline runs clockwise from the end of the top-left corner. arcTo counts angles
  // counter-clockwise from three o'clock, hence the sweeps of -90: the top-right arc goes from 90
  // to 0. Each box is 2 * radius wide because it holds the whole circle, and a radius of 0 leaves
  // a square corner.
  clip.moveTo(r.left() + tl, r.top());
  clip.lineTo(r.right() - tr, r.top());
  clip.arcTo(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr, 90, -90);
  clip.lineTo(r.right(), r.bottom() - br);
  clip.arcTo(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br, 0, -90);
  clip.lineTo(r.left() + bl, r.bottom());
  clip.arcTo(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl, 270, -90);
  clip.lineTo(r.left(), r.top() + tl);
  clip.arcTo(r.left(), r.top(), 2 * tl, 2 * tl, 180, -90);
  clip.closeSubpath();
  p.setClipPath(clip);
  const AppPalette palette = AppPalette::of(this);
  // The solid surface goes down first, so see-through parts of a picture show it and not what lies
  // behind the panel.
  p.fillRect(rect(), qcolor(palette.solidSurface()));
  backdrop_.paint(p, rect(), 0, 0, palette);
}

PanelSurface::PanelSurface(QRgb color, QWidget* child, QWidget* parent, AppearanceSource appearance)
    : PanelWallpaperBackdrop(child, CornerRadii{}, parent, std::move(appearance)), color_(color) {}

void PanelSurface::paintPlain(QPainter& p) { p.fillRect(rect(), qcolor(color_)); }

}  // namespace pnd
