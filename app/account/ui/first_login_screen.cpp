/*
 * Covers the window when the account service is configured but has no saved login, shows the two
 * agreements, and lets the writer create an account or sign in. Both routes pass through
 * validate() and then submit(), which saves the age confirmation, calls the account service and
 * records the consents. running_ marks the action under way, and busy() keeps a second one from
 * starting beside it. Failures come back as text: createAccount() shows it on the card, while
 * submitLogin() returns it to the sign-in dialog. refresh() redraws the card from the account's
 * state, error_ and running_, so it has to follow a change to them.
 */
#include "account/ui/first_login_screen.h"

#include "account/account_service.h"
#include "account/consent_stores.h"
#include "core/error_hooks.h"
#include "core/install_source.h"
#include "core/log.h"
#include "core/text.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "account/ui/sign_in_again_dialog.h"
#include "shell/ui/theme_controller.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pnd {

namespace {
// The tick box's handler compares error_ with this constant, so validate() must return exactly
// this text for a missing tick.
const QString kAgreeFirst = QStringLiteral("请先阅读并同意《用户协议》和《隐私政策》，并确认你已年满 18 周岁");

}  // namespace

// Drops whitespace anywhere, not just at the ends: "12 34" becomes "1234". Letter case is kept.
QString normalizedInviteCode(const QString& typed) {
  QString out;
  for (QChar c : typed)
    if (!c.isSpace()) out.append(c);
  return out;
}

// Accepts exactly four digits or six ASCII letters and digits: "1234" and "ab12cd" pass, "abcd"
// and "12345" do not. An empty code fails too, so callers must test for empty first, since the
// code is optional.
bool isValidInviteCode(const QString& code) {
  static const QRegularExpression shape(QStringLiteral("^([0-9]{4}|[A-Za-z0-9]{6})$"));
  return shape.match(code).hasMatch();
}

