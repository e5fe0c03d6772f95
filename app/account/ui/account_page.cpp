/*
 * Builds the account page as a widget tree made afresh from the account service's state and the
 * page's own fields, and swaps it into one scroll area. rebuild() picks the view: a placeholder
 * before the service exists, a no-server view, a status view without a profile, or the full page.
 * Several buttons start coroutines that change the page's fields and end in rebuild(), and the
 * service's changed signal leads there too, through onChanged(). The devices card moves from one
 * tree to the next while nothing it shows has changed. Timers drive the offline retries and the
 * refresh countdown.
 */
#include "account/ui/account_page.h"
#include "account/ui/account_labels.h"
#include "account/ui/account_page_parts.h"

#include "account/account_rules.h"
#include "account/account_service.h"
#include "account/api_client.h"
#include "account/ui/account_dialogs.h"
#include "account/ui/busy_ring.h"
#include "core/error_hooks.h"
#include "core/log.h"
#include "core/server_time.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/workspace/window_frame.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace pnd {

using namespace account_page_parts;

// Sets up what lives as long as the page, then builds the first view and starts the loads.
// rebuild() runs before the changed signal is connected and before any load starts, so content_ is
// already set when a notification or a coroutine looks into it. The invite and the devices load
// side by side, each with its own loading flag, so neither waits for the other.
AccountPage::AccountPage(AccountPageDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("account-page"));
  // scheduleOfflineRetry() calls this function without a test, and calling an empty std::function
  // throws, so a missing one is filled in before anything can arm the timer.
  if (!deps_.retryDelayMs) deps_.retryDelayMs = defaultRetryDelay;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll_);
  // The snack bar is a child of the page and not of the scrolled content, so a rebuild that
  // replaces the content does not delete it.
  snack_ = new SnackBar(this);

  // One shot for each schedule: reloadAccount() arms the next retry itself if the service is still
  // offline when it ends. The firing is counted before the reload, so that this next schedule asks
  // for the delay of the following retry. A click on 重试 or a return to the application reloads
  // without touching the count.
  retryTimer_.setSingleShot(true);
  connect(&retryTimer_, &QTimer::timeout, this, [this] {
    ++retries_;
    spawnGuarded(reloadAccount(), QStringLiteral("account page retry"));
  });
  cooldownTimer_.setInterval(deps_.cooldownTickMs);
  connect(&cooldownTimer_, &QTimer::timeout, this, [this] {
    // From 60 the count goes to 59, 58 and so on down to 1 in 59 ticks. The 60th tick takes the
    // other branch, which stops the timer and sets 0, and the button is enabled again unless a
    // refresh is still running.
    if (cooldown_ > 1) --cooldown_;
    else {
      cooldownTimer_.stop();
      cooldown_ = 0;
    }
    // Only the button's words change each second: nothing else is built.
    if (content_)
      if (auto* refreshButton = content_->findChild<QPushButton*>(QStringLiteral("account-refresh")))
        showRefreshState(refreshButton);
  });
  // Coming back to the application asks again when no profile is loaded. A null account passes the
  // first check and is turned away inside reloadAccount(). With a profile loaded, nothing is asked
  // on return.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) return;
    AccountService* a = deps_.account;
    if (a && !a->configured()) return;
    if (!a || !a->profile()) spawnGuarded(reloadAccount(), QStringLiteral("account page resume"));
  });

  rebuild();
  AccountService* a = deps_.account;
  if (!a || !a->configured()) return;  // no server: nothing is asked of anyone
  // Connected only when an account service is present, which is why onChanged() can use it without
  // a null test.
  connect(a, &AccountView::changed, this, &AccountPage::onChanged);
  spawnGuarded(a->prefetchAgreements(), QStringLiteral("account page agreements"));
  spawnGuarded(loadInvite(), QStringLiteral("account page invite"));
  // loadDevices() returns at once while there is no profile; in that case onChanged() starts it
  // when the profile has arrived.
  spawnGuarded(loadDevices(), QStringLiteral("account page devices"));
  scheduleOfflineRetry();
}

// Stops the timers before the members go away. Running coroutines are not cancelled here: those of
// the page hold a QPointer to it, which turns null, and test it after an await before they touch a
// member.
AccountPage::~AccountPage() {
  retryTimer_.stop();
  cooldownTimer_.stop();
}

// lastMessage_ keeps the text until the next message replaces it.
void AccountPage::showMessage(const QString& text) {
  lastMessage_ = text;
  snack_->show(text, 4000);
}

