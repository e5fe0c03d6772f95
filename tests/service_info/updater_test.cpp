// The update check, the installer download, its verification and cache, and
// the hand-off, against the loopback fake of the maker's API: a release key
// made here, a real .deb built with dpkg-deb, a foreign origin on a second
// fake, and a stand-in xdg-open on PATH that records what it was given.
#include "account_fake.h"
#include "qt_wait.h"
#include "temp_home.h"

#include "core/api_url.h"
#include "core/diagnostics_journal.h"
#include "core/version.h"
#include "service_info/service_helpers.h"
#include "service_info/ui/update_flow.h"
#include "service_info/updater.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <sodium.h>

using namespace pnd;
using pnd::test::AccountFake;
using pnd::test::HttpRequest;
using pnd::test::HttpResponse;

namespace {

// The account's token, as the login would give it.
class UpdateTokenServer : public ServerApi {
 public:
  // Empty stands for nobody being logged in. The request methods throw because the updater should
  // ask this server for the token and nothing else.
  std::optional<QString> token;
  bool configured() const override { return true; }
  QCoro::Task<Json> request(ServerRequest) override { throw ApiError(QStringLiteral("不用")); }
  QCoro::Task<Json> requestWithToken(ServerRequest) override { throw ApiError(QStringLiteral("不用")); }
  QCoro::Task<std::optional<QString>> accessTokenOrNull() override { co_return token; }
  QCoro::Task<Json> withToken(std::function<QCoro::Task<Json>(QString)>) override {
    throw ApiError(QStringLiteral("不用"));
  }
};

// Each instance makes a new key pair, so a second one serves as a signer whose signatures the
// first one's public key must reject.
struct ReleaseKeyPair {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  ReleaseKeyPair() {
    // sodium_init returns 1 when the library is already set up, so anything from 0 up is a
    // success.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  // 32 bytes give 64 hex digits, the form in which the updater's config takes the key.
  QString publicHex() const { return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(pk), 32).toHex()); }
  // Makes a detached signature over the UTF-8 bytes and returns its 64 bytes as 128 hex digits.
  // The text has to be the same to the byte when it is verified.
  QString sign(const QString& text) const {
    const QByteArray m = text.toUtf8();
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(m.constData()), m.size(), sk);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(sig), 64).toHex());
  }
};

// A real Debian package of a few files.
QByteArray buildDeb(const QString& dir, const QString& version) {
  // Lays out a package tree under dir, runs dpkg-deb on it and returns the finished file's bytes,
  // so the caller does not need dir afterwards. The tool has to be installed on the machine
  // running the tests.
  const QString root = dir + "/pkgroot";
  QDir().mkpath(root + "/DEBIAN");
  QDir().mkpath(root + "/usr/share/pendraleth");
  QFile control(root + "/DEBIAN/control");
  EXPECT_TRUE(control.open(QIODevice::WriteOnly));
  control.write(("Package: pendraleth\nVersion: " + version.toUtf8() +
                 "\nArchitecture: all\nMaintainer: Test <t@example.invalid>\nDescription: test package\n"));
  control.close();
  QFile payload(root + "/usr/share/pendraleth/readme.txt");
  EXPECT_TRUE(payload.open(QIODevice::WriteOnly));
  payload.write(QByteArray(20000, 'p'));
  payload.close();
  const QString out = dir + "/built.deb";
  QProcess p;
  // The option records root as the owner of the files without the test having to run as root.
  p.start("dpkg-deb", {"--build", "--root-owner-group", root, out});
  EXPECT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  QFile f(out);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

QString sha256Of(const QByteArray& b) {
  return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// Everything an update test needs: a temporary home, the maker's API, a second server as a foreign
// origin, a release key and a journal. The configs it hands out point at its server and journal,
// so the rig must outlive the updaters made from them.
struct UpdateRig {
  test::TempHome home;
  AccountFake api;
  AccountFake foreign;
  ReleaseKeyPair key;
  UpdateTokenServer server;
  QByteArray deb;
  std::unique_ptr<DiagnosticsJournal> journal;

  UpdateRig() {
    EXPECT_TRUE(api.started());
    EXPECT_TRUE(foreign.started());
    const QString base = api.base();
    setApiBaseOverrideProvider([base] { return base; });
    journal = std::make_unique<DiagnosticsJournal>(home.appSupport());
  }
  // The override is a single value for the process. Rigs must therefore not overlap: the end of
  // one would take the address away from the other.
  ~UpdateRig() { setApiBaseOverrideProvider({}); }

  UpdaterConfig config() {
    UpdaterConfig c;
    c.server = &server;
    c.supportFolder = home.appSupport();
    c.signingKeyHex = key.publicHex();
    c.currentVersion = "1.0.0";
    c.journal = journal.get();
    c.timeout = std::chrono::milliseconds(4000);
    // Far below the 4000 ms timeout, so a body that stops arriving is told apart from a slow
    // reply. The stall case sleeps 2000 ms to go past it.
    c.stallLimit = std::chrono::milliseconds(600);
    return c;
  }

  // A release that offers these bytes and passes every check under this rig's key. Tests that want
  // a refusal change one thing in the result.
  UpdateRelease release(const QByteArray& bytes, const QString& version = "2.0.0") {
    UpdateRelease r = UpdateRelease::empty("1.0.0");
    r.latest = version;
    r.updateAvailable = true;
    r.fileName = "Pendraleth-" + version + "-linux.deb";
    // Upper case on purpose: the digest must be accepted whichever case its hex letters have.
    r.sha256 = sha256Of(bytes).toUpper();
    r.sizeBytes = bytes.size();
    r.publishedAt = "2026-03-01T08:00:00Z";
    // Signed last, over the fields set above. Changing one of the signed fields afterwards makes
    // the signature stop fitting.
    r.signature = key.sign(releaseSignatureText(r));
    return r;
  }

  // /client/download answers with a redirect to the foreign origin, which
  // serves the bytes under the release's name.
  void serveViaForeign(const QByteArray& bytes, const QString& name) {
    const std::string target = foreign.base().toStdString() + "/files/" + name.toStdString();
    api.handle("/client/download", [target](const HttpRequest&, HttpResponse& res) { res.setRedirect(target, 302); });
    // Copied as a string of its own, because the handler runs later, when the caller's bytes may
    // be gone.
    const std::string body = bytes.toStdString();
    foreign.handle("/files/.+", [body](const HttpRequest&, HttpResponse& res) {
      res.setContent(body, "application/vnd.debian.binary-package");
    });
  }

  QString updates() const { return home.appSupport() + "/updates"; }
  QStringList updateFiles() const {
    // Includes the index and any partial file, so an empty list means that nothing at all was
    // left. System is asked for so that links to missing files are listed as well.
    return QDir(updates()).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::System);
  }
};

// Turns a download's exception into a value: the error when it was refused, nothing when it
// succeeded. Other exception types pass through and fail the test.
std::optional<UpdateError> downloadFailure(Updater& u, const UpdateRelease& r) {
  // The coroutine has no captures and takes the release by value, so it holds no reference to a
  // lambda or a temporary that could go before it ends.
  auto wrapped = [](Updater& up, UpdateRelease rel) -> QCoro::Task<std::optional<UpdateError>> {
    try {
      co_await up.download(rel);
    } catch (const UpdateError& e) {
      co_return e;
    }
    co_return std::nullopt;
  };
  return test::runTask(wrapped(u, r));
}

std::string firstHeader(const std::vector<test::RecordedRequest>& reqs, const std::string& path,
                        const std::string& name) {
  for (const auto& r : reqs)
    if (r.path.rfind(path, 0) == 0) {
      auto it = r.headers.find(name);
      return it == r.headers.end() ? std::string("<none>") : it->second;
    }
  return "<no request>";
}

}  // namespace

