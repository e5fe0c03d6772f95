#pragma once
// A themed window for the panel's lists and pickers, with the small finders
// the tests use and the screenshots they write into the build folder.
#include "ui_shots.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "qt_wait.h"
#include "shell/ui/theme_controller.h"
#include "temp_home.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace pnd::test {

// The widget of that name below `root` (or anywhere when root is null).
template <typename T = QWidget>
T* named(const QString& name, QWidget* root = nullptr) {
  if (root) {
    if (root->objectName() == name) return qobject_cast<T*>(root);
    return root->findChild<T*>(name);
  }
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->objectName() == name) {
      if (auto* t = qobject_cast<T*>(w)) return t;
    }
  }
  return nullptr;
}

inline void clickOn(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
}

// A top window themed light or dark, with its own settings in a temporary home.
struct ThemedWindow {
  TempHome home;
  EndpointList registry;
  SettingsService settings{&registry, nullptr};
  std::unique_ptr<QWidget> top;
  std::unique_ptr<AppThemeController> theme;
  QVBoxLayout* column = nullptr;
  QFont savedFont_;

  explicit ThemedWindow(bool dark = false, QSize size = {1024, 700}) {
    runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    top = std::make_unique<QWidget>();
    top->setAttribute(Qt::WA_StyledBackground);
    top->setProperty("pndRole", QStringLiteral("page"));
    theme = std::make_unique<AppThemeController>(&settings);
    theme->setSystemDarkProvider([] { return false; });
    theme->setTarget(top.get());
    theme->refresh();
    // The program sets the theme's font for the whole application; a style
    // sheet stops a target's own font from reaching its children.
    savedFont_ = QApplication::font();
    QApplication::setFont(top->font());
    column = new QVBoxLayout(top.get());
    column->setContentsMargins(0, 0, 0, 0);
    top->resize(size);
    top->show();
  }
  ~ThemedWindow() {
    top.reset();
    QCoreApplication::processEvents();
    QApplication::setFont(savedFont_);
  }

  // Writes build/screenshots/<name>.png.
  void shoot(const QString& name) {
    const QString dir = pnd::test::testBuildFolder() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(top->grab().save(dir + QStringLiteral("/") + name + QStringLiteral(".png")));
  }
};

// The four screenshot variants: light and dark, 1024 and 1440 wide.
struct ShotVariant {
  bool dark;
  int width;
  QString suffix() const {
    return QStringLiteral("-") + QString::number(width) + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
  }
  QSize size() const { return width == 1024 ? QSize(1024, 700) : QSize(1440, 900); }
};
inline const ShotVariant kShotVariants[] = {{false, 1024}, {false, 1440}, {true, 1024}, {true, 1440}};

}  // namespace pnd::test
