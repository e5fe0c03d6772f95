/*
 * Builds a settings section with a row each for the works and skills folders and a line for the
 * analytics state. The widgets hold no state of their own: rebuild() throws the old body away and
 * draws a new one from info_, followed_, analyticsEnabled_ and error_. A folder change runs from a
 * button through choose() or a reset into applyFolder(), which awaits the settings service and
 * then rebuilds. Saving and picking can outlast the panel, so code after those points checks a
 * QPointer before it touches a member.
 */
#include "core/ui/storage_locations_panel.h"

#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "core/single_instance.h"
#include "platform/path_revealer.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace pnd {

namespace {

// A folder given by the environment wins over the platform's application data location.
QString knownSupportFolder() {
  if (auto env = appSupportFolderFromEnvironment()) return *env;
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString knownDocumentsFolder() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

// The plain text format makes a path or error message that contains markup characters appear
// literally. The key becomes the object name, and an empty key leaves the label unnamed.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& key = {}) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

QPushButton* button(const QString& text, const QString& key, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(key);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// The buttons do not wait for their action: the page shows a failure itself.
QCoro::Task<void> runAction(QCoro::Task<VoidResult> action) { co_await std::move(action); }

}  // namespace

// Fills the unset dependencies with platform defaults, then draws the first body. pickFolder gets
// no default, so choose() tests it before calling.
StorageLocationsPanel::StorageLocationsPanel(SettingsService* settings, StorageLocationsDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), initialSettings_(settings) {
  setObjectName(QStringLiteral("storage-locations"));
  if (!deps_.reveal) deps_.reveal = [](const QString& path) { return platform::revealPath(path); };
  if (!deps_.supportFolder) deps_.supportFolder = knownSupportFolder;
  if (!deps_.documentsFolder) deps_.documentsFolder = knownDocumentsFolder;
  // rebuild() reaches this layout through layout(), so it has to exist before loadFolders() runs.
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  loadFolders();
}

StorageLocationsPanel::~StorageLocationsPanel() {
  // Stop listening before the page goes, so no change reaches a dead page.
  if (changedConnection_) disconnect(changedConnection_);
}

// With a null service info_ stays empty, and rebuild() then draws the unavailable line in place of
// the rows. Attaching comes before rebuild() so that the first body already shows the service's
// analytics flag.
void StorageLocationsPanel::loadFolders() {
  const QString support = deps_.supportFolder();
  const QString documents = deps_.documentsFolder();
  if (initialSettings_) {
    attachSettings(initialSettings_);
    info_ = StorageLocationsInfo{initialSettings_, support, documents};
  }
  rebuild();
}

// Drops the previous connection first, so one service at a time can trigger onSettingsChanged().
// Null just stops the following. The method does not redraw; the caller does that.
void StorageLocationsPanel::attachSettings(SettingsService* service) {
  if (changedConnection_) disconnect(changedConnection_);
  followed_ = service;
  if (!service) return;
  // This reading is the baseline that onSettingsChanged() compares against.
  analyticsEnabled_ = service->analyticsConsent().enabled;
  changedConnection_ = connect(service, &SettingsService::changed, this, &StorageLocationsPanel::onSettingsChanged);
}

// Redraws when the analytics flag differs from the stored one. A changed folder alone ends at the
// comparison, which is why applyFolder() rebuilds by itself. If the service is gone, the stored
// value is compared with itself and nothing happens.
void StorageLocationsPanel::onSettingsChanged() {
  const bool now = followed_ ? followed_->analyticsConsent().enabled : analyticsEnabled_;
  if (now == analyticsEnabled_) return;
  analyticsEnabled_ = now;
  rebuild();
}

// Empty while info_ is unset; otherwise a documents folder of "/home/u/Documents" gives
// "/home/u/Documents/Pendraleth".
QString StorageLocationsPanel::defaultWorksFolder() const {
  return info_ ? info_->documentsFolder + QStringLiteral("/Pendraleth") : QString();
}

// The skills root: "pendraleth_skills" in the Documents folder.
QString StorageLocationsPanel::defaultSkillsFolder() const {
  return info_ ? info_->documentsFolder + QStringLiteral("/pendraleth_skills") : QString();
}

// A custom path of blanks counts as none and falls back to the default, while a usable one is
// returned untrimmed.
QString StorageLocationsPanel::worksFolder() const {
  if (followed_) {
    const auto& custom = followed_->customStoragePath();
    if (custom && !custom->trimmed().isEmpty()) return *custom;
  }
  return defaultWorksFolder();
}

QString StorageLocationsPanel::skillsFolder() const {
  if (followed_) {
    const auto& custom = followed_->customSkillPath();
    if (custom && !custom->trimmed().isEmpty()) return *custom;
  }
  return defaultSkillsFolder();
}

QCoro::Task<VoidResult> StorageLocationsPanel::chooseWorksFolder() { return choose(Which::works); }
QCoro::Task<VoidResult> StorageLocationsPanel::chooseSkillsFolder() { return choose(Which::skills); }
// A reset takes the same save path as a choice, with nullopt in place of a folder.
QCoro::Task<VoidResult> StorageLocationsPanel::resetWorksFolder() { return applyFolder(Which::works, std::nullopt); }
QCoro::Task<VoidResult> StorageLocationsPanel::resetSkillsFolder() { return applyFolder(Which::skills, std::nullopt); }

// Asks for a folder, starting at the one in use, and hands the answer to applyFolder(). A
// cancelled dialog, a blank answer or an unset picker ends as success, so no error is shown for
// them.
QCoro::Task<VoidResult> StorageLocationsPanel::choose(Which which) {
  const QString title = which == Which::works ? QStringLiteral("选择作品保存位置") : QStringLiteral("选择 skill 保存位置");
  const QString start = which == Which::works ? worksFolder() : skillsFolder();
  QPointer<StorageLocationsPanel> self(this);
  const auto picked = deps_.pickFolder ? deps_.pickFolder(title, start) : std::nullopt;
  // The dialog runs its own event loop: the page may have gone meanwhile.
  if (!self || !picked || picked->trimmed().isEmpty()) co_return VoidResult::success();
  // Normalises the picked path before it is saved: "/a/b/../c/" becomes "/a/c".
  auto applying = applyFolder(which, QDir::cleanPath(*picked));
  co_return co_await std::move(applying);
}

// Saves one folder through the service and redraws the page with the outcome. Without a service it
// returns success and leaves the page as it is.
QCoro::Task<VoidResult> StorageLocationsPanel::applyFolder(Which which, std::optional<QString> path) {
  QPointer<StorageLocationsPanel> self(this);
  QPointer<SettingsService> service = followed_;
  if (!service) co_return VoidResult::success();
  VoidResult result = VoidResult::success();
  if (which == Which::works) {
    auto saving = service->setCustomStoragePath(std::move(path));
    result = co_await std::move(saving);
  } else {
    auto saving = service->setCustomSkillPath(std::move(path));
    result = co_await std::move(saving);
  }
  // The panel may have been destroyed during the save. The result is a local of the coroutine, so
  // it can still be returned.
  if (!self) co_return result;
  if (const auto* err = result.errorOrNull()) {
    self->showError(err->message());
  } else {
    // Cleared before the rebuild, or the message of an earlier failure would be drawn again beside
    // the new folder.
    self->error_.clear();
    self->rebuild();
  }
  co_return result;
}

bool StorageLocationsPanel::revealWorksFolder() { return revealFolder(worksFolder()); }
bool StorageLocationsPanel::revealSkillsFolder() { return revealFolder(skillsFolder()); }

// An empty path returns false without a message. A failed reveal puts its message on the page,
// while a success leaves an earlier message standing.
bool StorageLocationsPanel::revealFolder(const QString& path) {
  if (path.isEmpty()) return false;
  const bool ok = deps_.reveal(path);
  if (!ok) showError(kStorageRevealFailed);
  return ok;
}

void StorageLocationsPanel::showError(const QString& message) {
  error_ = message;
  rebuild();
}

// Adds a title, the path and three buttons for one folder. Object names share a prefix, so the
// works row has "storage-works-path" and "storage-works-reset".
void StorageLocationsPanel::addFolderRow(QVBoxLayout* col, Which which) {
  const bool works = which == Which::works;
  const QString prefix = works ? QStringLiteral("storage-works-") : QStringLiteral("storage-skills-");
  col->addWidget(plainLabel(works ? QStringLiteral("作品保存位置") : QStringLiteral("skill 保存位置"), body_));
  auto* path = plainLabel(works ? worksFolder() : skillsFolder(), body_, prefix + QStringLiteral("path"));
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  path->setWordWrap(true);
  col->addWidget(path);
  auto* row = new QHBoxLayout;
  auto* change = button(QStringLiteral("更改"), prefix + QStringLiteral("change"), body_);
  auto* open = button(QStringLiteral("打开文件夹"), prefix + QStringLiteral("reveal"), body_);
  auto* reset = button(QStringLiteral("恢复默认"), prefix + QStringLiteral("reset"), body_);
  // Reset follows the presence of a custom value, so it is enabled even for a blank one that
  // worksFolder() or skillsFolder() passes over.
  const bool custom = works ? (followed_ && followed_->customStoragePath()) : (followed_ && followed_->customSkillPath());
  reset->setEnabled(custom);
  row->addWidget(change);
  row->addWidget(open);
  row->addWidget(reset);
  row->addStretch(1);
  col->addLayout(row);
  connect(change, &QPushButton::clicked, this,
          [this, which] { spawnGuarded(runAction(choose(which)), QStringLiteral("choose storage folder")); });
  connect(reset, &QPushButton::clicked, this, [this, which] {
    spawnGuarded(runAction(applyFolder(which, std::nullopt)), QStringLiteral("reset storage folder"));
  });
  connect(open, &QPushButton::clicked, this, [this, works] { works ? revealWorksFolder() : revealSkillsFolder(); });
}

// Replaces the whole body and counts the replacement for rebuildCount().
void StorageLocationsPanel::rebuild() {
  ++rebuilds_;
  if (body_) {
    // The old body may hold the button whose click led here: take it out of
    // the page now and delete it once the click has returned.
    layout()->removeWidget(body_);
    body_->hide();
    // Detaching takes the old widgets out of the panel's child tree at once, so a lookup by object
    // name finds the new ones.
    body_->setParent(nullptr);
    body_->deleteLater();
  }
  // The panel owns the body as its parent, so the current one needs no delete of its own.
  body_ = new QWidget(this);
  auto* col = new QVBoxLayout(body_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  auto* heading = plainLabel(QStringLiteral("存储位置"), body_, QStringLiteral("storage-heading"));
  QFont f = heading->font();
  f.setBold(true);
  heading->setFont(f);
  col->addWidget(heading);
  // info_ supplies the default folders and followed_ the custom ones. followed_ turns null if the
  // service is destroyed, so a later rebuild switches to this message.
  if (!info_ || !followed_) {
    col->addWidget(plainLabel(QStringLiteral("设置服务未能启动，存储位置暂不可用"), body_, QStringLiteral("storage-unavailable")));
  } else {
    addFolderRow(col, Which::works);
    addFolderRow(col, Which::skills);
    auto* analytics = new QHBoxLayout;
    analytics->addWidget(plainLabel(QStringLiteral("匿名数据贡献"), body_));
    analytics->addWidget(plainLabel(analyticsEnabled_ ? QStringLiteral("已开启") : QStringLiteral("已关闭"), body_,
                                    QStringLiteral("storage-analytics-state")));
    analytics->addStretch(1);
    col->addLayout(analytics);
  }
  if (!error_.isEmpty()) {
    auto* err = plainLabel(error_, body_, QStringLiteral("storage-error"));
    err->setWordWrap(true);
    col->addWidget(err);
  }
  // The cast holds because the constructor installs a QVBoxLayout.
  static_cast<QVBoxLayout*>(layout())->addWidget(body_);
  // A widget created inside an already visible parent starts hidden, so the new body is shown
  // explicitly.
  body_->show();
}

// The page owns the panel, and the stretch below keeps the panel at the top.
QWidget* makeLocalDataPage(SettingsService* settings, StorageLocationsDeps deps, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("settings-local-data"));
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(32, 28, 32, 28);
  col->addWidget(new StorageLocationsPanel(settings, std::move(deps), page));
  col->addStretch(1);
  return page;
}

}  // namespace pnd
