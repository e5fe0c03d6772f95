/*
 * Shows where a diagnostics journal lies, how many events it holds and when the latest happened,
 * and exports it. The constructor draws the loading state and starts loadEvents(), which stores
 * the events and publishes source_ as journal_; until then the button handlers find journal_ null
 * and return. render() maps the members onto the widgets, and loadEvents() and showStatus() call
 * it after a change. The two coroutines may resume after the dialog is gone, so after an await
 * they reach it only through a QPointer.
 */
#include "core/ui/diagnostics_dialog.h"
#include "core/error_hooks.h"
#include "core/ui/dialog_parts.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

const QColor kDiagnosticsErrorColor(0xDC, 0x26, 0x26);

}  // namespace

std::optional<MicroTime> latestEventTime(const QList<DiagnosticEvent>& events) {
  std::optional<MicroTime> latest;
  for (const DiagnosticEvent& e : events) {
    // Events without a timestamp are skipped and no order is assumed: 10:00, none, 12:00, 11:00
    // gives 12:00.
    if (e.timestamp && (!latest || *e.timestamp > *latest)) latest = e.timestamp;
  }
  return latest;
}

QString localDateTimeText(const MicroTime& time) {
  return QDateTime::fromMSecsSinceEpoch(time.millis()).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

DiagnosticsDialog::DiagnosticsDialog(DiagnosticsJournal* journal, QWidget* parent, DiagnosticsActions actions)
    : QDialog(parent), source_(journal), actions_(actions.withDefaults()) {
  setObjectName(QStringLiteral("diagnostics-dialog"));
  setWindowTitle(QStringLiteral("诊断日志"));
  setMinimumWidth(460);
  auto* layout = new QVBoxLayout(this);

  layout->addWidget(wrappedPlainLabel(QStringLiteral("诊断日志只记软件自己的运行情况（启动 / 更新 / 反馈 / 导出），"
                                              "不含你的小说正文、密钥和令牌。"),
                               this));
  layout->addWidget(wrappedPlainLabel(QStringLiteral("文件位置"), this));
  pathLabel_ = wrappedPlainLabel(QString(), this);
  pathLabel_->setObjectName(QStringLiteral("diagnostics-path"));
  pathLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(pathLabel_);

  countLabel_ = wrappedPlainLabel(QString(), this);
  countLabel_->setObjectName(QStringLiteral("diagnostics-count"));
  layout->addWidget(countLabel_);
  latestLabel_ = wrappedPlainLabel(QString(), this);
  latestLabel_->setObjectName(QStringLiteral("diagnostics-latest"));
  layout->addWidget(latestLabel_);

  statusLabel_ = wrappedPlainLabel(QString(), this);
  statusLabel_->setObjectName(QStringLiteral("diagnostics-status"));
  layout->addWidget(statusLabel_);

  const DialogActionRow row = addDialogActionRow(layout, this, QStringLiteral("diagnostics"), QStringLiteral("导出为 .txt"));
  openButton_ = row.open;
  exportButton_ = row.exportButton;
  copyButton_ = row.copy;
  QPushButton* close = row.close;

  connect(openButton_, &QPushButton::clicked, this, &DiagnosticsDialog::openFolder);
  connect(exportButton_, &QPushButton::clicked, this, [this]() { spawnGuarded(exportJournal(), QStringLiteral("diagnostics export")); });
  connect(copyButton_, &QPushButton::clicked, this, &DiagnosticsDialog::copyPath);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);

  render();
  spawnGuarded(loadEvents(), QStringLiteral("diagnostics"));
}

void DiagnosticsDialog::done(int result) {
  closed_ = true;
  QDialog::done(result);
}

QCoro::Task<void> DiagnosticsDialog::loadEvents() {
  // Both locals are taken before the await, as the dialog may be deleted while the journal is
  // read.
  DiagnosticsJournal* const journal = source_;
  const QPointer<DiagnosticsDialog> self(this);
  QList<DiagnosticEvent> events;
  if (journal) {
    try {
      events = (co_await journal->readAll()).events;
    } catch (...) {
      events.clear();
    }
  }
  // The pointer is tested first, since closed_ belongs to the dialog. A dialog that is closed but
  // still exists is left alone too.
  if (!self || self->closed_) co_return;
  // Set even when reading failed, so the path can still be copied and the folder opened. Without a
  // journal it stays null; loading ends all the same, but the buttons stay disabled.
  self->journal_ = journal;
  self->events_ = std::move(events);
  self->loading_ = false;
  self->render();
}

