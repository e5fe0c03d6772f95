/*
 * Builds the account dialogs: personal information, nickname, password, switching account,
 * deletion and phone binding. The functions outside the anonymous namespaces hand a builder to
 * showAppDialog or showAppDialogValue and await the value the dialog closes with. Builders lay out
 * their content between makeBody and finishBody. The four forms that send a request are widgets
 * whose build() must run before any other method, since it creates the fields those methods read.
 * A busy flag blocks a second submit while a request runs, and after the await a form checks
 * through a QPointer that it still exists before touching its members.
 */
#include "account/ui/account_dialogs.h"
#include "account/ui/account_labels.h"

#include "account/account_rules.h"
#include "account/account_service.h"
#include "account/ui/busy_ring.h"
#include "core/error_hooks.h"
#include "core/exception_text.h"
#include "core/log.h"
#include "core/server_time.h"
#include "core/text.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

namespace {


// Starts hidden, so it takes no room in the layout until setError gives it a message. The size may
// be fractional: the nickname dialog passes 12.5, which goes into the style sheet as 12.5px.
QLabel* errorLabel(const QString& key, QWidget* parent, double px = 12) {
  auto* l = plainLabel(QString(), parent);
  l->setObjectName(key);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;").arg(cssColor(StatusColors::error)).arg(px));
  l->setVisible(false);
  return l;
}

// Visibility follows whether there is a value, not whether the text is empty: nullopt hides the
// label, while a present but empty message would still show it.
void setError(QLabel* l, const std::optional<QString>& text) {
  l->setText(text.value_or(QString()));
  l->setVisible(text.has_value());
}

// With `secret` set, the typed characters are masked and the hints ask the input method neither to
// store the text nor to suggest words from it. The eye button switches the echo mode later.
QLineEdit* field(const QString& key, QWidget* parent, bool secret = false) {
  auto* f = new QLineEdit(parent);
  f->setObjectName(key);
  if (secret) {
    f->setEchoMode(QLineEdit::Password);
    f->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    f->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
  }
  return f;
}

// A button that shows a small turning ring in place of its label while busy.
class SubmitButton : public QPushButton {
 public:
  // The ring sits in a layout inside the button, centred over the place of the label. The minimum
  // width keeps the button from shrinking to the ring when the label is taken away.
  SubmitButton(const QString& text, const QString& key, QWidget* parent) : QPushButton(text, parent), text_(text) {
    setObjectName(key);
    setProperty("pndRole", QStringLiteral("primary"));
    setMinimumWidth(88);
    auto* inner = new QHBoxLayout(this);
    inner->setContentsMargins(0, 0, 0, 0);
    ring_ = new BusyRing(this, key + QStringLiteral("-busy"));
    ring_->setVisible(false);
    inner->addWidget(ring_, 0, Qt::AlignCenter);
  }
  // Changes only the looks. It does not disable the button, so callers pair it with setEnabled and
  // guard their submit with a busy flag of their own.
  void setBusy(bool busy) {
    setText(busy ? QString() : text_);
    ring_->setVisible(busy);
  }

 private:
  // The label to put back when the button stops being busy, as the button's own text is empty
  // until then.
  QString text_;
  BusyRing* ring_;
};

// `filled` gives the button the same "primary" role that SubmitButton has, for a main action that
// needs no busy state.
QPushButton* plainButton(const QString& text, const QString& key, QWidget* parent, bool filled = false) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(key);
  if (filled) b->setProperty("pndRole", QStringLiteral("primary"));
  return b;
}

// Scrolls only when the content, at its fixed width, is taller than 640:
// the hint asks the content for its height at that width once it is styled.
class FittingScroll : public QScrollArea {
 public:
  // The content's minimum width is its real width, because makeBody fixes it. Wrapped labels make
  // the height depend on that width, so heightForWidth is asked first and the plain size hint is
  // only the fallback. Content 500 high gives a hint of 504 and no scrolling; content 700 high
  // gives 640 and scrolls. The width leaves room for the scroll bar, so its appearance does not
  // cover the content.
  QSize sizeHint() const override {
    QWidget* w = widget();
    if (!w) return QScrollArea::sizeHint();
    const int width = w->minimumWidth();
    const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    return {width + verticalScrollBar()->sizeHint().width(), std::min(h + 4, 640)};
  }
};

// The dialog's scrolling content of a fixed width with its title on top.
struct Body {
  // The scroll area to return to the dialog. It owns `owner` and, through it, the widgets placed
  // inside.
  QWidget* root;
  QWidget* owner;
  // The content column: rows are added here between makeBody and finishBody.
  QVBoxLayout* col;
  // Belongs to no parent layout until finishBody adds it to `col`.
  QHBoxLayout* buttons;
  QHBoxLayout* titleRow;
};

// Prepares `owner` as the scrolled content and puts the title on top. The forms pass themselves as
// `owner`, so the returned root owns the form and not the other way round. The title label is
// named key + "-title", which PhoneForm relies on to find it again.
Body makeBody(const QString& key, const QString& title, int width, QWidget* owner) {
  auto* scroll = new FittingScroll;
  scroll->setObjectName(key);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  owner->setParent(scroll);
  // Fixes minimum and maximum width together; FittingScroll::sizeHint reads the minimum back as
  // the width to measure at.
  owner->setFixedWidth(width);
  auto* col = new QVBoxLayout(owner);
  col->setContentsMargins(24, 22, 24, 20);
  col->setSpacing(10);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  auto* t = accountLabel(title, owner, nullptr, 17, true);
  t->setObjectName(key + QStringLiteral("-title"));
  titleRow->addWidget(t, 1);
  col->addLayout(titleRow);
  col->addSpacing(4);
  scroll->setWidget(owner);
  scroll->setMinimumWidth(width + scroll->verticalScrollBar()->sizeHint().width());
  scroll->setMaximumHeight(640);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  // The leading stretch pushes the buttons added later to the right edge.
  buttons->addStretch(1);
  return {scroll, owner, col, buttons, titleRow};
}

// Call once, after the last content row: the button row is appended to the column, so anything
// added afterwards would land below the buttons. Buttons may join `b.buttons` before this call, as
// they already have a parent widget.
void finishBody(Body& b) {
  b.col->addSpacing(8);
  b.col->addLayout(b.buttons);
}

// ---- personal information ----------------------------------------------------

struct InfoRow {
  // `key` only goes into the object name of the value label; `label` and `value` are what the user
  // reads.
  QString key, label, value;
};

