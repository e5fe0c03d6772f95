#include "ui_shots.h"
#include "projects/store/cover_store.h"
#include "projects/workspace/project_files_signal.h"
#include "projects/ui/cover_painter.h"
#include "projects/ui/project_switcher.h"

#include "qt_wait.h"
#include "temp_home.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPromise>
#include "core/log.h"
#include <QCoro/QCoroFuture>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

QImage solid(QSize size, QColor color) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

// Left half one colour, right half another.
QImage halves(QSize size, QColor left, QColor right) {
  QImage image = solid(size, left);
  QPainter p(&image);
  p.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), right);
  return image;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

bool near(QRgb a, QRgb b, int tolerance = 8) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// How many pixels of the box are nearly white.
int whitePixels(const QImage& image, QRect box) {
  int n = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) n += qGray(image.pixel(x, y)) > 200 ? 1 : 0;
  return n;
}

// Where the pictures a person looks at go: the build folder.
QString lookFolder() {
  const QString build = pnd::test::testBuildFolder();
  const QString folder = build + QStringLiteral("/covers-look");
  QDir().mkpath(folder);
  return folder;
}

// A PNG whose header claims a huge picture (the rest is cut off): what a
// small hostile file looks like to a decoder.
QByteArray hugePngHeader(quint32 width, quint32 height) {
  auto crc32 = [](const QByteArray& data) {
    quint32 c = 0xFFFFFFFFu;
    for (const char ch : data) {
      c ^= quint8(ch);
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto be32 = [](quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (24 - 8 * i)) & 0xFF);
    return b;
  };
  const QByteArray ihdr = QByteArray("IHDR") + be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
  const QByteArray idat = QByteArray("IDAT") + QByteArray("\x78\x9c\x01\x02", 4);
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc32(ihdr)) + be32(4) + idat +
         be32(crc32(idat));
}

}  // namespace

// The palette's cover: first colour at the top-left, second at the
// bottom-right, the title's first character light in the middle.
TEST(CoverPainter, PresetCoverIsTheDiagonalGradientWithTheFirstCharacter) {
  const std::optional<CoverPreset> found = findCoverPreset(QStringLiteral("sand"));
  ASSERT_TRUE(found);
  const CoverPreset& sand = *found;
  const QSize size(300, 400);
  const QImage withTitle = paintPresetCover(sand, QStringLiteral("  长夜"), size);
  ASSERT_EQ(withTitle.size(), size);
  EXPECT_TRUE(near(withTitle.pixel(1, 1), sand.first));
  EXPECT_TRUE(near(withTitle.pixel(298, 398), sand.second));
  const QRect middle(100, 150, 100, 100);
  EXPECT_GT(whitePixels(withTitle, middle), 500);
  const QImage untitled = paintPresetCover(sand, QString(), size);
  EXPECT_EQ(whitePixels(untitled, middle), 0);
  // A character beyond the basic plane is drawn whole, not as half a pair.
  const QImage astral = paintPresetCover(sand, QStringLiteral("𠀀夜"), size);
  EXPECT_GT(whitePixels(astral, middle), 0);

  withTitle.save(lookFolder() + QStringLiteral("/preset-sand-300x400.png"));
  for (const CoverPreset& p : coverPresets())
    paintPresetCover(p, p.label, {150, 200}).save(lookFolder() + QStringLiteral("/preset-%1.png").arg(p.id));
}

// An uploaded picture fills the cover and is cut evenly at the sides.
TEST(CoverPainter, ImageCoverFillsAndCentres) {
  const CoverPreset& ink = coverPresets()[0];
  const QImage wide = halves({200, 100}, Qt::red, Qt::blue);
  const QImage cover = paintImageCover(wide, ink, {30, 40});
  ASSERT_EQ(cover.size(), QSize(30, 40));
  EXPECT_TRUE(near(cover.pixel(3, 20), qRgb(255, 0, 0)));
  EXPECT_TRUE(near(cover.pixel(26, 20), qRgb(0, 0, 255)));
  EXPECT_TRUE(near(cover.pixel(3, 1), qRgb(255, 0, 0)));  // no band: it fills the height
}

