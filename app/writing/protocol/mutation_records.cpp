/*
 * Converts the protocol's records to and from JSON, names the enumeration values and decides which
 * candidate state may follow which. Each journal record is written by its toJson with
 * schema_version 1, and its fromJson checks that version before it reads a field. Reading is
 * strict about the version and the enumeration names, where a bad value throws, and lenient
 * elsewhere: a missing text becomes empty and an unreadable time becomes a fixed date. A renamed
 * key or wire name would therefore either make stored records unreadable or silently empty a
 * field.
 */
#include "writing/protocol/mutation_records.h"

#include <array>
#include <utility>

namespace pnd {

namespace {

// The number of an enumeration value is its row in the table, in both directions. Rows must
// therefore stand in the order in which the enumeration declares its values, with N as their
// count; two swapped rows would still compile and store one value under the name of another.
template <typename E, size_t N>
struct EnumNames {
  const char* enumName;
  std::array<std::pair<const char*, const char*>, N> names;  // value name, wire name

  // A value outside the table (a number cast to the enumeration) has no
  // name, like the names of every other enumeration.
  QString wire(E v) const {
    // The cast to an unsigned type turns a negative number into a very large one, so this single
    // comparison refuses numbers on both sides of the table.
    return static_cast<size_t>(v) < N ? QString::fromLatin1(names[size_t(v)].second) : QString();
  }
  QString value(E v) const {
    return static_cast<size_t>(v) < N ? QString::fromLatin1(names[size_t(v)].first) : QString();
  }
  // The match is exact, including case. A missing field reaches this search as an empty text,
  // which matches no row, so a stored candidate without an origin or action throws instead of
  // getting a default.
  E fromWire(const QString& s) const {
    for (size_t i = 0; i < N; ++i)
      if (s == QLatin1String(names[i].second)) return static_cast<E>(i);
    throw RecordFormatError(QStringLiteral("Unknown ") + QLatin1String(enumName) + QStringLiteral(": ") + s);
  }
};

// The second name in each row is what the journal stores, so it has to stay as it is for old
// records to be read. For example batchImport is row 2: it is written as "batch_import", and
// reading that text finds row 2 and casts it back to the value.
const EnumNames<ChangeOrigin, 8> kOrigins{"ChangeOrigin",
                                          {{{"userUi", "user_ui"},
                                            {"agent", "agent"},
                                            {"batchImport", "batch_import"},
                                            {"skill", "skill"},
                                            {"restore", "restore"},
                                            {"recovery", "recovery"},
                                            {"externalMutation", "external_mutation"},
                                            {"legacyMigration", "legacy_migration"}}}};
const EnumNames<ChangeAction, 4> kActions{"ChangeAction",
                                          {{{"createText", "create_text"},
                                            {"replaceText", "replace_text"},
                                            {"replaceAsset", "replace_asset"},
                                            {"restoreSnapshot", "restore_snapshot"}}}};
const EnumNames<CandidateState, 5> kStates{"CandidateState",
                                           {{{"proposed", "proposed"},
                                             {"approved", "approved"},
                                             {"rejected", "rejected"},
                                             {"committed", "committed"},
                                             {"superseded", "superseded"}}}};
const EnumNames<RecoveryOutcomeType, 3> kOutcomes{"RecoveryOutcomeType",
                                                  {{{"receiptCompleted", "receipt_completed"},
                                                    {"intentAbandoned", "intent_abandoned"},
                                                    {"targetFrozen", "target_frozen"}}}};

// The text a stored value reads as where a text is expected: a text as
// itself, a missing value as "", anything else as its JSON text.
QString recordText(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_string()) return fromStd(it->get_ref<const std::string&>());
  // A stored number 12 reads as "12" and a list as its compact JSON. The replace handler swaps
  // invalid UTF-8 for a replacement character, where the default handler would throw in the middle
  // of reading a record.
  return fromStd(it->dump(-1, ' ', false, Json::error_handler_t::replace));
}

int64_t readInt(const Json& obj, const char* key) { return jsonInt(obj, {key}, 0); }

// The value found, as the exception names it ("null" when missing).
QString foundText(const Json& obj) {
  auto it = obj.find("schema_version");
  if (it == obj.end() || it->is_null()) return QStringLiteral("null");
  if (it->is_string()) return fromStd(it->get_ref<const std::string&>());
  return fromStd(it->dump(-1, ' ', false, Json::error_handler_t::replace));
}

void requireObject(const Json& j, const char* typeName) {
  if (!j.is_object())
    throw RecordFormatError(QLatin1String(typeName) + QStringLiteral(" must be a JSON object"));
}

// A value that is no object throws RecordFormatError and a wrong version throws
// UnsupportedSchemaVersionException, so a caller can tell damaged data from data in another
// format. A missing version counts as wrong and is reported as "null".
void requireVersion(const Json& j, const char* typeName) {
  requireObject(j, typeName);
  auto it = j.find("schema_version");
  bool ok = false;
  if (it != j.end()) {
    // Both 1 and 1.0 are accepted as the version. The text "1", true and 2 leave ok at false and
    // are refused.
    if (it->is_number_integer() || it->is_number_unsigned()) ok = it->get<int64_t>() == 1;
    else if (it->is_number_float()) ok = it->get<double>() == 1.0;
  }
  if (!ok) throw UnsupportedSchemaVersionException(foundText(j), QLatin1String(typeName));
}

}  // namespace