// The single source for both the dialog's rows and the copied text, so the two use the same
// wording and the copied phone number is masked too. Without a profile the rows still appear:
// username and nickname become a dash, the phone counts as not bound and the password as not set.
QList<InfoRow> infoRows(const AccountService& a) {
  const std::optional<AccountProfile>& p = a.profile();
  auto orDash = [](const QString& s) { return s.isEmpty() ? QStringLiteral("—") : s; };
  // A number made only of blanks trims to empty and is shown as not bound.
  const QString phone = p && p->phone ? trimmed(*p->phone) : QString();
  return {{QStringLiteral("account-id"), QStringLiteral("账号 ID"), orDash(a.userId())},
          {QStringLiteral("username"), QStringLiteral("用户名"), orDash(p ? p->username : QString())},
          {QStringLiteral("nickname"), QStringLiteral("昵称"), orDash(p ? p->nickname : QString())},
          {QStringLiteral("phone"), QStringLiteral("手机号"),
           phone.isEmpty() ? QStringLiteral("未绑定") : QStringLiteral("已绑定 ") + maskPhone(phone)},
          {QStringLiteral("created-at"), QStringLiteral("注册时间"),
           formatBeijingDate(p && !p->createdAt.isEmpty() ? std::optional(p->createdAt) : std::nullopt)},
          {QStringLiteral("password"), QStringLiteral("密码"),
           p && p->passwordSet ? QStringLiteral("已设置") : QStringLiteral("还没设置")}};
}

}  // namespace

// One line per row, label and value joined by a full-width colon, without a line break at the end.
QString personalInfoText(const AccountService& account) {
  QStringList lines;
  for (const InfoRow& r : infoRows(account)) lines << r.label + QStringLiteral("：") + r.value;
  return lines.join(u'\n');
}

// Read-only view. The builder and the copy button reach the account through a QPointer, so they
// cope with the service being destroyed while the dialog is up: the list is then empty and copying
// does nothing.
QCoro::Task<void> openPersonalInfo(AccountService& account, QWidget* context) {
  QPointer<AccountService> svc(&account);
  auto shown = showAppDialogValue(
      [svc](AppDialog& dialog) -> QWidget* {
        auto* owner = new QWidget;
        Body b = makeBody(QStringLiteral("personal-info-dialog"), QStringLiteral("个人信息"), 420, owner);
        auto* note = accountLabel(QStringLiteral("这些是我们为你保存的账号资料。只读；需要修改请用每一行对应的入口。"), owner, "secondary", 12);
        note->setObjectName(QStringLiteral("personal-info-note"));
        b.col->addWidget(note);
        auto* frame = new QFrame(owner);
        frame->setObjectName(QStringLiteral("personal-info-rows"));
        const AppPalette pal = AppPalette::of(&dialog);
        // The selector names this one frame. QLabel is itself a QFrame, so a bare QFrame rule
        // would draw the border round the labels inside as well.
        frame->setStyleSheet(QStringLiteral("QFrame#personal-info-rows { border: 1px solid %1; border-radius: 8px; }")
                                 .arg(cssColor(pal.border)));
        auto* rows = new QVBoxLayout(frame);
        rows->setContentsMargins(12, 6, 12, 6);
        const QList<InfoRow> list = svc ? infoRows(*svc) : QList<InfoRow>();
        for (qsizetype i = 0; i < list.size(); ++i) {
          // A separator goes before each row but the first, so there is none at the top or bottom
          // edge: six rows get five lines.
          if (i > 0) {
            auto* line = new QFrame(frame);
            line->setFixedHeight(1);
            line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(pal.border)));
            rows->addWidget(line);
          }
          rows->addWidget(accountLabel(list[i].label, frame, "tertiary", 11));
          auto* v = accountLabel(list[i].value, frame, nullptr, 14);
          v->setObjectName(QStringLiteral("personal-info-") + list[i].key);
          v->setTextInteractionFlags(Qt::TextSelectableByMouse);
          rows->addWidget(v);
        }
        b.col->addWidget(frame);
        b.col->addWidget(accountLabel(QStringLiteral("注销账号后这些资料会一并删除，详见「注销账号」那一条。"), owner, "tertiary", 12));
        auto* notice = accountLabel(QString(), owner, "accent", 12);
        notice->setObjectName(QStringLiteral("personal-info-notice"));
        notice->setVisible(false);
        b.col->addWidget(notice);
        auto* close = plainButton(QStringLiteral("关闭"), QStringLiteral("personal-info-close"), owner);
        auto* copy = plainButton(QStringLiteral("复制为文本"), QStringLiteral("personal-info-copy"), owner, true);
        QPointer<AppDialog> host(&dialog);
        QObject::connect(close, &QPushButton::clicked, owner, [host] {
          if (host) host->close(QVariant(true));
        });
        // Reads the account again at the click, so the clipboard gets the values of that moment
        // and not those shown when the dialog was built.
        QObject::connect(copy, &QPushButton::clicked, owner, [svc, notice] {
          if (!svc) return;
          QGuiApplication::clipboard()->setText(personalInfoText(*svc));
          notice->setText(QStringLiteral("已复制个人信息"));
          notice->setVisible(true);
          // The label is the timer's context object: if the dialog goes away within the four
          // seconds, the callback is dropped and does not touch a deleted label.
          QTimer::singleShot(4000, notice, [notice] { notice->setVisible(false); });
        });
        b.buttons->addWidget(close);
        b.buttons->addWidget(copy);
        finishBody(b);
        return b.root;
      },
      context, true);
  co_await std::move(shown);
}

// ---- nickname ----------------------------------------------------------------------

