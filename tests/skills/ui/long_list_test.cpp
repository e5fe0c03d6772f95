// The skills page over a thousand skills: rows are made only near the view,
// a search moves and hides the rows already made instead of making them
// again, rows scrolled into sight work like the first ones, a refresh is one
// pass over the list, and a live change of the looks keeps every row whole.
#include "page_rig.h"

#include "shell/ui/controls.h"
#include "skills/local_skill_loader.h"
#include "skills/skill_registry.h"
#include "skills/ui/skill_management_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <algorithm>

using namespace pnd;
using namespace pnd::test;

namespace {

constexpr int kMany = 1000;
// Rows near a 720 or 900 high view: a couple of screens' worth, never the
// whole list.
constexpr int kNearView = 80;

QString manyId(int i) { return QStringLiteral("skill-%1").arg(i, 4, 10, QLatin1Char('0')); }

class SkillPageLongList : public SkillPageTest {
 protected:
  void putMany() {
    for (int i = 0; i < kMany; ++i)
      putSkill(manyId(i), QStringLiteral("---\nname: 技能 %1\ndescription: 第 %1 个技能的简介\n---\n正文\n").arg(i).toUtf8());
  }
  // The row widgets that exist, by id.
  QHash<QString, QWidget*> made() const {
    QHash<QString, QWidget*> out;
    for (QWidget* w : top.findChildren<QWidget*>())
      if (w->objectName().startsWith(QStringLiteral("skill-row-"))) out.insert(w->objectName().mid(10), w);
    return out;
  }
  QStringList visibleIds() const {
    QStringList ids;
    const QHash<QString, QWidget*> rows = made();
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
      if (it.value()->isVisible()) ids << it.key();
    ids.sort();
    return ids;
  }
  QScrollBar* bar() const { return key<QScrollArea>(QStringLiteral("skill-page-scroll"))->verticalScrollBar(); }
  void scrollTo(int value) {
    bar()->setValue(value);
    settle();
  }
  // To the very end, however the page's length settles meanwhile.
  void scrollToEnd() {
    for (int i = 0; i < 5 && bar()->value() != bar()->maximum(); ++i) scrollTo(bar()->maximum());
    if (bar()->value() == 0) scrollTo(bar()->maximum());
  }
  // The page's layout runs, then the rows are placed where it put them.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // The rows that overlap the visible part of the page.
  QStringList inSight() const {
    QWidget* viewport = key<QScrollArea>(QStringLiteral("skill-page-scroll"))->viewport();
    QStringList ids;
    const QHash<QString, QWidget*> rows = made();
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
      QWidget* w = it.value();
      if (!w->isVisible()) continue;
      const QRect r(w->mapTo(viewport, QPoint(0, 0)), w->size());
      if (r.intersects(viewport->rect())) ids << it.key();
    }
    ids.sort();
    return ids;
  }
};

TEST_F(SkillPageLongList, OnlyRowsNearTheViewAreMade) {
  putMany();
  start();
  const int total = int(skills.registry->skills().size());
  ASSERT_EQ(total, kMany + 6);
  EXPECT_EQ(key<QLabel>(QStringLiteral("skill-count-line"))->text(), QStringLiteral("共 %1 个 · 启用 %1 个").arg(total));
  EXPECT_GT(page->rowWidgetCount(), 5);
  EXPECT_LT(page->rowWidgetCount(), kNearView);
  EXPECT_EQ(page->rowWidgetCount(), made().size());
  EXPECT_TRUE(made().contains(manyId(0)));
  EXPECT_FALSE(made().contains(manyId(kMany - 1)));
  // The page is as long as the whole list all the same.
  EXPECT_GT(bar()->maximum(), kMany * 40);

  // The last rows are made when scrolled into sight, and only rows near
  // them with them.
  const int before = page->rowWidgetCount();
  scrollTo(bar()->maximum());
  EXPECT_TRUE(inSight().contains(QStringLiteral("style-distiller")));
  EXPECT_TRUE(made().value(manyId(kMany - 1)) && made().value(manyId(kMany - 1))->isVisible());
  EXPECT_LT(page->rowWidgetCount(), before + kNearView);
  // Rows left behind are hidden, not laid over the ones in sight.
  for (const QString& id : visibleIds()) EXPECT_FALSE(id == manyId(0)) << "row 0 still shown at the end";
}