RecordFormatError::RecordFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}

// The base class is initialised before the members, so the message is put together from both
// arguments before they are moved into the fields.
UnsupportedSchemaVersionException::UnsupportedSchemaVersionException(QString found, QString typeName)
    : std::runtime_error(QString(QStringLiteral("UnsupportedSchemaVersionException(") + typeName +
                                 QStringLiteral(": schema_version=") + found + u')')
                             .toStdString()),
      found_(std::move(found)),
      typeName_(std::move(typeName)) {}

QString wireName(ChangeOrigin v) { return kOrigins.wire(v); }
QString wireName(ChangeAction v) { return kActions.wire(v); }
QString wireName(CandidateState v) { return kStates.wire(v); }
QString wireName(RecoveryOutcomeType v) { return kOutcomes.wire(v); }
QString valueName(ChangeOrigin v) { return kOrigins.value(v); }
QString valueName(ChangeAction v) { return kActions.value(v); }
QString valueName(CandidateState v) { return kStates.value(v); }
QString valueName(RecoveryOutcomeType v) { return kOutcomes.value(v); }
// For a number outside the enumeration valueName gives no text, so this and the three forms below
// return just the prefix with its dot.
QString textForm(ChangeOrigin v) { return QStringLiteral("ChangeOrigin.") + valueName(v); }
QString textForm(ChangeAction v) { return QStringLiteral("ChangeAction.") + valueName(v); }
QString textForm(CandidateState v) { return QStringLiteral("CandidateState.") + valueName(v); }
QString textForm(RecoveryOutcomeType v) { return QStringLiteral("RecoveryOutcomeType.") + valueName(v); }

ChangeOrigin changeOriginFromWire(const QString& s) { return kOrigins.fromWire(s); }
ChangeAction changeActionFromWire(const QString& s) { return kActions.fromWire(s); }
CandidateState candidateStateFromWire(const QString& s) { return kStates.fromWire(s); }
RecoveryOutcomeType recoveryOutcomeTypeFromWire(const QString& s) { return kOutcomes.fromWire(s); }

// The short form is used only when it loses nothing: 1500000 microseconds divide evenly by 1000
// and are written with milliseconds, while 1500250 leave a rest of 250 and need the longer form.
QString protocolTimeText(const MicroTime& t) {
  return t.micros() % 1000 == 0 ? t.toIsoUtcMillis() : t.toIsoUtc();
}

MicroTime readProtocolTime(const Json& obj, const char* key) {
  // A damaged time does not reject the record. The fallback is an ordinary time value, so the
  // caller cannot tell it from one that was really stored.
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string())
    if (auto t = MicroTime::parseIso(fromStd(it->get_ref<const std::string&>()))) return *t;
  // Worked out at the first fallback and then kept for the life of the process, so a later change
  // of the time zone does not move it.
  static const MicroTime localEpoch =
      MicroTime::parseIso(QStringLiteral("1970-01-01T00:00:00.000")).value_or(MicroTime());
  return localEpoch;
}

// The only ways forward are proposed to approved, rejected or superseded, and approved to
// committed or superseded. A proposed candidate cannot jump to committed, an approved one can no
// longer be rejected, and a state never follows itself.
TransitionOutcome checkTransition(CandidateState from, CandidateState to) {
  bool allowed = false;
  switch (from) {
    case CandidateState::proposed:
      allowed = to == CandidateState::approved || to == CandidateState::rejected || to == CandidateState::superseded;
      break;
    case CandidateState::approved:
      allowed = to == CandidateState::committed || to == CandidateState::superseded;
      break;
    // Rejected, committed and superseded are end states: nothing may follow them, so a finished
    // candidate cannot be approved again.
    default: break;
  }
  if (allowed) return {true, std::nullopt};
  return {false, QStringLiteral("ILLEGAL_TRANSITION: ") + wireName(from) + QStringLiteral(" \u2192 ") + wireName(to)};
}

