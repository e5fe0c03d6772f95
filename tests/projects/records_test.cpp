/*
 * Checks how stored times, chapter documents, projects, pending edits and package manifests turn
 * into JSON and back, and the rules for file names, novel ids and paths inside a novel. Key order
 * is compared as well as content, since keysOf lists the keys as they are written. The readers
 * differ in strictness: those for documents, projects and manifests return a failure with its
 * error, while the one for a pending edit fills gaps and gives an empty result only when the entry
 * is unusable. Only the test about links sets up files; the others work on values in memory.
 */
#include "projects/store/project.h"
#include "projects/store/project_document.h"
#include "projects/store/project_paths.h"
#include "projects/store/record_reader.h"
#include "projects/store/store_errors.h"
#include "projects/workspace/pending_edit.h"

#include "store_world.h"

#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::keysOf;

namespace {

// Dereferences the result unchecked, so the text must be valid JSON, even where its content is
// meant to be refused.
Json parse(const char* text) { return *parseJson(QByteArray(text)); }

}  // namespace

// The fraction is written with three digits, or with six when there are microseconds to keep: none
// becomes .000, .5 becomes .500, .120 stays as it is and .123456 keeps all six.
TEST(StoredTime, LocalTimesHaveNoZoneAndUtcTimesKeepTheirZ) {
  const auto local = StoredTime::parse(QStringLiteral("2026-03-01T16:15:30.123456"));
  ASSERT_TRUE(local);
  EXPECT_FALSE(local->utc);
  EXPECT_EQ(local->toText(), QStringLiteral("2026-03-01T16:15:30.123456"));
  EXPECT_EQ(StoredTime::parse(QStringLiteral("2026-03-01T16:15:30.120"))->toText(), QStringLiteral("2026-03-01T16:15:30.120"));
  EXPECT_EQ(StoredTime::parse(QStringLiteral("2026-03-01T16:15:30"))->toText(), QStringLiteral("2026-03-01T16:15:30.000"));
  const auto zulu = StoredTime::parse(QStringLiteral("2026-03-01T08:15:30.5Z"));
  ASSERT_TRUE(zulu);
  EXPECT_TRUE(zulu->utc);
  EXPECT_EQ(zulu->toText(), QStringLiteral("2026-03-01T08:15:30.500Z"));
  // An offset is converted, not stored: 16:15:30 at +08:00 is 08:15:30 in UTC, and the single
  // microsecond survives the shift.
  EXPECT_EQ(StoredTime::parse(QStringLiteral("2026-03-01T16:15:30.000001+08:00"))->toText(),
            QStringLiteral("2026-03-01T08:15:30.000001Z"));
  EXPECT_FALSE(StoredTime::parse(QStringLiteral("昨天")));
}

TEST(ProjectDocument, JsonKeepsItsKeyOrderAndMicroseconds) {
  ProjectDocument d = ProjectDocument::create(QStringLiteral("p1"), QStringLiteral("第1章"), QStringLiteral("/w/书/章节内容/第1章.md"), 42);
  // The id is built from the project's id and the path relative to the novel, not from the
  // absolute filePath, so it does not depend on where the folder lies.
  d.id = documentIdFor(QStringLiteral("p1"), QStringLiteral("章节内容/第1章.md"));
  d.createdAt = *StoredTime::parse(QStringLiteral("2026-03-01T16:15:30.123456"));
  const Json j = d.toJson();
  EXPECT_EQ(keysOf(j), (QStringList{"id", "projectId", "title", "filePath", "wordCount", "order", "revision", "contentHash",
                                    "createdAt", "updatedAt"}));
  EXPECT_EQ(j["id"], "doc:p1:章节内容/第1章.md");
  EXPECT_EQ(j["createdAt"], "2026-03-01T16:15:30.123456");
  // The whole record must survive the round trip, including the updatedAt that create set and this
  // test never touches.
  const auto back = ProjectDocument::fromJson(j);
  ASSERT_TRUE(back.isSuccess());
  EXPECT_EQ(back.value(), d);
}

