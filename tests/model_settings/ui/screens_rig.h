#pragma once

// What the model settings screen tests share: a themed top-level window over
// a settings service in a temporary home, element lookup by key, and the
// screenshot writer.

#include "ui_shots.h"
#include "ai/model_channels.h"
#include "channel_rig.h"
#include "core/settings_service.h"
#include "shell/ui/theme_controller.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

namespace pnd::test {

template <typename T = QWidget>
T* byKey(const QObject* root, const QString& key) {
  return root->findChild<T*>(key);
}

inline void clickKey(const QObject* root, const QString& key) {
  auto* b = byKey<QAbstractButton>(root, key);
  if (!b) throw std::runtime_error("no button " + key.toStdString());
  QTest::mouseClick(b, Qt::LeftButton);
}

// A themed window that hosts one screen.
struct ThemedWindow {
  ThemedWindow(SettingsService& settings, bool dark, int width) : theme(&settings) {
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    theme.setSystemDarkProvider([] { return false; });
    theme.setTarget(&top);
    theme.refresh();
    layout = new QVBoxLayout(&top);
    layout->setContentsMargins(0, 0, 0, 0);
    top.resize(width, width >= 1440 ? 900 : 720);
  }
  void host(QWidget* w) {
    layout->addWidget(w);
    top.show();
    QCoreApplication::processEvents();
  }
  // Into build/screenshots/<folder> (the folder may be empty).
  bool shoot(const QString& name, const QString& folder = QStringLiteral("model_settings")) {
    const QString dir = pnd::test::testBuildFolder() + QStringLiteral("/screenshots/") + folder;
    QDir().mkpath(dir);
    QCoreApplication::processEvents();
    return top.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
  }
  QWidget top;
  AppThemeController theme;
  QVBoxLayout* layout = nullptr;
};

// The model channels over real settings in a temporary home and a real
// client registry, a loopback model server, and a themed window.
struct ChannelsRig {
  explicit ChannelsRig(bool dark = false, int width = 1440) {
    rig.start();
    channels = std::make_unique<ModelChannels>(*rig.settings, *rig.registry);
    window = std::make_unique<ThemedWindow>(*rig.settings, dark, width);
  }
  ~ChannelsRig() { window.reset(); }
  QWidget& top() { return window->top; }

  LoopbackModelServer server;
  SettingsRig rig;
  std::unique_ptr<ModelChannels> channels;
  std::unique_ptr<ThemedWindow> window;
};

}  // namespace pnd::test