Json ChangeTarget::toJson() const {
  Json j = Json::object();
  j["project_relative_path"] = toStd(projectRelativePath);
  j["kind"] = toStd(kind);
  return j;
}

ChangeTarget ChangeTarget::fromJson(const Json& j) {
  // A target that is no object gives empty fields instead of an exception. Unlike the records
  // around it, a target carries no schema_version, because it is stored only inside a candidate.
  if (!j.is_object()) return {};
  return {recordText(j, "project_relative_path"), recordText(j, "kind")};
}

Json CandidateChange::toJson() const {
  Json j = Json::object();
  j["schema_version"] = 1;
  j["id"] = toStd(id);
  j["project_id"] = toStd(projectId);
  j["origin"] = toStd(wireName(origin));
  j["action"] = toStd(wireName(action));
  j["target"] = target.toJson();
  j["base_revision"] = baseRevision;
  j["payload_hash"] = toStd(payloadHash);
  j["action_hash"] = toStd(actionHash);
  j["created_at"] = toStd(protocolTimeText(createdAt));
  j["state"] = toStd(wireName(state));
  // The key is left out when there is no run. An empty run id is still written, and reads back as
  // an empty text and not as absent, so a round trip keeps the difference.
  if (runId) j["run_id"] = toStd(*runId);
  return j;
}

// Throws for a wrong version or an unknown origin, action or state. Missing ids, hashes and a
// missing target come back empty without an error.
CandidateChange CandidateChange::fromJson(const Json& j) {
  requireVersion(j, "CandidateChange");
  CandidateChange c;
  c.id = recordText(j, "id");
  c.projectId = recordText(j, "project_id");
  c.origin = changeOriginFromWire(recordText(j, "origin"));
  c.action = changeActionFromWire(recordText(j, "action"));
  auto t = j.find("target");
  c.target = t != j.end() ? ChangeTarget::fromJson(*t) : ChangeTarget{};
  c.baseRevision = readInt(j, "base_revision");
  c.payloadHash = recordText(j, "payload_hash");
  c.actionHash = recordText(j, "action_hash");
  c.createdAt = readProtocolTime(j, "created_at");
  auto s = j.find("state");
  // Only a missing or null state means proposed. A state that is present but unknown throws, so an
  // unreadable candidate is never taken for a fresh one.
  c.state = (s == j.end() || s->is_null()) ? CandidateState::proposed : candidateStateFromWire(recordText(j, "state"));
  auto r = j.find("run_id");
  if (r != j.end() && !r->is_null()) c.runId = recordText(j, "run_id");
  return c;
}

Json ApprovalDecision::toJson() const {
  Json j = Json::object();
  j["schema_version"] = 1;
  j["id"] = toStd(id);
  j["candidate_id"] = toStd(candidateId);
  j["candidate_hash"] = toStd(candidateHash);
  j["action_hash"] = toStd(actionHash);
  j["base_revision"] = baseRevision;
  j["actor_id"] = toStd(actorId);
  j["approved"] = approved;
  j["decided_at"] = toStd(protocolTimeText(decidedAt));
  j["policy"] = toStd(policy);
  return j;
}

ApprovalDecision ApprovalDecision::fromJson(const Json& j) {
  requireVersion(j, "ApprovalDecision");
  ApprovalDecision d;
  d.id = recordText(j, "id");
  d.candidateId = recordText(j, "candidate_id");
  d.candidateHash = recordText(j, "candidate_hash");
  d.actionHash = recordText(j, "action_hash");
  d.baseRevision = readInt(j, "base_revision");
  d.actorId = recordText(j, "actor_id");
  // The fallback is false, so a decision stored without this flag reads as a refusal and not as an
  // approval.
  d.approved = jsonBool(j, {"approved"}, false);
  d.decidedAt = readProtocolTime(j, "decided_at");
  d.policy = recordText(j, "policy");
  return d;
}

