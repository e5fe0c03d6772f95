/*
 * Lets the writer preview and apply punctuation replacements to a text. The state is the unchanged
 * text_, the temporary rules and the last error; addRule() changes the latter two, and render()
 * rebuilds the summary, the warning and the rule list from them. Preview and replacement both take
 * their rules from rulesInForce(). The result leaves through onClose: the new text, or no value on
 * cancel.
 */
#include "writing/ui/punctuation_dialog.h"

#include "core/text.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pnd {

namespace {

// Plain text is forced because rules and notes may contain characters such as "<", which a QLabel
// could otherwise take for markup.
QLabel* label(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  return l;
}

// The accent tint sets temporary rules apart from the default ones. The colour is fixed when the
// chip is made; render() makes new chips on each pass.
QLabel* chip(const QString& text, bool tinted, QWidget* parent) {
  auto* l = label(text, parent);
  const AppPalette p = AppPalette::of(parent);
  const QColor back = tinted ? qcolor(withAlpha(p.accent, 0.16)) : qcolor(p.surfaceAlt);
  l->setStyleSheet(QStringLiteral("font-family: monospace; padding: 2px 8px; border-radius: 4px; background: %1;")
                       .arg(back.name(QColor::HexArgb)));
  return l;
}

}  // namespace

PunctuationDialog::PunctuationDialog(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
  setObjectName(QStringLiteral("punctuation-replace-dialog"));
  setMinimumSize(460, 520);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(8);
  auto* title = label(QStringLiteral("替换标点规则"), this);
  title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 600;"));
  column->addWidget(title);
  summary_ = label(QString(), this);
  column->addWidget(summary_);
  warning_ = label(QString(), this);
  warning_->setObjectName(QStringLiteral("punctuation-unpaired-warning"));
  warning_->setWordWrap(true);
  column->addWidget(warning_);
  column->addWidget(label(QStringLiteral("默认规则"), this));
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget(scroll);
  // The rows go into this inner layout, so a long list scrolls while the form and the buttons stay
  // visible.
  rules_ = new QVBoxLayout(list);
  rules_->setContentsMargins(0, 0, 0, 0);
  scroll->setWidget(list);
  column->addWidget(scroll, 1);
  column->addWidget(label(QStringLiteral("添加规则"), this));
  auto* form = new QHBoxLayout;
  from_ = new QLineEdit(this);
  from_->setObjectName(QStringLiteral("punctuation-from-field"));
  from_->setPlaceholderText(QStringLiteral("从"));
  to_ = new QLineEdit(this);
  to_->setObjectName(QStringLiteral("punctuation-to-field"));
  to_->setPlaceholderText(QStringLiteral("到"));
  auto* add = new QPushButton(QStringLiteral("添加"), this);
  add->setObjectName(QStringLiteral("punctuation-add-rule"));
  form->addWidget(from_);
  form->addWidget(to_);
  form->addWidget(add);
  column->addLayout(form);
  errorLabel_ = label(QString(), this);
  errorLabel_->setWordWrap(true);
  errorLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(qcolor(AppPalette::of(this).accent).name()));
  column->addWidget(errorLabel_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("punctuation-cancel"));
  apply_ = new QPushButton(QStringLiteral("替换"), this);
  apply_->setObjectName(QStringLiteral("punctuation-apply"));
  buttons->addWidget(cancel);
  buttons->addWidget(apply_);
  column->addLayout(buttons);

  connect(add, &QPushButton::clicked, this, [this] { addRule(); });
  // Return in either field does the same as the button.
  connect(from_, &QLineEdit::returnPressed, this, [this] { addRule(); });
  connect(to_, &QLineEdit::returnPressed, this, [this] { addRule(); });
  connect(cancel, &QPushButton::clicked, this, [this] {
    // onClose is set from outside after construction; while it is empty, the two buttons do
    // nothing.
    if (onClose) onClose(std::nullopt);
  });
  connect(apply_, &QPushButton::clicked, this, [this] {
    // Computed from the original text with the rules of this moment, the same inputs the last
    // render() planned with.
    if (onClose) onClose(applyPunctuationRules(text_, rulesInForce()));
  });
  // Comes last because it writes to the labels, the rule layout and the apply button created
  // above.
  render();
}

// The defaults come first and the temporary rules follow in the order they were added.
QList<PunctuationRule> PunctuationDialog::rulesInForce() const { return defaultPunctuationRules() + temporary_; }

