/*
 * Lists the crash logs of a store's folder and lets the user open, export or copy the path. The
 * members hold the state and render() maps it onto the widgets: refreshCrashLogList() and
 * showStatus() change members and then call render(), and the button handlers end in one of them.
 * Exceptions while listing, exporting, copying or revealing become an empty list or an error
 * status. done() sets closed_, after which neither function touches the widgets.
 */
#include "core/ui/crash_logs_dialog.h"
#include "core/ui/dialog_parts.h"

#include "core/ui/clamped_label.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pnd {

namespace {

const QColor kErrorColor(0xDC, 0x26, 0x26);

// The labels all have `row` as their parent, so a row goes away whole when render() replaces the
// list.
QWidget* entryRow(const CrashLogEntry& entry, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(2);
  const QString name = QFileInfo(entry.path).fileName();
  auto* file = new ClampedLabel(name, 1, row);
  file->setObjectName(QStringLiteral("crash-logs-file-") + name);
  QFont mono = file->font();
  mono.setFamilies({QStringLiteral("JetBrains Mono"), QStringLiteral("monospace")});
  // The style hint lets Qt look for another fixed-width font when neither family is installed.
  mono.setStyleHint(QFont::Monospace);
  file->setFont(mono);
  layout->addWidget(file);
  layout->addWidget(wrappedPlainLabel(entry.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" · ") +
                                   formatFileSize(entry.sizeBytes),
                               row));
  const QString summary = entry.summary();
  if (!summary.isEmpty()) layout->addWidget(new ClampedLabel(summary, 4, row));
  return row;
}

}  // namespace

CrashLogsDialog::CrashLogsDialog(QWidget* parent, DiagnosticsActions actions, std::optional<QString> folder)
    : QDialog(parent),
      store_(folder ? *folder : CrashLogStore::instance().folderPath()),
      actions_(actions.withDefaults()) {
  setObjectName(QStringLiteral("crash-logs-dialog"));
  setWindowTitle(QStringLiteral("崩溃日志"));
  setMinimumWidth(460);
  auto* layout = new QVBoxLayout(this);

  layout->addWidget(wrappedPlainLabel(QStringLiteral("把我们最近记录的崩溃日志发给我们，能帮我们定位问题。"), this));
  auto* privacy = wrappedPlainLabel(QStringLiteral("日志只记异常和堆栈（时间、版本、系统、调用栈），不含你的小说正文；"
                                            "异常消息里可能带少量出错时的上下文，发给我们之前你可以先打开看一眼。"),
                             this);
  privacy->setObjectName(QStringLiteral("crash-logs-privacy"));
  layout->addWidget(privacy);

  layout->addWidget(wrappedPlainLabel(QStringLiteral("文件位置"), this));
  auto* path = wrappedPlainLabel(store_.folderPath(), this);
  path->setObjectName(QStringLiteral("crash-logs-path"));
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(path);

  countLabel_ = wrappedPlainLabel(QString(), this);
  countLabel_->setObjectName(QStringLiteral("crash-logs-count"));
  layout->addWidget(countLabel_);

  list_ = new QScrollArea(this);
  list_->setObjectName(QStringLiteral("crash-logs-list"));
  list_->setWidgetResizable(true);
  list_->setMaximumHeight(180);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(list_);

  exportHint_ = wrappedPlainLabel(QStringLiteral("导出的那一个文件里会包含最近 5 条，直接发给客服就行。"), this);
  layout->addWidget(exportHint_);

  statusLabel_ = wrappedPlainLabel(QString(), this);
  statusLabel_->setObjectName(QStringLiteral("crash-logs-status"));
  layout->addWidget(statusLabel_);

  const DialogActionRow row = addDialogActionRow(layout, this, QStringLiteral("crash-logs"), QStringLiteral("导出为一个文件"));
  openButton_ = row.open;
  exportButton_ = row.exportButton;
  copyButton_ = row.copy;
  QPushButton* close = row.close;

  connect(openButton_, &QPushButton::clicked, this, &CrashLogsDialog::openFolder);
  connect(exportButton_, &QPushButton::clicked, this, &CrashLogsDialog::exportLogs);
  connect(copyButton_, &QPushButton::clicked, this, &CrashLogsDialog::copyPath);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);

  // This must follow the creation of the widgets, because render() writes to them without a null
  // test. The first call shows the loading text with the buttons disabled; the refresh then reads
  // the folder synchronously and renders again.
  render();
  refreshCrashLogList();
}

