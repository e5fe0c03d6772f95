/*
 * Tests the path of a font from its source to a usable family: download, digest check, fallback
 * address, import from disk, registration and the rows of the font picker. The FontDownload
 * fixture runs a local HTTP fake with one route per kind of outcome, and get() runs a download
 * task to its end so that the result and the files can be checked straight away. FontRegistry is
 * shared through instance(), so what one test registers can be seen by later ones in the same
 * process; the tests therefore use family names of their own.
 */
#include "shell/font_catalogue.h"
#include "shell/font_download.h"
#include "shell/font_registry.h"

#include "http_fake.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pnd;
using namespace std::chrono_literals;

namespace {

// Has to be a real font: registration reads the family from the file, and the tests expect "DejaVu
// Sans" to come out.
const QString kDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

// A file that cannot be opened gives an empty array, the same as an empty file. Callers assert
// that the reference font is not empty first, since two unreadable files would compare equal.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives 64 lower-case hex digits, the form in which the download limits and catalogue entries
// carry their digest.
QByteArray sha256Hex(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

class FontDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    font = readAll(kDejaVu);
    ASSERT_FALSE(font.isEmpty()) << "DejaVuSans.ttf is missing: install fonts-dejavu-core";
    const std::string body = font.toStdString();
    // The handler owns a copy of the bytes, because it runs long after the local body is gone.
    fake.onGet("/font.ttf", [body](const test::HttpRequest&, test::HttpResponse& res) {
      res.setContent(body, "font/ttf");
    });
    fake.onGet("/missing.ttf", [](const test::HttpRequest&, test::HttpResponse& res) { res.status = 404; });
    fake.onGet("/broken.ttf", [](const test::HttpRequest&, test::HttpResponse& res) { res.status = 500; });
    fake.onGet("/empty.ttf", [](const test::HttpRequest&, test::HttpResponse& res) { res.setContent("", "font/ttf"); });
    // Holds the whole answer back for up to 500 × 10 ms = 5 s, so a client with a shorter head
    // timeout gives up before any header arrives. Setting stop ends the wait early.
    fake.onGet("/slow-head.ttf", [this](const test::HttpRequest&, test::HttpResponse& res) {
      for (int i = 0; i < 500 && !stop; ++i) std::this_thread::sleep_for(10ms);
      res.setContent("late", "font/ttf");
    });
    fake.onGet("/endless.ttf", [this](const test::HttpRequest&, test::HttpResponse& res) {
      // A chunked answer announces no length, so the client can notice the excess only by counting
      // what it receives. A failed write means the client has gone, and returning false ends the
      // answer.
      res.setChunkedContent("font/ttf", [this](size_t, test::HttpSink& sink) {
        const std::string chunk(64 * 1024, 'x');
        // Bounded so a broken client cannot keep the fake busy forever.
        for (int i = 0; i < 256 && !stop; ++i)  // 16 MB, four times the cap
          if (!sink.write(chunk.data(), chunk.size())) return false;
        sink.done();
        return true;
      });
    });
    // Headers and 1024 bytes go out at once and then nothing for up to 5 s. The head timeout is
    // met, so the idle timeout is what has to end this download.
    fake.onGet("/stall.ttf", [this](const test::HttpRequest&, test::HttpResponse& res) {
      res.setChunkedContent("font/ttf", [this](size_t, test::HttpSink& sink) {
        const std::string chunk(1024, 'x');
        if (!sink.write(chunk.data(), chunk.size())) return false;
        for (int i = 0; i < 500 && !stop; ++i) std::this_thread::sleep_for(10ms);
        sink.done();
        return true;
      });
    });
    ASSERT_TRUE(fake.start());
  }
  void TearDown() override {
    // Has to come before fake.stop(): the sleeping handlers look at this flag every 10 ms, and
    // would otherwise sit out their 5 s during shutdown.
    stop = true;
    fake.stop();
  }

  // Generous limits, so a loaded machine never fails a download that should
  // pass; the silent-server rows shorten them (the fake stays silent for 5 s).
  DownloadLimits limits(std::chrono::milliseconds timeouts = 10s) const {
    DownloadLimits l;
    l.headTimeout = timeouts;
    l.idleTimeout = timeouts;
    // Must stay above the size of the test font and below the 16 MB that /endless.ttf offers, or
    // the success row or the tooLarge row changes its outcome.
    l.maxBytes = 4 * 1024 * 1024;
    // Set for failing rows too, because a download without a digest is refused before any request
    // and would hide the outcome under test.
    l.sha256Hex = sha256Hex(font);
    return l;
  }
  DownloadResult get(const QString& path, const QString& target, DownloadLimits l) {
    return test::runTask(downloadUrlToFile(QUrl(fake.url(path)), target, l));
  }

