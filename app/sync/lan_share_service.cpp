/*
 * Offers the catalogue's texts as a zip to devices on the same network. start() binds a port and
 * creates the LanHttpServer, whose peer filter is allowsPeer() and whose requests go to handle(),
 * which checks the token and picks the answer. Packages come through ensureFreshPackage(),
 * packOnce(), runBuild() and buildPackage(), where building_, lastBuild_ and the buildFinished
 * signal let callers share one build, and newest_ remembers the latest result. The service may be
 * destroyed during a wait, so coroutines test a QPointer before touching members again.
 */
#include "sync/lan_share_service.h"

#include "core/error_hooks.h"
#include "core/log.h"
#include "sync/lan_sync_prefs.h"
#include "sync/sync_catalog.h"
#include "transfer/zip_writer.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QPointer>
#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace pnd {

namespace {

const QString kLog = QStringLiteral("LanShare");
LanShareService* g_current = nullptr;

const char kWelcomePage[] =
    "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>Pendraleth 局域网同步</title></head>"
    "<body style=\"font-family:sans-serif;padding:24px;line-height:1.8\">"
    "<h1>已经连上电脑了</h1>"
    "<p>这台电脑上的小说 / 技能 / 对话 / 备忘录 / 世界模拟 / 灵感会打包成一份 zip。</p>"
    "<p>手机上的客户端带上配对地址里的 <code>token</code> 就能拉走：</p>"
    "<ul>"
    "<li><code>/api/manifest?token=…</code> 看有什么</li>"
    "<li><code>/pack?token=…</code> 让电脑重新打一份</li>"
    "<li><code>/content/&lt;文件名&gt;?token=…</code> 下载</li>"
    "</ul></body></html>\n";

// A failed build shows up as "package": null in the reply, not as an error status.
Json packageJson(const std::optional<SharePackageInfo>& p) { return p ? p->toJson() : Json(nullptr); }

LanReply jsonReply(const Json& value) { return LanReply::text(200, QString::fromUtf8(dumpJson(value))); }

// A file name as a quoted header parameter, with its UTF-8 form beside it.
QByteArray dispositionOf(const QString& name) {
  // Quotes, backslashes and what lies outside printable ASCII become underscores, one per UTF-16
  // unit: "小说.zip" gives "__.zip", while filename* carries the real name percent-encoded.
  QByteArray ascii;
  for (const QChar c : name) {
    if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == u'"' || c == u'\\') ascii += '_';
    else ascii += char(c.unicode());
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + name.toUtf8().toPercentEncoding();
}

}  // namespace

Json SharePackageInfo::toJson() const {
  Json o = Json::object();
  o["name"] = toStd(name);
  o["bytes"] = bytes;
  o["fileCount"] = fileCount;
  o["at"] = toStd(at.toIsoLocalWithoutZone());
  return o;
}

bool isUsableLanAddress(const QString& address) { return !address.startsWith(QStringLiteral("169.254.")); }

LanShareService* currentLanShareService() { return g_current; }
void setCurrentLanShareService(LanShareService* service) { g_current = service; }

LanShareService::LanShareService(SyncContentCatalog* catalog, LanSyncPrefs* prefs, QString shareFolder, QObject* parent)
    : QObject(parent), catalog_(catalog), prefs_(prefs), shareFolder_(std::move(shareFolder)) {
  interfaceEntries = [] {
    QList<QNetworkAddressEntry> out;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
      if (!(i.flags() & QNetworkInterface::IsUp) || (i.flags() & QNetworkInterface::IsLoopBack)) continue;
      for (const QNetworkAddressEntry& e : i.addressEntries()) out << e;
    }
    return out;
  };
  hostName = [] { return QSysInfo::machineHostName(); };
  // start() and stop() run this timer, so addresses are followed while sharing is on. Unlike
  // refreshAddresses(), a tick that finds no difference emits nothing.
  addressTimer_.setInterval(kAddressCheckMs);
  connect(&addressTimer_, &QTimer::timeout, this, [this] {
    if (followAddresses()) Q_EMIT changed();
  });
}

