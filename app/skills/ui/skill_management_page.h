#pragma once

// The settings page "skill技能管理": every registry entry in the groups
// "系统内置" and "自定义", with the switches, search and state filter, the
// rescan, the import of one folder, the export, and the edit and delete of a
// folder skill. The rows follow the registry while the page is shown.
//
// A long list is not made whole: every row of a kind is as tall as the
// others, so the lists know their heights without their widgets, and a row's
// widget is made when it first comes near the view. A search or filter only
// moves, shows and hides the widgets already made.

#include "core/core_enums.h"
#include "shell/workspace/screen_scope.h"

#include <QCoro/QCoroTask>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QFrame;
class QPushButton;
class QScrollArea;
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
  // Passes over the registry since the page opened (a search makes none).
  int rowBuilds() const { return rowBuilds_; }
  // Row widgets that exist now: those that have come near the view.
  int rowWidgetCount() const;
  // A list this long or shorter is made whole at once.
  static constexpr int kBuiltWhole = 40;
  // Made rows past what the view and this many screens on each side hold
  // are dropped, the farthest first.
  static constexpr int kKeptScreens = 2;

  QCoro::Task<void> toggleSkill(QString id, bool on);
  QCoro::Task<void> refresh();
  QCoro::Task<void> importFolder();
  QCoro::Task<void> exportAll();
  QCoro::Task<void> exportOne(QString id);
  QCoro::Task<void> editSkill(QString id);
  QCoro::Task<void> deleteSkill(QString id);
  QCoro::Task<void> updateSkill(QString id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // What a row shows, kept for every registry entry; the widget is made when
  // the row first comes near the view.
  enum class RowKind { plain, described, superEngine };
  struct Row {
    QString id;
    QString title;        // as shown
    QString blurb;        // as shown
    QString name;         // lower case, for the search
    QString description;  // lower case
    RowKind kind = RowKind::plain;
    bool builtIn = false;
    bool enabled = false;
    bool shown = true;  // passes the filter
    int top = 0;        // in its list, among the shown rows
    QFrame* widget = nullptr;
    QLabel* icon = nullptr;
    bool placed = false;  // its widget is shown in the list
    int pass = 0;         // the last placing pass that wanted it shown
    QList<QAbstractButton*> actions;
    QAbstractButton* toggle = nullptr;
  };
  struct Group {
    QWidget* list = nullptr;  // rows are placed in it by hand
    QList<int> shown;         // indexes into rows_, in registry order
    int lo = 0, hi = 0;       // the band of the list its rows are made in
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
  void makeRow(Row& row);
  void dropRow(Row& row);
  QPixmap rowIcon(const Row& row) const;
  int rowHeight(RowKind kind);
  void layOutGroups();
  void placeRows();
  void placeGroup(Group& group);
  void dropFarRows();
  void remeasure();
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
  QScrollArea* scroll_ = nullptr;
  Group builtIn_;
  Group custom_;
  int heights_[3] = {-1, -1, -1};  // per RowKind, measured from a made row
  int pass_ = 0;
  bool placing_ = false;
  bool placeAgain_ = false;
  QTimer remeasure_;
  QTimer placeSoon_;
  QLabel* builtInEmpty_ = nullptr;
  QLabel* customNote_ = nullptr;
  QLabel* customEmpty_ = nullptr;
  QList<Row> rows_;
};

}  // namespace pnd
