/*
 * Keeps the machine's account login alive and publishes its state to the views through changed().
 * Start-up loads the saved login, renews or replaces its session, stores the result and then loads
 * the overview; later operations go through withToken, which fetches a valid access token and
 * retries once after a refresh. The saved login, status and profile are shared by all these
 * coroutines, so code that resumes after an await checks that the service still exists and, at
 * start-up, that no sign-out has raised runCounter_. start() has to run before operations that
 * need the stores.
 */
#include "account/account_service.h"

#include "account/account_rules.h"

#include "core/error_hooks.h"
#include "core/exception_text.h"
#include "core/log.h"
#include "core/text.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>

namespace pnd {

// One refresh shared by the callers that arrive while it runs. The promise is filled once, and
// copies of the future hand its result to each waiter.
struct AccountService::RefreshFlight {
  QPromise<std::optional<AccountSession>> promise;
  QFuture<std::optional<AccountSession>> future;
};

namespace {
bool isCode(const ApiError& e, const char* code) { return e.code && *e.code == QLatin1String(code); }

// What a login with a saved password counts as refused by: the server
// looked at it and said no (4xx), not a server or network that is down.
bool isLoginRefusal(const ApiError& e) {
  // A 403 counts, while a 503 or an error without a status does not. ensureSession gives up the
  // login on the former and rethrows the latter.
  return !e.network && e.httpStatus && *e.httpStatus >= 400 && *e.httpStatus < 500;
}
}  // namespace

AccountService::AccountService(Options options, QObject* parent)
    : AccountView(parent), options_(std::move(options)),
      api_(std::make_unique<ApiClient>(options_.network, options_.api)) {
  // Filled in here so that the sign-up and login calls can invoke it without a test. api_ is built
  // from options_, which therefore has to be declared before it in the class.
  if (!options_.deviceLabel) options_.deviceLabel = [] { return machineDeviceLabel(); };
}

AccountService::~AccountService() = default;

// Narrower than isLoginRefusal: other 4xx answers do not count, so they surface as errors instead
// of ending the session.
bool AccountService::isSessionRefusal(const ApiError& e) {
  return isCode(e, "40101") || isCode(e, "40102") || (e.httpStatus && *e.httpStatus == 401);
}

void AccountService::notify() { Q_EMIT changed(); }

QString AccountService::describe(std::exception_ptr e) const {
  if (options_.describeError) return options_.describeError(e);
  return exceptionText(e);
}

// Replaces message, error code and HTTP status together; a call that passes none clears those of
// an earlier failure. Listeners are told only after all four fields agree.
void AccountService::setStatus(AccountStatus status, std::optional<QString> message, const ApiError* error) {
  status_ = status;
  statusMessage_ = std::move(message);
  errorCode_ = error ? error->code : std::nullopt;
  errorHttpStatus_ = error ? error->httpStatus : std::nullopt;
  notify();
}

QString AccountService::displayName() const {
  if (profile_ && !profile_->nickname.isEmpty()) return profile_->nickname;
  if (savedLogin_) return savedLogin_->username;
  return {};
}

QString AccountService::accountFolder() const { return identity_ ? identity_->folder() : QString(); }

std::optional<QString> AccountService::avatarFileName() const {
  return savedLogin_ ? savedLogin_->avatar : std::nullopt;
}

// False means there is no login to attach the avatar to. True means it was set in memory; the
// write runs detached and may still be going on or fail.
bool AccountService::setAvatarFileName(const QString& fileName) {
  if (!savedLogin_ || !identity_) return false;
  savedLogin_->avatar = fileName;
  spawnGuarded(saveLogin(), QStringLiteral("account avatar"));
  notify();
  return true;
}

QCoro::Task<void> AccountService::saveLogin() {
  // A sign-out may have emptied the login since this save was asked for; then nothing is written
  // back.
  if (!identity_ || !savedLogin_) co_return;
  auto saving = identity_->save(*savedLogin_);
  co_await std::move(saving);
}

// ---- start-up ---------------------------------------------------------------

QCoro::Task<void> AccountService::start(QString folder) {
  // A sign-out still clearing the stores finishes before they are read.
  if (pendingClear_.isValid() && !pendingClear_.isFinished()) {
    // Waiting also keeps the old identity store alive for the clearing task, which holds a plain
    // pointer to it; it is replaced just below.
    QFuture<void> clearing = pendingClear_;
    co_await clearing;
  }
  identity_ = std::make_unique<AccountIdentityStore>(folder, options_.secure);
  devices_ = std::make_unique<MachineDeviceIdStore>(folder);
  auto running = runStart(folder);
  co_await std::move(running);
}

// Tries the stored session first and creates a new local account only when that login is
// definitely refused. The outcome is ready, offline, awaitingUser or blocked. Errors do not leave
// this function; they end up in the status.
QCoro::Task<void> AccountService::runStart(QString folder) {
  // The service can be destroyed during any await, so `self` is tested before a member is touched
  // again.
  QPointer<AccountService> self(this);
  // signOutLocally raises the counter, so a start that was overtaken by a sign-out stops at its
  // next check instead of bringing the old login back.
  const int run = runCounter_;
  setStatus(AccountStatus::working);
  std::optional<SavedLogin> login;
  try {
    auto loading = identity_->load();
    login = co_await std::move(loading);
    if (!self || runCounter_ != run) co_return;
    hasSavedLogin_ = login.has_value();
    if (!configured()) {
      // No server in this build: the local login is kept as it is, shown
      // by name, and nothing is asked of anyone.
      savedLogin_ = login;
      setStatus(AccountStatus::offline, kNoServerConfigured);
      co_return;
    }
    auto settling = deviceHash(login);
    co_await std::move(settling);
    if (!self || runCounter_ != run) co_return;
    // No login on this machine: nothing is created unasked, and createFirstAccount takes over once
    // the user decides.
    if (!login) {
      setStatus(AccountStatus::awaitingUser);
      co_return;
    }
    // An empty result means the login is dead and leads to a new account. A network or server
    // failure throws instead and goes to the handlers below, which keep the login.
    auto ensuring = ensureSession(*login);
    std::optional<AccountSession> session = co_await std::move(ensuring);
    if (!self || runCounter_ != run) co_return;
    SavedLogin keep = *login;
    if (session) {
      keep.session = session;
    } else {
      std::optional<QString> previous;
      // Only a login the user made by hand earns the notice; a generated account is replaced
      // without one.
      if (login->manual) previous = login->username;
      auto creating = createLocalAccount();
      std::optional<FirstAccountResult> created = co_await std::move(creating);
      if (!self || runCounter_ != run) co_return;
      if (!created) {
        setStatus(AccountStatus::blocked, QStringLiteral("账号失效，重建失败，请重试"));
        co_return;
      }
      if (previous)
        recoveryNotice_ = QStringLiteral("上一个账号（") + *previous +
                          QStringLiteral("）在本机的登录过期了，已经为本机创建了新账号。原来的账号") +
                          QStringLiteral("都还在服务器上 —— 想回去就用 用户名 或 手机号 + 密码 登录。");
      // The new login normally carries the session from its sign-up, so this returns at once
      // unless that session has already expired.
      auto again = ensureSession(created->login);
      std::optional<AccountSession> fresh = co_await std::move(again);
      if (!self || runCounter_ != run) co_return;
      if (!fresh) {
        setStatus(AccountStatus::blocked, QStringLiteral("登录失败，请重试"));
        co_return;
      }
      keep = created->login;
      keep.session = fresh;
    }
    // Has to come before reload, whose token lookup reads savedLogin_ and throws when it is empty.
    savedLogin_ = keep;
    auto saving = identity_->save(keep);
    co_await std::move(saving);
    if (!self || runCounter_ != run) co_return;
    auto reloading = reload(keep, run);
    co_await std::move(reloading);
  } catch (const ApiError& e) {
    if (!self || runCounter_ != run) co_return;
    // The machine's login stays as it was: shown by name, refreshed later.
    if (!savedLogin_ && login) savedLogin_ = login;
    // With a stored login the account can still be shown, so the state is offline. Without one, or
    // when loading itself failed on a first start, there is nothing to show and it is blocked.
    setStatus(hasSavedLogin_.value_or(false) ? AccountStatus::offline : AccountStatus::blocked, e.message, &e);
  } catch (...) {
    if (!self || runCounter_ != run) co_return;
    if (!savedLogin_ && login) savedLogin_ = login;
    setStatus(hasSavedLogin_.value_or(false) ? AccountStatus::offline : AccountStatus::blocked,
              describe(std::current_exception()));
  }
}

// Works down three steps: an access token still valid, then a refresh, then the stored password.
// Returns none only when no step is left or the server refused; other failures throw, so that an
// outage is not taken for a lost account.
QCoro::Task<std::optional<AccountSession>> AccountService::ensureSession(SavedLogin login) {
  if (login.session) {
    const AccountSession& s = *login.session;
    if (!AccountSession::isExpired(s.accessExpiresAt)) co_return s;
    if (!AccountSession::isExpired(s.refreshExpiresAt)) {
      try {
        auto refreshing = account_api::refresh(*api_, s.refreshToken);
        co_return co_await std::move(refreshing);
      } catch (const ApiError& e) {
        // Only the server's refusal of the token ends this login; a server
        // that is down or a portal page in between leaves it as it is.
        if (!isSessionRefusal(e)) throw;
      }
    }
  }
  // True for logins made by hand, whose password is never stored. Once their refresh token is
  // gone, the user has to type it again.
  if (login.password.isEmpty()) co_return std::nullopt;
  auto hashing = deviceHash(login);
  const QString hash = co_await std::move(hashing);
  try {
    // Sent under "username", since the stored name is the account's name and not a phone number.
    auto logging = account_api::login(*api_, login.username, false, login.password, hash, options_.deviceLabel());
    co_return co_await std::move(logging);
  } catch (const ApiError& e) {
    if (!isLoginRefusal(e)) throw;
  }
  co_return std::nullopt;
}

// Finds this machine's id by priority: the cached value, the device store, the given or saved
// login, then a new one. The result is written to the store, so the same id outlasts a change of
// account.
QCoro::Task<QString> AccountService::deviceHash(std::optional<SavedLogin> login) {
  // Copies: QCoro moves out of an lvalue that is co_returned.
  if (!cachedDeviceHash_.isEmpty()) co_return QString(cachedDeviceHash_);
  if (devices_) {
    auto reading = devices_->read();
    if (const std::optional<QString> stored = co_await std::move(reading)) {
      cachedDeviceHash_ = *stored;
      co_return QString(cachedDeviceHash_);
    }
  }
  QString hash = login ? login->deviceHash : (savedLogin_ ? savedLogin_->deviceHash : QString());
  if (hash.isEmpty()) hash = newDeviceHash();
  if (devices_) {
    auto writing = devices_->write(hash);
    co_await std::move(writing);
  }
  cachedDeviceHash_ = hash;
  co_return hash;
}

// The synchronous view of deviceHash: it neither reads the store nor creates an id, so it can be
// empty before start-up has settled one.
QString AccountService::deviceIdentity() const {
  if (!cachedDeviceHash_.isEmpty()) return cachedDeviceHash_;
  return savedLogin_ ? savedLogin_->deviceHash : QString();
}

// Refreshes without looking at the access token's expiry, for callers whose token was turned down
// although its time has not run out.
QCoro::Task<std::optional<QString>> AccountService::renewAccessToken() {
  if (!savedLogin_) co_return std::nullopt;
  auto refreshing = refreshSession(*savedLogin_);
  const std::optional<AccountSession> fresh = co_await std::move(refreshing);
  if (!fresh || fresh->accessToken.isEmpty()) co_return std::nullopt;
  co_return fresh->accessToken;
}

QCoro::Task<std::optional<FirstAccountResult>> AccountService::createLocalAccount(std::optional<QString> inviteCode) {
  // Up to three tries, each with a freshly generated identity but the same device hash. Only code
  // 40901 leads to another try; other errors go straight to the caller, and three such refusals
  // give none.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto hashing = deviceHash();
    const QString hash = co_await std::move(hashing);
    SavedLogin identity = newLocalIdentity(hash);
    try {
      auto signing = account_api::signup(*api_, identity.username, hash, options_.deviceLabel(), inviteCode);
      SignupResult r = co_await std::move(signing);
      identity.session = r.session;
      co_return FirstAccountResult{identity, r.invite};
    } catch (const ApiError& e) {
      if (!isCode(e, "40901")) throw;
    }
  }
  co_return std::nullopt;
}

