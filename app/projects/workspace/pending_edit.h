#pragma once

#include "core/json.h"
#include "projects/store/stored_time.h"

#include <QString>
#include <optional>

namespace pnd {

// The summary of every edit staged from the assistant.
inline constexpr char16_t kAssistantEditSummary[] = u"AI 通过对话改写";
// An edit that came with the cloud sync: the server's newer text of a
// chapter, waiting like an AI edit but worded as what it is.
inline constexpr char16_t kSyncEditOrigin[] = u"sync";
inline constexpr char16_t kSyncEditSummary[] = u"云同步带来的新版本";

// An AI edit of a project file, waiting for the writer to accept or discard it.
struct PendingEdit {
  QString relativePath;  // relative to the novel folder, "/" separators
  QString before;
  QString after;
  StoredTime createdAt;
  QString summary;
  QString origin;  // empty: the assistant; kSyncEditOrigin: the cloud sync

  bool fromSync() const { return origin == QStringView(kSyncEditOrigin); }

  // relativePath, before, after, summary, createdAt (and origin when there
  // is one) — in that order.
  Json toJson() const;
  // Each key a text or absent (absent: empty); an empty or unreadable
  // createdAt gives `readTime`. Nothing (with the reason) for anything else.
  static std::optional<PendingEdit> fromJson(const Json& json, const StoredTime& readTime, QString* reason = nullptr);

  bool operator==(const PendingEdit&) const = default;
};

}  // namespace pnd
