#pragma once

class QCoreApplication;
class QTranslator;

namespace pnd {

// Makes the toolkit's own dialogs (the folder picker, the standard buttons)
// speak Chinese like the rest of the program, whatever the system locale:
// installs Qt's Chinese texts into `app`. The installed translator (owned
// by `app`), or null when the toolkit's translations are not installed.
QTranslator* installToolkitTranslations(QCoreApplication& app);

}  // namespace pnd
