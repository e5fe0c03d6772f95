#pragma once

// Reusable experience notes, one JSON line each in
// <data folder>/experience/experience.jsonl. The application only reads the
// file; its format is the contract for whatever fills it.

#include "agent/agent_enums.h"
#include "core/json.h"
#include "core/micro_time.h"
#include "core/mutation_result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

struct ExperienceRecord {
  std::optional<QString> id;
  std::optional<QString> scene;
  std::optional<QString> userMessage;
  ExperienceOutcome outcome = ExperienceOutcome::completed;
  QString summary;
  QStringList nodeChain;
  std::optional<QString> outputGateResult;
  std::optional<MicroTime> createdAt;

  static MutationResult<ExperienceRecord> fromJson(const Json& json);
  // A record without a time is written with the current time.
  Json toJson() const;
};

class ExperienceStore {
 public:
  // The experience folder ("<data folder>/experience").
  explicit ExperienceStore(QString folder) : folder_(std::move(folder)) {}
  const QString& folder() const { return folder_; }
  QString file() const;

 private:
  QString folder_;
};

// The readable records whose scene equals `scene` exactly, newest first.
// Throws std::runtime_error when the folder cannot be made or the file read.
QList<ExperienceRecord> readExperienceRecords(const ExperienceStore& store, const QString& scene);

}  // namespace pnd
