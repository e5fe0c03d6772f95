/*
 * Runs an update from the check to the opened installer. runUpdateCheck drives it: fetch the
 * release, record the check, report a status that ends it, ask the user, then open the store or
 * get a package from the cache or downloadWithProgress and pass it to launchInstaller. The steps
 * share one Updater, owned by runUpdateCheck and lent to the others as a raw pointer. The user may
 * leave during a wait, so shown() is tested before a further dialog opens, and say() drops
 * messages for a screen that is no longer visible.
 */
#include "service_info/ui/update_flow.h"

#include "service_info/ui/service_dialogs.h"

#include "core/crash_log_store.h"
#include "core/error_hooks.h"
#include "core/exception_text.h"
#include "core/server_time.h"
#include "core/text.h"
#include "platform/child_process.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

namespace pnd {

namespace {

// False for a null widget and for one hidden itself or through a parent, so a screen on a hidden
// page gets no messages or dialogs.
bool shown(const UpdateScreen& s) { return s.widget && s.widget->isVisible(); }

void say(const UpdateScreen& s, const QString& text) {
  if (shown(s) && s.notify) s.notify(text);
}

QLabel* heading(const QString& text, const QString& key, QWidget* parent) {
  auto* h = plainLabel(text, parent);
  h->setObjectName(key);
  h->setProperty("pndSize", QStringLiteral("17"));
  h->setProperty("pndWeight", QStringLiteral("600"));
  h->setWordWrap(true);
  return h;
}

QPushButton* button(const QString& text, const QString& key, bool primary, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(key);
  b->setCursor(Qt::PointingHandCursor);
  if (primary) b->setProperty("pndRole", QStringLiteral("primary"));
  return b;
}

}  // namespace

bool openPackageWithDesktopInstaller(const QString& path, QString* error) {
  const QString opener = platform::findProgram({QStringLiteral("xdg-open")});
  if (opener.isEmpty()) {
    if (error) *error = QStringLiteral("找不到 xdg-open");
    return false;
  }
  // True means xdg-open was started, not that a package was installed or even accepted. The path
  // goes as one list element, so spaces in it need no quoting.
  return platform::startDetachedProcess(opener, {path}, error);
}

QString downloadProgressText(qint64 received, qint64 total) {
  // A total below 1 means the size is not known, so no percentage is shown and a division by zero
  // is avoided.
  if (total < 1) return QStringLiteral("已下载 ") + formatFileSize(received);
  // Rounded to the nearest whole percent: 2 of 3 bytes is 66.67 and shows as 67.
  const qint64 percent = std::llround(double(received) * 100.0 / double(total));
  return QStringLiteral("已下载 ") + formatFileSize(received) + QStringLiteral(" / ") + formatFileSize(total) +
         QStringLiteral("（") + QString::number(percent) + QStringLiteral("%）");
}

// Asks what to do with a found release. The choice travels through the dialog as an int in a
// QVariant and is cast back to UpdateChoice at the end; the later button and a dismissal both give
// none.
QCoro::Task<std::optional<UpdateChoice>> showUpdateAvailableDialog(QWidget* context, UpdateRelease release) {
  auto builder = [release](AppDialog& dialog) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("update-available-dialog"));
    content->setMinimumWidth(420);
    content->setMaximumWidth(520);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(4, 4, 4, 4);
    col->setSpacing(10);
    col->addWidget(heading(QStringLiteral("发现新版本 v") + release.versionShown(), QStringLiteral("update-title"),
                           content));
    auto* current = plainLabel(QStringLiteral("当前版本 v") + release.current, content);
    current->setObjectName(QStringLiteral("update-current"));
    col->addWidget(current);
    const QString notes = trimmed(release.notes.value_or(QString()));
    if (!notes.isEmpty()) {
      auto* h = plainLabel(QStringLiteral("更新说明"), content);
      h->setObjectName(QStringLiteral("update-notes-heading"));
      h->setProperty("pndWeight", QStringLiteral("600"));
      col->addWidget(h);
      auto* box = new QPlainTextEdit(content);
      box->setObjectName(QStringLiteral("update-notes"));
      box->setReadOnly(true);
      box->setPlainText(notes);
      box->setMaximumHeight(200);
      const int lines = int(notes.count(u'\n')) + 1;
      // Room for the lines present, at most 8, plus 16 pixels: with a line spacing of 18, 3 lines
      // give 70 and 20 lines give 160. The outer limit keeps the minimum from passing the maximum
      // of 200 with a large font.
      box->setMinimumHeight(std::min(200, box->fontMetrics().lineSpacing() * std::min(lines, 8) + 16));
      col->addWidget(box);
    }
    const QString published = trimmed(release.publishedAt.value_or(QString()));
    if (!published.isEmpty()) {
      auto* when = plainLabel(QStringLiteral("发布时间：") + formatBeijingDateTime(published, published), content);
      when->setObjectName(QStringLiteral("update-published"));
      col->addWidget(when);
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    QPointer<AppDialog> guard(&dialog);
    auto* later = button(QStringLiteral("以后再说"), QStringLiteral("update-later"), false, content);
    QObject::connect(later, &QPushButton::clicked, content, [guard] {
      if (guard) guard->close();
    });
    row->addWidget(later);
    const bool ios = release.platform == QLatin1String("ios");
    auto* go = ios ? button(QStringLiteral("去 App Store"), QStringLiteral("update-store"), true, content)
                   : button(QStringLiteral("下载并安装"), QStringLiteral("update-download"), true, content);
    const int choice = int(ios ? UpdateChoice::store : UpdateChoice::download);
    QObject::connect(go, &QPushButton::clicked, content, [guard, choice] {
      if (guard) guard->close(QVariant(choice));
    });
    row->addWidget(go);
    col->addLayout(row);
    return content;
  };
  auto asking = showAppDialog<int>(builder, context);
  const auto v = co_await std::move(asking);
  if (!v) co_return std::nullopt;
  co_return static_cast<UpdateChoice>(*v);
}

