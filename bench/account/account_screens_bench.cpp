// The account screens' two hot paths, each beside the plain Qt widget that
// does the least of the same work, in the same run (offscreen):
// - a keystroke in the new-password field (the policy evaluated, the meter
//   and the checklist redrawn) beside a keystroke in a plain QLineEdit;
// - a notification of the account service rebuilding the full page with
//   100 login devices beside rebuilding 100 plain label rows.
// Each measured step includes the posted layout requests, the deferred
// deletes of the replaced widgets and a repaint of the window.
#include "account/account_service.h"
#include "account/identity_store.h"
#include "account/ui/account_dialogs.h"
#include "account/ui/account_page.h"
#include "core/error_hooks.h"

#include "account_fake.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

using namespace pnd;
using namespace pnd::test;

namespace {

void settle(QWidget& window) {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  window.repaint();
}

// Typing up to 14 characters, then taking them back, so the password walks
// through every strength.
void keystroke(QWidget* field, int n) {
  const int step = n % 28;
  const bool back = step >= 14;
  const QString ch = back ? QString() : QString(QChar(u"aB3$kP9!xQ7&mZ"[step]));
  QKeyEvent press(QEvent::KeyPress, back ? Qt::Key_Backspace : Qt::Key_unknown, Qt::NoModifier, ch);
  QApplication::sendEvent(field, &press);
  QKeyEvent release(QEvent::KeyRelease, back ? Qt::Key_Backspace : Qt::Key_unknown, Qt::NoModifier, ch);
  QApplication::sendEvent(field, &release);
}

// A service signed in against the fake: this machine's saved login, then
// the start that loads the profile.
struct SignedIn {
  QTemporaryDir folder;
  AccountFake fake;
  MemoryStorage memory;
  std::unique_ptr<AccountService> service;

  explicit SignedIn(int devices) {
    Json list = Json::array();
    for (int i = 0; i < devices; ++i)
      list.push_back(Json{{"id", "d-" + std::to_string(i)},
                          {"label", "书房的台式机 " + std::to_string(i)},
                          {"platform", i % 3 == 0 ? "windows" : (i % 3 == 1 ? "Android" : "mac")},
                          {"lastSeenAt", "2026-03-07T16:30:00Z"},
                          {"current", i == 0}});
    fake.setDevices(Json{{"used", devices}, {"devices", list}});
    QFile f(folder.path() + QStringLiteral("/account.json"));
    if (f.open(QIODevice::WriteOnly))
      f.write(R"({"username":"user_fake","deviceHash":"dev_00000000000000000001"})");
    f.close();
    runTask(memory.write(kSessionKey, QString::fromStdString(sessionJson("user_fake", "access-0", "rt").dump())));
    AccountService::Options o;
    o.secure = &memory;
    const QString base = fake.base();
    o.api.base = [base] { return base; };
    o.deviceLabel = [] { return QStringLiteral("bench-host"); };
    service = std::make_unique<AccountService>(std::move(o));
    runTask(service->start(folder.path()));
  }
};

}  // namespace

static void BM_PasswordFieldKeystroke(benchmark::State& state) {
  SignedIn account(1);
  QWidget window;
  window.resize(1024, 820);
  window.show();
  spawnGuarded(openPasswordDialog(*account.service, &window), QStringLiteral("bench password"));
  QLineEdit* field = nullptr;
  waitUntil([&] { return (field = window.findChild<QLineEdit*>(QStringLiteral("pwd-new"))) != nullptr; });
  if (!field) {
    state.SkipWithError("the password dialog did not open");
    return;
  }
  settle(window);
  int n = 0;
  for (auto _ : state) {
    keystroke(field, n++);
    settle(window);
  }
  state.SetLabel("dialog");
}
BENCHMARK(BM_PasswordFieldKeystroke)->Unit(benchmark::kMillisecond);

static void BM_PlainLineEditKeystroke(benchmark::State& state) {
  QWidget window;
  window.resize(1024, 820);
  auto* col = new QVBoxLayout(&window);
  auto* field = new QLineEdit(&window);
  field->setEchoMode(QLineEdit::Password);
  col->addWidget(field);
  col->addStretch(1);
  window.show();
  settle(window);
  int n = 0;
  for (auto _ : state) {
    keystroke(field, n++);
    settle(window);
  }
  state.SetLabel("peer");
}
BENCHMARK(BM_PlainLineEditKeystroke)->Unit(benchmark::kMillisecond);

static void BM_AccountPageNotification(benchmark::State& state) {
  const int devices = int(state.range(0));
  SignedIn account(devices);
  QWidget window;
  window.resize(1024, 820);
  auto* col = new QVBoxLayout(&window);
  AccountPageDeps deps;
  deps.account = account.service.get();
  deps.maxDevices = [devices] { return std::optional<int>(devices); };
  auto* page = new AccountPage(std::move(deps), &window);
  col->addWidget(page);
  window.show();
  waitUntil([&] { return page->devices() && page->invite(); });
  if (!page->devices() || int(page->devices()->devices.size()) != devices) {
    state.SkipWithError("the devices did not load");
    return;
  }
  settle(window);
  for (auto _ : state) {
    Q_EMIT account.service->changed();
    settle(window);
  }
  state.SetLabel("devices=" + std::to_string(devices));
}
BENCHMARK(BM_AccountPageNotification)->Arg(100)->Unit(benchmark::kMillisecond);

static void BM_PlainLabelRows(benchmark::State& state) {
  const int rows = int(state.range(0));
  QWidget window;
  window.resize(1024, 820);
  auto* col = new QVBoxLayout(&window);
  auto* scroll = new QScrollArea(&window);
  scroll->setWidgetResizable(true);
  col->addWidget(scroll);
  window.show();
  settle(window);
  for (auto _ : state) {
    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    for (int i = 0; i < rows; ++i) {
      auto* l = new QLabel(content);
      l->setTextFormat(Qt::PlainText);
      l->setText(QStringLiteral("书房的台式机 %1　最近使用：2026-03-08 00:30").arg(i));
      list->addWidget(l);
    }
    if (QWidget* old = scroll->takeWidget()) old->deleteLater();
    scroll->setWidget(content);
    settle(window);
  }
  state.SetLabel("rows=" + std::to_string(rows));
}
BENCHMARK(BM_PlainLabelRows)->Arg(100)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