// Scrolled from the top to the end a screen at a time, the page keeps the
// rows near the view only: those left far behind are dropped, and made
// again when the writer comes back to them.
TEST_F(SkillPageLongList, RowsFarOutOfViewAreDropped) {
  putMany();
  start();
  QWidget* viewport = key<QScrollArea>(QStringLiteral("skill-page-scroll"))->viewport();
  int most = 0;
  for (int guard = 0; guard < 400 && bar()->value() < bar()->maximum(); ++guard) {
    scrollTo(std::min(bar()->maximum(), bar()->value() + viewport->height()));
    most = std::max(most, page->rowWidgetCount());
  }
  EXPECT_EQ(bar()->value(), bar()->maximum());
  EXPECT_TRUE(inSight().contains(QStringLiteral("style-distiller")));
  EXPECT_FALSE(made().contains(manyId(0)));
  EXPECT_LT(most, 2 * kNearView);
  EXPECT_LT(page->rowWidgetCount(), 2 * kNearView);
  // Back at the top, the first rows are there again and work.
  scrollTo(0);
  ASSERT_TRUE(made().value(manyId(0)));
  EXPECT_TRUE(made().value(manyId(0))->isVisible());
  EXPECT_FALSE(made().contains(manyId(kMany - 1)));
}

// However few rows are made at a time, each of the thousand is there for
// the writer: scrolled top to end, every row comes into sight, with its own
// name, none laid over another.
TEST_F(SkillPageLongList, EveryRowComesIntoSightWhenScrolledTo) {
  putMany();
  start();
  QWidget* viewport = key<QScrollArea>(QStringLiteral("skill-page-scroll"))->viewport();
  QSet<QString> seen;
  auto look = [&] {
    QList<QWidget*> shown;
    for (const QString& id : inSight()) {
      seen.insert(id);
      QWidget* row = made().value(id);
      shown << row;
      const QString title = skills.registry->find(id) ? skillDisplayName(*skills.registry->find(id)) : QString();
      bool named = false;
      for (auto* l : row->findChildren<QLabel*>())
        if (l->text() == title) named = true;
      EXPECT_TRUE(named) << id.toStdString() << " does not show its name";
    }
    std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
    for (int k = 1; k < shown.size(); ++k) {
      if (shown[k]->parentWidget() == shown[k - 1]->parentWidget()) {
        EXPECT_GE(shown[k]->y(), shown[k - 1]->y() + shown[k - 1]->height());
      }
    }
  };
  look();
  for (int guard = 0; guard < 1000 && bar()->value() < bar()->maximum(); ++guard) {
    // A little less than a screen, so no row slips between two looks.
    scrollTo(std::min(bar()->maximum(), bar()->value() + viewport->height() * 3 / 4));
    look();
  }
  EXPECT_EQ(bar()->value(), bar()->maximum());
  QStringList missing;
  for (const SkillEntry& e : skills.registry->skills())
    if (!seen.contains(e.id)) missing << e.id;
  EXPECT_TRUE(missing.isEmpty()) << missing.size() << " rows never in sight, e.g. " << missing.value(0).toStdString();
  EXPECT_LT(page->rowWidgetCount(), 2 * kNearView);
}