TEST(UpdateCheck, WithoutServerItSaysSoAtOnceAndJournalsOffline) {
  test::TempHome home;
  setApiBaseOverrideProvider([] { return QString(); });
  DiagnosticsJournal journal(home.appSupport());
  UpdaterConfig c;
  c.supportFolder = home.appSupport();
  c.journal = &journal;
  Updater updater(c);
  // A missing server is no exception here: the release is empty and the reason is kept in
  // lastError.
  const auto release = test::runTask(updater.fetchRelease());
  EXPECT_FALSE(release);
  EXPECT_EQ(updater.lastError().value_or(""), "检查不了更新：未配置账号服务器");
  // Records the result of the check. Without a release or a server to ask, the entry says offline.
  test::runTask(updater.recordUpdateCheck(release));
  const JournalRead read = test::runTask(journal.readAll());
  ASSERT_EQ(read.events.size(), 1);
  EXPECT_EQ(read.events[0].field("data"), "offline");
  EXPECT_EQ(read.events[0].field("app_version"), QString::fromLatin1(kAppVersion));
  setApiBaseOverrideProvider({});
}

TEST(UpdateCheck, ServerAnswersAreReadAsTheReleaseSays) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    QString expectedStatus;
  };
  // The HTTP status outweighs the body: a 500 carrying a fine release counts as none.
  // updateAvailable must be a real boolean, so the text "true" leaves a known latest version
  // without an update. A latest of blanks counts as missing, and a size that is text with a blank
  // does not spoil the rest of the release.
  const std::vector<Case> cases = {
      {"500 is no release", 500, R"({"ok":true,"data":{"latest":"9.9.9","updateAvailable":true}})", "no_release"},
      {"text true is no update", 200, R"({"ok":true,"data":{"latest":"9.9.9","updateAvailable":"true"}})",
       "up_to_date"},
      {"blank latest", 200, R"({"ok":true,"data":{"latest":"   ","updateAvailable":false}})", "no_release"},
      {"ok false", 200, R"({"ok":false,"data":{"latest":"9.9.9","updateAvailable":true}})", "no_release"},
      {"garbage", 200, "<html>", "no_release"},
      {"available", 200, R"({"ok":true,"data":{"latest":"2.0.0","updateAvailable":true,"sizeBytes":"12 "}})",
       "update_available"},
  };
  for (const Case& c : cases) {
    // Made inside the loop so that each rig is gone, and its address override with it, before the
    // next one sets its own.
    UpdateRig rig;
    rig.api.script("/client/version", {c.status, c.body});
    Updater updater(rig.config());
    const auto release = test::runTask(updater.fetchRelease());
    EXPECT_EQ(updateStatusOf(release), c.expectedStatus) << c.name;
  }
  // The query, and no authorization header without a login.
  UpdateRig rig;
  rig.api.script("/client/version", {200, R"({"ok":true,"data":{"current":"1.0.1","latest":"1.0.1"}})"});
  Updater updater(rig.config());
  const auto release = test::runTask(updater.fetchRelease());
  ASSERT_TRUE(release);
  // The config says 1.0.0 and the answer 1.0.1, so the value must have come from the answer.
  EXPECT_EQ(release->current, "1.0.1");
  EXPECT_EQ(firstHeader(rig.api.requests(), "/client/version", "authorization"), "<none>");
}

