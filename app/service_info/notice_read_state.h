#pragma once
// Which notices the writer has seen, so that unread counts and dots survive
// a restart: the read set in memory (insertion order, never trimmed during
// the run) and its copy notice_read_state.json, which keeps the newest 500.
#include "core/mutation_result.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace pnd {

class NoticeReadStore {
 public:
  static constexpr int kKeptIds = 500;
  explicit NoticeReadStore(QString path);
  // The newest 500 ids, { "version": 1, "readIds": [...] }, written durably.
  VoidResult save(const QStringList& readIds) const;
  // The stored ids; empty for a missing or damaged file.
  QStringList load() const;
  const QString& path() const { return path_; }
  // Documents/pendraleth_data/notice_read_state.json
  static QString defaultPath();

 private:
  QString path_;
};

class NoticeReadState {
 public:
  // `store` none: the set lives in memory only. `changed` runs after every
  // change of the set (unread counts and dots).
  explicit NoticeReadState(std::optional<NoticeReadStore> store = std::nullopt, std::function<void()> changed = {});

  // True when the id was new (and the set was written).
  bool markRead(const QString& id);
  // Marks every listed id; true when at least one was new (one write).
  bool markAllRead(const QStringList& listedIds);
  bool isRead(const QString& id) const { return ids_.contains(id.trimmed()); }
  const QStringList& readIds() const { return ids_; }
  void save() const;

 private:
  std::optional<NoticeReadStore> store_;
  std::function<void()> changed_;
  QStringList ids_;
};

}  // namespace pnd