LanShareService::~LanShareService() {
  // Another service may have been made current since; that one must stay.
  if (g_current == this) g_current = nullptr;
}

bool LanShareService::running() const { return server_ && server_->isListening(); }

quint16 LanShareService::activePort() const { return running() ? server_->port() : quint16(prefs_->port); }

QString LanShareService::pairingAddress() const {
  // Without a usable address there is nothing to pair with, and the text is empty. With several,
  // the first one listed is shown, though the server listens on all IPv4 interfaces.
  if (addresses_.isEmpty()) return {};
  return QStringLiteral("http://") + addresses_.first() + u':' + QString::number(activePort()) + QStringLiteral("/?token=") +
         prefs_->token;
}

void LanShareService::refreshAddresses() {
  followAddresses();
  Q_EMIT changed();
}

bool LanShareService::followAddresses() {
  const QStringList before = addresses_;
  // The entries are compared too, because a netmask can change while the address stays the same,
  // and allowsPeer() depends on it.
  const QList<QNetworkAddressEntry> beforeEntries = entries_;
  addresses_.clear();
  entries_.clear();
  try {
    for (const QNetworkAddressEntry& e : interfaceEntries()) {
      const QHostAddress ip = e.ip();
      if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback() || ip.isLinkLocal()) continue;
      const QString text = ip.toString();
      if (!isUsableLanAddress(text)) continue;
      addresses_ << text;
      entries_ << e;
    }
  } catch (const std::exception& e) {
    // Half a list is not kept: after a failure both are empty and allowsPeer() admits loopback
    // alone.
    addresses_.clear();
    entries_.clear();
  }
  return addresses_ != before || entries_ != beforeEntries;
}

bool LanShareService::allowsPeer(const QHostAddress& rawPeer) const {
  bool ok = false;
  // An IPv4 peer written as an IPv4-mapped IPv6 address is brought to plain IPv4 here; a real IPv6
  // peer fails the conversion and is refused.
  const QHostAddress peer(rawPeer.toIPv4Address(&ok));
  if (!ok) return false;
  if (peer.isLoopback()) return true;
  for (const QNetworkAddressEntry& e : entries_) {
    // With a prefix of 24 the first three octets must match those of this computer; a prefix of 0
    // or -1 is taken as 32, where all four must.
    const int prefix = e.prefixLength();
    // A missing netmask would open the share to every address: only the
    // host itself then.
    if (peer.isInSubnet(e.ip(), prefix > 0 ? prefix : 32)) return true;
  }
  return false;
}

QCoro::Task<void> LanShareService::start() {
  QPointer<LanShareService> self(this);
  status_.clear();
  if (running()) co_return;
  // Done before listening, so the peer filter already knows the local subnets when the first
  // connection comes.
  refreshAddresses();
  const int first = prefs_->port;
  for (int i = 0; i < kPortsTried; ++i) {
    const int port = first + i;
    // Past 65535 the cast to quint16 would wrap: 65536 becomes 0, which asks the system for a port
    // of its own choosing.
    if (port > 65535) break;
    auto server = std::make_unique<LanHttpServer>(
        [this](LanRequest r) { return handle(std::move(r)); }, [this](const QHostAddress& peer) { return allowsPeer(peer); });
    if (!server->listen(quint16(port))) continue;
    server_ = std::move(server);
    addressTimer_.start();
    // The port that worked is saved and tried first next time: if 8000 is taken and 8001 is free,
    // the next start begins at 8001.
    prefs_->port = port;
    co_await prefs_->save();
    if (!self) co_return;
    Q_EMIT changed();
    // Not awaited, so start() ends without waiting for the zip. The pointer is a parameter, not a
    // capture: parameters are copied into the coroutine's frame, whereas captures would go with
    // the temporary lambda at the first wait.
    spawnGuarded([](QPointer<LanShareService> s) -> QCoro::Task<void> {
      if (s) co_await s->ensureFreshPackage();
    }(self), QStringLiteral("lan share first package"));
    co_return;
  }
  status_ = QStringLiteral("端口 ") + QString::number(first) + QStringLiteral(" 起不来（可能被别的软件占了），换个端口再试。");
  Q_EMIT changed();
}