// ---- tokens -------------------------------------------------------------------

QCoro::Task<std::optional<AccountSession>> AccountService::refreshSession(SavedLogin login) {
  if (!login.session || AccountSession::isExpired(login.session->refreshExpiresAt)) co_return std::nullopt;
  if (!refreshInFlight_) {
    auto flight = std::make_shared<RefreshFlight>();
    flight->future = flight->promise.future();
    flight->promise.start();
    refreshInFlight_ = flight;
    // Captures nothing and takes its data as parameters, because the coroutine frame copies
    // parameters, whereas captures would die with the lambda at the end of this block.
    auto run = [](QPointer<AccountService> self, std::shared_ptr<RefreshFlight> flight,
                  QString token) -> QCoro::Task<void> {
      try {
        if (!self) throw ApiError(QStringLiteral("账号服务已经关闭"), std::nullopt, std::nullopt, true);
        auto refreshing = account_api::refresh(*self->api_, token);
        AccountSession fresh = co_await std::move(refreshing);
        // After a sign-out savedLogin_ is empty; the waiters still get their session, but it is
        // not stored.
        if (self && self->savedLogin_) {
          self->savedLogin_->session = fresh;
          auto saving = self->saveLogin();
          co_await std::move(saving);
          if (self) self->notify();
        }
        flight->promise.addResult(std::optional<AccountSession>(fresh));
      } catch (const ApiError& e) {
        // A refusal becomes an empty result, which callers read as "log in again"; anything else
        // stays an exception, so the login survives an outage.
        if (isSessionRefusal(e)) flight->promise.addResult(std::optional<AccountSession>());
        else flight->promise.setException(std::current_exception());
      } catch (...) {
        flight->promise.setException(std::current_exception());
      }
      flight->promise.finish();
      // Clears only its own flight, so that a newer one is left alone. Until this runs, new
      // callers join the finished future.
      if (self && self->refreshInFlight_ == flight) self->refreshInFlight_.reset();
    };
    spawnGuarded(run(QPointer<AccountService>(this), flight, login.session->refreshToken),
                 QStringLiteral("account refresh"));
  }
  QFuture<std::optional<AccountSession>> future = refreshInFlight_ ? refreshInFlight_->future : QFuture<std::optional<AccountSession>>();
  if (!future.isValid()) co_return std::nullopt;
  co_return co_await future;
}