// Decoding is scaled to what the cover needs, reads the content whatever the
// name says, and refuses broken and huge pictures without unpacking them.
TEST(CoverPainter, DecodeScalesAndRefusesBrokenOrHugePictures) {
  TempHome home;
  const QString png = home.writeFile(QStringLiteral("a/cover.png"), encoded(solid({2000, 1000}, Qt::green), "PNG"));
  QString error;
  auto image = decodeCoverImage(png, {54, 72}, &error);
  ASSERT_TRUE(image) << error.toStdString();
  EXPECT_EQ(image->size(), QSize(144, 72));  // the least that still fills 54 × 72

  const QString jpeg = home.writeFile(QStringLiteral("b/cover.png"), encoded(solid({80, 120}, Qt::red), "JPEG"));
  image = decodeCoverImage(jpeg, {54, 72}, &error);
  ASSERT_TRUE(image) << error.toStdString();
  EXPECT_TRUE(near(image->pixel(20, 20), qRgb(255, 0, 0), 24));

  const QByteArray full = encoded(solid({300, 300}, Qt::blue), "PNG");
  const QString truncated = home.writeFile(QStringLiteral("c/cover.png"), full.left(full.size() / 2));
  EXPECT_FALSE(decodeCoverImage(truncated, {54, 72}, &error));
  const QString huge = home.writeFile(QStringLiteral("d/cover.png"), hugePngHeader(30000, 30000));
  EXPECT_FALSE(decodeCoverImage(huge, {54, 72}, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("30000"))) << error.toStdString();
}

// A cover whose image cannot be decoded is drawn with its palette.
TEST(CoverPainter, RenderFallsBackToThePaletteForABrokenImage) {
  TempHome home;
  const QByteArray full = encoded(solid({300, 300}, Qt::blue), "PNG");
  const QString broken = home.writeFile(QStringLiteral("n/cover.png"), full.left(60));
  const ProjectCover cover{automaticCoverPreset(QStringLiteral("长夜")), broken};
  const QImage drawn = runTask(renderCover(cover, QStringLiteral("长夜"), {54, 72}));
  EXPECT_EQ(drawn, paintPresetCover(cover.preset, QStringLiteral("长夜"), {54, 72}));
}

// The switcher's thumbnail through the real loader on a real novel: the
// stored palette, an uploaded image after the files change, and a renamed
// novel's own automatic cover.
TEST(CoverThumb, ShowsTheNovelsCoverThroughTheRealLoader) {
  TempHome home;
  const QString folder = home.documents() + QStringLiteral("/Pendraleth/abc");
  QDir().mkpath(folder);
  writeFile(coverPresetPath(folder), "bamboo");
  ProjectFilesSignal files;
  ProjectSwitcherHeader header(makeCoverLoader(), &files);
  header.resize(240, 56);
  ProjectCoverThumb& thumb = *header.coverThumb();
  auto cornerIs = [&](QRgb color) { return thumb.cover() && near(thumb.cover()->pixel(0, 0), color); };

  header.setInputs(QStringLiteral("abc"), folder);
  ASSERT_TRUE(waitUntil([&] { return cornerIs(findCoverPreset("bamboo")->first); }));
  EXPECT_EQ(thumb.cover()->size(), kCoverThumbImageSize);

  writeFile(coverImagePath(folder), encoded(solid({300, 400}, Qt::red), "PNG"));
  files.bump();
  ASSERT_TRUE(waitUntil([&] { return cornerIs(qRgb(255, 0, 0)); }));

  QFile::remove(coverImagePath(folder));
  QFile::remove(coverPresetPath(folder));
  files.bump();
  ASSERT_TRUE(waitUntil([&] { return cornerIs(findCoverPreset("sand")->first); }));  // automatic for abc
  header.setInputs(QStringLiteral("我的小说"), folder);  // renamed: a new key, a new automatic cover
  EXPECT_EQ(thumb.loadKey(), folder + QChar(u'\0') + QStringLiteral("我的小说"));
  ASSERT_TRUE(waitUntil([&] { return cornerIs(findCoverPreset("terracotta")->first); }));

  header.show();
  QCoreApplication::processEvents();
  header.grab().save(lookFolder() + QStringLiteral("/switcher-header.png"));
  thumb.grab().scaled(thumb.size() * 4).save(lookFolder() + QStringLiteral("/switcher-thumb-x4.png"));
}