// Redraws first, then starts the loads that have neither a result nor a failure yet. A stored
// inviteError_ or devicesUnavailable_ blocks the automatic load, so a failed request is not sent
// again on every notification; 重试 or 刷新 does that. The conditions differ: the invite waits for
// status ready, while the devices need only a profile.
void AccountPage::onChanged() {
  rebuild();
  AccountService* a = deps_.account;
  if (!invite_ && !inviteError_ && !inviteLoading_ && a->status() == AccountStatus::ready)
    spawnGuarded(loadInvite(), QStringLiteral("account page invite"));
  if (!devices_ && !devicesUnavailable_ && !devicesLoading_ && a->profile())
    spawnGuarded(loadDevices(), QStringLiteral("account page devices"));
  // A retry that is already pending is left as it is, so a burst of notifications cannot keep
  // pushing it back.
  scheduleOfflineRetry();
}

// Builds the next tree completely before the old one is taken out, because the name, scroll
// position and focus of the old one are still needed and the devices card may move across. The
// order of the branches matters: configured() is asked only of an existing service, and
// buildFull() is reached only with a profile, which it dereferences without a test.
void AccountPage::rebuild() {
  AccountService* a = deps_.account;
  QWidget* next = nullptr;
  if (!a) {
    next = new QWidget;
    auto* col = new QVBoxLayout(next);
    col->addStretch(1);
    col->addWidget(accountLabel(QStringLiteral("正在读取账号资料…"), next, "tertiary"), 0, Qt::AlignCenter);
    col->addStretch(1);
  } else if (!a->configured()) {
    next = buildNoServer();
  } else if (!a->profile()) {
    next = buildStatus();
  } else {
    next = buildFull();
  }
  // A rebuild of the same view keeps where the writer was: the scroll
  // position and the focused control (found again by its key).
  QScrollBar* bar = scroll_->verticalScrollBar();
  // The object name tells the views apart. Going from account-status-view to account-full-page
  // restores neither scroll position nor focus; a finished refresh inside account-full-page
  // restores both where it can.
  const bool sameView = content_ && content_->objectName() == next->objectName();
  // Read before the swap, because new content changes the bar's range and with it possibly its
  // value.
  const int scrolled = bar->value();
  QString focusKey;
  if (QWidget* focused = QApplication::focusWidget(); focused && content_ && content_->isAncestorOf(focused))
    focusKey = focused->objectName();
  // The old content may hold the button whose click led here.
  if (QWidget* old = scroll_->takeWidget()) {
    // takeWidget() hands ownership over, so the old tree has to be deleted here. deleteLater()
    // waits for the event loop, which lets a click handler that is still running in the old tree
    // finish with its button alive.
    old->hide();
    old->deleteLater();
  }
  scroll_->setWidget(next);
  content_ = next;
  if (!sameView) return;
  // A scroll bar clamps what it is given to its range, so the new layout is computed before the
  // position is set. With a range that still ended at 300, an old position of 800 would land on
  // 300.
  if (QLayout* layout = next->layout()) layout->activate();
  bar->setValue(scrolled);
  if (focusKey.isEmpty()) return;
  // Focus moves only to a single match that can take it. A name that is gone or occurs twice
  // leaves the focus alone, and so does a control that is now disabled, such as 刷新 during its
  // cooldown.
  const QList<QWidget*> again = next->findChildren<QWidget*>(focusKey);
  if (again.size() == 1 && again[0]->isEnabled() && again[0]->focusPolicy() != Qt::NoFocus)
    again[0]->setFocus(Qt::OtherFocusReason);
}

// Derives the button's text, state and icon from cooldown_ and refreshing_, and serves the build,
// each tick and a theme switch alike, so the three cannot drift apart. With cooldown_ at 42 the
// button reads "42s 后可再刷新" and is disabled. At 0 with a refresh still running it reads 刷新 but
// stays disabled, until the rebuild that ends refresh().
void AccountPage::showRefreshState(QPushButton* refreshButton) const {
  refreshButton->setText(cooldown_ > 0 ? QString::number(cooldown_) + QStringLiteral("s 后可再刷新") : QStringLiteral("刷新"));
  refreshButton->setEnabled(!refreshing_ && cooldown_ == 0);
  // The busy ring takes the icon's place while a refresh runs.
  const AppPalette pal = AppPalette::of(this);
  refreshButton->setIcon(refreshing_ ? QIcon()
                                     : glyphIcon(Glyph::refresh, qcolor(cooldown_ > 0 ? pal.textTertiary : pal.textSecondary),
                                                 16, devicePixelRatioF()));
}

