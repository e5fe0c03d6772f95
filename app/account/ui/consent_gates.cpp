/*
 * Two overlays that cover their parent while a consent is missing, judged from the account's state
 * and the local consent stores. In both, refresh() alone decides whether the overlay shows, and it
 * runs again when the account changes, when the theme changes and after a consent step. Accepting
 * the update dialog records the privacy version on this machine first and then has the account
 * service confirm the user agreement. The age gate saves its confirmation once the box is ticked,
 * and stays hidden while another card asks the same question.
 */
#include "account/ui/consent_gates.h"

#include "core/server_time.h"

#include "account/account_service.h"
#include "account/consent_stores.h"
#include "core/error_hooks.h"
#include "core/text.h"
#include "shell/app_palette.h"
#include "shell/ui/theme_controller.h"

#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace pnd {

namespace {
// A fixed-width card is as tall as its wrapped lines need: the outer
// layout does not ask for the height at that width by itself.
void keepWrappedHeight(QWidget* card) {
  // Measures the texts as they are now, so it has to run again after they change.
  if (card->layout()) card->setMinimumHeight(card->layout()->totalHeightForWidth(card->width()));
}

// Keeps an overlay over the whole of its parent.
void fillParent(QWidget* overlay, QObject* watched, QEvent* event) {
  // The event is only observed here; the callers pass it on to the base class.
  if (watched == overlay->parentWidget() && event->type() == QEvent::Resize)
    overlay->setGeometry(overlay->parentWidget()->rect());
}

// The two equal stretches centre the card vertically, and the horizontal alignment leaves it at
// its fixed width instead of filling the overlay.
QWidget* centeredCard(QWidget* overlay, const QString& key, int width) {
  auto* outer = new QVBoxLayout(overlay);
  outer->setContentsMargins(24, 24, 24, 24);
  auto* card = makeOverlayCard(key, overlay, width);
  outer->addStretch(1);
  outer->addWidget(card, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  return card;
}
}  // namespace

QString agreementSubtitleLine(const AgreementDocument& d) {
  return d.title + QStringLiteral("　版本 ") + d.version + QStringLiteral("　·　发布 ") + formatBeijingDate(d.publishedAt);
}

// ---- agreement update dialog ------------------------------------------------

AgreementUpdateDialog::AgreementUpdateDialog(AccountService* account, QWidget* parent)
    : BarrierOverlay(parent), account_(account) {
  setObjectName(QStringLiteral("agreement-update-overlay"));
  if (parent) {
    // A child gets no event of its own when its parent is resized, so the overlay watches the
    // parent. The first geometry is set by hand, as no resize need follow.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  card_ = centeredCard(this, QStringLiteral("agreement-card"), 560);
  auto* col = new QVBoxLayout(card_);
  col->setContentsMargins(26, 22, 26, 18);
  col->setSpacing(10);
  title_ = cardLabel(QString(), card_, QStringLiteral("agreement-title"));
  QFont f = title_->font();
  f.setBold(true);
  f.setPixelSize(18);
  title_->setFont(f);
  subtitle_ = cardLabel(QString(), card_, QStringLiteral("agreement-subtitle"));
  col->addWidget(title_);
  col->addWidget(subtitle_);
  auto* host = new QWidget(card_);
  // The fixed height keeps the card's size independent of document length; the panel scrolls
  // inside it.
  host->setFixedHeight(300);
  contentLayout_ = new QVBoxLayout(host);
  contentLayout_->setContentsMargins(0, 0, 0, 0);
  col->addWidget(host);
  error_ = cardLabel(QString(), card_, QStringLiteral("agreement-error"));
  col->addWidget(error_);
  auto* row = new QHBoxLayout;
  cancelButton_ = cardButton(QStringLiteral("取消"), QStringLiteral("agreement-cancel-btn"), card_, false);
  acceptButton_ = cardButton(QStringLiteral("我已阅读并同意"), QStringLiteral("agreement-accept-btn"), card_, true);
  row->addStretch(1);
  row->addWidget(cancelButton_);
  row->addWidget(acceptButton_);
  col->addLayout(row);
  connect(acceptButton_, &QPushButton::clicked, this,
          [this] { spawnGuarded(accept(), QStringLiteral("agreement accept")); });
  connect(cancelButton_, &QPushButton::clicked, this, &AgreementUpdateDialog::cancel);
  if (account_) connect(account_, &AccountView::changed, this, &AgreementUpdateDialog::refresh);
  followTheme(this, [this] {
    styleOverlayCard(card_);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(AppPalette::of(this).alert)));
    // The panel's colours are fixed when it is built. An empty key no longer matches, so refresh()
    // builds it again in the new theme.
    contentKey_.clear();
    refresh();
  });
}