// Returns the stored token while it is valid and refreshes it otherwise. With no login at all it
// throws an error marked as network; a refused refresh gives 40101, which isSessionExpired
// recognises.
QCoro::Task<QString> AccountService::accessToken() {
  if (!savedLogin_) throw ApiError(QStringLiteral("还没有登录会话"), std::nullopt, std::nullopt, true);
  if (savedLogin_->session && !savedLogin_->session->accessToken.isEmpty() &&
      !AccountSession::isExpired(savedLogin_->session->accessExpiresAt))
    // A copy: QCoro moves out of an lvalue that is co_returned.
    co_return QString(savedLogin_->session->accessToken);
  auto refreshing = refreshSession(*savedLogin_);
  const std::optional<AccountSession> fresh = co_await std::move(refreshing);
  if (fresh) co_return fresh->accessToken;
  throw ApiError(QStringLiteral("登录已过期，请重新登录"), QStringLiteral("40101"));
}

// For callers to whom a missing token is no error: every failure, an outage included, becomes
// none.
QCoro::Task<std::optional<QString>> AccountService::accessTokenOrNull() {
  try {
    auto getting = accessToken();
    co_return co_await std::move(getting);
  } catch (...) {
  }
  co_return std::nullopt;
}

// Runs an action with a token and, if the server answers 40101, once more with a refreshed one.
// The action can therefore run twice and has to start from scratch each time. It is kept in this
// coroutine's frame, so its captures stay alive while it is suspended.
QCoro::Task<Json> AccountService::withToken(std::function<QCoro::Task<Json>(QString token)> action) {
  auto getting = accessToken();
  const QString token = co_await std::move(getting);
  std::exception_ptr first;
  try {
    auto acting = action(token);
    co_return co_await std::move(acting);
  } catch (const ApiError& e) {
    if (!isCode(e, "40101") || !savedLogin_) throw;
    // C++ forbids co_await inside a handler, so the error is stored and the refresh happens after
    // it.
    first = std::current_exception();
  }
  auto refreshing = refreshSession(*savedLogin_);
  const std::optional<AccountSession> fresh = co_await std::move(refreshing);
  // With no new session the caller sees the server's first answer, not a second error about the
  // refresh.
  if (!fresh) std::rethrow_exception(first);
  auto again = action(fresh->accessToken);
  // Not guarded again: a second 40101 goes to the caller, which rules out an endless loop.
  co_return co_await std::move(again);
}

