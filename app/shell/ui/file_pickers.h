#pragma once

// Every file and folder dialog of the application goes through these
// pickers. A dialog opens in the folder resolved for its purpose and the
// folder the writer went to is remembered for that purpose (in the settings,
// or in memory while no settings service exists), so the next dialog of the
// same kind starts there. The dialogs are the registered file-dialog plugin,
// or the toolkit's own over the calling window when none is registered.

#include "core/settings_access.h"
#include "platform/plugins.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace pnd {

// What a picker asks for.
struct PickerRequest {
  PickerPurpose purpose = PickerPurpose::genericFile;
  QString title;
  // Where the calling screen would open the dialog (the folder in use, the
  // works folder …); see resolveDialogFolder for how it ranks.
  std::optional<QString> preferredFolder;
  QList<platform::FileDialogFilter> filters;  // file pickers only
};

// A picked folder, remembered for the purpose; none when cancelled.
std::optional<QString> pickFolder(const PickerRequest& request, QWidget* context);
// A picked file, its folder remembered for the purpose; none when cancelled.
std::optional<QString> pickOpenFile(const PickerRequest& request, QWidget* context);
// A file name to save under, starting with `suggestedName`; its folder is
// remembered for the purpose; none when cancelled.
std::optional<QString> pickSaveFile(const PickerRequest& request, const QString& suggestedName, QWidget* context);
// Several picked files (empty when cancelled); the first one's folder is
// remembered for the purpose.
QStringList pickOpenFiles(const PickerRequest& request, QWidget* context);

// The folder a dialog for `purpose` opens in: the first of these that is an
// absolute path to an existing folder. For storageLocation the preferred
// folder, then the remembered one; for every other purpose the remembered
// folder, then the preferred one; then the Pictures folder (imageFile only);
// then the Documents folder. None: the dialog chooses.
std::optional<QString> resolveDialogFolder(PickerPurpose purpose,
                                           const std::optional<QString>& preferredFolder = std::nullopt);
// Remembers a folder for `purpose`; blank, relative and separator-only
// texts are not stored.
void rememberDialogFolder(PickerPurpose purpose, const QString& folder);
// Remembers the folder holding a picked file; a blank path stores nothing.
void rememberPickedFileFolder(PickerPurpose purpose, const QString& filePath);
// An absolute folder path, cleaned ("." and ".." resolved, doubled and
// trailing separators removed); none for a blank, relative or
// separator-only text.
std::optional<QString> normalizeDialogFolder(const QString& text);
// Whether a folder exists at `path`; false when it does not, when something
// else is there, or when the check fails. Never throws.
bool directoryExistsSafe(const QString& path);

}  // namespace pnd
