#pragma once
#include "core/micro_time.h"
// The local histories of two quick tools, read tolerantly so that a broken
// file never stops a tool: the synopsis runs (quick_tools_blurb_history.json)
// and the idea runs (idea_history.json), both in the application support
// folder. A history that could not be read is never overwritten blindly:
// its file is copied aside before the first save replaces it.
#include "core/json.h"
#include "core/mutation_result.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace pnd {

struct BlurbVariant {
  QString style;
  QString text;
};

struct BlurbRun {
  QString id;
  QDateTime createdAt;
  QString band = QStringLiteral("自动");
  bool imitated = false;
  QString extra;
  QList<BlurbVariant> blurbs;
  Json toJson() const;
  // Throws on a present key of the wrong type.
  static BlurbRun fromJson(const Json& json);
};

struct IdeaRun {
  QString id;
  // To the microsecond, as the file keeps it.
  MicroTime createdAt;
  QString frequency = QStringLiteral("不限");
  QString genre = QStringLiteral("都市");
  QString extra;
  bool usedTrend = false;
  QString content;
  Json toJson() const;
  static IdeaRun fromJson(const Json& json);
};

// The decoded value, or none for text that is not JSON.
std::optional<Json> decodeJsonOrNull(const QByteArray& text);

class BlurbHistory {
 public:
  explicit BlurbHistory(std::optional<QString> path);
  // The runs with at least one synopsis; empty on any failure. The main
  // file, else its backup, when its text begins with "{".
  QList<BlurbRun> load();
  // Writes { version, entries } (newest 50); a file the last load could not
  // read is kept aside first.
  VoidResult save(const QList<BlurbRun>& runs);
  static QString fileName() { return QStringLiteral("quick_tools_blurb_history.json"); }

 private:
  std::optional<QString> path_;
  bool unreadable_ = false;
};

class IdeaHistory {
 public:
  explicit IdeaHistory(QString path);
  // <application support folder>/idea_history.json
  static IdeaHistory create();
  void load();
  VoidResult save(const QList<IdeaRun>& runs);
  const QList<IdeaRun>& runs() const { return runs_; }
  const std::optional<QString>& errorMessage() const { return error_; }
  const std::optional<QString>& keptAside() const { return keptAside_; }

 private:
  QString path_;
  QList<IdeaRun> runs_;
  std::optional<QString> error_;
  std::optional<QString> keptAside_;
  bool unreadable_ = false;
};

}  // namespace pnd