// Builds the card, fills in an invite code from the installer and starts loading the agreements.
// The account's signal and the theme callback are attached after the widgets exist, because
// refresh() uses them without null checks.
FirstLoginScreen::FirstLoginScreen(Deps deps, QWidget* parent) : BarrierOverlay(parent), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("first-login-overlay"));
  // Supplies the default reader, so the call further down always has a target.
  if (!deps_.readInstallSource) deps_.readInstallSource = [] { return readInstallSourceSafely(); };
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 24, 0, 24);
  // In a window lower than the card, the card scrolls instead of being cut off. The area, its
  // viewport and the holder stay transparent so that the barrier shows around it.
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  auto* holder = new QWidget(scroll);
  holder->setAttribute(Qt::WA_TranslucentBackground);
  auto* center = new QHBoxLayout(holder);
  center->setContentsMargins(0, 0, 0, 0);
  card_ = makeOverlayCard(QStringLiteral("first-login-card"), holder, 520);
  center->addStretch(1);
  center->addWidget(card_, 0, Qt::AlignVCenter);
  center->addStretch(1);
  scroll->setWidget(holder);
  outer->addWidget(scroll);

  const AppPalette pal = AppPalette::of(this);
  auto* col = new QVBoxLayout(card_);
  col->setContentsMargins(28, 24, 28, 20);
  col->setSpacing(12);
  auto* title = cardLabel(QStringLiteral("✦ 欢迎使用 Pendraleth"), card_, QStringLiteral("first-login-title"));
  QFont tf = title->font();
  tf.setPixelSize(20);
  tf.setBold(true);
  title->setFont(tf);
  col->addWidget(title);
  col->addWidget(cardLabel(QStringLiteral("继续之前，请先阅读下面的《用户协议》和《隐私协议》全文。"), card_,
                           QStringLiteral("first-login-agreement-here")));

  docsHost_ = new QFrame(card_);
  docsHost_->setObjectName(QStringLiteral("first-login-agreement-body"));
  // Long agreements scroll inside this height, so the tick box and buttons do not move when the
  // texts arrive.
  docsHost_->setFixedHeight(220);
  docsHost_->setStyleSheet(QStringLiteral("QFrame#first-login-agreement-body { border: 1px solid %1; border-radius: 8px; }")
                               .arg(cssColor(pal.border)));
  docsLayout_ = new QVBoxLayout(docsHost_);
  docsLayout_->setContentsMargins(1, 1, 1, 1);
  col->addWidget(docsHost_);

  auto* checkRow = new QHBoxLayout;
  check_ = new QCheckBox(card_);
  check_->setObjectName(QStringLiteral("first-login-agreement-check"));
  checkText_ = new QLabel(card_);
  checkText_->setObjectName(QStringLiteral("first-login-agreement-text"));
  checkText_->setWordWrap(true);
  // Rich text, unlike the other labels of the card, because refresh() writes the two document
  // links into it.
  checkText_->setTextFormat(Qt::RichText);
  connect(checkText_, &QLabel::linkActivated, this, [this](const QString& link) {
    // refresh() writes just two link targets, "user" and "privacy"; anything but "user" opens the
    // privacy policy.
    spawnGuarded(link == QLatin1String("user") ? showUserAgreement() : showPrivacyPolicy(),
                 QStringLiteral("first-login document"));
  });
  checkRow->addWidget(check_, 0, Qt::AlignTop);
  checkRow->addWidget(checkText_, 1);
  col->addLayout(checkRow);
  connect(check_, &QCheckBox::toggled, this, [this](bool on) {
    agreed_ = on;
    // Ticking answers only the message that asked for the tick. Another error, such as a failed
    // creation with its retry button, stays visible.
    if (on && error_ == kAgreeFirst) setError(std::nullopt, false);
    refresh();
  });

  pendingRow_ = new QWidget(card_);
  auto* pending = new QHBoxLayout(pendingRow_);
  pending->setContentsMargins(0, 0, 0, 0);
  pending->addWidget(cardLabel(QStringLiteral("ⓘ"), pendingRow_));
  pendingText_ = cardLabel(QString(), pendingRow_, QStringLiteral("first-login-docs-pending"));
  pending->addWidget(pendingText_, 1);
  pendingRetry_ = cardButton(QStringLiteral("重新获取"), QStringLiteral("first-login-docs-retry"), pendingRow_, false);
  pending->addWidget(pendingRetry_);
  connect(pendingRetry_, &QPushButton::clicked, this,
          [this] { spawnGuarded(reloadDocuments(), QStringLiteral("first-login documents")); });
  col->addWidget(pendingRow_);

  auto* divider = new QFrame(card_);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(pal.border)));
  col->addWidget(divider);

  auto* inviteRow = new QHBoxLayout;
  inviteRow->addWidget(cardLabel(QStringLiteral("邀请码（选填）"), card_));
  invite_ = new QLineEdit(card_);
  invite_->setObjectName(QStringLiteral("first-login-invite-code"));
  invite_->setPlaceholderText(QStringLiteral("4 位数字或 6 位字母数字"));
  // Longer than a valid code, which leaves room for spaces typed or pasted with it;
  // normalizedInviteCode() removes them.
  invite_->setMaxLength(16);
  inviteRow->addWidget(invite_, 1);
  col->addLayout(inviteRow);
  // Tells the writer the code came with the installer, not from a typo of
  // theirs; it goes once they change the code.
  inviteSource_ = cardLabel(QStringLiteral("已按安装包自动填写"), card_, QStringLiteral("first-login-invite-source"));
  inviteSource_->setAlignment(Qt::AlignRight);
  inviteSource_->hide();
  col->addWidget(inviteSource_);
  // textEdited fires for the writer's own edits and not for setText(), so filling in the
  // installer's code below does not hide the hint.
  connect(invite_, &QLineEdit::textEdited, this, [this] { inviteSource_->hide(); });

  auto* buttons = new QHBoxLayout;
  skip_ = cardButton(QStringLiteral("拒绝"), QStringLiteral("first-login-skip-btn"), card_, false);
  create_ = cardButton(QStringLiteral("同意并开始"), QStringLiteral("first-login-create-btn"), card_, true);
  buttons->addStretch(1);
  buttons->addWidget(skip_);
  buttons->addWidget(create_);
  col->addLayout(buttons);
  connect(skip_, &QPushButton::clicked, this, &FirstLoginScreen::decline);
  connect(create_, &QPushButton::clicked, this, &FirstLoginScreen::agreeAndStart);

  errorBox_ = new QWidget(card_);
  errorBox_->setObjectName(QStringLiteral("first-login-error"));
  auto* errorRow = new QHBoxLayout(errorBox_);
  errorRow->setContentsMargins(0, 0, 0, 0);
  errorLabel_ = cardLabel(QString(), errorBox_, QStringLiteral("first-login-error-text"));
  errorLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(pal.alert)));
  errorRow->addWidget(errorLabel_, 1);
  retry_ = cardButton(QStringLiteral("重试"), QStringLiteral("first-login-retry-btn"), errorBox_, false);
  errorRow->addWidget(retry_);
  connect(retry_, &QPushButton::clicked, this,
          [this] { spawnGuarded(createAccount(), QStringLiteral("first-login retry")); });
  col->addWidget(errorBox_);

  loginToggle_ = cardButton(QStringLiteral("已有账号？用用户名/手机号登录"), QStringLiteral("first-login-login-toggle"), card_, false);
  col->addWidget(loginToggle_, 0, Qt::AlignHCenter);
  connect(loginToggle_, &QPushButton::clicked, this, &FirstLoginScreen::openLogin);

  // Opening the card.
  if (deps_.account) {
    connect(deps_.account, &AccountView::changed, this, &FirstLoginScreen::refresh);
    // Offers the last name used for signing in when the login dialog opens.
    loginName_ = deps_.account->lastLoginIdentifier().value_or(QString());
  }
  // Only a code that validInstallSourceCode() returns is filled in. The code is optional, so a
  // failed read is logged and the card opens without it.
  if (invite_->text().isEmpty()) {
    try {
      if (const auto code = validInstallSourceCode(deps_.readInstallSource())) {
        invite_->setText(*code);
        inviteSource_->show();
      }
    } catch (const std::exception& e) {
      logLine(QStringLiteral("[first-login] "), QStringLiteral("读取安装来源失败，忽略："), QString::fromUtf8(e.what()));
    }
  }
  followTheme(this, [this] {
    styleOverlayCard(card_);
    const AppPalette p = AppPalette::of(this);
    errorLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(p.alert)));
    inviteSource_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(p.textTertiary)));
    docsHost_->setStyleSheet(QStringLiteral("QFrame#first-login-agreement-body { border: 1px solid %1; border-radius: 8px; }")
                                 .arg(cssColor(p.border)));
    // The panel keeps the colours it was built with; clearing the key makes refresh() rebuild it.
    // The same call renews the link colours.
    docsKey_.clear();
    refresh();
  });
  // The same condition as in shouldShow(): the agreements are fetched early only when the card
  // will be seen.
  if (deps_.account && deps_.account->hasSavedLogin() == false && deps_.account->configured())
    spawnGuarded(deps_.account->prefetchAgreements(), QStringLiteral("first-login prefetch"));
  refresh();
}

