#pragma once

// "崩溃日志": the crash logs of this machine, exported into one file the
// writer can hand to support, with the folder opened and the path copied.

#include "core/crash_log_store.h"
#include "core/ui/diagnostics_actions.h"

#include <QDialog>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace pnd {

class CrashLogsDialog : public QDialog {
  Q_OBJECT

 public:
  // Reads the logs folder of the store in force when it opens; `folder`
  // replaces it (tests).
  explicit CrashLogsDialog(QWidget* parent = nullptr, DiagnosticsActions actions = {},
                           std::optional<QString> folder = std::nullopt);

  bool isLoading() const { return loading_; }
  const QList<CrashLogEntry>& entries() const { return entries_; }
  const std::optional<QString>& status() const { return status_; }
  bool statusIsError() const { return statusIsError_; }

  void refreshCrashLogList();
  void showStatus(const QString& message, bool isError = false);
  void copyPath();
  void exportLogs();
  void openFolder();

 protected:
  void done(int result) override;

 private:
  // The newest log when there is one, else the folder.
  QString target() const;
  void render();

  CrashLogStore store_;
  DiagnosticsActions actions_;
  QList<CrashLogEntry> entries_;
  bool loading_ = true;
  bool closed_ = false;
  std::optional<QString> status_;
  bool statusIsError_ = false;

  QLabel* countLabel_ = nullptr;
  QScrollArea* list_ = nullptr;
  QLabel* exportHint_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QPushButton* openButton_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QPushButton* copyButton_ = nullptr;
};

}  // namespace pnd