bool AgreementUpdateDialog::eventFilter(QObject* watched, QEvent* event) {
  fillParent(this, watched, event);
  return BarrierOverlay::eventFilter(watched, event);
}

// A policy is pending when its version is not blank and the store has no consent for it. The
// version is trimmed here just as accept() trims it before recording, otherwise the lookup could
// miss its own record.
std::optional<AgreementDocument> AgreementUpdateDialog::pendingPrivacy() const {
  if (!account_ || !account_->privacyPolicy()) return std::nullopt;
  const QString v = trimmed(account_->privacyPolicy()->version);
  if (v.isEmpty() || PrivacyConsentStore::instance().hasAgreedPrivacy(v)) return std::nullopt;
  return account_->privacyPolicy();
}

// Gives none, one or two documents, the user agreement before the privacy policy. An empty list
// keeps the dialog hidden.
std::vector<AgreementDocument> AgreementUpdateDialog::dueDocuments() const {
  std::vector<AgreementDocument> out;
  if (!account_) return out;
  // Only a machine with a login confirms anything; the first-login card
  // covers a machine without one.
  if (account_->hasSavedLogin() != true) return out;
  const AgreementStatus& st = account_->agreementStatus();
  if (st.needsConfirmation && st.latest) out.push_back(*st.latest);
  if (const auto p = pendingPrivacy()) out.push_back(*p);
  return out;
}

// Derives the whole dialog from current state, so it may be called at any time and repeatedly.
// closed_ outranks due documents: once accept() sets it, a later account change cannot bring this
// dialog back.
void AgreementUpdateDialog::refresh() {
  const auto docs = dueDocuments();
  const bool show = !closed_ && !docs.empty();
  setVisible(show);
  if (!show) return;
  raise();
  title_->setText(docs.size() == 1 ? docs.front().title : QStringLiteral("协议与政策更新"));
  QStringList lines;
  for (const auto& d : docs) lines.append(agreementSubtitleLine(d));
  subtitle_->setText(lines.join(u'\n'));
  keepWrappedHeight(card_);
  QString key;
  for (const auto& d : docs) key += agreementTitleLine(d) + d.content + u'|';
  // Busy and error changes come through here too. Keeping the panel while the documents are the
  // same preserves the reader's scroll position.
  if (key != contentKey_) {
    contentKey_ = key;
    // takeAt() hands over the layout item but not its widget, so each is disposed of separately.
    // Removing the parent takes the old panel out of the dialog at once, although deleteLater()
    // destroys it afterwards.
    while (QLayoutItem* item = contentLayout_->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
      }
      delete item;
    }
    std::vector<AgreementDocumentEntry> entries;
    for (const auto& d : docs) entries.push_back({agreementTitleLine(d), d.content, false});
    QWidget* panel = makeAgreementDocumentsPanel(entries, this);
    panel->setObjectName(QStringLiteral("agreement-content"));
    contentLayout_->addWidget(panel);
  }
  const std::optional<QString> message = account_ ? account_->statusMessage() : std::nullopt;
  error_->setVisible(message.has_value());
  error_->setText(message.value_or(QString()));
  // busy_ covers the local recording in accept(); the account's own flag covers the confirmation,
  // which starts after busy_ is cleared.
  const bool working = busy_ || (account_ && account_->confirmingAgreements());
  acceptButton_->setEnabled(!working);
  cancelButton_->setEnabled(!working);
  acceptButton_->setText(working ? QStringLiteral("⋯") : QStringLiteral("我已阅读并同意"));
}

// Records a pending privacy version, then confirms the user agreement if one is due. The dialog
// can be destroyed during either wait, so afterwards members are reached only once `self` has been
// checked.
QCoro::Task<void> AgreementUpdateDialog::accept() {
  if (busy_ || !account_) co_return;
  QPointer<AgreementUpdateDialog> self(this);
  QPointer<AccountService> account = account_;
  busy_ = true;
  refresh();
  if (const auto p = pendingPrivacy()) {
    const QString v = trimmed(p->version);
    auto recording = PrivacyConsentStore::instance().recordPrivacy(v);
    co_await std::move(recording);
    // The report is started but not awaited, so the dialog does not wait for it, and it goes out
    // even if the dialog is gone. The account and version are parameters, not captures: parameters
    // live in the coroutine frame, while captures would vanish with this temporary lambda.
    if (account) spawnGuarded([](QPointer<AccountService> a, QString v) -> QCoro::Task<void> {
        if (a) co_await a->reportConsent(QStringLiteral("privacy"), v);
      }(account, v), QStringLiteral("privacy consent"));
  }
  if (!self) co_return;
  busy_ = false;
  // With only a privacy policy due, recording it was all there was to do, and the dialog closes
  // for good. Otherwise it stays up until the final refresh() finds nothing due.
  if (!account || !account->agreementStatus().needsConfirmation || !account->agreementStatus().latest) {
    closed_ = true;
    refresh();
    co_return;
  }
  auto confirming = account->confirmAgreements();
  co_await std::move(confirming);
  if (self) refresh();
}