void AccountPage::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // A theme switch: the icon drawn in the old palette is drawn again.
  if (e->type() == QEvent::PaletteChange && content_)
    if (auto* refreshButton = content_->findChild<QPushButton*>(QStringLiteral("account-refresh")))
      showRefreshState(refreshButton);
}

// Needs an existing service: rebuild() has tested it, and savedLogin() is asked here without
// another test. 登录其他账号 is shown but disabled, with the missing server as its tooltip, while 退出登录
// appears only if there is a saved login to drop.
QWidget* AccountPage::buildNoServer() {
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("account-no-server"));
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(32, 28, 32, 28);
  col->setSpacing(12);
  col->addStretch(1);
  auto* status = accountLabel(kNoServerConfigured, w, nullptr, 15, true);
  status->setObjectName(QStringLiteral("account-profile-status"));
  status->setAlignment(Qt::AlignCenter);
  col->addWidget(status);
  auto* works = accountLabel(QStringLiteral("小说、编辑器和自定义模型接口不需要账号，照常可用。"), w, "tertiary", 13);
  works->setObjectName(QStringLiteral("account-no-server-hint"));
  works->setAlignment(Qt::AlignCenter);
  col->addWidget(works);
  auto* providers = button(QStringLiteral("AI 提供商"), QStringLiteral("account-open-providers"), w, true);
  connect(providers, &QPushButton::clicked, this, [this] {
    if (deps_.openProviders) deps_.openProviders(this);
  });
  // Without a callback the button is marked at build time; the click handler tests the callback
  // again before it calls it.
  if (!deps_.openProviders) markNotReady(providers, QStringLiteral("这里打不开设置"));
  col->addWidget(providers, 0, Qt::AlignCenter);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  AccountService* a = deps_.account;
  if (a->savedLogin()) {
    auto* logout = button(QStringLiteral("退出登录"), QStringLiteral("account-profile-logout"), w);
    // The constructor does not connect the changed signal when no server is configured, so the
    // page rebuilds itself here. Otherwise the button could stay on screen after the saved login
    // is gone.
    connect(logout, &QPushButton::clicked, this, [this] { deps_.account->signOutLocally(); rebuild(); });
    buttons->addWidget(logout);
  }
  auto* other = button(QStringLiteral("登录其他账号"), QStringLiteral("account-profile-switch-login"), w);
  other->setEnabled(false);
  other->setToolTip(kNoServerConfigured);
  buttons->addWidget(other);
  buttons->addStretch(1);
  col->addLayout(buttons);
  col->addStretch(2);
  return w;
}

// Covers a configured service that has no profile. An expired session takes precedence over being
// offline when both hold, and every other state reads as still loading.
QWidget* AccountPage::buildStatus() {
  AccountService* a = deps_.account;
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("account-status-view"));
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(32, 28, 32, 28);
  col->setSpacing(12);
  col->addStretch(1);
  const bool expired = a->isSessionExpired();
  const bool offline = a->status() == AccountStatus::offline;
  const QString text = expired   ? QStringLiteral("登录已过期，请重新登录")
                       : offline ? QStringLiteral("连不上服务器，暂时读不到账号资料")
                                 : QStringLiteral("正在读取账号资料…");
  auto* status = accountLabel(text, w, "tertiary", 14);
  status->setObjectName(QStringLiteral("account-profile-status"));
  status->setAlignment(Qt::AlignCenter);
  col->addWidget(status);
  // The ring stands in for 重试 while a reload runs, so a second one cannot be started from here.
  // When the reload ends, reloadAccount() clears the flag and rebuilds, which brings the button
  // back if the state is still offline or expired. The plain loading state gets neither.
  if (reloading_) {
    col->addWidget(new BusyRing(w, QStringLiteral("account-profile-busy")), 0, Qt::AlignCenter);
  } else if (offline || expired) {
    auto* retry = button(QStringLiteral("重试"), QStringLiteral("account-profile-retry"), w);
    connect(retry, &QPushButton::clicked, this,
            [this] { spawnGuarded(reloadAccount(), QStringLiteral("account page reload")); });
    col->addWidget(retry, 0, Qt::AlignCenter);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* logout = button(QStringLiteral("退出登录"), QStringLiteral("account-profile-logout"), w);
  connect(logout, &QPushButton::clicked, this, [this] {
    // A pending retry would otherwise fire after the sign-out and ask for the account again.
    retryTimer_.stop();
    deps_.account->signOutLocally();
  });
  buttons->addWidget(logout);
  auto* other = button(QStringLiteral("登录其他账号"), QStringLiteral("account-profile-switch-login"), w);
  connect(other, &QPushButton::clicked, this, [this] { openSwitchAccount(); });
  buttons->addWidget(other);
  buttons->addStretch(1);
  col->addLayout(buttons);
  col->addStretch(2);
  return w;
}

