// Ids, relative paths, the package verifier, versions, and the byte-exact
// manifest, canonical manifest and install record.
#include "core/json.h"
#include "skills/skill_package.h"
#include "skills/skill_paths.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {

// SHA-256 in lower-case hex of the bytes in goldenFiles; editing a content there means replacing
// its hash here too.
const QString kHashSkill = QStringLiteral("d8ba1ac28ac8298e2cf87424a4ddec35d2eb64a81c491b093a5e52b0fb763497");  // "# 文风 A\n正文"
const QString kHashB = QStringLiteral("3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d");      // "b"
const QString kHashA = QStringLiteral("ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");      // "a"

// The order is part of the test: b.md stands before a.md and project:p1 before the read
// permissions, so the JSON tests can tell kept order from sorted order. The version is left at its
// default, which the golden text shows as 0.1.0-dev.
SkillPackageManifest goldenManifest() {
  SkillPackageManifest m;
  m.skillId = QStringLiteral("style-a");
  m.files = {{QStringLiteral("SKILL.md"), kHashSkill}, {QStringLiteral("references/b.md"), kHashB}, {QStringLiteral("references/a.md"), kHashA}};
  m.capabilities = {QStringLiteral("project:p1"), QStringLiteral("document.read"), QStringLiteral("canon.read")};
  return m;
}

// The verifier cases edit this list by position: index 1 is references/b.md, and the last entry is
// references/a.md.
SkillPackageFiles goldenFiles() {
  return {{QStringLiteral("SKILL.md"), QStringLiteral("# 文风 A\n正文").toUtf8()},
          {QStringLiteral("references/b.md"), "b"},
          {QStringLiteral("references/a.md"), "a"}};
}

}  // namespace

TEST(SkillIds, OnlyOneFolderNameIsAnId) {
  // Outer spaces are trimmed from the id. Dots are fine as long as the name is not exactly "." or
  // "..", so "..." passes.
  const std::pair<const char*, const char*> accepted[] = {
      {"smart-continuation", "smart-continuation"}, {"  spaced  ", "spaced"}, {"ai_1790320269975", "ai_1790320269975"},
      {"中文技能", "中文技能"}, {"a.b", "a.b"}, {"...", "..."}};
  for (const auto& [text, id] : accepted) EXPECT_EQ(validateSkillId(QString::fromUtf8(text)), QString::fromUtf8(id)) << text;
  // Trimming comes before the dot check, so " .. " is refused like "..". Either kind of slash and
  // control characters, NUL and DEL among them, also rule out an id.
  const QString refused[] = {QString(), QStringLiteral("   "), QStringLiteral("."), QStringLiteral(".."), QStringLiteral(" .. "),
                             QStringLiteral("a/b"), QStringLiteral("a\\b"), QStringLiteral("/abs"), QStringLiteral("a\nb"),
                             QStringLiteral("a\tb"), QString(QChar(0)) + u'x', QStringLiteral("x\u007f")};
  for (const QString& text : refused) EXPECT_FALSE(validateSkillId(text).has_value()) << text.toStdString();
  EXPECT_TRUE(isUsableSkillFolderName(QStringLiteral("ok")));
  // The folder check does not trim: a padded name is refused, although validateSkillId turns "
  // spaced  " into "spaced".
  EXPECT_FALSE(isUsableSkillFolderName(QStringLiteral(" padded")));
}

TEST(SkillIds, RelativePathsInsideASkill) {
  // Backslashes become slashes and outer spaces go. "1:x" passes because a digit is no drive
  // letter, while "C:x" below is refused.
  const std::pair<const char*, const char*> accepted[] = {
      {"references\\x.md", "references/x.md"}, {" SKILL.md ", "SKILL.md"}, {"a/b/c.txt", "a/b/c.txt"}, {"1:x", "1:x"}};
  for (const auto& [text, path] : accepted) EXPECT_EQ(validateSkillRelativePath(QString::fromUtf8(text)), QString::fromUtf8(path)) << text;
  // Empty, "." and ".." segments are refused outright, not resolved, so even "a/../b", which would
  // stay inside the folder, gives no path.
  for (const char* text : {"", "/x", "\\x", "C:x", "c:/x", "a//b", "a/./b", "a/../b", "..", "a/", "./a"})
    EXPECT_FALSE(validateSkillRelativePath(QString::fromUtf8(text)).has_value()) << text;
  // The "." and the empty segment drop out and ".." removes b, which leaves /a/c/d with its
  // leading slash.
  EXPECT_EQ(normalizePathKeepingUncPrefix(QStringLiteral("/a/./b/../c//d")), QStringLiteral("/a/c/d"));
  EXPECT_EQ(normalizePathKeepingUncPrefix(QString()), QString());
}