// Answers the error it also shows, or no value when the rule was added. A refused rule leaves both
// fields as typed, so the writer can correct them.
std::optional<QString> PunctuationDialog::addRule() {
  const QString from = trimmed(from_->text());
  const QString to = trimmed(to_->text());
  const QList<PunctuationRule> rules = rulesInForce();
  if (from.isEmpty()) error_ = QStringLiteral("「从」不能是空的：先写要被替换掉的标点。");
  else if (to.isEmpty()) error_ = QStringLiteral("「到」不能是空的：先写要换成什么。");
  else if (from == to) error_ = QStringLiteral("「从」和「到」一模一样，这条规则不会改任何东西。");
  else if (std::any_of(rules.begin(), rules.end(), [&](const PunctuationRule& r) { return r.from == from; }))
    error_ = QStringLiteral("「") + from + QStringLiteral("」已经有规则了，不用再加一条。");
  else {
    temporary_.append({from, to, kTemporaryRuleNote});
    from_->clear();
    to_->clear();
    // An earlier error must be cleared here, or the return below would report a failure for a rule
    // that was added.
    error_.clear();
  }
  render();
  if (error_.isEmpty()) return std::nullopt;
  return error_;
}

// Safe to repeat after each change: it sets every label anew and replaces all rows instead of
// adding to them.
void PunctuationDialog::render() {
  const QList<PunctuationMatch> plan = planPunctuation(text_, rulesInForce());
  const int n = int(plan.size());
  summary_->setText(n == 0 ? QStringLiteral("✓ 未发现需要替换的内容") : QStringLiteral("✦ 将替换 %1 处").arg(n));
  const int u = unpairedQuoteCount(plan);
  warning_->setVisible(u > 0);
  warning_->setText(QStringLiteral("ⓘ 引号不配对：有 %1 个半角引号找不到另一半，最后一个按左引号处理。").arg(u));
  // With nothing to replace, the apply button is off and only cancel is left.
  apply_->setEnabled(n > 0);
  errorLabel_->setText(error_);
  errorLabel_->setVisible(!error_.isEmpty());
  // takeAt(0) hands over the item and moves the rest up, so index 0 empties the layout, the
  // stretch included. The item is deleted by hand; its widget goes through deleteLater(), once
  // control is back in the event loop.
  while (QLayoutItem* item = rules_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  const QList<PunctuationRule>& defaults = defaultPunctuationRules();
  auto addRow = [this](const PunctuationRule& r, const QString& key, bool temporary) {
    // Made without a parent; adding it to rules_ at the end gives it one and with that an owner.
    auto* row = new QWidget;
    row->setObjectName(key);
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(0, 4, 0, 4);
    auto* h = new QHBoxLayout;
    h->addWidget(chip(r.from, temporary, row));
    h->addWidget(label(QStringLiteral("→"), row));
    h->addWidget(chip(r.to, temporary, row));
    if (temporary) h->addWidget(label(QStringLiteral("临时"), row));
    h->addStretch(1);
    v->addLayout(h);
    if (!r.note.isEmpty()) {
      auto* note = label(r.note, row);
      note->setWordWrap(true);
      note->setStyleSheet(QStringLiteral("font-size: 11px;"));
      v->addWidget(note);
    }
    rules_->addWidget(row);
  };
  for (int i = 0; i < defaults.size(); ++i)
    addRow(defaults[i], QStringLiteral("punctuation-rule-%1").arg(i), false);
  for (int i = 0; i < temporary_.size(); ++i)
    addRow(temporary_[i], QStringLiteral("punctuation-custom-rule-%1").arg(i), true);
  // Keeps a short list at the top. It has to be added on each pass because the clearing loop
  // removed the last one.
  rules_->addStretch(1);
}

QCoro::Task<std::optional<QString>> showPunctuationDialog(QWidget* context, QString text) {
  auto builder = [text](AppDialog& dialog) -> QWidget* {
    auto* content = new PunctuationDialog(text);
    QPointer<AppDialog> d(&dialog);
    // The content may call back after the dialog is gone, so the QPointer is checked first. An
    // empty text is still a result; only a missing value closes the dialog without one.
    content->onClose = [d](std::optional<QString> result) {
      if (!d) return;
      if (result) d->close(QVariant(*result));
      else d->close();
    };
    return content;
  };
  co_return co_await showAppDialog<QString>(builder, context, true);
}

}  // namespace pnd
