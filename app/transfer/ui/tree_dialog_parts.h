#pragma once
// What the scope picker and the import destination dialog share: the
// scrolling area their tree rows are rebuilt in, and the 取消 / confirm row.
#include <QString>

class QPushButton;
class QVBoxLayout;
class QWidget;

namespace pnd {

struct TreeRowsArea {
  QWidget* host = nullptr;
  QVBoxLayout* rows = nullptr;
};
// A bordered scrolling area keyed `key`, added to `col` with all spare height.
TreeRowsArea addTreeRowsArea(QVBoxLayout* col, QWidget* owner, const QString& key);
// Deletes every row (later, so a row's own click may end first).
void clearTreeRows(QVBoxLayout* rows);

struct DialogActions {
  QPushButton* cancel = nullptr;
  QPushButton* confirm = nullptr;
};
// "取消" and the filled confirm button at the right, keyed <prefix>-cancel
// and <prefix>-confirm.
DialogActions addDialogActions(QVBoxLayout* col, QWidget* owner, const QString& keyPrefix, const QString& confirmText);

}  // namespace pnd
