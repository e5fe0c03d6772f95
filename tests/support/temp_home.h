#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

namespace pnd::test {

// Points HOME, the XDG folders and the Documents folder at a fresh temporary
// folder for the life of the object, and puts the old values back after.
// Every test that touches files uses one, so no test sees the real home.
//
// The folder goes with the object. When it cannot be removed, something the
// test started still writes into it: the test fails and names what it
// found there.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  QString root() const { return dir_.path(); }
  QString home() const;
  QString documents() const;   // $HOME/Documents
  QString dataHome() const;    // $XDG_DATA_HOME
  QString configHome() const;  // $XDG_CONFIG_HOME
  QString runtimeDir() const;  // $XDG_RUNTIME_DIR (mode 0700)
  // The application support folder of the house plan under this home.
  QString appSupport() const;

  // Writes a file below the home (folders made as needed); returns its path.
  QString writeFile(const QString& relativePath, const QByteArray& content) const;

 private:
  void setEnv(const char* name, const QString& value);

  QTemporaryDir dir_;
  QHash<QByteArray, std::optional<QByteArray>> saved_;
};

// The homes of this program that were removed and then came back: work a
// test started wrote into them after the test ended (the test program
// checks at its end).
QStringList homesWrittenAfterRemoval();

}  // namespace pnd::test
