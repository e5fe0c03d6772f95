/*
 * Parses dotted version texts into numbers and compares this build with the declared minimum,
 * which is asked of the provider at each check.
 */
#include "account/client_version_gate.h"

#include "core/text.h"
#include "core/version.h"

namespace pnd {

QList<int> parseVersion(const QString& text) {
  QString t = trimmed(text);
  if (t.startsWith(u'v') || t.startsWith(u'V')) t = trimmed(t.mid(1));
  const qsizetype plus = t.indexOf(u'+'), minus = t.indexOf(u'-');
  // The earlier of the two marks wins: "1.2-rc+5" is cut at "-" and gives {1, 2}.
  qsizetype cut = -1;
  if (plus >= 0) cut = plus;
  if (minus >= 0 && (cut < 0 || minus < cut)) cut = minus;
  if (cut >= 0) t = t.left(cut);
  if (t.isEmpty()) return {};
  QList<int> out;
  for (const QString& part : t.split(u'.')) {
    bool ok = false;
    const int n = trimmed(part).toInt(&ok, 10);
    // A bad part keeps its place as 0, so "1.x.3" gives {1, 0, 3}.
    out.append(ok ? n : 0);
  }
  return out;
}

// Compares numbers, not text: 1.10 is above 1.9.
int compareVersions(const QString& a, const QString& b) {
  const QList<int> x = parseVersion(a), y = parseVersion(b);
  const qsizetype n = std::max(x.size(), y.size());
  for (qsizetype i = 0; i < n; ++i) {
    const int p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

ClientVersionGate::ClientVersionGate() : currentVersion_(QString::fromLatin1(kAppVersion).trimmed()) {}

ClientVersionGate& ClientVersionGate::instance() {
  static ClientVersionGate gate;
  return gate;
}

// With either version empty the answer is false, so a missing minimum never asks for an update.
bool ClientVersionGate::isBelowMinimum() const {
  const QString min = minimum();
  return !min.isEmpty() && !currentVersion_.isEmpty() && compareVersions(currentVersion_, min) == -1;
}

void ClientVersionGate::resetForTest(QString current) {
  currentVersion_ = std::move(current);
  shown_ = false;
  minimum_ = {};
}

}  // namespace pnd
