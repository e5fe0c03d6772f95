// The local data page's flows: moving a folder, the backup and its restore,
// the reset and the clearing of the statistics.
#include "transfer/ui/storage_locations_panel.h"

#include "core/settings_service.h"
#include "core/text.h"
#include "transfer/data_reset.h"
#include "transfer/local_backup.h"
#include "transfer/ui/local_data_dialogs.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QtConcurrent>
#include <memory>

namespace pnd {

namespace {

const QString kResetBody = QStringLiteral(
    "会清除：\n• 软件配置（AI 提供商、模型、外观等设置）\n• 聊天记录\n• 用户 skill（系统内置的不受影响）\n\n"
    "**不会动**：\n• 小说作品，以及全局的备忘录\n• 账号信息\n\n清除后无法撤销，建议先「导出全部数据」。");
const QString kClearStatsBody = QStringLiteral(
    "会删掉本机攒下的匿名统计数据：每日分档计数、会话时长、首次成功时刻。\n\n**不会动**：作品、设置、账号"
    "；「匿名数据贡献」这个开关也不变。");

}  // namespace

QCoro::Task<void> StorageLocationsPanel::changeWorksFolder() { return change(Which::works); }
QCoro::Task<void> StorageLocationsPanel::changeSkillsFolder() { return change(Which::skills); }
QCoro::Task<void> StorageLocationsPanel::resetWorksFolder() { return resetFolder(Which::works); }
QCoro::Task<void> StorageLocationsPanel::resetSkillsFolder() { return resetFolder(Which::skills); }

QCoro::Task<void> StorageLocationsPanel::change(Which which) {
  const bool works = which == Which::works;
  const QString old = works ? worksFolder() : skillsFolder();
  const QString title = works ? QStringLiteral("选择小说作品目录") : QStringLiteral("选择 skill 目录");
  QPointer<StorageLocationsPanel> self(this);
  const std::optional<QString> picked = deps_.pickFolder({PickerPurpose::storageLocation, title, old, {}}, this);
  // The dialog ran its own event loop: the page may have gone meanwhile.
  if (!self || !picked || trimmed(*picked).isEmpty()) co_return;
  const QString chosen = QDir::cleanPath(trimmed(*picked));
  if (isSameFolder(chosen, old)) {
    showNotice(QStringLiteral("还是现在这个目录，没改"));
    co_return;
  }
  if (isSameOrInsideFolder(chosen, old)) {
    showNotice(QStringLiteral("新目录不能套在旧目录里面，换一个独立的目录"));
    co_return;
  }
  if (!probeFolderWritable(chosen)) {
    showNotice(QStringLiteral("这个目录写不进去，换一个试试"));
    co_return;
  }
  co_await switchFolder(which, chosen, chosen, old, false);
}

QCoro::Task<void> StorageLocationsPanel::resetFolder(Which which) {
  const bool works = which == Which::works;
  if (!followed_ || !(works ? followed_->customStoragePath() : followed_->customSkillPath())) co_return;
  const QString old = works ? worksFolder() : skillsFolder();
  const QString fallback = works ? defaultWorksFolder() : defaultSkillsFolder();
  co_await switchFolder(which, std::nullopt, fallback, old, true);
}

QCoro::Task<void> StorageLocationsPanel::switchFolder(Which which, std::optional<QString> newSetting, QString newFolder,
                                                      QString oldFolder, bool resetting) {
  const bool works = which == Which::works;
  QPointer<StorageLocationsPanel> self(this);
  QPointer<SettingsService> service = followed_;
  // What must happen after the save even when the page has gone by then.
  const auto worksChanged = deps_.worksFolderChanged;
  const auto skillsChanged = deps_.skillsFolderChanged;
  const QString question = works ? (resetting ? QStringLiteral("把小说搬回默认目录吗？") : QStringLiteral("把已有小说搬过去吗？"))
                                 : (resetting ? QStringLiteral("把 skill 搬回默认目录吗？")
                                              : QStringLiteral("把已有 skill 搬过去吗？"));
  const QString what = works ? QStringLiteral("小说作品与快照") : QStringLiteral("skill（「自定义 skill」里的那些）");
  const bool move = co_await askMoveQuestion(question, what, oldFolder, newFolder, this);
  if (!self || !service) co_return;
  std::optional<MigrationResult> moved;
  if (move) {
    setBusy(true);
    if (works && deps_.beforeWorksMove) {
      auto letting = deps_.beforeWorksMove();
      co_await std::move(letting);
      if (!self || !service) co_return;
    }
    moved = co_await runFolderMove(newFolder, oldFolder);
    if (self) setBusy(false);
    if (!moved) {
      if (self) showNotice(QStringLiteral("迁移没有运行，目录没改：搬家的后台任务没能启动"));
      co_return;
    }
  }
  // Saved even when the page closed during the move: the entries are in
  // the new folder by now, and the old setting would send the program
  // looking for them where they no longer are.
  if (!service) co_return;
  VoidResult saved = VoidResult::success();
  if (works) saved = co_await service->setCustomStoragePath(newSetting);
  else saved = co_await service->setCustomSkillPath(newSetting);
  if (const MutationError* err = saved.errorOrNull()) {
    if (self) showNotice(err->message());
    co_return;
  }
  if (self) rebuild();
  if (works && worksChanged) worksChanged();
  if (!works && skillsChanged) co_await skillsChanged(newFolder);
  if (!self) co_return;
  const QString noMove = works ? (resetting ? QStringLiteral("已恢复默认位置 —— 东西没搬，还在 ")
                                            : QStringLiteral("已切到新目录 —— 东西没搬，还在 "))
                               : (resetting ? QStringLiteral("已恢复默认位置 —— skill 没搬，还在 ")
                                            : QStringLiteral("已切到新目录 —— skill 没搬，还在 "));
  showNotice(moved ? moved->report() : noMove + oldFolder);
}

QCoro::Task<std::optional<MigrationResult>> StorageLocationsPanel::runFolderMove(QString newFolder, QString oldFolder) {
  auto dialog = std::make_shared<MoveProgressDialog>(this);
  co_await QCoro::sleepFor(std::chrono::milliseconds(32));
  MoveProgress progress = [dialog](int handled, int total) {
    dialog->setText(total == 0 ? QStringLiteral("正在迁移…")
                               : QStringLiteral("正在迁移 %1 / %2 项…").arg(handled).arg(total));
  };
  // The move is started in a statement of its own and only its task is
  // awaited: GCC 12 released the callback's closure, made in the awaited
  // expression, once more than it was made, and so the dialog while this
  // frame still held it.
  QCoro::Task<MigrationResult> moving =
      spawnFolderMove(oldFolder, newFolder, false, this, std::move(progress), deps_.moveRename);
  std::optional<MigrationResult> result;
  try {
    result = co_await std::move(moving);
  } catch (const std::exception&) {
    result.reset();
  }
  dialog->close();
  co_return result;
}

QCoro::Task<void> StorageLocationsPanel::exportAll() {
  if (busy_ || !info_) co_return;
  QPointer<StorageLocationsPanel> self(this);
  const std::optional<QString> target = deps_.pickFolder(
      {PickerPurpose::exportTarget, QStringLiteral("选一个目录放备份（建议选网盘同步目录或移动硬盘）"), std::nullopt, {}}, this);
  if (!self || !target || trimmed(*target).isEmpty()) co_return;
  setBusy(true);
  const LocalDataFolders f = folders();
  BackupOptions options;
  if (deps_.now) options.now = deps_.now();
  const QString folder = *target;
  QFuture<LocalDataResult> running = QtConcurrent::run([f, folder, options] { return exportAllData(f, folder, options); });
  const LocalDataResult r = co_await running;
  if (!self) co_return;
  setBusy(false);
  showNotice(r.ok ? r.message + u'\n' + r.path : r.message);
}

QCoro::Task<void> StorageLocationsPanel::restoreFromBackup() {
  if (busy_ || !info_) co_return;
  QPointer<StorageLocationsPanel> self(this);
  const std::optional<QString> file = deps_.pickFile(
      {PickerPurpose::importFile, QStringLiteral("选择备份文件"), std::nullopt,
       {platform::FileDialogFilter{QStringLiteral("备份"), {QStringLiteral("zip")}}}},
      this);
  if (!self || !file || trimmed(*file).isEmpty()) co_return;
  const LocalDataFolders f = folders();
  const bool yes = co_await confirmLocalDataAction(
      QStringLiteral("从备份恢复？"),
      QStringLiteral("会把备份里的内容**合并**回来（同名文件覆盖，现有文件保留）。\n\n作品目录：") + f.works +
          QStringLiteral("\nskill 目录：") + f.skills,
      QStringLiteral("开始恢复"), this);
  if (!self || !yes) co_return;
  setBusy(true);
  const auto restored = deps_.restored;
  const QString path = *file;
  QFuture<LocalDataResult> running = QtConcurrent::run([f, path] { return restoreBackup(f, path); });
  const LocalDataResult r = co_await running;
  // The running stores read their files again, or their next save would
  // write over what came back.
  if (r.count > 0 && restored) restored(r.rewritten);
  if (!self) co_return;
  setBusy(false);
  showNotice(r.message);
}

QCoro::Task<void> StorageLocationsPanel::resetLocalDataFlow() {
  if (busy_ || !info_) co_return;
  QPointer<StorageLocationsPanel> self(this);
  const bool yes = co_await confirmLocalDataAction(QStringLiteral("重置数据？"), kResetBody, QStringLiteral("清除"), this);
  if (!self || !yes) co_return;
  // A save still on its way would bring settings.json back after the delete.
  if (followed_) {
    QPointer<SettingsService> service = followed_;
    co_await service->flush();
    if (!self) co_return;
  }
  // Deleting and dropping in one go on this thread: no save of a running
  // store can slip in between.
  const LocalDataResult r = resetLocalData(folders());
  if (deps_.dataReset) deps_.dataReset();
  showNotice(r.message + QStringLiteral("。建议重启软件，让配置重新初始化。"));
}

QCoro::Task<void> StorageLocationsPanel::clearLocalStatsFlow() {
  if (busy_ || !deps_.clearLocalStats) co_return;
  QPointer<StorageLocationsPanel> self(this);
  const bool yes =
      co_await confirmLocalDataAction(QStringLiteral("清空本地统计？"), kClearStatsBody, QStringLiteral("清空"), this);
  if (!self || !yes) co_return;
  deps_.clearLocalStats();
  showNotice(QStringLiteral("本地统计已清空"));
}

}  // namespace pnd