TEST(ProjectDocument, ReaderAcceptsSnakeCaseAndRefusesWrongTypes) {
  // An order of 2.9 is cut to 2, not rounded, and a missing wordCount reads as 0. The two times
  // differ on purpose: only the one with a Z is UTC.
  const auto snake = ProjectDocument::fromJson(parse(
      R"({"id":"a","project_id":"p","title":"t","order":2.9,"revision":1,"content_hash":"h","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00"})"));
  ASSERT_TRUE(snake.isSuccess());
  EXPECT_EQ(snake.value().projectId, QStringLiteral("p"));
  EXPECT_EQ(snake.value().order, 2);
  EXPECT_EQ(snake.value().contentHash, QStringLiteral("h"));
  EXPECT_EQ(snake.value().wordCount, 0);
  EXPECT_TRUE(snake.value().createdAt.utc);
  // Old key names are accepted when reading, but writing uses the current ones, here with the
  // milliseconds filled in.
  EXPECT_EQ(snake.value().toJson()["createdAt"], "2026-01-01T00:00:00.000Z");

  struct Case {
    const char* json;
    const char* code;
  };
  // A missing id and an unreadable time are format errors; a value of the wrong JSON type is a
  // type error, as is a record that is no object. Numbers are not bent to fit: a wordCount of 1.5
  // or "3" is refused, although a fractional order was accepted above.
  const Case bad[] = {
      {R"({"projectId":"p","title":"t","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"})", kFormatErrorCode},
      {R"({"id":"a","projectId":"p","title":"t","wordCount":1.5,"createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"})", kTypeErrorCode},
      {R"({"id":"a","projectId":"p","title":"t","wordCount":"3","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"})", kTypeErrorCode},
      {R"({"id":"a","projectId":"p","title":"t","createdAt":"昨天","updatedAt":"2026-01-01T00:00:00"})", kFormatErrorCode},
      {R"({"id":"a","projectId":"p","title":7,"createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"})", kTypeErrorCode},
      {R"([1])", kTypeErrorCode},
  };
  for (const Case& c : bad) {
    const auto r = ProjectDocument::fromJson(parse(c.json));
    // Must stop the test here, because the next line dereferences the error.
    ASSERT_TRUE(r.isFailure()) << c.json;
    EXPECT_TRUE(hasCode(*r.errorOrNull(), c.code)) << c.json << " → " << r.errorOrNull()->message().toStdString();
  }
}

TEST(Project, BriefWinsAndTheRowKeepsItsKeyOrder) {
  // Name and genre stand both at the top level and in the brief, with different values, so the
  // result shows which side won. The platform is given only at the top level, under its old key,
  // and is used from there.
  const auto p = Project::fromJson(parse(R"({
      "id":"p1","name":"旧名","description":"简介","templateId":"top","genre":"g-top","target_platform":"起点",
      "createdAt":"2026-01-01T00:00:00.000","updatedAt":"2026-01-02T00:00:00.000","schemaVersion":2,
      "projectBrief":{"title":"新名","genreId":"xuanhuan","targetLength":300000,"revision":4}})"));
  ASSERT_TRUE(p.isSuccess()) << p.errorOrNull()->message().toStdString();
  EXPECT_EQ(p.value().name, QStringLiteral("新名"));
  EXPECT_EQ(p.value().genre, QStringLiteral("xuanhuan"));
  EXPECT_EQ(p.value().templateId, QString());  // taken from the brief only
  EXPECT_EQ(p.value().targetPlatform, QStringLiteral("起点"));
  EXPECT_EQ(p.value().targetLength, 300000);
  EXPECT_EQ(p.value().premise, QStringLiteral("简介"));  // the description stands in
  EXPECT_EQ(p.value().briefRevision, 4);
  // The row is flat: projectBrief and schemaVersion are not written back. Fields the input lacked,
  // such as audience, still get a key, while an unset provenance gets none.
  EXPECT_EQ(keysOf(p.value().toJson()),
            (QStringList{"id", "name", "description", "directoryPath", "targetPlatform", "genre", "audience", "templateId",
                         "targetLength", "premise", "briefRevision", "createdAt", "updatedAt"}));
  Project withProvenance = p.value();
  withProvenance.provenance = QStringLiteral("copy-of:p0");
  // An unset length leaves its key out instead of writing a null, and provenance now appears
  // between briefRevision and createdAt.
  withProvenance.targetLength.reset();
  EXPECT_EQ(keysOf(withProvenance.toJson()),
            (QStringList{"id", "name", "description", "directoryPath", "targetPlatform", "genre", "audience", "templateId",
                         "premise", "briefRevision", "provenance", "createdAt", "updatedAt"}));
  // The flat row has no projectBrief, and must still read back as an equal project.
  EXPECT_EQ(Project::fromJson(withProvenance.toJson()).value(), withProvenance);

  // One fault each: no name, a name that is a number, a fractional targetLength inside the brief,
  // and no createdAt.
  for (const char* bad : {
           R"({"id":"p","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"})",
           R"({"id":"p","name":5,"createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"})",
           R"({"id":"p","name":"n","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00","projectBrief":{"targetLength":1.5}})",
           R"({"id":"p","name":"n","updatedAt":"2026-01-01T00:00:00"})",
       })
    EXPECT_TRUE(Project::fromJson(parse(bad)).isFailure()) << bad;
}

