#pragma once

// The enumerations settings and the frame share: theme, panel mode, style, library view, picker purpose.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

PND_ENUM(ThemeMode, "ThemeMode", light, dark, system)
PND_ENUM(AppRightPanelMode, "AppRightPanelMode", assistant, world)
PND_ENUM(AppStyle, "AppStyle", spacious, fresh, blackGold)
PND_ENUM(PickerPurpose, "PickerPurpose", importFile, exportTarget, styleDistill, bookDissect, imageFile, genericFile,
         storageLocation, projectDirectory)
PND_ENUM(ProjectLibrarySort, "ProjectLibrarySort", recent, words, title)
PND_ENUM(ProjectLibraryView, "ProjectLibraryView", grid, list)

}  // namespace pnd