  test::TempHome home;
  test::HttpFake fake;
  QByteArray font;
  // Atomic because the handlers read it while the test thread sets it. It is declared after fake
  // and so destroyed before it, which is why TearDown stops the fake instead of leaving that to
  // the destructors.
  std::atomic<bool> stop{false};
};

}  // namespace

TEST_F(FontDownload, OutcomesOfOneDownload) {
  const QString folder = fontsFolder(home.appSupport());
  ASSERT_TRUE(QDir().mkpath(folder));
  struct Row {
    const char* path;
    DownloadFailure expected;
  };
  const Row rows[] = {
      {"/font.ttf", DownloadFailure::none},
      {"/missing.ttf", DownloadFailure::status},
      {"/empty.ttf", DownloadFailure::empty},
      {"/slow-head.ttf", DownloadFailure::timeout},
      {"/stall.ttf", DownloadFailure::timeout},
      {"/endless.ttf", DownloadFailure::tooLarge},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    const QString target = QDir(folder).filePath(QStringLiteral("out.ttf"));
    // The rows share one target. Without this the font saved by the first row would still exist
    // and the check for a missing target would fail in the next one.
    QFile::remove(target);
    const bool silent = r.expected == DownloadFailure::timeout;
    const DownloadResult result = get(QString::fromLatin1(r.path), target, limits(silent ? 200ms : 10s));
    EXPECT_EQ(result.failure, r.expected) << result.detail.toStdString();
    EXPECT_EQ(QFile::exists(target), r.expected == DownloadFailure::none);
    // Holds for every outcome: neither a finished nor a broken-off download may leave its partial
    // file beside the target.
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".part")));
    if (r.expected == DownloadFailure::none) {
      EXPECT_EQ(readAll(target), font);
    }
  }
}

TEST_F(FontDownload, DigestGuardsTheTarget) {
  const QString target = home.writeFile(QStringLiteral("fonts/PndFont-x.ttf"), "previous font");
  DownloadLimits wrong = limits();
  // Has the right length and valid hex digits, so the body is fetched and the download fails at
  // the comparison, not for want of a digest.
  wrong.sha256Hex = QByteArray(64, 'a');
  EXPECT_EQ(get(QStringLiteral("/font.ttf"), target, wrong).failure, DownloadFailure::digestMismatch);
  // The old content shows that the target is not replaced before the digest has been compared.
  EXPECT_EQ(readAll(target), QByteArray("previous font"));

  // No digest known: nothing is fetched at all.
  DownloadLimits none = limits();
  none.sha256Hex.clear();
  const size_t before = fake.requestCount();
  EXPECT_EQ(get(QStringLiteral("/font.ttf"), target, none).failure, DownloadFailure::digestMissing);
  EXPECT_EQ(fake.requestCount(), before);

  // Only http and https.
  EXPECT_EQ(test::runTask(downloadUrlToFile(QUrl(QStringLiteral("file:///etc/passwd")), target, limits())).failure,
            DownloadFailure::badUrl);
  EXPECT_EQ(readAll(target), QByteArray("previous font"));
}

TEST_F(FontDownload, CatalogueEntryFallsBackAndRegisters) {
  // Starting from a real entry fills the fields this test does not care about, such as maxBytes.
  // The dereference relies on xiawu being in the catalogue.
  CatalogueFont f = *findCatalogueFont(QStringLiteral("xiawu"));
  f.key = QStringLiteral("testdejavu");
  f.url = fake.url(QStringLiteral("/broken.ttf"));
  f.fallbackUrl = fake.url(QStringLiteral("/font.ttf"));
  f.sha256Hex = sha256Hex(font);
  // Begins with a value that must not survive. On success it has to read none, although the first
  // address failed with status 500.
  DownloadFailure why = DownloadFailure::write;
  const auto got = test::runTask(downloadCatalogueFontFile(f, home.appSupport(), &why));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(why, DownloadFailure::none);
  EXPECT_EQ(got->family, QStringLiteral("PndFont-testdejavu"));
  EXPECT_EQ(got->path, fontsFolder(home.appSupport()) + QStringLiteral("/PndFont-testdejavu.ttf"));
  // One request for /broken.ttf and one for /font.ttf.
  EXPECT_EQ(fake.requestCount(), 2u);
  EXPECT_TRUE(FontRegistry::instance().isRegistered(got->family));
  // The app uses the PndFont- name as a handle, while the registry maps it to the family name
  // found inside the file.
  EXPECT_EQ(FontRegistry::instance().resolveFamily(got->family), QStringLiteral("DejaVu Sans"));

  // An entry without fallback is tried once.
  CatalogueFont once = f;
  once.key = QStringLiteral("testonce");
  once.fallbackUrl.reset();
  once.url = fake.url(QStringLiteral("/missing.ttf"));
  EXPECT_FALSE(test::runTask(downloadCatalogueFontFile(once, home.appSupport(), &why)).has_value());
  EXPECT_EQ(why, DownloadFailure::status);
  // One more than the 2 above: the 404 is not retried.
  EXPECT_EQ(fake.requestCount(), 3u);

  // The built-in catalogue has no digests yet: refused without a request.
  const auto real = *findCatalogueFont(QStringLiteral("kleeone"));
  EXPECT_TRUE(real.sha256Hex.isEmpty());
  EXPECT_FALSE(test::runTask(downloadCatalogueFontFile(real, home.appSupport(), &why)).has_value());
  EXPECT_EQ(why, DownloadFailure::digestMissing);
  EXPECT_EQ(fake.requestCount(), 3u);
}

