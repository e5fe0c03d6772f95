#pragma once
// "清除本机数据": deletes the settings file, the conversation file and every
// entry of the skills folder (links as links, never what they point to);
// the works folder, the memos, the account and the protected secrets stay.
// Files only: the caller has the running services drop what they hold, so
// that no later save writes the deleted content back.
#include "transfer/local_data.h"

namespace pnd {

LocalDataResult resetLocalData(const LocalDataFolders& folders);

}  // namespace pnd
