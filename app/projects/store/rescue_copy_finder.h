#pragma once
// Rescue copies that the exit flow left beside chapters it could not save
// ("<title>.未保存副本-yyyyMMdd-HHmm.md"): found in the chapter's folder and
// below it when the chapter opens, announced once, and remembered in
// unsaved_rescue.json so that a restart does not announce them again.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

struct RescueCopy {
  QString path;  // "/" separators
  QString name;
  std::optional<QDateTime> modified;
};

// Whether a file name is a rescue copy's.
bool isRescueCopyName(const QString& name);
// Newest first; copies without a time last, by name descending.
bool rescueCopyBefore(const RescueCopy& a, const RescueCopy& b);

class RescueCopyFinder {
 public:
  static constexpr int kRemembered = 200;
  // Without a record file the announced set lives in memory only.
  explicit RescueCopyFinder(std::optional<QString> recordFile = std::nullopt);

  // The copies in the chapter's folder and its sub-folders (never through
  // links, never inside .pendraleth or .回收站) not announced yet.
  QList<RescueCopy> find(const QString& chapterPath);
  void markAnnounced(const QStringList& paths);
  void loadAnnounced();
  const QStringList& announced() const { return announced_; }

  // find + markAnnounced: the notice to show, none when there is nothing.
  std::optional<QString> announce(const QString& chapterPath);
  static QString noticeText(const QList<RescueCopy>& copies);

  // The process-wide finder (one without a record file until installed).
  static RescueCopyFinder& instance();
  static void install(const QString& recordFile);

 private:
  std::optional<QString> recordFile_;
  QStringList announced_;
  bool loaded_ = false;
};

}  // namespace pnd
