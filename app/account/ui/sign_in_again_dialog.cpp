/*
 * Runs a login form whose texts live outside it and whose login step comes from the caller. open()
 * puts the form in an AppDialog and suspends until that closes. Edits are written through to the
 * shared fields, and submit() passes copies of them to the step. Success or the cancel button
 * emits finished(), whose handler closes the host with the value open() returns. A failure keeps
 * the form up, with busy_ and error_ mirrored into the widgets by setBusy() and setError().
 */
#include "account/ui/sign_in_again_dialog.h"

#include "account/ui/busy_ring.h"

#include "core/error_hooks.h"
#include "core/log.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

namespace pnd {

namespace {

const QString kSignInFailed = QStringLiteral("登录失败，请稍后再试");

// The error colour of the theme in effect.
QRgb errorColor() {
  if (AppThemeController* theme = AppThemeController::instance()) return theme->theme().scheme.error;
  return StatusColors::error;
}


QLabel* fieldCaption(const QString& text, QWidget* parent) {
  auto* label = plainLabel(text, parent);
  QFont f = label->font();
  f.setPixelSize(12);
  label->setFont(f);
  label->setProperty("pndTone", QStringLiteral("secondary"));
  return label;
}

}  // namespace

// A null `fields` is replaced by a set of its own, so the handlers below can dereference fields_
// unchecked; those texts then last only as long as the form.
SignInAgainDialog::SignInAgainDialog(std::shared_ptr<SignInAgainFields> fields, SignInSubmit onSubmit, QWidget* parent)
    : QWidget(parent),
      fields_(fields ? std::move(fields) : std::make_shared<SignInAgainFields>()),
      onSubmit_(std::move(onSubmit)) {
  setObjectName(QStringLiteral("first-login-login-dialog"));
  setFixedWidth(360);
  const AppPalette pal = AppPalette::of(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* title = plainLabel(QStringLiteral("登录已有账号"), this);
  title->setObjectName(QStringLiteral("first-login-login-title"));
  setTextRole(title, "titleLarge");
  col->addWidget(title);
  col->addSpacing(6);

  // Our own sentence: rich text only for its line height.
  auto* subtitle = new QLabel(this);
  subtitle->setObjectName(QStringLiteral("first-login-login-subtitle"));
  subtitle->setTextFormat(Qt::RichText);
  subtitle->setWordWrap(true);
  // arg() replaces only a percent sign followed by a digit, so the one in "150%" stays as it is.
  subtitle->setText(QStringLiteral("<p style=\"line-height:150%\">%1</p>")
                        .arg(QStringLiteral("换电脑 / 重装之后，用原来的用户名或手机号登回来。").toHtmlEscaped()));
  QFont sf = subtitle->font();
  sf.setPixelSize(11);
  subtitle->setFont(sf);
  subtitle->setProperty("pndTone", QStringLiteral("tertiary"));
  col->addWidget(subtitle);
  col->addSpacing(16);

  col->addWidget(fieldCaption(QStringLiteral("用户名或手机号"), this));
  col->addSpacing(4);
  account_ = new QLineEdit(this);
  account_->setObjectName(QStringLiteral("first-login-account-field"));
  account_->setText(fields_->account);
  account_->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
  col->addWidget(account_);
  col->addSpacing(4);
  auto* helper = plainLabel(QStringLiteral("用户名以 user_ 开头"), this);
  QFont hf = helper->font();
  hf.setPixelSize(11);
  helper->setFont(hf);
  helper->setProperty("pndTone", QStringLiteral("tertiary"));
  col->addWidget(helper);
  col->addSpacing(8);

  col->addWidget(fieldCaption(QStringLiteral("密码"), this));
  col->addSpacing(4);
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("first-login-password-field"));
  password_->setEchoMode(QLineEdit::Password);
  // U+2022 whatever the style would pick.
  password_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
  password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase |
                                 Qt::ImhNoPredictiveText);
  password_->setText(fields_->password);
  col->addWidget(password_);

  errorBox_ = new QLabel(this);
  errorBox_->setObjectName(QStringLiteral("first-login-login-error"));
  // Server messages: never read as markup.
  errorBox_->setTextFormat(Qt::PlainText);
  errorBox_->setWordWrap(true);
  const QRgb err = errorColor();
  // The two-string arg() fills %1 and %2 together; each later call takes the lowest marker left,
  // so the radius lands in %3 and the text colour in %4. Swapping those calls would put a colour
  // where the radius belongs.
  errorBox_->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: %3px;"
                                          " color: %4; padding: 8px 10px; }")
                               .arg(cssColor(withAlpha(err, 0.10)), cssColor(withAlpha(err, 0.35)))
                               .arg(pal.metrics().radiusSmall)
                               .arg(cssColor(err)));
  errorBox_->setVisible(false);
  col->addSpacing(12);
  col->addWidget(errorBox_);

  col->addSpacing(16);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  actions->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("取消"), this);
  cancel_->setObjectName(QStringLiteral("first-login-login-cancel"));
  login_ = new QPushButton(QStringLiteral("登录"), this);
  login_->setObjectName(QStringLiteral("first-login-login-btn"));
  login_->setProperty("pndRole", QStringLiteral("primary"));
  // A floor under the width: setBusy() empties the text, and without it the button could shrink to
  // fit the ring.
  login_->setMinimumWidth(72);
  // A layout inside the button keeps the ring centred on it whatever its size.
  auto* inner = new QHBoxLayout(login_);
  inner->setContentsMargins(0, 0, 0, 0);
  spinner_ = new BusyRing(login_, QStringLiteral("first-login-login-busy"));
  spinner_->setVisible(false);
  inner->addWidget(spinner_, 0, Qt::AlignCenter);
  actions->addWidget(cancel_);
  actions->addWidget(login_);
  col->addLayout(actions);

  // textChanged also fires for setText(), so the shared fields follow changes made by code as
  // well. The error is cleared on textEdited instead, which fires for the writer's own edits only.
  connect(account_, &QLineEdit::textChanged, this, [this](const QString& text) { fields_->account = text; });
  connect(password_, &QLineEdit::textChanged, this, [this](const QString& text) { fields_->password = text; });
  connect(account_, &QLineEdit::textEdited, this, [this] { setError(std::nullopt); });
  connect(password_, &QLineEdit::textEdited, this, [this] { setError(std::nullopt); });
  // Enter and the button lead to the same submit(); whichever comes second during an attempt
  // returns at its busy_ test.
  connect(password_, &QLineEdit::returnPressed, this, [this] { spawnGuarded(submit(), QStringLiteral("sign in again")); });
  connect(login_, &QPushButton::clicked, this, [this] { spawnGuarded(submit(), QStringLiteral("sign in again")); });
  connect(cancel_, &QPushButton::clicked, this, [this] { Q_EMIT finished(false); });
}