QCoro::Task<std::optional<QString>> askNickname(QString proposed, std::optional<QString> rejection, QWidget* context) {
  auto shown = showAppDialog<QString>(
      [proposed, rejection](AppDialog& dialog) -> QWidget* {
        auto* owner = new QWidget;
        Body b = makeBody(QStringLiteral("nickname-dialog"), QStringLiteral("修改昵称"), 380, owner);
        b.col->addWidget(accountLabel(QStringLiteral("昵称"), owner, "secondary", 12));
        auto* f = field(QStringLiteral("nickname-field"), owner);
        // Set before setText, so a proposed name longer than 24 is cut to the limit as well.
        f->setMaxLength(24);
        f->setPlaceholderText(QStringLiteral("1–24 个字符"));
        f->setText(proposed);
        b.col->addWidget(f);
        b.col->addWidget(accountLabel(QStringLiteral("1–24 个字符"), owner, "tertiary", 11));
        if (rejection) {
          auto* r = errorLabel(QStringLiteral("nickname-rejected"), owner, 12.5);
          setError(r, rejection);
          b.col->addWidget(r);
        }
        b.col->addWidget(accountLabel(QStringLiteral("昵称 15 天只能改一次。"), owner, "tertiary", 12));
        QPointer<AppDialog> host(&dialog);
        auto* cancel = plainButton(QStringLiteral("取消"), QStringLiteral("nickname-cancel"), owner);
        auto* save = plainButton(QStringLiteral("保存"), QStringLiteral("nickname-save"), owner, true);
        // Shared by the save button and the Enter key. The text goes back just as typed; trimming
        // and the check for an empty name are left to the caller.
        auto answer = [host, f] {
          if (host) host->close(QVariant(f->text()));
        };
        // Closes without a value, which sets cancelling apart from saving an empty text.
        QObject::connect(cancel, &QPushButton::clicked, owner, [host] {
          if (host) host->close();
        });
        QObject::connect(save, &QPushButton::clicked, owner, answer);
        QObject::connect(f, &QLineEdit::returnPressed, owner, answer);
        b.buttons->addWidget(cancel);
        b.buttons->addWidget(save);
        finishBody(b);
        // Delayed by one turn of the event loop, because at this point the field is not yet part
        // of the dialog that will show it.
        QTimer::singleShot(0, f, [f] { f->setFocus(); });
        return b.root;
      },
      context, true);
  co_return co_await std::move(shown);
}

// ---- password ------------------------------------------------------------------------

QString passwordSuccessNotice(bool firstTime, int revokedSessions) {
  const QString suffix = revokedSessions >= 1
                             ? QStringLiteral("，已退出其它 ") + QString::number(revokedSessions) + QStringLiteral(" 个设备")
                             : QString();
  if (firstTime)
    return QStringLiteral("密码已设置") + suffix + QStringLiteral("。以后换电脑或重装，用 手机号 + 这个密码 就能登回这个账号");
  return QStringLiteral("密码已修改") + suffix;
}

namespace {

// A bar of four segments, the first `lit` of them coloured. PasswordForm decides on the number and
// the colour; the meter knows nothing of passwords.
class StrengthMeter : public QWidget {
 public:
  explicit StrengthMeter(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pwd-meter"));
    setFixedHeight(6);
  }
  // Values outside 0 to 4 do no harm to the painting: below zero nothing is lit, above four the
  // whole bar is.
  void set(int lit, QRgb color) {
    lit_ = lit;
    color_ = color;
    update();
  }
  int lit() const { return lit_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Three gaps lie between four segments. At a width of 218 each segment is (218 - 18) / 4 = 50
    // wide, and they start at 0, 56, 112 and 168, so the last ends exactly at 218.
    const double gap = 6, w = (width() - 3 * gap) / 4.0;
    // Read at each paint, so the unlit segments use the palette in force at that time.
    const QRgb neutral = AppPalette::of(this).border;
    for (int i = 0; i < 4; ++i) {
      p.setBrush(qcolor(i < lit_ ? color_ : neutral));
      p.drawRoundedRect(QRectF(i * (w + gap), 0, w, height()), 3, 3);
    }
  }

 private:
  int lit_ = 0;
  QRgb color_ = 0;
};

// The eye button of a password field.
QToolButton* eyeButton(const QString& key, QLineEdit* target, QWidget* parent) {
  auto* eye = new QToolButton(parent);
  eye->setObjectName(key);
  eye->setCheckable(true);
  eye->setText(QStringLiteral("👁"));
  eye->setToolTip(QStringLiteral("显示密码"));
  // The field is the context object, so the connection ends with it. The tooltip names what the
  // next click will do, which is why it changes along with the echo mode.
  QObject::connect(eye, &QToolButton::toggled, target, [eye, target](bool show) {
    target->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    eye->setToolTip(show ? QStringLiteral("隐藏密码") : QStringLiteral("显示密码"));
  });
  return eye;
}

// Sets a first password or changes an existing one. Each edit runs update(), which derives all
// visible state from the fields, `busy_` and `errorText_`; submit() changes those two and calls
// update() again.
class PasswordForm : public QWidget {
 public:
  // Whether this is a change is decided once, at opening. An account without a loaded profile gets
  // the first-time form, and a profile that arrives later does not alter the fields already built.
  PasswordForm(AccountService& account, AppDialog& dialog)
      : account_(&account), host_(&dialog), change_(account.profile() && account.profile()->passwordSet) {}
  // The old-password field does not exist in the first-time form, hence the null check. clear()
  // still emits textChanged and so runs update(); this works here because the child widgets are
  // deleted only after this body has finished.
  ~PasswordForm() override {
    // Typed passwords go with the dialog.
    for (QLineEdit* f : {old_, new_, repeat_})
      if (f) f->clear();
  }