QCoro::Task<void> showUpdateError(UpdateScreen screen, UpdateError error) {
  if (!shown(screen)) co_return;
  // 429 is the HTTP status for too many requests. It gets a dialog to acknowledge, while other
  // errors go out through say().
  if (error.status == 429) {
    auto asking = askInAppDialog(screen.widget, QStringLiteral("update-download-limit-dialog"),
                                 QStringLiteral("今天的下载次数用完了"), error.message,
                                 {{QStringLiteral("知道了"), QStringLiteral("update-download-limit-ok"), {}, true}});
    co_await std::move(asking);
    co_return;
  }
  say(screen, error.message);
}

QCoro::Task<std::optional<DownloadedInstaller>> downloadWithProgress(UpdateScreen screen, Updater* updater,
                                                                     UpdateRelease release) {
  // The builder, the progress callback and this coroutine need the same state, so it lives behind
  // shared pointers. The inner QPointers start null, are filled by the builder and turn null when
  // the dialog's widgets are destroyed, which lets late progress calls pass without effect.
  auto cancelled = std::make_shared<bool>(false);
  auto dialogRef = std::make_shared<QPointer<AppDialog>>();
  auto bar = std::make_shared<QPointer<QProgressBar>>();
  auto text = std::make_shared<QPointer<QLabel>>();
  const QString version = release.versionShown();
  auto builder = [=](AppDialog& dialog) -> QWidget* {
    *dialogRef = &dialog;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("update-download-dialog"));
    content->setMinimumWidth(400);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(4, 4, 4, 4);
    col->setSpacing(12);
    col->addWidget(heading(QStringLiteral("正在下载 v") + version + QStringLiteral("…"),
                           QStringLiteral("update-download-title"), content));
    auto* progress = new QProgressBar(content);
    progress->setObjectName(QStringLiteral("update-download-progress"));
    progress->setTextVisible(false);
    // A range of 0 to 0 makes Qt draw a busy bar; it stays so until a total is known.
    progress->setRange(0, 0);
    progress->setFixedHeight(6);
    col->addWidget(progress);
    auto* line = plainLabel(downloadProgressText(0, -1), content);
    line->setObjectName(QStringLiteral("update-download-progress-text"));
    col->addWidget(line);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = button(QStringLiteral("取消"), QStringLiteral("update-download-cancel"), false, content);
    // Only raises the flag that download() was given and blocks a second click. The dialog stays
    // until the download has returned and the code after it closes the dialog.
    QObject::connect(cancel, &QPushButton::clicked, content, [cancelled, cancel] {
      *cancelled = true;
      cancel->setEnabled(false);
    });
    row->addWidget(cancel);
    col->addLayout(row);
    *bar = progress;
    *text = line;
    return content;
  };
  // Opened without waiting; it cannot be dismissed while the download runs.
  auto dialogShown = showAppDialogValue(builder, screen.widget, false);
  std::optional<DownloadedInstaller> result;
  std::optional<UpdateError> failure;
  QString otherFailure;
  // A co_await is not allowed inside a catch block, so the handlers only store what went wrong and
  // the reporting waits until after the dialog is closed.
  try {
    auto downloading = updater->download(
        release,
        [bar, text](qint64 received, qint64 total) {
          if (*bar) {
            // The 1 added to the maximum keeps it above 0 for packages under 1 KiB, which would
            // otherwise look busy again; 3 MiB gives a range of 0 to 3073.
            if (total >= 1) {
              // The bar counts in KiB so that packages above 2 GiB fit its int range.
              (*bar)->setRange(0, int(std::min<qint64>(total / 1024 + 1, INT_MAX)));
              (*bar)->setValue(int(std::min<qint64>(received / 1024, INT_MAX)));
            }
          }
          if (*text) (*text)->setText(downloadProgressText(received, total));
        },
        cancelled);
    result = co_await std::move(downloading);
  } catch (const UpdateError& e) {
    failure = e;
  } catch (const std::exception&) {
    otherFailure = exceptionText(std::current_exception());
  }
  // Closed here on success and failure alike, then awaited, so an error dialog opens only after
  // the progress dialog has finished.
  if (*dialogRef) (*dialogRef)->close();
  co_await std::move(dialogShown);
  // The flag separates the two causes of an UpdateError: after a cancel it is reported as a
  // cancelled download, whatever the error says.
  if (failure && !*cancelled) {
    auto showing = showUpdateError(screen, *failure);
    co_await std::move(showing);
  }
  else if (failure) say(screen, QStringLiteral("已取消下载。"));
  else if (!otherFailure.isEmpty()) say(screen, QStringLiteral("下载安装包失败：") + otherFailure);
  co_return result;
}

