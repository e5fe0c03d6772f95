#pragma once

// The online skill library "skill技能库" as a dialog: three browse tabs
// (全部, 近 7 天, 近 30 天) with search, sort, tag chips, paging, a detail
// view with feedback and the download into the local skills root, and the
// two publishing tabs (投稿, 投稿管理). Every call goes through the account's
// ServerApi; without a server each fails at once with "未配置账号服务器",
// which the page shows under its tab bar and as each browse tab's error.
//
// A browse tab shows only the answer of its newest load; after every wait a
// step that finds the page gone ends without touching anything.

#include "shell/app_palette.h"
#include "shell/workspace/screen_scope.h"
#include "skills/plaza_client.h"
#include "skills/plaza_publishing.h"
#include "skills/skill_store.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace pnd {

class SegmentedControl;
class ServerApi;
class SnackBar;

struct SkillPlazaDeps {
  ServerApi* server = nullptr;
  QPointer<SkillStore> store;
  // Publishing needs a phone bound to the account: true when one is (unless
  // forced) or the writer just bound one. Unset: publishing stops there.
  std::function<QCoro::Task<bool>(bool force, QWidget* context)> ensurePhone;
};

struct PlazaBrowseTab {
  QString key, label;
  std::optional<int> days;
  QList<PlazaSkill> items;
  qint64 total = 0;
  QString by = QStringLiteral("name");
  QString sort = QStringLiteral("new");
  std::optional<QString> tag;
  std::optional<PlazaSkill> detail;
  bool loading = false;
  std::optional<QString> error;
  bool started = false;
  int serial = 0;  // the newest load's number; older answers are dropped
  // The search box's text, spaces at both ends removed, at most 64 units.
  QString queryText() const;
  QString emptyText() const;

  // Its widgets (owned by the page).
  QLineEdit* search = nullptr;
  // The search controls, disabled while no server is configured.
  QList<QWidget*> serverControls;
  SegmentedControl* searchBy = nullptr;
  SegmentedControl* sortChoice = nullptr;
  QLabel* errorLine = nullptr;
  QLabel* summary = nullptr;
  QWidget* tagRow = nullptr;
  QStackedWidget* stack = nullptr;  // list | detail
  QVBoxLayout* results = nullptr;
  QPushButton* loadMore = nullptr;
  QWidget* detailHost = nullptr;
};

class SkillPlazaPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kBrowseTabs = 3;
  static constexpr int kUploadTab = 3;
  static constexpr int kManageTab = 4;

  explicit SkillPlazaPage(SkillPlazaDeps deps, QWidget* parent = nullptr);
  ~SkillPlazaPage() override;

  // What the tests read.
  const QStringList& notices() const { return notices_; }
  const ScreenScope& scope() const { return scope_; }
  const PlazaBrowseTab& tab(int i) const { return tabs_[i]; }
  std::optional<QString> pageError() const { return pageError_; }
  bool busy() const { return busy_; }
  bool installing() const { return installing_; }
  const std::optional<PlazaLimits>& limits() const { return limits_; }
  const QList<PlazaSkill>& mySubmissions() const { return mySubmissions_; }
  int currentTab() const { return current_; }

  QCoro::Task<void> initialLoad();
  QCoro::Task<void> loadTab(int tab, bool append);
  QCoro::Task<void> openDetail(int tab, PlazaSkill entry);
  QCoro::Task<void> sendFeedback(int tab, PlazaSkill entry, int value);
  QCoro::Task<void> download(int tab, PlazaSkill entry);
  QCoro::Task<void> refreshLocalSkills();
  QCoro::Task<void> reloadSubmissions();
  QCoro::Task<void> publish(bool retried = false);
  QCoro::Task<void> updateSubmission(PlazaSkill entry, bool retried = false);
  QCoro::Task<void> deleteSubmission(PlazaSkill entry);
  void selectTab(int index);
  void showNotice(const QString& text);

  std::function<void()> onClose;

 private:
  QWidget* buildBrowseTab(int index);
  void refreshBrowse(int index);
  void rebuildTags(int index);
  void rebuildResults(int index);
  void rebuildDetail(int index);
  QWidget* buildCard(int index, const PlazaSkill& s);
  void newSearch(int index);
  void refreshFrame();
  // Never touches the page, so it may finish after the page has gone.
  static QCoro::Task<void> recordSync(QPointer<SkillStore> store, QString folderName, PlazaSkill entry);

  // The publishing tabs (skill_plaza_publish.cpp).
  QWidget* buildUploadTab();
  QWidget* buildManageTab();
  void refreshUpload();
  void rebuildUploadSkills();
  void rebuildUploadTags();
  void rebuildSubmissions();
  void pickSkill(const QString& id);
  QCoro::Task<bool> askPhone(bool force);

  SkillPlazaDeps deps_;
  PlazaClient client_;
  ScreenScope scope_;
  std::array<PlazaBrowseTab, kBrowseTabs> tabs_;
  std::optional<PlazaLimits> limits_;
  bool busy_ = false;
  // A library download is being installed (on any tab).
  bool installing_ = false;
  // The build has no server: nothing of the library can be used.
  bool noServer_ = false;
  std::optional<QString> pageError_;
  QList<SkillMarketEntry> localSkills_;
  QList<PlazaSkill> mySubmissions_;
  int current_ = 0;
  QStringList notices_;
  std::optional<AppPalette> builtPalette_;

  // Publishing state.
  std::optional<QString> pickedSkillId_;
  QStringList selectedTags_;
  bool consentGiven_ = false;
  std::optional<QString> uploadError_;

  QButtonGroup* tabGroup_ = nullptr;
  QLabel* pageErrorLine_ = nullptr;
  QProgressBar* busyRing_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  SnackBar* snack_ = nullptr;

  QVBoxLayout* uploadSkillHost_ = nullptr;
  QComboBox* uploadSkill_ = nullptr;
  QLineEdit* uploadSlug_ = nullptr;
  QLabel* slugGuide_ = nullptr;
  QLineEdit* uploadName_ = nullptr;
  QLabel* nameCounter_ = nullptr;
  QLabel* tagLabel_ = nullptr;
  QWidget* uploadTags_ = nullptr;
  QPlainTextEdit* uploadSummary_ = nullptr;
  QLabel* summaryCounter_ = nullptr;
  QLabel* uploadNote_ = nullptr;
  QLabel* uploadErrorLine_ = nullptr;
  QLabel* uploadErrorHint_ = nullptr;
  QCheckBox* consent_ = nullptr;
  QPushButton* submit_ = nullptr;
  QVBoxLayout* mineList_ = nullptr;
};

// Opens the page as a modal dialog over the window of `context`; completes
// when it is closed.
QCoro::Task<void> showSkillPlazaDialog(SkillPlazaDeps deps, QWidget* context);

}  // namespace pnd