  // Returns the scroll area around the form, not the form itself: the dialog must be given this
  // root, which then owns the form.
  QWidget* build() {
    Body b = makeBody(QStringLiteral("password-dialog"), change_ ? QStringLiteral("修改密码") : QStringLiteral("设置密码"),
                      420, this);
    if (!change_) {
      auto* hint = new QFrame(this);
      hint->setObjectName(QStringLiteral("pwd-first-time-hint"));
      // The palette's own roles, so the box follows a theme switch.
      hint->setStyleSheet(QStringLiteral("QFrame#pwd-first-time-hint { background: palette(alternate-base); border-radius: 8px; }"));
      auto* v = new QVBoxLayout(hint);
      v->setContentsMargins(12, 10, 12, 10);
      v->addWidget(accountLabel(QStringLiteral("这个账号还没有密码，现在用的是本机自动生成的口令（你不需要知道）。"), hint, "secondary", 12));
      v->addWidget(accountLabel(QStringLiteral("设一个自己的密码，换电脑或重装就能用 手机号 + 密码 登回来。"), hint, "secondary", 12));
      b.col->addWidget(hint);
    } else {
      b.col->addWidget(accountLabel(QStringLiteral("当前密码"), this, "secondary", 12));
      // Created only when a password exists. Other code must test `change_` or the pointer before
      // using `old_`.
      old_ = field(QStringLiteral("pwd-old"), this, true);
      b.col->addWidget(old_);
      b.col->addWidget(accountLabel(QStringLiteral("用于确认是本人操作"), this, "tertiary", 11));
    }
    b.col->addWidget(accountLabel(QStringLiteral("新密码"), this, "secondary", 12));
    new_ = field(QStringLiteral("pwd-new"), this, true);
    auto* newRow = new QHBoxLayout;
    newRow->addWidget(new_, 1);
    newRow->addWidget(eyeButton(QStringLiteral("pwd-new-eye"), new_, this));
    b.col->addLayout(newRow);
    auto* meterRow = new QHBoxLayout;
    meter_ = new StrengthMeter(this);
    meterRow->addWidget(meter_, 1);
    word_ = accountLabel(QString(), this, nullptr, 12, true);
    word_->setObjectName(QStringLiteral("pwd-strength"));
    word_->setWordWrap(false);
    meterRow->addWidget(word_);
    b.col->addLayout(meterRow);
    checklist_ = accountLabel(QString(), this, nullptr, 12);
    checklist_->setObjectName(QStringLiteral("pwd-checklist"));
    // update() writes coloured spans into this label, so each text put there has to be
    // HTML-escaped first.
    checklist_->setTextFormat(Qt::RichText);
    b.col->addWidget(checklist_);
    b.col->addWidget(accountLabel(QStringLiteral("再输一遍新密码"), this, "secondary", 12));
    repeat_ = field(QStringLiteral("pwd-repeat"), this, true);
    auto* repeatRow = new QHBoxLayout;
    repeatRow->addWidget(repeat_, 1);
    repeatRow->addWidget(eyeButton(QStringLiteral("pwd-repeat-eye"), repeat_, this));
    b.col->addLayout(repeatRow);
    mismatch_ = errorLabel(QStringLiteral("pwd-mismatch"), this);
    b.col->addWidget(mismatch_);
    error_ = errorLabel(QStringLiteral("pwd-error"), this);
    b.col->addWidget(error_);
    cancel_ = plainButton(QStringLiteral("取消"), QStringLiteral("pwd-cancel"), this);
    submit_ = new SubmitButton(QStringLiteral("确认修改"), QStringLiteral("pwd-submit"), this);
    b.buttons->addWidget(cancel_);
    b.buttons->addWidget(submit_);
    finishBody(b);

    // An edit in any of the fields drops the last server error, since it referred to the earlier
    // input.
    for (QLineEdit* f : {old_, new_, repeat_})
      if (f) QObject::connect(f, &QLineEdit::textChanged, this, [this] {
          errorText_.reset();
          update();
        });
    // Enter does not pass through the submit button, so its disabled state would not stop it; the
    // condition is tested here.
    QObject::connect(repeat_, &QLineEdit::returnPressed, this, [this] {
      if (canSubmit()) spawnGuarded(submit(), QStringLiteral("account password"));
    });
    QObject::connect(submit_, &QPushButton::clicked, this, [this] { spawnGuarded(submit(), QStringLiteral("account password")); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
      if (host_) host_->close();
    });
    // Brings the meter, the checklist and the buttons into their state for empty fields before the
    // dialog shows.
    update();
    return b.root;
  }

  // Nickname and username go along so that the rules can compare the password with them; without a
  // profile both are left out. The conditional yields a temporary optional, which the const
  // reference keeps alive to the end of the method.
  PasswordCheck check() const {
    const std::optional<AccountProfile>& p = account_ ? account_->profile() : std::nullopt;
    return evaluatePassword(new_->text(), p ? std::optional(p->nickname) : std::nullopt,
                            p ? std::optional(p->username) : std::nullopt);
  }
  // The one condition for sending, used by the button, the Enter key and submit(). The current
  // password only has to be non-empty, as its correctness is for the server to judge. Passwords
  // are compared untrimmed, so a trailing blank in one field counts as a difference.
  bool canSubmit() const {
    if (busy_) return false;
    if (change_ && old_->text().isEmpty()) return false;
    return check().ok && !repeat_->text().isEmpty() && repeat_->text() == new_->text();
  }

  // Hides QWidget::update(): a call to update() inside this class refreshes the form's contents
  // and is not a mere repaint request. It reads all the fields, so build() has to have created
  // them. Set `busy_` and `errorText_` before calling it.
  void update() {
    const PasswordCheck c = check();
    const bool empty = new_->text().isEmpty();
    // Scores 0 and 1 are red, 2 is the caution colour, 3 and above positive.
    const QRgb color = c.score <= 1 ? StatusColors::error : c.score == 2 ? StatusColors::caution : StatusColors::positive;
    // A non-empty password lights at least one segment: a score of 0 shows one red segment, a
    // score of 3 shows three positive ones. Only an empty field leaves the bar dark.
    meter_->set(empty ? 0 : std::max(c.score, 1), color);
    word_->setText(empty ? QString() : c.label);
    word_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    // With nothing typed, the general rule is shown in a muted colour instead of a list of
    // failures.
    if (empty) {
      checklist_->setText(QStringLiteral("<span style=\"color:%1\">%2</span>")
                              .arg(cssColor(AppPalette::of(this).textTertiary),
                                   QStringLiteral("至少 8 位，且包含大小写字母、数字、符号中的至少 2 类")));
    } else {
      QStringList lines;
      // Unmet rules come first, then the met ones.
      for (const QString& f : c.failed)
        lines << QStringLiteral("<span style=\"color:%1\">✕ %2</span>").arg(cssColor(StatusColors::error), f.toHtmlEscaped());
      for (const QString& p : c.passed)
        lines << QStringLiteral("<span style=\"color:%1\">✓ %2</span>").arg(cssColor(StatusColors::positive), p.toHtmlEscaped());
      checklist_->setText(lines.join(QStringLiteral("<br>")));
    }
    // Stays quiet while the second field is empty, so the mismatch is not reported before the user
    // has begun to repeat the password.
    const bool differs = !repeat_->text().isEmpty() && repeat_->text() != new_->text();
    setError(mismatch_, differs ? std::optional(QStringLiteral("两次输入不一致")) : std::nullopt);
    setError(error_, errorText_);
    submit_->setEnabled(canSubmit());
    submit_->setBusy(busy_);
    cancel_->setEnabled(!busy_);
  }

