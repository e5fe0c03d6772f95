#pragma once

// 简介: three synopses in three styles from the novel's material, with a
// local history of the runs.

#include "projects/store/memo_store.h"
#include "tools/blurb_tool.h"
#include "web/reference_search.h"

#include "ai/event_stream.h"

#include <QFrame>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace pnd {

class AppDialog;
class ChoiceChips;
class ToggleSwitch;
class ToolDialogFrame;

struct BlurbToolDeps {
  QString projectId;
  QString title;
  // quick_tools_blurb_history.json beside memos.json; none: no history.
  std::optional<QString> historyPath;
  // memos.json; none: the memos are not ready.
  std::optional<QString> memosPath;
  // The novel's folder; empty: not saved to a folder. Throws when the
  // registry cannot be read.
  std::function<QString(const QString& projectId)> projectFolder;
  std::function<QCoro::Task<WebReferenceDigest>(QString band)> references;
  // Relative paths of the chosen files; none when closed without a choice.
  std::function<QCoro::Task<std::optional<QStringList>>(QWidget* context, QString folder)> pickFiles;
};

class BlurbToolDialog : public QFrame {
 public:
  BlurbToolDialog(BlurbToolDeps deps, AppDialog* dialog, QWidget* parent);

  QCoro::Task<void> generate();
  QCoro::Task<void> addProjectFiles();
  QCoro::Task<void> addMemos();
  QCoro::Task<void> clearHistory();
  const QList<BlurbRun>& history() const { return history_; }
  const QList<BlurbMaterial>& materials() const { return materials_; }
  void addMaterial(BlurbMaterial m);
  bool busy() const { return busy_; }
  void showTab(bool history);

 public:
  // The dialog's request goes with it: its connection is closed at once.
  ~BlurbToolDialog() override { requests_.cancel(); }

 private:
  CancelToken requests_;
  void render();
  void renderMaterials();
  void renderResults();
  void renderHistory();
  void storeRun(const QList<BlurbVariant>& list, const QString& extra, bool imitated);
  bool open() const;

  BlurbToolDeps deps_;
  ToolDialogFrame* frame_;
  QPushButton* tabGenerate_;
  QPushButton* tabHistory_;
  QStackedWidget* pages_;
  ChoiceChips* bands_;
  QLabel* counter_;
  QPushButton* pickFiles_;
  QPushButton* pickMemos_;
  QPushButton* clearMaterials_;
  QWidget* materialChips_;
  QLabel* truncated_;
  ToggleSwitch* imitate_;
  QPlainTextEdit* extra_;
  QLabel* error_;
  QWidget* generating_;
  QWidget* resultsBox_;
  QLabel* resultsCount_;
  QLabel* referenceNote_;
  QVBoxLayout* resultCards_;
  QLabel* hint_;
  QPushButton* generateButton_;
  QVBoxLayout* historyBox_;

  QString band_ = QStringLiteral("自动");
  bool imitated_ = false;
  bool busy_ = false;
  bool historyTab_ = false;
  QList<BlurbMaterial> materials_;
  QList<BlurbVariant> results_;
  std::optional<QString> errorText_;
  std::optional<QString> referenceNotice_;
  QList<BlurbRun> history_;
  bool historyLoaded_ = false;
  std::unique_ptr<BlurbHistory> store_;
};

// The memo picker of the synopsis tool: the ticked memos in list order, or
// none when cancelled.
QCoro::Task<std::optional<QList<Memo>>> showBlurbMemoPicker(QWidget* context, QList<Memo> memos);

QCoro::Task<void> showBlurbToolDialog(QWidget* context, BlurbToolDeps deps);

}  // namespace pnd
