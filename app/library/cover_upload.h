#pragma once

// The shelf's cover upload: the chosen file's size is checked before it is
// read or shrunk, so a file above the limit is refused even when it would
// compress below it, and is never read into memory.

#include "projects/store/cover_store.h"

#include <QCoro/QCoroTask>

namespace pnd {

QCoro::Task<CoverUploadResult> uploadCoverChecked(const CoverStore& store, QString folder, QString source,
                                                  QString name);

}  // namespace pnd
