/*
 * Asks the configured server about a newer release, downloads its package and lets it through only
 * when both the Ed25519 signature on the manifest and the SHA-256 of the file agree. fetchRelease
 * turns the reply into an UpdateRelease. download then takes the package from the cache, or
 * streams it into a part file that it verifies, renames and indexes, and refuseHandOff repeats the
 * checks just before the package is opened. The cache lookup, the download and the hand-off share
 * one gate, releaseRefusal, and one folder, whose index.json remembers earlier packages.
 * fetchRelease reports trouble through lastError_, while download throws.
 */
#include "service_info/updater.h"

#include "service_info/service_helpers.h"

#include "core/api_url.h"
#include "core/atomic_write.h"
#include "core/diagnostics_journal.h"
#include "core/ed25519.h"
#include "core/error_hooks.h"
#include "core/http_exchange.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/server_api.h"
#include "core/server_call.h"
#include "core/text.h"
#include "core/version.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <sodium.h>

#ifndef PN_UPDATE_SIGNING_PUBKEY
// The build has to define this as a quoted string literal: QStringLiteral works at compile time
// and does not take a bare token or a runtime value.
#define PN_UPDATE_SIGNING_PUBKEY ""
#endif

namespace pnd {

QString builtInReleaseSigningKey() { return QStringLiteral(PN_UPDATE_SIGNING_PUBKEY); }

namespace {

// An absent key, a value that is not a string and a blank string all come back as nullopt, so
// callers have one case to handle. "  1.2 " gives "1.2", while the number 12 gives nullopt.
std::optional<QString> nonEmptyTrimmedAt(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  const QString t = trimmed(fromStd(it->get<std::string>()));
  if (t.isEmpty()) return std::nullopt;
  return t;
}

QString orUnknown(const std::optional<QString>& id) { return id.value_or(QStringLiteral("unknown")); }

// The result of the removal is dropped on purpose: a path that is empty or already gone must not
// hide the refusal that the caller is about to throw.
void deleteQuietly(const QString& path) { QFile::remove(path); }

// Five redirects are followed, so download sends at most six requests; a redirect in answer to the
// sixth ends it.
constexpr int kMaxRedirects = 5;
// In bytes. errorBodyMessage does not read a body that declares more than this, and cuts one that
// declares nothing.
constexpr qint64 kErrorBodyCap = 65536;

// SHA-256 fed piece by piece. libsodium's is several times faster than
// QCryptographicHash's here, which matters for a package of some 200 MB.
class Sha256Stream {
 public:
  Sha256Stream() { crypto_hash_sha256_init(&state_); }
  void add(const char* data, qint64 size) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(data),
                              static_cast<unsigned long long>(size));
  }
  // Finalises the state, so it can be called once, after the last add(). The 32 digest bytes
  // become 64 lowercase hex digits, which is why verifyInstaller lowercases the declared value
  // before comparing.
  QString hex() {
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_, out);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex());
  }

 private:
  crypto_hash_sha256_state state_;
};

// Used twice: as the step for hashing a file, and as the read buffer of the download's network
// exchange.
constexpr qint64 kReadBlock = 1024 * 1024;

// Returns an empty string when the file cannot be opened or a read fails. That can never equal a
// real digest, so callers comparing the two treat an unreadable file as a mismatch without a
// separate check.
QString sha256OfFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  Sha256Stream hash;
  // Left uninitialised because only the n bytes that a read has just filled are hashed.
  QByteArray block(kReadBlock, Qt::Uninitialized);
  while (true) {
    const qint64 n = f.read(block.data(), kReadBlock);
    if (n < 0) return {};
    if (n == 0) break;
    hash.add(block.constData(), n);
  }
  return hash.hex();
}

QString hashFile(const QString& path, QCryptographicHash::Algorithm algorithm) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(algorithm);
  if (!hash.addData(&f)) return {};
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

// ---- the release ----

UpdateRelease UpdateRelease::empty(const QString& currentVersion) {
  // Stands for "the server answered, but offered nothing usable". fetchRelease keeps this apart
  // from nullopt, which means that the server could not be asked.
  UpdateRelease r;
  r.current = currentVersion;
  return r;
}

UpdateRelease UpdateRelease::fromJson(const Json& data, const QString& currentVersion) {
  UpdateRelease r = empty(currentVersion);
  if (!data.is_object()) return r;
  // A manifest that leaves out its platform is taken to be for kUpdatePlatform. The value matters
  // later: it goes into the signed text, the cache match and the fallback file name.
  r.platform = nonEmptyTrimmedAt(data, "platform").value_or(kUpdatePlatform);
  r.current = nonEmptyTrimmedAt(data, "current").value_or(currentVersion);
  r.latest = nonEmptyTrimmedAt(data, "latest");
  const auto avail = data.find("updateAvailable");
  // Only the JSON boolean true counts. The string "true" or the number 1 leaves the release as not
  // available.
  r.updateAvailable = avail != data.end() && avail->is_boolean() && avail->get<bool>();
  r.downloadUrl = nonEmptyTrimmedAt(data, "downloadUrl");
  r.storeUrl = nonEmptyTrimmedAt(data, "storeUrl");
  r.notes = nonEmptyTrimmedAt(data, "notes");
  r.publishedAt = nonEmptyTrimmedAt(data, "publishedAt");
  r.sha256 = nonEmptyTrimmedAt(data, "sha256");
  r.md5 = nonEmptyTrimmedAt(data, "md5");
  r.fileName = nonEmptyTrimmedAt(data, "fileName");
  if (const auto it = data.find("sizeBytes"); it != data.end()) r.sizeBytes = parseIntLoose(*it);
  r.signature = nonEmptyTrimmedAt(data, "signature");
  return r;
}

