#pragma once

// 起名: the eight name types, the prompt, and the reading of the model's
// list into at most 20 distinct candidates (one pass over the lines).

#include <QList>
#include <QString>
#include <optional>

namespace pnd {

struct NameType {
  QString key, label, countHabit, requirement;
};
const QList<NameType>& nameTypes();

struct NameCandidate {
  QString name, note;
  bool operator==(const NameCandidate&) const = default;
};

struct NameListParse {
  QList<NameCandidate> candidates;
  int duplicates = 0;
  int extras = 0;
};

constexpr int kMaxNameCandidates = 20;

QString namingSystemPrompt();
QString buildNamingPrompt(const NameType& type, const QString& requirements, const std::optional<QString>& title);
QString cleanNameLine(const QString& line);
std::optional<NameCandidate> splitNameLine(const QString& line);
NameListParse parseNameList(const QString& reply);
std::optional<QString> namingNotes(const NameListParse& parse);
QString namingCopyText(const QList<NameCandidate>& candidates, const NameType& type, const QString& requirements);
// `message` is the failure's own text.
QString namingFailureText(const QString& message, bool timedOut);

}  // namespace pnd
