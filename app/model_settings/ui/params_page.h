#pragma once
// The "参数" settings page: automatic compaction with the five number fields,
// the output-field choice and the effective-values summary, then the two
// sampling sliders with their summary. Every control shows the stored value
// of the preferences except a number field the writer has typed into.
#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace pnd {

class AiContextPrefs;
class SettingsSectionCard;
class ToggleSwitch;

class ParamsPage : public QWidget {
  Q_OBJECT
 public:
  // `prefs` null or not loaded yet: the page says so and shows nothing else.
  explicit ParamsPage(AiContextPrefs* prefs, QWidget* parent = nullptr);

  QLineEdit* field(const QString& key) const;
  int refreshCount() const { return refreshes_; }

 private:
  struct NumberField {
    QString key;
    int defaultValue, minimum, maximum;
    QLineEdit* edit = nullptr;
  };
  void build();
  void addNumberRow(SettingsSectionCard* card, int index, const QString& label, const QString& help, const QString& suffix);
  void takeField(int index);
  int storedValue(int index) const;
  void store(int index, int value);
  void refresh();

  QPointer<AiContextPrefs> prefs_;
  QList<NumberField> fields_;
  ToggleSwitch* autoCompact_ = nullptr;
  QLabel* compactStatus_ = nullptr;
  QComboBox* outputField_ = nullptr;
  QList<QLabel*> summaryValues_;
  QSlider* temperature_ = nullptr;
  QSlider* topP_ = nullptr;
  QLabel* temperatureValue_ = nullptr;
  QLabel* topPValue_ = nullptr;
  QLabel* samplingTemperature_ = nullptr;
  QLabel* samplingTopP_ = nullptr;
  int refreshes_ = 0;
};

}  // namespace pnd
