/*
 * Shows two legal documents in dialogs, with a common base for the frame and a subclass for what
 * fills it. Each page draws its loading view, starts a coroutine that fetches the document, stores
 * the result in its fields and calls rebuild, which throws the old body away and has fillBody make
 * a new one from those fields. Widgets in the body therefore hold no lasting state, and fields
 * must be set before rebuild is called. The coroutines may resume after the dialog has closed, so
 * they check that the page still exists and is shown before they change it. The privacy page adds
 * a consent row, whose agreement is recorded locally before it is reported.
 */
#include "account/ui/agreement_pages.h"
#include "account/ui/account_labels.h"

#include "account/account_service.h"
#include "account/agreement_documents.h"
#include "account/consent_stores.h"
#include "core/error_hooks.h"
#include "core/log.h"
#include "core/server_api.h"
#include "core/text.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pnd {

namespace {

// The body has a fixed size so that the dialog does not jump when the loading line gives way to a
// message or to the full text.
constexpr int kBodyWidth = 560;
constexpr int kBodyHeight = 420;

const QString kNoServerHint =
    QStringLiteral("这一版没有接入账号服务器，读不到这份文件的全文。小说、编辑器和自定义模型接口不需要它，照常可用。");


}  // namespace

// ---- the shared frame ----------------------------------------------------------------