namespace {

QCoro::Task<void> showInstallerPathDialog(QWidget* context, QString error, QString path) {
  auto builder = [error, path](AppDialog& dialog) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("update-installer-path-dialog"));
    content->setMinimumWidth(440);
    content->setMaximumWidth(560);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(4, 4, 4, 4);
    col->setSpacing(12);
    col->addWidget(heading(QStringLiteral("安装包已下载"), QStringLiteral("update-installer-path-title"), content));
    auto* why = plainLabel(QStringLiteral("安装包已下载，但没能自动打开它（") + error +
                               QStringLiteral("）。请用系统的软件安装器打开下面这个 .deb 文件安装。"),
                           content);
    why->setObjectName(QStringLiteral("update-installer-path-text"));
    why->setWordWrap(true);
    col->addWidget(why);
    auto* file = plainLabel(path, content);
    file->setObjectName(QStringLiteral("update-installer-path"));
    file->setWordWrap(true);
    file->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    col->addWidget(file);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = button(QStringLiteral("知道了"), QStringLiteral("update-installer-path-ok"), true, content);
    QPointer<AppDialog> guard(&dialog);
    QObject::connect(ok, &QPushButton::clicked, content, [guard] {
      if (guard) guard->close();
    });
    row->addWidget(ok);
    col->addLayout(row);
    return content;
  };
  auto shownDialog = showAppDialogValue(builder, context);
  co_await std::move(shownDialog);
}

// Opens the release's store link and reports each failure as a message: a missing link, one that
// is malformed or relative, an opener that returns false and one that throws a std::exception.
QCoro::Task<void> openStoreUrl(UpdateScreen screen, UpdateRelease release, ExternalUrlOpener opener) {
  const QString link = trimmed(release.storeUrl.value_or(QString()));
  if (link.isEmpty()) {
    say(screen, QStringLiteral("App Store 链接还没配置好，请稍后再试。"));
    co_return;
  }
  const QUrl url(link, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) {
    say(screen, QStringLiteral("App Store 链接看不懂，请稍后再试。"));
    co_return;
  }
  try {
    const bool ok = opener ? opener(url) : openInExternalBrowser(url);
    if (!ok) say(screen, QStringLiteral("没能打开 App Store，请到 App Store 里搜索 Pendraleth 更新。"));
  } catch (const std::exception&) {
    say(screen, QStringLiteral("没能打开 App Store（") + exceptionText(std::current_exception()) +
                    QStringLiteral("），请到 App Store 里搜索 Pendraleth 更新。"));
  }
}

}  // namespace