void DiagnosticsDialog::showStatus(const QString& message, bool isError) {
  if (closed_) return;
  status_ = message;
  statusIsError_ = isError;
  render();
}

void DiagnosticsDialog::copyPath() {
  if (!journal_) return;
  bool ok = false;
  try {
    ok = actions_.copyText(journal_->path());
  } catch (...) {
  }
  if (ok) showStatus(QStringLiteral("路径已经复制到剪贴板。"));
  else showStatus(QStringLiteral("复制失败，请手动选中上面的路径复制。"), true);
}

void DiagnosticsDialog::openFolder() {
  if (!journal_) return;
  // When the journal file does not exist, the root folder is shown instead, and the error text
  // names the same target.
  const QString target = QFileInfo::exists(journal_->path()) ? journal_->path() : journal_->rootPath();
  bool ok = false;
  try {
    ok = actions_.reveal(target);
  } catch (...) {
  }
  if (ok) showStatus(QStringLiteral("已在文件管理器里打开。"));
  else showStatus(QStringLiteral("没能打开文件夹，请手动打开：") + target, true);
}

QCoro::Task<void> DiagnosticsDialog::exportJournal() {
  DiagnosticsJournal* const journal = journal_;
  if (!journal) co_return;
  // From the await on, the dialog is used through `self` alone. The journal pointer is a local,
  // and the journal must outlive the dialog.
  const QPointer<DiagnosticsDialog> self(this);
  std::optional<QString> path;
  try {
    path = co_await journal->exportText();
  } catch (...) {
    path.reset();
  }
  if (self) {
    if (path) self->showStatus(QStringLiteral("已导出到：") + *path);
    else self->showStatus(QStringLiteral("导出失败，请稍后再试。"), true);
  }
  // This stands outside the check on `self`, so the result reaches the journal even if the dialog
  // has gone; `path` still tells success from failure here.
  DiagnosticEvent event(QStringLiteral("diagnostics_export"),
                        {{QStringLiteral("feature"), QStringLiteral("diagnostics")},
                         {QStringLiteral("data"), path ? QStringLiteral("ok") : QStringLiteral("failed")}});
  co_await DiagnosticsJournal::recordQuietly(journal, std::move(event));
}

void DiagnosticsDialog::render() {
  pathLabel_->setText(journal_ ? journal_->path() : QStringLiteral("暂时拿不到日志路径"));
  if (loading_) countLabel_->setText(QStringLiteral("正在读日志…"));
  else if (events_.isEmpty()) countLabel_->setText(QStringLiteral("还没有诊断记录"));
  else countLabel_->setText(QStringLiteral("已有 %1 条记录").arg(events_.size()));

  // No time is worked out while loading. Afterwards an empty list, or one without timestamps,
  // gives none, and the label is hidden rather than left blank.
  const auto latest = loading_ ? std::nullopt : latestEventTime(events_);
  latestLabel_->setText(latest ? QStringLiteral("最近一条：") + localDateTimeText(*latest) : QString());
  latestLabel_->setVisible(latest.has_value());

  statusLabel_->setText(status_.value_or(QString()));
  statusLabel_->setVisible(status_.has_value());
  QPalette palette = statusLabel_->palette();
  // Red only while the status is an error; a later success takes the dialog's own text colour
  // back.
  palette.setColor(QPalette::WindowText, statusIsError_ ? kDiagnosticsErrorColor : this->palette().color(QPalette::WindowText));
  statusLabel_->setPalette(palette);

  const bool ready = !loading_ && journal_;
  openButton_->setEnabled(ready);
  exportButton_->setEnabled(ready);
  copyButton_->setEnabled(journal_ != nullptr);
}

}  // namespace pnd