bool FirstLoginScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return BarrierOverlay::eventFilter(watched, event);
}

bool FirstLoginScreen::shouldShow() const {
  return deps_.account && deps_.account->configured() && deps_.account->hasSavedLogin() == false;
}

// running_ covers what this screen started, and the account's status covers work begun elsewhere.
bool FirstLoginScreen::busy() const {
  return running_.has_value() || (deps_.account && deps_.account->status() == AccountStatus::working);
}

// Does nothing without a document. refresh() leaves out the link in that case as well.
QCoro::Task<void> FirstLoginScreen::showUserAgreement() {
  const std::optional<AgreementDocument> doc = userAgreement();
  if (!doc) co_return;
  auto showing = showDocumentDialog(*doc, QStringLiteral("first-login-agreement-dialog"));
  co_await std::move(showing);
}

QCoro::Task<void> FirstLoginScreen::showPrivacyPolicy() {
  const std::optional<AgreementDocument> doc = privacyPolicy();
  if (!doc) co_return;
  auto showing = showDocumentDialog(*doc, QStringLiteral("first-login-privacy-dialog"));
  co_await std::move(showing);
}

// Both parameters are taken by value, because the coroutine is still suspended after the caller's
// expressions are gone.
QCoro::Task<void> FirstLoginScreen::showDocumentDialog(AgreementDocument document, QString elementKey) {
  auto dialog = showAppDialogValue(
      [document, elementKey](AppDialog& d) -> QWidget* { return new FirstLoginDocumentDialog(document, elementKey, d); },
      this);
  co_await std::move(dialog);
}