void AccountPage::openSwitchAccount() {
  QPointer<AccountPage> self(this);
  // The page goes in as a parameter and not as a capture: a coroutine copies its parameters into
  // its own frame, while captures stay in the lambda object, which is gone once this function
  // returns. The pointer is tested after the await because the page may be destroyed while the
  // dialog is open.
  auto run = [](QPointer<AccountPage> self) -> QCoro::Task<void> {
    // The pnd:: is needed: without it the name would find this class's own openSwitchAccount(),
    // which takes no arguments.
    auto opening = pnd::openSwitchAccount(*self->deps_.account, self);
    const std::optional<QString> message = co_await std::move(opening);
    if (self && message) self->showMessage(*message);
  };
  spawnGuarded(run(self), QStringLiteral("account switch"));
}

// Call it only with a profile loaded. p refers into the service's profile during the build, and
// the click handlers capture the page instead of p, so that reference does not outlive this
// function. The sections are added from top to bottom in the order of the numbered comments.
QWidget* AccountPage::buildFull() {
  AccountService* a = deps_.account;
  const AccountProfile& p = *a->profile();
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("account-full-page"));
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(32, 24, 32, 28);
  col->setSpacing(14);

  // 1. Refresh.
  auto* top = new QHBoxLayout;
  top->addStretch(1);
  auto* refreshButton = button(QString(), QStringLiteral("account-refresh"), w);
  showRefreshState(refreshButton);
  // The ring is a child of the button and needs no call to end it: it goes with the button at the
  // rebuild that ends refresh().
  if (refreshing_) {
    auto* ring = new BusyRing(refreshButton, QStringLiteral("account-refresh-busy"));
    ring->move(8, 6);
  }
  connect(refreshButton, &QPushButton::clicked, this,
          [this] { spawnGuarded(refresh(), QStringLiteral("account page refresh")); });
  top->addWidget(refreshButton);
  col->addLayout(top);

  // 2. 账号.
  auto* account = section(QStringLiteral("账号"), QStringLiteral("account-section-account"), w);
  account->body()->addWidget(row({QStringLiteral("用户名"), valueLabel(p.username), QStringLiteral("登录用的名字，不能修改")}, account));
  // Stays null while the nickname may not be changed, and the row then gets no button. While a
  // change is under way the button is there but disabled.
  QPushButton* nick = nullptr;
  if (a->canChangeNicknameNow()) {
    nick = button(QStringLiteral("修改"), QStringLiteral("account-edit-nickname"), nullptr);
    nick->setEnabled(!a->nicknameChangeBusy());
    connect(nick, &QPushButton::clicked, this,
            [this] { spawnGuarded(editNickname(), QStringLiteral("account nickname")); });
  }
  // Without a next change date the hint gives the general rule. With one, it gives the days
  // counted from the current UTC time: a result of 3 reads "还要 3 天才能再改", and no result is shown as
  // 0.
  const QString nickHint =
      !p.nextNicknameChangeAt
          ? QStringLiteral("15 天可修改一次")
          : QStringLiteral("还要 ") +
                QString::number(daysUntilNicknameChange(p, QDateTime::currentDateTimeUtc()).value_or(0)) +
                QStringLiteral(" 天才能再改");
  auto* nickValue = valueLabel(p.nickname.isEmpty() ? QStringLiteral("—") : p.nickname, p.nickname.isEmpty());
  nickValue->setObjectName(QStringLiteral("account-nickname"));
  account->body()->addWidget(row({QStringLiteral("昵称"), nickValue, nickHint, nick}, account));
  // An empty date string is passed on as no value, so the wording for a missing date is left to
  // formatBeijingDate().
  account->body()->addWidget(
      row({QStringLiteral("注册时间"), valueLabel(formatBeijingDate(p.createdAt.isEmpty() ? std::nullopt : std::optional(p.createdAt)))}, account));
  auto* info = button(QStringLiteral("查看"), QStringLiteral("account-personal-info"), nullptr);
  connect(info, &QPushButton::clicked, this, [this] {
    spawnGuarded(openPersonalInfo(*deps_.account, this), QStringLiteral("personal info"));
  });
  account->body()->addWidget(row({QStringLiteral("个人信息"), valueLabel(QStringLiteral("我们为你保存的账号资料，可一键复制"), true),
                                  QStringLiteral("账号 ID、昵称、手机号绑定状态、注册时间"), info},
                                 account));
  col->addWidget(account);

  // 3. The recovery notice.
  if (const auto& notice = a->recoveryNotice()) {
    // Drawn for as long as the service holds a notice. The page keeps no flag of its own, so 知道了
    // has to clear it in the service; hiding the box alone would bring it back at the next
    // rebuild.
    auto* box = noticeBox(QStringLiteral("account-recovery-notice"), kAmber, 0.10, 0.40, w);
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(14, 12, 14, 12);
    h->addWidget(new IconView(RowIcon::info, box, kAmber), 0, Qt::AlignTop);
    auto* v = new QVBoxLayout;
    v->addWidget(accountLabel(*notice, box, nullptr, 13));
    auto* buttons = new QHBoxLayout;
    auto* login = button(QStringLiteral("登录原账号"), QStringLiteral("account-recovery-login"), box, true);
    connect(login, &QPushButton::clicked, this, [this] { openSwitchAccount(); });
    auto* dismiss = button(QStringLiteral("知道了"), QStringLiteral("account-recovery-dismiss"), box);
    connect(dismiss, &QPushButton::clicked, this, [this] { deps_.account->dismissRecoveryNotice(); });
    buttons->addWidget(login);
    buttons->addWidget(dismiss);
    buttons->addStretch(1);
    v->addLayout(buttons);
    h->addLayout(v, 1);
    col->addWidget(box);
  }

  // 4. 安全.
  const bool hasPhone = p.phone && !p.phone->isEmpty();
  auto* safety = section(QStringLiteral("安全"), QStringLiteral("account-section-safety"), w);
  safety->body()->addWidget(row({QStringLiteral("手机号"), valueLabel(hasPhone ? *p.phone : QStringLiteral("未绑定"), !hasPhone)}, safety));
  auto* pwd = button(p.passwordSet ? QStringLiteral("修改") : QStringLiteral("设置"), QStringLiteral("account-change-password"), nullptr);
  connect(pwd, &QPushButton::clicked, this, [this] {
    // The page is a parameter here for the same reason as in openSwitchAccount(): the lambda
    // object is gone when the click handler returns, but the coroutine goes on until the dialog
    // closes.
    auto run = [](QPointer<AccountPage> self) -> QCoro::Task<void> {
      auto opening = openPasswordDialog(*self->deps_.account, self);
      const std::optional<QString> notice = co_await std::move(opening);
      if (self && notice) self->showMessage(*notice);
    };
    spawnGuarded(run(QPointer<AccountPage>(this)), QStringLiteral("account password"));
  });
  safety->body()->addWidget(row({QStringLiteral("密码"), valueLabel(p.passwordSet ? QStringLiteral("已设置") : QStringLiteral("还没设置"), !p.passwordSet),
                                 p.passwordSet ? QStringLiteral("要先输当前密码，再输两遍新密码")
                                               : QStringLiteral("设个密码，换电脑或重装后凭 用户名/手机号 + 密码 就能登回来（不用先绑手机号）"),
                                 pwd},
                                safety));
  col->addWidget(safety);

  // 5. 其它.
  auto* other = section(QStringLiteral("其它"), QStringLiteral("account-section-other"), w);
  auto* go = button(QStringLiteral("去登录"), QStringLiteral("account-switch-login"), nullptr);
  connect(go, &QPushButton::clicked, this, [this] { openSwitchAccount(); });
  other->body()->addWidget(row({QStringLiteral("登录其它账号"), valueLabel(QStringLiteral("用 用户名 或 手机号 + 密码 登录已有账号"), true),
                                QStringLiteral("换电脑、重装之后，") + QStringLiteral("账号靠这条路找回来"), go},
                               other));
  auto* support = button(QStringLiteral("打开"), QStringLiteral("account-safety-support"), nullptr);
  if (deps_.openSupport) connect(support, &QPushButton::clicked, this, [this] { deps_.openSupport(this); });
  else markNotReady(support, QStringLiteral("客服入口还没有接上"));
  other->body()->addWidget(row({QStringLiteral("联系客服"), valueLabel(QStringLiteral("换绑手机号") + QStringLiteral("遇到问题，直接找我们"), true), {}, support}, other));
  col->addWidget(other);

  // 6. The cleanup notice.
  if (!hasPhone) {
    // With a phone number nothing is shown here. Without one, a missing password gives the red
    // warning and a set password the quiet line that the account is kept. An empty phone string
    // counts as no phone.
    if (!p.passwordSet) {
      auto* box = noticeBox(QStringLiteral("account-credential-warning"), StatusColors::error, 0.08, 0.40, w);
      auto* h = new QHBoxLayout(box);
      h->setContentsMargins(14, 12, 14, 12);
      h->addWidget(new IconView(RowIcon::warning, box, StatusColors::error), 0, Qt::AlignTop);
      auto* v = new QVBoxLayout;
      v->addWidget(accountLabel(QStringLiteral("没绑手机号、也没设过密码的账号会被定期清理。"), box, nullptr, 13));
      v->addWidget(accountLabel(QStringLiteral("绑个手机号") + QStringLiteral("或设个密码就能保住它。"), box, "secondary", 12));
      h->addLayout(v, 1);
      col->addWidget(box);
    } else {
      auto* kept = accountLabel(QStringLiteral("已设置密码，账号不会被清理"), w, "tertiary", 12);
      kept->setObjectName(QStringLiteral("account-credential-kept"));
      col->addWidget(kept);
    }
  }

  // 7., 8.
  QWidget* devices = devicesSection();
  // Adding the section to this layout gives it w as its parent. A reused card leaves the old
  // content this way before rebuild() schedules that content for deletion, and so is not deleted
  // with it.
  col->addWidget(devices);
  devices->setVisible(true);  // a reused section is hidden by its change of parent
  col->addWidget(inviteSection());

  // 9. 注销账号.
  auto* deletion = section(QStringLiteral("注销账号"), QStringLiteral("account-section-deletion"), w);
  auto* del = button(QStringLiteral("注销"), QStringLiteral("account-delete"), nullptr);
  connect(del, &QPushButton::clicked, this, [this] {
    spawnGuarded(openAccountDeletion(*deps_.account, this), QStringLiteral("account deletion"));
  });
  deletion->body()->addWidget(row({QStringLiteral("永久注销账号"), valueLabel(QStringLiteral("注销后不可恢复，账号不能再登录"), true),
                                   QStringLiteral("个人信息与留存内容一并删除"), del},
                                  deletion));
  col->addWidget(deletion);
  col->addStretch(1);
  return w;
}