// Every field is written, even when it is empty; this record has no optional key like the
// candidate's run_id.
Json CommitIntent::toJson() const {
  Json j = Json::object();
  j["schema_version"] = 1;
  j["id"] = toStd(id);
  j["project_id"] = toStd(projectId);
  j["candidate_id"] = toStd(candidateId);
  j["target_path"] = toStd(targetPath);
  j["base_revision"] = baseRevision;
  j["expected_revision"] = expectedRevision;
  j["expected_content_hash"] = toStd(expectedContentHash);
  j["idempotency_key"] = toStd(idempotencyKey);
  j["base_content_hash"] = toStd(baseContentHash);
  return j;
}

CommitIntent CommitIntent::fromJson(const Json& j) {
  requireVersion(j, "CommitIntent");
  CommitIntent i;
  i.id = recordText(j, "id");
  i.projectId = recordText(j, "project_id");
  i.candidateId = recordText(j, "candidate_id");
  i.targetPath = recordText(j, "target_path");
  i.baseRevision = readInt(j, "base_revision");
  i.expectedRevision = readInt(j, "expected_revision");
  i.expectedContentHash = recordText(j, "expected_content_hash");
  i.idempotencyKey = recordText(j, "idempotency_key");
  i.baseContentHash = recordText(j, "base_content_hash");
  return i;
}

Json CommitReceipt::toJson() const {
  Json j = Json::object();
  j["schema_version"] = 1;
  j["id"] = toStd(id);
  j["candidate_id"] = toStd(candidateId);
  j["approval_id"] = toStd(approvalId);
  j["idempotency_key"] = toStd(idempotencyKey);
  j["before_revision"] = beforeRevision;
  j["after_revision"] = afterRevision;
  Json paths = Json::array();
  for (const QString& p : affectedPaths) paths.push_back(toStd(p));
  j["affected_paths"] = std::move(paths);
  j["committed_at"] = toStd(protocolTimeText(committedAt));
  // The hash is stored as the receipt holds it. It is neither computed here nor compared when
  // fromJson reads it back.
  j["receipt_hash"] = toStd(receiptHash);
  j["after_content_hash"] = toStd(afterContentHash);
  return j;
}

CommitReceipt CommitReceipt::fromJson(const Json& j) {
  requireVersion(j, "CommitReceipt");
  CommitReceipt r;
  r.id = recordText(j, "id");
  r.candidateId = recordText(j, "candidate_id");
  r.approvalId = recordText(j, "approval_id");
  r.idempotencyKey = recordText(j, "idempotency_key");
  r.beforeRevision = readInt(j, "before_revision");
  r.afterRevision = readInt(j, "after_revision");
  auto p = j.find("affected_paths");
  // Anything but a list leaves the paths empty. An entry that is no text is kept as its JSON text,
  // so the number of entries stays the same: a list of "a.md" and 5 gives "a.md" and "5", and a
  // null entry gives "null".
  if (p != j.end() && p->is_array())
    for (const Json& e : *p)
      r.affectedPaths.append(e.is_string() ? fromStd(e.get_ref<const std::string&>())
                                           : fromStd(e.dump(-1, ' ', false, Json::error_handler_t::replace)));
  r.committedAt = readProtocolTime(j, "committed_at");
  r.receiptHash = recordText(j, "receipt_hash");
  r.afterContentHash = recordText(j, "after_content_hash");
  return r;
}

Json RecoveryOutcome::toJson() const {
  Json j = Json::object();
  j["schema_version"] = 1;
  j["id"] = toStd(id);
  j["intent_id"] = toStd(intentId);
  j["project_id"] = toStd(projectId);
  j["target_path"] = toStd(targetPath);
  j["outcome"] = toStd(wireName(outcome));
  j["resolved_at"] = toStd(protocolTimeText(resolvedAt));
  if (reason) j["reason"] = toStd(*reason);
  return j;
}

RecoveryOutcome RecoveryOutcome::fromJson(const Json& j) {
  requireVersion(j, "RecoveryOutcome");
  RecoveryOutcome o;
  o.id = recordText(j, "id");
  o.intentId = recordText(j, "intent_id");
  o.projectId = recordText(j, "project_id");
  o.targetPath = recordText(j, "target_path");
  // A missing outcome throws here. It does not fall back to the intentAbandoned that a new record
  // starts with, so a damaged record cannot pass for a settled intent.
  o.outcome = recoveryOutcomeTypeFromWire(recordText(j, "outcome"));
  o.resolvedAt = readProtocolTime(j, "resolved_at");
  auto r = j.find("reason");
  // A null reason counts as absent, the same as a missing key, while an empty text is kept as a
  // reason.
  if (r != j.end() && !r->is_null()) o.reason = recordText(j, "reason");
  return o;
}

}  // namespace pnd
