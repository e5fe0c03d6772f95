/*
 * Checks that the process-wide version gate tells when the running build is older than a required
 * minimum, that the dialog built on it shows once and stays open until a button is clicked, and
 * that a startup host puts up one gate at a time. The version gate is a shared singleton, so its
 * tests reset it to build 1.2.9 before giving it a minimum. The startup host picks a gate when
 * built and again on refresh().
 */
#include "account/client_version_gate.h"
#include "account/ui/min_version_dialog.h"
#include "shell/ui/startup_gate_host.h"

#include "qt_wait.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace pnd;

TEST(VersionGate, MinimumsAgainstThisBuild) {
  struct Case {
    const char* minimum;
    bool below;
  };
  // Parts compare as numbers, so 1.2.10 is above 1.2.9 although text order says otherwise. Missing
  // parts count as 0: 1.2 is not above 1.2.9, but 2 is. A minimum without any number blocks
  // nobody.
  const Case cases[] = {
      {"1.2.10", true}, {"v1.2.9", false}, {"1.2", false},   {"1.3.0-beta", true}, {"1.2.9+5", false},
      {"abc", false},   {"", false},       {"1.3.0", true},  {"V 1.2.8", false},   {"2", true},
  };
  ClientVersionGate& gate = ClientVersionGate::instance();
  for (const Case& c : cases) {
    gate.resetForTest(QStringLiteral("1.2.9"));
    const QString min = QString::fromLatin1(c.minimum);
    gate.setMinimumProvider([min] { return min; });
    EXPECT_EQ(gate.isBelowMinimum(), c.below) << c.minimum;
  }
  // A part that is no number becomes 0 and keeps its place, so the 3 stays third.
  EXPECT_EQ(parseVersion(QStringLiteral(" v1.x.3-rc+1 ")), (QList<int>{1, 0, 3}));
  EXPECT_EQ(compareVersions(QStringLiteral("1.2"), QStringLiteral("1.2.0")), 0);
}

TEST(VersionGate, DialogShowsOnceAndOnlyItsButtonsCloseIt) {
  ClientVersionGate& gate = ClientVersionGate::instance();
  gate.resetForTest(QStringLiteral("1.2.9"));
  gate.setMinimumProvider([] { return QStringLiteral("1.3.0"); });
  QWidget host;
  int updates = 0;
  bool escapeKeptItOpen = false;
  // Armed before the dialog call, which returns only once the dialog has closed; the timer fires
  // while it is up.
  QTimer::singleShot(50, [&] {
    auto* dialog = qApp->findChild<MinVersionDialog*>(QStringLiteral("min-version-dialog"));
    if (!dialog) {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<MinVersionDialog*>(w)) dialog = d;
    }
    ASSERT_NE(dialog, nullptr);
    dialog->close();  // neither a window close …
    QMetaObject::invokeMethod(dialog, "reject");  // … nor Escape closes it
    // Read before the click, since the click closes the dialog.
    escapeKeptItOpen = dialog->isVisible();
    dialog->findChild<QPushButton*>(QStringLiteral("min-version-update"))->click();
  });
  EXPECT_TRUE(showMinVersionDialogIfOutdated(&host, [&] { ++updates; }));
  EXPECT_TRUE(escapeKeptItOpen);
  EXPECT_EQ(updates, 1);
  // Once per run, whatever happens next.
  EXPECT_FALSE(showMinVersionDialogIfOutdated(&host, [&] { ++updates; }));
  gate.resetForTest(QStringLiteral("1.2.9"));
}

TEST(StartupGateHost, FirstApplicableGateOnlyAndOutOfTheWayWhenNone) {
  bool first = false, second = true;
  // Listed with 20 ahead of 10, so the test passes only if the lower number wins, not the list
  // position. The conditions capture the flags by reference, and a changed flag counts from the
  // next refresh().
  QList<StartupGate> gates;
  gates.append({20, QStringLiteral("second"), [&] { return second; }, [](QWidget* p) { return new QWidget(p); }});
  gates.append({10, QStringLiteral("first"), [&] { return first; }, [](QWidget* p) { return new QWidget(p); }});
  QWidget workspace;
  workspace.resize(800, 600);
  StartupGateHost host(gates, &workspace);
  host.resize(800, 600);
  EXPECT_EQ(host.currentGate(), QStringLiteral("second"));
  EXPECT_NE(host.findChild<QWidget*>(QStringLiteral("startup-gate-second")), nullptr);
  first = true;
  host.refresh();
  EXPECT_EQ(host.currentGate(), QStringLiteral("first"));
  first = second = false;
  host.refresh();
  EXPECT_EQ(host.currentGate(), QString());
  EXPECT_TRUE(host.testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(host.isHidden());
}