bool AccountService::configured() const { return api_->configured(); }

// Sends no token and hands back the client's task directly, so the caller awaits the request
// itself.
QCoro::Task<Json> AccountService::request(ServerRequest r) {
  return api_->request(r.method, r.path, r.body, std::nullopt, r.listAsItems);
}

QCoro::Task<Json> AccountService::requestWithToken(ServerRequest r) {
  ApiClient* api = api_.get();
  // The request is captured by value because the action runs after this function has returned, and
  // may run twice.
  return withToken([api, r](QString token) { return api->request(r.method, r.path, r.body, token, r.listAsItems); });
}

// ---- overview -------------------------------------------------------------------

QCoro::Task<void> AccountService::reload(SavedLogin login, std::optional<int> run) {
  // runStart passes the counter it began with, so a sign-out during its earlier steps still
  // counts; other callers start from the present value.
  const int r = run.value_or(runCounter_);
  if (!login.session) {
    setStatus(AccountStatus::offline, QStringLiteral("没有可用会话"));
    co_return;
  }
  QPointer<AccountService> self(this);
  ApiClient* api = api_.get();
  AccountOverview overview;
  // The overview travels through the reference, as withToken can only return Json. That holds
  // because this frame is suspended, not gone, while the action runs.
  auto loading = withToken([api, &overview](QString token) -> QCoro::Task<Json> {
    overview = co_await account_api::fetchAccountOverview(*api, token);
    co_return Json::object();
  });
  co_await std::move(loading);
  if (!self || runCounter_ != r) co_return;
  // The agreement state is always replaced, whereas an empty user id or a missing profile leaves
  // the earlier value in place.
  agreementStatus_ = overview.agreement;
  if (!overview.userId.isEmpty()) userId_ = overview.userId;
  if (overview.profile) profile_ = overview.profile;
  setStatus(AccountStatus::ready);
  // Detached, so that the ready state does not wait for the document.
  spawnGuarded(ensurePrivacyPolicy(), QStringLiteral("privacy policy"));
}

