#pragma once

#include "shell/ui/startup_gate_host.h"

#include <QDialog>
#include <functional>

namespace pnd {

// "这个版本需要更新": closed only by its two buttons (no Escape, no click
// outside, no window close).
class MinVersionDialog : public QDialog {
  Q_OBJECT
 public:
  MinVersionDialog(const QString& current, const QString& minimum, QWidget* parent = nullptr);
  bool updateChosen() const { return updateChosen_; }

 protected:
  void reject() override {}  // Escape does nothing
  void closeEvent(QCloseEvent* event) override;

 private:
  bool updateChosen_ = false;
  bool closingByButton_ = false;
};

// Shows the dialog once per run when this build is below the server's
// minimum; runs `updateAction` when the writer chose "立即更新" and the host
// is still there. True when the dialog was shown.
bool showMinVersionDialogIfOutdated(QWidget* host, const std::function<void()>& updateAction);

// The minimum-version gate: applies while its dialog has not been shown and
// this build is below the minimum; its view opens the dialog after the next
// frame.
StartupGate minimumVersionGate(std::function<void()> updateAction);

}  // namespace pnd
