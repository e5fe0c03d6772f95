/*
 * Builds the wrapped plain-text labels and the row of four buttons that dialogs share. The caller
 * connects the returned buttons; the parent widget owns them.
 */
#include "core/ui/dialog_parts.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace pnd {

QLabel* wrappedPlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

DialogActionRow addDialogActionRow(QBoxLayout* layout, QWidget* parent, const QString& keyPrefix,
                                   const QString& exportText) {
  DialogActionRow row;
  auto* buttons = new QHBoxLayout;
  auto make = [&](const QString& text, const char* key) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(keyPrefix + QString::fromLatin1(key));
    // Push buttons in a QDialog are auto-default unless told otherwise, so without this Enter
    // could press one of them.
    b->setAutoDefault(false);
    buttons->addWidget(b);
    return b;
  };
  row.open = make(QStringLiteral("打开所在文件夹"), "-open-folder");
  row.exportButton = make(exportText, "-export");
  row.copy = make(QStringLiteral("复制路径"), "-copy");
  row.close = make(QStringLiteral("关闭"), "-close");
  layout->addLayout(buttons);
  return row;
}

}  // namespace pnd
