// The recorded records: key order, defaults on reading, exact round trips,
// refused versions and names, the candidate state machine.
#include "writing/protocol/mutation_records.h"
#include "writing/protocol/protocol_primitives.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {

// Lists the keys in iteration order, which is what makes the stored order testable: the
// comparisons below hold as long as Json keeps insertion order. An object type that sorted its
// keys would put "action" ahead of "schema_version" and fail them.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// The microseconds are deliberately not a whole number of milliseconds, so a writer or reader that
// dropped the last three digits would break the round trips.
const MicroTime kTime = MicroTime::parseIso(QStringLiteral("2026-03-01T08:15:30.123456Z")).value();

// Fields are set to values that differ from the reading defaults (revision 7 rather than 0,
// approved rather than proposed), so a field lost on the way through JSON shows up as an
// inequality. runId stays unset, which lets the caller test the record with and without its
// optional key.
CandidateChange sampleCandidate() {
  CandidateChange c;
  c.id = QStringLiteral("cand-1-1");
  c.projectId = QStringLiteral("p1");
  c.origin = ChangeOrigin::externalMutation;
  c.action = ChangeAction::restoreSnapshot;
  c.target = {QStringLiteral("章节内容/第1章.md"), QStringLiteral("chapter")};
  c.baseRevision = 7;
  c.payloadHash = QStringLiteral("ph");
  c.actionHash = QStringLiteral("ah");
  c.createdAt = kTime;
  c.state = CandidateState::approved;
  return c;
}

}  // namespace

