#pragma once

// The project store's and the bookshelf's enumerations.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

PND_ENUM(ProjectIdentityKind, "ProjectIdentityKind", unique, moved, duplicateCopy)
PND_ENUM(ProjectMetadataKind, "ProjectMetadataKind", canonical, legacy, none, future)
PND_ENUM(NewNovelChoice, "NewNovelChoice", byChat, bySettings, byWorldCard)
PND_ENUM(ProjectCardAction, "ProjectCardAction", changeCover, rename, moveToTrash, revealInExplorer, export_)

}  // namespace pnd
