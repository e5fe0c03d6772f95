/*
 * Builds the questions and the progress window of the local data page on the shared dialog
 * functions. The two questions fill a ConfirmRequest and await its yes or no. MoveProgressDialog
 * instead starts its dialog without awaiting it, so the caller can go on with the move, update the
 * text and close the window when done.
 */
#include "transfer/ui/local_data_dialogs.h"

#include "core/error_hooks.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/markup_text.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace pnd {

QCoro::Task<bool> confirmLocalDataAction(QString title, QString body, QString confirmLabel, QWidget* context) {
  ConfirmRequest request;
  request.title = std::move(title);
  request.text = std::move(body);
  request.confirmLabel = std::move(confirmLabel);
  request.confirmKey = QStringLiteral("local-data-confirm");
  request.cancelKey = QStringLiteral("local-data-cancel");
  // Replaces the plain body label with MarkupText, so that ** in the text shows as bold.
  request.body = [](const QString& text, QWidget* parent) -> QLabel* { return new MarkupText(text, parent); };
  co_return co_await askConfirm(std::move(request), context);
}

QCoro::Task<bool> askMoveQuestion(QString question, QString whatMoves, QString oldFolder, QString newFolder,
                                  QWidget* context) {
  ConfirmRequest request;
  request.title = std::move(question);
  // The names and paths are joined with + and not through arg(), so a folder name containing %1
  // stays as it is.
  request.text = QStringLiteral("要搬的东西：") + whatMoves + QStringLiteral("\n\n旧位置：") + oldFolder +
                 QStringLiteral("\n新位置：") + newFolder +
                 QStringLiteral("\n\n• 是剪切：搬完旧位置就空了\n• 新目录里已有同名的，那一条不搬、留在旧位置\n"
                                "• 正在写的小说建议先关掉，免得找不到文件\n• 选「不迁移」也不会丢东西，旧目录原样留着");
  request.confirmLabel = QStringLiteral("开始迁移");
  request.confirmKey = QStringLiteral("local-data-migrate");
  request.cancelLabel = QStringLiteral("不迁移");
  request.cancelKey = QStringLiteral("local-data-keep");
  request.dialogKey = QStringLiteral("local-data-move-question");
  co_return co_await askConfirm(std::move(request), context);
}

namespace {
// Drops the dialog's value and gives a Task<void> to spawn. The task is taken by value, so it
// lives in this frame until the dialog ends.
QCoro::Task<void> awaitClosed(QCoro::Task<std::optional<QVariant>> showing) { co_await std::move(showing); }
}  // namespace

MoveProgressDialog::MoveProgressDialog(QWidget* context) {
  auto showing = showAppDialogValue(
      [this](AppDialog& d) -> QWidget* {
        // The builder stores the dialog and, below, its label in QPointers, which turn null by
        // themselves when those widgets are destroyed.
        dialog_ = &d;
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("local-data-migrating"));
        box->setMinimumWidth(360);
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 20, 20, 20);
        col->setSpacing(12);
        auto* title = plainLabel(QStringLiteral("正在迁移"), box);
        title->setProperty("pndSize", QStringLiteral("16"));
        title->setProperty("pndWeight", QStringLiteral("600"));
        col->addWidget(title);
        auto* spinner = new QProgressBar(box);
        spinner->setRange(0, 0);  // turning, no share known
        spinner->setTextVisible(false);
        spinner->setFixedHeight(6);
        col->addWidget(spinner);
        auto* text = plainLabel(QStringLiteral("正在统计…"), box);
        text->setObjectName(QStringLiteral("local-data-migrating-text"));
        col->addWidget(text);
        text_ = text;
        return box;
      },
      context, false);
  spawnGuarded(awaitClosed(std::move(showing)), QStringLiteral("move progress dialog"));
}

MoveProgressDialog::~MoveProgressDialog() { close(); }

void MoveProgressDialog::setText(const QString& text) {
  // Does nothing when the label does not exist or has gone, so late progress after closing is
  // harmless.
  if (text_) text_->setText(text);
}

void MoveProgressDialog::close() {
  if (dialog_) dialog_->close();
  // Cleared so that a second call, such as the destructor's after an explicit close(), does not
  // close the dialog again.
  dialog_.clear();
}

}  // namespace pnd
