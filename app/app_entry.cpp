#include "app_entry.h"

#include "core/error_hooks.h"
#include "core/host_platform.h"
#include "core/single_instance.h"
#include "core/version.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace pnd {
namespace {

// Stands in for the application shell until it exists.
QWidget* makePlaceholderRootView() {
  auto* root = new QWidget;
  root->setObjectName(QStringLiteral("root-view"));
  auto* layout = new QVBoxLayout(root);
  auto* title = new QLabel(QStringLiteral("Pendraleth"), root);
  title->setObjectName(QStringLiteral("root-title"));
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignCenter);
  QFont f = title->font();
  f.setPointSize(28);
  title->setFont(f);
  auto* version = new QLabel(QStringLiteral("AI 写作助手 · ") + QString::fromLatin1(kAppVersion), root);
  version->setObjectName(QStringLiteral("root-version"));
  version->setTextFormat(Qt::PlainText);
  version->setAlignment(Qt::AlignCenter);
  layout->addStretch();
  layout->addWidget(title);
  layout->addWidget(version);
  layout->addStretch();
  return root;
}

}  // namespace

StartOutcome appMain(const QStringList& /*args*/, AppHost& host) {
  // The hooks come before the single-instance check, so a failure there is
  // recorded too.
  installErrorHooks();
  // One instance per user: a newcomer wakes the running window and ends
  // before it touches any data folder.
  if (kHostPlatform.singleInstanceLock()) {
    if (!acquireSingleInstanceLock() && wakeRunningInstance()) return StartOutcome{0};
  }
  host.setExitRequestHandler([](std::function<void()> exitNow) { exitNow(); });
  host.mountRootView(makePlaceholderRootView());
  return {};
}

}  // namespace pnd
