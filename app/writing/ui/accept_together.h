#pragma once
// What accepting every chapter the cloud sync brought to a novel did.

#include <QString>
#include <QStringList>

namespace pnd {

struct AcceptedTogether {
  int landed = 0;
  QStringList failed;    // the chapters' file names
  QString firstFailure;  // why the first of them did not land
};

}  // namespace pnd
