/*
 * Asks for one line of text in a modal dialog. The builder lays out the field and buttons, both
 * ways of confirming share one handler, and the value passed to close() becomes the awaited
 * answer.
 */
#include "writing/ui/text_input_dialog.h"

#include "core/text.h"
#include "shell/ui/app_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

QCoro::Task<std::optional<QString>> showTextInputDialog(QWidget* context, QString title, QString initial,
                                                         std::optional<QString> hint) {
  // Captures copies, so the builder does not depend on the parameters staying alive.
  auto builder = [title, initial, hint](AppDialog& dialog) -> QWidget* {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("text-input-dialog"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(20, 18, 20, 16);
    auto* heading = new QLabel(title, box);
    heading->setTextFormat(Qt::PlainText);
    column->addWidget(heading);
    auto* field = new QLineEdit(initial, box);
    field->setObjectName(QStringLiteral("name-input-field"));
    if (hint) field->setPlaceholderText(*hint);
    field->setMinimumWidth(320);
    column->addWidget(field);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), box);
    auto* confirm = new QPushButton(QStringLiteral("确定"), box);
    confirm->setObjectName(QStringLiteral("name-input-confirm"));
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addLayout(row);
    QPointer<AppDialog> d(&dialog);
    // Shared by the confirm button and the Enter key. Input of "  a " answers "a"; blanks alone
    // close without a value, just as cancelling does.
    auto answer = [d, field] {
      const QString value = trimmed(field->text());
      if (!d) return;
      if (value.isEmpty()) d->close();
      else d->close(QVariant(value));
    };
    QObject::connect(confirm, &QPushButton::clicked, box, answer);
    QObject::connect(field, &QLineEdit::returnPressed, box, answer);
    // The pointer is tested because a click could still arrive after the dialog is gone.
    QObject::connect(cancel, &QPushButton::clicked, box, [d] {
      if (d) d->close();
    });
    field->setFocus();
    return box;
  };
  co_return co_await showAppDialog<QString>(builder, context, true);
}

}  // namespace pnd
