/*
 * Checks and normalises the values a client configuration may carry, and computes the tag that its
 * stored form is compared with. An address passes from validateApiBase to isAllowedApiHost, and
 * comes back either cleaned or with a reason for the log. The tag rests on canonicalJson, which
 * gives equal values the same text whatever their key order. Nothing here keeps state: the
 * allow-list and key come in as arguments or from build settings.
 */
#include "account/client_config.h"

#include "account/signed_answers.h"
#include "core/text.h"

#include <QMessageAuthenticationCode>
#include <QUrl>
#include <algorithm>
#include <cmath>

#ifndef PND_API_ALLOWED_HOSTS
#define PND_API_ALLOWED_HOSTS ""
#endif
#ifndef PND_API_ALLOWED_SUFFIXES
#define PND_API_ALLOWED_SUFFIXES ""
#endif
#ifndef PND_CLIENT_CONFIG_INTEGRITY_KEY
#define PND_CLIENT_CONFIG_INTEGRITY_KEY ""
#endif
#ifndef PND_CLIENT_CONFIG_PREFIX
#define PND_CLIENT_CONFIG_PREFIX ""
#endif

namespace pnd {

// Each setting is a comma-separated list; blanks are dropped and entries lowered, so "Api.example,
// ,b.example" gives {"api.example", "b.example"}.
ApiHostAllowList ApiHostAllowList::builtIn() {
  auto split = [](const char* text) {
    QStringList out;
    for (const QString& part : QString::fromLatin1(text).split(u',', Qt::SkipEmptyParts))
      if (!trimmed(part).isEmpty()) out.append(trimmed(part).toLower());
    return out;
  };
  return {split(PND_API_ALLOWED_HOSTS), split(PND_API_ALLOWED_SUFFIXES)};
}

// A suffix counts only with its leading dot and with something in front of it: ".b.example" admits
// "x.b.example" but neither "b.example" nor "xb.example".
bool isAllowedApiHost(const QString& host, const ApiHostAllowList& allow) {
  const QString h = host.toLower();
  for (const QString& exact : allow.hosts)
    if (h == exact.toLower()) return true;
  for (const QString& suffix : allow.suffixes)
    if (suffix.startsWith(u'.') && h.size() > suffix.size() && h.endsWith(suffix.toLower())) return true;
  return false;
}

ApiBaseCheck validateApiBase(const Json* value, const ApiHostAllowList& allow) {
  if (!value || value->is_null()) return {};
  if (!value->is_string()) return {QStringLiteral("不是一个字符串（") + jsonTypeName(*value) + QStringLiteral("）"), {}};
  QString t = trimmed(fromStd(value->get<std::string>()));
  while (t.endsWith(u'/')) t.chop(1);
  if (t.isEmpty()) return {QStringLiteral("空串"), {}};
  const QUrl url(t, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.host().isEmpty())
    return {QStringLiteral("不是一个带主机的绝对地址"), {}};
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("https")) return {QStringLiteral("不是 https（") + scheme + QStringLiteral("）"), {}};
  const QString host = url.host().toLower();
  if (!isAllowedApiHost(host, allow)) return {QStringLiteral("主机 ") + host + QStringLiteral(" 不在白名单里"), {}};
  return {{}, t};
}

// Path, query, port and user part are left out; an address without a readable host is told by its
// length alone.
QString describeApiBase(const Json* value) {
  if (!value || value->is_null()) return QStringLiteral("(没下发)");
  if (!value->is_string()) return u'(' + jsonTypeName(*value) + u')';
  const QString t = trimmed(fromStd(value->get<std::string>()));
  const QUrl url(t, QUrl::StrictMode);
  if (url.isValid() && !url.isRelative() && !url.host().isEmpty()) return url.scheme() + QStringLiteral("://") + url.host();
  return QStringLiteral("(解析不出主机的 %1 个字符)").arg(t.size());
}

// 3.0 gives 3, while 0, 2.5 and 101 give none. The range is checked before the cast, so the value
// fits an int.
std::optional<int> parseMaxDevices(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  const double v = value->get<double>();
  if (!std::isfinite(v) || v < 1 || v > 100 || v != std::round(v)) return std::nullopt;
  return static_cast<int>(v);
}

// Works recursively: {"b":1,"a":[true,null]} becomes {"a":[true,null],"b":1}. Arrays keep their
// order, since there it is part of the value.
QString canonicalJson(const Json& v) {
  if (v.is_object()) {
    std::vector<std::pair<QString, const Json*>> entries;
    for (auto it = v.begin(); it != v.end(); ++it) entries.emplace_back(fromStd(it.key()), &it.value());
    // QString compares by UTF-16 code units.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList parts;
    for (const auto& [key, value] : entries) parts.append(QString::fromUtf8(dumpJson(Json(toStd(key)))) + u':' + canonicalJson(*value));
    return u'{' + parts.join(u',') + u'}';
  }
  if (v.is_array()) {
    QStringList parts;
    for (const Json& item : v) parts.append(canonicalJson(item));
    return u'[' + parts.join(u',') + u']';
  }
  return QString::fromUtf8(dumpJson(v));
}

QByteArray builtInIntegrityKey() { return QByteArray(PND_CLIENT_CONFIG_INTEGRITY_KEY); }
QString clientConfigPrefix() { return QStringLiteral(PND_CLIENT_CONFIG_PREFIX); }

// A missing field is written as null, so leaving it out and storing null give the same tag. Any
// change to this text, even a line break, makes tags already stored on disk fail to match.
QString clientConfigIntegrityTag(const Json& file, const QByteArray& key) {
  auto field = [&file](const char* name) {
    const auto it = file.find(name);
    return canonicalJson(it == file.end() ? Json(nullptr) : *it);
  };
  const QString text = QStringLiteral("pendraleth-client-config/v1\napi_base=") + field("api_base") +
                       QStringLiteral("\nmax_devices=") + field("max_devices") + QStringLiteral("\nfilings=") +
                       field("filings") + u'\n';
  return QString::fromLatin1(QMessageAuthenticationCode::hash(text.toUtf8(), key.isEmpty() ? builtInIntegrityKey() : key,
                                                              QCryptographicHash::Sha256)
                                 .toHex());
}

}  // namespace pnd