TEST(FontImport, NamesAndRegistration) {
  test::TempHome home;
  const QByteArray font = readAll(kDejaVu);
  ASSERT_FALSE(font.isEmpty()) << "DejaVuSans.ttf is missing: install fonts-dejavu-core";
  struct Row {
    QString name, family, stored;
  };
  // The name is cut at its last dot, and characters other than letters, digits and hyphens become
  // underscores, one for one: "My Font (1)" gives "My_Font__1_". Chinese characters count as
  // letters. The extension keeps its case, and ".hidden", whose only dot is the leading one,
  // counts as having none and is stored as .ttf.
  const Row rows[] = {
      {QStringLiteral("My Font (1).TTF"), QStringLiteral("PndFont-My_Font__1_"), QStringLiteral("PndFont-My_Font__1_.TTF")},
      {QStringLiteral("字体-A.otf"), QStringLiteral("PndFont-字体-A"), QStringLiteral("PndFont-字体-A.otf")},
      {QStringLiteral("a.b.ttf"), QStringLiteral("PndFont-a_b"), QStringLiteral("PndFont-a_b.ttf")},
      {QStringLiteral(".hidden"), QStringLiteral("PndFont-_hidden"), QStringLiteral("PndFont-_hidden.ttf")},
      {QStringLiteral("it's $(rm -rf) `x`.ttf"), QStringLiteral("PndFont-it_s___rm_-rf___x_"),
       QStringLiteral("PndFont-it_s___rm_-rf___x_.ttf")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name.toStdString());
    EXPECT_EQ(importedFontFamily(r.name), r.family);
    const QString source = home.writeFile(QStringLiteral("picked/") + r.name, font);
    const auto got = test::runTask(copyFontIntoFontsFolder(source, home.appSupport()));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->family, r.family);
    EXPECT_EQ(got->path, fontsFolder(home.appSupport()) + QLatin1Char('/') + r.stored);
    EXPECT_EQ(readAll(got->path), font);
  }
  // Random bytes named .ttf: copied, but no font, so none.
  QByteArray noise(4096, 0);
  for (auto& b : noise) b = static_cast<char>(QRandomGenerator::global()->bounded(256));
  const QString bogus = home.writeFile(QStringLiteral("picked/noise.ttf"), noise);
  EXPECT_FALSE(test::runTask(copyFontIntoFontsFolder(bogus, home.appSupport())).has_value());
  // A rejected file must not leave its name behind in the registry.
  EXPECT_FALSE(FontRegistry::instance().isRegistered(QStringLiteral("PndFont-noise")));
  EXPECT_FALSE(test::runTask(copyFontIntoFontsFolder(home.root() + QStringLiteral("/gone.ttf"), home.appSupport())));
  EXPECT_FALSE(test::runTask(registerFontFile(QStringLiteral("PndFont-gone"), home.root() + QStringLiteral("/gone.ttf"))));

  // Start-up registration skips vanished files and keeps going.
  const QString kept = home.writeFile(QStringLiteral("fonts/PndFont-kept.ttf"), font);
  QMap<QString, QString> imported;
  imported.insert(QStringLiteral("PndFont-vanished"), home.root() + QStringLiteral("/fonts/vanished.ttf"));
  imported.insert(QStringLiteral("PndFont-kept"), kept);
  test::runTask(registerImportedFonts(imported));
  EXPECT_TRUE(FontRegistry::instance().isRegistered(QStringLiteral("PndFont-kept")));
  EXPECT_FALSE(FontRegistry::instance().isRegistered(QStringLiteral("PndFont-vanished")));
  // A name the registry does not know comes back unchanged.
  EXPECT_EQ(FontRegistry::instance().resolveFamily(QStringLiteral("PndFont-vanished")), QStringLiteral("PndFont-vanished"));
}

