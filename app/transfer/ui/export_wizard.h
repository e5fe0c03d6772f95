#pragma once
// The four steps of an export: which files, which format, which layout,
// which folder; then the run with its progress and its result.
#include "transfer/document_exporter.h"

#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace pnd {

struct ExportWizardInputs {
  QString novelTitle;
  QString novelFolder;
  // Defaults: the scope dialog, the folder picker, the system's revealer.
  std::function<QCoro::Task<std::optional<QStringList>>(QWidget*, QStringList, QString)> pickScope;
  std::function<std::optional<QString>(QWidget*)> pickTarget;
  std::function<std::optional<QString>(const QString&)> reveal;  // error text, or nothing
};

class ExportWizard : public QWidget {
  Q_OBJECT
 public:
  explicit ExportWizard(ExportWizardInputs inputs, QWidget* parent = nullptr);

  int step() const { return step_; }
  void goToStep(int step);
  void setSelection(QStringList selection);
  void setTargetFolder(QString folder);
  bool exporting() const { return exporting_; }
  // The novel the wizard exports from: a new novel starts the steps again
  // with nothing chosen; during an export the change waits until it ends.
  void setNovel(QString title, QString folder);
  const QString& novelFolder() const { return in_.novelFolder; }

  void pickScope();
  void pickTargetFolder();
  void startExport();
  void openOutputFolder();

 Q_SIGNALS:
  void exportingChanged(bool exporting);
  // An export that ended after another novel was brought forward: its
  // outcome, naming the novel it was for (the steps now show the new one).
  void finishedForOtherNovel(const QString& line);

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  QCoro::Task<void> runExport();
  QCoro::Task<void> runPickScope();
  void render();
  void applyNovel(QString title, QString folder);
  QWidget* buildStepScope();
  QWidget* buildStepFormat();
  QWidget* buildStepLayout();
  // The step chips: in a narrow column only the current one carries its
  // name (the others their number, the name in the tooltip).
  void renderChips();
  QWidget* buildStepTarget();

  ExportWizardInputs in_;
  int step_ = 0;
  QSet<QString> selection_;
  ExportFormat format_ = ExportFormat::md;
  ExportLayout layout_ = ExportLayout::perChapter;
  std::optional<QString> target_;
  bool exporting_ = false;
  int done_ = 0, total_ = 0;
  QString current_;
  std::optional<ExportResult> result_;
  std::optional<QString> error_;
  std::optional<QString> revealNote_;
  QStringList skipped_;
  std::optional<std::pair<QString, QString>> pendingNovel_;  // title, folder

  QList<QPushButton*> chips_;
  bool compactChips_ = false;
  QVBoxLayout* page_ = nullptr;
  QPushButton* prev_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* start_ = nullptr;
};

}  // namespace pnd
