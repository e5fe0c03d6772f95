// The skill picker ("@技能"): the switched-on local skills of the registry,
// the answer's order, chosen ids without a row, the empty advice and the
// link to the skill management.
#include "assistant/ui/lists/skill_picker_dialog.h"
#include "lists_rig.h"
#include "skills/skill_registry.h"

#include <QCheckBox>
#include <QLabel>

using namespace pnd;
using namespace pnd::test;

namespace {

// Runs the picker from its opening to its answer by clicking rows, boxes and links, and checks
// separately which registry skills become rows. The helper pick opens the dialog over a fresh
// window, hands the view to a callback that must end the dialog, and then collects the task's
// result. An answer without a value means the picker was left without confirming, which differs
// from a confirmed empty list.
QList<SkillPickRow> rows() {
  return {{QStringLiteral("outline"), QStringLiteral("大纲助手"), QStringLiteral("把零散的想法整理成分卷大纲")},
          {QStringLiteral("polish"), QStringLiteral("润色"), QStringLiteral("只改语病，不动情节")},
          {QStringLiteral("names"), QStringLiteral("起名"), QString()}};
}

// Opens the picker over a window, lets `act` press its controls, and gives
// the answer.
std::optional<QStringList> pick(QList<SkillPickRow> list, QStringList chosen,
                                const std::function<void(SkillPickerView*)>& act, int* manages = nullptr) {
  ThemedWindow window;
  // The counter is optional, so a null pointer is skipped. When given, it must outlive this call,
  // since the manage action may run after the answer has arrived.
  auto task = showSkillPicker(window.top.get(), std::move(list), std::move(chosen), [manages] {
    if (manages) ++*manages;
  });
  SkillPickerView* view = nullptr;
  EXPECT_TRUE(waitUntil([&] { return (view = named<SkillPickerView>(QStringLiteral("skill-picker-sheet"))); }));
  // ASSERT macros can't be used in a function that returns a value, so the failed expectation
  // above goes on to here and this guard keeps act from a null view.
  if (!view) return std::nullopt;
  // act has to press confirm or the manage link; otherwise nothing completes the task awaited
  // next.
  act(view);
  std::optional<QStringList> answer = runTask(std::move(task));
  // Lets posted events run while the window still exists.
  QCoreApplication::processEvents();
  return answer;
}

}  // namespace

TEST(SkillPicker, AnswerOrderAndTicks) {
  struct Case {
    const char* name;
    QStringList chosen;
    QStringList taps;  // row ids tapped in order ("!" + id: its check box)
    QStringList expected;
  };
  // The answer follows the time of choosing, not the rows. With polish chosen before, tapping
  // names and then outline gives polish, names, outline, although the rows run outline, polish,
  // names.
  const Case cases[] = {
      {"nothing ticked", {}, {}, {}},
      {"earlier choices first, then new ticks in order",
       {QStringLiteral("polish")},
       {QStringLiteral("names"), QStringLiteral("!outline")},
       {QStringLiteral("polish"), QStringLiteral("names"), QStringLiteral("outline")}},
      {"unticking an earlier choice", {QStringLiteral("polish"), QStringLiteral("outline")}, {QStringLiteral("polish")},
       {QStringLiteral("outline")}},
      {"a chosen id without a row stays", {QStringLiteral("gone")}, {QStringLiteral("names")},
       {QStringLiteral("gone"), QStringLiteral("names")}},
  };
  for (const Case& c : cases) {
    const std::optional<QStringList> answer = pick(rows(), c.chosen, [&](SkillPickerView* view) {
      for (const QString& t : c.taps) {
        // One tap on the box must count once, just like a tap on its row; if the row toggled as
        // well, the two would cancel out.
        if (t.startsWith(u'!')) clickOn(named(QStringLiteral("skill-pick-check-") + t.mid(1), view));
        else clickOn(named(QStringLiteral("skill-pick-") + t, view));
      }
      for (const SkillPickRow& r : rows()) {
        // Boxes and selection must agree after the taps. An id without a row, such as "gone", has
        // no box and is covered only by the final comparison.
        EXPECT_EQ(named<QCheckBox>(QStringLiteral("skill-pick-check-") + r.id, view)->isChecked(),
                  view->selection().contains(r.id))
            << c.name;
      }
      clickOn(named(QStringLiteral("skill-picker-confirm"), view));
    });
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(*answer, c.expected) << c.name;
  }
}