// Reloads the overview with the login in memory. Failures end in the offline status instead of an
// exception, and the login itself is kept.
QCoro::Task<void> AccountService::refreshAccount() {
  if (!savedLogin_ || !identity_) co_return;
  setStatus(AccountStatus::working);
  try {
    auto reloading = reload(*savedLogin_);
    co_await std::move(reloading);
  } catch (const ApiError& e) {
    setStatus(AccountStatus::offline, e.message, &e);
  } catch (...) {
    setStatus(AccountStatus::offline, describe(std::current_exception()));
  }
}

QCoro::Task<void> AccountService::retry() {
  // Starts over from the stored files unless it is already known that there is no login and the
  // user has to act; rereading them would only lead back to that state.
  if (identity_ && !(hasSavedLogin_ == false && status_ == AccountStatus::awaitingUser)) {
    auto starting = start(identity_->folder());
    co_await std::move(starting);
    co_return;
  }
  auto refreshing = refreshAccount();
  co_await std::move(refreshing);
}

// Unlike start-up, this throws on failure, and savedLogin_ stays untouched until the server has
// accepted the password.
QCoro::Task<void> AccountService::loginWithPassword(QString identifier, QString password) {
  const QString id = trimmed(identifier);
  const bool asPhone = isMainlandPhone(id);
  if (!identity_) throw ApiError(QStringLiteral("本地身份还没准备好"), std::nullopt, std::nullopt, true);
  auto hashing = deviceHash();
  const QString hash = co_await std::move(hashing);
  auto logging = account_api::login(*api_, id, asPhone, password, hash, options_.deviceLabel());
  const AccountSession session = co_await std::move(logging);
  // The identifier may be a phone number, so the account name has to come from the reply; without
  // it there would be no name to save.
  if (session.username.isEmpty()) throw ApiError(QStringLiteral("服务器没有返回账号名，登录失败，请重试"));
  lastLoginIdentifier_ = id;
  SavedLogin login;
  login.username = session.username;
  login.deviceHash = hash;
  login.session = session;
  // The typed password is deliberately not copied into the record. `manual` marks this, and
  // runStart uses it to name the account in its notice if the session later expires.
  login.manual = true;
  savedLogin_ = login;
  hasSavedLogin_ = true;
  recoveryNotice_.reset();
  auto saving = identity_->save(login);
  co_await std::move(saving);
  notify();
  auto reloading = reload(login);
  co_await std::move(reloading);
}

