/*
 * Lays out the local data page as a scrolling column of cards and keeps it in step with the
 * settings service. The constructor fills in missing callbacks and loads the folders; the first
 * build follows from that. From then on a settings change is compared with the snapshot in shown_,
 * and the body is thrown away and built anew only when the two differ. Button clicks start the
 * coroutine flows, which come back through setBusy and showNotice and take their paths from
 * folders(). Without a settings service the page shows a single line saying that local data is
 * unavailable.
 */
#include "transfer/ui/storage_locations_panel.h"

#include "core/error_hooks.h"
#include "core/paths.h"
#include "core/settings_service.h"
#include "core/single_instance.h"
#include "core/text.h"
#include "platform/path_revealer.h"
#include "transfer/ui/local_data_rows.h"
#include "shell/ui/controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace pnd {

namespace {

// A folder named by the environment wins over Qt's standard location.
QString knownSupportFolder() {
  if (auto env = appSupportFolderFromEnvironment()) return *env;
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// Qt answers an empty string when it cannot determine the location; folders() checks for that
// before deriving the data folder.
QString knownDocumentsFolder() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

// The buttons do not wait for their flow: the page reports itself.
void start(QCoro::Task<void> flow, const char* what) { spawnGuarded(std::move(flow), QString::fromLatin1(what)); }

const QString kDataScope = QStringLiteral(
    "默认开启 —— 经用户协议确认。\n采：配好模型 / 建了作品 / 聊过 / 首次成功产出及耗时；生成、重试、超时与报错次数；"
    "作品总字数、章节数与单章字数；模型来源（官方 / 公益 / 自定义）与模型名（不含 Key）；系统版本与屏幕 / 窗口 / 缩放。"
    "不采：正文、大纲与设定；文件名与路径；账号与设备标识；IP；精确时间戳（时间只到「天」）。"
    "可以随时关掉，关掉后不再上报 —— 本地仍会记账，只是不再发出去。");

}  // namespace

StorageLocationsPanel::StorageLocationsPanel(SettingsService* settings, LocalDataPageDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), initialSettings_(settings) {
  setObjectName(QStringLiteral("settings-local-data"));
  setProperty("pndRole", QStringLiteral("page"));
  // A QWidget subclass does not paint its style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground);
  // The five callbacks defaulted here are called elsewhere without a check. The others, such as
  // clearLocalStats, may stay empty and are tested where they are used.
  if (!deps_.pickFolder) deps_.pickFolder = [](const PickerRequest& r, QWidget* w) { return pickFolder(r, w); };
  if (!deps_.pickFile) deps_.pickFile = [](const PickerRequest& r, QWidget* w) { return pickOpenFile(r, w); };
  if (!deps_.reveal)
    deps_.reveal = [](const QString& path) {
      return platform::PathRevealer().openFolder(path).status == platform::RevealStatus::success;
    };
  if (!deps_.supportFolder) deps_.supportFolder = knownSupportFolder;
  if (!deps_.documentsFolder) deps_.documentsFolder = knownDocumentsFolder;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The snack bar is a child of the panel and not of the body, so a notice outlives a rebuild. It
  // and the layout must exist before loadFolders(), whose rebuild uses both.
  snack_ = new SnackBar(this);
  loadFolders();
}

StorageLocationsPanel::~StorageLocationsPanel() {
  // Cut here because QObject's own destructor would drop the connection only after this class's
  // members are gone.
  if (changedConnection_) disconnect(changedConnection_);
}

// With null settings neither followed_ nor info_ is set, and rebuild() shows the unavailable line
// instead of the cards.
void StorageLocationsPanel::loadFolders() {
  if (initialSettings_) {
    followed_ = initialSettings_;
    analyticsEnabled_ = initialSettings_->analyticsConsent().enabled;
    // Dropping an earlier connection first keeps it to one onSettingsChanged call per change if
    // this runs again.
    if (changedConnection_) disconnect(changedConnection_);
    changedConnection_ =
        connect(initialSettings_, &SettingsService::changed, this, &StorageLocationsPanel::onSettingsChanged);
    info_ = StorageLocationsInfo{initialSettings_, deps_.supportFolder(), deps_.documentsFolder()};
  }
  rebuild();
}

// Empty until info_ is filled, as is the skills counterpart; callers have to cope with an empty
// path.
QString StorageLocationsPanel::defaultWorksFolder() const {
  return info_ ? joinPath(info_->documentsFolder, QStringLiteral("Pendraleth")) : QString();
}

QString StorageLocationsPanel::defaultSkillsFolder() const {
  return info_ ? joinPath(info_->documentsFolder, QStringLiteral("pendraleth_skills")) : QString();
}

// A custom path counts only if something is left after trimming: a setting of two spaces gives the
// default folder. A path that passes is returned as stored, not trimmed.
QString StorageLocationsPanel::worksFolder() const {
  if (followed_)
    if (const auto& custom = followed_->customStoragePath(); custom && !trimmed(*custom).isEmpty()) return *custom;
  return defaultWorksFolder();
}

QString StorageLocationsPanel::skillsFolder() const {
  if (followed_)
    if (const auto& custom = followed_->customSkillPath(); custom && !trimmed(*custom).isEmpty()) return *custom;
  return defaultSkillsFolder();
}

// Gathers the paths into a plain value, so the export and restore flows can copy it into a worker
// thread without touching the widget there. A path that is not known is left empty.
LocalDataFolders StorageLocationsPanel::folders() const {
  LocalDataFolders f;
  f.works = worksFolder();
  f.skills = skillsFolder();
  f.supportFolder = info_ ? info_->supportFolder : QString();
  // Joined only onto a known documents folder; otherwise the result would be a bare relative name.
  f.dataFolder = info_ && !info_->documentsFolder.isEmpty() ? joinPath(info_->documentsFolder, QStringLiteral("pendraleth_data")) : QString();
  if (followed_) f.settingsFile = followed_->settingsFilePath().value_or(QString());
  return f;
}

// The five settings-dependent values the cards draw. Anything new that the cards read from the
// settings belongs here too, or a change to it will not trigger a rebuild.
StorageLocationsPanel::Shown StorageLocationsPanel::currentlyShown() const {
  return {worksFolder(), skillsFolder(), followed_ && followed_->customStoragePath().has_value(),
          followed_ && followed_->customSkillPath().has_value(), analyticsEnabled_};
}

// The consent is read again before comparing, since currentlyShown() takes it from
// analyticsEnabled_ and not from the service. A change to an unrelated setting leaves the snapshot
// equal and the widgets untouched.
void StorageLocationsPanel::onSettingsChanged() {
  if (followed_) analyticsEnabled_ = followed_->analyticsConsent().enabled;
  if (currentlyShown() != shown_) rebuild();
}

void StorageLocationsPanel::showNotice(const QString& text) {
  lastNotice_ = text;
  snack_->show(text);
}

// A button is enabled only when the page is idle and its own pndAllowed is true. The reset button
// of a folder at its default place has false there, so it stays grey when a flow ends and busy
// goes back to false.
void StorageLocationsPanel::setBusy(bool busy) {
  busy_ = busy;
  for (const QPointer<QPushButton>& b : actions_)
    if (b) b->setEnabled(!busy && b->property("pndAllowed").toBool());
}

void StorageLocationsPanel::setAnalytics(bool on) {
  if (!followed_) return;
  analyticsEnabled_ = on;
  // The present anonymous id is passed on with the new choice, so flipping the switch does not
  // itself make a new one.
  const QString id = followed_->analyticsConsent().anonymousId;
  followed_->setAnalyticsConsent(AnalyticsConsent::init(on, id));
  // Brings the badge in line with the switch. If the service has already signalled the change,
  // shown_ matches by now and the page is not built twice.
  if (currentlyShown() != shown_) rebuild();
}

// An empty path answers false silently; a folder that could not be opened also shows a notice.
bool StorageLocationsPanel::revealFolder(bool works) {
  const QString path = works ? worksFolder() : skillsFolder();
  if (path.isEmpty()) return false;
  const bool ok = deps_.reveal(path);
  if (!ok) showNotice(kStorageRevealFailed);
  return ok;
}

// ---- the page ----

QWidget* StorageLocationsPanel::buildFolderRow(Which which, QWidget* parent) {
  const bool works = which == Which::works;
  const QString prefix = works ? QStringLiteral("local-data-novel") : QStringLiteral("local-data-skill");
  // Read from shown_, which rebuild() has just set, so the row and the later comparison speak of
  // the same state.
  const bool custom = works ? shown_.customWorks : shown_.customSkills;
  auto* under = new QWidget(parent);
  auto* col = new QVBoxLayout(under);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  auto* path = rowNote(works ? shown_.works : shown_.skills, under);
  path->setObjectName(prefix + QStringLiteral("-path"));
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  path->setProperty("pndTone", QStringLiteral("secondary"));
  col->addWidget(path);
  auto* state = rowNote(custom ? QStringLiteral("自定义位置") : QStringLiteral("默认位置"), under);
  state->setObjectName(prefix + QStringLiteral("-kind"));
  col->addWidget(state);
  auto* change = rowButton(QStringLiteral("修改目录"), prefix + QStringLiteral("-change"), parent);
  auto* open = rowButton(QStringLiteral("打开文件夹"), prefix + QStringLiteral("-open"), parent);
  auto* reset = rowButton(QStringLiteral("恢复默认"), prefix + QStringLiteral("-reset"), parent);
  // Resetting makes sense only with a custom setting. The other two buttons set nothing here and
  // are given true in rebuild().
  reset->setProperty("pndAllowed", custom);
  actions_ << change << open << reset;
  // The local button named change hides the method of that name, hence the explicit this->.
  connect(change, &QPushButton::clicked, this, [this, which] { start(this->change(which), "change storage folder"); });
  connect(reset, &QPushButton::clicked, this, [this, which] { start(resetFolder(which), "reset storage folder"); });
  connect(open, &QPushButton::clicked, this, [this, works] { revealFolder(works); });
  return settingRow(works ? Glyph::folder : Glyph::skills, works ? QStringLiteral("小说作品目录") : QStringLiteral("skill 目录"), under, {change, open, reset}, parent);
}

void StorageLocationsPanel::buildSections(QVBoxLayout* column, QWidget* parent) {
  auto* places = new SettingsSectionCard(QStringLiteral("▤"), QStringLiteral("存储位置"),
                                         QStringLiteral("local-data-places"), parent);
  places->body()->addWidget(buildFolderRow(Which::works, places));
  places->body()->addWidget(buildFolderRow(Which::skills, places));
  column->addWidget(places);

  auto* backup = new SettingsSectionCard(QStringLiteral("⇪"), QStringLiteral("备份与恢复"),
                                         QStringLiteral("local-data-backup"), parent);
  auto* exportButton = rowButton(QStringLiteral("导出"), QStringLiteral("local-data-export"), backup);
  auto* importButton = rowButton(QStringLiteral("选择备份"), QStringLiteral("local-data-import"), backup);
  // Membership in actions_ is what greys a button while a flow runs; one left out would stay
  // clickable.
  actions_ << exportButton << importButton;
  connect(exportButton, &QPushButton::clicked, this, [this] { start(exportAll(), "export all data"); });
  connect(importButton, &QPushButton::clicked, this, [this] { start(restoreFromBackup(), "restore backup"); });
  backup->body()->addWidget(settingRow(
      Glyph::arrowDown, QStringLiteral("导出全部数据"),
      rowMarkup(QStringLiteral("小说作品、skill、备忘录、会话记录打包成一个 zip。\n**不含**软件设置与本机账号凭据。"), backup),
      {exportButton}, backup));
  backup->body()->addWidget(settingRow(
      Glyph::refresh, QStringLiteral("从备份恢复"),
      rowMarkup(QStringLiteral("把备份里的内容合并回来；同名文件覆盖，现有文件保留。"), backup), {importButton}, backup));
  QWidget* hint = settingRow(Glyph::sparkle, QStringLiteral("建议定期导出到网盘或移动硬盘"),
                             rowMarkup(QStringLiteral("换电脑、重装系统都用得上。"), backup), {}, backup);
  hint->setObjectName(QStringLiteral("local-data-backup-hint"));
  backup->body()->addWidget(hint);
  column->addWidget(backup);

  auto* privacy = new SettingsSectionCard(QStringLiteral("◎"), QStringLiteral("隐私"),
                                          QStringLiteral("local-data-privacy"), parent);
  auto* toggle = new ToggleSwitch(QStringLiteral("local-data-analytics"), privacy);
  // Set before the signal is connected: otherwise a switch that starts as on would call
  // setAnalytics and save the consent on each build.
  toggle->setChecked(shown_.analytics);
  connect(toggle, &QAbstractButton::toggled, this, [this](bool on) { setAnalytics(on); });
  privacy->body()->addWidget(settingRow(
      Glyph::shield, QStringLiteral("匿名数据贡献"),
      rowMarkup(QStringLiteral("默认开启 —— 经用户协议确认。一天最多上报一次，失败不重试；关掉之后就不再上报。"), privacy),
      {toggle}, privacy));
  auto* badge = new StateBadge(shown_.analytics, privacy);
  badge->setObjectName(QStringLiteral("local-data-analytics-badge"));
  privacy->body()->addWidget(settingRow(Glyph::note, QStringLiteral("数据范围"), rowMarkup(kDataScope, privacy),
                                        {badge}, privacy));
  auto* clear = rowButton(QStringLiteral("清空"), QStringLiteral("local-data-analytics-clear"), privacy);
  // Without the callback the button stays disabled even when the page is idle, and its tooltip
  // says why.
  clear->setProperty("pndAllowed", bool(deps_.clearLocalStats));
  if (!deps_.clearLocalStats) clear->setToolTip(QStringLiteral("本地统计还没接上，暂时清不了"));
  actions_ << clear;
  connect(clear, &QPushButton::clicked, this, [this] { start(clearLocalStatsFlow(), "clear local stats"); });
  privacy->body()->addWidget(settingRow(
      Glyph::trash, QStringLiteral("清空本地统计"),
      rowMarkup(QStringLiteral("只删本机攒下的匿名统计；作品、设置、账号都不动。"), privacy), {clear}, privacy));
  column->addWidget(privacy);

  auto* reset = new SettingsSectionCard(QStringLiteral("⟲"), QStringLiteral("重置数据"),
                                        QStringLiteral("local-data-reset-card"), parent);
  auto* resetButton = rowButton(QStringLiteral("重置"), QStringLiteral("local-data-reset"), reset);
  actions_ << resetButton;
  connect(resetButton, &QPushButton::clicked, this, [this] { start(resetLocalDataFlow(), "reset local data"); });
  reset->body()->addWidget(settingRow(
      Glyph::trash, QStringLiteral("清除本机数据"),
      rowMarkup(QStringLiteral("清除软件配置、聊天记录与用户 skill。\n**不会删除**作品、备忘录。"), reset),
      {resetButton}, reset));
  column->addWidget(reset);
}

void StorageLocationsPanel::rebuild() {
  ++rebuilds_;
  // Taken before anything is built, because the row and card builders read shown_.
  shown_ = currentlyShown();
  if (body_) {
    // The old body may hold the button whose click led here: out of the
    // page now, deleted once the click has returned.
    layout()->removeWidget(body_);
    body_->hide();
    body_->setParent(nullptr);
    body_->deleteLater();
  }
  // The old buttons live until the deferred delete, so their pointers are not null yet and would
  // otherwise stay in the list beside the new ones.
  actions_.clear();
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("local-data-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Made without a parent; the scroll area takes ownership in setWidget().
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("local-data-content"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  if (!info_ || !followed_) {
    auto* none = rowNote(QStringLiteral("设置服务未能启动，本地数据暂不可用"), content);
    none->setObjectName(QStringLiteral("local-data-unavailable"));
    column->addWidget(none);
  } else {
    buildSections(column, content);
  }
  column->addStretch(1);
  scroll->setWidget(content);
  body_ = scroll;
  static_cast<QVBoxLayout*>(layout())->addWidget(body_);
  // Only buttons that have no pndAllowed yet get true. An explicit false from the builders must
  // survive, and an unset property would read as false in setBusy().
  for (const QPointer<QPushButton>& b : actions_)
    if (b && !b->property("pndAllowed").isValid()) b->setProperty("pndAllowed", true);
  // A settings change can rebuild the page in the middle of a flow; this passes the running state
  // on to the new buttons.
  setBusy(busy_);
  body_->show();
  // The new body is a later sibling of the snack bar and would be stacked over it.
  snack_->raise();
}

QWidget* makeLocalDataPage(SettingsService* settings, LocalDataPageDeps deps, QWidget* parent) {
  return new StorageLocationsPanel(settings, std::move(deps), parent);
}

}  // namespace pnd
