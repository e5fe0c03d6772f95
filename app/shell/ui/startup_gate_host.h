#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace pnd {

// One thing to settle with the writer before the workbench is used freely.
struct StartupGate {
  int priority = 0;
  QString name;                          // for the element key "startup-gate-<name>"
  std::function<bool()> applies;
  std::function<QWidget*(QWidget* parent)> makeView;
};

// The top layer over the workspace: shows the view of the first gate that
// applies (lowest priority number first) and nothing at all when none does,
// so the workspace underneath gets every click. Call refresh() whenever a
// source of the gates' tests changes.
class StartupGateHost : public QWidget {
  Q_OBJECT
 public:
  explicit StartupGateHost(QList<StartupGate> gates, QWidget* parent = nullptr);
  void refresh();
  QString currentGate() const { return current_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QList<StartupGate> gates_;
  QString current_;
  QPointer<QWidget> view_;
};

// Covers the workspace while the account is being checked at start.
QWidget* makeAccountProbePlaceholder(QWidget* parent);

}  // namespace pnd