TEST(Project, WritersKeepUnknownKeysInPlaceAndAppendNewOnes) {
  Json stored = parse(R"({"id":"p","name":"a","custom":{"x":1},"schemaVersion":2})");
  // A key that exists keeps its place and takes the new value, a new key goes to the end, and keys
  // the update does not mention stay, so a writer cannot lose data it does not know.
  const Json merged = mergeKeepingOrder(stored, parse(R"({"name":"b","updatedAt":"t"})"));
  EXPECT_EQ(keysOf(merged), (QStringList{"id", "name", "custom", "schemaVersion", "updatedAt"}));
  EXPECT_EQ(merged["name"], "b");
}

TEST(ProjectPaths, SharedRules) {
  // Each forbidden character becomes one underscore, so the length stays the same: the six
  // characters in the next check give six underscores.
  EXPECT_EQ(sanitizeFileName(QStringLiteral("a/b:c?.md")), QStringLiteral("a_b_c_.md"));
  EXPECT_EQ(sanitizeFileName(QStringLiteral("<>\"\\|*")), QStringLiteral("______"));
  // Both kinds of separator split the path and a trailing one is ignored. When no name is left, as
  // with "//", a placeholder is returned.
  EXPECT_EQ(folderDisplayName(QStringLiteral("D:\\作品\\长夜/")), QStringLiteral("长夜"));
  EXPECT_EQ(folderDisplayName(QStringLiteral("//")), QStringLiteral("未命名项目"));
  // The legacy id is a pure function of the path: the same on every open.
  const QString id = legacyProjectId(QStringLiteral("/home/a/Documents/Pendraleth/长夜"));
  EXPECT_TRUE(id.startsWith(QStringLiteral("legacy-")));
  EXPECT_EQ(id, legacyProjectId(QStringLiteral("/home/a/Documents/Pendraleth/长夜")));
  // Separators and letter case are evened out before hashing, so two spellings of one Windows path
  // give one id.
  EXPECT_EQ(legacyProjectId(QStringLiteral("C:\\A")), legacyProjectId(QStringLiteral("c:/a")));
  // An empty path has nothing to add to the hash, which stays at 0.
  EXPECT_EQ(legacyProjectId(QString()), QStringLiteral("legacy-0"));
  // h = ((0*31 + 'a') * 31 + 'b') = 97*31 + 98
  EXPECT_EQ(legacyProjectId(QStringLiteral("AB")), QStringLiteral("legacy-3105"));
}

