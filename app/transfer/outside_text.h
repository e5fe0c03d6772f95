#pragma once
// Text that came from outside (a file name in an archive, a field of a
// manifest, an entry's path) as a message quotes it: short, whatever the
// outside made of it, so a notice never carries megabytes.
#include <QString>

namespace pnd {

// At most `limit` characters, elided in the middle with "…", line breaks
// and other controls shown as spaces.
QString quoteOutside(const QString& text, int limit = 40);

}  // namespace pnd
