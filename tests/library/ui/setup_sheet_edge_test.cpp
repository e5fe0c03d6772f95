// The new-novel setup sheet as it opens over a window: fixed to the right
// edge, as high as the window, sliding in from the right (180 ms, ease-out),
// following the window when it is resized, in a light and a dark theme.
#include "ui_shots.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "library/ui/new_novel_setup_sheet.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/theme_controller.h"

#include "qt_wait.h"
#include "temp_home.h"

#include <QComboBox>
#include <QDir>
#include <QPropertyAnimation>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// The ease-out cubic from (0, 0) to (1, 1) with the control points (0, 0)
// and (0.58, 1), solved for x by bisection: y at x.
double easeOutAt(double x) {
  double lo = 0, hi = 1;
  for (int i = 0; i < 60; ++i) {
    const double s = (lo + hi) / 2;
    const double xs = 3 * (1 - s) * s * s * 0.58 + s * s * s;
    (xs < x ? lo : hi) = s;
  }
  const double s = (lo + hi) / 2;
  return 3 * (1 - s) * s * s + s * s * s;
}

struct SheetWindow {
  TempHome home;
  EndpointList registry;
  SettingsService settings{&registry, nullptr};
  QWidget window;
  AppThemeController theme{&settings};
  std::optional<std::optional<ProjectBrief>> answer;
  std::optional<QCoro::Task<void>> opening;

  SheetWindow(bool dark, int width, int height) {
    runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    theme.setSystemDarkProvider([] { return false; });
    theme.setTarget(&window);
    theme.refresh();
    window.resize(width, height);
    window.show();
    opening.emplace(open());
  }
  QCoro::Task<void> open() {
    auto asking = showNewNovelSetup(&window, GenreTemplate{});
    answer = co_await std::move(asking);
  }
  AppDialog* dialog() const { return window.findChild<AppDialog*>(); }
  QWidget* box() const { return dialog() ? dialog()->box() : nullptr; }
  QRect rightEdge() const {
    return QRect(window.width() - kSetupSheetWidth, 0, kSetupSheetWidth, window.height());
  }
};

}  // namespace

TEST(SetupSheetEdge, SlidesInFromTheRightAndStaysAgainstIt) {
  SheetWindow w(false, 1024, 700);
  ASSERT_TRUE(waitUntil([&] { return w.box() && w.box()->isVisible(); }));
  // The slide: from beyond the right edge to against it, 180 ms, easing out.
  QPropertyAnimation* slide = nullptr;
  for (auto* a : w.dialog()->findChildren<QPropertyAnimation*>())
    if (a->targetObject() == w.box() && a->propertyName() == "pos") slide = a;
  ASSERT_TRUE(slide);
  EXPECT_EQ(slide->duration(), 180);
  EXPECT_EQ(slide->startValue().toPoint(), QPoint(1024, 0));
  EXPECT_EQ(slide->endValue().toPoint(), QPoint(1024 - 560, 0));
  for (const double x : {0.1, 0.25, 0.5, 0.75, 0.9})
    EXPECT_NEAR(slide->easingCurve().valueForProgress(x), easeOutAt(x), 0.01) << x;
  EXPECT_GT(slide->easingCurve().valueForProgress(0.5), 0.5);  // fast first, slow at the end

  ASSERT_TRUE(waitUntil([&] { return w.box()->geometry() == w.rightEdge(); }))
      << w.box()->geometry().x() << "," << w.box()->geometry().width() << "x" << w.box()->geometry().height();
  auto* sheet = w.box()->findChild<NewNovelSetupSheet*>();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->width(), 560);
  EXPECT_EQ(sheet->height(), 700);

  // A choice rebuilds the form: the box stays where it is.
  auto* channel = w.box()->findChild<QComboBox*>(QStringLiteral("project-channel-field"));
  ASSERT_TRUE(channel);
  channel->setCurrentIndex(1);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(w.box()->geometry(), w.rightEdge());

  // The window grows: the sheet keeps to its right edge and its height.
  w.window.resize(1440, 900);
  ASSERT_TRUE(waitUntil([&] { return w.box()->geometry() == QRect(880, 0, 560, 900); }));

  // A tap on the barrier beside the sheet closes it without a brief.
  QTest::mouseClick(w.dialog(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 450));
  ASSERT_TRUE(waitUntil([&] { return w.answer.has_value(); }));
  EXPECT_FALSE(w.answer->has_value());
}

TEST(SetupSheetEdge, Screenshots) {
  const QString dir = pnd::test::testBuildFolder() + QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  for (const bool dark : {false, true})
    for (const int width : {1024, 1440}) {
      SCOPED_TRACE(width);
      SheetWindow w(dark, width, width == 1024 ? 700 : 900);
      ASSERT_TRUE(waitUntil([&] { return w.box() && w.box()->geometry() == w.rightEdge(); }));
      for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
      EXPECT_TRUE(w.window.grab().save(
          dir + QStringLiteral("/new-novel-setup-sheet-%1-%2.png").arg(width).arg(dark ? "dark" : "light")));
      w.dialog()->close();
      ASSERT_TRUE(waitUntil([&] { return w.answer.has_value(); }));
    }
}