// The agreement loaded on its own comes first; the one that arrived with the agreement status
// fills in when it is missing.
std::optional<AgreementDocument> FirstLoginScreen::userAgreement() const {
  if (!deps_.account) return std::nullopt;
  if (deps_.account->userAgreement()) return deps_.account->userAgreement();
  return deps_.account->agreementStatus().latest;
}

std::optional<AgreementDocument> FirstLoginScreen::privacyPolicy() const {
  return deps_.account ? deps_.account->privacyPolicy() : std::nullopt;
}

// Used both for the row under the documents and as the refusal in validate(). If either document
// is still loading it asks for patience, otherwise it reports a connection problem.
QString FirstLoginScreen::pendingSentence() const {
  const bool loading =
      deps_.account && (deps_.account->userAgreementLoading() || deps_.account->privacyPolicyLoading());
  return loading ? QStringLiteral("正在获取协议正文，请稍候") : QStringLiteral("连不上服务器，请检查网络后重试");
}

// A retry counts only together with an error, so setError(std::nullopt, true) hides the button
// too. createAccount() relies on this when it passes on an empty result after success. The caller
// must refresh() afterwards.
void FirstLoginScreen::setError(std::optional<QString> error, bool retry) {
  error_ = std::move(error);
  retryCreate_ = retry && error_.has_value();
}

// Returns the first reason to refuse, or nothing when the action may go ahead. Both actions need
// the tick. Signing in then needs a name and password, while creating an account needs both
// documents loaded and an invite code that is empty or well formed.
std::optional<QString> FirstLoginScreen::validate(FirstLoginAction action) const {
  if (!agreed_) return kAgreeFirst;
  if (action == FirstLoginAction::login) {
    if (trimmed(loginName_).isEmpty() || password_.isEmpty()) return QStringLiteral("请把用户名（或手机号）和密码都填上");
    return std::nullopt;
  }
  if (!userAgreement() || !privacyPolicy()) return pendingSentence();
  // Checks the same normalized form that submit() sends, so "12 34" passes as "1234".
  const QString code = normalizedInviteCode(invite_->text());
  if (!code.isEmpty() && !isValidInviteCode(code)) return QStringLiteral("邀请码是 4 位数字或 6 位字母数字，请检查一下");
  return std::nullopt;
}

void FirstLoginScreen::agreeAndStart() {
  if (busy()) return;
  spawnGuarded(createAccount(), QStringLiteral("first-login create"));
}

// The retry button calls this directly, so it checks busy() itself. A refused input is shown
// without a retry, as repeating it unchanged would fail again; a failed submission gets one.
QCoro::Task<void> FirstLoginScreen::createAccount() {
  if (busy()) co_return;
  if (const auto why = validate(FirstLoginAction::create)) {
    setError(why, false);
    refresh();
    co_return;
  }
  setError(std::nullopt, false);
  QPointer<FirstLoginScreen> self(this);
  auto submitting = submit(FirstLoginAction::create);
  const std::optional<QString> result = co_await std::move(submitting);
  if (!self) co_return;
  // An empty result means success and clears the error.
  setError(result, true);
  refresh();
}

QCoro::Task<std::optional<QString>> FirstLoginScreen::submitLogin() {
  if (const auto why = validate(FirstLoginAction::login)) co_return why;
  // Answers with a sentence instead of returning quietly, because an empty result would be taken
  // for a successful login.
  if (busy()) co_return QStringLiteral("上一个操作还没结束，请稍候再试");
  auto submitting = submit(FirstLoginAction::login);
  co_return co_await std::move(submitting);
}