TEST(SkillPackageVerifier, TableOfCases) {
  using F = SkillVerificationFailure;
  // One edit of the golden package with its expected outcome. An empty change leaves the package
  // as it is, previous is the version to compare against, and failures must match as a whole set,
  // so an extra failure breaks the case too.
  struct Case {
    const char* label;
    std::function<void(SkillPackageManifest&, SkillPackageFiles&)> change;
    std::optional<QString> previous;
    std::set<F> failures;
  };
  // Replaces both manifest and files with one entry whose hash matches its content, which leaves
  // the path as the one thing that can fail. The inner lambda keeps the bare pointer, so callers
  // must pass text that outlives the table, as string literals do.
  auto rename = [](const char* path) {
    return [path](SkillPackageManifest& m, SkillPackageFiles& f) {
      m.files = {{QString::fromUtf8(path), kHashA}};
      f = {{QString::fromUtf8(path), "a"}};
    };
  };
  // The path rule is looser here than in validateSkillRelativePath: "./a" and "a/./b" pass, while
  // ".." and empty segments count as an escape. The golden version is 0.1.0-dev. A previous
  // 0.1.0-beta is equal, since the suffix is ignored, and 0.0.9 is older, so both pass; 1.0.0 is
  // newer and means a rollback. A previous "1.0" can't be compared and is treated as a rollback as
  // well, not let through.
  const Case cases[] = {
      {"golden package passes", {}, std::nullopt, {}},
      {"./a is safe", rename("./a"), std::nullopt, {}},
      {"a/./b is safe", rename("a/./b"), std::nullopt, {}},
      {"../a escapes", rename("../a"), std::nullopt, {F::pathEscape}},
      {"a/.. escapes", rename("a/.."), std::nullopt, {F::pathEscape}},
      {"/a escapes", rename("/a"), std::nullopt, {F::pathEscape}},
      {"a//b escapes", rename("a//b"), std::nullopt, {F::pathEscape}},
      {"a\\..\\b escapes", rename("a\\..\\b"), std::nullopt, {F::pathEscape}},
      {"empty path escapes", rename(""), std::nullopt, {F::pathEscape}},
      {"hash mismatch", [](auto&, auto& f) { f[1].second = "B"; }, std::nullopt, {F::hashMismatch}},
      {"upper-case declared hash matches", [](auto& m, auto&) { m.files[0].second = m.files[0].second.toUpper(); }, std::nullopt, {}},
      {"truncated hash never matches", [](auto& m, auto&) { m.files[0].second.chop(1); }, std::nullopt, {F::hashMismatch}},
      {"missing file", [](auto&, auto& f) { f.pop_back(); }, std::nullopt, {F::missingFile}},
      {"undeclared file", [](auto&, auto& f) { f.push_back({QStringLiteral("extra.md"), "x"}); }, std::nullopt, {F::undeclaredFile}},
      {"no files declared", [](auto& m, auto& f) { m.files.clear(); f.clear(); }, std::nullopt, {F::invalidManifest}},
      {"blank id", [](auto& m, auto&) { m.skillId = QStringLiteral("  "); }, std::nullopt, {F::invalidManifest}},
      {"version not semantic", [](auto& m, auto&) { m.version = QStringLiteral("1.0"); }, std::nullopt, {F::invalidManifest}},
      {"version with a trailing line", [](auto& m, auto&) { m.version = QStringLiteral("1.0.0\n"); }, std::nullopt, {F::invalidManifest}},
      {"same version again", {}, QStringLiteral("0.1.0-dev"), {}},
      {"beta compares equal", {}, QStringLiteral("0.1.0-beta"), {}},
      {"older previous", {}, QStringLiteral("0.0.9"), {}},
      {"version rollback refused", {}, QStringLiteral("1.0.0"), {F::versionRollback}},
      {"previous that cannot be compared", {}, QStringLiteral("1.0"), {F::versionRollback}},
  };
  // The flag true accepts unsigned packages, so the golden one can pass without a signature.
  const SkillPackageVerifier development(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Fresh copies for each case, so one edit can't leak into the next.
    SkillPackageManifest m = goldenManifest();
    SkillPackageFiles f = goldenFiles();
    // Calling an empty std::function throws, so cases without an edit skip the call.
    if (c.change) c.change(m, f);
    const SkillVerificationResult r = development.verify(c.previous, m, f);
    EXPECT_EQ(r.failures, c.failures);
    // The status stays the same even for failing packages; callers must look at passes() or
    // failures for the outcome.
    EXPECT_EQ(r.status, SkillSignatureStatus::unsignedDevelopment);
    EXPECT_EQ(r.passes(), c.failures.empty());
  }
  // The same golden package, unsigned, is refused once development mode is off, with no other
  // failure reported.
  const SkillVerificationResult production = SkillPackageVerifier(false).verify(std::nullopt, goldenManifest(), goldenFiles());
  EXPECT_EQ(production.status, SkillSignatureStatus::rejected);
  EXPECT_EQ(production.failures, std::set<F>{F::unsignedProduction});
}