TEST(FontCatalogue, PickerRowsAndFamilies) {
  AppearanceSettings s;
  const auto catalogue = fontCatalogue();
  ASSERT_EQ(catalogue.size(), 17);
  for (const auto& f : catalogue) {
    EXPECT_EQ(f.licence, QStringLiteral("SIL OFL 1.1"));
    // Exactly one entry is recommended, and the same one is the only entry with a fallback
    // address. Changing either in the catalogue means changing these two lines.
    EXPECT_EQ(f.recommended, f.key == QStringLiteral("xiawu"));
    EXPECT_EQ(f.fallbackUrl.has_value(), f.key == QStringLiteral("xiawu"));
    EXPECT_GT(f.maxBytes, 0);
  }
  EXPECT_TRUE(findCatalogueFont(QStringLiteral("xiawu"))->url.endsWith(
      QStringLiteral("/dl/e7d1a0c4b9f28e63d5a17c0b4f926e38/LXGWWenKai-Regular.ttf")));
  // The key is shorter than the folder name in the address, so the address cannot be built from
  // the key.
  EXPECT_TRUE(findCatalogueFont(QStringLiteral("zcoolhuangyou"))->url.endsWith(
      QStringLiteral("/gh/google/fonts@main/ofl/zcoolqingkehuangyou/ZCOOLQingKeHuangYou-Regular.ttf")));
  EXPECT_FALSE(findCatalogueFont(QStringLiteral("nope")).has_value());

  auto rows = fontPickerRows(s, catalogue);
  QStringList catalogueKeys;
  // mid(23) cuts a prefix of fixed length off the element key and leaves the catalogue key. If the
  // length of that prefix changes, the number has to follow.
  for (const auto& r : rows)
    if (r.kind == FontPickerRow::Kind::catalogue) catalogueKeys << r.elementKey.mid(23);
  // The 17 entries less xiawu, which the picker does not offer for download.
  EXPECT_EQ(catalogueKeys.size(), 16);
  EXPECT_FALSE(catalogueKeys.contains(QStringLiteral("xiawu")));
  EXPECT_EQ(catalogueKeys.mid(0, 3), (QStringList{QStringLiteral("hachi"), QStringLiteral("kaisei"), QStringLiteral("kleeone")}));
  EXPECT_EQ(rows.first().value, QStringLiteral("lxgw"));
  EXPECT_TRUE(rows.first().selected);
  EXPECT_EQ(rows.first().subtitle, QStringLiteral("已内置，不用下载 · LXGW WenKai"));
  EXPECT_EQ(rows.last().elementKey, QStringLiteral("appearance-font-import"));
  EXPECT_EQ(rows.last().value, QStringLiteral("import"));

  // A downloaded catalogue font is listed twice, both rows giving one value.
  s.importedFonts.insert(QStringLiteral("PndFont-kleeone"), QStringLiteral("/f/PndFont-kleeone.ttf"));
  s.fontFamilyKey = QStringLiteral("custom");
  s.customFontFamily = QStringLiteral("PndFont-kleeone");
  rows = fontPickerRows(s, catalogue);
  QStringList kleeValues;
  for (const auto& r : rows)
    if (r.value == QStringLiteral("custom:PndFont-kleeone")) {
      kleeValues << r.title;
      EXPECT_TRUE(r.selected);
    }
  // The order counts: the catalogue row with its full title comes first, then the imported row,
  // titled with the family name without "PndFont-".
  EXPECT_EQ(kleeValues, (QStringList{QStringLiteral("Klee One（克莱因）"), QStringLiteral("kleeone")}));
  EXPECT_EQ(fontFamilyName(s), QStringLiteral("PndFont-kleeone"));
  EXPECT_EQ(fontDisplayName(s), QStringLiteral("PndFont-kleeone"));

  struct Row {
    QString key;
    std::optional<QString> custom;
    std::optional<QString> family;
    QString display;
  };
  // An empty family means that no font is imposed. "custom" without a chosen family behaves like
  // "system", while a key that names nothing, such as "serif", falls back to the bundled font.
  const Row families[] = {
      {QStringLiteral("lxgw"), std::nullopt, QStringLiteral("LXGW WenKai"), QStringLiteral("霞鹜文楷（随包 · 默认）")},
      {QStringLiteral("system"), std::nullopt, std::nullopt, QStringLiteral("跟随系统")},
      {QStringLiteral("custom"), std::nullopt, std::nullopt, QStringLiteral("跟随系统")},
      {QStringLiteral("serif"), std::nullopt, QStringLiteral("LXGW WenKai"), QStringLiteral("霞鹜文楷（随包 · 默认）")},
  };
  for (const Row& r : families) {
    s.fontFamilyKey = r.key;
    s.customFontFamily = r.custom;
    EXPECT_EQ(fontFamilyName(s), r.family) << r.key.toStdString();
    EXPECT_EQ(fontDisplayName(s), r.display) << r.key.toStdString();
  }
  // Scheme and host are kept and the path is dropped.
  EXPECT_EQ(downloadSource(QStringLiteral("https://cdn.example.org/gh/a/b.ttf")), QStringLiteral("https://cdn.example.org"));
}