// Carries out one action and returns an error text, or nothing on success. Inputs are copied from
// the members before the first wait, and members are touched later only if `self` still exists.
// The account pointer is a plain one, so the service must outlive the call.
QCoro::Task<std::optional<QString>> FirstLoginScreen::submit(FirstLoginAction action) {
  QPointer<FirstLoginScreen> self(this);
  AccountService* account = deps_.account;
  const auto notice = deps_.showNotice;
  const QString code = normalizedInviteCode(invite_->text());
  const QString name = trimmed(loginName_), password = password_;
  // Set before the refresh, which then disables the controls and shows the waiting mark.
  running_ = action;
  refresh();
  std::optional<QString> result;
  try {
    // The confirmation covers the age: it is on record before anything is sent.
    auto confirming = AgeConfirmationStore::instance().save();
    co_await std::move(confirming);
    // Ends in the general handler below, after the age confirmation has been saved.
    if (!account) throw std::runtime_error("没有账号服务");
    if (action == FirstLoginAction::login) {
      auto logging = account->loginWithPassword(name, password);
      co_await std::move(logging);
      if (notice) notice(QStringLiteral("已登录 ") + account->displayName(), 4000);
      // Signing in records the privacy policy and the age only. Confirming the user agreement is
      // part of the creation branch, and a pending one is left to the update dialog.
      if (self) {
        auto recording = recordConsents();
        co_await std::move(recording);
      }
    } else {
      // An empty code is sent as no code at all, not as an empty string.
      auto creating = account->createFirstAccount(code.isEmpty() ? std::nullopt : std::optional<QString>(code));
      const auto created = co_await std::move(creating);
      // A refusal can also come back as a plain false without an exception; the account's status
      // message then gives the reason, with a general sentence as the fallback.
      if (!created) {
        result = account->statusMessage().value_or(QStringLiteral("创建账号失败，请重试"));
      } else {
        auto confirming2 = account->confirmAgreements();
        co_await std::move(confirming2);
        if (self) {
          auto recording = recordConsents();
          co_await std::move(recording);
        }
      }
    }
  } catch (const ApiError& e) {
    // Without a connection there is no answer to quote, so a fixed sentence is used; otherwise the
    // error's own message is shown.
    result = e.network ? QStringLiteral("连不上服务器，请检查网络后重试") : e.message;
  } catch (const std::exception& e) {
    // The detail goes to the log, and the writer sees a general sentence.
    logLine(QStringLiteral("[first-login] "), textForm(action) + QStringLiteral(" 失败："), QString::fromUtf8(e.what()));
    result = QStringLiteral("操作失败，请检查网络后重试");
  }
  // Success and both handled failures meet here, so the controls become usable again in each case.
  if (self) {
    running_.reset();
    refresh();
  }
  co_return result;
}

// Records the version the account holds now, trimmed the same way the update dialog looks it up.
// With a blank or absent version no privacy consent is written, but the age is still saved. After
// a wait it uses only locals and the stores, so it needs no `self`.
QCoro::Task<void> FirstLoginScreen::recordConsents() {
  AccountService* account = deps_.account;
  const QString version = account && account->privacyPolicy() ? trimmed(account->privacyPolicy()->version) : QString();
  if (!version.isEmpty()) {
    auto recording = PrivacyConsentStore::instance().recordPrivacy(version);
    co_await std::move(recording);
    auto reporting = account->reportConsent(QStringLiteral("privacy"), version);
    co_await std::move(reporting);
  }
  auto saving = AgeConfirmationStore::instance().save();
  co_await std::move(saving);
}

QCoro::Task<void> FirstLoginScreen::reloadDocuments() {
  if (!deps_.account) co_return;
  // QCoro tasks start when they are created, so both downloads are under way before the first is
  // awaited.
  auto a = deps_.account->loadUserAgreement();
  auto b = deps_.account->loadPrivacyPolicy();
  co_await std::move(a);
  co_await std::move(b);
}

// Declining records nothing, and without an exitApp callback the card simply stays.
void FirstLoginScreen::decline() {
  if (deps_.exitApp) deps_.exitApp();
}

void FirstLoginScreen::openLogin() {
  if (busy()) return;
  // Starts the dialog with the name and password of the last attempt, so reopening it does not
  // lose them.
  auto fields = std::make_shared<SignInAgainFields>();
  fields->account = loginName_;
  fields->password = password_;
  QPointer<FirstLoginScreen> self(this);
  SignInSubmit submit = [self](QString account, QString password) -> QCoro::Task<std::optional<QString>> {
    // An empty result would mean success, so a vanished screen has to answer with an error. `self`
    // is read only before the wait, because captures live in the callable and not in the coroutine
    // frame.
    if (!self) co_return QStringLiteral("操作失败，请检查网络后重试");
    // validate() and submit() read the name and password from the members, so they are stored
    // before submitLogin() starts. A missing tick on the card is reported in the dialog this way
    // too.
    self->loginName_ = account;
    self->password_ = password;
    auto trying = self->submitLogin();
    co_return co_await std::move(trying);
  };
  auto opening = SignInAgainDialog::open(fields, std::move(submit), this);
  // Turns the dialog's Task<bool> into the Task<void> that is spawned here and drops the answer.
  // The task is passed as a parameter so that the coroutine frame owns it.
  spawnGuarded([](QCoro::Task<bool> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(opening)),
               QStringLiteral("first-login login dialog"));
}