TEST_F(SkillPageLongList, ASearchKeystrokeKeepsTheRowsMade) {
  putMany();
  start();
  const int builds = page->rowBuilds();
  const QHash<QString, QWidget*> first = made();
  auto* search = key<QLineEdit>(QStringLiteral("skill-search"));

  // "技能 9" then "技能 99": each keystroke leaves every made row the same
  // widget, and the matching rows come to the top where they are made.
  search->setText(QStringLiteral("技能 9"));
  settle();
  QTest::keyClicks(search, QStringLiteral("9"));
  settle();
  EXPECT_EQ(page->rowBuilds(), builds);
  const QHash<QString, QWidget*> searched = made();
  for (auto it = first.cbegin(); it != first.cend(); ++it) EXPECT_EQ(searched.value(it.key()), it.value()) << it.key().toStdString();
  QStringList expected{manyId(99)};
  for (int i = 990; i < 1000; ++i) expected << manyId(i);
  // The matching rows from the first, as far down as the rows near the view
  // go; the rest come when scrolled to.
  const QStringList visible = visibleIds();
  ASSERT_GE(visible.size(), 5);
  EXPECT_EQ(visible, expected.mid(0, visible.size()));
  EXPECT_EQ(inSight(), visible.mid(0, inSight().size()));
  EXPECT_TRUE(key<QLabel>(QStringLiteral("skill-count-line"))->text().endsWith(QStringLiteral(" · 显示 11 个")));
  EXPECT_TRUE(key(QStringLiteral("skill-builtin-empty"))->isVisible());
  // The shown rows follow one another from the list's top, none over another.
  QList<QWidget*> shown;
  for (const QString& id : visible) shown << made().value(id);
  for (int k = 1; k < shown.size(); ++k) EXPECT_GE(shown[k]->y(), shown[k - 1]->y() + shown[k - 1]->height()) << k;
  EXPECT_EQ(shown.first()->y(), 0);
  scrollTo(bar()->maximum());
  EXPECT_TRUE(inSight().contains(manyId(999)));
  EXPECT_EQ(page->rowBuilds(), builds);
  scrollTo(0);

  // Emptied again: the first rows are back, the very widgets of the start.
  click(key<QAbstractButton>(QStringLiteral("skill-filter-clear")));
  settle();
  EXPECT_EQ(page->rowBuilds(), builds);
  EXPECT_EQ(made().value(manyId(0)), first.value(manyId(0)));
  EXPECT_TRUE(first.value(manyId(0))->isVisible());
  // A row made for the search and now far down is not shown: hidden, or
  // dropped once out of reach of the view.
  EXPECT_TRUE(!made().value(manyId(995)) || !made().value(manyId(995))->isVisible());
  EXPECT_LT(page->rowWidgetCount(), 2 * kNearView);
  EXPECT_EQ(key<QLabel>(QStringLiteral("skill-count-line"))->text(), QStringLiteral("共 %1 个 · 启用 %1 个").arg(kMany + 6));
}

