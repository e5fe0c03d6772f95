/*
 * Exercises the novel cover code against real files in a temporary home: hashing a name to a
 * palette, loading a cover, choosing a preset, resetting and uploading an image. A test arranges
 * files with writeFile or links, runs the store's asynchronous call to its end through runTask,
 * then checks the returned cover and what lies on disk. Novel supplies the folder under test plus
 * a folder outside it, which the link tests use to show that reads, writes and deletions stay
 * inside the novel. LogCapture has to exist before the call whose log lines are checked.
 */
#include "log_capture.h"
#include "core/log.h"
#include "projects/store/cover_store.h"

#include "qt_wait.h"
#include "temp_home.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringEncoder>
#include <gtest/gtest.h>
#include <functional>

using namespace pnd;
using namespace pnd::test;

namespace {

// Only the start of the log line is fixed here, since what follows the colon differs from case to
// case. fallbacks matches it as a prefix, so a change to the store's wording must be made here
// too.
const QString kFallbackLine = QStringLiteral("[pendraleth] 读封面失败，退回自动封面: ");

// FNV-1a as the textbook gives it, over the bytes of the UTF-16LE encoding.
quint32 referenceFnv1a(const QString& text) {
  // The encoder adds no byte order mark, so an empty name yields no bytes and the hash stays at
  // its starting value.
  QStringEncoder encode(QStringEncoder::Utf16LE);
  const QByteArray bytes = encode(text);
  quint32 h = 2166136261u;
  // The cast matters where char is signed: a byte such as 0xFF would otherwise widen to 0xFFFFFFFF
  // and flip the upper 24 bits as well. The product wraps modulo 2^32, as the 32-bit hash
  // requires.
  for (const char b : bytes) h = (h ^ quint8(b)) * 16777619u;
  return h;
}

// Encodes a plain one-colour picture in memory, so a test gets bytes that really decode without a
// fixture file. Different colours give different bytes, which lets a test tell an old cover from a
// new one.
QByteArray pngBytes(QColor color, QSize size = {40, 60}) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Creates missing parent folders first, so a case can name a path in an assets folder that does
// not exist yet. The file is closed when the helper returns, so its bytes are there for the store
// to read. A failed ASSERT leaves only this helper; the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Collects the log lines of one test.
using test::LogCapture;

int fallbacks(const LogCapture& log) {
  int n = 0;
  for (const QString& l : log.lines()) n += l.startsWith(kFallbackLine) ? 1 : 0;
  return n;
}

// A novel folder under the temporary home, and a place outside it.
struct Novel {
  // Must stay the first member: folder and outside are initialised from it in declaration order.
  TempHome home;
  QString folder = home.documents() + QStringLiteral("/Pendraleth/长夜");
  QString outside = home.root() + QStringLiteral("/elsewhere");
  Novel() {
    // Only the chapter folder is made. The assets folder stays absent, so a case can put a link in
    // its place or check that nothing created it.
    QDir().mkpath(folder + QStringLiteral("/章节内容"));
    QDir().mkpath(outside);
  }
  QString assets() const { return coverAssetsFolder(folder); }
  QString image() const { return coverImagePath(folder); }
  QString preset() const { return coverPresetPath(folder); }
};

}  // namespace

// The name hash against an independent FNV-1a and the automatic palettes the
// library is known to show.
TEST(CoverPresets, NameHashAndAutomaticPalette) {
  // The six bytes 61 00 62 00 63 00 are hashed. The result ends in hex D, and 13 % 8 = 5, which is
  // sand in the palette table; the empty name's hash ends in 5 and lands on sand too.
  EXPECT_EQ(coverNameHash(QStringLiteral("abc")), 0xAE1E997Du);
  EXPECT_EQ(coverNameHash(QString()), 2166136261u);
  struct Case {
    QString name;
    QString id;
  };
  const Case cases[] = {
      {QStringLiteral("abc"), QStringLiteral("sand")},
      {QString(), QStringLiteral("sand")},
      {QStringLiteral("我的小说"), QStringLiteral("terracotta")},
      {QStringLiteral("未命名项目"), QStringLiteral("taupe")},
      {QStringLiteral("长夜"), QStringLiteral("cinnabar")},
      {QStringLiteral("𠀀"), QStringLiteral("bamboo")},  // a surrogate pair: both units count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(coverNameHash(c.name), referenceFnv1a(c.name));
    EXPECT_EQ(automaticCoverPreset(c.name).id, c.id);
    // With eight palettes the remainder is the low three bits of the hash, so both the table's
    // length and its order decide which cover a name gets.
    EXPECT_EQ(automaticCoverPreset(c.name).index, int(referenceFnv1a(c.name) % 8));
    const ProjectCover automatic = automaticCover(c.name);
    EXPECT_EQ(automatic.preset.id, c.id);
    EXPECT_FALSE(automatic.hasImage());
  }
}

