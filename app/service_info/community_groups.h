#pragma once

// The maker's official chat groups on an outside messaging service, and the
// check a group's join link passes before the browser is asked to open it.

#include "core/json.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace pnd {

struct CommunityGroup {
  QString id;
  QString title;
  QString qqNumber;  // empty when not given
  QString joinUrl;   // empty when not given
  bool full = false;
};

struct CommunityGroups {
  QList<CommunityGroup> groups;  // in the server's order

  bool isEmpty() const { return groups.isEmpty(); }
  // Reads {"groups": [...]}: items without a non-empty text id and title are
  // skipped, a repeated id keeps the first; "full" is true only for JSON true.
  static CommunityGroups fromJson(const Json& data);
};

// What a join link is fit for.
struct JoinLinkCheck {
  enum class Verdict { empty, malformed, accepted };
  Verdict verdict = Verdict::empty;
  QString link;  // trimmed
  QUrl url;      // set when accepted
  QString host;  // ASCII (punycode) form of the host, shown before opening
};

// A link is opened only as an absolute https address with a host; any other
// scheme (javascript:, file:, custom app schemes …) counts as malformed.
JoinLinkCheck checkJoinLink(const QString& joinUrl);

}  // namespace pnd
