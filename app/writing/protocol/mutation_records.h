#pragma once

#include "writing/protocol/protocol_enums.h"

// The value records of the mutation protocol: what a caller asks for, what
// the change journal records (their JSON forms are a stored format: keys in
// this order, schema_version 1, times to the microsecond) and the state
// machine of a candidate.

#include "core/json.h"
#include "core/micro_time.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace pnd {


// Wire names ("user_ui", "replace_text", "proposed", "receipt_completed").
QString wireName(ChangeOrigin v);
QString wireName(ChangeAction v);
QString wireName(CandidateState v);
QString wireName(RecoveryOutcomeType v);
// Value names ("userUi", "replaceText", ...) and text forms
// ("ChangeOrigin.userUi").
QString valueName(ChangeOrigin v);
QString valueName(ChangeAction v);
QString valueName(CandidateState v);
QString valueName(RecoveryOutcomeType v);
QString textForm(ChangeOrigin v);
QString textForm(ChangeAction v);
QString textForm(CandidateState v);
QString textForm(RecoveryOutcomeType v);

// A stored name that is no value of its enumeration: "Unknown ChangeOrigin: x".
class RecordFormatError : public std::runtime_error {
 public:
  explicit RecordFormatError(const QString& message);
  QString message() const { return QString::fromStdString(what()); }
};

// A stored record whose schema_version is not 1.
class UnsupportedSchemaVersionException : public std::runtime_error {
 public:
  UnsupportedSchemaVersionException(QString found, QString typeName);
  const QString& found() const { return found_; }
  const QString& typeName() const { return typeName_; }
  // "UnsupportedSchemaVersionException(CommitReceipt: schema_version=2)"
  QString toString() const { return QString::fromStdString(what()); }

 private:
  QString found_;
  QString typeName_;
};

ChangeOrigin changeOriginFromWire(const QString& s);
ChangeAction changeActionFromWire(const QString& s);
CandidateState candidateStateFromWire(const QString& s);
RecoveryOutcomeType recoveryOutcomeTypeFromWire(const QString& s);

// Protocol times: UTC with milliseconds, microseconds when they are not zero.
QString protocolTimeText(const MicroTime& t);
// A missing or unreadable time gives the start of 1970 in local time.
MicroTime readProtocolTime(const Json& obj, const char* key);

struct ChangeTarget {
  QString projectRelativePath;
  QString kind;  // "chapter", "project_brief", "project_asset", "sync_incoming"

  Json toJson() const;
  static ChangeTarget fromJson(const Json& j);
  bool operator==(const ChangeTarget&) const = default;
};

struct TransitionOutcome {
  bool allowed = false;
  std::optional<QString> message;
};

// Whether `from` may become `to`; refused: "ILLEGAL_TRANSITION: from → to".
TransitionOutcome checkTransition(CandidateState from, CandidateState to);

struct CandidateChange {
  QString id;
  QString projectId;
  ChangeOrigin origin = ChangeOrigin::userUi;
  ChangeAction action = ChangeAction::replaceText;
  ChangeTarget target;
  int64_t baseRevision = 0;
  QString payloadHash;
  QString actionHash;
  MicroTime createdAt;
  CandidateState state = CandidateState::proposed;
  std::optional<QString> runId;

  Json toJson() const;
  static CandidateChange fromJson(const Json& j);
  TransitionOutcome approve() const { return checkTransition(state, CandidateState::approved); }
  CandidateChange withState(CandidateState s) const {
    CandidateChange c = *this;
    c.state = s;
    return c;
  }
  bool operator==(const CandidateChange&) const = default;
};

struct ApprovalDecision {
  QString id;
  QString candidateId;
  QString candidateHash;
  QString actionHash;
  int64_t baseRevision = 0;
  QString actorId;
  bool approved = false;
  MicroTime decidedAt;
  QString policy;

  Json toJson() const;
  static ApprovalDecision fromJson(const Json& j);
  bool binds(const QString& actionHashValue, int64_t baseRevisionValue, const QString& candidateHashValue) const {
    return actionHash == actionHashValue && baseRevision == baseRevisionValue && candidateHash == candidateHashValue;
  }
  bool operator==(const ApprovalDecision&) const = default;
};

struct CommitIntent {
  QString id;
  QString projectId;
  QString candidateId;
  QString targetPath;
  int64_t baseRevision = 0;
  int64_t expectedRevision = 0;
  QString expectedContentHash;
  QString idempotencyKey;
  QString baseContentHash;

  Json toJson() const;
  static CommitIntent fromJson(const Json& j);
  bool operator==(const CommitIntent&) const = default;
};

struct CommitReceipt {
  QString id;
  QString candidateId;
  QString approvalId;
  QString idempotencyKey;
  int64_t beforeRevision = 0;
  int64_t afterRevision = 0;
  QStringList affectedPaths;
  MicroTime committedAt;
  QString receiptHash;
  QString afterContentHash;

  Json toJson() const;
  static CommitReceipt fromJson(const Json& j);
  bool operator==(const CommitReceipt&) const = default;
};

struct RecoveryOutcome {
  QString id;
  QString intentId;
  QString projectId;
  QString targetPath;
  RecoveryOutcomeType outcome = RecoveryOutcomeType::intentAbandoned;
  MicroTime resolvedAt;
  std::optional<QString> reason;

  Json toJson() const;
  static RecoveryOutcome fromJson(const Json& j);
  bool operator==(const RecoveryOutcome&) const = default;
};

// Requests (never stored).
struct ChangeRequest {
  QString projectId;
  ChangeOrigin origin = ChangeOrigin::userUi;
  ChangeAction action = ChangeAction::replaceText;
  ChangeTarget target;
  int64_t baseRevision = 0;
  QString payload;  // the complete new content of the target file
};

struct ApprovalRequest {
  QString candidateId;
  QString actorId;
  bool approved = false;
  QString policy;
  QString projectId;
};

struct CommitRequest {
  QString candidateId;
  QString approvalId;
  QString idempotencyKey;
  QString projectId;
};

}  // namespace pnd
