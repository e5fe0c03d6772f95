#pragma once

// The appearance page of the settings frame: style, theme mode, accent,
// chat background, background picture and glass, completion sound, the
// interface font and five font sizes. Every control writes its setting at
// once and saves; the theme controller turns the change into the new look.
// The page works on its own (the settings frame hosts it later).

#include "core/appearance_settings.h"
#include "core/core_enums.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pnd {

class SettingsService;
class SegmentedControl;
class ColorSwatch;
class ToggleSwitch;
class SettingSliderRow;
class SnackBar;

class AppearancePage : public QWidget {
  Q_OBJECT
 public:
  explicit AppearancePage(SettingsService& settings, QWidget* parent = nullptr);

  // The open-file dialog: title, allowed extensions, purpose → a path or
  // none. Tests put their own here.
  using FilePicker = std::function<std::optional<QString>(const QString& title, const QStringList& extensions,
                                                          PickerPurpose purpose)>;
  void setFilePicker(FilePicker picker) { picker_ = std::move(picker); }
  // Where fonts go (default: the application support folder).
  void setSupportFolder(std::optional<QString> folder) { supportFolder_ = std::move(folder); }

  QCoro::Task<void> chooseSound();
  QCoro::Task<void> previewSound();
  QCoro::Task<void> chooseBackground();
  QCoro::Task<void> chooseFont();
  QCoro::Task<void> chooseFontValue(QString value);
  QCoro::Task<void> downloadCatalogueFont(QString key);
  QCoro::Task<void> importFontFile();
  void showNotice(const QString& message);
  QString lastNotice() const { return lastNotice_; }

  // Re-reads every control from the settings (on each notification).
  void sync();

 private:
  void build();
  std::optional<QString> pickFile(const QString& title, const QStringList& extensions, PickerPurpose purpose);
  std::optional<QString> supportFolder() const;
  bool darkMode() const;

  QPointer<SettingsService> settings_;
  FilePicker picker_;
  std::optional<QString> supportFolder_;
  QString lastNotice_;

  QVBoxLayout* column_ = nullptr;
  SegmentedControl* style_ = nullptr;
  QLabel* styleCurrent_ = nullptr;
  SegmentedControl* themeMode_ = nullptr;
  QHash<QString, ColorSwatch*> accentSwatches_;
  QWidget* accentRows_[2] = {nullptr, nullptr};  // black-gold, fresh
  QLabel* accentLabels_[2] = {nullptr, nullptr};
  QHash<QString, ColorSwatch*> chatSwatches_;
  QPushButton* wallpaperClear_ = nullptr;
  QWidget* glassRow_ = nullptr;
  SettingSliderRow* glass_ = nullptr;
  ToggleSwitch* soundSwitch_ = nullptr;
  QLabel* soundName_ = nullptr;
  QLabel* fontCurrent_ = nullptr;
  QList<QPair<FontSizeSlot, SettingSliderRow*>> sizes_;
  SnackBar* snack_ = nullptr;
};

}  // namespace pnd
