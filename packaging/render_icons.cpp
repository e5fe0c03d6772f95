// Draws the program's icon for the desktop's icon theme: the picture the
// window itself shows (assets/branding/app_icon.svg), at each size of the
// theme, as <folder>/<n>x<n>/apps/<name>.png.
//
//   pnd_render_icons <picture.svg> <folder> <name> <size>...

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Loads the picture once, then draws and saves it for each size in argument order. The first bad
// size or failed write ends the run, so icons already written for earlier sizes stay on disk. Exit
// code 2 means wrong arguments, 1 a picture or file that failed.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 5) {
    std::fprintf(stderr, "usage: pnd_render_icons <picture.svg> <folder> <name> <size>...\n");
    return 2;
  }
  QSvgRenderer renderer(args[1]);
  if (!renderer.isValid()) {
    std::fprintf(stderr, "pnd_render_icons: %s is not a picture that can be drawn\n", qPrintable(args[1]));
    return 1;
  }
  for (qsizetype i = 4; i < args.size(); ++i) {
    bool ok = false;
    const int pixels = args[i].toInt(&ok);
    if (!ok || pixels <= 0) {
      std::fprintf(stderr, "pnd_render_icons: %s is not a size\n", qPrintable(args[i]));
      return 2;
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so without this the undrawn parts would show
    // garbage.
    image.fill(Qt::transparent);
    {
      // The block ends the painter before the image is converted and saved below.
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      renderer.render(&p, QRectF(0, 0, pixels, pixels));
    }
    // One arg call fills both %2 places: 48 gives 48x48/apps.
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args[2]).arg(pixels);
    const QString file = folder + u'/' + args[3] + QStringLiteral(".png");
    // PNG stores alpha unpremultiplied, hence the conversion from the drawing format.
    if (!QDir().mkpath(folder) || !image.convertToFormat(QImage::Format_ARGB32).save(file, "PNG")) {
      std::fprintf(stderr, "pnd_render_icons: could not write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
