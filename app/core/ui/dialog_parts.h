#pragma once

#include <QString>

class QBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace pnd {

// A label for outside text: plain text, wrapped.
QLabel* wrappedPlainLabel(const QString& text, QWidget* parent);

// The row of the diagnostics dialogs: open folder, export, copy path,
// close, with the element keys "<prefix>-open-folder", "<prefix>-export",
// "<prefix>-copy" and "<prefix>-close".
struct DialogActionRow {
  QPushButton* open = nullptr;
  QPushButton* exportButton = nullptr;
  QPushButton* copy = nullptr;
  QPushButton* close = nullptr;
};
DialogActionRow addDialogActionRow(QBoxLayout* layout, QWidget* parent, const QString& keyPrefix,
                                   const QString& exportText);

}  // namespace pnd
