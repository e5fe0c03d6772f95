#pragma once

#include <QStringList>

namespace pnd::platform {

// The program's arguments as texts, without the program name and in their
// order. Arguments arrive as UTF-8 bytes; one that is not valid UTF-8 becomes
// an empty text in its place, so the positions of the others do not change.
// At most 32,767 UTF-16 units of an argument are kept, as on Windows.
QStringList commandLineArguments(int argc, const char* const* argv);

}  // namespace pnd::platform
