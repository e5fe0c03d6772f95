#pragma once

// The settings page "skill技能管理": every registry entry in the groups
// "系统内置" and "自定义", with the switches, search and state filter, the
// rescan, the import of one folder, the export, and the edit and delete of a
// folder skill. The rows follow the registry while the page is shown; a
// search hides rows instead of rebuilding them.

#include "core/core_enums.h"
#include "shell/workspace/screen_scope.h"

#include <QCoro/QCoroTask>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace pnd {

class LocalSkillLoader;
class ServerApi;
class SkillRegistry;
class SkillStore;
class SnackBar;
struct SkillEntry;

struct SkillPageDeps {
  QPointer<SkillRegistry> registry;
  QPointer<SkillStore> store;
  QPointer<LocalSkillLoader> loader;
  bool ready = true;  // start-up finished every skill step
  // A folder picker (title, purpose); none when cancelled.
  std::function<std::optional<QString>(const QString& title, PickerPurpose purpose, QWidget* context)> pickFolder;
  // The maker's server, for the update check against the online library.
  ServerApi* server = nullptr;
  // Opens the online library; empty: its button is shown disabled.
  std::function<void(QWidget* page)> openLibrary;
};

bool isBuiltInSkillId(const QString& id);
QString skillDisplayName(const SkillEntry& entry);

class SkillManagementPage : public QWidget {
  Q_OBJECT
 public:
  explicit SkillManagementPage(SkillPageDeps deps, QWidget* parent = nullptr);
  ~SkillManagementPage() override;

  const QStringList& notices() const { return notices_; }
  const ScreenScope& scope() const { return scope_; }
  std::optional<QString> busySkillId() const { return busy_; }
  bool refreshing() const { return refreshing_; }
  // Rows built since the page opened (a search builds none).
  int rowBuilds() const { return rowBuilds_; }

  QCoro::Task<void> toggleSkill(QString id, bool on);
  QCoro::Task<void> refresh();
  QCoro::Task<void> importFolder();
  QCoro::Task<void> exportAll();
  QCoro::Task<void> exportOne(QString id);
  QCoro::Task<void> editSkill(QString id);
  QCoro::Task<void> deleteSkill(QString id);
  QCoro::Task<void> updateSkill(QString id);

 private:
  struct Row {
    QWidget* widget = nullptr;
    QString id;
    QString name;         // lower case, for the search
    QString description;  // lower case
    bool builtIn = false;
    bool shown = true;  // not hidden by the filter (shown with the page)
    QList<QAbstractButton*> actions;
    QAbstractButton* toggle = nullptr;
  };
  // Marks a row action as running; the mark goes when the action ends, if
  // the page is still there.
  class BusyScope {
   public:
    BusyScope(SkillManagementPage* page, const QString& id);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    QPointer<SkillManagementPage> page_;
  };
  void buildHeader(QVBoxLayout* col);
  void rebuildRows();
  void applyFilter();
  void setBusy(std::optional<QString> id);
  void setRefreshing(bool on);
  void notice(const QString& text);
  void setFilter(std::optional<bool> enabled);
  bool filtering() const;
  QWidget* makeRow(const SkillEntry& entry, Row& row);
  QCoro::Task<void> silentReload();
  void run(QCoro::Task<void> task, const char* what);

  SkillPageDeps deps_;
  ScreenScope scope_;
  SnackBar* snack_ = nullptr;
  QStringList notices_;
  std::optional<QString> busy_;
  bool refreshing_ = false;
  std::optional<bool> enabledFilter_;
  int rowBuilds_ = 0;
  QFont iconFont_;  // the rows' icons are drawn in it

  QLabel* countLine_ = nullptr;
  QPushButton* refreshButton_ = nullptr;
  QLineEdit* search_ = nullptr;
  QAbstractButton* searchClear_ = nullptr;
  QPushButton* chipOn_ = nullptr;
  QPushButton* chipOff_ = nullptr;
  QPushButton* filterClear_ = nullptr;
  QVBoxLayout* builtInList_ = nullptr;
  QVBoxLayout* customList_ = nullptr;
  QLabel* builtInEmpty_ = nullptr;
  QLabel* customNote_ = nullptr;
  QLabel* customEmpty_ = nullptr;
  QList<Row> rows_;
};

}  // namespace pnd
