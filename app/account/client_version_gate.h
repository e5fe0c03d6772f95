#pragma once

#include <QList>
#include <QString>
#include <functional>

namespace pnd {

// "v1.3.0-beta" → {1, 3, 0}: a leading v dropped, anything from the first
// "+" or "-" on dropped, parts that are not integers counting as 0.
QList<int> parseVersion(const QString& text);
// -1, 0 or 1; missing parts count as 0, so 1.2 equals 1.2.0.
int compareVersions(const QString& a, const QString& b);

// The lowest version the maker's server still supports, compared with this
// build; asks the writer to update at most once per run.
class ClientVersionGate {
 public:
  static ClientVersionGate& instance();

  QString currentVersion() const { return currentVersion_; }
  // The minimum build of the client configuration (empty: none declared).
  void setMinimumProvider(std::function<QString()> provider) { minimum_ = std::move(provider); }
  QString minimum() const { return minimum_ ? minimum_().trimmed() : QString(); }

  bool isBelowMinimum() const;
  bool shown() const { return shown_; }
  void markShown() { shown_ = true; }

  // Tests only.
  void resetForTest(QString current);

 private:
  ClientVersionGate();
  QString currentVersion_;
  std::function<QString()> minimum_;
  bool shown_ = false;
};

}  // namespace pnd