  // Sends the password and closes the dialog with the success notice. The condition is checked
  // again because the caller may have started this from a click or from Enter. On failure the form
  // stays open with the typed text, ready for another attempt.
  QCoro::Task<void> submit() {
    if (!canSubmit()) co_return;
    // Taken before the await, because the dialog and its form can be destroyed while the request
    // runs.
    QPointer<PasswordForm> self(this);
    QPointer<AccountService> account(account_);
    busy_ = true;
    errorText_.reset();
    update();
    std::optional<QString> failure;
    PasswordChangeResult result;
    try {
      // The current password is passed only for a change; nullopt tells the service that there was
      // none to confirm.
      auto setting = account->setPassword(new_->text(), change_ ? std::optional(old_->text()) : std::nullopt);
      result = co_await std::move(setting);
    } catch (const ApiError& e) {
      failure = e.message;
    } catch (...) {
      failure = exceptionText(std::current_exception());
    }
    // Has to come before the first use of a member: when the form is gone, `busy_` and the labels
    // are gone with it.
    if (!self) co_return;
    busy_ = false;
    if (failure) {
      errorText_ = failure;
      update();
      co_return;
    }
    // The text becomes the result of openPasswordDialog, so the caller can show it after the
    // dialog has closed.
    if (host_) host_->close(QVariant(passwordSuccessNotice(result.firstTime, result.revokedSessions)));
  }

 private:
  QPointer<AccountService> account_;
  QPointer<AppDialog> host_;
  // True when an existing password is being changed; it also means that `old_` is not null.
  bool change_;
  bool busy_ = false;
  // Kept apart from the label because update() rewrites the label each time; an error set only on
  // the label would vanish at the next update.
  std::optional<QString> errorText_;
  QLineEdit* old_ = nullptr;
  QLineEdit* new_ = nullptr;
  QLineEdit* repeat_ = nullptr;
  StrengthMeter* meter_ = nullptr;
  QLabel* word_ = nullptr;
  QLabel* checklist_ = nullptr;
  QLabel* mismatch_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* cancel_ = nullptr;
  SubmitButton* submit_ = nullptr;
};

}  // namespace

// Yields the success notice for the caller to show, or no value when the user cancels.
QCoro::Task<std::optional<QString>> openPasswordDialog(AccountService& account, QWidget* context) {
  QPointer<AccountService> svc(&account);
  auto shown = showAppDialog<QString>(
      [svc](AppDialog& dialog) -> QWidget* {
        // The builder has to return some widget, so it gives an empty one if the service is
        // already gone.
        if (!svc) return new QWidget;
        auto* form = new PasswordForm(*svc, dialog);
        return form->build();
      },
      context, false);
  co_return co_await std::move(shown);
}

// ---- switch account ---------------------------------------------------------------------

namespace {

// Logs this computer in to another account. refresh() follows `busy_` and the two fields, and
// login() does the request and chooses the closing message.
class SwitchForm : public QWidget {
 public:
  SwitchForm(AccountService& account, AppDialog& dialog) : account_(&account), host_(&dialog) {}
  ~SwitchForm() override {
    if (password_) password_->clear();
  }

  QWidget* build() {
    Body b = makeBody(QStringLiteral("login-other-dialog"), QStringLiteral("登录其它账号"), 420, this);
    const std::optional<AccountProfile>& p = account_->profile();
    // Switching away is final for an account with neither password nor phone, as nothing is left
    // to log in with. A profile that has not been loaded gives the ordinary warning, because
    // nothing is known about its password.
    const bool danger = p && !p->passwordSet && (!p->phone || p->phone->isEmpty());
    // The account is named by the saved login's username, or by a general term when there is no
    // saved login or its username is empty.
    const QString name = account_->savedLogin() && !account_->savedLogin()->username.isEmpty()
                             ? account_->savedLogin()->username
                             : QStringLiteral("本机账号");
    QString text = QStringLiteral("登录后会切到那个账号。当前账号（") + name + QStringLiteral("）不会被删除，只是不在这台电脑上了。");
    text += danger ? QStringLiteral("\n\n⚠️ 当前账号既没有密码也没绑手机号 —— 一旦切走，它就再也找不回来了（建议先取消，去「我的账号 → 密码」设一个）。")
                   : QStringLiteral("\n想切回来，用它自己的 用户名或手机号 + 密码 登录即可。");
    auto* warning = plainLabel(text, this);
    warning->setWordWrap(true);
    // The object name tells the two forms of the warning apart from outside.
    const QString key = danger ? QStringLiteral("login-other-warning-danger") : QStringLiteral("login-other-warning");
    warning->setObjectName(key);
    const QRgb tint = StatusColors::caution;
    // The severe warning has fixed caution colours, the ordinary one takes its background from the
    // palette and gets its text tone from the property set below.
    warning->setStyleSheet(danger ? QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 8px;"
                                                   " padding: 10px 12px; font-size: 12px; }")
                                        .arg(cssColor(tint), cssColor(withAlpha(tint, 0.12)), cssColor(withAlpha(tint, 0.5)))
                                  : QStringLiteral("QLabel { background: palette(alternate-base); border-radius: 8px;"
                                                   " padding: 10px 12px; font-size: 12px; }"));
    if (!danger) warning->setProperty("pndTone", QStringLiteral("secondary"));
    b.col->addWidget(warning);
    b.col->addWidget(accountLabel(QStringLiteral("用户名或手机号"), this, "secondary", 12));
    id_ = field(QStringLiteral("login-other-identifier"), this);
    // Filled in before textChanged is connected further down, so no handler runs yet; the
    // refresh() at the end of build() takes the text into account.
    id_->setText(account_->lastLoginIdentifier().value_or(QString()));
    b.col->addWidget(id_);
    b.col->addWidget(accountLabel(QStringLiteral("用户名见那个账号的「我的账号」页，或用它绑定的手机号"), this, "tertiary", 11));
    b.col->addWidget(accountLabel(QStringLiteral("密码"), this, "secondary", 12));
    password_ = field(QStringLiteral("login-other-password"), this, true);
    b.col->addWidget(password_);
    b.col->addWidget(accountLabel(QStringLiteral("在「我的账号 → 密码」里设过的那个"), this, "tertiary", 11));
    error_ = errorLabel(QStringLiteral("login-other-error"), this);
    b.col->addWidget(error_);
    cancel_ = plainButton(QStringLiteral("取消"), QStringLiteral("login-other-cancel"), this);
    submit_ = new SubmitButton(QStringLiteral("登录"), QStringLiteral("login-other-submit"), this);
    b.buttons->addWidget(cancel_);
    b.buttons->addWidget(submit_);
    finishBody(b);
    // Editing either field clears the last login error, which no longer belongs to what is typed.
    for (QLineEdit* f : {id_, password_})
      QObject::connect(f, &QLineEdit::textChanged, this, [this] {
        setError(error_, std::nullopt);
        refresh();
      });
    QObject::connect(password_, &QLineEdit::returnPressed, this, [this] {
      if (allowed()) spawnGuarded(login(), QStringLiteral("account switch"));
    });
    QObject::connect(submit_, &QPushButton::clicked, this, [this] { spawnGuarded(login(), QStringLiteral("account switch")); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
      if (host_) host_->close();
    });
    refresh();
    return b.root;
  }