// Tells whether a built card would look the same. Two missing lists are equal, and std::equal with
// both end iterators also compares the lengths, so an added device or a changed order counts as a
// difference. A value newly drawn in the card has to be added here and in devicesView(), or the
// card would stay on screen with the old one.
bool AccountPage::DevicesView::operator==(const DevicesView& o) const {
  auto same = [](const LoginDevice& a, const LoginDevice& b) {
    return a.id == b.id && a.label == b.label && a.platform == b.platform && a.lastSeenAt == b.lastSeenAt &&
           a.current == b.current;
  };
  if (max != o.max || loading != o.loading || removing != o.removing || accent != o.accent) return false;
  if (devices.has_value() != o.devices.has_value()) return false;
  if (!devices) return true;
  return devices->used == o.devices->used && devices->listed == o.devices->listed &&
         std::equal(devices->devices.begin(), devices->devices.end(), o.devices->devices.begin(),
                    o.devices->devices.end(), same);
}

// Takes a copy of everything the card depends on. The copy stored with a built card must not
// follow later changes of the page's fields, since those changes are what the next comparison has
// to find.
AccountPage::DevicesView AccountPage::devicesView() const {
  DevicesView v;
  // The server's limit, or -1 when it gave none.
  v.max = deps_.maxDevices ? deps_.maxDevices().value_or(-1) : -1;
  v.loading = devicesLoading_;
  v.removing = removing_;
  v.devices = devices_;
  v.accent = AppPalette::of(this).accent;  // the 本机 chip's colours are set when it is built
  return v;
}