// A hidden card is left as it was, since the texts are written again the next time it shows.
void FirstLoginScreen::refresh() {
  const bool show = shouldShow();
  setVisible(show);
  if (!show) return;
  if (show) raise();
  const AppPalette pal = AppPalette::of(this);
  const auto user = userAgreement();
  const auto privacy = privacyPolicy();

  // The document area is rebuilt only when what it shows changes.
  const QString key = (user ? agreementTitleLine(*user) + user->content : QStringLiteral("-")) + u'|' +
                      (privacy ? agreementTitleLine(*privacy) + privacy->content : QStringLiteral("-")) + u'|' +
                      (deps_.account && deps_.account->userAgreementLoading() ? u'L' : u'.');
  // With an agreement titled "A" without a version, content "x", no policy and nothing loading,
  // the key is "Ax|-|.". The last character tells loading from failure, which have different
  // placeholder texts.
  if (key != docsKey_) {
    docsKey_ = key;
    while (QLayoutItem* item = docsLayout_->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        // Out of the tree at once, so nothing finds the old panel.
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
      }
      delete item;
    }
    // With both documents missing one centred line is enough. If only one is missing, its place is
    // held by a muted fallback entry, so the writer still sees that two documents belong here.
    if (!user && !privacy) {
      const bool loading = deps_.account && deps_.account->userAgreementLoading();
      auto* line = cardLabel(loading ? QStringLiteral("正在读取协议正文…") : QStringLiteral("暂时读不到协议正文"), docsHost_,
                             QStringLiteral("first-login-agreement-unreadable"));
      line->setAlignment(Qt::AlignCenter);
      docsLayout_->addWidget(line);
    } else {
      std::vector<AgreementDocumentEntry> entries;
      entries.push_back(user ? AgreementDocumentEntry{agreementTitleLine(*user), user->content, false}
                             : AgreementDocumentEntry{QStringLiteral("Pendraleth 用户协议"),
                                                      QStringLiteral("暂时读不到《用户协议》正文。"), true});
      entries.push_back(privacy ? AgreementDocumentEntry{agreementTitleLine(*privacy), privacy->content, false}
                                : AgreementDocumentEntry{QStringLiteral("Pendraleth 隐私政策"),
                                                         QStringLiteral("暂时读不到《隐私政策》正文。"), true});
      docsLayout_->addWidget(makeAgreementDocumentsPanel(entries, docsHost_));
    }
  }

  // A document that has not arrived is named without a link, as there is nothing to open yet.
  auto name = [&](const char* href, const QString& label, bool available) {
    return available ? QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration: underline;\">%3</a>")
                           .arg(QString::fromLatin1(href), cssColor(pal.accent), label)
                     : label;
  };
  checkText_->setText(QStringLiteral("我已阅读并同意") + name("user", QStringLiteral("《用户协议》"), user.has_value()) +
                      QStringLiteral("和") + name("privacy", QStringLiteral("《隐私政策》"), privacy.has_value()) +
                      QStringLiteral("，并确认我已年满 18 周岁"));
  // One missing document is enough to show this row, because validate() refuses to create an
  // account without both.
  pendingRow_->setVisible(!user || !privacy);
  pendingText_->setText(pendingSentence());

  const bool isBusy = busy();
  // Locked during an action, so the tick cannot be withdrawn under a running submit(). The invite
  // field stays editable, but submit() works on the copy it took at the start.
  check_->setEnabled(!isBusy);
  pendingRetry_->setEnabled(!isBusy);
  skip_->setEnabled(!isBusy);
  create_->setEnabled(!isBusy);
  retry_->setEnabled(!isBusy);
  loginToggle_->setEnabled(!isBusy);
  // Only account creation shows the waiting mark here; during a login the button is disabled but
  // keeps its label.
  create_->setText(running_ == FirstLoginAction::create ? QStringLiteral("⋯") : QStringLiteral("同意并开始"));
  errorBox_->setVisible(error_.has_value());
  errorLabel_->setText(error_.value_or(QString()));
  retry_->setVisible(retryCreate_);
}

}  // namespace pnd