  // Counts the identifier without surrounding blanks: " ab " has two characters and is refused,
  // "abc" passes. The password is not trimmed, so blanks count as input.
  bool allowed() const { return !busy_ && id_->text().trimmed().size() >= 3 && !password_->text().isEmpty(); }
  void refresh() {
    submit_->setEnabled(allowed());
    submit_->setBusy(busy_);
    cancel_->setEnabled(!busy_);
  }

  // Runs the login and then judges by the stored session as well as by the exception, because a
  // failure can be reported after the switch has already taken place.
  QCoro::Task<void> login() {
    if (!allowed()) co_return;
    QPointer<SwitchForm> self(this);
    QPointer<AccountService> account(account_);
    busy_ = true;
    setError(error_, std::nullopt);
    refresh();
    // A copy, not a reference: a successful login replaces the saved session, and the comparison
    // below needs the old tokens.
    const std::optional<AccountSession> before = account->savedLogin() ? account->savedLogin()->session : std::nullopt;
    std::optional<QString> failure;
    try {
      auto logging = account->loginWithPassword(id_->text(), password_->text());
      co_await std::move(logging);
    } catch (const ApiError& e) {
      failure = e.message;
    } catch (...) {
      failure = exceptionText(std::current_exception());
    }
    // Both are needed from here on: the form for its labels, the service for the session and the
    // display name.
    if (!self || !account) co_return;
    // The login was stored and only the reload after it failed: the
    // machine did switch, and the dialog says so rather than the failure.
    const std::optional<AccountSession>& after = account->savedLogin() ? account->savedLogin()->session : std::nullopt;
    // A session counts as new when there was none before or when either token differs. With the
    // same two tokens before and after, the login did not take effect and the failure is shown in
    // the form.
    const bool switched = after && (!before || after->accessToken != before->accessToken ||
                                    after->refreshToken != before->refreshToken);
    if (failure && switched) {
      if (host_) host_->close(QVariant(QStringLiteral("已切换到 ") + account->displayName() + QStringLiteral("（账号资料暂时没刷新）")));
      co_return;
    }
    busy_ = false;
    if (failure) {
      // The label is set directly here, unlike in PasswordForm, because refresh() does not touch
      // it.
      setError(error_, failure);
      refresh();
      co_return;
    }
    if (host_) host_->close(QVariant(QStringLiteral("已切换到 ") + account->displayName()));
  }

 private:
  QPointer<AccountService> account_;
  QPointer<AppDialog> host_;
  bool busy_ = false;
  QLineEdit* id_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* cancel_ = nullptr;
  SubmitButton* submit_ = nullptr;
};

}  // namespace

// Yields the message about the switch, or no value when cancelled. A service that is not
// configured gets no dialog at all and the same empty result.
QCoro::Task<std::optional<QString>> openSwitchAccount(AccountService& account, QWidget* context) {
  if (!account.configured()) co_return std::nullopt;
  QPointer<AccountService> svc(&account);
  auto shown = showAppDialog<QString>(
      [svc](AppDialog& dialog) -> QWidget* {
        if (!svc) return new QWidget;
        auto* form = new SwitchForm(*svc, dialog);
        return form->build();
      },
      context, false);
  co_return co_await std::move(shown);
}

// ---- deletion -------------------------------------------------------------------------------

namespace {

// Deletes the account after the user has typed the username. submit() sends the request, and on
// success showDone() replaces the form's contents inside the same dialog.
class DeletionForm : public QWidget {
 public:
  DeletionForm(AccountService& account, AppDialog& dialog, int width)
      : account_(&account), host_(&dialog), width_(width) {
    const std::optional<AccountProfile>& p = account.profile();
    // Fixed at opening, from the profile or else from the saved login, so the name to type does
    // not change while the dialog is open. If neither exists it stays empty, and allowed() then
    // refuses to submit.
    username_ = p ? p->username : account.savedLogin() ? account.savedLogin()->username : QString();
  }