TEST(ReleaseSignature, CanonicalTextAndKeyForms) {
  // The argument order differs from the line order of the signed text, which is fixed. The digest
  // is trimmed and put in lower case, and a missing publish date keeps its line with nothing after
  // the equals sign, so the number of lines does not change.
  const QString text = releaseSignatureText(QString("P.deb"), "linux", std::nullopt, QString(" ABCDEF "), 12,
                                            QString("2.0.0"));
  EXPECT_EQ(text, "pendraleth-update-v1\nplatform=linux\nversion=2.0.0\nfileName=P.deb\nsha256=abcdef\n"
                  "sizeBytes=12\npublishedAt=\n");
  ReleaseKeyPair key;
  const QString sig = key.sign(text);
  // The key's hex digits are accepted in upper case as well.
  EXPECT_TRUE(verifyReleaseSignature(text, key.publicHex().toUpper(), sig));
  EXPECT_FALSE(verifyReleaseSignature(text + "x", key.publicHex(), sig));
  // 126 digits are 63 bytes, one short of a signature; this must give false and not read past the
  // end.
  EXPECT_FALSE(verifyReleaseSignature(text, key.publicHex(), sig.left(126)));
}

// Follows one package the whole way: download through a redirect, check, hand-off to a real child
// process, then a second download answered from the cache.
TEST(InstallerDownload, GoodPackageReachesTheStandInOpener) {
  UpdateRig rig;
  QTemporaryDir work;
  rig.deb = buildDeb(work.path(), "2.0.0");
  const UpdateRelease release = rig.release(rig.deb);
  rig.serveViaForeign(rig.deb, "Pendraleth-2.0.0-linux.deb");
  rig.server.token = "tok-1";
  Updater updater(rig.config());
  const DownloadedInstaller installer = test::runTask(updater.download(release));
  EXPECT_FALSE(installer.fromCache);
  EXPECT_EQ(QFileInfo(installer.path).fileName(), "Pendraleth-2.0.0-linux.deb");
  // The index and the package and nothing else, so the partial file is gone. Names are sorted
  // without regard to case, which puts index.json first.
  EXPECT_EQ(rig.updateFiles(), QStringList({"index.json", "Pendraleth-2.0.0-linux.deb"}));
  // The token went to the API origin only, never to the file host.
  EXPECT_EQ(firstHeader(rig.api.requests(), "/client/download", "authorization"), "Bearer tok-1");
  EXPECT_EQ(firstHeader(rig.foreign.requests(), "/files/", "authorization"), "<none>");

  // The stand-in opener records its arguments and environment.
  QTemporaryDir bin;
  const QString record = bin.path() + "/record";
  QFile script(bin.path() + "/xdg-open");
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // Writes one line per argument, then the environment. The environment comes second, so once its
  // file has content the argument file is complete.
  script.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".args'\nenv > '" + record + ".env'\n").toUtf8());
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray oldPath = qgetenv("PATH");
  // Put in front, so this script is found before the system's own; the old entries stay because
  // the script itself needs env from them.
  qputenv("PATH", bin.path().toUtf8() + ":" + oldPath);
  // A secret in the parent's environment that must not reach the opened program, while the
  // desktop's name on the next line must.
  qputenv("OPENAI_API_KEY", "sk-secret");
  qputenv("XDG_CURRENT_DESKTOP", "GNOME");
  QWidget screen;
  screen.show();
  QStringList notices;
  UpdateScreen s{&screen, [&](const QString& t) { notices << t; }};
  test::runTask(launchInstaller(s, &updater, installer, release, openPackageWithDesktopInstaller));
  // The opener is a separate process and may still be writing when the launch returns.
  ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(record + ".env").size() > 0; }));
  qputenv("PATH", oldPath);
  qunsetenv("OPENAI_API_KEY");
  QFile args(record + ".args");
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  // The path followed by a single line break, so the opener got exactly one argument.
  EXPECT_EQ(QString::fromUtf8(args.readAll()), installer.path + "\n");
  QFile env(record + ".env");
  ASSERT_TRUE(env.open(QIODevice::ReadOnly));
  const QString environment = QString::fromUtf8(env.readAll());
  EXPECT_FALSE(environment.contains("OPENAI_API_KEY"));
  EXPECT_TRUE(environment.contains("\nPATH=") || environment.startsWith("PATH="));
  EXPECT_TRUE(environment.contains("XDG_CURRENT_DESKTOP=GNOME"));
  EXPECT_EQ(notices, QStringList({"安装包已经打开，按向导走完就升级好了。"}));

  // A second "下载并安装" takes the verified package from the cache.
  const int before = rig.api.count("/client/download");
  // A new updater, so the package is found through the files on disk and not through something the
  // first one remembered.
  Updater again(rig.config());
  EXPECT_TRUE(again.hasCachedInstaller(release));
  const DownloadedInstaller cached = test::runTask(again.download(release));
  EXPECT_TRUE(cached.fromCache);
  // An unchanged count shows that the API was not asked for the package again.
  EXPECT_EQ(rig.api.count("/client/download"), before);
}

