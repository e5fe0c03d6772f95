#include "service_info/community_groups.h"

#include "core/text.h"

#include <QSet>

namespace pnd {

namespace {

std::optional<QString> nonEmptyText(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  QString value = fromStd(it->get<std::string>());
  if (value.isEmpty()) return std::nullopt;
  return value;
}

}  // namespace

CommunityGroups CommunityGroups::fromJson(const Json& data) {
  CommunityGroups result;
  if (!data.is_object()) return result;
  auto list = data.find("groups");
  if (list == data.end() || !list->is_array()) return result;
  QSet<QString> seen;
  for (const Json& item : *list) {
    if (!item.is_object()) continue;
    const auto id = nonEmptyText(item, "id");
    const auto title = nonEmptyText(item, "title");
    if (!id || !title || seen.contains(*id)) continue;
    seen.insert(*id);
    CommunityGroup g;
    g.id = *id;
    g.title = *title;
    g.qqNumber = jsonString(item, {"qqNumber"});
    g.joinUrl = jsonString(item, {"joinUrl"});
    auto full = item.find("full");
    g.full = full != item.end() && full->is_boolean() && full->get<bool>();
    result.groups.append(std::move(g));
  }
  return result;
}

JoinLinkCheck checkJoinLink(const QString& joinUrl) {
  JoinLinkCheck check;
  check.link = trimmed(joinUrl);
  if (check.link.isEmpty()) return check;
  check.verdict = JoinLinkCheck::Verdict::malformed;
  const QUrl url(check.link, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.scheme().isEmpty()) return check;
  // The browser is handed only web pages over TLS: a server-sent link with
  // any other scheme could start a local program or read a local file.
  if (url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0) return check;
  const QString host = url.host(QUrl::EncodeUnicode);
  if (host.isEmpty()) return check;
  check.verdict = JoinLinkCheck::Verdict::accepted;
  check.url = url;
  check.host = host;
  return check;
}

}  // namespace pnd