// The order decides: updateAvailable is looked at before latest, so a release flagged as available
// but naming no version is still "update_available". "no_release" needs both to be missing.
QString updateStatusOf(const std::optional<UpdateRelease>& release) {
  if (!release) return QStringLiteral("offline");
  if (release->updateAvailable) return QStringLiteral("update_available");
  if (!release->latest) return QStringLiteral("no_release");
  return QStringLiteral("up_to_date");
}

// ---- signature and digests ----

QString releaseSignatureText(const std::optional<QString>& fileName, const QString& platform,
                             const std::optional<QString>& publishedAt, const std::optional<QString>& sha256,
                             const std::optional<qint64>& sizeBytes, const std::optional<QString>& version) {
  // This text must equal, byte for byte, the one that was signed: line order, labels, the
  // lowercase digest and the final newline all count. The parameters come in a different order
  // from the lines. An absent value keeps its line with nothing after the equals sign, and a size
  // of 1500 gives "sizeBytes=1500\n" with no grouping.
  QString t = QStringLiteral("pendraleth-update-v1\n");
  t += QStringLiteral("platform=") + platform + u'\n';
  t += QStringLiteral("version=") + version.value_or(QString()) + u'\n';
  t += QStringLiteral("fileName=") + fileName.value_or(QString()) + u'\n';
  t += QStringLiteral("sha256=") + trimmed(sha256.value_or(QString())).toLower() + u'\n';
  t += QStringLiteral("sizeBytes=") + (sizeBytes ? QString::number(*sizeBytes) : QString()) + u'\n';
  t += QStringLiteral("publishedAt=") + publishedAt.value_or(QString()) + u'\n';
  return t;
}

QString releaseSignatureText(const UpdateRelease& r) {
  // The version line takes the manifest's own latest, not versionShown(). releaseRefusal has
  // already turned away a release without latest before it builds this text.
  return releaseSignatureText(r.fileName, r.platform, r.publishedAt, r.sha256, r.sizeBytes, r.latest);
}

// Lengths are checked on the decoded bytes: 64 hex digits make the 32-byte key and 128 make the
// 64-byte signature. Text that does not decode or has another length counts as a failed check and
// never reaches ed25519Verify. The message is verified as UTF-8.
bool verifyReleaseSignature(const QString& message, const QString& keyHex, const QString& signatureHex) {
  const auto key = hexToBytes(keyHex);
  const auto sig = hexToBytes(signatureHex);
  if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
  return ed25519Verify(message.toUtf8(), *key, *sig);
}

QString fileSha256Hex(const QString& path) { return sha256OfFile(path); }
// MD5 is only an extra comparison in the cache lookup, made when the manifest gives one; SHA-256
// is required there in any case.
QString fileMd5Hex(const QString& path) { return hashFile(path, QCryptographicHash::Md5); }

// ---- the cache index ----

std::optional<InstallerCacheEntry> InstallerCacheEntry::fromJson(const Json& value) {
  // Platform, version, file name, path and a well-formed sha256 are required; without one of them
  // the entry is dropped. The other fields may be absent, and a malformed md5 is read as absent
  // rather than costing the entry.
  if (!value.is_object()) return std::nullopt;
  InstallerCacheEntry e;
  const auto platform = nonEmptyTrimmedAt(value, "platform");
  const auto version = nonEmptyTrimmedAt(value, "version");
  const auto fileName = nonEmptyTrimmedAt(value, "fileName");
  const auto path = nonEmptyTrimmedAt(value, "path");
  const auto sha = isSha256Hex(jsonOptString(value, {"sha256"}));
  if (!platform || !version || !fileName || !path || !sha) return std::nullopt;
  e.platform = *platform;
  e.version = *version;
  e.fileName = *fileName;
  e.path = *path;
  e.sha256 = *sha;
  e.md5 = isMd5Hex(jsonOptString(value, {"md5"}));
  if (const auto it = value.find("sizeBytes"); it != value.end()) e.sizeBytes = parseIntLoose(*it);
  e.savedAt = nonEmptyTrimmedAt(value, "savedAt");
  return e;
}

Json InstallerCacheEntry::toJson() const {
  Json j = Json::object();
  j["platform"] = toStd(platform);
  j["version"] = toStd(version);
  j["fileName"] = toStd(fileName);
  j["path"] = toStd(path);
  j["sha256"] = toStd(sha256);
  // Absent optional fields are left out rather than written as null, which fromJson reads back as
  // nullopt.
  if (md5) j["md5"] = toStd(*md5);
  if (sizeBytes) j["sizeBytes"] = *sizeBytes;
  if (savedAt) j["savedAt"] = toStd(*savedAt);
  return j;
}

bool InstallerCacheEntry::matches(const UpdateRelease& release, const std::optional<QString>& wantedMd5,
                                  const QString& wantedSha256) const {
  // Compares what the index claims and does not touch the file; findCachedInstaller checks the
  // file itself afterwards. Size and MD5 count only when the release states them, but then an
  // entry lacking them fails: a release of 1000 bytes does not match an entry without sizeBytes.
  if (platform != release.platform) return false;
  if (!versionsEqual(version, release.versionShown())) return false;
  if (sha256 != wantedSha256) return false;
  if (release.sizeBytes && sizeBytes != release.sizeBytes) return false;
  if (wantedMd5 && md5 != wantedMd5) return false;
  return true;
}

