#pragma once

// What the creation dashboard of an open novel shows and asks: the state
// line of each asset card, and the five writing instructions the model
// gives for the book's materials and chapter statistics (never the
// chapters' text).

#include "writing/protocol/project_assets.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

namespace pnd {

class LlmClient;

struct AssetCardStatus {
  QString text;
  bool hasContent = false;
};
AssetCardStatus assetCardStatus(const CreationAssetsSnapshot& snapshot, ProjectAssetType type);

// The five instructions shown while there are no generated ones.
const QStringList& exampleInstructions();

QString buildInstructionPrompt(const QString& materials, const QString& progress, const QString& title);
// The model's answer as at most five instructions: bullets, numbers and
// bold marks removed, a heading before the list skipped; an answer without
// any usable line becomes one instruction (none when it is empty).
QStringList parseInstructionLines(const QString& answer);

// The novel's files outside 章节内容, at most about 12,000 characters.
QString instructionMaterialsText(const QString& projectRoot);
// The chapter names and word counts (natural order, the chapter being
// written, the latest 20).
QString instructionProgressText(const QString& projectRoot);

// The model answered nothing that could be used.
class InstructionStateError : public std::runtime_error {
 public:
  explicit InstructionStateError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// No model is configured (the dashboard then says where to set one up).
class NoInstructionModelError : public std::runtime_error {
 public:
  NoInstructionModelError() : std::runtime_error("no model configured") {}
};

class WritingInstructionService {
 public:
  // The active model client, asked afresh for every request.
  explicit WritingInstructionService(std::function<std::shared_ptr<LlmClient>()> activeClient);

  // Throws AIException (and the clients' other typed failures),
  // InstructionStateError or NoInstructionModelError.
  QCoro::Task<QStringList> generate(QString projectRoot, QString title) const;

 private:
  std::function<std::shared_ptr<LlmClient>()> activeClient_;
};

}  // namespace pnd