  QWidget* build() {
    Body b = makeBody(QStringLiteral("account-deletion-dialog"), QStringLiteral("注销账号"), width_, this);
    // Kept for showDone(), which empties and refills the column after a successful deletion.
    body_ = b;
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("account-deletion-consequences"));
    const QRgb err = StatusColors::error;
    // Bound to the frame's object name, since the labels in it are QFrames too and would each get
    // the border and tint.
    box->setStyleSheet(QStringLiteral("QFrame#account-deletion-consequences { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(cssColor(withAlpha(err, 0.08)), cssColor(withAlpha(err, 0.40))));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(12, 10, 12, 10);
    for (const QString& line : {QStringLiteral("注销后不可恢复：这个账号不能再登录，也找不回来。"),
                                QStringLiteral("你的个人信息（用户名、昵称、手机号、密码、设备指纹）会被删除。"),
                                QStringLiteral("你的账号数据与留存内容会一并删除。"),
                                QStringLiteral("本机硬盘上的小说与作品不受影响（那是你自己电脑上的文件）。")}) {
      auto* l = new QLabel(box);
      l->setTextFormat(Qt::RichText);
      l->setWordWrap(true);
      // The line is escaped because the label is rich text, used here only to colour the bullet.
      l->setText(QStringLiteral("<span style=\"color:%1\">· </span>%2").arg(cssColor(err), line.toHtmlEscaped()));
      l->setProperty("pndSize", QStringLiteral("12"));
      v->addWidget(l);
    }
    b.col->addWidget(box);
    b.col->addWidget(accountLabel(QStringLiteral("确认要注销的话，请在下框里手打你的用户名："), this, nullptr, 13));
    b.col->addWidget(accountLabel(QStringLiteral("输入你的用户名"), this, "secondary", 12));
    input_ = field(QStringLiteral("account-deletion-confirm-input"), this);
    b.col->addWidget(input_);
    b.col->addWidget(accountLabel(QStringLiteral("请输入：") + username_, this, "tertiary", 11));
    error_ = errorLabel(QStringLiteral("account-deletion-error"), this);
    b.col->addWidget(error_);
    cancel_ = plainButton(QStringLiteral("取消"), QStringLiteral("account-deletion-cancel"), this);
    submit_ = new SubmitButton(QStringLiteral("确认注销"), QStringLiteral("account-deletion-submit"), this);
    b.buttons->addWidget(cancel_);
    b.buttons->addWidget(submit_);
    finishBody(b);
    QObject::connect(input_, &QLineEdit::textChanged, this, [this] {
      setError(error_, std::nullopt);
      refresh();
    });
    QObject::connect(input_, &QLineEdit::returnPressed, this, [this] {
      if (allowed()) spawnGuarded(submit(), QStringLiteral("account deletion"));
    });
    QObject::connect(submit_, &QPushButton::clicked, this, [this] { spawnGuarded(submit(), QStringLiteral("account deletion")); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
      if (host_) host_->close();
    });
    refresh();
    return b.root;
  }

  // The name must match exactly, including case; only surrounding blanks are forgiven. "Anna "
  // matches "Anna" but "anna" does not. The test for an empty username matters: without it an
  // empty field would equal an empty name and allow the deletion.
  bool allowed() const { return !busy_ && !username_.isEmpty() && input_->text().trimmed() == username_; }
  void refresh() {
    submit_->setEnabled(allowed());
    submit_->setBusy(busy_);
    cancel_->setEnabled(!busy_);
    // Read-only while the request runs, so the name shown stays the one that was sent.
    input_->setReadOnly(busy_);
  }

  // Sends the deletion. A failure returns the form to its editable state with the error; success
  // leads to showDone(), and the dialog stays open until the user dismisses it.
  QCoro::Task<void> submit() {
    if (!allowed()) co_return;
    QPointer<DeletionForm> self(this);
    QPointer<AccountService> account(account_);
    busy_ = true;
    setError(error_, std::nullopt);
    refresh();
    std::optional<QString> failure;
    AccountDeletionResult result;
    try {
      auto deleting = account->deleteAccount(input_->text().trimmed());
      result = co_await std::move(deleting);
    } catch (const ApiError& e) {
      // A network error gets a fixed sentence of its own; other API errors show the message they
      // carry.
      failure = e.network ? QStringLiteral("连不上服务器，注销没有提交成功（账号未受影响）") : e.message;
    } catch (...) {
      failure = QStringLiteral("注销没有提交成功（账号未受影响）：") + exceptionText(std::current_exception());
    }
    if (!self) co_return;
    busy_ = false;
    if (failure) {
      setError(error_, failure);
      refresh();
      co_return;
    }
    // No refresh() is needed before this, as the input and the buttons are about to be removed.
    showDone(result);
  }

  // Empties the column and builds the done page in it. Afterwards only `body_.col` may still be
  // used: the old title and button rows are deleted, and the input, the error label and the
  // buttons are on their way out, so allowed() and refresh() must not be called again.
  void showDone(const AccountDeletionResult& r) {
    // The form gives way to the done state in the same box.
    QLayoutItem* item;
    // takeAt hands over the item, so each one has to be deleted here. Deleting a layout does not
    // delete the widgets it arranged, which is why a nested row is emptied first. One level is
    // enough, as the column holds only plain rows. deleteLater keeps the widgets until control is
    // back in the event loop.
    while ((item = body_.col->takeAt(0)) != nullptr) {
      if (QWidget* w = item->widget()) w->deleteLater();
      else if (QLayout* l = item->layout()) {
        QLayoutItem* inner;
        while ((inner = l->takeAt(0)) != nullptr) {
          if (inner->widget()) inner->widget()->deleteLater();
          delete inner;
        }
      }
      delete item;
    }
    auto* titleRow = new QHBoxLayout;
    auto* check = plainLabel(QStringLiteral("✓"), this);
    check->setStyleSheet(QStringLiteral("color: %1; font-size: 18px; font-weight: 700;").arg(cssColor(StatusColors::positive)));
    titleRow->addWidget(check);
    auto* title = accountLabel(QStringLiteral("账号已注销"), this, nullptr, 17, true);
    title->setObjectName(QStringLiteral("account-deletion-done-title"));
    titleRow->addWidget(title, 1);
    body_.col->addLayout(titleRow);
    auto* done = accountLabel(QStringLiteral("账号 ") + r.username + QStringLiteral(" 已于 ") +
                           formatBeijingDateTime(r.deletedAt.isEmpty() ? std::nullopt : std::optional(r.deletedAt)) +
                           QStringLiteral(" 注销。"),
                       this, nullptr, 13);
    done->setObjectName(QStringLiteral("account-deletion-done-text"));
    body_.col->addWidget(done);
    body_.col->addWidget(accountLabel(QStringLiteral("本机已经退出这个账号，其它设备上的登录也一并失效了。你可以直接重新创建账号，或者用 用户名 / 手机号 + 密码 登录别的账号。"),
                               this, "secondary", 12));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = plainButton(QStringLiteral("知道了"), QStringLiteral("account-deletion-done-ok"), this, true);
    // Closes without a value; openAccountDeletion returns nothing to its caller in any case.
    QObject::connect(ok, &QPushButton::clicked, this, [this] {
      if (host_) host_->close();
    });
    buttons->addWidget(ok);
    body_.col->addSpacing(8);
    body_.col->addLayout(buttons);
  }

 private:
  QPointer<AccountService> account_;
  QPointer<AppDialog> host_;
  int width_;
  QString username_;
  bool busy_ = false;
  // Empty until build() fills it, so showDone() depends on build() having run.
  Body body_{};
  QLineEdit* input_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* cancel_ = nullptr;
  SubmitButton* submit_ = nullptr;
};

}  // namespace

QCoro::Task<void> openAccountDeletion(AccountService& account, QWidget* context) {
  QPointer<AccountService> svc(&account);
  const int windowWidth = context && context->window() ? context->window()->width() : 640;
  // Leaves 120 pixels of the window free, within limits: a window 500 wide gives 380, one of 1000
  // gives 520 and one of 400 gives 300. Without a context the assumed 640 leads to 520.
  const int width = std::clamp(windowWidth - 120, 300, 520);
  auto shown = showAppDialogValue(
      [svc, width](AppDialog& dialog) -> QWidget* {
        if (!svc) return new QWidget;
        auto* form = new DeletionForm(*svc, dialog, width);
        return form->build();
      },
      context, false);
  co_await std::move(shown);
}

// ---- bind phone ----------------------------------------------------------------------------------

namespace {

// Shared by the hint shown while typing and the error shown on submitting.
const QString kPhoneRule = QStringLiteral("请输入 11 位手机号，例如 13800138000");

// Binds a phone number before publishing. Unlike the other forms, its submit button stays enabled
// for an invalid number, so pressing it explains what is wrong.
class PhoneForm : public QWidget {
 public:
  PhoneForm(AccountService& account, AppDialog& dialog) : account_(&account), host_(&dialog) {}