AgreementPageBase::AgreementPageBase(QString key, QString fallbackTitle, AccountService* account, AppDialog& host)
    : key_(std::move(key)), fallbackTitle_(std::move(fallbackTitle)), account_(account), host_(&host) {
  // The base constructor builds only the frame and does not call rebuild: fillBody is pure virtual
  // here, so each subclass makes the first call from its own constructor.
  setObjectName(key_ + QStringLiteral("-dialog"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 22, 24, 18);
  col->setSpacing(6);
  title_ = accountLabel(fallbackTitle_, this, nullptr, 17, true);
  title_->setObjectName(key_ + QStringLiteral("-title"));
  col->addWidget(title_);
  version_ = accountLabel(QString(), this, "tertiary", 12);
  version_->setObjectName(key_ + QStringLiteral("-version"));
  version_->setVisible(false);
  col->addWidget(version_);
  col->addSpacing(6);
  // body_ stays for the life of the page; rebuild replaces only the bodyInner_ inside it.
  body_ = new QWidget(this);
  body_->setObjectName(key_ + QStringLiteral("-body"));
  body_->setFixedSize(kBodyWidth, kBodyHeight);
  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  col->addWidget(body_);
  col->addSpacing(6);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(key_ + QStringLiteral("-close"));
  close->setCursor(Qt::PointingHandCursor);
  connect(&host, &AppDialog::closed, this, [this] { closed_ = true; });
  // The handler holds a guarded pointer, which turns null if the dialog is destroyed before the
  // click arrives.
  QPointer<AppDialog> dialog = host_;
  connect(close, &QPushButton::clicked, this, [dialog] {
    if (dialog) dialog->close();
  });
  buttons->addWidget(close);
  col->addLayout(buttons);
}

// Closed dialogs stay in the tree until their deferred delete: a late
// result must not change them. (A result may also come before the dialog
// is first shown, while it is being built: that one counts.)
bool AgreementPageBase::stillShown() const { return host_ && !closed_; }

// Only a service that exists and is not configured counts. With a null account this is false, and
// the page goes on to load.
bool AgreementPageBase::noServer() const { return account_ && !account_->configured(); }

// Everything is derived from the current fields. A missing or blank title falls back to the fixed
// one, and an empty version line is hidden so that it takes up no space.
void AgreementPageBase::rebuild() {
  ++rebuilds_;
  const QString title = document_ ? trimmed(document_->title) : QString();
  title_->setText(title.isEmpty() ? fallbackTitle_ : title);
  const QString line = document_ ? agreementVersionLine(*document_) : QString();
  version_->setText(line);
  version_->setVisible(!line.isEmpty());
  // The old body may hold the button whose click led here: it leaves the
  // tree at once and is deleted once that click is over.
  if (bodyInner_) {
    // Detaching the old widget also removes it from the layout of body_, so the new one does not
    // end up stacked beneath it.
    bodyInner_->hide();
    bodyInner_->setParent(nullptr);
    bodyInner_->deleteLater();
  }
  // Assigned before fillBody runs, because centred and contentArea use bodyInner_ as parent, and
  // the subclasses reach the same widget through body->parentWidget().
  bodyInner_ = new QWidget(body_);
  auto* inner = new QVBoxLayout(bodyInner_);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(10);
  fillBody(inner);
  body_->layout()->addWidget(bodyInner_);
  // Qt does not show a child by itself when it is created under a parent that is already visible.
  bodyInner_->show();
}

// A result of true means the body is complete and the caller must add nothing more. The stretches
// of 1 above and 2 below place the text a third of the way down the free space.
bool AgreementPageBase::fillNoServerView(QVBoxLayout* body, const QString& keyPrefix) {
  if (!noServer()) return false;
  body->addStretch(1);
  body->addWidget(centred(kNoServerConfigured, keyPrefix + QStringLiteral("-no-server"), nullptr, 15, true));
  body->addWidget(centred(kNoServerHint, keyPrefix + QStringLiteral("-no-server-hint"), "tertiary", 13));
  body->addStretch(2);
  return true;
}

void AgreementPageBase::fillLoadingView(QVBoxLayout* body, const QString& text, const QString& key) {
  body->addStretch(1);
  body->addWidget(centred(text, key, "secondary", 13));
  body->addStretch(1);
}

// Works only while a body is being filled, since the label is made a child of the current
// bodyInner_.
QLabel* AgreementPageBase::centred(const QString& text, const QString& key, const char* tone, int px, bool bold) {
  auto* l = accountLabel(text, bodyInner_, tone, px, bold);
  l->setObjectName(key);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

QWidget* AgreementPageBase::contentArea(const QString& key) {
  auto* scroll = new QScrollArea(bodyInner_);
  scroll->setObjectName(key);
  // Keeps the label as wide as the viewport, so only its height can make the area scroll.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The selector names the scroll area, its viewport and the label in turn; each would otherwise
  // be able to paint its own background over the dialog's.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* text = accountLabel(document_ ? document_->content : QString(), scroll, "secondary", 13);
  text->setObjectName(key + QStringLiteral("-text"));
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Keeps 8 px between the text and the vertical scroll bar.
  text->setContentsMargins(0, 0, 8, 0);
  scroll->setWidget(text);
  return scroll;
}

// ---- 隐私政策 ---------------------------------------------------------------------------

PrivacyPolicyPage::PrivacyPolicyPage(AccountService* account, AppDialog& host)
    : AgreementPageBase(QStringLiteral("privacy-policy"), QStringLiteral("隐私政策"), account, host) {
  // Nothing is fetched without a server, so loading_ has to be cleared by hand; no coroutine will
  // do it.
  if (noServer()) {
    loading_ = false;
    rebuild();
    return;
  }
  // Draws the loading view first, as loading_ starts out true. The task begins running at once,
  // and drawing afterwards could come behind its result.
  rebuild();
  spawnGuarded(load(), QStringLiteral("privacy policy"));
}

QCoro::Task<void> PrivacyPolicyPage::load() {
  // The coroutine can outlive the page, so after the wait this pointer is tested before any member
  // is touched.
  QPointer<PrivacyPolicyPage> self(this);
  std::optional<AgreementDocument> d;
  try {
    auto fetching = privacyDocumentOrNull(account_);
    d = co_await std::move(fetching);
  } catch (...) {
    // A failed fetch is handled like an absent document and ends in the same view.
    d.reset();
  }
  if (!self || !self->stillShown()) co_return;
  document_ = d && d->readable() ? d : std::nullopt;
  loading_ = false;
  const QString version = document_ ? trimmed(document_->version) : QString();
  // A blank version never counts as agreed, and agreement to one version is looked up for exactly
  // that version. It must be known before rebuild, which decides from it whether to add the
  // consent row.
  consented_ = !version.isEmpty() && PrivacyConsentStore::instance().hasAgreedPrivacy(version);
  rebuild();
}

QCoro::Task<void> PrivacyPolicyPage::agree() {
  // Copied into the coroutine, so what gets recorded is the version that was on show at the click,
  // whatever happens to document_ later.
  const QString version = document_ ? trimmed(document_->version) : QString();
  // Repeats the conditions that enable the button. Nothing is awaited between this test and
  // setting submitting_, so a second click cannot start a second run.
  if (!ticked_ || submitting_ || version.isEmpty()) co_return;
  QPointer<PrivacyPolicyPage> self(this);
  submitting_ = true;
  // Replaces the clicked button with a disabled one that says the agreement is being submitted.
  rebuild();
  // This machine's record first, so the agreement counts whatever the
  // server answers; the report runs on after the dialog is gone.
  auto recording = PrivacyConsentStore::instance().recordPrivacy(version);
  co_await std::move(recording);
  try {
    spawnGuarded(reportPrivacyConsent(account_, version), QStringLiteral("privacy consent report"));
  } catch (...) {
    // A report that cannot be started is only logged; the page still goes on to show the policy as
    // agreed.
    logLine(QStringLiteral("[privacy-consent] "), QStringLiteral("上报失败（本机已留痕，下次再试）"));
  }
  if (!self || !self->stillShown()) co_return;
  submitting_ = false;
  consented_ = true;
  rebuild();
}

// The order of the tests matters: document_ is also empty while loading, so testing it first would
// show the pending message during every load.
void PrivacyPolicyPage::fillBody(QVBoxLayout* body) {
  if (fillNoServerView(body, QStringLiteral("privacy-policy"))) return;
  if (loading_) {
    fillLoadingView(body, QStringLiteral("正在读取隐私政策…"), QStringLiteral("privacy-policy-loading"));
    return;
  }
  if (!document_) {
    body->addStretch(1);
    body->addWidget(centred(QStringLiteral("隐私政策正在办理中"), QStringLiteral("privacy-policy-pending"), nullptr, 15, true));
    body->addWidget(centred(QStringLiteral("我们正在办理相关手续，这不影响你继续使用本软件的任何功能。"),
                            QStringLiteral("privacy-policy-pending-hint"), "tertiary", 13));
    body->addStretch(2);
    return;
  }
  // The stretch gives the text all the height the consent row does not need, or the whole body
  // once that row is gone.
  body->addWidget(contentArea(QStringLiteral("privacy-policy-content")), 1);
  if (consented_) return;
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  auto* box = new QCheckBox(QStringLiteral("我已阅读并同意《隐私政策》"), body->parentWidget());
  box->setObjectName(QStringLiteral("privacy-agree-checkbox"));
  // The box is new on every rebuild, so its tick is restored from ticked_. This happens before
  // toggled is connected, so restoring it does not run the handler.
  box->setChecked(ticked_);
  box->setEnabled(!submitting_);
  auto* submit = new QPushButton(submitting_ ? QStringLiteral("提交中…") : QStringLiteral("同意"), body->parentWidget());
  submit->setObjectName(QStringLiteral("privacy-agree-submit"));
  submit->setProperty("pndRole", QStringLiteral("primary"));
  submit->setCursor(Qt::PointingHandCursor);
  // A policy without a version cannot be recorded as agreed: the row
  // stays, its button says why it does nothing.
  const bool versioned = !trimmed(document_->version).isEmpty();
  if (!versioned) submit->setToolTip(QStringLiteral("这份隐私政策没有版本号，暂时记不下你的同意"));
  // versioned is fixed for this body, while ticked_ and submitting_ are read afresh on each call.
  // With a version and no tick the button is disabled; ticking the box sets ticked_ and the next
  // call enables it.
  auto enable = [this, submit, versioned] { submit->setEnabled(versioned && ticked_ && !submitting_); };
  enable();
  // The submit button is the context object because the handler uses it: the connection ends when
  // the button is deleted.
  connect(box, &QCheckBox::toggled, submit, [this, enable](bool on) {
    if (submitting_) return;
    ticked_ = on;
    enable();
  });
  connect(submit, &QPushButton::clicked, this, [this] { spawnGuarded(agree(), QStringLiteral("privacy agree")); });
  row->addWidget(box, 1);
  row->addWidget(submit);
  body->addLayout(row);
}

// ---- 用户协议 ---------------------------------------------------------------------------

UserAgreementPage::UserAgreementPage(AccountService* account, AppDialog& host)
    : AgreementPageBase(QStringLiteral("user-agreement"), QStringLiteral("用户协议"), account, host) {
  if (noServer()) {
    loading_ = false;
    rebuild();
    return;
  }
  rebuild();
  spawnGuarded(loadAgreement(), QStringLiteral("user agreement"));
}

QCoro::Task<void> UserAgreementPage::loadAgreement() {
  QPointer<UserAgreementPage> self(this);
  // On opening, loading_ is already true and the constructor has drawn the view, so this is
  // skipped. A retry enters with false and redraws, which also removes the retry button. Opening
  // thus costs two rebuilds, and each completed retry two more.
  if (!loading_) {
    loading_ = true;
    rebuild();
  }
  std::optional<AgreementDocument> d;
  try {
    auto fetching = userAgreementOrNull(account_);
    d = co_await std::move(fetching);
  } catch (...) {
    d.reset();
  }
  if (!self || !self->stillShown()) co_return;
  // A document that arrives but is not readable is dropped, which leads to the view with the retry
  // button.
  document_ = d && d->readable() ? d : std::nullopt;
  loading_ = false;
  rebuild();
}

void UserAgreementPage::fillBody(QVBoxLayout* body) {
  if (fillNoServerView(body, QStringLiteral("user-agreement"))) return;
  if (loading_) {
    fillLoadingView(body, QStringLiteral("正在读取协议全文…"), QStringLiteral("user-agreement-loading"));
    return;
  }
  if (!document_) {
    body->addStretch(1);
    body->addWidget(centred(QStringLiteral("暂时读不到协议全文，请检查网络后重试。"),
                            QStringLiteral("user-agreement-unreadable"), "secondary", 13));
    auto* retry = new QPushButton(QStringLiteral("重试"), body->parentWidget());
    retry->setObjectName(QStringLiteral("user-agreement-retry"));
    retry->setCursor(Qt::PointingHandCursor);
    connect(retry, &QPushButton::clicked, this,
            [this] { spawnGuarded(loadAgreement(), QStringLiteral("user agreement retry")); });
    body->addWidget(retry, 0, Qt::AlignCenter);
    body->addStretch(2);
    return;
  }
  body->addWidget(contentArea(QStringLiteral("user-agreement-content")), 1);
}

// ---- opening ---------------------------------------------------------------------------

QCoro::Task<void> openPrivacyPolicyPage(AccountService* account, QWidget* context) {
  // Guards against the service being destroyed before the dialog builds its page; the page then
  // receives null.
  QPointer<AccountService> svc(account);
  // Every opening creates a new page, so the document is fetched again and an earlier unsubmitted
  // tick is forgotten.
  auto shown = showAppDialogValue([svc](AppDialog& d) -> QWidget* { return new PrivacyPolicyPage(svc.data(), d); },
                                  context, true);
  co_await std::move(shown);
}

QCoro::Task<void> openUserAgreementPage(AccountService* account, QWidget* context) {
  // The builder receives this guarded pointer instead of the raw one, as it may run after the
  // service is gone.
  QPointer<AccountService> svc(account);
  auto shown = showAppDialogValue([svc](AppDialog& d) -> QWidget* { return new UserAgreementPage(svc.data(), d); },
                                  context, true);
  co_await std::move(shown);
}

}  // namespace pnd
