#pragma once

// "诊断日志": where the diagnostics journal lies, how many events it holds,
// and its export as a text file.

#include "core/diagnostics_journal.h"
#include "core/ui/diagnostics_actions.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <optional>

class QLabel;
class QPushButton;

namespace pnd {

class DiagnosticsDialog : public QDialog {
  Q_OBJECT

 public:
  // `journal` is the application's journal, or none when the application
  // could not start its services; it must outlive the dialog.
  explicit DiagnosticsDialog(DiagnosticsJournal* journal, QWidget* parent = nullptr, DiagnosticsActions actions = {});

  bool isLoading() const { return loading_; }
  const QList<DiagnosticEvent>& events() const { return events_; }
  const std::optional<QString>& status() const { return status_; }
  bool statusIsError() const { return statusIsError_; }

  QCoro::Task<void> loadEvents();
  void showStatus(const QString& message, bool isError = false);
  void copyPath();
  QCoro::Task<void> exportJournal();
  void openFolder();

 protected:
  void done(int result) override;

 private:
  void render();

  DiagnosticsJournal* source_;
  DiagnosticsJournal* journal_ = nullptr;  // set when loading ends
  DiagnosticsActions actions_;
  QList<DiagnosticEvent> events_;
  bool loading_ = true;
  bool closed_ = false;
  std::optional<QString> status_;
  bool statusIsError_ = false;

  QLabel* pathLabel_ = nullptr;
  QLabel* countLabel_ = nullptr;
  QLabel* latestLabel_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QPushButton* openButton_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QPushButton* copyButton_ = nullptr;
};

// The greatest instant among the events' timestamps; none when no event
// carries one.
std::optional<MicroTime> latestEventTime(const QList<DiagnosticEvent>& events);
// yyyy-MM-dd HH:mm:ss in local time.
QString localDateTimeText(const MicroTime& time);

}  // namespace pnd
