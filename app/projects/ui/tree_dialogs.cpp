#include "projects/ui/tree_dialogs.h"

#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

QPushButton* dialogButton(const QString& text, const QString& key, bool filled, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(key);
  if (filled) setStyleProperty(b, "pndRole", QStringLiteral("primary"));
  return b;
}

QLabel* dialogTitle(const QString& text, QWidget* parent) {
  QLabel* title = plainLabel(text, parent);
  setTextRole(title, "titleMedium");
  return title;
}

}  // namespace

QCoro::Task<std::optional<QString>> askText(TextPrompt prompt, QWidget* context) {
  auto asking = showAppDialog<QString>(
      [prompt](AppDialog& d) -> QWidget* {
        auto* box = new QWidget;
        box->setObjectName(prompt.keyPrefix + QStringLiteral("-dialog"));
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 20, 20, 16);
        col->setSpacing(12);
        col->addWidget(dialogTitle(prompt.title, box));
        if (!prompt.label.isEmpty()) col->addWidget(plainLabel(prompt.label, box));
        auto* field = new QLineEdit(prompt.prefill, box);
        field->setObjectName(prompt.keyPrefix + QStringLiteral("-field"));
        field->setMinimumWidth(360);
        if (prompt.maxLength > 0) field->setMaxLength(prompt.maxLength);
        field->selectAll();
        col->addWidget(field);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        QPushButton* cancel = dialogButton(QStringLiteral("取消"), prompt.keyPrefix + QStringLiteral("-cancel"), false, box);
        QPushButton* ok = dialogButton(QStringLiteral("确定"), prompt.keyPrefix + QStringLiteral("-ok"), true, box);
        row->addWidget(cancel);
        row->addWidget(ok);
        col->addLayout(row);
        QObject::connect(cancel, &QPushButton::clicked, &d, [&d] { d.close(); });
        auto accept = [&d, field] { d.close(QVariant(field->text())); };
        QObject::connect(ok, &QPushButton::clicked, &d, accept);
        QObject::connect(field, &QLineEdit::returnPressed, &d, accept);
        field->setFocus();
        return box;
      },
      context);
  co_return co_await std::move(asking);
}

QCoro::Task<std::optional<QString>> askTreeText(QString title, QString prefill, QWidget* context) {
  TextPrompt prompt;
  prompt.title = std::move(title);
  prompt.prefill = std::move(prefill);
  auto asking = askText(std::move(prompt), context);
  co_return co_await std::move(asking);
}

QCoro::Task<bool> askConfirm(ConfirmRequest request, QWidget* context) {
  auto asking = showAppDialog<bool>(
      [request](AppDialog& d) -> QWidget* {
        auto* box = new QWidget;
        box->setObjectName(request.confirmKey + QStringLiteral("-dialog"));
        box->setMinimumWidth(420);
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 20, 20, 16);
        col->setSpacing(12);
        col->addWidget(dialogTitle(request.title, box));
        QLabel* body = plainLabel(request.text, box);
        body->setWordWrap(true);
        body->setMinimumWidth(320);
        col->addWidget(body);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        const QString cancelKey = request.cancelKey.isEmpty() ? QStringLiteral("confirm-cancel") : request.cancelKey;
        QPushButton* cancel = dialogButton(QStringLiteral("取消"), cancelKey, false, box);
        QPushButton* ok = dialogButton(request.confirmLabel, request.confirmKey, true, box);
        row->addWidget(cancel);
        row->addWidget(ok);
        col->addLayout(row);
        QObject::connect(cancel, &QPushButton::clicked, &d, [&d] { d.close(QVariant(false)); });
        QObject::connect(ok, &QPushButton::clicked, &d, [&d] { d.close(QVariant(true)); });
        return box;
      },
      context);
  const std::optional<bool> answer = co_await std::move(asking);
  co_return answer.value_or(false);
}

QCoro::Task<bool> askTreeConfirm(QString title, QString text, QString confirmLabel, QString key, QWidget* context) {
  return askConfirm({std::move(title), std::move(text), std::move(confirmLabel), key, key + QStringLiteral("-cancel")},
                    context);
}

}  // namespace pnd
