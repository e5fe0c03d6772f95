#pragma once

// The on/off switch of every skill, kept in
// <Documents>/pendraleth_data/skill_enable_prefs.json whatever storage
// location the settings name. A skill without a stored switch is on.

#include "skills/skill_paths.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <optional>

namespace pnd {

class SkillEnablePrefs {
 public:
  explicit SkillEnablePrefs(DocumentsLookup documents = {});

  // From memory, without waiting for the file.
  bool isOn(const QString& id) const { return flags_.value(id, true); }
  bool isLoaded() const { return loaded_; }

  // Completes once the file has been read (every caller shares one read).
  QCoro::Task<void> ensureLoaded();
  // The flag in memory only; an empty id is ignored.
  void setLocal(const QString& id, bool on);
  // ensureLoaded, the flag, then save; an empty id is ignored.
  QCoro::Task<void> setEnabled(QString id, bool on);

  void load();
  void save();
  // Resolved once per instance; none (logged) without a Documents folder.
  std::optional<QString> resolveFilePath();

  const QHash<QString, bool>& flags() const { return flags_; }

 private:
  DocumentsLookup documents_;
  QHash<QString, bool> flags_;
  bool loaded_ = false;
  bool pathResolved_ = false;
  std::optional<QString> path_;
};

}  // namespace pnd