// The core rule (its own table is in the core tests) and what a novel's
// files add to it: no hidden folders, no build or node_modules folders.
TEST(ProjectPaths, RelativePathRules) {
  struct Case {
    QString path;
    std::optional<QString> expected;
  };
  // "build" is refused only as a folder on the way: build.md and a last part named build pass,
  // 章节内容/build/x.md does not. A leading dot is refused at any depth, in a file's own name too. An
  // accepted path comes back with slashes.
  const Case cases[] = {
      {QStringLiteral("章节内容\\第1章.md"), QStringLiteral("章节内容/第1章.md")},
      {QStringLiteral("build.md"), QStringLiteral("build.md")},
      {QStringLiteral("小说资料/build"), QStringLiteral("小说资料/build")},
      {QStringLiteral("../../outside.md"), std::nullopt},
      {QStringLiteral("a\nb.md"), std::nullopt},
      {QStringLiteral(".pendraleth/project.json"), std::nullopt},
      {QStringLiteral("章节内容/.git/config"), std::nullopt},
      {QStringLiteral("小说资料/.草稿.md"), std::nullopt},
      {QStringLiteral("node_modules/x.md"), std::nullopt},
      {QStringLiteral("章节内容/build/x.md"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(checkProjectRelativePath(c.path), c.expected) << c.path.toStdString();
}

TEST(ProjectPaths, ResolvedFilesStayInsideTheNovelAfterLinks) {
  test::TempHome home;
  const QString novel = home.root() + QStringLiteral("/works/长夜");
  test::writeAt(novel + QStringLiteral("/章节内容/第1章.md"), "x");
  test::writeAt(home.root() + QStringLiteral("/outside/secret.md"), "secret");
  ASSERT_TRUE(QFile::link(home.root() + QStringLiteral("/outside"), novel + QStringLiteral("/外链")));
  // Made before its target exists, which a symbolic link allows; the folder follows on the next
  // line. It stays inside the novel but leads into the hidden folder.
  ASSERT_TRUE(QFile::link(novel + QStringLiteral("/.pendraleth"), novel + QStringLiteral("/藏")));
  QDir().mkpath(novel + QStringLiteral("/.pendraleth"));

  EXPECT_EQ(resolveProjectFile(novel, QStringLiteral("章节内容/第1章.md")), novel + QStringLiteral("/章节内容/第1章.md"));
  // The file need not exist yet, so a new chapter can be resolved before it is written. The
  // trailing slash on the novel must not end up doubled in the result.
  EXPECT_EQ(resolveProjectFile(novel + u'/', QStringLiteral("章节内容/新章.md")), novel + QStringLiteral("/章节内容/新章.md"));
  // As text this path breaks no rule; only following the link shows that the file lies outside.
  // The next check is alike: no part written there starts with a dot, yet it ends up in
  // .pendraleth.
  EXPECT_FALSE(resolveProjectFile(novel, QStringLiteral("外链/secret.md")));
  EXPECT_FALSE(resolveProjectFile(novel, QStringLiteral("藏/session.json")));
  EXPECT_FALSE(resolveProjectFile(novel, QStringLiteral("../outside/secret.md")));
  EXPECT_EQ(relativeToProject(novel, novel + QStringLiteral("/章节内容/第1章.md")), QStringLiteral("章节内容/第1章.md"));
  // Starts with the novel's own path, so comparing prefixes alone would let it through. The novel
  // folder itself is no file in the novel either.
  EXPECT_FALSE(relativeToProject(novel, novel + QStringLiteral("/../x.md")));
  EXPECT_FALSE(relativeToProject(novel, novel));
}

TEST(PendingEdit, JsonOrderAndTolerantReading) {
  // The fields are set by position, with createdAt before the summary, whereas the JSON writes the
  // summary first.
  const PendingEdit e{QStringLiteral("章节内容/第1章.md"), QStringLiteral("旧"), QStringLiteral("新"),
                      *StoredTime::parse(QStringLiteral("2026-03-01T10:00:00.000250")), QString::fromUtf16(kAssistantEditSummary)};
  const Json j = e.toJson();
  EXPECT_EQ(keysOf(j), (QStringList{"relativePath", "before", "after", "summary", "createdAt"}));
  EXPECT_EQ(j["createdAt"], "2026-03-01T10:00:00.000250");
  const StoredTime readTime = *StoredTime::parse(QStringLiteral("2026-05-05T05:05:05.000"));
  // The time passed in is only a fallback: the entry has a readable createdAt of its own, and that
  // one is kept.
  EXPECT_EQ(PendingEdit::fromJson(j, readTime), e);
  // before, after and summary are absent and the time is unreadable, yet the edit is accepted,
  // with an empty before and the fallback time. Only the path cannot be replaced, so a numeric one
  // gives no edit.
  const auto loose = PendingEdit::fromJson(parse(R"({"relativePath":"a.md","createdAt":"不是时间"})"), readTime);
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->before, QString());
  EXPECT_EQ(loose->createdAt, readTime);
  EXPECT_FALSE(PendingEdit::fromJson(parse(R"({"relativePath":3})"), readTime));
  EXPECT_FALSE(PendingEdit::fromJson(parse(R"(5)"), readTime));
}

TEST(ProjectPackageManifest, EveryKeyIsRequired) {
  ProjectPackageManifest m;
  m.exportedAt = *StoredTime::parse(QStringLiteral("2026-03-01T00:00:00Z"));
  m.files.append(ProjectPackageFile{QStringLiteral("章节内容/第1章.md"), QStringLiteral("ab"), 3, QStringLiteral("documents")});
  const auto back = ProjectPackageManifest::fromJson(m.toJson());
  ASSERT_TRUE(back.isSuccess());
  EXPECT_EQ(back.value(), m);
  Json missing = m.toJson();
  // A single key missing from one file entry is enough to refuse the whole manifest.
  missing["files"][0].erase("size");
  EXPECT_TRUE(ProjectPackageManifest::fromJson(missing).isFailure());
  // Starts again from the full manifest, so that the missing list is the only fault.
  Json noFiles = m.toJson();
  noFiles.erase("files");
  EXPECT_TRUE(ProjectPackageManifest::fromJson(noFiles).isFailure());
}