namespace InstallerCache {

// A missing, unreadable or malformed index gives an empty list, so the worst outcome is one more
// download. An invalid entry is skipped and its neighbours survive.
QList<InstallerCacheEntry> readIndex(const QString& folder) {
  QList<InstallerCacheEntry> out;
  QFile f(joinPath(folder, QStringLiteral("index.json")));
  if (!f.exists() || !f.open(QIODevice::ReadOnly)) return out;
  const auto doc = parseJson(f.readAll());
  if (!doc) return out;
  const Json* list = nullptr;
  // Two layouts are accepted: a bare array of entries, or an object with a "packages" array. The
  // pointer refers into doc, which lives until the function returns.
  if (doc->is_array()) list = &*doc;
  else if (doc->is_object()) {
    // An object without "version" is accepted. Any version other than the integer 1, including the
    // string "1", makes the whole index count as empty.
    if (const auto v = doc->find("version"); v != doc->end() && !(v->is_number_integer() && v->get<int64_t>() == 1))
      return out;
    const auto p = doc->find("packages");
    if (p == doc->end() || !p->is_array()) return out;
    list = &*p;
  }
  if (!list) return out;
  for (const Json& item : *list)
    if (auto e = InstallerCacheEntry::fromJson(item)) out.append(*e);
  return out;
}

void writeIndex(const QString& folder, const QList<InstallerCacheEntry>& entries) {
  Json packages = Json::array();
  for (const auto& e : entries) packages.push_back(e.toJson());
  Json doc = Json::object();
  // Has to stay the integer that readIndex accepts; with another number here each index written
  // would be read back as empty.
  doc["version"] = 1;
  doc["packages"] = packages;
  // Through a temporary file and a rename: a reader sees the old index or
  // the new one. Errors are ignored: the cache only saves a download.
  writeFileDurably(joinPath(folder, QStringLiteral("index.json")), dumpJson(doc));
}

// Turns the path stored in an entry into a file of this folder, or nullopt. The index is plain
// JSON on disk, so its paths are checked here before findCachedInstaller hashes or prune deletes
// what they name.
std::optional<QString> entryFile(const QString& folder, const InstallerCacheEntry& entry) {
  const QString path = trimmed(entry.path);
  if (path.isEmpty()) return std::nullopt;
  const QFileInfo info(path);
  const QString base = info.fileName();
  // A path ending in a slash has no base name, and index.json is excluded so that the index is
  // never treated, or deleted, as a package.
  if (base.isEmpty() || base == QLatin1String("index.json")) return std::nullopt;
  // The file must sit directly in the folder. Both sides are made absolute and cleaned first, so
  // "updates/sub/a.deb" is refused for its parent "updates/sub", while "updates/sub/../a.deb"
  // passes this test.
  if (QDir::cleanPath(QFileInfo(info.absolutePath()).absoluteFilePath()) != QDir::cleanPath(QDir(folder).absolutePath()))
    return std::nullopt;
  // A link there could name any file of the computer: never followed.
  if (info.isSymLink()) return std::nullopt;
  // Rebuilt from the folder and the bare name, so the stored path's own spelling of the directory
  // is not carried on.
  return QDir(folder).absoluteFilePath(base);
}

// Keeps the entries whose file still exists, newest first and at most kKeptEntries of them, and
// deletes the files of those that fall off the end. It returns the list without writing it; the
// caller saves the index.
QList<InstallerCacheEntry> prune(const QString& folder, const QList<InstallerCacheEntry>& entries) {
  QList<InstallerCacheEntry> kept;
  for (const auto& e : entries) {
    const auto file = entryFile(folder, e);
    if (file && QFileInfo(*file).isFile()) kept.append(e);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const InstallerCacheEntry& a, const InstallerCacheEntry& b) {
    // The dates are compared as text, which gives time order as long as they share one ISO format
    // and time zone, as nowIso's default does. An entry without savedAt compares as empty and goes
    // last, so it is the first to be dropped.
    return a.savedAt.value_or(QString()) > b.savedAt.value_or(QString());
  });
  if (kept.size() > kKeptEntries) {
    // Installers of entries that leave the index would stay on the disk
    // for good: nothing else ever names them again.
    QStringList stillNamed;
    // Two entries can name the same file, for instance when two versions were served under one
    // name. A file that a kept entry still names must survive the removal of the older entry.
    for (qsizetype i = 0; i < kKeptEntries; ++i)
      if (auto f = entryFile(folder, kept[i])) stillNamed << *f;
    for (qsizetype i = kKeptEntries; i < kept.size(); ++i)
      if (auto f = entryFile(folder, kept[i]); f && !stillNamed.contains(*f)) QFile::remove(*f);
    kept = kept.mid(0, kKeptEntries);
  }
  return kept;
}

// Called once the package has its final name: the size is read from the disk, and prune drops
// entries whose file is not there. A release without a well-formed sha256 is not recorded, since
// an entry without one could not be read back.
void recordDownload(const QString& folder, const QString& file, const UpdateRelease& release,
                    const QString& savedAtIso) {
  const auto sha = isSha256Hex(release.sha256);
  if (!sha) return;
  InstallerCacheEntry e;
  e.platform = release.platform;
  e.version = release.versionShown();
  e.fileName = QFileInfo(file).fileName();
  e.path = file;
  e.sha256 = *sha;
  e.md5 = isMd5Hex(release.md5);
  e.sizeBytes = QFileInfo(file).size();
  e.savedAt = savedAtIso;
  // The new entry goes first, and the stable sort in prune keeps it ahead of an older entry with
  // the same savedAt.
  QList<InstallerCacheEntry> list{e};
  // One entry per platform and version: a repeated download replaces its predecessor in the index
  // instead of using up another place.
  for (const auto& old : readIndex(folder))
    if (!(old.platform == e.platform && versionsEqual(old.version, e.version))) list.append(old);
  writeIndex(folder, prune(folder, list));
}

}  // namespace InstallerCache

// ---- file names ----