// Creates the machine's account at the user's request. It returns the account only if this call
// made it; none covers an existing login and every failure, with the reason left in the status
// message.
QCoro::Task<std::optional<FirstAccountResult>> AccountService::createFirstAccount(std::optional<QString> inviteCode) {
  if (!identity_) {
    statusMessage_ = QStringLiteral("本地身份目录还没准备好，请重试");
    notify();
    co_return std::nullopt;
  }
  // Keeps a second click from replacing an account that already exists.
  if (hasSavedLogin_ == true) co_return std::nullopt;
  QPointer<AccountService> self(this);
  setStatus(AccountStatus::working);
  try {
    auto creating = createLocalAccount(inviteCode);
    std::optional<FirstAccountResult> created = co_await std::move(creating);
    if (!self) co_return std::nullopt;
    if (!created) {
      setStatus(AccountStatus::awaitingUser, QStringLiteral("创建账号失败，请重试"));
      co_return std::nullopt;
    }
    savedLogin_ = created->login;
    hasSavedLogin_ = true;
    auto saving = identity_->save(created->login);
    co_await std::move(saving);
    if (!self) co_return std::nullopt;
    notify();
    // Guarded separately because the account exists by now: a server error while loading its
    // overview only sets the offline state, and the created account is still returned.
    try {
      auto reloading = reload(created->login);
      co_await std::move(reloading);
    } catch (const ApiError& e) {
      if (self) setStatus(AccountStatus::offline, e.message, &e);
    }
    co_return created;
  } catch (const ApiError& e) {
    if (!self) co_return std::nullopt;
    const QString message = e.network ? QStringLiteral("连不上服务器，请检查网络后重试") : e.message;
    // If the failure came after the login was set, the account is kept and shown as offline;
    // before that, the user can try again.
    setStatus(hasSavedLogin_ == true ? AccountStatus::offline : AccountStatus::awaitingUser, message, &e);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[account] "), QStringLiteral("创建账号失败："), QString::fromUtf8(e.what()));
    if (self) setStatus(AccountStatus::awaitingUser, QStringLiteral("创建账号失败，请检查网络后重试"));
  }
  co_return std::nullopt;
}

// ---- agreements -----------------------------------------------------------------

QCoro::Task<void> AccountService::confirmAgreements() {
  if (!savedLogin_ || !savedLogin_->session) co_return;
  QPointer<AccountService> self(this);
  confirmingAgreements_ = true;
  statusMessage_.reset();
  notify();
  try {
    ApiClient* api = api_.get();
    QString confirmedAt;
    auto confirming = withToken([api, &confirmedAt](QString token) -> QCoro::Task<Json> {
      confirmedAt = co_await account_api::confirmAgreements(*api, token);
      co_return Json::object();
    });
    co_await std::move(confirming);
    if (!self) co_return;
    // The server may leave the time out; the machine's clock then supplies it, in UTC.
    if (confirmedAt.isEmpty()) confirmedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    agreementStatus_.needsConfirmation = false;
    agreementStatus_.confirmedAt = confirmedAt;
  } catch (const ApiError& e) {
    if (self) statusMessage_ = e.message;
  } catch (...) {
    if (self) statusMessage_ = describe(std::current_exception());
  }
  if (!self) co_return;
  confirmingAgreements_ = false;
  notify();
}

// Reports by result and not by exception: false for a blank type or version, where nothing is
// sent, and for a failed request, so the caller can report it again later.
QCoro::Task<bool> AccountService::reportConsent(QString docType, QString version) {
  const QString type = trimmed(docType), v = trimmed(version);
  if (type.isEmpty() || v.isEmpty()) co_return false;
  try {
    ApiClient* api = api_.get();
    auto reporting = withToken([api, type, v](QString token) -> QCoro::Task<Json> {
      co_await account_api::recordConsent(*api, token, type, v);
      co_return Json::object();
    });
    co_await std::move(reporting);
    co_return true;
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[consent] "), QStringLiteral("服务端没记上（本机已留痕，下次再试）："),
            QString::fromUtf8(e.what()));
  }
  co_return false;
}

