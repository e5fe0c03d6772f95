// A 200 MB package from the loopback fake of the maker's API, downloaded,
// checked (Ed25519 over the release text, the streamed SHA-256) and moved
// into the cache, beside `curl -o` then `sha256sum` of the same address in
// the same run. The body is made on the fly from one 1 MB block, so the fake
// holds no copy of it and the resident growth is the updater's own
// (counter rss_growth_mb, sampled every 20 ms during the run).
#include "bench/floor.h"
#include "http_fake.h"
#include "qt_wait.h"

#include "core/api_url.h"
#include "service_info/updater.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sodium.h>

using namespace pnd;

namespace {

constexpr qint64 kBlock = 1024 * 1024;
// Must stay a whole multiple of kBlock: the hash is taken over kPackage / kBlock full blocks,
// while the fake sends exactly kPackage bytes.
constexpr qint64 kPackage = 200 * kBlock;

// The kernel gives the figure in kB, so a VmRSS of 204800 kB returns 200. Returns 0 when the file
// cannot be opened or has no such line.
double residentMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0;
}

// Holds the fake and a release signed with a key pair made for this run. The handlers capture
// this, so the object must stay where it was built; server() keeps one static instance for both
// benchmarks.
struct PackageServer {
  test::HttpFake fake;
  QByteArray block;
  QString sha256;
  QString publicKeyHex;
  UpdateRelease release = UpdateRelease::empty(QStringLiteral("1.0.0"));

  PackageServer() {
    block.resize(kBlock);
    // The fixed seed gives the same body in every run. fillRange counts 32-bit words, hence a
    // quarter of the byte count.
    QRandomGenerator rng(49);
    rng.fillRange(reinterpret_cast<quint32*>(block.data()), kBlock / 4);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 i = 0; i < kPackage / kBlock; ++i) hash.addData(block);
    sha256 = QString::fromLatin1(hash.result().toHex());
    fake.onGet("/client/download", [this](const test::HttpRequest&, test::HttpResponse& res) {
      res.headers.insert({"content-disposition", "attachment; filename=\"Pendraleth-2.0.0-linux.deb\""});
      // Each call sends at most 64 KB from the block, wrapping at its end and never passing the
      // package's end. At offset 3,211,264, for example, at is 65,536 and n is 65,536; at
      // 209,715,200 the body is done.
      res.setChunkedContent("application/vnd.debian.binary-package", [this](size_t offset, test::HttpSink& sink) {
        if (qint64(offset) >= kPackage) {
          sink.done();
          return true;
        }
        const qint64 at = qint64(offset) % kBlock;
        const qint64 n = std::min<qint64>(64 * 1024, std::min(kBlock - at, kPackage - qint64(offset)));
        return sink.write(block.constData() + at, size_t(n));
      });
    });
    fake.start();

    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    // Has to come before the key pair is made. Only a negative result is a failure; libsodium
    // returns 1 when it was already initialised.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
    publicKeyHex = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(pk), 32).toHex());
    release.latest = QStringLiteral("2.0.0");
    release.updateAvailable = true;
    release.fileName = QStringLiteral("Pendraleth-2.0.0-linux.deb");
    release.sha256 = sha256;
    release.sizeBytes = kPackage;
    release.publishedAt = QStringLiteral("2026-03-01T08:00:00Z");
    // The signed text is built from the release, so its fields are filled in before this and must
    // not change afterwards, or the signature no longer matches.
    const QByteArray text = releaseSignatureText(release).toUtf8();
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.constData()), text.size(), sk);
    release.signature = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(sig), 64).toHex());
  }
};

PackageServer& server() {
  static PackageServer s;
  return s;
}

void DownloadAndVerify200MB(benchmark::State& state) {
  PackageServer& s = server();
  const QString base = s.fake.baseUrl().toString();
  // Points API calls at the fake for the length of this benchmark; the empty provider after the
  // loop takes the override away again.
  setApiBaseOverrideProvider([base] { return base; });
  double growth = 0;
  for (auto _ : state) {
    // Every round gets a new support folder and a new Updater, set up off the clock, so a package
    // cached by one round cannot serve the next.
    state.PauseTiming();
    QTemporaryDir support;
    UpdaterConfig config;
    config.supportFolder = support.path();
    config.signingKeyHex = s.publicKeyHex;
    config.currentVersion = QStringLiteral("1.0.0");
    Updater updater(config);
    const double before = residentMb();
    double peak = before;
    QTimer sampler;
    // The timer fires only while runTask runs this thread's event loop, so a peak between two
    // ticks can be missed; one more reading follows after the download.
    sampler.callOnTimeout([&] { peak = std::max(peak, residentMb()); });
    sampler.start(20);
    state.ResumeTiming();
    const DownloadedInstaller got = test::runTask(updater.download(s.release), 600000);
    state.PauseTiming();
    sampler.stop();
    peak = std::max(peak, residentMb());
    // Growth is measured from each round's own starting point, and the counter reports the largest
    // of the rounds.
    growth = std::max(growth, peak - before);
    // A file that does not exist has size 0 here, so a failed download is caught as well as a
    // short one.
    if (QFileInfo(got.path).size() != kPackage) state.SkipWithError("the package is not whole");
    state.ResumeTiming();
  }
  state.counters["rss_growth_mb"] = growth;
  setApiBaseOverrideProvider({});
}
BENCHMARK(DownloadAndVerify200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void PeerCurlThenSha256sum(benchmark::State& state) {
  PackageServer& s = server();
  const QString url = s.fake.url(QStringLiteral("/client/download?platform=linux"));
  QTemporaryDir dir;
  const QString file = dir.path() + QStringLiteral("/package.deb");
  for (auto _ : state) {
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), file, url});
    curl.waitForFinished(-1);
    pnd::bench::requireFloorRan(curl, "curl");
    QProcess sum;
    sum.start(QStringLiteral("sha256sum"), {file});
    sum.waitForFinished(-1);
    pnd::bench::requireFloorRan(sum, "sha256sum");
    // sha256sum prints the lower-case hex digest before the file name, the same form as toHex(),
    // so comparing the start of the output is enough.
    if (!sum.readAllStandardOutput().startsWith(s.sha256.toLatin1())) state.SkipWithError("curl's copy differs");
    state.PauseTiming();
    // Removed off the clock, so that curl creates the file afresh in each round.
    QFile::remove(file);
    state.ResumeTiming();
  }
}
BENCHMARK(PeerCurlThenSha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
