/*
 * Declares the skills module's enumerations through PND_ENUM, each with its type name as text and
 * its values in order. In SkillVerificationFailure, unused6 to unused8 hold positions six to
 * eight, counted from zero, so unsignedProduction stays at nine; removing them would shift it.
 */
#pragma once

// The skills module's enumerations.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

PND_ENUM(SkillType, "SkillType", lightweight, heavyweight, guidedFlow)
PND_ENUM(SkillPackageState, "SkillPackageState", production, development, test)
PND_ENUM(SkillSignatureStatus, "SkillSignatureStatus", verified, unsignedDevelopment, rejected)
PND_ENUM(SkillVerificationFailure, "SkillVerificationFailure", invalidManifest, pathEscape, undeclaredFile, missingFile,
         hashMismatch, versionRollback, unused6, unused7, unused8, unsignedProduction)
PND_ENUM(SkillPermission, "SkillPermission", canonRead, canonWrite, documentRead, documentWrite, storybeatRead,
         storybeatWrite)
PND_ENUM(SkillMarketEventType, "SkillMarketEventType", installed, uninstalled)
PND_ENUM(SkillInstallSource, "SkillInstallSource", registry, bundled, offlinePackage, distilled)

}  // namespace pnd
