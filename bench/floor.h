#pragma once

// A floor is a tool's time beside ours in the same run. A floor whose command
// did not run, or failed, measured nothing, and a ratio printed over it
// would mean nothing: the benchmark ends there, loudly, with what the tool
// said.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace pnd::bench {

// Ends the benchmark (exit status 1) unless `what`'s finished process started,
// was not killed and ended with one of the accepted exit codes.
inline void requireFloorRan(QProcess& p, const char* what, std::initializer_list<int> accepted = {0}) {
  const bool ran = p.error() == QProcess::UnknownError && p.state() == QProcess::NotRunning &&
                   p.exitStatus() == QProcess::NormalExit &&
                   std::find(accepted.begin(), accepted.end(), p.exitCode()) != accepted.end();
  if (ran) return;
  const QByteArray said = p.readAllStandardError();
  std::fprintf(stderr, "floor failed, nothing measured: %s (%s, exit code %d)\n%s\n", what,
               p.error() == QProcess::UnknownError ? "ran" : qPrintable(p.errorString()), p.exitCode(), said.constData());
  std::fflush(stdout);
  std::exit(1);
}

// The same for a floor run by other means: its exit status as wait() gave it.
inline void requireFloorStatus(bool ran, int exitCode, const char* what) {
  if (ran && exitCode == 0) return;
  std::fprintf(stderr, "floor failed, nothing measured: %s (%s %d)\n", what, ran ? "exit code" : "did not end normally,",
               exitCode);
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace pnd::bench
