#include "projects/workspace/project_tabs.h"
#include "projects/workspace/project_files_signal.h"
#include "projects/ui/project_switcher.h"

#include "qt_wait.h"

#include <QCoro/QCoroFuture>
#include <QMetaMethod>
#include <QPromise>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace pnd;
using namespace pnd::test;

namespace {

// A cover store whose loads finish when the test says so.
struct ManualCovers {
  struct Call {
    QString root, title;
    std::shared_ptr<QPromise<QImage>> promise;
  };
  std::vector<Call> calls;

  static QCoro::Task<std::optional<QImage>> awaitImage(QFuture<QImage> future) {
    const QImage image = co_await future;
    if (image.isNull()) co_return std::nullopt;
    co_return image;
  }
  CoverLoader loader() {
    return [this](QString root, QString title) {
      auto promise = std::make_shared<QPromise<QImage>>();
      promise->start();
      calls.push_back({root, title, promise});
      return awaitImage(promise->future());
    };
  }
  void finish(size_t i, QColor color) {
    QImage image(54, 72, QImage::Format_ARGB32);
    image.fill(color);
    calls[i].promise->addResult(image);
    calls[i].promise->finish();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
};

// Novel tabs that tell whether anyone still listens to them.
struct WatchedTabs : ProjectTabs {
  bool listenedTo() const { return isSignalConnected(QMetaMethod::fromSignal(&ProjectTabs::changed)); }
};

QColor coverColor(const ProjectCoverThumb& thumb) {
  return thumb.cover() ? QColor(thumb.cover()->pixel(0, 0)) : QColor();
}

}  // namespace

// The name, the placeholder of the cover and both ways of asking to switch.
TEST(ProjectSwitcher, ShowsTheNovelAndAsksToSwitchFromNameAndButton) {
  ProjectSwitcherHeader header;
  header.resize(240, 56);
  int switches = 0;
  header.onSwitchProject = [&] { ++switches; };
  EXPECT_EQ(header.shownName(), QStringLiteral("未打开小说"));
  EXPECT_EQ(header.coverThumb()->placeholderText(), QStringLiteral("+"));
  header.setInputs(QString(), QStringLiteral("/n"));
  EXPECT_EQ(header.shownName(), QStringLiteral("未打开小说"));
  EXPECT_FALSE(header.coverThumb()->loadKey());  // no title: no cover lookup
  header.setInputs(QStringLiteral("𠀀夜之书"), QStringLiteral("/works/长夜"));
  EXPECT_EQ(header.shownName(), QStringLiteral("𠀀夜之书"));
  EXPECT_EQ(header.coverThumb()->placeholderText(), QStringLiteral("𠀀"));  // a whole character

  header.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
  auto* name = header.findChild<QWidget*>(QStringLiteral("sidebar-project-name"));
  auto* button = header.findChild<QWidget*>(QStringLiteral("sidebar-header-switcher"));
  ASSERT_TRUE(name && button);
  EXPECT_EQ(button->toolTip(), QStringLiteral("切换小说项目"));
  QTest::mouseClick(name, Qt::LeftButton);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(switches, 2);
}

// Covers load per (folder, title); the same inputs load nothing, a rename and
// a change of the novel's files load again, and a slow older load that ends
// after a newer one is dropped.
TEST(ProjectSwitcher, CoverLoadsAreKeyedAndStaleOnesDropped) {
  ManualCovers covers;
  ProjectFilesSignal files;
  ProjectSwitcherHeader header(covers.loader(), &files);
  ProjectCoverThumb& thumb = *header.coverThumb();
  EXPECT_TRUE(covers.calls.empty());

  header.setInputs(QStringLiteral("长夜"), QStringLiteral("/works/长夜"));
  ASSERT_EQ(covers.calls.size(), 1u);
  EXPECT_EQ(covers.calls[0].title, QStringLiteral("长夜"));
  header.setInputs(QStringLiteral("长夜"), QStringLiteral("/works/长夜"));
  EXPECT_EQ(covers.calls.size(), 1u);

  header.setInputs(QStringLiteral("长夜（修订）"), QStringLiteral("/works/长夜"));  // renamed
  ASSERT_EQ(covers.calls.size(), 2u);
  covers.finish(1, Qt::red);
  EXPECT_EQ(coverColor(thumb), QColor(Qt::red));
  covers.finish(0, Qt::blue);  // the older, slower load
  EXPECT_EQ(coverColor(thumb), QColor(Qt::red));

  files.bump();
  ASSERT_EQ(covers.calls.size(), 3u);
  covers.finish(2, Qt::green);
  EXPECT_EQ(coverColor(thumb), QColor(Qt::green));

  // The novel closed: the key is forgotten and the cover goes.
  header.setInputs(std::nullopt, std::nullopt);
  EXPECT_FALSE(thumb.loadKey());
  EXPECT_FALSE(thumb.cover());
  files.bump();
  EXPECT_EQ(covers.calls.size(), 3u);
}

// Following the novel tabs: the active novel shows; closing the last tab
// shows none; a header gone stops listening, and the tabs go on without it.
TEST(ProjectSwitcher, FollowsTheActiveNovelTab) {
  WatchedTabs tabs;
  auto header = std::make_unique<ProjectSwitcherHeader>();
  header->follow(&tabs);
  EXPECT_TRUE(tabs.listenedTo());
  EXPECT_EQ(header->shownName(), QStringLiteral("未打开小说"));
  tabs.activate(Project::create(QStringLiteral("长夜"), QStringLiteral("/works/长夜")));
  tabs.activate(Project::create(QStringLiteral("白昼"), QStringLiteral("/works/白昼")));
  EXPECT_EQ(header->shownName(), QStringLiteral("白昼"));
  tabs.closeAt(tabs.activeIndex());
  EXPECT_EQ(header->shownName(), QStringLiteral("长夜"));
  tabs.closeAt(0);
  EXPECT_EQ(header->shownName(), QStringLiteral("未打开小说"));
  header.reset();
  EXPECT_FALSE(tabs.listenedTo());
  tabs.activate(Project::create(QStringLiteral("又一本"), QStringLiteral("/works/又一本")));
  ASSERT_TRUE(tabs.activeTab());
  EXPECT_EQ(tabs.activeTab()->project.name, QStringLiteral("又一本"));
  // A header that starts following now shows the novel already active.
  ProjectSwitcherHeader later;
  later.follow(&tabs);
  EXPECT_EQ(later.shownName(), QStringLiteral("又一本"));
}