// Hands back the built card if a fresh snapshot equals the stored one, and otherwise builds a new
// one without a parent, which the caller's layout takes over. A list that is already held stays
// visible during a reload; the ring is for a load with no list to show.
QWidget* AccountPage::devicesSection() {
  DevicesView view = devicesView();
  if (devicesCard_ && view == devicesCardView_) {
    // Taken over by the new content before the old one is deleted.
    return devicesCard_;
  }
  const int max = view.max;
  QLabel* count = nullptr;
  // The header shows a count only when the server gave the number in use and a limit is known, for
  // example "已用 2 / 5 台". A max of -1 fails the test and leaves it out.
  if (devices_ && devices_->used && max >= 0) {
    count = accountLabel(QStringLiteral("已用 ") + QString::number(*devices_->used) + QStringLiteral(" / ") +
                          QString::number(max) + QStringLiteral(" 台"),
                      nullptr, "tertiary", 12);
    count->setObjectName(QStringLiteral("login-devices-count"));
    count->setWordWrap(false);
  }
  auto* card = section(QStringLiteral("登录设备"), QStringLiteral("account-section-devices"), nullptr, count);
  if (!devices_ && devicesLoading_) {
    card->body()->addWidget(new BusyRing(card, QStringLiteral("login-devices-busy")));
  } else if (devices_) {
    // The id in the object names keeps the rows apart, which rebuild() relies on when it looks for
    // a focused control by name.
    for (const LoginDevice& d : devices_->devices) {
      const QString title = d.label.isEmpty() ? QStringLiteral("未知设备") : d.label;
      auto* value = new QWidget;
      auto* v = new QVBoxLayout(value);
      v->setContentsMargins(0, 0, 0, 0);
      v->setSpacing(3);
      auto* titleLine = new QHBoxLayout;
      auto* name = accountLabel(title, value, nullptr, 14, true);
      name->setObjectName(QStringLiteral("login-device-label-") + d.id);
      titleLine->addWidget(name);
      if (d.current) {
        auto* chip = accountLabel(QStringLiteral("本机"), value, nullptr, 11);
        chip->setObjectName(QStringLiteral("login-device-current-") + d.id);
        const AppPalette pal = AppPalette::of(this);
        chip->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 1px 6px;")
                                .arg(cssColor(pal.accent), cssColor(withAlpha(pal.accent, 0.14))));
        chip->setWordWrap(false);
        titleLine->addWidget(chip);
      }
      titleLine->addStretch(1);
      v->addLayout(titleLine);
      auto* seen = accountLabel(QStringLiteral("最近使用：") +
                                 formatBeijingDateTime(d.lastSeenAt.isEmpty() ? std::nullopt : std::optional(d.lastSeenAt)),
                             value, "tertiary", 12);
      seen->setObjectName(QStringLiteral("login-device-lastseen-") + d.id);
      v->addWidget(seen);
      QWidget* action = nullptr;
      // The device in use gets a line of text in place of 移除; removeDevice() refuses it as well.
      if (d.current) {
        auto* self = accountLabel(QStringLiteral("这台就是你现在用的设备"), nullptr, "tertiary", 12);
        self->setObjectName(QStringLiteral("login-device-self-") + d.id);
        self->setWordWrap(false);
        action = self;
      } else {
        auto* remove = button(QStringLiteral("移除"), QStringLiteral("login-device-remove-") + d.id, nullptr);
        // One removal at a time: the flag disables 移除 in every row, and as part of DevicesView its
        // change also makes sure the card is built again.
        remove->setEnabled(!removing_);
        // The device is captured as a copy, because d refers into devices_, which loadDevices()
        // replaces.
        connect(remove, &QPushButton::clicked, this,
                [this, d] { spawnGuarded(removeDevice(d), QStringLiteral("account device removal")); });
        action = remove;
      }
      RowContent content{QString(), value, QString(), action, iconOfDevice(d.platform), QStringLiteral("login-device-") + d.id};
      card->body()->addWidget(row(content, card));
    }
    auto* note = accountLabel(max >= 0 ? QStringLiteral("一个账号最多同时绑定 ") + QString::number(max) +
                                     QStringLiteral(" 台设备；位子满了就登不进新设备 —— 移除一台旧的就能腾出来。")
                               : QStringLiteral("台数上限由服务端决定；位子满了就登不进新设备 —— 移除一台旧的就能腾出来。"),
                           card, "secondary", 12);
    note->setObjectName(QStringLiteral("login-devices-note"));
    card->body()->addWidget(note);
  } else {
    // Reached with no list held and none being loaded, as after a failed load.
    auto* none = accountLabel(QStringLiteral("读不到登录设备，点上面的『刷新』再试"), card, "tertiary", 13);
    none->setObjectName(QStringLiteral("login-devices-unavailable"));
    card->body()->addWidget(none);
  }
  // Card and snapshot are stored together, as the one describes the other. When a status view
  // takes the place of the full page, the card is deleted with the old content and the QPointer
  // turns null, so the next call builds a new one.
  devicesCard_ = card;
  devicesCardView_ = std::move(view);
  return card;
}

