// The draft review the workspace keeps: the decision completed once with
// the writer's choice, the cancel notice, and the world-rules placeholder
// while its run is under way.
#include "projects/workspace/draft_review.h"

#include <QList>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

PreviewDraft reviewedWorldDraft(QString reasoning = {}) {
  return {QStringLiteral("世界观"), QStringLiteral("# 世界观\n\n九州分为三域。"), std::move(reasoning),
          QStringLiteral("小说资料/世界观.md")};
}

}  // namespace

TEST(DraftReviewState, FinishingTheReview) {
  struct Case {
    const char* name;
    bool withDecision;
    bool running;
    bool adopt;
    std::optional<bool> decided;
    std::optional<QString> notice;
    bool barAfter;  // a draft is still shown (the placeholder)
  };
  const Case cases[] = {
      {"cancel", true, false, false, false, DraftReviewState::cancelNotice(), false},
      {"confirm", true, false, true, true, std::nullopt, false},
      {"cancel without a decision forgets the run", false, true, false, std::nullopt, DraftReviewState::cancelNotice(),
       false},
      {"confirm while the world-rules run still runs", false, true, true, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    DraftReviewState state;
    std::optional<bool> decided;
    state.setRun(DraftRunView{c.running, {}});
    if (c.withDecision) state.present(reviewedWorldDraft(), [&decided](bool adopt) { decided = adopt; });
    else state.present(reviewedWorldDraft(), {});
    EXPECT_EQ(state.finish(c.adopt), c.notice) << c.name;
    EXPECT_EQ(decided, c.decided) << c.name;
    EXPECT_FALSE(state.pending()) << c.name;
    EXPECT_EQ(state.shownDraft().has_value(), c.barAfter) << c.name;
    if (c.barAfter) {
      EXPECT_EQ(*state.shownDraft(), DraftReviewState::worldRulesPlaceholder());
    }
  }
}

TEST(DraftReviewState, PlaceholderAndReplacedDrafts) {
  DraftReviewState state;
  EXPECT_FALSE(state.shownDraft().has_value());
  state.setRun(DraftRunView{true, {}});
  ASSERT_TRUE(state.shownDraft().has_value());
  EXPECT_EQ(state.shownDraft()->title, QStringLiteral("世界规则"));
  EXPECT_EQ(state.shownDraft()->targetPath, QStringLiteral("小说资料/世界观.md"));
  EXPECT_TRUE(state.shownDraft()->content.isEmpty());
  // A second draft while the first waits: the first producer hears no,
  // exactly once, instead of waiting for ever.
  QList<bool> first, second;
  state.present(reviewedWorldDraft(), [&first](bool a) { first << a; });
  state.present(reviewedWorldDraft(QStringLiteral("想")), [&second](bool a) { second << a; });
  EXPECT_EQ(first, QList<bool>{false});
  state.finish(true);
  state.finish(true);
  EXPECT_EQ(first, QList<bool>{false});
  EXPECT_EQ(second, QList<bool>{true});
}
