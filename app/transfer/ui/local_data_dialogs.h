#pragma once
// The local data page's questions: the confirmation of a restore, reset or
// clearing (its body with **bold** runs), the move question of a folder
// change, and the progress dialog of a running move.
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

class QLabel;
class QWidget;

namespace pnd {

class AppDialog;

// "取消" and the confirm label (key "local-data-confirm"); true only for the
// confirm button.
QCoro::Task<bool> confirmLocalDataAction(QString title, QString body, QString confirmLabel, QWidget* context);

// "不迁移" (local-data-keep, also a dismissal) or "开始迁移" (local-data-migrate).
QCoro::Task<bool> askMoveQuestion(QString question, QString whatMoves, QString oldFolder, QString newFolder,
                                  QWidget* context);

// The move's progress dialog (key "local-data-migrating"): no tap beside it
// closes it. Closed by close() or when the object goes.
class MoveProgressDialog {
 public:
  explicit MoveProgressDialog(QWidget* context);
  ~MoveProgressDialog();
  MoveProgressDialog(const MoveProgressDialog&) = delete;
  MoveProgressDialog& operator=(const MoveProgressDialog&) = delete;
  void setText(const QString& text);
  void close();

 private:
  QPointer<AppDialog> dialog_;
  QPointer<QLabel> text_;
};

}  // namespace pnd