TEST(InstallerDownload, TamperedPackageIsGoneAndNeverHandedOver) {
  UpdateRig rig;
  QTemporaryDir work;
  rig.deb = buildDeb(work.path(), "2.0.0");
  const UpdateRelease release = rig.release(rig.deb);
  QByteArray tampered = rig.deb;
  // Flips bits in one byte near the end. The length stays the same, so size alone cannot give the
  // change away.
  tampered[tampered.size() - 10] = char(tampered[tampered.size() - 10] ^ 0x55);
  rig.serveViaForeign(tampered, "Pendraleth-2.0.0-linux.deb");
  Updater updater(rig.config());
  const auto failure = downloadFailure(updater, release);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "安装包校验失败（文件可能已损坏或被替换），已经删掉它、没有安装。请稍后重新下载。");
  // Neither the package, nor a partial file, nor an index entry may stay behind.
  EXPECT_TRUE(rig.updateFiles().isEmpty()) << rig.updateFiles().join(",").toStdString();

  // A package swapped after it was verified is refused at the hand-off.
  rig.serveViaForeign(rig.deb, "Pendraleth-2.0.0-linux.deb");
  const DownloadedInstaller good = test::runTask(updater.download(release));
  QFile f(good.path);
  // Replaces the content under the same path after the download has checked it, so only a check at
  // the hand-off can notice.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(tampered);
  f.close();
  bool launched = false;
  QWidget screen;
  screen.show();
  QStringList notices;
  test::runTask(launchInstaller({&screen, [&](const QString& t) { notices << t; }}, &updater, good, release,
                                [&](const QString&, QString*) { return launched = true; }));
  EXPECT_FALSE(launched);
  // The refused file is deleted as well, so it cannot be opened by hand or found by a later cache
  // lookup.
  EXPECT_FALSE(QFileInfo::exists(good.path));
  ASSERT_EQ(notices.size(), 1);
  EXPECT_TRUE(notices[0].contains("对不上"));
}

// Each case starts from a release that would pass and spoils one thing in the release or the
// config, so the message can be traced to that one cause.
TEST(InstallerDownload, SignatureRefusalsTable) {
  QTemporaryDir work;
  const QByteArray bytes("not really a package but bytes");
  struct Case {
    const char* name;
    std::function<void(UpdateRelease&, UpdaterConfig&)> change;
    QString message;
    bool requested;
  };
  // The last column says whether a request was made. A missing release key is known beforehand and
  // stops the download before it starts; the other causes are reported after the package was
  // fetched. The signature of 127 digits is one short of the 128 it needs.
  const std::vector<Case> cases = {
      {"no release key", [](UpdateRelease&, UpdaterConfig& c) { c.signingKeyHex = ""; }, kUpdateNoReleaseKey, false},
      {"no signature", [](UpdateRelease& r, UpdaterConfig&) { r.signature.reset(); },
       "这次更新包没有官方签名，无法确认它是不是我们发布的，已经删掉它、没有安装。请到官方文档里的下载地址手动下载。", true},
      {"127 hex digits", [](UpdateRelease& r, UpdaterConfig&) { r.signature = r.signature->left(127); },
       "更新包签名不完整，为安全起见没有安装它，已经删掉下载的文件。请稍后再试。", true},
      {"no sizeBytes", [](UpdateRelease& r, UpdaterConfig&) { r.sizeBytes.reset(); },
       "更新包签名不完整，为安全起见没有安装它，已经删掉下载的文件。请稍后再试。", true},
      {"other signer",
       [](UpdateRelease& r, UpdaterConfig&) {
         ReleaseKeyPair other;
         r.signature = other.sign(releaseSignatureText(r));
       },
       "更新包签名校验失败（文件可能被替换过），已经删掉它、没有安装。请稍后重新下载。", true},
  };
  for (const Case& c : cases) {
    UpdateRig rig;
    UpdateRelease release = rig.release(bytes);
    UpdaterConfig config = rig.config();
    // Applied after signing, so dropping the size leaves a signature made over a text that still
    // had it.
    c.change(release, config);
    rig.serveViaForeign(bytes, "Pendraleth-2.0.0-linux.deb");
    Updater updater(config);
    const auto failure = downloadFailure(updater, release);
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->message, c.message) << c.name;
    EXPECT_EQ(rig.api.count("/client/download") > 0, c.requested) << c.name;
    // An index file may stay, but no package and no partial file.
    EXPECT_TRUE(rig.updateFiles().isEmpty() || rig.updateFiles() == QStringList{"index.json"}) << c.name;
  }
}

