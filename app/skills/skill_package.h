#pragma once

// A skill package as the store installs it: its manifest (files with their
// SHA-256), the checks a package must pass, and the install record kept in
// the skill folder. Pure functions; the store does the disk work.

#include "skills/skill_enums.h"
#include "core/json.h"
#include "core/micro_time.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace pnd {

inline constexpr char16_t kDevelopmentVersion[] = u"0.1.0-dev";

// Relative path to bytes, in the caller's order.
using SkillPackageFiles = std::vector<std::pair<QString, QByteArray>>;

struct SkillPackageManifest {
  QString skillId;
  QString version = QString::fromUtf16(kDevelopmentVersion);
  // Relative path to lower-case hex SHA-256, in the manifest's own order.
  std::vector<std::pair<QString, QString>> files;
  std::set<QString> capabilities;
  std::optional<QString> signerId;
  std::optional<QString> signature;
  SkillPackageState state = SkillPackageState::development;

  const QString* hashOf(const QString& path) const;
};

struct SkillVerificationResult {
  SkillSignatureStatus status = SkillSignatureStatus::rejected;
  std::set<SkillVerificationFailure> failures;
  bool passes() const { return failures.empty(); }
};

class SkillPackageVerifier {
 public:
  explicit SkillPackageVerifier(bool developmentMode) : developmentMode_(developmentMode) {}
  SkillVerificationResult verify(const std::optional<QString>& previousVersion, const SkillPackageManifest& manifest,
                                 const SkillPackageFiles& files) const;

 private:
  bool developmentMode_;
};

struct PermissionDiff {
  std::set<QString> added;
  std::set<QString> removed;
  bool operator==(const PermissionDiff&) const = default;
};

struct SkillInstallRecord {
  QString skillId;
  QString version;
  SkillInstallSource source = SkillInstallSource::distilled;
  QString sourceUri;
  std::optional<QString> signerId;
  SkillSignatureStatus signatureStatus = SkillSignatureStatus::unsignedDevelopment;
  std::set<QString> permissions;
  PermissionDiff permissionDiff;
  QString packageHash;
  MicroTime installedAt;
  SkillPackageState packageState = SkillPackageState::development;

  Json toJson() const;
  // Any missing or mistyped member makes the whole record absent.
  static std::optional<SkillInstallRecord> fromJson(const Json& json);
};

QString sha256Hex(const QByteArray& bytes);
// Compares two hex digests over their UTF-8 bytes in time that depends only
// on the longer length; unequal lengths never match.
bool digestsEqual(const QString& a, const QString& b);

// -1, 0 or 1; none when either has fewer than three parts. The parts are cut
// at the first "-"; a part that is no integer counts as -1.
std::optional<int> compareSkillVersions(const QString& a, const QString& b);

// manifest.json: skill_id, version, files (manifest order), capabilities
// (sorted), signer_id, signature, state.
Json manifestJson(const SkillPackageManifest& manifest);
// The hash input: skill_id, version, files (sorted by path), capabilities
// (sorted), signer_id, state; no signature.
Json canonicalManifestJson(const SkillPackageManifest& manifest);
QString packageHash(const SkillPackageManifest& manifest);

PermissionDiff permissionDiff(const std::set<QString>& previous, const std::set<QString>& next);

}  // namespace pnd
