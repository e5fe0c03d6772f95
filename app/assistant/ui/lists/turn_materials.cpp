#include "assistant/ui/lists/turn_materials.h"

namespace pnd {

QStringList turnFilesFrom(const QStringList& picked) { return picked.mid(0, kTurnFileLimit); }

}  // namespace pnd
