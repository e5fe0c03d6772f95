/*
 * Checks a package against its manifest, compares versions and permission sets, and writes
 * manifests and install records as JSON. Verification hashes the supplied bytes, compares them
 * with the declared digests and then looks at the version order. The package hash goes through the
 * canonical manifest, so it depends on content and not on file order or signature. Only install
 * records are read back, and their reader must accept the same keys that the writer puts out.
 */
#include "skills/skill_package.h"

#include "core/text.h"
#include "skills/skill_paths.h"

#include <QCryptographicHash>
#include <algorithm>
#include <array>
#include <iterator>

namespace pnd {
namespace {

// A std::set iterates in sorted order, so equal sets give equal arrays and do not disturb the
// package hash.
Json stringArray(const std::set<QString>& values) {
  Json out = Json::array();
  for (const QString& v : values) out.push_back(toStd(v));
  return out;
}

Json textOrNull(const std::optional<QString>& value) { return value ? Json(toStd(*value)) : Json(nullptr); }

// Duplicates collapse in the set. On false, `out` may already hold the values before the bad one,
// so callers must drop it.
bool stringSet(const Json& value, std::set<QString>* out) {
  if (!value.is_array()) return false;
  for (const Json& v : value) {
    if (!v.is_string()) return false;
    out->insert(fromStd(v.get<std::string>()));
  }
  return true;
}

}  // namespace

// The pointer leads into `files` and holds only until that vector changes.
const QString* SkillPackageManifest::hashOf(const QString& path) const {
  for (const auto& [p, hash] : files)
    if (p == path) return &hash;
  return nullptr;
}

QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool digestsEqual(const QString& a, const QString& b) {
  const QByteArray x = a.toUtf8();
  const QByteArray y = b.toUtf8();
  const qsizetype n = std::max(x.size(), y.size());
  // Missing bytes are read as 0 below, so a length difference has to be recorded here; otherwise a
  // text and the same text with a trailing zero byte would match.
  unsigned diff = x.size() == y.size() ? 0u : 1u;
  for (qsizetype i = 0; i < n; ++i) {
    const unsigned char cx = i < x.size() ? static_cast<unsigned char>(x[i]) : 0;
    const unsigned char cy = i < y.size() ? static_cast<unsigned char>(y[i]) : 0;
    // Differences are gathered with OR and there is no early exit, so the running time does not
    // show where the first one lies.
    diff |= unsigned(cx ^ cy);
  }
  return diff == 0;
}

std::optional<int> compareSkillVersions(const QString& a, const QString& b) {
  auto parts = [](const QString& v) -> std::optional<std::array<long long, 3>> {
    // "1.2.3-beta.4" is cut to "1.2.3" and gives {1, 2, 3}. Parts after the third are ignored, and
    // "1.x.3" gives {1, -1, 3}.
    const QStringList p = v.section(u'-', 0, 0).split(u'.');
    if (p.size() < 3) return std::nullopt;
    std::array<long long, 3> out{};
    for (int i = 0; i < 3; ++i) {
      bool ok = false;
      const long long n = p[i].toLongLong(&ok);
      out[size_t(i)] = ok ? n : -1;
    }
    return out;
  };
  const auto x = parts(a);
  const auto y = parts(b);
  if (!x || !y) return std::nullopt;
  // The first differing part decides, as a number: 1.10.0 is above 1.9.0 because 10 > 9, though
  // text order would say otherwise.
  for (size_t i = 0; i < 3; ++i)
    if ((*x)[i] != (*y)[i]) return (*x)[i] < (*y)[i] ? -1 : 1;
  return 0;
}

// Collects every kind of failure instead of stopping at the first, and the set keeps each kind
// once. Outside development mode unsignedProduction is always added, so passes() is false there
// whatever the files hold.
SkillVerificationResult SkillPackageVerifier::verify(const std::optional<QString>& previousVersion,
                                                     const SkillPackageManifest& manifest,
                                                     const SkillPackageFiles& files) const {
  SkillVerificationResult result;
  // Three numbers are required and a suffix needs a hyphen: "0.1.0-dev" matches, "1.2" does not.
  static const QRegularExpression semver = ecmaRegex(QStringLiteral("^\\d+\\.\\d+\\.\\d+(?:-[0-9A-Za-z.-]+)?$"));
  if (trimmed(manifest.skillId).isEmpty() || !semver.match(manifest.version).hasMatch() || manifest.files.empty())
    result.failures.insert(SkillVerificationFailure::invalidManifest);
  for (const auto& [path, declared] : manifest.files) {
    // An unsafe path is reported as such and not looked up, so it does not also count as missing
    // or mismatched.
    if (!isSafePackagePath(path)) {
      result.failures.insert(SkillVerificationFailure::pathEscape);
      continue;
    }
    const auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == path; });
    if (it == files.end()) {
      result.failures.insert(SkillVerificationFailure::missingFile);
      continue;
    }
    // sha256Hex gives lower case, so a digest declared in upper case still matches once lowered.
    if (!digestsEqual(sha256Hex(it->second), declared.toLower()))
      result.failures.insert(SkillVerificationFailure::hashMismatch);
  }
  // The loop above finds declared files that are absent; this one goes the other way and finds
  // supplied files the manifest does not list.
  for (const auto& file : files) {
    if (!isSafePackagePath(file.first))
      result.failures.insert(SkillVerificationFailure::pathEscape);
    else if (!manifest.hashOf(file.first))
      result.failures.insert(SkillVerificationFailure::undeclaredFile);
  }
  if (previousVersion) {
    // A version that cannot be compared cannot prove it is no rollback.
    const auto order = compareSkillVersions(manifest.version, *previousVersion);
    // Only a lower version is a rollback; installing the same version again is allowed.
    if (!order || *order < 0) result.failures.insert(SkillVerificationFailure::versionRollback);
  }
  if (developmentMode_) {
    result.status = SkillSignatureStatus::unsignedDevelopment;
  } else {
    result.status = SkillSignatureStatus::rejected;
    result.failures.insert(SkillVerificationFailure::unsignedProduction);
  }
  return result;
}

