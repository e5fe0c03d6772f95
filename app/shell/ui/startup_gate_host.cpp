/*
 * Keeps one view at a time, that of the first gate whose test passes. The gates are sorted once,
 * at construction; a refresh runs their tests again in that order and swaps the view only when the
 * outcome differs.
 */
#include "shell/ui/startup_gate_host.h"

#include <QTimer>
#include <algorithm>

namespace pnd {

StartupGateHost::StartupGateHost(QList<StartupGate> gates, QWidget* parent) : QWidget(parent), gates_(std::move(gates)) {
  setObjectName(QStringLiteral("startup-gate-host"));
  // Stable, so gates of equal priority keep the order the caller listed them in.
  std::stable_sort(gates_.begin(), gates_.end(),
                   [](const StartupGate& a, const StartupGate& b) { return a.priority < b.priority; });
  refresh();
}

void StartupGateHost::refresh() {
  QString next;
  const StartupGate* chosen = nullptr;
  for (const StartupGate& g : gates_) {
    if (g.applies && g.applies()) {
      chosen = &g;
      next = g.name;
      break;
    }
  }
  // Gates are told apart by name alone. A view destroyed elsewhere has cleared the QPointer, so it
  // is built again.
  if (next == current_ && (view_ || !chosen)) return;
  // Deferred, because the view's own handler may have called refresh().
  if (view_) view_->deleteLater();
  view_ = nullptr;
  current_ = next;
  if (!chosen) {
    // Nothing to settle: out of the way of every click.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    hide();
    return;
  }
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  view_ = chosen->makeView ? chosen->makeView(this) : nullptr;
  if (view_) {
    view_->setObjectName(QStringLiteral("startup-gate-") + chosen->name);
    view_->setGeometry(rect());
    view_->show();
  }
  show();
  raise();
}

void StartupGateHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (view_) view_->setGeometry(rect());
}

QWidget* makeAccountProbePlaceholder(QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setObjectName(QStringLiteral("startup-account-probe-shell"));
  w->setAutoFillBackground(true);
  return w;
}

}  // namespace pnd
