/*
 * Builds the update prompt and connects it to the start-up gates. The gate's test and the function
 * that shows the dialog both consult the shared ClientVersionGate, which holds the two versions
 * and the mark that the prompt was shown. The view the gate makes displays nothing itself: a zero
 * timer on it runs the dialog, then asks the host to refresh.
 */
#include "account/ui/min_version_dialog.h"

#include "account/client_version_gate.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace pnd {

MinVersionDialog::MinVersionDialog(const QString& current, const QString& minimum, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("min-version-dialog"));
  setWindowTitle(QStringLiteral("这个版本需要更新"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(QStringLiteral("这个版本需要更新"), this);
  title->setTextFormat(Qt::PlainText);
  QFont f = title->font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 1.2);
  title->setFont(f);
  auto* text = new QLabel(QStringLiteral("当前版本 v") + current + QStringLiteral(" 已不受支持，请更新到 v") + minimum +
                              QStringLiteral(" 或更高版本后继续使用。\n更新只影响客户端本身，你本机已有的小说与设定不受影响。"),
                          this);
  text->setObjectName(QStringLiteral("min-version-text"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  auto* later = new QPushButton(QStringLiteral("稍后再说"), this);
  later->setObjectName(QStringLiteral("min-version-later"));
  auto* update = new QPushButton(QStringLiteral("立即更新"), this);
  update->setObjectName(QStringLiteral("min-version-update"));
  update->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(later);
  buttons->addWidget(update);
  layout->addWidget(title);
  layout->addWidget(text);
  layout->addLayout(buttons);
  connect(later, &QPushButton::clicked, this, [this] {
    // done() rather than reject(), because reject() is overridden to do nothing and would leave
    // the dialog open.
    closingByButton_ = true;
    done(QDialog::Rejected);
  });
  connect(update, &QPushButton::clicked, this, [this] {
    // Read through updateChosen() once exec() has returned; the other button leaves it false.
    updateChosen_ = true;
    closingByButton_ = true;
    done(QDialog::Accepted);
  });
}

// Both buttons set the flag before they call done(), so a close event after a button press is
// accepted, while one from the window frame finds it false and is ignored.
void MinVersionDialog::closeEvent(QCloseEvent* event) {
  if (closingByButton_) event->accept();
  else event->ignore();
}

bool showMinVersionDialogIfOutdated(QWidget* host, const std::function<void()>& updateAction) {
  ClientVersionGate& gate = ClientVersionGate::instance();
  if (gate.shown() || !gate.isBelowMinimum()) return false;
  // Marked before exec(), which runs a nested event loop: a second call arriving during it sees
  // shown() and returns false instead of stacking another dialog.
  gate.markShown();
  QPointer<QWidget> guard(host);
  MinVersionDialog dialog(gate.currentVersion(), gate.minimum(), host);
  dialog.exec();
  if (dialog.updateChosen() && guard && updateAction) updateAction();
  return true;
}

StartupGate minimumVersionGate(std::function<void()> updateAction) {
  StartupGate gate;
  gate.priority = 0;
  gate.name = QStringLiteral("min-version");
  // A pure query that marks nothing, so asking repeatedly does not use up the single showing.
  gate.applies = [] {
    const ClientVersionGate& g = ClientVersionGate::instance();
    return !g.shown() && g.isBelowMinimum();
  };
  gate.makeView = [updateAction](QWidget* parent) {
    auto* view = new QWidget(parent);
    // The view has nothing to click, so the mouse events go to what lies beneath it.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The view is the timer's context object: destroying it before the timeout cancels the call.
    QPointer<QWidget> host(parent);
    // After the next frame of the host, when it is still there.
    QTimer::singleShot(0, view, [host, updateAction] {
      if (!host) return;
      showMinVersionDialogIfOutdated(host, updateAction);
      // By now the shown mark makes applies() false, which is what the refresh has to pick up. A
      // parent that is not a StartupGateHost casts to null and is skipped.
      if (auto* h = qobject_cast<StartupGateHost*>(host.data())) h->refresh();
    });
    return view;
  };
  return gate;
}

}  // namespace pnd