// The cancel button is disabled too, so the form cannot answer false while a login is still under
// way.
void SignInAgainDialog::setBusy(bool busy) {
  busy_ = busy;
  account_->setEnabled(!busy);
  password_->setEnabled(!busy);
  cancel_->setEnabled(!busy);
  login_->setEnabled(!busy);
  login_->setText(busy ? QString() : QStringLiteral("登录"));
  spinner_->setVisible(busy);
}

void SignInAgainDialog::setError(std::optional<QString> error) {
  // An empty text still means failure: a step that answers "" shows the general sentence, not an
  // empty box. Only nullopt hides the box.
  if (error && error->isEmpty()) error = kSignInFailed;
  if (error == error_) return;
  error_ = std::move(error);
  errorBox_->setText(error_.value_or(QString()));
  errorBox_->setVisible(error_.has_value());
}

QCoro::Task<void> SignInAgainDialog::submit() {
  // Nothing suspends between this test and setBusy(true), so two quick triggers cannot both get
  // through.
  if (busy_) co_return;
  setBusy(true);
  setError(std::nullopt);
  // The await below returns to the event loop, where the form can be destroyed; this pointer then
  // turns null.
  QPointer<SignInAgainDialog> self(this);
  // The step and its texts are kept here: the dialog may be gone when it
  // answers.
  const SignInSubmit step = onSubmit_;
  const QString account = fields_->account;
  const QString password = fields_->password;
  std::optional<QString> failure;
  if (!step) {
    failure = kSignInFailed;
  } else {
    // Covers both an exception thrown while the step is being called and one that surfaces at the
    // await.
    try {
      // If the step is a lambda coroutine, its captures live in the function object and not in the
      // coroutine's frame, so the local copy must outlast the await.
      auto running = step(account, password);
      failure = co_await std::move(running);
    } catch (const std::exception& e) {
      const QString message = QString::fromUtf8(e.what());
      logLine(QStringLiteral("SignInAgainDialog: "), QStringLiteral("登录步骤出错"), message);
      failure = message.isEmpty() ? kSignInFailed : message;
    } catch (...) {
      logLine(QStringLiteral("SignInAgainDialog: "), QStringLiteral("登录步骤出错"), QStringLiteral("未知错误"));
      failure = kSignInFailed;
    }
  }
  // No member may be touched after the await until this test has passed.
  if (!self) co_return;
  if (!failure) {
    // Busy stays on here, so no second attempt can start while the host closes. The handlers may
    // bring the form down, hence the immediate return.
    Q_EMIT finished(true);
    co_return;
  }
  // Comes before the focus change, because setFocus() does nothing on a disabled field. With "  "
  // as the account the focus goes to the account field; with "user_1" it goes to the password.
  setBusy(false);
  setError(failure);
  // Back where the writer most likely mends it.
  (account_->text().trimmed().isEmpty() ? account_ : password_)->setFocus();
}

QCoro::Task<bool> SignInAgainDialog::open(std::shared_ptr<SignInAgainFields> fields, SignInSubmit onSubmit,
                                          QWidget* context) {
  auto shown = showAppDialog<bool>(
      [fields, onSubmit](AppDialog& dialog) -> QWidget* {
        auto* content = new SignInAgainDialog(fields, onSubmit);
        QPointer<AppDialog> host(&dialog);
        // With the dialog as context object, the connection ends when the dialog does.
        QObject::connect(content, &SignInAgainDialog::finished, &dialog, [host](bool signedIn) {
          if (host) host->close(QVariant(signedIn));
        });
        // After the host has taken the focus for itself.
        QLineEdit* first = content->accountField()->text().trimmed().isEmpty() ? content->accountField()
                                                                                : content->passwordField();
        // The field is the timer's context, so if it is destroyed first the call is dropped and
        // the raw pointer is never used. A reopened form that kept "user_1" starts in the password
        // field.
        QTimer::singleShot(0, first, [first] { first->setFocus(); });
        return content;
      },
      context);
  const std::optional<bool> answer = co_await std::move(shown);
  // Closing without an answer leaves the optional empty, which counts as not signed in, just like
  // cancel.
  co_return answer.value_or(false);
}

}  // namespace pnd