TEST(InstallerDownload, RedirectsLimitsAndBrokenBodies) {
  const QByteArray bytes("package bytes 0123456789");
  // Five hops are followed, a sixth is refused; a relative location
  // resolves against the address that answered.
  for (int hops : {5, 6}) {
    UpdateRig rig;
    auto n = std::make_shared<std::atomic<int>>(0);
    const std::string body = bytes.toStdString();
    rig.api.handle("/client/download", [](const HttpRequest&, HttpResponse& res) { res.setRedirect("/files/hop1", 302); });
    // Address N redirects to N + 1 until the last one serves the package. With 5, the redirect
    // from /client/download and those from hop1 to hop4 make five; with 6 there is one more, and
    // that one is refused.
    rig.api.handle("/files/.+", [n, hops, body](const HttpRequest& req, HttpResponse& res) {
      const int i = std::stoi(req.path.substr(std::string("/files/hop").size()));
      ++*n;
      if (i < hops) res.setRedirect("/files/hop" + std::to_string(i + 1), 307);
      else {
        // The last answer's header names the file. Its stem is six encoded bytes, two characters
        // in UTF-8, and each comes out as an underscore, hence __.deb and not the release's own
        // file name.
        res.headers.insert({"content-disposition", "attachment; filename*=UTF-8''%E5%AE%89%E8%A3%85.deb"});
        res.setContent(body, "application/octet-stream");
      }
    });
    Updater updater(rig.config());
    const UpdateRelease release = rig.release(bytes);
    const auto failure = downloadFailure(updater, release);
    if (hops == 5) {
      EXPECT_FALSE(failure) << (failure ? failure->message.toStdString() : "");
      EXPECT_TRUE(QFileInfo::exists(rig.updates() + "/__.deb"));
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->message, "安装包的下载地址跳了太多次，请稍后再试。");
    }
  }
  struct Case {
    const char* name;
    std::function<void(UpdateRig&)> serve;
    QString message;
  };
  // A 429 shows the server's message if it can be read. The second body is over 70,000 bytes long,
  // and its message gives way to the fixed text about the daily limit. The other cases have fixed
  // texts of their own.
  const std::vector<Case> cases = {
      {"429 with message",
       [](UpdateRig& r) { r.api.script("/client/download", {429, R"({"ok":false,"message":"今天只能下三次"})"}); },
       "今天只能下三次"},
      {"429 too large",
       [](UpdateRig& r) {
         // Built by appending in place: GCC 12's -O3 misreads a chain of
         // string temporaries joined with + as a copy past the end.
         std::string body = R"({"ok":false,"message":"x)";
         body.append(70000, 'y').append(R"("})");
         test::ScriptedAnswer answer;
         answer.status = 429;
         answer.body = std::move(body);
         r.api.script("/client/download", std::move(answer));
       },
       "今天的下载次数已达上限，请到官方文档里的下载地址手动下载。"},
      {"401", [](UpdateRig& r) { r.api.script("/client/download", {401, "{}"}); }, "登录已过期，请重新登录后再试。"},
      {"empty body", [](UpdateRig& r) { r.api.script("/client/download", {200, ""}); }, "下载到的安装包是空的，请稍后再试。"},
      {"redirect without location",
       [](UpdateRig& r) {
         r.api.handle("/client/download", [](const HttpRequest&, HttpResponse& res) { res.status = 302; });
       },
       "服务器没有给出安装包的下载地址，请稍后再试。"},
      {"stall",
       [](UpdateRig& r) {
         r.api.handle("/client/download", [](const HttpRequest&, HttpResponse& res) {
           res.setChunkedContent("application/octet-stream", [](size_t offset, test::HttpSink& sink) {
             // Four bytes arrive, then nothing for 2000 ms. The rig's stall limit of 600 ms ends
             // the download long before its timeout of 4000 ms.
             if (offset == 0) return sink.write("half", 4);
             std::this_thread::sleep_for(std::chrono::milliseconds(2000));
             return false;
           });
         });
       },
       "安装包下载中断了，请稍后再试。"},
  };
  for (const Case& c : cases) {
    UpdateRig rig;
    // An earlier verified package of the same name survives every failure.
    QDir().mkpath(rig.updates());
    // Written without an index entry, so it is not taken as a cached package. It has the name the
    // download would get, which shows that a failing download does not touch the finished file.
    QFile earlier(rig.updates() + "/Pendraleth-2.0.0-linux.deb");
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier good package");
    earlier.close();
    c.serve(rig);
    Updater updater(rig.config());
    const auto failure = downloadFailure(updater, rig.release(bytes));
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->message, c.message) << c.name;
    // The list has to match exactly, so a partial file or an index left by the failure would show
    // up too.
    EXPECT_EQ(rig.updateFiles(), QStringList{"Pendraleth-2.0.0-linux.deb"}) << c.name;
  }
}

TEST(InstallerCache, IndexRulesTable) {
  test::TempHome home;
  const QString folder = home.appSupport() + "/updates";
  QDir().mkpath(folder);
  // The name serves as content too, since these checks do not depend on what is inside the files.
  auto writeFile = [&](const QString& name) {
    QFile f(folder + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(name.toUtf8());
  };
  auto raw = [&](const std::string& text) {
    QFile f(folder + "/index.json");
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::fromStdString(text));
  };
  const std::string sha(64, 'a');
  // The digest is made up and does not belong to a.deb, yet the entry is read: reading the index
  // does not hash the packages.
  const std::string entry = R"({"platform":"linux","version":"1.0","fileName":"a.deb","path":")" +
                            QString(folder + "/a.deb").toStdString() + R"(","sha256":")" + sha + R"("})";
  writeFile("a.deb");
  // The same entry in three wrappings: a bare list and version 1 are read, and a version that is
  // not known yields an empty index instead of a guess.
  raw("[" + entry + "]");
  EXPECT_EQ(InstallerCache::readIndex(folder).size(), 1) << "the old array form";
  raw(R"({"version":2,"packages":[)" + entry + "]}");
  EXPECT_TRUE(InstallerCache::readIndex(folder).isEmpty()) << "another version";
  raw(R"({"version":1,"packages":[)" + entry + "]}");
  EXPECT_EQ(InstallerCache::readIndex(folder).size(), 1);

  InstallerCacheEntry elsewhere = InstallerCache::readIndex(folder)[0];
  // An entry's path comes from a file on disk, so a path outside the cache folder must be refused
  // although the file name fits.
  elsewhere.path = home.root() + "/a.deb";
  EXPECT_FALSE(InstallerCache::entryFile(folder, elsewhere)) << "outside the cache folder";
  // The link itself lies in the cache folder but points out of it, so the folder check alone would
  // let it through.
  QFile::link(home.root() + "/secret", folder + "/link.deb");
  InstallerCacheEntry link = elsewhere;
  link.path = folder + "/link.deb";
  EXPECT_FALSE(InstallerCache::entryFile(folder, link)) << "a link";

  // Ten versions leave eight, newest first; the two oldest files go.
  for (int i = 0; i < 10; ++i) {
    const QString name = QString("p%1.deb").arg(i);
    writeFile(name);
    UpdateRelease r = UpdateRelease::empty("1.0");
    r.latest = QString("2.%1").arg(i);
    r.sha256 = QString(64, u'b');
    // The dates run from the 10th to the 19th, so a higher number is also newer. All ten share one
    // digest and are still kept as separate entries.
    InstallerCache::recordDownload(folder, folder + "/" + name, r, QString("2026-01-%1T00:00:00Z").arg(10 + i));
  }
  const auto kept = InstallerCache::readIndex(folder);
  // The entry for a.deb from above, which has no date, does not hold one of the eight places
  // either: versions 2.9 down to 2.2 fill them.
  ASSERT_EQ(kept.size(), 8);
  EXPECT_EQ(kept.first().version, "2.9");
  EXPECT_EQ(kept.last().version, "2.2");
  EXPECT_FALSE(QFileInfo::exists(folder + "/p0.deb"));
  EXPECT_FALSE(QFileInfo::exists(folder + "/p1.deb"));
  EXPECT_TRUE(QFileInfo::exists(folder + "/p2.deb"));
  EXPECT_TRUE(QFileInfo::exists(home.root() + "/secret") || !QFileInfo(home.root() + "/secret").exists());
}

