/*
 * Takes a text change to a project file through proposal, decision and commit, and records each
 * step as an event in the project's journal. No candidate state is kept in memory: each step reads
 * the candidate's events again and works out from them what is allowed. A commit records an
 * intent, replaces the file and then appends a receipt, so a commit that stopped part way can be
 * settled by a later one with the same idempotency key. Each step holds the journal from its first
 * read to its last append. The public methods come in a blocking form (the names ending in Now)
 * and a coroutine form that runs the same functions on a worker thread.
 */
#include "writing/protocol/mutation_protocol.h"

#include "writing/protocol/protocol_primitives.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <mutex>

namespace pnd {

// Held through a shared_ptr that the worker lambdas of commit and applyUserEdit copy, so the hook
// and its mutex outlive the MutationProtocol if a commit is still running.
struct MutationProtocol::Shared {
  std::shared_ptr<TextFileWriter> writer;
  std::mutex hookMutex;
  std::function<void(CommitStep)> hook;

  // The hook is copied under the lock and called after the lock is released. A hook that itself
  // calls setCommitStepHookForTests would otherwise deadlock on the non-recursive mutex. It runs
  // on the committing thread while the journal is held.
  void step(CommitStep s) {
    std::function<void(CommitStep)> h;
    {
      std::lock_guard<std::mutex> g(hookMutex);
      h = hook;
    }
    if (h) h(s);
  }
};

namespace {

using Shared = MutationProtocol::Shared;
using CommitStep = MutationProtocol::CommitStep;

MutationError coded(const QString& code, const QString& message) { return MutationError(message, code); }

// Used in the conflict message, where a file that was absent must show as null rather than as a
// blank.
QString orNull(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }

// An error may carry the path escape as its kind or as a code string, so both are checked.
bool isPathEscape(const MutationError& e) {
  return e.kind() == MutationErrorCode::pathEscape || e.code() == QStringLiteral("PATH_ESCAPE");
}

// Records that do not read and failures of the file system end the
// operation with an error result; nothing escapes to the caller's loop.
template <typename T, typename F>
MutationResult<T> guarded(F&& work) {
  // Handlers are tried from top to bottom, so the two record errors stand ahead of the general
  // std::exception handler. An unsupported schema version is the one case reported as
  // migrationRequired; the others become storageFailure.
  try {
    return work();
  } catch (const UnsupportedSchemaVersionException& e) {
    return MutationResult<T>::failure(MutationError(e.toString(), MutationErrorCode::migrationRequired));
  } catch (const RecordFormatError& e) {
    return MutationResult<T>::failure(
        MutationError(QStringLiteral("STORAGE_FAILURE: ") + e.message(), MutationErrorCode::storageFailure));
  } catch (const std::exception& e) {
    return MutationResult<T>::failure(MutationError(QStringLiteral("STORAGE_FAILURE: ") + QString::fromUtf8(e.what()),
                                                    MutationErrorCode::storageFailure));
  } catch (...) {
    return MutationResult<T>::failure(
        MutationError(QStringLiteral("STORAGE_FAILURE: unknown failure"), MutationErrorCode::storageFailure));
  }
}

bool isType(const MutationEvent& e, const char* type) { return e.eventType == QLatin1String(type); }

// Searches from the newest event back, so the latest proposal counts if there are several. The
// result points into the given list, which must outlive it and stay unchanged; it is null when
// there is no proposal.
const MutationEvent* lastProposal(const QList<MutationEvent>& events) {
  for (auto it = events.crbegin(); it != events.crend(); ++it)
    if (isType(*it, event_types::kCandidateProposed)) return &*it;
  return nullptr;
}

// Approvals and refusals share the event type candidate_approved, and the payload's approved field
// tells them apart. One refusal anywhere in the list is enough, so a later approval does not lift
// it.
bool hasRejection(const QList<MutationEvent>& events) {
  for (const MutationEvent& e : events)
    if (isType(e, event_types::kCandidateApproved) && !ApprovalDecision::fromJson(e.payload).approved) return true;
  return false;
}

// Records the wish to change a file and leaves the file itself alone. The event keeps the new text
// and the hash of the file as it is now, which commitIn later uses to write the text and to notice
// drift.
MutationResult<CandidateChange> proposeIn(const ProjectHandle& h, const ChangeRequest& request) {
  using R = MutationResult<CandidateChange>;
  CandidateChange c;
  c.payloadHash = contentHash(request.payload);
  // Covers the action, the path, the text's hash and the base revision together, so an approval
  // that quotes this hash cannot be carried over to a change that differs in one of them.
  c.actionHash = actionHash(wireName(request.action), request.target.projectRelativePath, c.payloadHash,
                            request.baseRevision);
  c.id = newProtocolId(QStringLiteral("cand"));
  c.projectId = request.projectId;
  c.origin = request.origin;
  c.action = request.action;
  c.target = request.target;
  c.baseRevision = request.baseRevision;
  c.createdAt = MicroTime::now();
  c.state = CandidateState::proposed;

  // The file's hash is read and the event appended under one hold, so no other protocol operation
  // can commit between the two and make the recorded base stale at once.
  return h.log->exclusive([&]() -> R {
    std::optional<QString> baseHash;
    MutationResult<VerifiedFile> current = h.store->readVerified(request.target.projectRelativePath);
    // A target that does not exist yet is no error here: baseHash stays empty and the event gets
    // no base_hash. A path outside the project is refused before anything is recorded.
    if (current.isFailure()) {
      if (isPathEscape(*current.errorOrNull())) return R::failure(*current.errorOrNull());
    } else {
      baseHash = current.value().contentHash;
    }
    MutationEvent e;
    e.eventId = QStringLiteral("evt-propose-") + c.id;
    e.eventType = QString::fromLatin1(event_types::kCandidateProposed);
    e.aggregateId = c.id;
    e.payload = c.toJson();
    // The candidate record holds just the hash of the text. The text itself goes beside it in the
    // payload, because a commit request names the candidate and brings no content.
    e.payload["content"] = toStd(request.payload);
    if (baseHash) e.payload["base_hash"] = toStd(*baseHash);
    auto appended = h.log->append(e);
    if (appended.isFailure()) return R::failure(*appended.errorOrNull());
    return R::success(c);
  });
}

// Checks the decision against the state derived from the journal, then records it bound to the
// exact candidate that was proposed. An earlier approval does not alter that state, so a further
// decision is judged from the state stored in the proposal.
MutationResult<ApprovalDecision> decideIn(const ProjectHandle& h, const ApprovalRequest& request) {
  using R = MutationResult<ApprovalDecision>;
  return h.log->exclusive([&]() -> R {
    const QList<MutationEvent> events = h.log->eventsFor(request.candidateId);
    const MutationEvent* proposal = lastProposal(events);
    if (!proposal)
      return R::failure(coded(QStringLiteral("NOT_FOUND"), QStringLiteral("Candidate not found: ") + request.candidateId));
    const CandidateChange candidate = CandidateChange::fromJson(proposal->payload);

    // The state the candidate has reached by what the journal holds since
    // its proposal: a receipt commits it, a refusal rejects it for good.
    CandidateState state = candidate.state;
    // A commit is looked for first, so it outweighs a refusal when the journal holds both.
    if (h.log->hasCommitFor(request.candidateId)) state = CandidateState::committed;
    else if (hasRejection(events)) state = CandidateState::rejected;
    // An approval goes through the candidate's own approve(), a refusal through the plain
    // transition table; both start from the derived state, not the one stored in the proposal.
    const TransitionOutcome t = request.approved ? candidate.withState(state).approve()
                                                 : checkTransition(state, CandidateState::rejected);
    if (!t.allowed)
      return R::failure(coded(QStringLiteral("ILLEGAL_TRANSITION"), t.message.value_or(QStringLiteral("ILLEGAL_TRANSITION"))));

    ApprovalDecision d;
    d.id = newProtocolId(QStringLiteral("appr"));
    d.candidateId = request.candidateId;
    // commitIn computes this same expression from the journal and compares it in binds(). If the
    // hashing changes here and not there, every approval fails with BINDING_MISMATCH.
    d.candidateHash = canonicalHash(candidate.toJson());
    d.actionHash = candidate.actionHash;
    d.baseRevision = candidate.baseRevision;
    d.actorId = request.actorId;
    d.approved = request.approved;
    d.decidedAt = MicroTime::now();
    d.policy = request.policy;

    MutationEvent e;
    e.eventId = QStringLiteral("evt-decide-") + d.id;
    e.eventType = QString::fromLatin1(event_types::kCandidateApproved);
    e.aggregateId = request.candidateId;
    e.payload = d.toJson();
    auto appended = h.log->append(e);
    if (appended.isFailure()) return R::failure(*appended.errorOrNull());
    return R::success(d);
  });
}

// The idempotency key on the event is what findReceipt looks up when a commit is repeated. When
// the append fails the file may already hold the new text; the caller gets the error, and a later
// commit with the same key settles the intent.
MutationResult<CommitReceipt> appendReceipt(const ProjectHandle& h, const CommitReceipt& receipt) {
  MutationEvent e;
  e.eventId = QStringLiteral("evt-commit-") + receipt.id;
  e.eventType = QString::fromLatin1(event_types::kCandidateCommitted);
  e.aggregateId = receipt.candidateId;
  e.idempotencyKey = receipt.idempotencyKey;
  e.payload = receipt.toJson();
  auto appended = h.log->append(e);
  if (appended.isFailure()) return MutationResult<CommitReceipt>::failure(*appended.errorOrNull());
  return MutationResult<CommitReceipt>::success(receipt);
}

// Only builds the record. The caller must pass it to recordOutcome, and intentId is what ties it
// to the intent it settles.
RecoveryOutcome outcomeFor(const CommitIntent& intent, RecoveryOutcomeType type, const QString& reason) {
  RecoveryOutcome o;
  o.id = newProtocolId(QStringLiteral("outcome"));
  o.intentId = intent.id;
  o.projectId = intent.projectId;
  o.targetPath = intent.targetPath;
  o.outcome = type;
  o.resolvedAt = MicroTime::now();
  o.reason = reason;
  return o;
}

// Settles an intent whose commit stopped before its receipt, judging by what the file holds now
// and never writing to it. The expected new text means the replace had happened, so the receipt is
// added. The base content means it had not, so the intent is abandoned. Anything else freezes the
// target for the user to decide.
MutationResult<CommitReceipt> completeStaleIntent(const ProjectHandle& h, const CommitRequest& request,
                                                  const CommitIntent& intent) {
  using R = MutationResult<CommitReceipt>;
  const MutationResult<VerifiedFile> current = h.store->readVerified(intent.targetPath);
  // Absence is kept apart from other read failures because it can be the base state of a file that
  // was to be created. A path escape passes the check below, matches neither later case and ends
  // as targetFrozen.
  const bool missing = current.isFailure() && current.errorOrNull()->code() == QStringLiteral("NOT_FOUND");
  if (current.isFailure() && !missing && !isPathEscape(*current.errorOrNull()))
    return R::failure(*current.errorOrNull());  // unreadable now: leave the intent open for a later retry

  // The intent expects the whole new file text; compare it with the text's
  // own hash (an envelope's content hash is a hash of its payload only).
  if (current.isSuccess() && current.value().textHash == intent.expectedContentHash) {
    CommitReceipt r;
    r.id = newProtocolId(QStringLiteral("rcpt"));
    r.candidateId = request.candidateId;
    r.approvalId = request.approvalId;
    r.idempotencyKey = request.idempotencyKey;
    r.beforeRevision = intent.baseRevision;
    // A file that carries a revision reports its own; for one without, the intent's value is used.
    // With a base revision of 4 that is 5.
    r.afterRevision = current.value().revision.value_or(intent.expectedRevision);
    if (const auto n = normalizeProjectRelativePath(intent.targetPath)) r.affectedPaths = {*n};
    else r.affectedPaths = {intent.targetPath};
    r.committedAt = MicroTime::now();
    r.receiptHash = receiptHash(request.candidateId, request.approvalId, request.idempotencyKey);
    r.afterContentHash = current.value().contentHash;
    // The receipt goes in before the outcome. If the process stops between them, the next retry
    // finds the receipt and succeeds. In the other order the intent would be settled without a
    // receipt, and the retry would meet REVISION_CONFLICT on a file that already holds the change.
    R done = appendReceipt(h, r);
    if (done.isFailure()) return done;
    auto o = h.log->recordOutcome(
        outcomeFor(intent, RecoveryOutcomeType::receiptCompleted, QStringLiteral("stale intent completed on retry")));
    if (o.isFailure()) return R::failure(*o.errorOrNull());
    return done;
  }
  // An empty baseContentHash means the file was absent when proposed, so it matches only a file
  // that is still missing. If a file with other text has appeared there since, this is false and
  // the target is frozen.
  const bool atBase = (current.isSuccess() && !intent.baseContentHash.isEmpty() &&
                       intent.baseContentHash == current.value().contentHash) ||
                      (missing && intent.baseContentHash.isEmpty());
  if (atBase) {
    // Closing the intent lets the next commit with this key take the normal path and record a new
    // one. This call still returns a failure, so the caller has to retry for the change to be
    // written.
    auto o = h.log->recordOutcome(outcomeFor(intent, RecoveryOutcomeType::intentAbandoned,
                                             QStringLiteral("stale intent abandoned at base on retry")));
    if (o.isFailure()) return R::failure(*o.errorOrNull());
    return R::failure(MutationError(QStringLiteral("UNRESOLVED_RECOVERY: intent ") + intent.id +
                                        QStringLiteral(" abandoned at base; retry commit"),
                                    MutationErrorCode::unresolvedRecovery));
  }
  auto o = h.log->recordOutcome(
      outcomeFor(intent, RecoveryOutcomeType::targetFrozen, QStringLiteral("indeterminate target frozen on retry")));
  if (o.isFailure()) return R::failure(*o.errorOrNull());
  return R::failure(MutationError(QStringLiteral("UNRESOLVED_RECOVERY: target ") + intent.targetPath +
                                      QStringLiteral(" is indeterminate and frozen; user decision required"),
                                  MutationErrorCode::unresolvedRecovery));
}

// The order carries the safety of a commit: earlier receipt, approval checks, open intent, drift
// check, new intent, file replace, receipt. A request that fails the approval or drift checks
// leaves neither an intent nor a changed file behind.
MutationResult<CommitReceipt> commitIn(Shared& shared, const ProjectHandle& h, const CommitRequest& request) {
  using R = MutationResult<CommitReceipt>;
  return h.log->exclusive([&]() -> R {
    // A repeated request gets the receipt of the first one. This must precede the other checks,
    // since after a successful commit the file no longer matches its base and the drift check
    // would refuse it.
    if (std::optional<CommitReceipt> earlier = h.log->findReceipt(request.idempotencyKey)) return R::success(*earlier);

    const QList<MutationEvent> events = h.log->eventsFor(request.candidateId);
    if (events.isEmpty())
      return R::failure(coded(QStringLiteral("NOT_FOUND"), QStringLiteral("Candidate not found: ") + request.candidateId));
    const MutationEvent* proposal = lastProposal(events);
    if (!proposal)
      return R::failure(coded(QStringLiteral("NOT_FOUND"), QStringLiteral("No proposal found for: ") + request.candidateId));
    const CandidateChange candidate = CandidateChange::fromJson(proposal->payload);

    std::optional<ApprovalDecision> approval;
    // The approval is picked by the id in the request, and the id is compared in the raw payload
    // first, so only the matching decision is decoded.
    for (auto it = events.crbegin(); it != events.crend(); ++it) {
      if (!isType(*it, event_types::kCandidateApproved)) continue;
      if (jsonString(it->payload, {"id"}) != request.approvalId) continue;
      approval = ApprovalDecision::fromJson(it->payload);
      break;
    }
    if (!approval)
      return R::failure(coded(QStringLiteral("APPROVAL_REQUIRED"),
                              QStringLiteral("APPROVAL_REQUIRED: no matching approval for ") + request.candidateId));
    if (!approval->binds(candidate.actionHash, candidate.baseRevision, canonicalHash(candidate.toJson())))
      return R::failure(coded(QStringLiteral("BINDING_MISMATCH"), QStringLiteral("BINDING_MISMATCH: approval no longer valid")));
    // A refused candidate is never written, whichever decision is named.
    if (!approval->approved || hasRejection(events))
      return R::failure(coded(QStringLiteral("APPROVAL_REQUIRED"),
                              QStringLiteral("APPROVAL_REQUIRED: candidate ") + request.candidateId +
                                  QStringLiteral(" was rejected")));

    auto content = proposal->payload.find("content");
    if (content == proposal->payload.end() || !content->is_string())
      return R::failure(coded(QStringLiteral("PAYLOAD_MISSING"),
                              QStringLiteral("PAYLOAD_MISSING: no content in proposal for ") + request.candidateId));
    const QString text = fromStd(content->get<std::string>());
    // The approval binds the payload hash, not the text stored beside it. Hashing the text again
    // ties what is about to be written to what was approved.
    if (contentHash(text) != candidate.payloadHash)
      return R::failure(coded(QStringLiteral("PAYLOAD_HASH_MISMATCH"),
                              QStringLiteral("PAYLOAD_HASH_MISMATCH: content corrupted for ") + request.candidateId));

    // Must run before the drift check. If an earlier attempt had already replaced the file, its
    // hash differs from the base, and the commit would end in REVISION_CONFLICT instead of getting
    // its receipt.
    for (const CommitIntent& open : h.log->openIntents())
      if (open.idempotencyKey == request.idempotencyKey) return completeStaleIntent(h, request, open);

    const QString& target = candidate.target.projectRelativePath;
    const std::optional<QString> baseHash = jsonOptString(proposal->payload, {"base_hash"});
    const MutationResult<VerifiedFile> now = h.store->readVerified(target);
    const std::optional<QString> currentHash =
        now.isSuccess() ? std::optional<QString>(now.value().contentHash) : std::nullopt;
    // Two empty optionals are equal, so a file absent at proposal and still absent passes. One
    // that appeared meanwhile gives a conflict that reads base=null with the current hash beside
    // it.
    if (currentHash != baseHash)
      return R::failure(MutationError(QStringLiteral("REVISION_CONFLICT: ") + target +
                                          QStringLiteral(" drifted since proposal (base=") + orNull(baseHash) +
                                          QStringLiteral(" current=") + orNull(currentHash) + u')',
                                      MutationErrorCode::revisionConflict));

    CommitIntent intent;
    intent.id = newProtocolId(QStringLiteral("intent"));
    intent.projectId = candidate.projectId;
    intent.candidateId = request.candidateId;
    intent.targetPath = target;
    intent.baseRevision = candidate.baseRevision;
    intent.expectedRevision = candidate.baseRevision + 1;
    // This is the hash of the whole new text, so completeStaleIntent has to compare it with the
    // file's textHash rather than its contentHash.
    intent.expectedContentHash = candidate.payloadHash;
    intent.idempotencyKey = request.idempotencyKey;
    // An absent file is stored as an empty string, which completeStaleIntent reads back as "was
    // not there".
    intent.baseContentHash = baseHash.value_or(QString());
    // The intent must be in the journal before the file is touched. Otherwise a stop after the
    // replace would leave a changed file that no record explains.
    auto recorded = h.log->recordIntent(intent);
    if (recorded.isFailure()) return R::failure(*recorded.errorOrNull());
    shared.step(CommitStep::intentRecorded);

    WritePlan plan;
    plan.transactionId = QStringLiteral("txn-") + request.candidateId;
    PlannedWrite w;
    w.path = target;
    w.content = text;
    w.expectedContentHash = baseHash;
    // A revision is expected only when the file just read carried one; a new file, or one without
    // a revision, has nothing to compare.
    if (now.isSuccess() && now.value().revision) w.expectedRevision = candidate.baseRevision;
    plan.writes = {w};
    const MutationResult<PreparedTransaction> prepared = h.store->prepare(plan);
    if (prepared.isFailure()) {
      // Preparation failed before the replace was attempted, so the intent is closed at once and a
      // retry with the same key starts afresh. If the outcome cannot be recorded, that error is
      // returned instead of the one from prepare.
      auto o = h.log->recordOutcome(outcomeFor(intent, RecoveryOutcomeType::intentAbandoned,
                                               QStringLiteral("prepare failed: ") + prepared.errorOrNull()->message()));
      if (o.isFailure()) return R::failure(*o.errorOrNull());
      return R::failure(*prepared.errorOrNull());
    }
    const MutationResult<ReplaceResult> replaced = h.store->replaceAtomically(prepared.value());
    // No outcome is recorded here, so the intent stays open. The next commit with the same key
    // looks at the file and decides in completeStaleIntent whether the change arrived.
    if (replaced.isFailure()) return R::failure(*replaced.errorOrNull());
    // The file is new and the receipt not yet written: a commit that stops here is the case
    // completeStaleIntent finishes with receiptCompleted.
    shared.step(CommitStep::replaced);

    // The replace reports under the normalised path.
    const QString key = normalizeProjectRelativePath(target).value_or(target);
    CommitReceipt r;
    r.id = newProtocolId(QStringLiteral("rcpt"));
    r.candidateId = request.candidateId;
    r.approvalId = request.approvalId;
    r.idempotencyKey = request.idempotencyKey;
    r.beforeRevision = candidate.baseRevision;
    // Falls back to the next revision when the store reports none for this path: base revision 4
    // gives 5.
    r.afterRevision = replaced.value().revisions.value(key, candidate.baseRevision + 1);
    r.affectedPaths = replaced.value().affectedPaths;
    r.committedAt = replaced.value().committedAt;
    r.receiptHash = receiptHash(request.candidateId, request.approvalId, request.idempotencyKey);
    r.afterContentHash = replaced.value().contentHashes.value(key, candidate.payloadHash);
    return appendReceipt(h, r);
  });
}

// The outer hold spans all three steps, and their own exclusive() calls nest inside it, so no
// other operation on this journal comes between them. The first failure ends the run, and events
// already appended stay in the journal.
MutationResult<CommitReceipt> applyIn(Shared& shared, const ProjectHandle& h, const ChangeRequest& request) {
  using R = MutationResult<CommitReceipt>;
  return h.log->exclusive([&]() -> R {
    MutationResult<CandidateChange> proposed = proposeIn(h, request);
    if (proposed.isFailure()) return R::failure(*proposed.errorOrNull());
    MutationResult<ApprovalDecision> decided = decideIn(
        h, {proposed.value().id, QStringLiteral("user"), true, QStringLiteral("user_direct_edit"), request.projectId});
    if (decided.isFailure()) return R::failure(*decided.errorOrNull());
    // The key is new on each call, so applying the same edit twice makes two separate changes. A
    // caller that needs repeat protection must use commit with a key of its own.
    return commitIn(shared, h,
                    {proposed.value().id, decided.value().id, newProtocolId(QStringLiteral("idem")), request.projectId});
  });
}

}  // namespace

MutationProtocol::MutationProtocol(std::shared_ptr<ProjectRegistryReader> registry, std::shared_ptr<TextFileWriter> writer)
    : resolver_(std::move(registry)), shared_(std::make_shared<Shared>()) {
  // A null writer selects the AtomicTextWriter.
  shared_->writer = writer ? std::move(writer) : std::make_shared<AtomicTextWriter>();
}

void MutationProtocol::setCommitStepHookForTests(std::function<void(CommitStep)> hook) {
  // Taken because a commit on a worker thread may be reading the hook. A step that has already
  // copied the old hook still calls it.
  std::lock_guard<std::mutex> g(shared_->hookMutex);
  shared_->hook = std::move(hook);
}

MutationResult<ProjectHandle> MutationProtocol::openProject(const QString& projectId) const {
  MutationResult<ResolvedProjectRoot> root = resolver_.resolveProjectRoot(projectId);
  if (root.isFailure()) return MutationResult<ProjectHandle>::failure(*root.errorOrNull());
  ProjectHandle h;
  h.root = root.value();
  // Every handle for one root gets the same journal object, so operations started separately still
  // exclude each other. The store is made anew for each call and shares the writer.
  h.log = MutationEventLog::forRoot(h.root.rootPath);
  h.store = std::make_shared<CanonicalFileStore>(h.root.rootPath, shared_->writer);
  return MutationResult<ProjectHandle>::success(std::move(h));
}

// Runs on the calling thread, file access and waiting for the journal included, as do the other
// methods ending in Now.
MutationResult<CandidateChange> MutationProtocol::proposeNow(const ChangeRequest& request) const {
  auto h = openProject(request.projectId);
  if (h.isFailure()) return MutationResult<CandidateChange>::failure(*h.errorOrNull());
  return guarded<CandidateChange>([&] { return proposeIn(h.value(), request); });
}

MutationResult<ApprovalDecision> MutationProtocol::decideNow(const ApprovalRequest& request) const {
  auto h = openProject(request.projectId);
  if (h.isFailure()) return MutationResult<ApprovalDecision>::failure(*h.errorOrNull());
  return guarded<ApprovalDecision>([&] { return decideIn(h.value(), request); });
}

MutationResult<CommitReceipt> MutationProtocol::commitNow(const CommitRequest& request) const {
  auto h = openProject(request.projectId);
  if (h.isFailure()) return MutationResult<CommitReceipt>::failure(*h.errorOrNull());
  return guarded<CommitReceipt>([&] { return commitIn(*shared_, h.value(), request); });
}

MutationResult<CommitReceipt> MutationProtocol::applyUserEditNow(const ChangeRequest& request) const {
  auto h = openProject(request.projectId);
  if (h.isFailure()) return MutationResult<CommitReceipt>::failure(*h.errorOrNull());
  return guarded<CommitReceipt>([&] { return applyIn(*shared_, h.value(), request); });
}

// The request is taken by value because the coroutine goes on after the caller's statement has
// ended. The project is resolved before the worker starts, so an unknown one fails without using a
// thread.
QCoro::Task<MutationResult<CandidateChange>> MutationProtocol::propose(ChangeRequest request) const {
  auto h = openProject(request.projectId);
  if (h.isFailure()) co_return MutationResult<CandidateChange>::failure(*h.errorOrNull());
  // The future is made in a statement of its own: temporaries inside a
  // co_await expression are destroyed twice by g++ 12.
  auto future = QtConcurrent::run([handle = h.value(), request] {
    // guarded runs inside the worker, so an exception becomes an ordinary failure result there and
    // is not carried through the future to the co_await.
    return guarded<CandidateChange>([&] { return proposeIn(handle, request); });
  });
  auto result = co_await future;
  co_return result;
}

QCoro::Task<MutationResult<ApprovalDecision>> MutationProtocol::decide(ApprovalRequest request) const {
  auto h = openProject(request.projectId);
  if (h.isFailure()) co_return MutationResult<ApprovalDecision>::failure(*h.errorOrNull());
  // The future is made in a statement of its own: temporaries inside a
  // co_await expression are destroyed twice by g++ 12.
  auto future = QtConcurrent::run([handle = h.value(), request] {
    return guarded<ApprovalDecision>([&] { return decideIn(handle, request); });
  });
  auto result = co_await future;
  co_return result;
}

QCoro::Task<MutationResult<CommitReceipt>> MutationProtocol::commit(CommitRequest request) const {
  auto h = openProject(request.projectId);
  if (h.isFailure()) co_return MutationResult<CommitReceipt>::failure(*h.errorOrNull());
  // The future is made in a statement of its own: temporaries inside a
  // co_await expression are destroyed twice by g++ 12.
  auto future = QtConcurrent::run([shared = shared_, handle = h.value(), request] {
    // The lambda holds copies of the shared state, handle and request, not this, so the commit can
    // finish after the MutationProtocol is destroyed.
    return guarded<CommitReceipt>([&] { return commitIn(*shared, handle, request); });
  });
  auto result = co_await future;
  co_return result;
}

QCoro::Task<MutationResult<CommitReceipt>> MutationProtocol::applyUserEdit(ChangeRequest request) const {
  auto h = openProject(request.projectId);
  if (h.isFailure()) co_return MutationResult<CommitReceipt>::failure(*h.errorOrNull());
  // The future is made in a statement of its own: temporaries inside a
  // co_await expression are destroyed twice by g++ 12.
  auto future = QtConcurrent::run([shared = shared_, handle = h.value(), request] {
    // Proposal, decision and commit run as one task on one thread, which the journal's recursive
    // mutex needs for the nested holds in applyIn.
    return guarded<CommitReceipt>([&] { return applyIn(*shared, handle, request); });
  });
  auto result = co_await future;
  co_return result;
}

}  // namespace pnd
