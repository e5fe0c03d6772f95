#pragma once

// The only path by which canonical project files change: a change is
// proposed (with its complete content kept in the journal), decided (bound to
// the exact candidate by hashes) and committed: a write-ahead intent, a drift
// check, an atomic replace with read-back and a receipt, each step appended
// to the novel's change journal. A commit retried with the same idempotency
// key returns the earlier receipt, and an intent left open by an interrupted
// commit is settled on the retry.
//
// The protocol keeps no state of its own: every operation resolves the novel
// afresh and reads what it needs from the journal. One operation runs at a
// time per novel (the journal is held for the whole operation, against other
// threads and other processes).

#include "core/mutation_result.h"
#include "writing/protocol/canonical_file_store.h"
#include "writing/protocol/mutation_event_log.h"
#include "writing/protocol/mutation_records.h"
#include "writing/protocol/project_root_resolver.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

namespace pnd {

struct ProjectHandle {
  ResolvedProjectRoot root;
  std::shared_ptr<MutationEventLog> log;
  std::shared_ptr<CanonicalFileStore> store;
};

class MutationProtocol {
 public:
  // `writer` is the application's atomic file writer; by default the
  // stand-alone AtomicTextWriter.
  explicit MutationProtocol(std::shared_ptr<ProjectRegistryReader> registry,
                            std::shared_ptr<TextFileWriter> writer = {});

  const ProjectRootResolver& resolver() const { return resolver_; }

  // The novel's journal and a new file store on its registered folder.
  MutationResult<ProjectHandle> openProject(const QString& projectId) const;

  // The registry is read on the calling thread; the journal and file work
  // runs on a worker thread and the result comes back to the caller's loop.
  QCoro::Task<MutationResult<CandidateChange>> propose(ChangeRequest request) const;
  QCoro::Task<MutationResult<ApprovalDecision>> decide(ApprovalRequest request) const;
  QCoro::Task<MutationResult<CommitReceipt>> commit(CommitRequest request) const;
  // Propose, decide (the writer, approved, "user_direct_edit") and commit
  // with a fresh idempotency key, for a change the writer made or confirmed.
  QCoro::Task<MutationResult<CommitReceipt>> applyUserEdit(ChangeRequest request) const;

  // The same operations, done on the calling thread.
  MutationResult<CandidateChange> proposeNow(const ChangeRequest& request) const;
  MutationResult<ApprovalDecision> decideNow(const ApprovalRequest& request) const;
  MutationResult<CommitReceipt> commitNow(const CommitRequest& request) const;
  MutationResult<CommitReceipt> applyUserEditNow(const ChangeRequest& request) const;

  // Tests stop a commit at these points (a child process is killed there).
  enum class CommitStep { intentRecorded, replaced };
  void setCommitStepHookForTests(std::function<void(CommitStep)> hook);

  struct Shared;

 private:
  ProjectRootResolver resolver_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace pnd
