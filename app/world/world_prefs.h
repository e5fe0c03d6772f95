#pragma once

// The world simulation's preferences in world_prefs.json (data folder): the
// prompt history depth, and two lobby caches that are read and written back
// unchanged. The depth's default and cap follow the model channel.

#include "core/json.h"
#include "core/micro_time.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace pnd {

// Depth of a channel: free channel default 3, cap 4; every other (or no)
// channel default 5, cap 60. Never below 0.
int defaultHistoryRows(const QString& channelId);
int historyRowsCap(const QString& channelId = {});
int clampHistoryRows(int64_t rows, const std::optional<QString>& channelId = std::nullopt);

struct WorldSessionRow {
  QString id;
  QString title;
  QString cardName;
  int64_t turnCount = 0;
  QString status;
  QString bookRef;
  std::optional<MicroTime> updatedAt;

  static WorldSessionRow fromJson(const Json& value);
  Json toJson() const;
};

struct WorldSaveRow {
  QString id;
  QString name;
  QString kind;
  int64_t turnCount = 0;
  std::optional<MicroTime> createdAt;
  QString sessionId;
  QString cardName;
  QString sessionTitle;
  bool loadable = true;

  static WorldSaveRow fromJson(const Json& value);
  Json toJson() const;
};

class WorldPrefs : public QObject {
  Q_OBJECT
 public:
  // Gives the data folder, or nothing (with the reason) when the Documents
  // folder cannot be had: the preferences then live in memory only.
  using FolderLookup = std::function<std::optional<QString>(QString* error)>;
  explicit WorldPrefs(FolderLookup dataFolder, QObject* parent = nullptr);

  void initDefaults();
  // <data folder>/world_prefs.json, or nothing (logged).
  std::optional<QString> filePath() const;

  // Completes at once once loaded; else runs the load (at most once).
  QCoro::Task<void> ensureLoaded();
  // Reads the file; never fails; `loaded` is true afterwards.
  QCoro::Task<void> load();
  // Clamps to 0-60 and marks the depth as set; a new value is stored,
  // announced and saved.
  QCoro::Task<void> setHistoryRows(int64_t rows);
  // Writes the file durably; never fails (logged).
  QCoro::Task<void> save();

  int historyRows() const { return historyRows_; }
  bool historyRowsSet() const { return historyRowsSet_; }
  bool loaded() const { return loaded_; }
  const QList<WorldSessionRow>& sessionsCache() const { return sessionsCache_; }
  const QList<WorldSaveRow>& savesCache() const { return savesCache_; }

 Q_SIGNALS:
  void changed();

 private:
  void loadNow();
  bool saveNow();

  FolderLookup dataFolder_;
  int historyRows_ = 5;
  bool historyRowsSet_ = false;
  QList<WorldSessionRow> sessionsCache_;
  QList<WorldSaveRow> savesCache_;
  bool loaded_ = false;
};

}  // namespace pnd