void CrashLogsDialog::done(int result) {
  // accept() and reject() both end here, so the flag is set whichever way the dialog closes, and
  // before QDialog::done() emits its signals.
  closed_ = true;
  QDialog::done(result);
}

void CrashLogsDialog::refreshCrashLogList() {
  QList<CrashLogEntry> entries;
  try {
    // A folder that cannot be read looks like one without logs: the list ends up empty and loading
    // still ends, which enables the buttons.
    entries = store_.listEntries();
  } catch (...) {
    entries.clear();
  }
  if (closed_) return;
  entries_ = std::move(entries);
  loading_ = false;
  render();
}

void CrashLogsDialog::showStatus(const QString& message, bool isError) {
  if (closed_) return;
  status_ = message;
  statusIsError_ = isError;
  render();
}

QString CrashLogsDialog::target() const {
  return entries_.isEmpty() ? store_.folderPath() : entries_.first().path;
}

void CrashLogsDialog::copyPath() {
  const QString path = target();
  // Starts as false so that an exception thrown by the action is reported like a plain failure.
  bool ok = false;
  try {
    ok = actions_.copyText(path);
  } catch (...) {
  }
  if (ok) showStatus(QStringLiteral("路径已经复制到剪贴板。"));
  else showStatus(QStringLiteral("复制失败，请手动选中上面的路径复制。"), true);
}

void CrashLogsDialog::openFolder() {
  const QString path = target();
  bool ok = false;
  try {
    ok = actions_.reveal(path);
  } catch (...) {
  }
  if (ok) showStatus(QStringLiteral("已在文件管理器里打开。"));
  else showStatus(QStringLiteral("没能打开文件夹，请手动打开：") + path, true);
}

void CrashLogsDialog::exportLogs() {
  std::optional<QString> path;
  try {
    path = store_.exportRecent();
  } catch (...) {
    path.reset();
  }
  // Without a path the list from the last refresh decides the wording: known logs mean the export
  // failed, an empty list means there was nothing to export.
  if (path) {
    refreshCrashLogList();
    showStatus(QStringLiteral("已导出到：") + *path);
  } else if (!entries_.isEmpty()) {
    showStatus(QStringLiteral("导出失败，请稍后再试。"), true);
  } else {
    showStatus(QStringLiteral("还没有崩溃记录，暂时没有可以导出的东西。"));
  }
}

void CrashLogsDialog::render() {
  if (loading_) countLabel_->setText(QStringLiteral("正在读日志…"));
  else if (entries_.isEmpty()) countLabel_->setText(QStringLiteral("还没有崩溃记录（这是好事）"));
  else countLabel_->setText(QStringLiteral("已有 %1 条崩溃记录").arg(entries_.size()));

  const bool showList = !loading_ && !entries_.isEmpty();
  // The container is rebuilt on each call and has no parent, because setWidget() takes ownership
  // of it. It is replaced even when the list is hidden, so old rows do not linger.
  auto* rows = new QWidget;
  auto* rowsLayout = new QVBoxLayout(rows);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  if (showList) {
    for (const CrashLogEntry& e : entries_) rowsLayout->addWidget(entryRow(e, rows));
  }
  // Takes up the spare height, so that a few rows stay at the top instead of spreading out.
  rowsLayout->addStretch(1);
  list_->setWidget(rows);  // deletes the previous rows
  list_->setVisible(showList);
  exportHint_->setVisible(showList);

  statusLabel_->setText(status_.value_or(QString()));
  statusLabel_->setVisible(status_.has_value());
  QPalette palette = statusLabel_->palette();
  // The normal colour is written back from the dialog's palette; otherwise the label would stay
  // red when a success follows an error.
  palette.setColor(QPalette::WindowText, statusIsError_ ? kErrorColor : this->palette().color(QPalette::WindowText));
  statusLabel_->setPalette(palette);

  for (QPushButton* b : {openButton_, exportButton_, copyButton_}) b->setEnabled(!loading_);
}

}  // namespace pnd