void LanShareService::stop() {
  addressTimer_.stop();
  if (server_) {
    // Moved out first, so running() is already false while connections are dropped. Deletion waits
    // for the event loop, so a call into the server that is still on the stack can return.
    std::unique_ptr<LanHttpServer> server = std::move(server_);
    server->close();
    server.release()->deleteLater();
  }
  Q_EMIT changed();
}

Json LanShareService::countsJson() const {
  Json o = Json::object();
  if (!catalog_) return o;
  for (const auto& [group, n] : catalog_->counts()) o[toStd(group)] = n;
  return o;
}

namespace {

// What a package holds, gathered on the interface thread (the catalogue is
// shared with the cloud sync, which runs there too).
struct PreparedPackage {
  QString name, folder, target;
  QList<ZipWriteEntry> entries;
  int fileCount = 0;
  MicroTime at;
};

struct WrittenPackage {
  std::optional<QString> error;
  qint64 bytes = 0;
};

// Runs on a worker thread and works from its argument alone. Older packages are removed after the
// new one is written, so a failed write leaves the previous one in place; a download already under
// way keeps its open file on Linux.
WrittenPackage writePackage(const PreparedPackage& p) {
  WrittenPackage w;
  if (!QDir().mkpath(p.folder)) {
    w.error = QStringLiteral("建不了共享区文件夹");
    return w;
  }
  w.error = writeZipFile(p.target, p.entries);
  if (w.error) return w;
  w.bytes = QFileInfo(p.target).size();
  // Only the new package stays; a failed deletion is let be.
  const QString kept = QFileInfo(p.target).absoluteFilePath();
  for (const QFileInfo& f : QDir(p.folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System))
    if (f.fileName().endsWith(QStringLiteral(".zip")) && f.absoluteFilePath() != kept) QFile::remove(f.absoluteFilePath());
  return w;
}

}  // namespace