TEST(SkillPackage, VersionsAndDigests) {
  // Parts compare as numbers, so 1.2.10 ranks above 1.2.9. A part that is no number ranks below 0,
  // which puts 1.x.0 under 1.0.0. Text with fewer than three parts has no order, and the result is
  // nullopt rather than 0.
  const std::tuple<const char*, const char*, std::optional<int>> cases[] = {
      {"1.0.0", "0.1.0-dev", 1},  {"0.1.0-dev", "1.0.0", -1}, {"0.1.0-dev", "0.1.0-beta", 0}, {"1.2.10", "1.2.9", 1},
      {"1.x.0", "1.0.0", -1},     {"1.0", "1.0.0", std::nullopt}, {"0.0.0/../../../x", "0.0.0", -1},
  };
  for (const auto& [a, b, order] : cases)
    EXPECT_EQ(compareSkillVersions(QString::fromUtf8(a), QString::fromUtf8(b)), order) << a << " vs " << b;
  EXPECT_TRUE(digestsEqual(kHashA, kHashA));
  EXPECT_FALSE(digestsEqual(kHashA, kHashB));
  // One digit more than the matching hash: a common prefix is not enough.
  EXPECT_FALSE(digestsEqual(kHashA, kHashA + u'0'));
  EXPECT_FALSE(digestsEqual(QString(), kHashA));
  EXPECT_EQ(sha256Hex("a"), kHashA);
}

TEST(SkillPackage, GoldenManifestAndCanonicalForm) {
  const SkillPackageManifest m = goldenManifest();
  // Files keep the order of the manifest, b.md before a.md, but capabilities come out sorted. The
  // comparison is byte for byte, so key order and spacing count.
  EXPECT_EQ(dumpJson(manifestJson(m)),
            QByteArray("{\"skill_id\":\"style-a\",\"version\":\"0.1.0-dev\",\"files\":{\"SKILL.md\":\"") + kHashSkill.toLatin1() +
                "\",\"references/b.md\":\"" + kHashB.toLatin1() + "\",\"references/a.md\":\"" + kHashA.toLatin1() +
                "\"},\"capabilities\":[\"canon.read\",\"document.read\",\"project:p1\"],\"signer_id\":null,\"signature\":null,"
                "\"state\":\"development\"}");
  // The canonical form sorts the files by path as well and leaves out the signature key, while
  // signer_id stays even when null.
  EXPECT_EQ(dumpJson(canonicalManifestJson(m)),
            QByteArray("{\"skill_id\":\"style-a\",\"version\":\"0.1.0-dev\",\"files\":{\"SKILL.md\":\"") + kHashSkill.toLatin1() +
                "\",\"references/a.md\":\"" + kHashA.toLatin1() + "\",\"references/b.md\":\"" + kHashB.toLatin1() +
                "\"},\"capabilities\":[\"canon.read\",\"document.read\",\"project:p1\"],\"signer_id\":null,"
                "\"state\":\"development\"}");
  // A fixed value, so a change to what packageHash covers shows up here even if both JSON texts
  // still match.
  EXPECT_EQ(packageHash(m), QStringLiteral("3f4e0329dbd23045b80aefa50a077945b802542438e464a97dc0e6470a16926e"));
  SkillPackageManifest signedOne = m;
  signedOne.signature = QStringLiteral("sig");
  EXPECT_EQ(packageHash(signedOne), packageHash(m)) << "the signature is no part of the hash";
}