namespace {

// The manifest as one object in the documented key order; the canonical
// form lists the files by path and leaves the signature out.
Json manifestObject(const SkillPackageManifest& manifest, bool canonical) {
  // Sorting works on a copy, so the manifest keeps its own order for manifestJson.
  auto files = manifest.files;
  if (canonical) std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json fileMap = Json::object();
  for (const auto& [path, hash] : files) fileMap[toStd(path)] = toStd(hash);
  Json out = Json::object();
  out["skill_id"] = toStd(manifest.skillId);
  out["version"] = toStd(manifest.version);
  out["files"] = std::move(fileMap);
  out["capabilities"] = stringArray(manifest.capabilities);
  out["signer_id"] = textOrNull(manifest.signerId);
  // The signature stays out of the canonical form, so adding one later does not change the package
  // hash.
  if (!canonical) out["signature"] = textOrNull(manifest.signature);
  out["state"] = "development";
  return out;
}

}  // namespace

Json manifestJson(const SkillPackageManifest& manifest) { return manifestObject(manifest, false); }

Json canonicalManifestJson(const SkillPackageManifest& manifest) { return manifestObject(manifest, true); }

QString packageHash(const SkillPackageManifest& manifest) { return sha256Hex(dumpJson(canonicalManifestJson(manifest))); }

// set_difference needs sorted input, which std::set provides. From {a, b} to {b, c}, `added` is
// {c} and `removed` is {a}.
PermissionDiff permissionDiff(const std::set<QString>& previous, const std::set<QString>& next) {
  PermissionDiff diff;
  std::set_difference(next.begin(), next.end(), previous.begin(), previous.end(), std::inserter(diff.added, diff.added.end()));
  std::set_difference(previous.begin(), previous.end(), next.begin(), next.end(),
                      std::inserter(diff.removed, diff.removed.end()));
  return diff;
}

// Sets become sorted arrays, and an absent signer is written as null instead of being dropped.
Json SkillInstallRecord::toJson() const {
  Json diff = Json::object();
  diff["added"] = stringArray(permissionDiff.added);
  diff["removed"] = stringArray(permissionDiff.removed);
  Json out = Json::object();
  out["skill_id"] = toStd(skillId);
  out["version"] = toStd(version);
  out["source"] = toStd(valueName(source));
  out["source_uri"] = toStd(sourceUri);
  out["signer_id"] = textOrNull(signerId);
  out["signature_status"] = toStd(valueName(signatureStatus));
  out["permissions"] = stringArray(permissions);
  out["permission_diff"] = std::move(diff);
  out["package_hash"] = toStd(packageHash);
  out["installed_at"] = toStd(installedAt.toIsoUtc());
  out["package_state"] = toStd(valueName(packageState));
  return out;
}

// Reads the texts first, then converts enum names and the time, then the permission sets. The
// record is returned only when every step succeeded, so a half-filled one never gets out.
std::optional<SkillInstallRecord> SkillInstallRecord::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  SkillInstallRecord r;
  // Every text but the two nullable ones must be there; a record missing one
  // or with a field of another type is not read at all.
  QString id, version, source, status, hash, installedAt, state;
  std::optional<QString> uri;
  try {
    id = requireString(json, {"skill_id"});
    version = requireString(json, {"version"});
    source = requireString(json, {"source"});
    status = requireString(json, {"signature_status"});
    hash = requireString(json, {"package_hash"});
    installedAt = requireString(json, {"installed_at"});
    state = requireString(json, {"package_state"});
    uri = checkedString(json, {"source_uri"});
    r.signerId = checkedString(json, {"signer_id"});
  } catch (const JsonFieldError&) {
    return std::nullopt;
  }
  const auto sourceValue = enumFromName<SkillInstallSource>(source);
  const auto statusValue = enumFromName<SkillSignatureStatus>(status);
  const auto stateValue = enumFromName<SkillPackageState>(state);
  const auto when = MicroTime::parseIso(installedAt);
  // An enum name this build does not know, or a time that does not parse, rejects the whole
  // record.
  if (!sourceValue || !statusValue || !stateValue || !when) return std::nullopt;
  const auto permissions = json.find("permissions");
  if (permissions == json.end() || !stringSet(*permissions, &r.permissions)) return std::nullopt;
  const auto diff = json.find("permission_diff");
  if (diff == json.end() || !diff->is_object()) return std::nullopt;
  // The permission_diff object must exist, but a missing "added" or "removed" inside it just
  // leaves that set empty. One that is present with the wrong type rejects the record.
  for (const auto& [key, target] : {std::pair{"added", &r.permissionDiff.added}, std::pair{"removed", &r.permissionDiff.removed}}) {
    const auto it = diff->find(key);
    if (it != diff->end() && !stringSet(*it, target)) return std::nullopt;
  }
  r.skillId = id;
  r.version = version;
  r.source = *sourceValue;
  // An absent source URI becomes an empty string, since the field itself is not optional.
  r.sourceUri = uri.value_or(QString());
  r.signatureStatus = *statusValue;
  r.packageHash = hash;
  r.installedAt = *when;
  r.packageState = *stateValue;
  return r;
}

}  // namespace pnd
