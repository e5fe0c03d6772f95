// Twenty steps of the body font-size slider, each measured from the slider's
// move until the window has been laid out and painted again, with the theme
// applied to the whole application. A long chapter sits beside the page in a
// plain-text editor until the chapter editor exists.
//   bench_shell_font_steps [steps]   (offscreen unless QT_QPA_PLATFORM says otherwise)

#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/ui/appearance_page.h"
#include "shell/ui/theme_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    qputenv(v, (home.path() + QLatin1Char('/') + QLatin1String(v)).toUtf8());
  QApplication app(argc, argv);
  const int steps = argc > 1 ? std::max(1, atoi(argv[1])) : 20;

  pnd::EndpointList registry;
  pnd::SettingsService settings(&registry, nullptr);
  bool loaded = false;
  auto loading = [&]() -> QCoro::Task<void> {
    co_await settings.load(home.path() + QStringLiteral("/settings.json"));
    loaded = true;
  };
  auto t = loading();
  while (!loaded) app.processEvents();

  pnd::AppThemeController theme(&settings);
  theme.setSystemDarkProvider([] { return false; });
  theme.refresh();

  QWidget window;
  window.resize(1600, 1000);
  auto* h = new QHBoxLayout(&window);
  auto* editor = new QPlainTextEdit(&window);
  QString chapter;
  for (int i = 0; i < 3000; ++i)
    chapter += QStringLiteral("第%1段。夜色如墨，少年背着剑走出山门，风从松林里穿过，吹动他衣角上的一枚铜铃。\n").arg(i + 1);
  editor->setPlainText(chapter);  // about 120 000 characters
  h->addWidget(editor, 1);
  auto* page = new pnd::AppearancePage(settings, &window);
  h->addWidget(page, 1);
  window.show();
  app.processEvents();

  auto* slider = page->findChild<QSlider*>(QStringLiteral("appearance-body-font"));
  std::vector<double> ms;
  for (int i = 0; i < steps; ++i) {
    const int target = slider->minimum() + (i % (slider->maximum() - slider->minimum() + 1));
    QElapsedTimer timer;
    timer.start();
    slider->setValue(target == slider->value() ? target + 1 : target);
    window.repaint();  // layout and paint now, as the next frame would
    app.processEvents();
    ms.push_back(timer.nsecsElapsed() / 1e6);
  }
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("font-size steps: %d, median %.1f ms, max %.1f ms, theme applications %d\n", steps,
              sorted[sorted.size() / 2], sorted.back(), theme.applyCount());
  for (double v : ms) std::printf("%.1f ", v);
  std::printf("\n");
  const auto saving = settings.flush();
  return sorted.back() < 30.0 ? 0 : 1;
}