TEST(SkillInstallRecord, RoundTripAndStrictReading) {
  // Source, signature status, signer and package state are not set here; the golden text below
  // therefore also pins their defaults.
  SkillInstallRecord r;
  r.skillId = QStringLiteral("style-a");
  r.version = QStringLiteral("0.1.0-dev");
  r.sourceUri = QStringLiteral("project:p1");
  r.permissions = {QStringLiteral("canon.read"), QStringLiteral("project:p1")};
  r.permissionDiff.added = {QStringLiteral("project:p1")};
  // Not a full digest, yet the record reads back: fromJson does not check the length of the hash.
  r.packageHash = QStringLiteral("00");
  // All six fraction digits must survive writing and reading.
  r.installedAt = *MicroTime::parseIso(QStringLiteral("2026-03-01T08:15:30.123456Z"));
  const QByteArray text = dumpJson(r.toJson());
  EXPECT_EQ(text, QByteArray("{\"skill_id\":\"style-a\",\"version\":\"0.1.0-dev\",\"source\":\"distilled\",\"source_uri\":\"project:p1\","
                             "\"signer_id\":null,\"signature_status\":\"unsignedDevelopment\",\"permissions\":[\"canon.read\","
                             "\"project:p1\"],\"permission_diff\":{\"added\":[\"project:p1\"],\"removed\":[]},\"package_hash\":\"00\","
                             "\"installed_at\":\"2026-03-01T08:15:30.123456Z\",\"package_state\":\"development\"}"));
  const auto back = SkillInstallRecord::fromJson(*parseJson(text));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->permissionDiff, r.permissionDiff);
  EXPECT_EQ(back->installedAt, r.installedAt);
  EXPECT_EQ(back->sourceUri, r.sourceUri);

  // Parses the golden text anew on each call, so every edit starts from a valid record and a
  // refusal comes from that edit alone.
  auto edited = [&](const std::function<void(Json&)>& edit) {
    Json j = *parseJson(text);
    edit(j);
    return SkillInstallRecord::fromJson(j);
  };
  // Two deviations are tolerated: a null source_uri reads as an empty string, and a
  // permission_diff may lack its removed list.
  EXPECT_EQ(edited([](Json& j) { j["source_uri"] = nullptr; })->sourceUri, QString());
  EXPECT_TRUE(edited([](Json& j) { j["permission_diff"].erase("removed"); }).has_value());
  // Each of these spoils a single field, and the reader must then refuse the whole record instead
  // of filling in a default. signer_id may be null, as in the golden text, but not a number.
  const std::pair<const char*, std::function<void(Json&)>> deviations[] = {
      {"version a number", [](Json& j) { j["version"] = 1; }},
      {"unknown source", [](Json& j) { j["source"] = "market"; }},
      {"unknown status", [](Json& j) { j["signature_status"] = "ok"; }},
      {"permissions an object", [](Json& j) { j["permissions"] = Json::object(); }},
      {"permission diff an array", [](Json& j) { j["permission_diff"] = Json::array(); }},
      {"time not a time", [](Json& j) { j["installed_at"] = "yesterday"; }},
      {"hash missing", [](Json& j) { j.erase("package_hash"); }},
      {"signer a number", [](Json& j) { j["signer_id"] = 3; }},
  };
  for (const auto& [label, edit] : deviations) EXPECT_FALSE(edited(edit).has_value()) << label;
  // Valid JSON whose top level is not an object gives no record either.
  EXPECT_FALSE(SkillInstallRecord::fromJson(Json::array()).has_value());
}