TEST(CoverPresets, TableOrderAndExactLookup) {
  // The order is part of the behaviour: an automatic palette is picked by position, so moving an
  // entry would change the covers of novels that never chose one.
  const QStringList ids{"ink", "bamboo", "cinnabar", "rosewood", "slate", "sand", "terracotta", "taupe"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(coverPresets()[i].index, i);
    EXPECT_EQ(coverPresets()[i].id, ids[i]);
    EXPECT_EQ(findCoverPreset(ids[i])->index, i);
  }
  EXPECT_EQ(coverPresets()[2].label, QStringLiteral("朱砂"));
  EXPECT_EQ(coverPresets()[2].first, 0xFF3A1F1Cu);
  EXPECT_EQ(coverPresets()[2].second, 0xFF8C4A38u);
  // The lookup neither trims nor folds case. The spaces around a stored id are dropped by the
  // load, not here.
  for (const QString& miss : {QString(), QStringLiteral("Bamboo"), QStringLiteral(" bamboo"), QStringLiteral("jade")})
    EXPECT_FALSE(findCoverPreset(miss)) << miss.toStdString();
}

// Every way the cover files of a novel can lie on disk, read through the
// store's asynchronous load.
TEST(CoverStoreLoad, ReadsWhatTheNovelHoldsAndFallsBackOtherwise) {
  // The folder is called 长夜, whose automatic palette is cinnabar. Expecting terracotta therefore
  // also shows that the name passed to load decides, not the folder.
  const QString name = QStringLiteral("我的小说");  // automatic: terracotta
  struct Case {
    const char* what;
    std::function<void(const Novel&)> arrange;
    QString presetId;
    bool image;
    // True expects exactly one fallback line, false expects none. An unknown id and a preset
    // rescued by its backup both stay silent.
    bool logged;
  };
  // The size limit case appends kCoverMaxBytes zero bytes to this, so the file still begins as a
  // proper PNG and it is the length that rules it out.
  const QByteArray png = pngBytes(Qt::red);
  const Case cases[] = {
      {"nothing stored", [](const Novel&) {}, "terracotta", false, false},
      {"a preset with spaces and a line break",
       [](const Novel& n) { writeFile(n.preset(), " bamboo \n"); }, "bamboo", false, false},
      {"a preset in the backup only",
       [](const Novel& n) { writeFile(n.preset() + ".bak", "slate"); }, "slate", false, false},
      {"a broken preset falls to its backup",
       [](const Novel& n) {
         // The explicit length keeps the trailing zero byte, which a plain string literal would
         // lose. The byte 0xFF never occurs in UTF-8, so the text cannot be decoded.
         writeFile(n.preset(), QByteArray("\xff\xfe\x00", 3));
         writeFile(n.preset() + ".bak", "ink");
       },
       "ink", false, false},
      {"a broken preset without a backup",
       [](const Novel& n) { writeFile(n.preset(), QByteArray("\xc3\x28", 2)); }, "terracotta", false, true},
      {"an id not in the table", [](const Novel& n) { writeFile(n.preset(), "jade"); }, "terracotta", false, false},
      {"an uploaded image", [&](const Novel& n) { writeFile(n.image(), png); }, "terracotta", true, false},
      {"an image beats a preset",
       [&](const Novel& n) {
         // The palette expected beside the image is the automatic one, so the stored bamboo must
         // not show through.
         writeFile(n.image(), png);
         writeFile(n.preset(), "bamboo");
       },
       "terracotta", true, false},
      {"an image file that is no image",
       [](const Novel& n) {
         // The preset is valid, yet terracotta is expected: once an image file exists, a failure
         // to read it leads to the automatic cover and not to the preset.
         writeFile(n.image(), "this is not a picture at all");
         writeFile(n.preset(), "bamboo");
       },
       "terracotta", false, true},
      {"an image above the size limit",
       [&](const Novel& n) { writeFile(n.image(), png + QByteArray(kCoverMaxBytes, '\0')); }, "terracotta", false,
       true},
      {"an image that is a folder", [](const Novel& n) { QDir().mkpath(n.image()); }, "terracotta", false, true},
      {"an image linked out of the novel",
       [&](const Novel& n) {
         // The target is a real picture, so the refusal comes from where it lies and not from its
         // content.
         writeFile(n.outside + "/secret.png", png);
         QDir().mkpath(n.assets());
         QFile::link(n.outside + "/secret.png", n.image());
       },
       "terracotta", false, true},
      {"a preset linked out of the novel",
       [](const Novel& n) {
         writeFile(n.outside + "/id.txt", "bamboo");
         QDir().mkpath(n.assets());
         QFile::link(n.outside + "/id.txt", n.preset());
       },
       "terracotta", false, true},
      {"the assets folder linked out of the novel",
       [](const Novel& n) {
         // The target holds a valid id, so bamboo would appear if the link were followed. Only the
         // parent .pendraleth is created, because the link itself has to take the name of the
         // assets folder.
         writeFile(n.outside + "/assets/cover.preset", "bamboo");
         QDir().mkpath(n.folder + "/.pendraleth");
         QFile::link(n.outside + "/assets", n.assets());
       },
       "terracotta", false, true},
      {"a link inside the novel is followed",
       [&](const Novel& n) {
         writeFile(n.folder + "/插图/封面.png", png);
         QDir().mkpath(n.assets());
         QFile::link(n.folder + "/插图/封面.png", n.image());
       },
       "terracotta", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Novel novel;
    c.arrange(novel);
    // Starts after the files are arranged, so the count below covers the load alone.
    LogCapture log;
    const ProjectCover cover = runTask(CoverStore().load(novel.folder, name));
    EXPECT_EQ(cover.preset.id, c.presetId);
    EXPECT_EQ(cover.hasImage(), c.image);
    if (c.image) {
      EXPECT_TRUE(QFileInfo(*cover.imagePath).isFile());
    }
    EXPECT_EQ(fallbacks(log), c.logged ? 1 : 0) << log.lines().join('\n').toStdString();
  }
}

TEST(CoverStoreLoad, LoadAllKeysByProjectInOrder) {
  TempHome home;
  QList<Project> projects;
  for (const QString& name : {QStringLiteral("abc"), QStringLiteral("未命名项目"), QStringLiteral("长夜")}) {
    const QString folder = home.documents() + "/Pendraleth/" + name;
    QDir().mkpath(folder);
    projects << Project::create(name, folder);
  }
  // Only the middle project stores a choice. Its automatic palette would be taupe, so rosewood
  // under its id shows that the stored value was read and not mixed up with a neighbour's.
  writeFile(coverPresetPath(projects[1].directoryPath), "rosewood");
  const auto covers = runTask(CoverStore().loadAll(projects));
  ASSERT_EQ(covers.size(), 3);
  EXPECT_EQ(covers.value(projects[0].id).preset.id, QStringLiteral("sand"));
  EXPECT_EQ(covers.value(projects[1].id).preset.id, QStringLiteral("rosewood"));
  EXPECT_EQ(covers.value(projects[2].id).preset.id, QStringLiteral("cinnabar"));
}

// Choosing palettes, dropping the image and going back to automatic; a
// reload shows what was chosen last.
TEST(CoverStoreChange, PresetsAndResetAreWhatTheNextLoadShows) {
  Novel novel;
  const QString name = QStringLiteral("长夜");
  // Starts with an image because an image beats a preset on load: setPreset has to remove it, or
  // the chosen palette would never show.
  writeFile(novel.image(), pngBytes(Qt::red));
  CoverStore store;

  auto first = runTask(store.setPreset(novel.folder, QStringLiteral("bamboo")));
  ASSERT_TRUE(first.isSuccess());
  EXPECT_EQ(first.value(), (ProjectCover{*findCoverPreset("bamboo"), std::nullopt}));
  EXPECT_FALSE(QFileInfo::exists(novel.image()));
  auto second = runTask(store.setPreset(novel.folder, QStringLiteral("slate")));
  ASSERT_TRUE(second.isSuccess());
  EXPECT_EQ(runTask(store.load(novel.folder, name)).preset.id, QStringLiteral("slate"));
  EXPECT_TRUE(QFileInfo::exists(novel.preset() + ".bak"));  // the second write kept the first

  const ProjectCover reset = runTask(store.resetToAutomatic(novel.folder, name));
  EXPECT_EQ(reset, automaticCover(name));
  EXPECT_FALSE(QFileInfo::exists(novel.preset()));
  // The backup has to go as well. A load reads a preset that exists only as a backup, so a
  // leftover one would bring an old choice back after the reset.
  EXPECT_FALSE(QFileInfo::exists(novel.preset() + ".bak"));
  EXPECT_EQ(runTask(store.load(novel.folder, name)), automaticCover(name));
}

// An id not in the table writes nothing and answers the cover as it is,
// named after the folder.
TEST(CoverStoreChange, UnknownPresetWritesNothing) {
  TempHome home;
  const QString folder = home.documents() + QStringLiteral("/Pendraleth/我的小说");
  QDir().mkpath(folder);
  auto answer = runTask(CoverStore().setPreset(folder, QStringLiteral("jade")));
  ASSERT_TRUE(answer.isSuccess());
  EXPECT_EQ(answer.value(), automaticCover(QStringLiteral("我的小说")));
  // Not even the folder is created, so the id is checked before anything touches the disk.
  EXPECT_FALSE(QFileInfo::exists(coverAssetsFolder(folder)));

  writeFile(coverPresetPath(folder), "ink");
  // An empty id counts as unknown too. The answer is the stored ink and not the automatic
  // terracotta, so the current cover is really read.
  answer = runTask(CoverStore().setPreset(folder, QString()));
  ASSERT_TRUE(answer.isSuccess());
  EXPECT_EQ(answer.value().preset.id, QStringLiteral("ink"));
}

// A cover folder that leads out of the novel is neither written nor emptied:
// the choice fails with the writer's message and the files outside stay.
TEST(CoverStoreChange, NeverWritesOrDeletesThroughALinkOutOfTheNovel) {
  Novel novel;
  writeFile(novel.outside + "/assets/cover.png", pngBytes(Qt::blue));
  QDir().mkpath(novel.folder + "/.pendraleth");
  ASSERT_TRUE(QFile::link(novel.outside + "/assets", novel.assets()));
  LogCapture log;

  auto answer = runTask(CoverStore().setPreset(novel.folder, QStringLiteral("bamboo")));
  ASSERT_TRUE(answer.isFailure());
  EXPECT_EQ(answer.errorOrNull()->message(), QStringLiteral("封面没存上，再试一次。"));
  EXPECT_FALSE(QFileInfo::exists(novel.outside + "/assets/cover.preset"));
  // Choosing a palette normally deletes the image, and through the link that would be this file.
  EXPECT_TRUE(QFileInfo::exists(novel.outside + "/assets/cover.png"));

  runTask(CoverStore().resetToAutomatic(novel.folder, QStringLiteral("长夜")));
  EXPECT_TRUE(QFileInfo::exists(novel.outside + "/assets/cover.png"));
}

TEST(CoverUpload, FileSizeText) {
  // The unit is chosen from the byte count before rounding, so 1048575 stays in KB and prints as
  // 1024 KB. KB are rounded to whole numbers (1536 / 1024 = 1.5 gives 2) and MB to one decimal
  // (7864320 / 1048576 = 7.5).
  const std::pair<qint64, const char*> cases[] = {
      {0, "0 B"},          {1023, "1023 B"},      {1024, "1 KB"},       {1536, "2 KB"},
      {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {5242881, "5.0 MB"}, {7864320, "7.5 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(coverFileSizeText(bytes), QString::fromUtf8(text)) << bytes;
}

// What an upload accepts and refuses; a refusal leaves the stored cover as
// it was.
TEST(CoverUpload, ChecksExtensionSizeAndSourceBeforeWriting) {
  Novel novel;
  const QString name = QStringLiteral("长夜");
  const QByteArray previous = pngBytes(Qt::green);
  writeFile(novel.image(), previous);
  LogCapture log;
  CoverStore store;  // no compressor: the chosen bytes are stored as they are
  struct Case {
    const char* file;
    QByteArray content;
    QString message;
  };
  // A run of x and no picture, which suffices because the store has no compressor and goes by
  // extension and size. One byte more is refused, and its size still prints as 5.0 MB after
  // rounding.
  const QByteArray limit(kCoverMaxBytes, 'x');
  // The one-byte contents leave the extension as the reason for the first three refusals. A name
  // that is only ".png" counts as having no extension, and GIF is reported in lower case.
  const Case refused[] = {
      {"封面", "x", QStringLiteral("封面只认 png / jpg / jpeg / webp，这个文件没有扩展名 这种格式不行。")},
      {".png", "x", QStringLiteral("封面只认 png / jpg / jpeg / webp，这个文件没有扩展名 这种格式不行。")},
      {"动图.GIF", "x", QStringLiteral("封面只认 png / jpg / jpeg / webp，.gif 这种格式不行。")},
      {"大图.png", limit + 'x', QStringLiteral("这张图有 5.0 MB，超过 5 MB 上限，换一张小一点的吧。")},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.file);
    const QString source = novel.outside + u'/' + QString::fromUtf8(c.file);
    writeFile(source, c.content);
    const CoverUploadResult r = runTask(store.uploadImage(novel.folder, source, name));
    EXPECT_FALSE(r.cancelled);
    EXPECT_FALSE(r.cover);
    EXPECT_EQ(r.message, c.message);
  }
  // The extension is accepted, so this reaches the read of the source and fails there, with its
  // own message and log line.
  const CoverUploadResult missing = runTask(store.uploadImage(novel.folder, novel.outside + "/不在.jpg", name));
  EXPECT_EQ(missing.message, QStringLiteral("读不动这个文件，换一张再试一次。"));
  EXPECT_TRUE(log.lines().join('\n').contains(QStringLiteral("[pendraleth] 读封面原图失败: ")));
  QFile kept(novel.image());
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), previous);

  // Exactly at the limit is stored, under the image's name, and the stored
  // palette goes.
  writeFile(novel.preset(), "bamboo");
  // The upper-case ending is accepted, and the limit itself is still allowed.
  writeFile(novel.outside + "/照片.JPG", limit);
  const CoverUploadResult stored = runTask(store.uploadImage(novel.folder, novel.outside + "/照片.JPG", name));
  ASSERT_TRUE(stored.cover) << stored.message.toStdString();
  EXPECT_EQ(stored.cover->preset, automaticCoverPreset(name));
  // Compares resolved paths, so a link somewhere above the temporary folder cannot make two
  // spellings of one file differ.
  EXPECT_EQ(QFileInfo(*stored.cover->imagePath).canonicalFilePath(), QFileInfo(novel.image()).canonicalFilePath());
  EXPECT_EQ(QFileInfo(novel.image()).size(), kCoverMaxBytes);
  EXPECT_FALSE(QFileInfo::exists(novel.preset()));
  EXPECT_TRUE(QFileInfo::exists(novel.image() + ".bak"));  // the old image, kept by the atomic write
}

// The re-encoding is used only when it is smaller than the chosen file.
TEST(CoverUpload, KeepsTheSmallerOfOriginalAndReencoding) {
  Novel novel;
  const QByteArray original = pngBytes(Qt::red, {300, 400});
  const QString source = novel.outside + "/封面.png";
  writeFile(source, original);
  // Uploads the same source through a fresh store with the given compressor, then returns the
  // bytes on disk, since the result alone does not tell which version was kept.
  auto stored = [&](CoverCompressor compressor) {
    const CoverUploadResult r =
        runTask(CoverStore(AtomicFileStore(), std::move(compressor)).uploadImage(novel.folder, source, "书"));
    EXPECT_TRUE(r.cover) << r.message.toStdString();
    QFile f(novel.image());
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  };
  // Four bytes beat the original and are stored. The doubled bytes are larger and a nullopt offers
  // no re-encoding, so both of those keep the original.
  EXPECT_EQ(stored([](const QByteArray&) { return QByteArray("tiny"); }), QByteArray("tiny"));
  EXPECT_EQ(stored([&](const QByteArray& b) { return b + b; }), original);
  EXPECT_EQ(stored([](const QByteArray&) { return std::nullopt; }), original);
}

// The source picture lies outside the novel too, and that is allowed: an upload may read from
// anywhere, and it is the destination that must resolve to a place inside. The user gets a general
// message, while the log records the failed write.
TEST(CoverUpload, NeverWritesThroughALinkOutOfTheNovel) {
  Novel novel;
  QDir().mkpath(novel.outside + "/assets");
  QDir().mkpath(novel.folder + "/.pendraleth");
  ASSERT_TRUE(QFile::link(novel.outside + "/assets", novel.assets()));
  writeFile(novel.outside + "/a.png", pngBytes(Qt::red));
  LogCapture log;
  const CoverUploadResult r = runTask(CoverStore().uploadImage(novel.folder, novel.outside + "/a.png", "书"));
  EXPECT_EQ(r.message, QStringLiteral("封面没存上，再试一次。"));
  EXPECT_FALSE(QFileInfo::exists(novel.outside + "/assets/cover.png"));
  EXPECT_TRUE(log.lines().join('\n').contains(QStringLiteral("[pendraleth] 写封面失败: ")));
}