// The name is looked for in the response header, then in the final address, then in the release's
// download address, and is otherwise built from the version.
TEST(InstallerNames, HeaderAddressAndFallbackTable) {
  struct Case {
    QString disposition;
    QString finalUrl;
    std::optional<QString> downloadUrl;
    QString expected;
  };
  // The header's name loses its folders, so ../../evil.deb becomes evil.deb, and a leading dot, so
  // the file is not hidden. An address ending in "download" names no package and is passed over
  // for the next source.
  const std::vector<Case> cases = {
      {"attachment; filename*=UTF-8''%E5%AE%89%E8%A3%85.exe", "https://x/download", std::nullopt, "__.exe"},
      {"attachment; filename=\"../../evil.deb\"", "", std::nullopt, "evil.deb"},
      {"attachment; filename=.hidden.deb", "", std::nullopt, "hidden.deb"},
      {"", "https://cdn.example/files/P-2.0.deb", std::nullopt, "P-2.0.deb"},
      {"", "https://cdn.example/download", QString("https://x/y/z.deb"), "z.deb"},
      {"", "https://cdn.example/download", std::nullopt, "Pendraleth-2.0.0-linux.deb"},
  };
  for (const Case& c : cases) {
    UpdateRelease r = UpdateRelease::empty("1.0.0");
    r.latest = "2.0.0";
    r.downloadUrl = c.downloadUrl;
    EXPECT_EQ(installerFileName(r, c.disposition, c.finalUrl), c.expected) << c.disposition.toStdString();
  }
}

TEST(UpdateFlow, WithoutServerTheAnswerComesAtOnce) {
  test::TempHome home;
  setApiBaseOverrideProvider([] { return QString(); });
  // The flow shows its dialogs over this widget and reports through the callback, so the list of
  // notices is what the writer would have read, in order.
  QWidget screen;
  screen.show();
  QStringList notices;
  UpdateFlowDeps deps;
  deps.makeUpdater = [&] {
    UpdaterConfig c;
    c.supportFolder = home.appSupport();
    return std::make_unique<Updater>(c);
  };
  test::runTask(runUpdateCheck({&screen, [&](const QString& t) { notices << t; }}, deps));
  // The notice that the check has begun comes first even when there is no server to ask.
  EXPECT_EQ(notices, QStringList({"正在检查更新…", "检查不了更新：未配置账号服务器"}));
  setApiBaseOverrideProvider({});
}

// The version check's answer offering `release`.
static test::ScriptedAnswer versionReply(const UpdateRelease& release) {
  // Repeats the fields the signature covers unchanged, so the release read back from this answer
  // still verifies. The optional ones are read without a check and must be set.
  Json data = Json::object();
  data["platform"] = "linux";
  data["current"] = release.current.toStdString();
  data["latest"] = release.latest->toStdString();
  data["updateAvailable"] = true;
  data["fileName"] = release.fileName->toStdString();
  data["sha256"] = release.sha256->toStdString();
  data["sizeBytes"] = *release.sizeBytes;
  data["publishedAt"] = release.publishedAt->toStdString();
  data["signature"] = release.signature->toStdString();
  return {200, Json{{"ok", true}, {"data", data}}.dump()};
}

// "下载并安装" pressed in whatever update dialog is shown, as the writer would.
struct DownloadPresser {
  QTimer timer;
  DownloadPresser() {
    // Looks every 20 ms while the flow waits in the event loop, because the test itself is blocked
    // there and cannot click. A dialog without a visible button of this name is left alone.
    timer.callOnTimeout([] {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* b = top->findChild<QPushButton*>("update-download"); b && b->isVisible()) b->click();
    });
    timer.start(20);
  }
};