// Hands a package to the given launcher, or to the desktop's installer when none is given, and
// falls back to showing the path. updater must stay alive until this finishes, because the worker
// thread uses the raw pointer; installer and release are copied into the task.
QCoro::Task<void> launchInstaller(UpdateScreen screen, Updater* updater, DownloadedInstaller installer,
                                  UpdateRelease release, InstallerLauncher launcher) {
  // The file is checked once more right before it leaves our hands: it
  // may have been swapped in the cache since it was verified. Hashing a
  // package of some 200 MB takes most of a second, so it runs off the
  // interface thread.
  auto checking = QtConcurrent::run([updater, installer, release] { return updater->refuseHandOff(installer, release); });
  const std::optional<QString> refused = co_await std::move(checking);
  if (refused) {
    say(screen, *refused);
    co_return;
  }
  QString error;
  const bool started = launcher ? launcher(installer.path, &error) : openPackageWithDesktopInstaller(installer.path, &error);
  if (started) {
    say(screen, QStringLiteral("安装包已经打开，按向导走完就升级好了。"));
    co_return;
  }
  if (!shown(screen)) co_return;
  // Arguments made before the await: g++ 12 mishandles temporaries inside a
  // co_await expression.
  const QString why = error.isEmpty() ? QStringLiteral("未知错误") : error;
  auto dialog = showInstallerPathDialog(screen.widget, why, installer.path);
  co_await std::move(dialog);
}

QCoro::Task<void> runUpdateCheck(UpdateScreen screen, UpdateFlowDeps deps) {
  if (!deps.makeUpdater) co_return;
  // Held in the coroutine frame, so it outlives the worker tasks and the download, each awaited
  // before this function returns.
  std::unique_ptr<Updater> updater = deps.makeUpdater();
  say(screen, QStringLiteral("正在检查更新…"));
  auto fetching = updater->fetchRelease();
  const std::optional<UpdateRelease> release = co_await std::move(fetching);
  // Recorded before the screen is tested, so a check is noted even if the user has left meanwhile.
  auto recording = updater->recordUpdateCheck(release);
  co_await std::move(recording);
  if (!shown(screen)) co_return;
  // The code after the status tests dereferences release, so updateStatusOf has to report one of
  // the two early statuses, offline or no_release, when there is none.
  const QString status = updateStatusOf(release);
  if (status == QLatin1String("offline")) {
    say(screen, updater->lastError().value_or(kUpdateUnreachable));
    co_return;
  }
  if (status == QLatin1String("no_release")) {
    say(screen, QStringLiteral("暂无更新"));
    co_return;
  }
  if (status == QLatin1String("up_to_date")) {
    say(screen, QStringLiteral("已经是最新版（v") + release->current + QStringLiteral("）"));
    co_return;
  }
  auto asking = showUpdateAvailableDialog(screen.widget, *release);
  const auto choice = co_await std::move(asking);
  if (!shown(screen) || !choice) co_return;
  if (*choice == UpdateChoice::store) {
    auto opening = openStoreUrl(screen, *release, deps.storeOpener);
    co_await std::move(opening);
    co_return;
  }
  // An older build than the one running is no update: installing it would
  // downgrade the program without the writer asking for that. Compared as
  // 64-bit parts: a part past the int range is no reason to refuse.
  if (release->latest && compareVersionTexts(*release->latest, updater->currentVersion()).value_or(0) < 0) {
    // Reached only when the comparison clearly says older: a missing latest version, or a
    // comparison without a result, counts as not older and goes on. 1.9.0 offered while 1.10.0
    // runs ends here, since 9 is less than 10.
    say(screen, QStringLiteral("服务器给的 v") + *release->latest + QStringLiteral(" 比正在用的 v") +
                    updater->currentVersion() + QStringLiteral(" 还旧，没有安装。"));
    co_return;
  }
  // A package already in the cache is hashed off the interface thread,
  // once: a verified one is installed without downloading it again.
  auto looking = QtConcurrent::run([u = updater.get(), r = *release] { return u->findCachedInstaller(r); });
  std::optional<DownloadedInstaller> installer = co_await std::move(looking);
  if (!shown(screen)) co_return;
  if (installer) {
    say(screen, QStringLiteral("本地已有 v") + release->versionShown() + QStringLiteral(" 的安装包（已校验），直接安装。"));
  } else {
    auto downloading = downloadWithProgress(screen, updater.get(), *release);
    installer = co_await std::move(downloading);
  }
  // A download that failed has already told the user, so this ends quietly.
  if (!installer || !shown(screen)) co_return;
  auto launching = launchInstaller(screen, updater.get(), *installer, *release, deps.launcher);
  co_await std::move(launching);
}

}  // namespace pnd