// Needs no token, so it also works before there is an account. A failed request is logged and
// gives none, as does a document without readable content.
QCoro::Task<std::optional<AgreementDocument>> AccountService::fetchDocument(std::optional<QString> type) {
  try {
    auto fetching = account_api::latestAgreement(*api_, type);
    AgreementDocument d = co_await std::move(fetching);
    if (d.readable()) co_return d;
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[agreement] "),
            QStringLiteral("读不到 ") + type.value_or(QStringLiteral("agreement")) + QStringLiteral(" 的正文："),
            QString::fromUtf8(e.what()));
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<AgreementDocument>> AccountService::fetchPrivacyDocument() {
  return fetchDocument(QStringLiteral("privacy"));
}

QCoro::Task<void> AccountService::loadUserAgreement() {
  // The flag makes overlapping calls harmless: the later one returns at once without waiting for
  // the document.
  if (userAgreementLoading_) co_return;
  QPointer<AccountService> self(this);
  userAgreementLoading_ = true;
  auto fetching = fetchDocument(std::nullopt);
  std::optional<AgreementDocument> d = co_await std::move(fetching);
  if (!self) co_return;
  // Replaced even by none, so after a failed reload the page shows the failure rather than an
  // earlier text.
  userAgreement_ = d;
  userAgreementLoading_ = false;
  notify();
}

QCoro::Task<void> AccountService::loadPrivacyPolicy() {
  if (privacyPolicyLoading_) co_return;
  QPointer<AccountService> self(this);
  privacyPolicyLoading_ = true;
  auto fetching = fetchDocument(QStringLiteral("privacy"));
  std::optional<AgreementDocument> d = co_await std::move(fetching);
  if (!self) co_return;
  privacyPolicy_ = d;
  privacyPolicyLoading_ = false;
  notify();
}

QCoro::Task<void> AccountService::ensurePrivacyPolicy() {
  // reload calls this after each overview; a policy already loaded is not fetched again, while a
  // failed one gets another chance.
  if (privacyPolicy_) co_return;
  auto loading = loadPrivacyPolicy();
  co_await std::move(loading);
}

QCoro::Task<void> AccountService::prefetchAgreements() {
  if (prefetchRequested_) co_return;
  // Set before the first await, so only the first call fetches; later calls do nothing, even if
  // that fetch failed.
  prefetchRequested_ = true;
  // QCoro tasks start when called, so both requests are under way before the first is awaited.
  auto a = loadUserAgreement();
  auto b = loadPrivacyPolicy();
  co_await std::move(a);
  co_await std::move(b);
}

// ---- the account page's operations -------------------------------------------------

bool AccountService::isSessionExpired() const {
  return errorHttpStatus_ == 401 ||
         (errorCode_ && (*errorCode_ == QLatin1String("40101") || *errorCode_ == QLatin1String("40102")));
}

void AccountService::dismissRecoveryNotice() {
  if (!recoveryNotice_) return;
  recoveryNotice_.reset();
  notify();
}

// Forgets the login in memory at once and clears the stored copy in the background. The future
// finishes when the clearing is over, and start() waits for it before reading the stores again.
QFuture<void> AccountService::signOutLocally() {
  // Comes first, so that a start-up or reload still waiting discards its result when it resumes.
  ++runCounter_;
  auto promise = std::make_shared<QPromise<void>>();
  QFuture<void> done = promise->future();
  promise->start();
  if (identity_) {
    auto clearing = [](AccountIdentityStore* store, std::shared_ptr<QPromise<void>> p) -> QCoro::Task<void> {
      try {
        auto c = store->clear();
        co_await std::move(c);
      } catch (const std::exception& e) {
        // A failed clearing is logged and the promise still finishes; otherwise a later start()
        // would wait for ever.
        logLine(QStringLiteral("[account] "), QStringLiteral("退出登录时清不掉本机登录："), QString::fromUtf8(e.what()));
      }
      p->finish();
    };
    spawnGuarded(clearing(identity_.get(), promise), QStringLiteral("account sign-out"));
  } else {
    promise->finish();
  }
  pendingClear_ = done;
  savedLogin_.reset();
  profile_.reset();
  userId_.clear();
  agreementStatus_ = AgreementStatus();
  hasSavedLogin_ = false;
  lastLoginIdentifier_.reset();
  setStatus(AccountStatus::awaitingUser);
  return done;
}

QCoro::Task<InviteInfo> AccountService::fetchInvite() {
  ApiClient* api = api_.get();
  InviteInfo info;
  auto loading = withToken([api, &info](QString token) -> QCoro::Task<Json> {
    info = co_await account_api::getInvite(*api, token);
    co_return Json::object();
  });
  co_await std::move(loading);
  co_return info;
}

// Follows fetchInvite's pattern: the record comes back through a reference, and errors go to the
// caller without touching the status.
QCoro::Task<InviteInfo> AccountService::createInvite() {
  ApiClient* api = api_.get();
  InviteInfo info;
  auto creating = withToken([api, &info](QString token) -> QCoro::Task<Json> {
    info = co_await account_api::createInvite(*api, token);
    co_return Json::object();
  });
  co_await std::move(creating);
  co_return info;
}

// Goes by whether the server sent a next change time, without comparing it to the clock; before
// the profile is loaded the answer is no.
bool AccountService::canChangeNicknameNow() const { return profile_ && !profile_->nextNicknameChangeAt; }

QCoro::Task<void> AccountService::changeNickname(QString nickname) {
  QPointer<AccountService> self(this);
  nicknameChangeBusy_ = true;
  notify();
  ApiClient* api = api_.get();
  AccountProfile fresh;
  try {
    auto changing = withToken([api, &fresh, nickname](QString token) -> QCoro::Task<Json> {
      fresh = co_await account_api::changeNickname(*api, token, nickname);
      co_return Json::object();
    });
    co_await std::move(changing);
  } catch (...) {
    // The busy flag has to fall before the error goes on, or the page would stay locked after a
    // refused nickname.
    if (self) {
      nicknameChangeBusy_ = false;
      notify();
    }
    throw;
  }
  if (!self) co_return;
  // The reply is a whole profile, so the next allowed change time is renewed together with the
  // name.
  profile_ = fresh;
  nicknameChangeBusy_ = false;
  notify();
}

// Changes the password on the server, then brings the saved login into line. Errors from the
// change itself reach the caller; those from the reload afterwards do not.
QCoro::Task<PasswordChangeResult> AccountService::setPassword(QString newPassword,
                                                              std::optional<QString> currentPassword) {
  QPointer<AccountService> self(this);
  ApiClient* api = api_.get();
  PasswordChangeResult result;
  auto setting = withToken([api, &result, newPassword, currentPassword](QString token) -> QCoro::Task<Json> {
    result = co_await account_api::setPassword(*api, token, newPassword, currentPassword);
    co_return Json::object();
  });
  co_await std::move(setting);
  if (!self) co_return result;
  // Only a first password replaces the generated one. Keeping the old one would make ensureSession
  // log in with a password the server no longer accepts.
  if (result.firstTime && savedLogin_ && identity_) {
    // The machine's generated password is no longer how this account logs in.
    savedLogin_->manual = true;
    savedLogin_->password.clear();
    auto saving = identity_->save(*savedLogin_);
    co_await std::move(saving);
    if (!self) co_return result;
    notify();
  }
  try {
    auto reloading = refreshAccount();
    // The password is already changed at this point, so a failed reload must not make the call
    // look failed.
    co_await std::move(reloading);
  } catch (...) {
  }
  co_return result;
}

QCoro::Task<AccountDeletionResult> AccountService::deleteAccount(QString confirmUsername) {
  QPointer<AccountService> self(this);
  notify();
  ApiClient* api = api_.get();
  AccountDeletionResult result;
  try {
    auto deleting = withToken([api, &result, confirmUsername](QString token) -> QCoro::Task<Json> {
      result = co_await account_api::deleteAccount(*api, token, confirmUsername);
      co_return Json::object();
    });
    co_await std::move(deleting);
  } catch (...) {
    if (self) notify();
    throw;
  }
  // Reached only when the server confirmed the deletion; after an error the login stays. The
  // clearing is not awaited here, but start() waits for it.
  if (self) signOutLocally();
  co_return result;
}

QCoro::Task<void> AccountService::bindPhone(QString phone) {
  QPointer<AccountService> self(this);
  ApiClient* api = api_.get();
  auto binding = withToken([api, phone](QString token) -> QCoro::Task<Json> {
    co_await account_api::bindPhone(*api, token, phone);
    co_return Json::object();
  });
  co_await std::move(binding);
  if (!self || !profile_) co_return;
  // The server's answer carries no profile, so the number is entered by hand; without a loaded
  // profile the next overview brings it.
  profile_->phone = phone;
  notify();
}

}  // namespace pnd