TEST(MutationRecords, WriteKeysInStoredOrderAndRoundTrip) {
  CandidateChange c = sampleCandidate();
  EXPECT_EQ(keys(c.toJson()), (std::vector<std::string>{"schema_version", "id", "project_id", "origin", "action", "target",
                                                        "base_revision", "payload_hash", "action_hash", "created_at", "state"}));
  EXPECT_EQ(c.toJson()["created_at"], "2026-03-01T08:15:30.123456Z");
  EXPECT_EQ(c.toJson()["origin"], "external_mutation");
  // This trip goes through compact text and back, so the Chinese target path has to survive
  // serialising as well; the other round trips hand over the Json object itself.
  EXPECT_EQ(CandidateChange::fromJson(Json::parse(compactJsonText(c.toJson()))), c);
  // An unset run id leaves no key at all; once set, it is written after the state, so the order of
  // the other keys does not move.
  c.runId = QStringLiteral("run-9");
  EXPECT_EQ(keys(c.toJson()).back(), "run_id");
  EXPECT_EQ(CandidateChange::fromJson(c.toJson()), c);

  // The values are given by position, and several neighbours are QStrings: swapping two such
  // members in the struct would still compile here. The distinct short texts (ch, ah, p) help to
  // tell them apart in a failure.
  ApprovalDecision d{QStringLiteral("appr-1"), QStringLiteral("cand-1"), QStringLiteral("ch"), QStringLiteral("ah"), 3,
                     QStringLiteral("user"), true, MicroTime::fromMicros(1'700'000'000'000'000), QStringLiteral("p")};
  EXPECT_EQ(keys(d.toJson()), (std::vector<std::string>{"schema_version", "id", "candidate_id", "candidate_hash", "action_hash",
                                                        "base_revision", "actor_id", "approved", "decided_at", "policy"}));
  EXPECT_EQ(d.toJson()["decided_at"], "2023-11-14T22:13:20.000Z");  // milliseconds when the microseconds are zero
  EXPECT_EQ(ApprovalDecision::fromJson(d.toJson()), d);

  // The last value, the base content hash, is empty, yet its key is expected below: an empty text
  // is written out, unlike an unset run id.
  CommitIntent i{QStringLiteral("intent-1"), QStringLiteral("p"), QStringLiteral("c"), QStringLiteral("a.md"), 1, 2,
                 QStringLiteral("e"), QStringLiteral("k"), QString()};
  EXPECT_EQ(keys(i.toJson()), (std::vector<std::string>{"schema_version", "id", "project_id", "candidate_id", "target_path",
                                                        "base_revision", "expected_revision", "expected_content_hash",
                                                        "idempotency_key", "base_content_hash"}));
  EXPECT_EQ(CommitIntent::fromJson(i.toJson()), i);

  // One microsecond past kTime gives .123457, the smallest step the time type has to carry through
  // a round trip.
  CommitReceipt r{QStringLiteral("rcpt-1"), QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("k"), 1, 2,
                  {QStringLiteral("x/y.md")}, kTime + std::chrono::microseconds(1), QStringLiteral("rh"), QStringLiteral("ah")};
  EXPECT_EQ(keys(r.toJson()), (std::vector<std::string>{"schema_version", "id", "candidate_id", "approval_id", "idempotency_key",
                                                        "before_revision", "after_revision", "affected_paths", "committed_at",
                                                        "receipt_hash", "after_content_hash"}));
  EXPECT_EQ(CommitReceipt::fromJson(r.toJson()), r);

  // Two optional fields behave differently: resolved_at is written even while it has no value,
  // whereas reason gets a key once it is set, and then comes last.
  RecoveryOutcome o{QStringLiteral("outcome-1"), QStringLiteral("intent-1"), QStringLiteral("p"), QStringLiteral("a.md"),
                    RecoveryOutcomeType::targetFrozen, kTime, std::nullopt};
  EXPECT_EQ(keys(o.toJson()).back(), "resolved_at");
  EXPECT_EQ(RecoveryOutcome::fromJson(o.toJson()), o);
  o.reason = QStringLiteral("why");
  EXPECT_EQ(keys(o.toJson()).back(), "reason");
  EXPECT_EQ(RecoveryOutcome::fromJson(o.toJson()), o);
}

TEST(MutationRecords, ReadMissingFieldsAsDefaults) {
  // Version, origin and action are the fields a candidate cannot be read without, as the refusals
  // in the next test show; the rest fall back to defaults.
  const CandidateChange c = CandidateChange::fromJson(
      Json::parse(R"({"schema_version":1,"origin":"agent","action":"create_text"})"));
  EXPECT_EQ(c.state, CandidateState::proposed);
  EXPECT_EQ(c.target, ChangeTarget{});
  EXPECT_EQ(c.baseRevision, 0);
  EXPECT_FALSE(c.runId);
  EXPECT_FALSE(c.toJson().contains("run_id"));
  EXPECT_EQ(c.createdAt, MicroTime::parseIso(QStringLiteral("1970-01-01T00:00:00.000")).value());

  const ApprovalDecision d = ApprovalDecision::fromJson(Json::parse(R"({"schema_version":1})"));
  // A decision that does not say whether it was approved reads as not approved.
  EXPECT_FALSE(d.approved);
  EXPECT_EQ(d.actorId, QString());
  // A number among the paths is turned into its text, so the list keeps its length: "a", 3 gives
  // two entries.
  const CommitReceipt r = CommitReceipt::fromJson(Json::parse(R"({"schema_version":1,"affected_paths":["a",3]})"));
  EXPECT_EQ(r.affectedPaths, (QStringList{QStringLiteral("a"), QStringLiteral("3")}));
  EXPECT_TRUE(CommitReceipt::fromJson(Json::parse(R"({"schema_version":1})")).affectedPaths.isEmpty());
}

TEST(MutationRecords, RefuseForeignVersionsAndUnknownNames) {
  // Caught by its own type rather than through EXPECT_THROW, because the message text is checked
  // too.
  try {
    CommitReceipt::fromJson(Json::parse(R"({"schema_version":2})"));
    FAIL();
  } catch (const UnsupportedSchemaVersionException& e) {
    EXPECT_EQ(e.toString(), QStringLiteral("UnsupportedSchemaVersionException(CommitReceipt: schema_version=2)"));
  }
  const struct {
    // Wrapping each read in a function without a result lets readers of different record types
    // share one table. The version must be the number 1: the text "1" is refused although the
    // message prints it the same way, and a missing version prints as null.
    std::function<void()> read;
    QString message;
  } cases[] = {
      {[] { CandidateChange::fromJson(Json::parse(R"({"id":"x"})")); },
       QStringLiteral("UnsupportedSchemaVersionException(CandidateChange: schema_version=null)")},
      {[] { RecoveryOutcome::fromJson(Json::parse(R"({"schema_version":"1"})")); },
       QStringLiteral("UnsupportedSchemaVersionException(RecoveryOutcome: schema_version=1)")},
      {[] { CandidateChange::fromJson(Json::parse(R"({"schema_version":1,"action":"create_text"})")); },
       QStringLiteral("Unknown ChangeOrigin: ")},
      {[] { CandidateChange::fromJson(Json::parse(R"({"schema_version":1,"origin":"agent","action":"delete"})")); },
       QStringLiteral("Unknown ChangeAction: delete")},
      {[] {
         // A missing state means proposed, but a state that is present and unknown is refused
         // instead of falling back to that default.
         CandidateChange::fromJson(
             Json::parse(R"({"schema_version":1,"origin":"agent","action":"create_text","state":"done"})"));
       },
       QStringLiteral("Unknown CandidateState: done")},
      {[] { RecoveryOutcome::fromJson(Json::parse(R"({"schema_version":1})")); },
       QStringLiteral("Unknown RecoveryOutcomeType: ")},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      // Records the failure and goes on to the next row, where FAIL() would leave the test.
      ADD_FAILURE() << "accepted: " << c.message.toStdString();
    } catch (const std::exception& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()), c.message);
    }
  }
}