// Collects on the calling thread, writes on a worker, then records the result back here. Failures
// of the first two steps gather in `failure` and are reported in one place; newest_ then still
// names the earlier package.
QCoro::Task<std::optional<SharePackageInfo>> LanShareService::buildPackage() {
  QPointer<LanShareService> self(this);
  Q_EMIT changed();
  QString failure;
  PreparedPackage prepared;
  try {
    if (!catalog_) throw std::runtime_error("没有内容目录");
    const SyncFileMap files = catalog_->collect();
    const QString device = hostName ? hostName() : QString();
    if (device.isEmpty()) throw std::runtime_error("读不到这台电脑的名字");
    prepared.at = MicroTime::now();
    Json paths = Json::array();
    for (const auto& [path, file] : files) {
      prepared.entries << ZipWriteEntry{path, file.text.toUtf8()};
      paths.push_back(toStd(path));
    }
    // The manifest is not counted, nor does it list itself: 120 texts make a fileCount of 120 and
    // 121 zip entries.
    prepared.fileCount = int(files.size());
    Json manifest = Json::object();
    manifest["device"] = toStd(device);
    manifest["generatedAt"] = toStd(prepared.at.toIsoLocalWithoutZone());
    manifest["files"] = std::move(paths);
    manifest["counts"] = countsJson();
    prepared.entries << ZipWriteEntry{QStringLiteral("manifest.json"), dumpJson(manifest)};
    // The milliseconds keep the names of successive builds apart and let newestPackage() find the
    // latest by name.
    prepared.name = QStringLiteral("pendraleth-share-") + QString::number(prepared.at.millis()) + QStringLiteral(".zip");
    prepared.folder = shareFolder_;
    prepared.target = shareFolder_ + u'/' + prepared.name;
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  std::optional<SharePackageInfo> info;
  if (failure.isEmpty()) {
    // The worker gets its own copy and no pointer to the service, so it can finish even if the
    // service is destroyed meanwhile.
    QFuture<WrittenPackage> writing = QtConcurrent::run([prepared] { return writePackage(prepared); });
    const WrittenPackage written = co_await writing;
    if (!self) co_return std::nullopt;
    if (written.error) {
      failure = *written.error;
    } else {
      info = SharePackageInfo{prepared.name, written.bytes, prepared.fileCount, prepared.at};
      newest_ = info;
      prefs_->lastPackageAt = prepared.at;
      co_await prefs_->save();
      // The package exists by now, so the result is returned even without the service; no member
      // is touched after this.
      if (!self) co_return info;
    }
  }
  if (!failure.isEmpty()) {
    status_ = QStringLiteral("打包失败：") + failure;
    logLine(kLog, QStringLiteral("打包失败："), failure);
    Q_EMIT changed();
    co_return std::nullopt;
  }
  status_.clear();
  Q_EMIT changed();
  co_return info;
}

QCoro::Task<void> LanShareService::runBuild() {
  QPointer<LanShareService> self(this);
  auto building = buildPackage();
  std::optional<SharePackageInfo> result = co_await std::move(building);
  if (!self) co_return;
  // Result and flag are set before the signal, because callers woken by it read lastBuild_ and a
  // new request must find building_ false.
  lastBuild_ = std::move(result);
  building_ = false;
  Q_EMIT buildFinished();
}

// Callers that come while a build runs join it: two phones asking for /pack at once get the same
// file.
QCoro::Task<std::optional<SharePackageInfo>> LanShareService::packOnce() {
  QPointer<LanShareService> self(this);
  if (!building_) {
    // Set before the spawn, since the coroutine runs at once up to its first wait and may already
    // have cleared the flag on return. Setting it afterwards would leave it stuck at true.
    building_ = true;
    spawnGuarded(runBuild(), QStringLiteral("lan share package"));
  }
  // A build that ended at once (it failed before its first wait) is done.
  if (building_) co_await qCoro(this, &LanShareService::buildFinished);
  if (!self) co_return std::nullopt;
  // A copy: QCoro moves out of an lvalue that is co_returned, and every
  // caller of this build reads the same result.
  co_return std::optional<SharePackageInfo>(lastBuild_);
}

QCoro::Task<std::optional<SharePackageInfo>> LanShareService::ensureFreshPackage() {
  // While a build runs its file may already lie in the folder, not yet
  // counted: the caller waits for the build rather than read it from disk.
  if (!building_) {
    const std::optional<SharePackageInfo> newest = newestPackage();
    // A package younger than kFreshFor is handed out again; an older one, or none, leads to a
    // build.
    if (newest && MicroTime::now() - newest->at < kFreshFor) co_return newest;
  }
  auto packing = packOnce();
  co_return co_await std::move(packing);
}

// After a restart newest_ is empty and the folder is read instead. The time then comes from the
// file's modification date, and fileCount is 0 because the zip is not opened to count.
std::optional<SharePackageInfo> LanShareService::newestPackage() {
  if (newest_) return newest_;
  const QDir dir(shareFolder_);
  if (!dir.exists()) return std::nullopt;
  QFileInfoList zips;
  for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System))
    if (f.fileName().endsWith(QStringLiteral(".zip"))) zips << f;
  if (zips.isEmpty()) return std::nullopt;
  // Descending by path: the names differ in their millisecond stamps, and with equally many digits
  // text order is time order.
  std::sort(zips.begin(), zips.end(), [](const QFileInfo& a, const QFileInfo& b) { return a.absoluteFilePath() > b.absoluteFilePath(); });
  const QFileInfo& f = zips.first();
  newest_ = SharePackageInfo{f.fileName(), f.size(), 0, MicroTime::fromMillis(f.lastModified().toMSecsSinceEpoch())};
  return newest_;
}

