#pragma once
// The memo board: one application-wide set of short notes in named groups,
// kept in memos.json in the application support folder. The store loads it
// once (taking over the newest per-novel memo file of older versions while
// no global file exists), keeps at least one group, and writes the whole
// board after every change.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace pnd {

struct MemoGroup {
  QString id;
  QString name;
};

struct Memo {
  QString id;
  QString groupId;
  QString text;
  bool pinned = false;
  int sortIndex = 0;
  QDateTime createdAt = QDateTime::currentDateTime();
  QDateTime updatedAt = createdAt;

  // The first non-empty line, cut to 24 units with "…"; "空白备忘" without one.
  QString title() const;
  // The first five non-empty lines, cut to 140 units with "…"; "（空）".
  QString preview() const;
};

struct MemoGroupFilter {
  QString id;
  QString label;
  bool isAll = false;
  int count = 0;
};

// 12 characters of a-z and 0-9.
QString generateShortId();

class MemoStore : public QObject {
  Q_OBJECT
 public:
  static constexpr char kAllGroups[] = "__all__";
  MemoStore(QString path, std::optional<QString> worksRoot = std::nullopt, QObject* parent = nullptr);

  void load();
  // Reads the file again, dropping what is in memory: after a restore wrote
  // memos.json beneath the running board, whose next save would otherwise
  // put the old board back.
  void reload();
  // Writes the whole board; records or clears the error text.
  void save();
  void retry();

  const QList<MemoGroup>& groups() const { return groups_; }
  const QList<Memo>& memos() const { return memos_; }
  QList<MemoGroupFilter> groupFilters() const;
  int countInGroup(const QString& groupId) const;
  QList<Memo> memosInGroup(const QString& groupId) const;
  QList<Memo> search(const QString& query) const;
  std::optional<Memo> findMemo(const QString& id) const;

  MemoGroup addGroup(const QString& name);
  void renameGroup(const QString& id, const QString& name);
  bool deleteGroup(const QString& id);
  std::optional<Memo> createMemo(const QString& groupId);
  void updateMemoText(const QString& id, const QString& text);
  void togglePinned(const QString& id);
  void deleteMemo(const QString& id);
  void reorder(const QStringList& orderedIds);
  void toggleRailCollapsed();

  bool isLoaded() const { return loaded_; }
  bool loadFailed() const { return loadFailed_; }
  const std::optional<QString>& errorMessage() const { return error_; }
  bool railCollapsed() const { return railCollapsed_; }
  const std::optional<QString>& migratedFrom() const { return migratedFrom_; }
  const QString& path() const { return path_; }
  // Where an unreadable memos.json was copied before the first change
  // replaced it; none while that never happened.
  const std::optional<QString>& keptAside() const { return keptAside_; }

  static QString unreadableMessage();
  static QString saveFailedMessage();

 Q_SIGNALS:
  void changed();

 private:
  void migrateNovelMemos();
  void fixOrphanMemos();
  void changedAndSaved();

  QString path_;
  std::optional<QString> worksRoot_;
  QList<MemoGroup> groups_;
  QList<Memo> memos_;
  bool loaded_ = false;
  bool loadFailed_ = false;
  std::optional<QString> error_;
  bool railCollapsed_ = false;
  int railCollapsedDefaultVersion_ = 0;
  std::optional<QString> migratedFrom_;
  std::optional<QString> keptAside_;
};

}  // namespace pnd
