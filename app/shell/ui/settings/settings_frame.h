#pragma once
// The settings frame: a 208-wide column with the back button, the title
// "设置" and the list of sections, and the page of the selected section
// filling the rest. Pages of other parts come from the page factory; the
// appearance page is built here; a section whose page does not exist yet
// shows a placeholder.
#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace pnd {

class SettingsService;

struct SettingsSection {
  QString title;
  QString iconName;  // the icon of the section (outlined set)
  QString subtitle;  // a second, quieter line under the title; may be empty
};
// The eight sections in list order.
const QList<SettingsSection>& settingsSections();
int clampSettingsSection(int index);

struct SettingsFrameInputs {
  // The workspace clears settingsOpen.
  std::function<void()> onBack;
  // The section last asked for (setPanel).
  int initialSection = 0;
  // The pages of other parts by section index; null: the placeholder.
  std::function<QWidget*(int index, QWidget* parent)> pageFactory;
  // For the appearance page; null: the placeholder.
  SettingsService* settings = nullptr;
};

// The page of a section: an index outside the list gives an empty box.
QWidget* settingsPageFor(int index, const SettingsFrameInputs& inputs, QWidget* parent);

class SettingsSectionEntry : public QFrame {
  Q_OBJECT
 public:
  SettingsSectionEntry(int index, const SettingsSection& section, QWidget* parent);
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  std::function<void(int)> onChosen;

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  int index_;
  SettingsSection section_;
  bool selected_ = false;
};

class SettingsFrame : public QWidget {
  Q_OBJECT
 public:
  SettingsFrame(SettingsFrameInputs inputs, QWidget* parent = nullptr);

  // The workspace rebuilds the frame with the section last asked for: a
  // different request selects it, the same one keeps the frame's choice.
  void setInitialSection(int index);
  void select(int index);
  int selectedSection() const { return selected_; }
  QWidget* currentPage() const { return page_; }
  SettingsSectionEntry* entry(int index) const { return entries_.value(index); }

 private:
  SettingsFrameInputs inputs_;
  int selected_ = 0;
  QList<SettingsSectionEntry*> entries_;
  QVBoxLayout* pageHost_ = nullptr;
  QPointer<QWidget> page_;
};

}  // namespace pnd