  QWidget* build() {
    Body b = makeBody(QStringLiteral("plaza-phone-dialog"), QStringLiteral("留下手机号"), 360, this);
    // makeBody has named the title after the dialog's key; it is renamed here to match the
    // "plaza-phone-" names of the other parts.
    if (auto* t = findChild<QLabel*>(QStringLiteral("plaza-phone-dialog-title"))) t->setObjectName(QStringLiteral("plaza-phone-title"));
    auto* note = accountLabel(QStringLiteral("发布内容前需要留下手机号，《网络安全法》要求提供信息发布服务需进行真实身份信息认证；仅用于账号安全与依法配合核查。"),
                       this, "secondary", 12);
    note->setObjectName(QStringLiteral("plaza-phone-note"));
    b.col->addWidget(note);
    b.col->addWidget(accountLabel(QStringLiteral("手机号"), this, "secondary", 12));
    field_ = field(QStringLiteral("plaza-phone-field"), this);
    field_->setMaxLength(11);
    b.col->addWidget(field_);
    hint_ = accountLabel(QString(), this, "tertiary", 11);
    hint_->setObjectName(QStringLiteral("plaza-phone-hint"));
    b.col->addWidget(hint_);
    error_ = errorLabel(QStringLiteral("plaza-phone-error"), this, 12);
    const QRgb err = StatusColors::error;
    // Replaces the whole style that errorLabel set, font size included, with a framed box.
    error_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; padding: 8px 10px; }")
                              .arg(cssColor(err), cssColor(withAlpha(err, 0.10)), cssColor(withAlpha(err, 0.35))));
    b.col->addWidget(error_);
    cancel_ = plainButton(QStringLiteral("取消"), QStringLiteral("plaza-phone-cancel"), this);
    submit_ = new SubmitButton(QStringLiteral("确定"), QStringLiteral("plaza-phone-submit"), this);
    b.buttons->addWidget(cancel_);
    b.buttons->addWidget(submit_);
    finishBody(b);
    QObject::connect(field_, &QLineEdit::textChanged, this, [this] {
      setError(error_, std::nullopt);
      refresh();
    });
    QObject::connect(field_, &QLineEdit::returnPressed, this, [this] { spawnGuarded(submit(), QStringLiteral("publishing phone")); });
    QObject::connect(submit_, &QPushButton::clicked, this, [this] { spawnGuarded(submit(), QStringLiteral("publishing phone")); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
      // Closes with false, so cancelling is an explicit answer and not a missing one.
      if (host_) host_->close(QVariant(false));
    });
    refresh();
    return b.root;
  }

  void refresh() {
    const QString t = field_->text().trimmed();
    // The hint appears from the first character until the number is complete, and stays away while
    // the field is empty.
    hint_->setText(!t.isEmpty() && !isMainlandPhone(t) ? kPhoneRule : QString());
    hint_->setVisible(!hint_->text().isEmpty());
    field_->setEnabled(!submitting_);
    cancel_->setEnabled(!submitting_);
    submit_->setEnabled(!submitting_);
    submit_->setBusy(submitting_);
  }

  // Binds the number; the dialog closes with true when the server took it.
  QCoro::Task<void> submit() {
    if (submitting_) co_return;
    // Read once, so that the number checked is the number sent.
    const QString number = field_->text().trimmed();
    if (!isMainlandPhone(number)) {
      setError(error_, kPhoneRule);
      co_return;
    }
    QPointer<PhoneForm> self(this);
    QPointer<AccountService> account(account_);
    // Set only after the number has passed the check; an early return with it set would leave the
    // form locked.
    submitting_ = true;
    setError(error_, std::nullopt);
    refresh();
    std::optional<QString> failure;
    try {
      auto binding = account->bindPhone(number);
      co_await std::move(binding);
    } catch (const ApiError& e) {
      failure = e.network ? QStringLiteral("连不上服务器，请检查网络后重试") : e.message;
    } catch (const std::exception& e) {
      // The technical text goes to the log, while the user sees a general message.
      logLine(QStringLiteral("[plaza] "), QStringLiteral("留下手机号失败："), QString::fromUtf8(e.what()));
      failure = QStringLiteral("操作失败，请检查网络后重试");
    }
    if (!self) co_return;
    if (!failure) {
      if (host_) host_->close(QVariant(true));
      co_return;
    }
    submitting_ = false;
    // Unlocks the fields before the message is shown; refresh() leaves the error label alone, so
    // the order does not lose the text.
    refresh();
    setError(error_, failure);
  }

 private:
  QPointer<AccountService> account_;
  QPointer<AppDialog> host_;
  bool submitting_ = false;
  QLineEdit* field_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* cancel_ = nullptr;
  SubmitButton* submit_ = nullptr;
};

}  // namespace

// Yields true when the number was bound and false when the user pressed cancel. The value can also
// be missing, so callers have to handle three outcomes.
QCoro::Task<std::optional<bool>> openBindPhone(AccountService& account, QWidget* context) {
  QPointer<AccountService> svc(&account);
  auto shown = showAppDialog<bool>(
      [svc](AppDialog& dialog) -> QWidget* {
        if (!svc) return new QWidget;
        auto* form = new PhoneForm(*svc, dialog);
        return form->build();
      },
      context, true);
  co_return co_await std::move(shown);
}

// Returns whether publishing may go on. A known, non-empty number answers true at once without a
// dialog, unless `force` asks for it anyway. A profile that has not been loaded counts as having
// no number.
QCoro::Task<bool> ensurePublishingPhone(AccountService& account, QWidget* context, bool force) {
  const std::optional<AccountProfile>& p = account.profile();
  if (!force && p && p->phone && !p->phone->isEmpty()) co_return true;
  auto opening = openBindPhone(account, context);
  const std::optional<bool> answer = co_await std::move(opening);
  // A dialog that ended without an answer is treated like a cancel.
  co_return answer.value_or(false);
}

}  // namespace pnd
