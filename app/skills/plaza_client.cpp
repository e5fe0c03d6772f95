/*
 * Talks to the online skill library: builds paths and JSON bodies, sends them through one shared
 * call, and turns the replies into records. The small readers at the top decide how a missing,
 * null or wrongly typed field is treated, and the fromJson functions are built from them. A bad
 * reply surfaces as PlazaFormatError and a missing server as ApiError, both when the caller awaits
 * the task. The client keeps no state between calls beyond its ServerApi pointer.
 */
#include "skills/plaza_client.h"

#include <QUrl>
#include <algorithm>
#include <cmath>

namespace pnd {
namespace {

// The key is read as Latin-1 and must stay ASCII, while the expected type is a UTF-8 literal. It
// never returns, so the readers need no value after calling it.
[[noreturn]] void refuse(const char* key, const char* what) {
  throw PlazaFormatError(QStringLiteral("skill技能库返回的内容对不上：") + QString::fromLatin1(key) + QStringLiteral(" 不是") +
                         QString::fromUtf8(what));
}

// Treats a missing key, a JSON null and a parent that is not an object alike, as absent. The
// readers below therefore fall back to their default for null and refuse only a real value of the
// wrong type. The pointer leads into obj and is valid only as long as obj is.
const Json* present(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

QString text(const Json& obj, const char* key, const QString& fallback = {}) {
  const Json* v = present(obj, key);
  if (!v) return fallback;
  if (!v->is_string()) refuse(key, "文本");
  return fromStd(v->get<std::string>());
}

// Keeps "not sent" apart from an empty string, which text alone would merge.
std::optional<QString> optText(const Json& obj, const char* key) {
  if (!present(obj, key)) return std::nullopt;
  return text(obj, key);
}

double real(const Json& obj, const char* key, double fallback) {
  const Json* v = present(obj, key);
  if (!v) return fallback;
  if (!v->is_number()) refuse(key, "数字");
  return v->get<double>();
}

// Whole numbers are read directly, which keeps large values exact where a double would round them.
// Other numbers go through real and lose their fraction toward zero, so 3.9 gives 3 and -1.5 gives
// -1; anything that is not a number is refused there.
qint64 integer(const Json& obj, const char* key, qint64 fallback = 0) {
  const Json* v = present(obj, key);
  if (!v) return fallback;
  if (v->is_number_integer()) return v->get<qint64>();
  return qint64(std::trunc(real(obj, key, double(fallback))));
}

// More lenient than the other readers: a value that is not a boolean, such as 1 or "true", counts
// as false instead of failing the reply.
bool flag(const Json& obj, const char* key) {
  const Json* v = present(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

// An absent list is empty, but a single element that is not a string, null included, refuses the
// whole list.
QStringList texts(const Json& obj, const char* key) {
  QStringList out;
  const Json* v = present(obj, key);
  if (!v) return out;
  if (!v->is_array()) refuse(key, "列表");
  for (const Json& e : *v) {
    if (!e.is_string()) refuse(key, "文本列表");
    out << fromStd(e.get<std::string>());
  }
  return out;
}

// Reads a list of records with the given function, a lambda or a static fromJson. One element that
// is not an object, or that read itself refuses, fails the list; no entry is skipped quietly.
template <typename T, typename Read>
QList<T> objects(const Json& obj, const char* key, Read read) {
  QList<T> out;
  const Json* v = present(obj, key);
  if (!v) return out;
  if (!v->is_array()) refuse(key, "列表");
  for (const Json& e : *v) {
    if (!e.is_object()) refuse(key, "对象列表");
    out.append(read(e));
  }
  return out;
}

void requireObject(const Json& json) {
  if (!json.is_object()) throw PlazaFormatError(QStringLiteral("skill技能库返回的内容对不上：不是一个对象"));
}

// The id is encoded as one segment, so a slash inside it cannot split the path; rest is appended
// as it stands and must bring its own leading slash.
QString entryPath(const QString& id, const QString& rest = {}) {
  return QStringLiteral("/skills/plaza/") + encodePathSegment(id) + rest;
}

// The fields publish and update have in common. Publish adds desktopOnly on top, update sends the
// body as it is.
Json submissionBody(const QMap<QString, QString>& files, const QString& name, const QString& slug, const QString& summary,
                    const QStringList& tags) {
  Json body = Json::object();
  body["slug"] = toStd(slug);
  body["name"] = toStd(name);
  body["summary"] = toStd(summary);
  Json tagList = Json::array();
  for (const QString& t : tags) tagList.push_back(toStd(t));
  body["tags"] = std::move(tagList);
  body["files"] = buildPlazaFileList(files);
  return body;
}

}  // namespace

PlazaSkill PlazaSkill::fromJson(const Json& json) {
  requireObject(json);
  PlazaSkill s;
  s.id = text(json, "id");
  s.slug = text(json, "slug");
  s.name = text(json, "name");
  s.summary = text(json, "summary");
  s.author = text(json, "author");
  s.tags = texts(json, "tags");
  s.status = text(json, "status");
  s.downloads = integer(json, "downloads");
  s.rating = real(json, "rating", 0);
  s.ratingCount = integer(json, "ratingCount");
  s.sizeBytes = integer(json, "sizeBytes");
  s.desktopOnly = flag(json, "desktopOnly");
  s.version = integer(json, "version", 1);
  s.updatedAt = text(json, "updatedAt");
  s.fileCount = integer(json, "fileCount");
  s.files = objects<PlazaFileInfo>(json, "files", [](const Json& f) {
    return PlazaFileInfo{text(f, "path"), integer(f, "sizeBytes")};
  });
  s.reviewNote = optText(json, "reviewNote");
  s.myStars = integer(json, "myStars");
  s.downloaded = flag(json, "downloaded");
  // An entry without a contributor shows its author, so this has to come after author was read.
  s.contributor = present(json, "contributor") ? text(json, "contributor") : s.author;
  s.source = text(json, "source", QStringLiteral("official"));
  s.usefulCount = integer(json, "usefulCount");
  s.notUsefulCount = integer(json, "notUsefulCount");
  s.myFeedback = integer(json, "myFeedback");
  return s;
}

PlazaPage PlazaPage::fromJson(const Json& json) {
  requireObject(json);
  return {objects<PlazaSkill>(json, "items", &PlazaSkill::fromJson), integer(json, "total")};
}

PlazaLimits PlazaLimits::fromJson(const Json& json) {
  requireObject(json);
  PlazaLimits l;
  l.tags = texts(json, "tags");
  // The tags sit at the top level and the numbers in a nested object. Without that object the
  // defaults of the struct stand; within it each missing number gets the same default again.
  const Json* nested = present(json, "limits");
  if (!nested) return l;
  if (!nested->is_object()) refuse("limits", "对象");
  const Json& limits = *nested;
  // fileBytes wins when both keys are sent; contentBytes is consulted only when it is absent or
  // null, and 204800 applies when neither is there.
  l.fileBytes = present(limits, "fileBytes") ? integer(limits, "fileBytes") : integer(limits, "contentBytes", 204800);
  l.summaryChars = integer(limits, "summaryChars", 200);
  l.nameChars = integer(limits, "nameChars", 48);
  l.maxTags = integer(limits, "maxTags", 3);
  l.uploadPerDay = integer(limits, "uploadPerDay", 3);
  l.downloadPerDay = integer(limits, "downloadPerDay", 100);
  // The values are thrown away; reading them only makes a wrong type fail the reply as it does for
  // the kept fields.
  for (const char* unused : {"totalBytes", "maxFiles", "pathChars"}) real(limits, unused, 0);
  return l;
}

PlazaDownload PlazaDownload::fromJson(const Json& json) {
  requireObject(json);
  PlazaDownload d;
  d.slug = text(json, "slug");
  d.name = text(json, "name");
  d.content = text(json, "content");
  // Read for its type check alone, the number is not stored.
  real(json, "sizeBytes", 0);
  d.files = objects<PlazaDownloadFile>(json, "files", [](const Json& f) {
    return PlazaDownloadFile{text(f, "path"), text(f, "content")};
  });
  return d;
}

PlazaFileMap PlazaDownload::fileMap() const {
  PlazaFileMap map;
  for (const PlazaDownloadFile& f : files) {
    if (f.path.isEmpty()) continue;
    // A linear search over a list keeps the order of arrival, which a sorted map would lose. A
    // repeated path overwrites the text in place, so a, b, a yields a with the last text, then b.
    const auto same = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == f.path; });
    if (same != map.end()) same->second = f.content;
    else map.append({f.path, f.content});
  }
  // An entry for SKILL.md in files takes precedence even when its text is empty; content only
  // fills in when there is no such entry.
  const bool hasSkillFile = std::any_of(map.begin(), map.end(), [](const auto& e) { return e.first == u"SKILL.md"; });
  if (!hasSkillFile && !content.isEmpty()) map.append({QStringLiteral("SKILL.md"), content});
  return map;
}

PlazaFeedbackResult PlazaFeedbackResult::fromJson(const Json& json) {
  requireObject(json);
  return {integer(json, "usefulCount"), integer(json, "notUsefulCount"), integer(json, "myFeedback")};
}

// The space is first left unencoded and then swapped, which is unambiguous because a literal plus
// is already %2B by then: "a b+c" becomes "a+b%2Bc".
QString encodeQueryValue(const QString& value) {
  // Space as "+", so "+" itself must be encoded.
  QByteArray encoded = QUrl::toPercentEncoding(value, QByteArrayLiteral(" "), QByteArrayLiteral("+"));
  encoded.replace(' ', '+');
  return QString::fromLatin1(encoded);
}

QString encodePathSegment(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

// Empty filters are left out altogether, while limit and offset are always sent. Pages hold 20
// entries, so the second page has offset 20. The parameter names are fixed ASCII; the free text
// values are encoded before they are joined.
QString plazaPagePath(const PlazaQuery& q) {
  QStringList parts;
  if (!q.text.isEmpty()) parts << QStringLiteral("q=") + encodeQueryValue(q.text);
  if (!q.by.isEmpty()) parts << QStringLiteral("by=") + encodeQueryValue(q.by);
  if (q.tag && !q.tag->isEmpty()) parts << QStringLiteral("tag=") + encodeQueryValue(*q.tag);
  if (!q.sort.isEmpty()) parts << QStringLiteral("sort=") + encodeQueryValue(q.sort);
  parts << QStringLiteral("limit=20") << QStringLiteral("offset=") + QString::number(q.offset);
  if (q.days) parts << QStringLiteral("days=") + QString::number(*q.days);
  return QStringLiteral("/skills/plaza?") + parts.join(u'&');
}

Json buildPlazaFileList(const QMap<QString, QString>& files) {
  QStringList paths = files.keys();
  // SKILL.md would otherwise sort after names such as README.md. Map keys are unique, so two main
  // files never meet in the comparison, and a given set of files always yields the same list.
  std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
    const bool aMain = a == u"SKILL.md", bMain = b == u"SKILL.md";
    if (aMain != bMain) return aMain;
    return a < b;  // QString compares UTF-16 code units
  });
  Json list = Json::array();
  for (const QString& p : paths) {
    Json f = Json::object();
    f["path"] = toStd(p);
    f["content"] = toStd(files.value(p));
    list.push_back(std::move(f));
  }
  return list;
}

// The single way out to the server for the methods below. A null api and an unconfigured one end
// in the same error, before any request is made.
QCoro::Task<Json> PlazaClient::call(ServerRequest request) {
  // Nothing is sent without a server; the screens show this line.
  if (!api_ || !api_->configured()) throw ApiError(kNoServerConfigured, std::nullopt, std::nullopt, true);
  auto calling = api_->requestWithToken(std::move(request));
  Json data = co_await std::move(calling);
  co_return data;
}

QCoro::Task<PlazaPage> PlazaClient::fetchPage(PlazaQuery query) {
  auto calling = call({QStringLiteral("GET"), plazaPagePath(query), std::nullopt});
  const Json data = co_await std::move(calling);
  co_return PlazaPage::fromJson(data);
}

QCoro::Task<PlazaLimits> PlazaClient::fetchTags() {
  auto calling = call({QStringLiteral("GET"), QStringLiteral("/skills/plaza/tags"), std::nullopt});
  const Json data = co_await std::move(calling);
  co_return PlazaLimits::fromJson(data);
}

// This reply is checked by hand because only its items are wanted; an object without items gives
// an empty list.
QCoro::Task<QList<PlazaSkill>> PlazaClient::fetchMine() {
  auto calling = call({QStringLiteral("GET"), QStringLiteral("/skills/plaza/mine"), std::nullopt, true});
  const Json data = co_await std::move(calling);
  requireObject(data);
  co_return objects<PlazaSkill>(data, "items", &PlazaSkill::fromJson);
}

QCoro::Task<PlazaSkill> PlazaClient::fetchSkill(QString id) {
  auto calling = call({QStringLiteral("GET"), entryPath(id), std::nullopt});
  const Json data = co_await std::move(calling);
  co_return PlazaSkill::fromJson(data);
}

QCoro::Task<PlazaDownload> PlazaClient::download(QString id) {
  auto calling = call({QStringLiteral("GET"), entryPath(id, QStringLiteral("/download")), std::nullopt});
  const Json data = co_await std::move(calling);
  co_return PlazaDownload::fromJson(data);
}

QCoro::Task<PlazaFeedbackResult> PlazaClient::sendFeedback(QString id, int value) {
  Json body = Json::object();
  body["value"] = value;
  auto calling = call({QStringLiteral("POST"), entryPath(id, QStringLiteral("/feedback")), std::move(body)});
  const Json data = co_await std::move(calling);
  co_return PlazaFeedbackResult::fromJson(data);
}

QCoro::Task<PlazaSkill> PlazaClient::publish(QMap<QString, QString> files, QString name, QString slug, QString summary,
                                             QStringList tags) {
  // Built before the first await from parameters taken by value, so the caller's strings and map
  // need not outlive the call.
  Json body = submissionBody(files, name, slug, summary, tags);
  body["desktopOnly"] = true;
  auto calling = call({QStringLiteral("POST"), QStringLiteral("/skills/plaza"), std::move(body)});
  const Json data = co_await std::move(calling);
  co_return PlazaSkill::fromJson(data);
}

QCoro::Task<PlazaSkill> PlazaClient::update(QMap<QString, QString> files, QString name, QString slug, QString summary,
                                            QStringList tags) {
  auto calling = call({QStringLiteral("PUT"), QStringLiteral("/skills/plaza"), submissionBody(files, name, slug, summary, tags)});
  const Json data = co_await std::move(calling);
  co_return PlazaSkill::fromJson(data);
}

// Sends an empty object as the body and ignores the data of the reply; failure shows only as an
// exception.
QCoro::Task<void> PlazaClient::remove(QString id) {
  auto calling = call({QStringLiteral("DELETE"), entryPath(id), Json::object()});
  co_await std::move(calling);
}

}  // namespace pnd