// Records nothing. Without a parent, window() is the overlay itself and no window is closed.
void AgreementUpdateDialog::cancel() {
  // Our own main window, closed along its ordinary close path.
  if (QWidget* w = window(); w && w != this) w->close();
}

// ---- age gate ---------------------------------------------------------------------

AgeGate::AgeGate(AccountService* account, std::function<bool()> otherCardDue, QWidget* parent)
    : BarrierOverlay(parent), otherCardDue_(std::move(otherCardDue)) {
  setObjectName(QStringLiteral("age-gate-overlay"));
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  QWidget* card = centeredCard(this, QStringLiteral("age-gate-card"), 440);
  card_ = card;
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(26, 22, 26, 18);
  col->setSpacing(12);
  auto* title = cardLabel(QStringLiteral("适用人群"), card, QStringLiteral("age-gate-title"));
  QFont f = title->font();
  f.setBold(true);
  f.setPixelSize(18);
  title->setFont(f);
  col->addWidget(title);
  col->addWidget(cardLabel(QStringLiteral("Pendraleth 面向成年创作者。开始使用前，请先确认下面这一条。"), card));
  row_ = new QWidget(card);
  row_->setObjectName(QStringLiteral("age-gate-check-row"));
  row_->setCursor(Qt::PointingHandCursor);
  row_->installEventFilter(this);
  auto* rowLayout = new QHBoxLayout(row_);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  box_ = new CardCheckBox(row_);
  box_->setObjectName(QStringLiteral("age-gate-checkbox"));
  rowLayout->addWidget(box_);
  rowLayout->addWidget(cardLabel(QStringLiteral("我已年满 18 周岁"), row_), 1);
  col->addWidget(row_);
  auto* note = cardLabel(QStringLiteral("这一步只是确认，不做实名认证，也不收集你的身份信息。未成年人请在监护人陪同下阅读《用户协议》与《隐私政策》，并取得监护人同意后使用。"),
                     card, QStringLiteral("age-gate-note"));
  col->addWidget(note);
  continue_ = cardButton(QStringLiteral("继续"), QStringLiteral("age-gate-continue"), card, true);
  col->addWidget(continue_, 0, Qt::AlignRight);
  // A click on the box reaches ticked_ only through this signal. setTicked() triggers it as well,
  // with the value it has already stored.
  connect(box_, &QCheckBox::toggled, this, [this](bool on) {
    ticked_ = on;
    refresh();
  });
  connect(continue_, &QPushButton::clicked, this, [this] { spawnGuarded(proceed(), QStringLiteral("age gate")); });
  if (account) connect(account, &AccountView::changed, this, &AgeGate::refresh);
  followTheme(this, [this, card, note] {
    styleOverlayCard(card);
    // The label's own sheet wins over the QLabel colour in the card's sheet.
    note->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(AppPalette::of(this).textTertiary)));
    refresh();
  });
}

bool AgeGate::eventFilter(QObject* watched, QEvent* event) {
  fillParent(this, watched, event);
  // Makes the text beside the box clickable. A left click on the box is handled there and does not
  // travel up to the row, so it does not toggle twice.
  if (watched == row_ && event->type() == QEvent::MouseButtonRelease) setTicked(!ticked_);
  return BarrierOverlay::eventFilter(watched, event);
}

// Setting the box to the state it already has emits no signal, so this and the toggled handler
// cannot call each other endlessly.
void AgeGate::setTicked(bool on) {
  ticked_ = on;
  box_->setChecked(on);
  refresh();
}

// An empty otherCardDue_ counts as no other card. While that card is due the gate stays hidden, so
// the age is not asked for twice.
void AgeGate::refresh() {
  const bool show = !AgeConfirmationStore::instance().confirmed() && !(otherCardDue_ && otherCardDue_());
  setVisible(show);
  if (!show) return;
  raise();
  keepWrappedHeight(card_);
  // Disabled until ticked, and it says why rather than ignoring a press.
  continue_->setEnabled(ticked_);
  continue_->setToolTip(ticked_ ? QString() : QStringLiteral("先勾选「我已年满 18 周岁」才能继续"));
  continue_->setCursor(ticked_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Public, so it repeats the button's condition itself. After saving, refresh() reads the store
// again and hides the gate only if the confirmation is really there.
QCoro::Task<void> AgeGate::proceed() {
  if (!ticked_ || AgeConfirmationStore::instance().confirmed()) co_return;
  QPointer<AgeGate> self(this);
  auto saving = AgeConfirmationStore::instance().save();
  co_await std::move(saving);
  if (self) refresh();
}

}  // namespace pnd
