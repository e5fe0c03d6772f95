/*
 * Runs the file and folder dialogs and keeps track of the folder they start in. Each picker
 * obtains a dialog provider, resolves a start folder, shows the dialog, treats a blank result as
 * cancelled and otherwise remembers the folder. Resolving and remembering share
 * normalizeDialogFolder, so both apply the same rules to a path.
 */
#include "shell/ui/file_pickers.h"

#include "core/text.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWidget>
#include <memory>

namespace pnd {

namespace {

// The registered dialogs; without a registration (a screen shown outside the
// program's window) the toolkit's own dialogs over the calling window.
struct Dialogs {
  std::unique_ptr<platform::FileDialogPlugin> own;
  // Points either to the registered plugin, which is not owned here, or into `own`, so it must not
  // outlive this object.
  platform::FileDialogPlugin* use = nullptr;

  explicit Dialogs(QWidget* context) {
    use = platform::plugins().fileDialogs();
    if (use) return;
    own = platform::makeFileDialogPlugin(context ? context->window() : nullptr);
    use = own.get();
  }
};

QString startFolderFor(const PickerRequest& request) {
  return resolveDialogFolder(request.purpose, request.preferredFolder).value_or(QString());
}

}  // namespace

bool directoryExistsSafe(const QString& path) {
  // An existence test that errs counts as missing; QFileInfo never throws.
  return !path.isEmpty() && QFileInfo(path).isDir();
}

std::optional<QString> normalizeDialogFolder(const QString& text) {
  const QString t = trimmed(text);
  if (t.isEmpty() || !QDir::isAbsolutePath(t)) return std::nullopt;
  // "/a/b/../c/" becomes "/a/c", while "/" consists of one slash in one character and is rejected
  // below.
  const QString clean = QDir::cleanPath(t);
  // The root alone (or what cleans to it) is never a dialog's folder.
  if (clean.isEmpty() || clean.count(u'/') == clean.size()) return std::nullopt;
  return clean;
}

std::optional<QString> resolveDialogFolder(PickerPurpose purpose, const std::optional<QString>& preferredFolder) {
  const std::optional<QString> remembered = pickerFolderStore()->folderFor(purpose);
  QList<std::optional<QString>> candidates;
  // The order is the ranking, because the loop below returns the first usable entry.
  if (purpose == PickerPurpose::storageLocation) candidates << preferredFolder << remembered;
  else candidates << remembered << preferredFolder;
  if (purpose == PickerPurpose::imageFile)
    candidates << QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  candidates << QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  for (const std::optional<QString>& c : candidates) {
    if (!c) continue;
    const std::optional<QString> folder = normalizeDialogFolder(*c);
    // Existence is tested at each resolve, so a remembered folder that has since been deleted is
    // passed over for the next candidate.
    if (folder && directoryExistsSafe(*folder)) return folder;
  }
  return std::nullopt;
}

void rememberDialogFolder(PickerPurpose purpose, const QString& folder) {
  // Existence is not checked here; resolveDialogFolder does that when the folder is used.
  if (const std::optional<QString> f = normalizeDialogFolder(folder)) pickerFolderStore()->rememberFolder(purpose, *f);
}

void rememberPickedFileFolder(PickerPurpose purpose, const QString& filePath) {
  if (trimmed(filePath).isEmpty()) return;
  // Works on the path text, so a file that is yet to be saved is fine: "/a/b/c.txt" gives "/a/b".
  // A relative path is resolved against the current directory.
  rememberDialogFolder(purpose, QFileInfo(trimmed(filePath)).absolutePath());
}

std::optional<QString> pickFolder(const PickerRequest& request, QWidget* context) {
  Dialogs dialogs(context);
  const QString picked = dialogs.use->pickFolder(request.title, startFolderFor(request));
  if (trimmed(picked).isEmpty()) return std::nullopt;
  rememberDialogFolder(request.purpose, picked);
  // The caller gets the path as the dialog returned it; only the remembered copy is trimmed and
  // cleaned.
  return picked;
}

std::optional<QString> pickOpenFile(const PickerRequest& request, QWidget* context) {
  Dialogs dialogs(context);
  const QString picked = dialogs.use->openFile(request.title, startFolderFor(request), request.filters);
  if (trimmed(picked).isEmpty()) return std::nullopt;
  rememberPickedFileFolder(request.purpose, picked);
  return picked;
}

std::optional<QString> pickSaveFile(const PickerRequest& request, const QString& suggestedName, QWidget* context) {
  Dialogs dialogs(context);
  const QString picked = dialogs.use->saveFile(request.title, startFolderFor(request), suggestedName, request.filters);
  if (trimmed(picked).isEmpty()) return std::nullopt;
  rememberPickedFileFolder(request.purpose, picked);
  return picked;
}

QStringList pickOpenFiles(const PickerRequest& request, QWidget* context) {
  Dialogs dialogs(context);
  QStringList picked;
  for (const QString& p : dialogs.use->openFiles(request.title, startFolderFor(request), request.filters))
    if (!trimmed(p).isEmpty()) picked << p;
  // Blank entries are already dropped, so first() is a real path, and a cancelled dialog leaves
  // the remembered folder unchanged.
  if (!picked.isEmpty()) rememberPickedFileFolder(request.purpose, picked.first());
  return picked;
}

}  // namespace pnd