// With the real store under it, a load that ends after a newer one started
// is still dropped: the older novel's slow cover never replaces the new one.
TEST(CoverThumb, SlowOlderRealLoadIsDropped) {
  TempHome home;
  const QString slowFolder = home.documents() + QStringLiteral("/Pendraleth/慢");
  const QString fastFolder = home.documents() + QStringLiteral("/Pendraleth/快");
  QDir().mkpath(slowFolder);
  QDir().mkpath(fastFolder);
  writeFile(coverPresetPath(slowFolder), "ink");
  writeFile(coverPresetPath(fastFolder), "slate");
  const CoverLoader real = makeCoverLoader();
  auto gate = std::make_shared<QPromise<void>>();
  gate->start();
  // Holds the first load back until the test opens the gate.
  struct Held {
    static QCoro::Task<std::optional<QImage>> run(CoverLoader real, QFuture<void> gate, QString root, QString title,
                                                  std::shared_ptr<bool> done) {
      co_await gate;
      auto loading = real(root, title);
      auto image = co_await std::move(loading);
      *done = true;
      co_return image;
    }
  };
  int calls = 0;
  auto slowDone = std::make_shared<bool>(false);
  CoverLoader loader = [&, real, gate](QString root, QString title) {
    return ++calls == 1 ? Held::run(real, gate->future(), root, title, slowDone) : real(root, title);
  };
  ProjectSwitcherHeader header(loader, nullptr);
  ProjectCoverThumb& thumb = *header.coverThumb();
  header.setInputs(QStringLiteral("慢"), slowFolder);
  header.setInputs(QStringLiteral("快"), fastFolder);
  const QRgb slate = findCoverPreset("slate")->first;
  ASSERT_TRUE(waitUntil([&] { return thumb.cover() && near(thumb.cover()->pixel(0, 0), slate); }));
  gate->finish();
  ASSERT_TRUE(waitUntil([&] { return *slowDone; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(near(thumb.cover()->pixel(0, 0), slate));
}

// Uploads are re-encoded as PNG 720 pixels wide, up or down; what cannot be
// decoded gives nothing and a log line.
TEST(CoverPainter, CompressesUploadsTo720Wide) {
  struct Case {
    QSize source;
    const char* format;
    QSize expected;
  };
  const Case cases[] = {
      {{1440, 960}, "PNG", {720, 480}},
      {{100, 50}, "JPEG", {720, 360}},
  };
  for (const Case& c : cases) {
    const auto out = compressCoverImage(encoded(solid(c.source, Qt::darkCyan), c.format));
    ASSERT_TRUE(out);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(*out, "PNG"));
    EXPECT_EQ(decoded.size(), c.expected);
  }
  QStringList lines;
  setLogSink([&](const QString& l) { lines << l; });
  EXPECT_FALSE(compressCoverImage("not an image"));
  EXPECT_FALSE(compressCoverImage(hugePngHeader(30000, 30000)));
  setLogSink({});
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[pendraleth] 封面压缩失败，退回原图: ")));
}

// The store and the compressor together: a large photo is stored as the
// smaller PNG, and the thumbnail shows it.
TEST(CoverPainter, UploadThroughTheRealCompressorShowsInTheThumb) {
  TempHome home;
  const QString folder = home.documents() + QStringLiteral("/Pendraleth/书");
  QDir().mkpath(folder);
  const QString source = home.writeFile(QStringLiteral("照片.png"), encoded(halves({1440, 1920}, Qt::red, Qt::blue), "PNG"));
  const CoverUploadResult r = runTask(CoverStore(AtomicFileStore(), compressCoverImage).uploadImage(folder, source, "书"));
  ASSERT_TRUE(r.cover) << r.message.toStdString();
  QImage stored(coverImagePath(folder));
  EXPECT_EQ(stored.size(), QSize(720, 960));

  ProjectSwitcherHeader header(makeCoverLoader(), nullptr);
  header.setInputs(QStringLiteral("书"), folder);
  ProjectCoverThumb& thumb = *header.coverThumb();
  ASSERT_TRUE(waitUntil([&] { return thumb.cover().has_value(); }));
  EXPECT_TRUE(near(thumb.cover()->pixel(2, 36), qRgb(255, 0, 0)));
  EXPECT_TRUE(near(thumb.cover()->pixel(51, 36), qRgb(0, 0, 255)));
}
