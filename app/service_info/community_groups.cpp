#include "service_info/community_groups.h"

#include "core/text.h"

#include <QSet>

namespace pnd {

CommunityGroups CommunityGroups::fromJson(const Json& data) {
  CommunityGroups result;
  if (!data.is_object()) return result;
  auto list = data.find("groups");
  if (list == data.end() || !list->is_array()) return result;
  QSet<QString> seen;
  for (const Json& item : *list) {
    if (!item.is_object()) continue;
    // Blank is kept as written here: only an empty id or title drops the group.
    const auto id = jsonOptString(item, {"id"});
    const auto title = jsonOptString(item, {"title"});
    if (!id || !title || id->isEmpty() || title->isEmpty() || seen.contains(*id)) continue;
    seen.insert(*id);
    CommunityGroup g;
    g.id = *id;
    g.title = *title;
    g.qqNumber = jsonString(item, {"qqNumber"});
    g.joinUrl = jsonString(item, {"joinUrl"});
    g.full = jsonBool(item, {"full"});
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
