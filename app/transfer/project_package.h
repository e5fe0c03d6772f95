#pragma once
// A novel folder carried as one ZIP file, "<title>.pendraleth.zip", with a
// manifest that lists every packed file with its SHA-256 and size. Import
// checks every listed file before a byte is written, and the files it
// writes are the very bytes it checked (one read of the package), so a
// package that was cut short or altered is refused whole.
#include "core/json.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/project.h"
#include "transfer/zip_reader.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace pnd {

inline constexpr char kPackageManifestName[] = "pendraleth-manifest.json";
inline constexpr char kPackageSuffix[] = ".pendraleth.zip";

// A package refused by its format (damaged archive, bad manifest, unsafe
// path, checksum), a destination that is not empty, or a file that could
// not be read or written. The message is the line shown after the flow's
// prefix.
// The destination error's message when the folder's name is hidden or in a
// staging form (".x", ".pendraleth-restore-*", ".<name>.importing-*").
inline constexpr char kReservedDestination[] = "Import destination name is reserved";

class ProjectPackageError : public std::runtime_error {
 public:
  enum class Kind { format, destination, file };
  ProjectPackageError(Kind kind, const QString& message)
      : std::runtime_error(message.toStdString()), kind_(kind), message_(message) {}
  Kind kind() const { return kind_; }
  const QString& message() const { return message_; }

 private:
  Kind kind_;
  QString message_;
};

struct PackageCheckResult {
  bool ok = false;
  QString error;
  std::optional<ProjectPackageManifest> manifest;
};

// Returns for a safe entry path, else throws ProjectPackageError (format).
void checkPackagePath(const QString& path);
QString categorizePackagePath(const QString& path);
// "<title>.pendraleth.zip" with the title made safe as a file name.
QString packageFileName(const QString& title);

// What a package may inflate to: a novel's files, never a disk's worth.
ZipLimits packageZipLimits();

// The blocking forms, for a worker thread; each throws ProjectPackageError.
ProjectPackageManifest exportProjectNow(const QString& folder, const QString& target, const AtomicFileStore& files);
PackageCheckResult verifyPackageNow(const QString& packagePath);
// The files are written into a fresh folder beside the destination and put
// in its place in one rename, so a failed or abandoned import leaves the
// destination as it was (empty or absent).
ProjectPackageManifest importPackageNow(const QString& packagePath, const QString& destination);

class ProjectPackageService {
 public:
  // Called with the restored folder before importPackage returns (the
  // composition root registers the novel on the shelf); a failure fails the
  // import. May be empty.
  using Registration = std::function<QCoro::Task<void>(QString folder)>;
  explicit ProjectPackageService(AtomicFileStore files = {}, Registration registration = {});

  QCoro::Task<ProjectPackageManifest> exportProject(QString folder, QString target) const;
  QCoro::Task<PackageCheckResult> verifyPackage(QString packagePath) const;
  QCoro::Task<ProjectPackageManifest> importPackage(QString packagePath, QString destination) const;

 private:
  AtomicFileStore files_;
  Registration registration_;
};

}  // namespace pnd