LanReply LanShareService::serveContent(const QString& encodedName) const {
  // Decoded before the checks, so that an encoded separator is seen for what it is: "..%2Fa.zip"
  // becomes "../a.zip" and gets 403. A harmless name with two dots in a row, such as "a..b.zip",
  // is refused too.
  const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(encodedName.toUtf8()));
  const bool control = std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
  if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.contains(QStringLiteral("..")) || control)
    return LanReply::text(403, QStringLiteral("路径不合法。"));
  const QFileInfo file(shareFolder_ + u'/' + name);
  // Only a regular file lying in the share folder itself: a link pointing
  // out of it is not there.
  if (file.isSymLink() || !file.isFile()) return LanReply::text(404, QStringLiteral("共享区里没有这个文件。"));
  LanReply r;
  r.contentType = "application/zip";
  r.filePath = file.absoluteFilePath();
  r.headers << qMakePair(QByteArray("Content-Disposition"), dispositionOf(name));
  return r;
}

QCoro::Task<LanReply> LanShareService::handle(LanRequest request) {
  QPointer<LanShareService> self(this);
  try {
    // A reference into the by-value parameter, which lives in the coroutine's frame and so
    // outlasts the waits below.
    const QByteArray& path = request.path;
    // Answered without a token; the page is fixed text and tells nothing about the content.
    if (path == "/" || path == "/index.html") {
      LanReply page;
      page.contentType = "text/html; charset=utf-8";
      page.body = QByteArray(kWelcomePage);
      co_return page;
    }
    // A query token, when given, is the only one looked at.
    const QString token = request.queryToken ? *request.queryToken : request.headerToken;
    // Two empty texts would compare equal, so an unset token has to refuse everybody here. The
    // test stands before the routes, so a caller without the token gets 401 for unknown addresses
    // as well.
    if (token.isEmpty() || prefs_->token.isEmpty() || !constantTimeEquals(token, prefs_->token))
      co_return LanReply::text(401, QStringLiteral("配对令牌不对：请用电脑上显示的地址（带 token）访问。"));
    if (path == "/api/manifest") {
      // May wait for a whole build when no recent package is there.
      auto fresh = ensureFreshPackage();
      const std::optional<SharePackageInfo> package = co_await std::move(fresh);
      if (!self) co_return LanReply::text(500, QStringLiteral("出错：共享已经关了。"));
      const QString device = hostName ? hostName() : QString();
      if (device.isEmpty()) throw std::runtime_error("读不到这台电脑的名字");
      Json o = Json::object();
      o["device"] = toStd(device);
      o["platform"] = "linux";
      o["counts"] = countsJson();
      o["package"] = packageJson(package);
      co_return jsonReply(o);
    }
    if (path == "/pack") {
      auto packing = packOnce();
      const std::optional<SharePackageInfo> package = co_await std::move(packing);
      Json o = Json::object();
      o["package"] = packageJson(package);
      co_return jsonReply(o);
    }
    // 9 is the length of "/content/"; the rest is still percent-encoded and is decoded in
    // serveContent().
    if (path.startsWith("/content/")) co_return serveContent(QString::fromUtf8(path.mid(9)));
    co_return LanReply::text(404, QStringLiteral("没有这个地址。"));
  } catch (const std::exception& e) {
    // The details stay in the log, and the client gets the general sentence below.
    logLine(kLog, QStringLiteral("请求出错："), QString::fromUtf8(e.what()));
  }
  co_return LanReply::text(500, QStringLiteral("出错：电脑这边处理请求时出了问题。"));
}

}  // namespace pnd