// A number cast to one of the enumerations that is none of its values has
// no names; it never reads a neighbouring table's.
TEST(MutationRecords, NameNothingPastTheLastValue) {
  const struct {
    QString wire;
    QString value;
  } cases[] = {
      {wireName(static_cast<ChangeOrigin>(8)), valueName(static_cast<ChangeOrigin>(8))},
      {wireName(static_cast<ChangeAction>(4)), valueName(static_cast<ChangeAction>(4))},
      {wireName(static_cast<CandidateState>(5)), valueName(static_cast<CandidateState>(5))},
      {wireName(static_cast<RecoveryOutcomeType>(3)), valueName(static_cast<RecoveryOutcomeType>(3))},
      {wireName(static_cast<RecoveryOutcomeType>(-1)), valueName(static_cast<RecoveryOutcomeType>(-1))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.wire, QString());
    EXPECT_EQ(c.value, QString());
  }
  // With no value name to add, the type name and the dot remain.
  EXPECT_EQ(textForm(static_cast<ChangeAction>(4)), QStringLiteral("ChangeAction."));
  EXPECT_EQ(wireName(RecoveryOutcomeType::targetFrozen), QStringLiteral("target_frozen"));
}

TEST(CandidateStates, FollowTheTransitionTable) {
  using S = CandidateState;
  const S all[] = {S::proposed, S::approved, S::rejected, S::committed, S::superseded};
  // The absent pairs matter as much as these: proposed to committed is missing, so nothing is
  // committed without approval, and rejected, committed and superseded lead nowhere.
  const std::set<std::pair<S, S>> allowed = {{S::proposed, S::approved}, {S::proposed, S::rejected},
                                             {S::proposed, S::superseded}, {S::approved, S::committed},
                                             {S::approved, S::superseded}};
  // Tries all 25 ordered pairs, so the 20 outside the set must be refused, a state's step to
  // itself among them.
  for (S from : all)
    for (S to : all) EXPECT_EQ(checkTransition(from, to).allowed, allowed.count({from, to}) == 1);
  // Approving something already committed must report both ends of the refused step, the current
  // state first.
  const TransitionOutcome refused = sampleCandidate().withState(S::committed).approve();
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.message, QStringLiteral("ILLEGAL_TRANSITION: committed \u2192 approved"));
  EXPECT_EQ(textForm(ChangeOrigin::batchImport), QStringLiteral("ChangeOrigin.batchImport"));
}
