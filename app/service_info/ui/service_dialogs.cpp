/*
 * Builds a question or notice from plain data and turns the pressed button into the caller's
 * answer. askInAppDialog hands a builder to showAppDialog, and the builder lays out the optional
 * title, the text and a right-aligned row of buttons. A click closes the dialog with the button's
 * value, and the coroutine then resumes with it.
 */
#include "service_info/ui/service_dialogs.h"

#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

QCoro::Task<std::optional<QString>> askInAppDialog(QWidget* context, QString key, QString title, QString text,
                                                  QList<DialogChoice> choices) {
  auto builder = [key, title, text, choices](AppDialog& dialog) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(key);
    // Wide enough that a two-line question does not wrap into a column.
    content->setMinimumWidth(440);
    content->setMaximumWidth(520);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(4, 4, 4, 4);
    col->setSpacing(14);
    if (!title.isEmpty()) {
      auto* heading = plainLabel(title, content);
      heading->setObjectName(key + QStringLiteral("-title"));
      heading->setProperty("pndSize", QStringLiteral("17"));
      heading->setProperty("pndWeight", QStringLiteral("600"));
      col->addWidget(heading);
    }
    auto* body = plainLabel(text, content);
    body->setObjectName(key + QStringLiteral("-text"));
    body->setWordWrap(true);
    col->addWidget(body);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    // The click handlers hold the dialog weakly, so a click that arrives after the dialog is gone
    // does nothing.
    QPointer<AppDialog> guard(&dialog);
    for (const DialogChoice& c : choices) {
      auto* button = new QPushButton(c.text, content);
      button->setObjectName(c.key);
      button->setCursor(Qt::PointingHandCursor);
      if (c.primary) button->setProperty("pndRole", QStringLiteral("primary"));
      QObject::connect(button, &QPushButton::clicked, content, [guard, value = c.value] {
        if (!guard) return;
        // An empty value closes without a result, so the caller gets no answer, just as on
        // dismissal; a value of yes would come back as that string.
        if (value.isEmpty()) guard->close();
        else guard->close(QVariant(value));
      });
      row->addWidget(button);
    }
    col->addLayout(row);
    return content;
  };
  auto shown = showAppDialog<QString>(builder, context);
  co_return co_await std::move(shown);
}

}  // namespace pnd
