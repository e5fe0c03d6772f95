#pragma once

// Finding the rescue copies (the editor's text written beside a chapter it
// could not save, "<title>.未保存副本-yyyyMMdd-HHmm.md") and telling the
// writer about those not announced yet, once each, remembered in a small
// record file across restarts.

#include "projects/workspace/rescue_copy.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

// Whether a file name is one of a rescue copy.
bool isRescueCopyName(const QString& fileName);

struct RescueCopy {
  QString path;  // "/" separators
  QString name;
  std::optional<QDateTime> modified;
};

// Newest first; copies without a time after those with one, among
// themselves by name descending.
bool rescueCopyBefore(const RescueCopy& a, const RescueCopy& b);

class RescueCopyFinder {
 public:
  // Without a record file the announced set lives in memory only.
  explicit RescueCopyFinder(std::optional<QString> recordFile = std::nullopt);

  // The copies in the chapter's folder (and below) not announced yet.
  QList<RescueCopy> find(const QString& chapterPath);
  void markAnnounced(const QStringList& paths);
  void loadAnnounced();

  // The process-wide finder (memory only until the composition root
  // installs one with its record file).
  static RescueCopyFinder& instance();
  static void install(std::optional<QString> recordFile);

 private:
  std::optional<QString> recordFile_;
  QStringList announced_;
  bool loaded_ = false;
};

// The notice for copies just found, or nothing when there are none; the
// copies are marked announced before the answer is given.
std::optional<QString> announceRescueCopies(RescueCopyFinder& finder, const QString& chapterPath);

}  // namespace pnd