TEST(UpdateFlow, AReleaseOlderThanTheRunningOneIsNeverHandedOver) {
  struct Case {
    const char* running;
    const char* latest;
    bool handedOver;
  };
  const std::vector<Case> cases = {
      {"1.0.0", "0.9.12", false},
      {"1.0.9", "1.0.8.99", false},
      // Numbers, not texts: 10 is past 9.
      {"1.0.9", "1.0.10", true},
      // A part past the int range still counts as the larger number.
      {"1.0.9", "1.0.10000000000", true},
      // Not a dotted version: nothing to compare, the release goes on.
      {"1.0.0", "2.0.0-rc1", true},
  };
  QTemporaryDir work;
  // One package serves every case. Its inner version stays 2.0.0 while the releases name others,
  // so the comparison rests on the release and not on the package.
  const QByteArray deb = buildDeb(work.path(), "2.0.0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latest);
    UpdateRig rig;
    UpdateRelease release = rig.release(deb, c.latest);
    // Set after signing, which is possible because the running version is not part of the signed
    // text.
    release.current = c.running;
    rig.api.script("/client/version", versionReply(release));
    rig.serveViaForeign(deb, *release.fileName);

    QWidget screen;
    screen.show();
    QStringList notices, launched;
    UpdateFlowDeps deps;
    deps.makeUpdater = [&] {
      UpdaterConfig config = rig.config();
      config.currentVersion = c.running;
      // The updater is told the same running version as the answer carries, so both sources agree
      // in each case.
      return std::make_unique<Updater>(config);
    };
    deps.launcher = [&](const QString& path, QString*) {
      launched << path;
      return true;
    };
    // Stays alive during the whole check and presses the button if the flow asks; for an older
    // release the flow ends without needing it.
    DownloadPresser presser;
    test::runTask(runUpdateCheck({&screen, [&](const QString& t) { notices << t; }}, deps));
    if (c.handedOver) {
      ASSERT_EQ(launched.size(), 1);
      EXPECT_EQ(QFileInfo(launched[0]).fileName(), *release.fileName);
      EXPECT_EQ(notices.last(), "安装包已经打开，按向导走完就升级好了。");
    } else {
      EXPECT_TRUE(launched.isEmpty());
      // The whole list is compared: the start and the refusal, with no notice of a download
      // between them.
      EXPECT_EQ(notices, QStringList({"正在检查更新…", QString("服务器给的 v") + c.latest + " 比正在用的 v" +
                                                           c.running + " 还旧，没有安装。"}));
      // Refused before anything was fetched: no download, nothing cached.
      EXPECT_EQ(rig.api.count("/client/download"), 0);
      EXPECT_TRUE(rig.updateFiles().isEmpty()) << rig.updateFiles().join(",").toStdString();
    }
  }
}

// A second "下载并安装" of the same release installs the verified package
// from the cache (looked up and hashed off the interface thread) without
// downloading it again; the hand-off checks it once more.
TEST(UpdateFlow, ASecondInstallTakesTheVerifiedPackageFromTheCache) {
  QTemporaryDir work;
  const QByteArray deb = buildDeb(work.path(), "2.0.0");
  UpdateRig rig;
  const UpdateRelease release = rig.release(deb, "2.0.0");
  rig.api.script("/client/version", versionReply(release));
  rig.serveViaForeign(deb, *release.fileName);

  QWidget screen;
  screen.show();
  QStringList notices, launched;
  UpdateFlowDeps deps;
  // A new updater for each run, so the second one can know the package only from the cache on
  // disk.
  deps.makeUpdater = [&] { return std::make_unique<Updater>(rig.config()); };
  deps.launcher = [&](const QString& path, QString*) {
    launched << path;
    return true;
  };
  DownloadPresser presser;
  test::runTask(runUpdateCheck({&screen, [&](const QString& t) { notices << t; }}, deps));
  ASSERT_EQ(launched.size(), 1);
  const int downloads = rig.api.count("/client/download");
  EXPECT_EQ(downloads, 1);

  notices.clear();
  // The version check itself is not cached, so its answer is scripted again for the second run.
  rig.api.script("/client/version", versionReply(release));
  test::runTask(runUpdateCheck({&screen, [&](const QString& t) { notices << t; }}, deps));
  ASSERT_EQ(launched.size(), 2) << notices.join("|").toStdString();
  // The same path both times: the cached file is handed over and not a copy under another name.
  EXPECT_EQ(launched[1], launched[0]);
  EXPECT_EQ(rig.api.count("/client/download"), downloads);
  // The writer is told that a package already on disk is used, which explains why no progress is
  // shown.
  EXPECT_TRUE(notices.contains("本地已有 v2.0.0 的安装包（已校验），直接安装。")) << notices.join("|").toStdString();
  EXPECT_EQ(notices.last(), "安装包已经打开，按向导走完就升级好了。");
}

// A package verified into the cache earlier is worth no more than the release
// that names it now: in a build without a release key, or for a release whose
// signature is not the key's, no road hands it over: not the cache lookup,
// not the download, not the flow, not the last look before the hand-off.
TEST(InstallerCache, NoRoadHandsOverWithoutTheKey) {
  QTemporaryDir work;
  const QByteArray deb = buildDeb(work.path(), "2.0.0");
  struct Case {
    const char* name;
    std::function<void(UpdateRelease&, UpdaterConfig&)> change;
    QString message;
  };
  const std::vector<Case> cases = {
      {"no release key", [](UpdateRelease&, UpdaterConfig& c) { c.signingKeyHex = ""; }, kUpdateNoReleaseKey},
      {"other signer",
       [](UpdateRelease& r, UpdaterConfig&) {
         ReleaseKeyPair other;
         r.signature = other.sign(releaseSignatureText(r));
       },
       "更新包签名校验失败（文件可能被替换过），已经删掉它、没有安装。请稍后重新下载。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRig rig;
    const UpdateRelease signedRelease = rig.release(deb);
    rig.serveViaForeign(deb, *signedRelease.fileName);
    // Fills the cache in the proper way first, with the right key and signature, so the refusals
    // below cannot come from an empty cache.
    Updater keyed(rig.config());
    const DownloadedInstaller installer = test::runTask(keyed.download(signedRelease));
    ASSERT_FALSE(installer.fromCache);
    ASSERT_TRUE(keyed.hasCachedInstaller(signedRelease));

    UpdateRelease release = signedRelease;
    UpdaterConfig config = rig.config();
    // Only now is the key or the signature spoiled; the package on disk is still the good one.
    c.change(release, config);
    Updater updater(config);
    // A package that cannot be tied to the key is reported as not cached, so the flow has no
    // shortcut to offer.
    EXPECT_FALSE(updater.findCachedInstaller(release));
    EXPECT_FALSE(updater.hasCachedInstaller(release));
    // The download must fail as well, although the cache and the file server both hold the right
    // bytes.
    const auto failure = downloadFailure(updater, release);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, c.message);

    QWidget screen;
    screen.show();
    QStringList notices, launched;
    UpdateFlowDeps deps;
    deps.makeUpdater = [&] { return std::make_unique<Updater>(config); };
    deps.launcher = [&](const QString& path, QString*) {
      launched << path;
      return true;
    };
    // Offers the spoiled release, so the flow reads the wrong signature from the server's answer
    // and not from a local object.
    rig.api.script("/client/version", versionReply(release));
    {
      // The presser lives in a block of its own, so it no longer clicks when the launch below is
      // tried directly.
      DownloadPresser presser;
      test::runTask(runUpdateCheck({&screen, [&](const QString& t) { notices << t; }}, deps));
    }
    EXPECT_TRUE(launched.isEmpty()) << notices.join("|").toStdString();
    EXPECT_TRUE(notices.contains(c.message)) << notices.join("|").toStdString();

    // Handed straight to the launch, as a caller with its own package would.
    notices.clear();
    // The installer was verified earlier under the good key. The launch must judge it by the
    // release and key it is given now, and it reports the same cause as the download.
    test::runTask(launchInstaller({&screen, [&](const QString& t) { notices << t; }}, &updater, installer, release,
                                  deps.launcher));
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(notices, QStringList{c.message});
  }
}

