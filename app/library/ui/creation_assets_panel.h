#pragma once

// The overview tab of an open novel: its title and idea, the "下一步" card
// that asks the model for five writing instructions, and one card per
// creation asset that opens the asset's file in the workbench.

#include "library/creation_dashboard.h"
#include "projects/store/project.h"
#include "projects/store/project_document.h"
#include "writing/protocol/project_assets.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pnd {

class WorkspaceScreen;

struct CreationDashboardInputs {
  Project project;
  std::shared_ptr<const ProjectAssetRepository> assets;
  // Asks the model; throws as WritingInstructionService::generate does.
  std::function<QCoro::Task<QStringList>(QString projectRoot, QString title)> generate;
  std::function<void(const ProjectAsset&)> onOpenAsset;
  // The novel's documents as the index lists them: their word counts stand
  // in for reading the chapters while the files have not changed since.
  QList<ProjectDocument> indexedDocuments;
};

class CreationAssetsPanel : public QWidget {
  Q_OBJECT
 public:
  explicit CreationAssetsPanel(CreationDashboardInputs inputs, QWidget* parent = nullptr);

  bool loading() const { return loading_; }
  bool generating() const { return generating_; }
  const std::optional<CreationAssetsSnapshot>& snapshot() const { return snapshot_; }
  const std::optional<QStringList>& instructions() const { return instructions_; }
  const std::optional<QString>& errorText() const { return errorText_; }
  bool freeModelBlocked() const { return freeModelBlocked_; }

  void reload();
  QCoro::Task<void> generateNow();
  void restoreExamples();

 Q_SIGNALS:
  void loaded();
  void generated();

 private:
  QCoro::Task<void> load();
  void rebuild();
  QWidget* instructionCard(QWidget* parent);
  QWidget* assetCard(const ProjectAsset& asset, QWidget* parent);

  CreationDashboardInputs in_;
  bool loading_ = true;
  bool loadFailed_ = false;
  bool generating_ = false;
  std::optional<CreationAssetsSnapshot> snapshot_;
  std::optional<QStringList> instructions_;
  std::optional<QString> errorText_;
  bool freeModelBlocked_ = false;
  int loadGeneration_ = 0;
  QVBoxLayout* layout_;
};

// The overview tab's view: a fresh dashboard for every novel the screen
// shows (and an empty page while none is open). `assets` and `generate` as
// above; the asset cards open their files through the screen.
QWidget* makeCreationDashboardView(WorkspaceScreen& screen, std::shared_ptr<const ProjectAssetRepository> assets,
                                   std::function<QCoro::Task<QStringList>(QString, QString)> generate, QWidget* parent);

}  // namespace pnd