TEST(SkillPicker, NoSkillsShowsAdviceAndKeepsTheChoice) {
  const std::optional<QStringList> answer = pick({}, {QStringLiteral("off-skill")}, [](SkillPickerView* view) {
    auto* advice = named<QLabel>(QStringLiteral("skill-picker-empty"), view);
    // A failed assertion leaves only this lambda, before confirm is clicked.
    ASSERT_NE(advice, nullptr);
    EXPECT_EQ(advice->text(), QStringLiteral("现在没有启用中的技能。\n去「设置 → skill技能管理」看看。"));
    clickOn(named(QStringLiteral("skill-picker-confirm"), view));
  });
  // Equal only if the answer has a value: the chosen id survives a confirm even with no row to
  // show it.
  EXPECT_EQ(answer, QStringList{QStringLiteral("off-skill")});
}

TEST(SkillPicker, TheManageLinkClosesThenOpensTheSettings) {
  int manages = 0;
  const std::optional<QStringList> answer = pick(
      rows(), {}, [](SkillPickerView* view) { clickOn(named(QStringLiteral("skill-picker-manage"), view)); }, &manages);
  EXPECT_FALSE(answer.has_value());
  // The settings action may come after the dialog's answer, so the count is waited for instead of
  // read at once.
  EXPECT_TRUE(waitUntil([&] { return manages == 1; }));
}

TEST(SkillPicker, RowsAreTheSwitchedOnLocalSkills) {
  TempHome home;
  SkillRegistry registry([&home]() -> std::optional<QString> { return home.documents(); });
  // The built-in skills are registered as well but missing from the expected ids, so the result
  // also shows that they get no row.
  registry.registerBuiltIns();
  for (const char* id : {"alpha", "beta"}) {
    registry.registerSkill(SkillEntry::fromLocal(LocalSkill(
        SkillDocument{QString::fromUtf8(id), QStringLiteral("技能"), QStringLiteral("说明"), QStringLiteral("正文")}, {})));
  }
  // alpha is left as registered and still gets a row, so a local skill counts as switched on until
  // it is disabled.
  runTask(registry.setSkillEnabled(QStringLiteral("beta"), false));
  QStringList ids;
  for (const SkillPickRow& r : skillPickRows(registry)) ids << r.id;
  EXPECT_EQ(ids, QStringList{QStringLiteral("alpha")});
}

TEST(SkillPicker, Screenshots) {
  for (const ShotVariant& v : kShotVariants) {
    ThemedWindow window(v.dark, v.size());
    QList<SkillPickRow> list = rows();
    list << SkillPickRow{QStringLiteral("long"), QStringLiteral("长描述的技能"),
                         QStringLiteral("这一段描述写得特别长，用来看两行之后会不会被省略号截断，"
                                        "后面还有很多很多字，一直写到第三行也写不完，看看显示得对不对。")};
    auto task = showSkillPicker(window.top.get(), list, {QStringLiteral("polish")}, {});
    SkillPickerView* view = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (view = named<SkillPickerView>(QStringLiteral("skill-picker-sheet"))); }));
    window.shoot(QStringLiteral("lists-skill-picker") + v.suffix());
    clickOn(named(QStringLiteral("skill-picker-confirm"), view));
    // Confirming without a tap hands the earlier choice back unchanged.
    EXPECT_EQ(runTask(std::move(task)), QStringList{QStringLiteral("polish")});
  }
}