// Typing a search back and forth ("技能 1", "技能 12", again and again)
// shows the same row widgets each time: rows one search puts far down the
// list and the next brings to the top are kept, not dropped and made anew
// at every keystroke.
TEST_F(SkillPageLongList, TypingASearchBackAndForthMakesNoRowAgain) {
  putMany();
  start();
  auto* search = key<QLineEdit>(QStringLiteral("skill-search"));
  auto type = [&](const QString& text) {
    search->setText(text);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  type(QStringLiteral("技能 1"));
  type(QStringLiteral("技能 12"));
  // "技能 12" and "技能 120" …: the first of them near the top now.
  const QStringList twelve = visibleIds();
  ASSERT_GE(twelve.size(), 5) << twelve.join(u' ').toStdString();
  EXPECT_TRUE(twelve.contains(manyId(120)));
  QHash<QString, QPointer<QWidget>> first;
  for (const QString& id : twelve) first.insert(id, made().value(id));
  for (int round = 0; round < 3; ++round) {
    type(QStringLiteral("技能 1"));
    EXPECT_TRUE(inSight().contains(manyId(1)));
    type(QStringLiteral("技能 12"));
    EXPECT_EQ(visibleIds(), twelve);
  }
  for (auto it = first.cbegin(); it != first.cend(); ++it) {
    EXPECT_FALSE(it.value().isNull()) << it.key().toStdString() << " was dropped";
    EXPECT_EQ(made().value(it.key()), it.value().data()) << it.key().toStdString() << " was made again";
  }
}

TEST_F(SkillPageLongList, RowsScrolledIntoSightWork) {
  putMany();
  start();
  // An edit running on the first row: rows that come into sight meanwhile
  // wait with the others, their switches do not.
  click(key<QAbstractButton>(QStringLiteral("skill-edit-") + manyId(0)));
  ASSERT_TRUE(waitShown<QWidget>(QStringLiteral("skill-editor-dialog")));
  scrollTo(bar()->maximum() / 2);
  const QStringList middle = inSight();
  ASSERT_FALSE(middle.isEmpty());
  const QString mid = middle.first();
  ASSERT_TRUE(mid.startsWith(QStringLiteral("skill-0"))) << mid.toStdString();
  EXPECT_FALSE(key<QAbstractButton>(QStringLiteral("skill-delete-") + mid)->isEnabled());
  EXPECT_TRUE(key<QAbstractButton>(QStringLiteral("skill-switch-") + mid)->isEnabled());
  click(waitShown<QAbstractButton>(QStringLiteral("skill-editor-cancel")));
  ASSERT_TRUE(waitUntil([&] { return !page->busySkillId(); }));
  EXPECT_TRUE(key<QAbstractButton>(QStringLiteral("skill-delete-") + mid)->isEnabled());

  // The last row's switch and export work where it was scrolled to.
  scrollToEnd();
  const QString last = manyId(kMany - 1);
  ASSERT_TRUE(inSight().contains(last)) << inSight().join(u' ').toStdString() << " value " << bar()->value() << "/" << bar()->maximum();
  const int at = bar()->value();
  click(key<QAbstractButton>(QStringLiteral("skill-switch-") + last));
  ASSERT_TRUE(waitUntil([&] { return lastNotice() == QStringLiteral("已关闭「技能 999」，AI 不会再选它"); })) << lastNotice().toStdString();
  EXPECT_FALSE(skills.registry->isSkillEnabled(last));
  settle();
  EXPECT_FALSE(key<QAbstractButton>(QStringLiteral("skill-switch-") + last)->isChecked());
  EXPECT_EQ(bar()->value(), at) << "the page stays where the writer is";
  EXPECT_TRUE(inSight().contains(last));
  EXPECT_EQ(key<QLabel>(QStringLiteral("skill-count-line"))->text(),
            QStringLiteral("共 %1 个 · 启用 %2 个").arg(kMany + 6).arg(kMany + 5));

  const QString out = home.root() + QStringLiteral("/backup");
  picks.push_back(out);
  click(key<QAbstractButton>(QStringLiteral("skill-export-one-") + last));
  ASSERT_TRUE(waitUntil([&] { return lastNotice().startsWith(QStringLiteral("已导出 1 个 skill")); })) << lastNotice().toStdString();
  EXPECT_TRUE(QFileInfo(out + u'/' + last + QStringLiteral("/SKILL.md")).isFile());

  // "未开启" finds the switched-off row and only it.
  click(key<QAbstractButton>(QStringLiteral("skill-filter-disabled")));
  settle();
  EXPECT_EQ(visibleIds(), QStringList{last});
  EXPECT_EQ(inSight(), QStringList{last});
}

TEST_F(SkillPageLongList, ARefreshIsOnePassOverTheList) {
  putMany();
  start();
  const int builds = page->rowBuilds();
  click(key<QAbstractButton>(QStringLiteral("skill-refresh")));
  ASSERT_TRUE(waitUntil([&] { return !page->refreshing() && lastNotice().startsWith(QStringLiteral("刷新完成：")); }))
      << lastNotice().toStdString();
  EXPECT_EQ(page->rowBuilds(), builds + 1);
  // Nothing changed on disk: every row made before is the same widget.
  EXPECT_LT(page->rowWidgetCount(), kNearView);
}

TEST_F(SkillPageLongList, ALiveChangeOfTheLooksKeepsEveryRowWhole) {
  putMany();
  start();
  auto whole = [&] {
    const QHash<QString, QWidget*> rows = made();
    for (QWidget* w : rows)
      if (w->isVisible() && w->height() < w->sizeHint().height()) return false;
    return true;
  };
  EXPECT_TRUE(whole());
  const int height = made().value(manyId(0))->height();
  // Larger small texts, then the dark theme, while the page is shown.
  settings.appearance().smallFontSize = 20;
  theme.refresh();
  settle();
  EXPECT_GT(made().value(manyId(0))->height(), height);
  EXPECT_TRUE(whole());
  settings.setThemeMode(ThemeMode::dark);
  theme.refresh();
  settle();
  EXPECT_TRUE(whole());
  scrollTo(bar()->maximum() / 3);
  EXPECT_TRUE(whole());
  QList<QWidget*> sight;
  for (const QString& id : inSight()) sight << made().value(id);
  std::sort(sight.begin(), sight.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  for (int k = 1; k < sight.size(); ++k) {
    if (sight[k]->parentWidget() != sight[k - 1]->parentWidget()) continue;
    EXPECT_GE(sight[k]->y(), sight[k - 1]->y() + sight[k - 1]->height()) << k;
  }
}

TEST(SkillPagePictures, ALongListScrolledFilteredAndRestyled) {
  for (const bool dark : {false, true})
    for (const int width : {1024, 1440}) {
      auto rig = std::make_unique<SkillPageShots>();
      rig->SetUp();
      for (int i = 0; i < kMany; ++i)
        rig->putSkill(manyId(i), QStringLiteral("---\nname: 技能 %1\ndescription: 第 %1 个技能的简介%2\n---\n正文\n")
                                     .arg(i)
                                     .arg(i % 3 == 0 ? QStringLiteral("：把段落改得更顺，保留原意；一次只改一小段，改完列出改了什么，"
                                                                      "再把改动前后的两段并排给作者看，让作者挑一个留下。")
                                                     : QString())
                                     .toUtf8());
      rig->putSkill(QStringLiteral("zz-bare"), "# 只有标题的技能\n");
      rig->start(dark, width);
      const QString suffix = QStringLiteral("-%1-%2").arg(width).arg(dark ? "dark" : "light");
      auto shot = [&](const QString& name) {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        return rig->shoot(name);
      };
      EXPECT_TRUE(shot(QStringLiteral("many") + suffix));
      auto* bar = rig->key<QScrollArea>(QStringLiteral("skill-page-scroll"))->verticalScrollBar();
      bar->setValue(bar->maximum() / 2);
      EXPECT_TRUE(shot(QStringLiteral("many-scrolled") + suffix));
      bar->setValue(bar->maximum());
      EXPECT_TRUE(shot(QStringLiteral("many-end") + suffix));
      bar->setValue(0);
      rig->key<QLineEdit>(QStringLiteral("skill-search"))->setText(QStringLiteral("技能 99"));
      EXPECT_TRUE(shot(QStringLiteral("many-filtered") + suffix));
      click(rig->key<QAbstractButton>(QStringLiteral("skill-filter-clear")));
      for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
      bar->setValue(bar->maximum() / 4);
      // The other theme, switched while the page is shown.
      rig->settings.setThemeMode(dark ? ThemeMode::light : ThemeMode::dark);
      rig->theme.refresh();
      EXPECT_TRUE(shot(QStringLiteral("many-switched") + suffix));
      rig->TearDown();
    }
}

}  // namespace
