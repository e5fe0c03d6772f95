#include "library/ui/shelf_dialogs.h"

#include "shell/ui/app_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

QLabel* titleLabel(const QString& text, QWidget* parent) {
  auto* title = new QLabel(text, parent);
  title->setTextFormat(Qt::PlainText);
  title->setProperty("pndWeight", QStringLiteral("600"));
  title->setProperty("pndSize", QStringLiteral("15"));
  return title;
}

}  // namespace

QCoro::Task<bool> askConfirm(ConfirmSpec spec, QWidget* context) {
  auto asking = showAppDialog<bool>(
      [spec](AppDialog& d) -> QWidget* {
        auto* box = new QWidget;
        box->setMinimumWidth(420);
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 20, 20, 16);
        col->setSpacing(12);
        col->addWidget(titleLabel(spec.title, box));
        auto* body = new QLabel(spec.text, box);
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        col->addWidget(body);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* cancel = new QPushButton(QStringLiteral("取消"), box);
        cancel->setObjectName(spec.cancelKey.isEmpty() ? QStringLiteral("confirm-cancel") : spec.cancelKey);
        auto* ok = new QPushButton(spec.confirmLabel, box);
        ok->setObjectName(spec.confirmKey);
        ok->setProperty("pndRole", QStringLiteral("primary"));
        QObject::connect(cancel, &QPushButton::clicked, &d, [&d] { d.close(QVariant(false)); });
        QObject::connect(ok, &QPushButton::clicked, &d, [&d] { d.close(QVariant(true)); });
        row->addWidget(cancel);
        row->addWidget(ok);
        col->addLayout(row);
        return box;
      },
      context);
  const std::optional<bool> answer = co_await std::move(asking);
  co_return answer.value_or(false);
}

QCoro::Task<std::optional<QString>> askText(QString title, QString hint, QString initial, QWidget* context) {
  auto asking = showAppDialog<QString>(
      [title, hint, initial](AppDialog& d) -> QWidget* {
        auto* box = new QWidget;
        box->setMinimumWidth(380);
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 20, 20, 16);
        col->setSpacing(12);
        col->addWidget(titleLabel(title, box));
        auto* field = new QLineEdit(initial, box);
        field->setObjectName(QStringLiteral("text-input-field"));
        field->setPlaceholderText(hint);
        field->selectAll();
        col->addWidget(field);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* cancel = new QPushButton(QStringLiteral("取消"), box);
        cancel->setObjectName(QStringLiteral("text-input-cancel"));
        auto* ok = new QPushButton(QStringLiteral("确定"), box);
        ok->setObjectName(QStringLiteral("text-input-ok"));
        ok->setProperty("pndRole", QStringLiteral("primary"));
        QObject::connect(cancel, &QPushButton::clicked, &d, [&d] { d.close(); });
        QObject::connect(ok, &QPushButton::clicked, &d, [&d, field] { d.close(QVariant(field->text())); });
        QObject::connect(field, &QLineEdit::returnPressed, &d, [&d, field] { d.close(QVariant(field->text())); });
        row->addWidget(cancel);
        row->addWidget(ok);
        col->addLayout(row);
        field->setFocus();
        return box;
      },
      context);
  co_return co_await std::move(asking);
}

}  // namespace pnd