// Unlike the devices card, this one is built anew at each rebuild. An error comes first and hides
// an invite loaded earlier; with neither error nor invite the row says that it is being read.
QWidget* AccountPage::inviteSection() {
  auto* card = section(QStringLiteral("我的邀请码"), QStringLiteral("account-section-invite"), nullptr);
  if (inviteError_) {
    auto* error = plainLabel(*inviteError_);
    error->setWordWrap(true);
    error->setObjectName(QStringLiteral("invite-error"));
    error->setStyleSheet(errorCss());
    auto* retry = button(QStringLiteral("重试"), QStringLiteral("invite-retry"), nullptr);
    retry->setEnabled(!inviteLoading_);
    connect(retry, &QPushButton::clicked, this, [this] { spawnGuarded(loadInvite(), QStringLiteral("account invite")); });
    card->body()->addWidget(row({QStringLiteral("邀请码"), error, {}, retry}, card));
    return card;
  }
  if (!invite_) {
    card->body()->addWidget(row({QStringLiteral("邀请码"), valueLabel(QStringLiteral("正在读取…"), true)}, card));
    return card;
  }
  const InviteInfo& i = *invite_;
  if (i.code) {
    auto* code = plainLabel(*i.code);
    code->setObjectName(QStringLiteral("invite-code"));
    code->setStyleSheet(QStringLiteral("color: %1; font-size: 20px; font-weight: 600; letter-spacing: 2px;")
                            .arg(cssColor(AppPalette::of(this).accent)));
    auto* copy = button(QStringLiteral("复制邀请码"), QStringLiteral("invite-copy-code"), nullptr);
    connect(copy, &QPushButton::clicked, this, [this] { copyInviteCode(); });
    card->body()->addWidget(row({QStringLiteral("邀请码"), code, QStringLiteral("发给朋友，他注册时填上就行（这个码不会变）"), copy}, card));
  } else {
    auto* gen = button(generating_ ? QString() : QStringLiteral("生成邀请码"), QStringLiteral("invite-generate"), nullptr);
    gen->setEnabled(!generating_);
    if (generating_) {
      // The button has no text while generating, so a minimum width keeps room for the ring.
      gen->setMinimumWidth(96);
      auto* ring = new BusyRing(gen, QStringLiteral("invite-generate-busy"));
      ring->move(40, 6);
    }
    connect(gen, &QPushButton::clicked, this, [this] { spawnGuarded(generateInviteCode(), QStringLiteral("account invite")); });
    card->body()->addWidget(row({QStringLiteral("邀请码"), valueLabel(QStringLiteral("还没有生成"), true),
                                 QStringLiteral("生成一个 6 位邀请码，发给朋友注册时填"), gen},
                                card));
  }
  // The promotion needs both a code and an address. If one is lacking, the text says which and the
  // button is disabled.
  const bool promo = i.code && !i.promoUrl.isEmpty();
  const QString promoText = promo    ? invitePromotionText(*i.code, i.promoUrl)
                            : i.code ? QStringLiteral("推广地址暂时拿不到，稍后重试")
                                     : QStringLiteral("先生成邀请码，再复制推广信息");
  auto* promoLabel = accountLabel(promoText, nullptr, "secondary", 12);
  promoLabel->setObjectName(QStringLiteral("invite-promo-text"));
  auto* copyPromo = button(QStringLiteral("一键复制推广信息"), QStringLiteral("invite-copy-promo"), nullptr);
  copyPromo->setEnabled(promo);
  connect(copyPromo, &QPushButton::clicked, this, [this] { copyPromotion(); });
  card->body()->addWidget(row({QStringLiteral("推广"), promoLabel, {}, copyPromo}, card));
  auto* count = valueLabel(QStringLiteral("已邀请 ") + QString::number(i.invitedCount) + QStringLiteral(" 位用户"));
  count->setObjectName(QStringLiteral("invite-count"));
  card->body()->addWidget(row({QStringLiteral("邀请战绩"), count}, card));
  if (i.invitedByCode)
    card->body()->addWidget(row({QStringLiteral("邀请人"), valueLabel(*i.invitedByCode), QStringLiteral("你注册时填的是这个邀请码")}, card));
  return card;
}

}  // namespace pnd