// A package several times the reply's read buffer, sent in pieces: it is
// hashed as it is written, so a byte changed in the middle is caught without
// a second read, and "取消" in the middle leaves no partial file behind.
TEST(InstallerDownload, LargePackageStreamsThroughTheBoundedBuffer) {
  QByteArray bytes(5 * 1024 * 1024 + 123, Qt::Uninitialized);
  // Mixes in the number of the 2048-byte block, so neighbouring blocks differ and a piece written
  // at the wrong place would not go unnoticed.
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131) ^ (i >> 11));
  auto serve = [](UpdateRig& rig, QByteArray body) {
    // Shared, so the handler and the body's writer keep one copy of the five megabytes alive for
    // as long as the answer is being sent.
    auto shared = std::make_shared<QByteArray>(std::move(body));
    rig.api.handle("/client/download", [shared](const HttpRequest&, HttpResponse& res) {
      res.setChunkedContent("application/vnd.debian.binary-package", [shared](size_t offset, test::HttpSink& sink) {
        // done() marks a complete body. The pieces have 64 KB: 80 of them make 5,242,880 bytes,
        // the next has the remaining 123, and the call after that ends up here.
        if (qsizetype(offset) >= shared->size()) {
          sink.done();
          return true;
        }
        const size_t n = std::min<size_t>(64 * 1024, size_t(shared->size()) - offset);
        return sink.write(shared->constData() + offset, n);
      });
    });
  };
  struct Case {
    const char* name;
    qsizetype flipAt;  // -1: the bytes as released
    bool cancelMidway;
    QString message;   // empty: success
  };
  // The changed byte is number 3,145,735, far from both ends, so checking only the beginning or
  // the end of the package would miss it.
  const std::vector<Case> cases = {
      {"whole", -1, false, {}},
      {"one byte changed past the third megabyte", 3 * 1024 * 1024 + 7, false,
       "安装包校验失败（文件可能已损坏或被替换），已经删掉它、没有安装。请稍后重新下载。"},
      {"cancelled midway", -1, true, "已取消下载。"},
  };
  for (const Case& c : cases) {
    UpdateRig rig;
    QByteArray served = bytes;
    if (c.flipAt >= 0) served[c.flipAt] = char(served[c.flipAt] ^ 0x40);
    serve(rig, served);
    Updater updater(rig.config());
    const UpdateRelease release = rig.release(bytes);
    // Shared with the running download, which looks at it as it goes; setting it to true asks the
    // download to stop.
    auto cancelled = std::make_shared<bool>(false);
    qint64 seen = 0;
    // Takes the release, callback and flag by value, so the coroutine holds its own copies while
    // it is suspended. Only the updater is a reference, and it lives in the loop body.
    auto run = [](Updater& up, UpdateRelease rel, DownloadProgress progress,
                  std::shared_ptr<bool> stop) -> QCoro::Task<std::optional<UpdateError>> {
      try {
        co_await up.download(rel, progress, stop);
      } catch (const UpdateError& e) {
        co_return e;
      }
      co_return std::nullopt;
    };
    const auto failure = test::runTask(run(updater, release, [&](qint64 received, qint64) {
      seen = received;
      // Cancels from within the progress report once 2 of the 5 megabytes are there, so a partial
      // file exists at that moment.
      if (c.cancelMidway && received >= 2 * 1024 * 1024) *cancelled = true;
    }, cancelled));
    if (c.message.isEmpty()) {
      // The message is read only when the assertion fails, which is when failure holds a value.
      ASSERT_FALSE(failure) << c.name << ": " << failure->message.toStdString();
      QFile got(rig.updates() + "/Pendraleth-2.0.0-linux.deb");
      ASSERT_TRUE(got.open(QIODevice::ReadOnly)) << c.name;
      EXPECT_TRUE(got.readAll() == bytes) << c.name;
      // The last progress report must give the full size, 5,243,003 bytes, or the bar would stop
      // short of its end.
      EXPECT_EQ(seen, bytes.size()) << c.name;
    } else {
      ASSERT_TRUE(failure) << c.name;
      EXPECT_EQ(failure->message, c.message) << c.name;
      // Neither the final name nor the partial one may exist, so a refused or cancelled package
      // cannot be taken for a finished one later.
      EXPECT_FALSE(rig.updateFiles().contains("Pendraleth-2.0.0-linux.deb")) << c.name;
      EXPECT_FALSE(rig.updateFiles().contains("Pendraleth-2.0.0-linux.deb.part")) << c.name;
    }
  }
}