std::optional<QString> contentDispositionFileName(const QString& value) {
  // Tries three spellings in turn: the encoded filename*, the quoted filename, then the bare one.
  // The last two patterns cannot match "filename*=", because they allow only spaces between the
  // name and the equals sign.
  if (trimmed(value).isEmpty()) return std::nullopt;
  static const QRegularExpression ext(QStringLiteral(R"re(filename\*\s*=\s*UTF-8''([^;]+))re"),
                                      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression quoted(QStringLiteral(R"re(filename\s*=\s*"([^"]+)")re"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression plain(QStringLiteral(R"re(filename\s*=\s*([^;]+))re"),
                                        QRegularExpression::CaseInsensitiveOption);
  // For example, filename*=UTF-8''a%20b.deb gives "a b.deb".
  if (const auto m = ext.match(value); m.hasMatch()) {
    const QByteArray raw = trimmed(m.captured(1)).toLatin1();
    const QByteArray bytes = QByteArray::fromPercentEncoding(raw);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding itself happens when the result is converted to QString, so hasError() is
    // meaningful only after this assignment. Bytes that are not UTF-8 end the search with nullopt,
    // without trying a plain filename, and installerFileName moves on to the URL.
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return decoded;
  }
  // Has to come before the bare form, whose pattern would take the quotation marks into the name
  // and stop at a semicolon inside them.
  if (const auto m = quoted.match(value); m.hasMatch()) return trimmed(m.captured(1));
  if (const auto m = plain.match(value); m.hasMatch()) return trimmed(m.captured(1));
  return std::nullopt;
}

namespace {

// Reduces a name chosen by the server to a single harmless file name: the part after the last
// slash of either kind, with characters outside ASCII letters, digits, dot, underscore and hyphen
// replaced, and leading dots removed. "dir/.my app.deb" becomes ".my app.deb", then ".my_app.deb",
// then "my_app.deb". The name ".." becomes empty, which the caller must handle.
QString safeName(QString name) {
  const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
  if (cut >= 0) name = name.mid(cut + 1);
  for (QChar& c : name)
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' ||
          c == u'_' || c == u'-'))
      c = u'_';
  while (name.startsWith(u'.')) name.remove(0, 1);
  return name;
}

std::optional<QString> lastSegmentWithDot(const QString& url) {
  const QUrl u(url);
  if (!u.isValid()) return std::nullopt;
  // path() leaves out the query, so parameters never end up in the file name. A last segment
  // without a dot, as in "/client/download", is an endpoint rather than a file and gives nullopt.
  const QStringList parts = u.path().split(u'/', Qt::SkipEmptyParts);
  if (parts.isEmpty() || !parts.last().contains(u'.')) return std::nullopt;
  // Decoding can bring back a slash that was written as %2F, so the result has to go through
  // safeName before it is used as a name.
  return QUrl::fromPercentEncoding(parts.last().toUtf8());
}

QString platformExtension(const QString& platform) {
  if (platform == QLatin1String("windows")) return QStringLiteral(".exe");
  if (platform == QLatin1String("macos")) return QStringLiteral(".dmg");
  if (platform == QLatin1String("android")) return QStringLiteral(".apk");
  if (platform == QLatin1String("linux")) return QStringLiteral(".deb");
  return {};
}

}  // namespace

QString installerFileName(const UpdateRelease& release, const QString& contentDisposition, const QString& finalUrl) {
  // In order of preference: the name in the response header, the address that finally served the
  // package, then the manifest's downloadUrl.
  QList<std::optional<QString>> candidates{contentDispositionFileName(contentDisposition),
                                           lastSegmentWithDot(finalUrl)};
  if (release.downloadUrl) candidates.append(lastSegmentWithDot(*release.downloadUrl));
  for (const auto& c : candidates) {
    if (!c) continue;
    const QString name = safeName(*c);
    // A candidate that safeName empties is passed over for the next one.
    if (!name.isEmpty()) return name;
  }
  // Used when no source gave a name: version 1.2.0 for linux becomes "Pendraleth-1.2.0-linux.deb".
  // A platform unknown to platformExtension gets no extension.
  return safeName(QStringLiteral("Pendraleth-") + release.versionShown() + u'-' + release.platform +
                  platformExtension(release.platform));
}

// ---- the updater ----

Updater::Updater(UpdaterConfig config, QNetworkAccessManager* network) : config_(std::move(config)) {
  // A network manager passed in stays the caller's; without one the updater creates and owns its
  // own. Either way network_ is what the requests use.
  if (!network) {
    ownNetwork_ = std::make_unique<QNetworkAccessManager>();
    network = ownNetwork_.get();
  }
  network_ = network;
}

Updater::~Updater() = default;

QString Updater::cacheFolder() const { return joinPath(config_.supportFolder, QStringLiteral("updates")); }

QString Updater::currentVersion() const {
  return config_.currentVersion.isEmpty() ? QString::fromLatin1(kAppVersion) : config_.currentVersion;
}

QString Updater::nowIso() const {
  if (config_.nowIso) return config_.nowIso();
  // UTC in one fixed format, because prune orders entries by comparing these strings.
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// The token is optional: no server object, a blank token or an exception while asking all mean
// that the request goes out without one, instead of failing the update.
QCoro::Task<std::optional<QString>> Updater::token() {
  if (!config_.server) co_return std::nullopt;
  try {
    auto asking = config_.server->accessTokenOrNull();
    const auto t = co_await std::move(asking);
    if (!t || trimmed(*t).isEmpty()) co_return std::nullopt;
    co_return trimmed(*t);
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<UpdateRelease>> Updater::fetchRelease() {
  // Cleared first, so an error left by an earlier run is not taken for this one's.
  lastError_.reset();
  const QString base = trimTrailingSlashes(trimmed(currentApiBase()));
  if (base.isEmpty()) {
    // Nothing to ask: said at once, nothing is sent.
    lastError_ = kUpdateNoServer;
    co_return std::nullopt;
  }
  const auto bearer = co_await token();
  ServerCallRequest req;
  req.base = base;
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("platform"), config_.platform);
  query.addQueryItem(QStringLiteral("current"), currentVersion());
  // Fully encoded because the text is appended to the path as it stands; reserved characters in a
  // version must not split the query.
  req.path = QStringLiteral("/client/version?") + query.toString(QUrl::FullyEncoded);
  req.headers = {{"accept", "application/json"}};
  req.bearer = bearer;
  req.deadline = config_.timeout;
  ServerReply reply;
  try {
    auto sending = sendServerCall(network_, req);
    reply = co_await std::move(sending);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[update] "), QStringLiteral("检查更新没连上"), QString::fromUtf8(e.what()));
    // Only a call that threw counts as unreachable. An answer with another status, or with an
    // unexpected body, yields an empty release below and leaves lastError_ unset.
    lastError_ = kUpdateUnreachable;
    co_return std::nullopt;
  }
  if (reply.status != 200) co_return UpdateRelease::empty(currentVersion());
  const auto envelope = ServerEnvelope::read(reply);
  if (envelope.shape != ServerEnvelope::Shape::ok || !envelope.data || !envelope.data->is_object())
    co_return UpdateRelease::empty(currentVersion());
  co_return UpdateRelease::fromJson(*envelope.data, currentVersion());
}

QCoro::Task<void> Updater::recordUpdateCheck(std::optional<UpdateRelease> release) {
  if (!config_.journal) co_return;
  // Records one of the four words from updateStatusOf; a nullopt release, meaning that the check
  // could not be made, is recorded as "offline".
  DiagnosticEvent event(QStringLiteral("update_check"), {{QStringLiteral("feature"), QStringLiteral("update")},
                                                         {QStringLiteral("data"), updateStatusOf(release)},
                                                         {QStringLiteral("app_version"), currentVersion()}});
  co_await DiagnosticsJournal::recordQuietly(config_.journal, std::move(event));
}

void Updater::logWarning(const QString& kind, const UpdateRelease& release, const QString& detail,
                         const std::optional<QString>& requestId) {
  logLine(QStringLiteral("[update][WARN] "), kind + QStringLiteral(" v") + release.versionShown(),
          detail + QStringLiteral(" requestId=") + orUnknown(requestId));
  if (!config_.journal) return;
  DiagnosticEvent event(QStringLiteral("update_check"), {{QStringLiteral("feature"), QStringLiteral("update")},
                                                         {QStringLiteral("data"), kind},
                                                         {QStringLiteral("app_version"), currentVersion()}});
  // Started without waiting: the verification functions that call this are ordinary functions, not
  // coroutines, and have nothing to await with.
  spawnGuarded(DiagnosticsJournal::recordQuietly(config_.journal, std::move(event)), QStringLiteral("update warning"));
}

// Judges the manifest alone: no file is read or deleted here, and nullopt means that the signature
// is good, not that a package matches it. The caller still has to compare the file with the signed
// sha256. The checks run from key to signature to fields to the verification itself, so each
// refusal names the first thing that was wrong.
std::optional<ReleaseRefusal> releaseRefusal(const UpdateRelease& release, const QString& signingKeyHex) {
  const QString key = trimmed(signingKeyHex);
  const QString shown = release.versionShown();
  const QString where = QStringLiteral(" platform=") + release.platform + QStringLiteral(" version=");
  if (!isPublicKeyHex(key)) {
    // Without a key nobody can tell the maker's package from another: it is
    // not kept and never handed on.
    QString warning = QStringLiteral(
        "这次下载没有做签名校验：这一版客户端没有内置发布公钥（构建值 PN_UPDATE_SIGNING_PUBKEY，64 位十六进制）");
    if (release.signature) warning += QStringLiteral("；清单里带了签名，但本机验不了");
    return ReleaseRefusal{QStringLiteral("signature_unavailable"), kUpdateNoReleaseKey, warning, {}};
  }
  const QString signature = trimmed(release.signature.value_or(QString()));
  if (signature.isEmpty())
    return ReleaseRefusal{
        QStringLiteral("signature_missing"),
        QStringLiteral("这次更新包没有官方签名，无法确认它是不是我们发布的，已经删掉它、没有安装。"
                       "请到官方文档里的下载地址手动下载。"),
        QStringLiteral("signature missing (the release manifest carried no signature)"),
        QStringLiteral("signature missing") + where + shown};
  const QString digest = trimmed(release.sha256.value_or(QString())).toLower();
  // These fields must be present before verifying, because releaseSignatureText would quietly sign
  // an absent one as an empty value. publishedAt is not required and goes into the text empty when
  // absent.
  if (!isSignatureHex(signature) || !release.latest || digest.isEmpty() || !release.fileName || !release.sizeBytes)
    return ReleaseRefusal{
        QStringLiteral("signature_malformed"),
        QStringLiteral("更新包签名不完整，为安全起见没有安装它，已经删掉下载的文件。请稍后再试。"),
        QStringLiteral("signature malformed: signature=") +
            (isSignatureHex(signature) ? QStringLiteral("64 bytes") : QStringLiteral("not 128 hex chars")) +
            QStringLiteral(" version=") + release.latest.value_or(QStringLiteral("absent")) +
            QStringLiteral(" fileName=") + release.fileName.value_or(QStringLiteral("absent")) +
            QStringLiteral(" sizeBytes=") +
            (release.sizeBytes ? QString::number(*release.sizeBytes) : QStringLiteral("absent")) +
            (digest.isEmpty() ? QStringLiteral(" digest=absent") : QStringLiteral(" digest=present")),
        QStringLiteral("signature malformed") + where + shown};
  if (!verifyReleaseSignature(releaseSignatureText(release), key, signature))
    return ReleaseRefusal{
        QStringLiteral("signature_mismatch"),
        QStringLiteral("更新包签名校验失败（文件可能被替换过），已经删掉它、没有安装。请稍后重新下载。"),
        QStringLiteral("signature mismatch signature=") + signature.left(16) + QStringLiteral("…"),
        QStringLiteral("signature mismatch") + where + *release.latest + QStringLiteral(" signature=") +
            signature.left(16) + QStringLiteral("…")};
  return std::nullopt;
}

void Updater::verifySignature(const QString& file, const UpdateRelease& release,
                              const std::optional<QString>& requestId) {
  // Everything after this line is the refusal path: the file is deleted first, then the warning is
  // logged, then the error is thrown. Returning normally means that the manifest's signature held.
  const auto refusal = releaseRefusal(release, config_.signingKeyHex);
  if (!refusal) return;
  deleteQuietly(file);
  QString warning = refusal->warning;
  // releaseRefusal does not know the file, so its path is put in here: "signature mismatch
  // signature=ab…" becomes "signature mismatch file=/x/a.deb.part signature=ab…". The text
  // searched for has to stay in step with the warning built there.
  if (refusal->kind == QLatin1String("signature_mismatch"))
    warning.replace(QStringLiteral("signature mismatch "), QStringLiteral("signature mismatch file=") + file + u' ');
  logWarning(refusal->kind, release, warning, requestId);
  throw UpdateError(refusal->message, std::nullopt, false,
                    refusal->detail.isEmpty() ? QString()
                                              : refusal->detail + QStringLiteral(" requestId=") + orUnknown(requestId));
}

void Updater::verifyInstaller(const QString& file, const UpdateRelease& release,
                              const std::optional<QString>& requestId, const std::optional<QString>& writtenSha256) {
  // The signature comes first because the digest compared below is worth something only once the
  // manifest that carries it is verified.
  verifySignature(file, release, requestId);
  const QString declared = trimmed(release.sha256.value_or(QString())).toLower();
  if (declared.isEmpty()) {
    // Unreachable with a key in force: the signature check refused it.
    logWarning(QStringLiteral("sha256_missing"), release, QStringLiteral("the release manifest carried no sha256"),
               requestId);
    return;
  }
  // The signature check asked only that a digest be present, so a signed value such as "abc" gets
  // this far and is refused for its form.
  if (!isSha256Hex(declared)) {
    deleteQuietly(file);
    logWarning(QStringLiteral("sha256_malformed"), release, QStringLiteral("the declared sha256 is not 64 hex chars"),
               requestId);
    throw UpdateError(QStringLiteral("安装包校验值不完整，为安全起见没有安装它，已经删掉下载的文件。请稍后再试。"));
  }
  // download passes the digest it computed while writing; without one the file is read again. A
  // failed read gives an empty string, which counts as a mismatch and deletes the file.
  const QString actual = writtenSha256 ? *writtenSha256 : fileSha256Hex(file);
  if (actual != declared) {
    deleteQuietly(file);
    logWarning(QStringLiteral("sha256_mismatch"), release,
               QStringLiteral("expected=") + declared + QStringLiteral(" actual=") + actual, requestId);
    throw UpdateError(
        QStringLiteral("安装包校验失败（文件可能已损坏或被替换），已经删掉它、没有安装。请稍后重新下载。"), std::nullopt,
        false,
        QStringLiteral("sha256 mismatch file=") + file + QStringLiteral(" expected=") + declared +
            QStringLiteral(" actual=") + actual + QStringLiteral(" requestId=") + orUnknown(requestId));
  }
}

// Returns the first cached package that fits the release, and on the same pass drops index entries
// whose file has gone. Files that fail a check are not used, but stay where they are.
std::optional<DownloadedInstaller> Updater::findCachedInstaller(const UpdateRelease& release) {
  try {
    // A cached file is trusted on its hashes, which are worth only as much as
    // the release that names them: no key or no good signature, no package.
    if (releaseRefusal(release, config_.signingKeyHex)) return std::nullopt;
    const auto sha = isSha256Hex(release.sha256);
    if (!sha) return std::nullopt;
    std::optional<QString> md5;
    const QString md5Text = trimmed(release.md5.value_or(QString()));
    if (!md5Text.isEmpty()) {
      md5 = isMd5Hex(md5Text);
      // An MD5 that is given but malformed rules out the cache altogether instead of being
      // ignored.
      if (!md5) return std::nullopt;
    }
    const QString folder = cacheFolder();
    const auto entries = InstallerCache::readIndex(folder);
    if (entries.isEmpty()) return std::nullopt;
    QList<InstallerCacheEntry> kept;
    bool changed = false;
    std::optional<DownloadedInstaller> found;
    for (const auto& e : entries) {
      const auto file = InstallerCache::entryFile(folder, e);
      if (!file || !QFileInfo(*file).isFile()) {
        changed = true;
        continue;
      }
      // Kept before it is matched, so entries of other releases stay in the index.
      kept.append(e);
      // The loop goes on after a hit, because the remaining entries still have to be sorted into
      // kept or gone. The tests run from cheap to costly: index fields, then file size, then the
      // hashes that read the whole file.
      if (found || !e.matches(release, md5, *sha)) continue;
      if (release.sizeBytes && QFileInfo(*file).size() != *release.sizeBytes) continue;
      if (fileSha256Hex(*file) != *sha) continue;
      if (md5 && fileMd5Hex(*file) != *md5) continue;
      found = DownloadedInstaller{*file, true};
    }
    // Written only when an entry was dropped, so an ordinary lookup leaves the disk alone.
    if (changed) InstallerCache::writeIndex(folder, kept);
    return found;
  } catch (...) {
    // Any failure counts as a cache miss, and download then fetches the package.
    return std::nullopt;
  }
}

// Costs as much as the lookup itself: a matching package is hashed in full, and the index may be
// rewritten.
bool Updater::hasCachedInstaller(const UpdateRelease& release) { return findCachedInstaller(release).has_value(); }

std::optional<QString> Updater::refuseHandOff(const DownloadedInstaller& installer,
                                             const UpdateRelease& release) const {
  // Whichever road the package came by (the cache, a fresh download, a
  // caller's own), the release key is asked first.
  if (const auto refusal = releaseRefusal(release, config_.signingKeyHex)) {
    // A missing key says something about this build and not about the package, so the file is left
    // in place; the other refusals delete it.
    if (refusal->kind != QLatin1String("signature_unavailable")) QFile::remove(installer.path);
    return refusal->message;
  }
  const QFileInfo info(installer.path);
  if (!installer.path.endsWith(QLatin1String(".deb"))) return QStringLiteral("下载到的不是 .deb 安装包，没有打开它。");
  if (info.isSymLink() || !info.isFile() ||
      QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(QDir(cacheFolder()).absolutePath()))
    return QStringLiteral("安装包不在更新缓存里，没有打开它。");
  const auto sha = isSha256Hex(release.sha256);
  // Hashed again because the file may have changed on disk since it was verified. A file that
  // cannot be read gives an empty digest and is refused too.
  if (!sha || fileSha256Hex(installer.path) != *sha) {
    QFile::remove(installer.path);
    return QStringLiteral("安装包在打开前又校验了一次，对不上（文件可能被替换过），已经删掉它、没有安装。请稍后重新下载。");
  }
  return std::nullopt;
}

namespace {

// The body of a refusal, when it is small enough to read: its `message`.
QCoro::Task<std::optional<QString>> errorBodyMessage(std::shared_ptr<HttpExchange> ex) {
  // A body declared at 65537 bytes is not read at all. One without a declared length is cut at the
  // cap below, and JSON cut short normally fails to parse, leaving the caller its own wording.
  // Holding the shared pointer by value keeps the exchange alive across the waits.
  const auto declared = ex->declaredLength();
  if (declared && *declared > kErrorBodyCap) co_return std::nullopt;
  const auto wait = co_await ex->waitForFinished(std::chrono::seconds(5));
  if (wait != HttpExchange::Wait::ready) co_return std::nullopt;
  const QByteArray body = ex->readAvailable().left(kErrorBodyCap);
  // The round trip through QString replaces invalid UTF-8, so the parser gets well-formed text.
  const auto doc = parseJson(QString::fromUtf8(body).toUtf8());
  if (!doc || !doc->is_object()) co_return std::nullopt;
  co_return nonEmptyTrimmedAt(*doc, "message");
}

// Follows a redirect's body to its end so the connection can be reused;
// nothing of it is kept.
QCoro::Task<void> drain(std::shared_ptr<HttpExchange> ex) {
  // Bounded twice: at most 64 rounds, and a single wait of two seconds without data ends it, so an
  // endless redirect body cannot hold up the download.
  for (int i = 0; i < 64 && !ex->atEnd(); ++i) {
    const auto wait = co_await ex->waitForData(std::chrono::seconds(2));
    if (wait != HttpExchange::Wait::ready) break;
    ex->readAvailable();
  }
  ex->cancel();
}

}  // namespace

QCoro::Task<DownloadedInstaller> Updater::download(UpdateRelease release, DownloadProgress progress,
                                                   std::shared_ptr<bool> cancelled) {
  // releaseRefusal applies this same test first, so verifySignature is certain to throw here and
  // the code below runs only with a well-formed key.
  if (!isPublicKeyHex(trimmed(config_.signingKeyHex))) {
    // Asked before the cache: nothing is downloaded, and nothing already on
    // the disk handed on, that this build cannot check.
    verifySignature(QString(), release, std::nullopt);
  }
  if (auto cached = findCachedInstaller(release)) co_return *cached;
  const QString base = trimTrailingSlashes(trimmed(currentApiBase()));
  if (base.isEmpty()) throw UpdateError(kNoServerConfigured);
  const auto bearer = co_await token();
  QUrl address(base + QStringLiteral("/client/download"));
  {
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("platform"), release.platform);
    address.setQuery(q);
  }
  std::shared_ptr<HttpExchange> ex;
  // One request per pass. The loop is left by the first answer that is not a redirect, with ex
  // holding it and address the place it came from, or by an exception.
  for (int followed = 0;; ++followed) {
    HttpExchange::Request req;
    req.url = address;
    req.headers = {{"accept", "*/*"}};
    // The package goes to the file as it arrives: no more than this waits
    // in memory, whatever its size.
    req.readBufferSize = kReadBlock;
    // Decided afresh for each address: after a redirect to another host the account's token is not
    // sent along.
    if (bearer && isConfiguredApiHost(address)) req.headers.append({"authorization", "Bearer " + bearer->toUtf8()});
    ex = HttpExchange::start(network_, req);
    const auto head = co_await ex->waitForHead(config_.timeout);
    if (head != HttpExchange::Wait::ready || ex->status() == 0) {
      const QString why = ex->transportError().value_or(ex->errorText());
      ex->cancel();
      throw UpdateError(kUpdateUnreachable, std::nullopt, true, why);
    }
    const int status = ex->status();
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect) break;
    // Copied out before drain, which cancels the exchange when it is done.
    const QString location = trimmed(QString::fromUtf8(ex->rawHeader("location")));
    co_await drain(ex);
    if (followed >= kMaxRedirects)
      throw UpdateError(QStringLiteral("安装包的下载地址跳了太多次，请稍后再试。"));
    // A relative Location is resolved against the current address: "files/a.deb" from
    // "/client/download" gives "/client/files/a.deb". An empty one is made an invalid URL
    // explicitly, since resolving it would give the same address again and loop.
    const QUrl next = location.isEmpty() ? QUrl() : address.resolved(QUrl(location));
    // Only https (http to this machine) addresses are fetched.
    if (!next.isValid() || resolveApiUrl(next.toString()).isEmpty())
      throw UpdateError(QStringLiteral("服务器没有给出安装包的下载地址，请稍后再试。"), status);
    address = next;
  }
  const auto requestIdText = trimmed(QString::fromUtf8(ex->rawHeader("x-request-id")));
  const std::optional<QString> requestId =
      requestIdText.isEmpty() ? std::nullopt : std::optional<QString>(requestIdText);
  const int status = ex->status();
  if (status == 429) {
    const auto msg = co_await errorBodyMessage(ex);
    throw UpdateError(msg.value_or(QStringLiteral("今天的下载次数已达上限，请到官方文档里的下载地址手动下载。")), 429);
  }
  if (status == 401) {
    co_await drain(ex);
    throw UpdateError(QStringLiteral("登录已过期，请重新登录后再试。"), 401);
  }
  if (status != 200) {
    const auto msg = co_await errorBodyMessage(ex);
    throw UpdateError(msg.value_or(QStringLiteral("下载失败，请稍后再试。")), status);
  }
  const QString folder = cacheFolder();
  if (!QDir().mkpath(folder)) throw std::runtime_error(QString(QStringLiteral("没法建更新缓存文件夹 ") + folder).toStdString());
  // address is now the one that really served the package, after the redirects.
  const QString name = installerFileName(release, QString::fromUtf8(ex->rawHeader("content-disposition")),
                                         address.toString());
  const QString finalPath = joinPath(folder, name);
  // Written under a name of its own and renamed only once verified: a
  // failed download never replaces an earlier good package of that name.
  const QString partPath = finalPath + QStringLiteral(".part");
  QFile out(partPath);
  // A part file left by an interrupted run has to go first: NewOnly makes the open fail when the
  // name exists. Unbuffered hands each chunk straight to the system, so a full disk shows up at
  // the write that hit it.
  QFile::remove(partPath);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::NewOnly | QIODevice::Unbuffered)) {
    ex->cancel();
    throw std::runtime_error(QString(QStringLiteral("没法写入 ") + partPath + QStringLiteral("：") + out.errorString()).toStdString());
  }
  // Without a declared length the total is -1, both for the progress callback and for the length
  // check after the loop.
  const qint64 total = ex->declaredLength().value_or(-1);
  qint64 received = 0;
  // Hashed as written, so the check needs no second read of the file.
  Sha256Stream written;
  std::chrono::milliseconds silence{0};
  // Cleans up and builds the error but does not throw; each caller writes the throw itself.
  auto interrupted = [&](const QString& why) {
    out.close();
    QFile::remove(partPath);
    ex->cancel();
    return UpdateError(QStringLiteral("安装包下载中断了，请稍后再试。"), std::nullopt, true, why);
  };
  while (true) {
    if (cancelled && *cancelled) {
      out.close();
      QFile::remove(partPath);
      ex->cancel();
      throw UpdateError(QStringLiteral("已取消下载。"));
    }
    const QByteArray chunk = ex->readAvailable();
    if (!chunk.isEmpty()) {
      if (out.write(chunk) != chunk.size()) throw interrupted(out.errorString());
      written.add(chunk.constData(), chunk.size());
      received += chunk.size();
      if (progress) progress(received, total);
      // Goes back to look at the cancel flag and read again. The end of the body is considered
      // only when nothing is left to read, so the last bytes are not lost.
      continue;
    }
    if (ex->atEnd()) break;
    // Waited for in short slices, so "取消" takes effect at once even while
    // the server is silent; the silence allowed is still the stall limit.
    const auto slice = std::min(config_.stallLimit, std::chrono::milliseconds(250));
    const auto wait = co_await ex->waitForData(slice);
    if (wait == HttpExchange::Wait::cancelled) throw interrupted(QStringLiteral("cancelled"));
    if (wait == HttpExchange::Wait::timedOut) {
      // Silence adds up over consecutive empty slices and starts again at zero when a wait ends
      // with data: with a limit of one second, the fourth timed-out slice in a row gives up.
      silence += slice;
      if (silence >= config_.stallLimit) throw interrupted(QStringLiteral("no data for the stall limit"));
    } else {
      silence = std::chrono::milliseconds(0);
    }
  }
  // A broken connection ends the loop just as a complete body does, so only these checks tell the
  // two apart. With 3000 bytes declared and 2900 received the download counts as interrupted; with
  // no declared length only the transport error can show it.
  if (const auto err = ex->transportError()) throw interrupted(*err);
  if (total >= 0 && received < total) throw interrupted(QStringLiteral("body shorter than declared"));
  if (!out.flush()) throw interrupted(out.errorString());
  out.close();
  // Passes the checks above when the server declared zero bytes or no length, so it is caught
  // here.
  if (received == 0) {
    QFile::remove(partPath);
    throw UpdateError(QStringLiteral("下载到的安装包是空的，请稍后再试。"));
  }
  // On a refusal this deletes the part file and throws, so nothing needs cleaning up here. hex()
  // ends the running hash, and nothing may be added to it afterwards.
  verifyInstaller(partPath, release, requestId, written.hex());
  const RenameOutcome renamed = systemRename(partPath, finalPath);
  if (!renamed.ok()) {
    QFile::remove(partPath);
    throw std::runtime_error(QString(QStringLiteral("没法把安装包放到 ") + finalPath + QStringLiteral("：") + renamed.error).toStdString());
  }
  // Comes after the rename on purpose: prune keeps only entries whose file exists, so an entry
  // recorded earlier could be dropped at once. The false below marks a fresh download, where
  // findCachedInstaller returns true.
  InstallerCache::recordDownload(folder, finalPath, release, nowIso());
  co_return DownloadedInstaller{finalPath, false};
}

}  // namespace pnd
