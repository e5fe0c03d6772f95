// The child side of the multi-process tests: this program re-run with
// PND_PROTOCOL_CHILD set. It announces "READY" on its standard output when it
// reaches the point where the parent kills it, and then holds still.
#include "protocol_support.h"

#include "writing/protocol/mutation_protocol.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

using namespace pnd;

namespace {

QString env(const char* name) { return qEnvironmentVariable(name); }

// The endl flushes the word at once, so a parent reading through a pipe can act on it while this
// process stays alive. pause() returns after a handled signal, hence the endless loop. As the
// function never returns, a caller stopped inside a hook keeps its half-done state until the kill.
[[noreturn]] void readyAndHold() {
  std::cout << "READY" << std::endl;
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

TEST(ProtocolChild, Run) {
  const QString mode = env("PND_PROTOCOL_CHILD");
  if (mode.isEmpty()) GTEST_SKIP() << "only runs as a child of the multi-process tests";
  const QString root = env("PND_CHILD_ROOT");

  if (mode == QStringLiteral("torn")) {
    auto log = MutationEventLog::forRoot(root);
    // The hook runs inside append with the line only partly in the file, so the kill leaves a tail
    // with no line feed. The FAIL below is reached only if the hook was not called.
    log->setTestHooks({[] { readyAndHold(); }});
    MutationEvent e;
    e.eventId = QStringLiteral("evt-torn");
    e.eventType = QStringLiteral("candidate_proposed");
    e.aggregateId = QStringLiteral("cand-torn");
    e.payload = Json::object({{"content", std::string(4000, 'x')}});
    (void)log->append(e);
    FAIL() << "the hook should have held the child";
  } else if (mode == QStringLiteral("append")) {
    auto log = MutationEventLog::forRoot(root);
    const int count = env("PND_CHILD_COUNT").toInt();
    const QString prefix = env("PND_CHILD_PREFIX");
    for (int i = 0; i < count; ++i) {
      MutationEvent e;
      // The prefix keeps the ids of children running side by side apart (evt-a-0, evt-b-0). With
      // equal ids the journal would skip the second event as a duplicate, and the parent's count
      // would come out short.
      e.eventId = QStringLiteral("evt-%1-%2").arg(prefix).arg(i);
      e.eventType = QStringLiteral("candidate_approved");
      e.aggregateId = prefix;
      e.payload = Json::object({{"n", i}, {"by", toStd(prefix)}});
      ASSERT_TRUE(log->append(e).isSuccess());
    }
  } else if (mode == QStringLiteral("commit")) {
    auto registry = std::make_shared<test::FakeRegistry>();
    registry->add(env("PND_CHILD_PROJECT"), root);
    MutationProtocol protocol(registry);
    const bool atIntent = env("PND_CHILD_STEP") == QStringLiteral("intent");
    protocol.setCommitStepHookForTests([atIntent](MutationProtocol::CommitStep s) {
      // Both sides are booleans. With PND_CHILD_STEP "intent" the child holds at intentRecorded;
      // with another value, or none, it passes that step and holds at the first different one the
      // protocol reports.
      if ((s == MutationProtocol::CommitStep::intentRecorded) == atIntent) readyAndHold();
    });
    (void)protocol.commitNow({env("PND_CHILD_CANDIDATE"), env("PND_CHILD_APPROVAL"), env("PND_CHILD_KEY"),
                              env("PND_CHILD_PROJECT")});
    FAIL() << "the hook should have held the child";
  } else if (mode == QStringLiteral("decide-commit")) {
    auto registry = std::make_shared<test::FakeRegistry>();
    const QString project = env("PND_CHILD_PROJECT");
    registry->add(project, root);
    MutationProtocol protocol(registry);
    // No hook in this mode: the child decides and commits to the end, handing the id of its fresh
    // decision to the commit as the approval.
    const auto d = protocol.decideNow({env("PND_CHILD_CANDIDATE"), QStringLiteral("user"), true,
                                       QStringLiteral("user_direct_edit"), project});
    ASSERT_TRUE(d.isSuccess()) << d.errorOrNull()->message().toStdString();
    const auto r = protocol.commitNow({env("PND_CHILD_CANDIDATE"), d.value().id, env("PND_CHILD_KEY"), project});
    ASSERT_TRUE(r.isSuccess()) << r.errorOrNull()->message().toStdString();
    EXPECT_TRUE(MutationEventLog::forRoot(root)->problems().isEmpty());
  } else {
    // A mistyped mode has to fail here, or the child would pass without having done anything.
    FAIL() << "unknown child mode " << mode.toStdString();
  }
}
