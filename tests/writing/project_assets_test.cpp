// The creation assets registry on a real novel folder, written through the
// protocol.
#include "protocol_support.h"
#include "qt_wait.h"
#include "temp_home.h"

#include "writing/protocol/project_assets.h"

#include <QDir>

using namespace pnd;
using pnd::test::journalLines;

namespace {

// Several expected texts below spell this id out, such as asset:novel-9:protagonist, so they must
// change with it.
const QString kId = QStringLiteral("novel-9");

// Gives each test a fresh novel folder under a temporary home, with a registry in memory that maps
// kId to it. Nothing is initialized here: a test either calls ensureInitialized or lays its own
// files down first, and that choice decides which revision it starts from.
class AssetsTest : public ::testing::Test {
 protected:
  // The protocol and the repository share one registry, so both resolve kId to the same root.
  void SetUp() override {
    root = home.root() + QStringLiteral("/novel");
    QDir().mkpath(root);
    registry = std::make_shared<test::FakeRegistry>();
    registry->add(kId, root);
    protocol = std::make_shared<MutationProtocol>(registry);
    repo = std::make_unique<ProjectAssetRepository>(protocol, registry);
  }
  QString file() const { return root + QStringLiteral("/.project_meta/assets.json"); }
  // A journal that does not exist yet counts as 0 lines, because readBytes returns no bytes and
  // journalLines drops the empty last piece.
  int journalSize() const { return int(journalLines(root + QStringLiteral("/.pendraleth/mutations/events.jsonl")).size()); }

  // Members are destroyed in reverse order, so the home declared first outlives the repository and
  // the protocol that work inside it.
  test::TempHome home;
  QString root;
  std::shared_ptr<test::FakeRegistry> registry;
  std::shared_ptr<MutationProtocol> protocol;
  std::unique_ptr<ProjectAssetRepository> repo;
};

}  // namespace

TEST_F(AssetsTest, ANewNovelGetsTheFiveDefaultsAtRevisionOneThroughTheProtocol) {
  // With no registry file on disk the first write lands at revision 1. That number belongs to the
  // whole registry; each record has a revision of its own, which is still 0 in the stored text
  // checked below.
  const auto assets = test::runTask(repo->ensureInitialized(kId));
  ASSERT_TRUE(assets.isSuccess()) << assets.errorOrNull()->message().toStdString();
  ASSERT_EQ(assets.value().size(), 5);
  EXPECT_EQ(assets.value()[0], ProjectAsset::defaultFor(kId, ProjectAssetType::protagonist));
  EXPECT_EQ(assets.value()[4].storagePath, QStringLiteral("章节内容/第1章.md"));
  EXPECT_EQ(assets.value()[4].id, QStringLiteral("asset:novel-9:firstChapter"));

  const QString text = QString::fromUtf8(test::readBytes(file()));
  const CanonicalEnvelope env = CanonicalEnvelope::parse(text);
  EXPECT_EQ(env.revision, 1);
  EXPECT_EQ(text, env.canonicalText());  // canonical: sorted keys, no white space
  EXPECT_TRUE(text.startsWith(QStringLiteral("{\"content_hash\":\"")));
  EXPECT_TRUE(text.contains(QStringLiteral("{\"id\":\"asset:novel-9:protagonist\",\"projectId\":\"novel-9\",\"revision\":0,"
                                           "\"source\":\"user\",\"state\":\"notStarted\",\"storagePath\":")));
  // One change leaves four journal lines, the same count per change that writeSyntheticJournal
  // lays down: proposal, approval, intent and receipt. A second write would bring the count to 8.
  EXPECT_EQ(journalSize(), 4);
  EXPECT_EQ(repo->load(kId).value().revision, 1);

  // Complete registries are not written again.
  ASSERT_TRUE(repo->ensureInitializedNow(kId).isSuccess());
  EXPECT_EQ(journalSize(), 4);
}

TEST_F(AssetsTest, AStaleRevisionIsRefusedAndLeavesTheFileAlone) {
  QList<ProjectAsset> assets = repo->ensureInitializedNow(kId).value();
  assets[0].state = ProjectAssetState::editable;
  // The number passed is the revision the caller last read, not the one to be written: 1 matches
  // the file, and the write makes it 2.
  ASSERT_TRUE(repo->writeNow(kId, assets, 1).isSuccess());
  const QByteArray atTwo = test::readBytes(file());
  EXPECT_EQ(repo->load(kId).value().revision, 2);
  assets[1].state = ProjectAssetState::failed;
  // The list in hand is newer than the file, but it still names revision 1 while the file is at 2,
  // so its change to the second entry must not land.
  const VoidResult stale = test::runTask(repo->write(kId, assets, 1));
  ASSERT_TRUE(stale.isFailure());
  EXPECT_EQ(stale.errorOrNull()->message(),
            QStringLiteral("REVISION_CONFLICT: .project_meta/assets.json expected revision=1 actual=2"));
  EXPECT_EQ(test::readBytes(file()), atTwo);
  // The first write's change survives and was not undone by the refused one.
  EXPECT_EQ(repo->load(kId).value().assets[0].state, ProjectAssetState::editable);
}

TEST_F(AssetsTest, OlderLayoutsAndBrokenFilesAreTakenOver) {
  // A legacy folder alone moves over whole.
  QDir().mkpath(root + QStringLiteral("/project_meta"));
  // This text has no envelope around it, so there is no stored revision to read and load reports
  // 0.
  Json plain = Json::object({{"assets", Json::array({ProjectAsset::defaultFor(kId, ProjectAssetType::outline).toJson()})}});
  test::writeBytes(root + QStringLiteral("/project_meta/assets.json"), dumpJson(plain, 2));
  // Loading is not a pure read: it moves the legacy folder to its new name before it reads the
  // registry.
  const auto loaded = repo->load(kId);
  ASSERT_TRUE(loaded.isSuccess());
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/project_meta")));
  ASSERT_EQ(loaded.value().assets.size(), 1);  // an older plain registry reads as its payload
  EXPECT_EQ(loaded.value().revision, 0);

  // With both folders, only the missing files move.
  QDir().mkpath(root + QStringLiteral("/project_meta"));
  // The move above already put an assets.json in the new folder, so this copy must stay where it
  // is, while notes.json has no counterpart there and moves.
  test::writeBytes(root + QStringLiteral("/project_meta/assets.json"), "legacy copy");
  test::writeBytes(root + QStringLiteral("/project_meta/notes.json"), "{}");
  ASSERT_TRUE(repo->load(kId).isSuccess());
  EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/.project_meta/notes.json")));
  EXPECT_EQ(test::readBytes(root + QStringLiteral("/project_meta/assets.json")), QByteArray("legacy copy"));

  // A broken registry counts as absent and is replaced by the defaults.
  test::writeBytes(file(), "{\"assets\": [trunc");
  // Text that isn't JSON counts as no registry, so the defaults start again at revision 1. A
  // registry that parses but holds a bad record is treated differently, as
  // ABadRecordFailsTheReadAndTheRegistryIsNotOverwritten shows.
  const auto init = repo->ensureInitializedNow(kId);
  ASSERT_TRUE(init.isSuccess()) << init.errorOrNull()->message().toStdString();
  EXPECT_EQ(CanonicalEnvelope::parse(QString::fromUtf8(test::readBytes(file()))).revision, 1);

  const auto unknown = repo->ensureInitializedNow(QStringLiteral("nobody"));
  ASSERT_TRUE(unknown.isFailure());
  EXPECT_TRUE(unknown.errorOrNull()->message().endsWith(QStringLiteral("Project not found: nobody")));
}

TEST_F(AssetsTest, CreationAssetsFollowTheLastChapterAndTheFilesOnDisk) {
  QDir().mkpath(root + QStringLiteral("/小说资料"));
  QDir().mkpath(root + QStringLiteral("/章节内容"));
  // The count expected below is 6: the two leading spaces and the trailing one are left out, and
  // characters are counted, not the 18 UTF-8 bytes.
  test::writeBytes(root + QStringLiteral("/小说资料/人物库.md"), "  林舟，剑客。 ");
  test::writeBytes(root + QStringLiteral("/章节内容/第7章.md"), "第七章");
  // This file sits beside the novel folder, so ../secret.md names something that really exists.
  // Without it, a refused path could not be told from a missing file.
  test::writeBytes(home.root() + QStringLiteral("/secret.md"), "outside");
  QList<ProjectAsset> assets = repo->ensureInitializedNow(kId).value();
  assets[2].storagePath = QStringLiteral("../secret.md");  // a hand-edited registry
  // The registry stores the path as given; it is loadCreationAssets that must keep from reading
  // outside the root.
  ASSERT_TRUE(repo->writeNow(kId, assets, 1).isSuccess());

  // The callback stands in for the search for the last chapter. Its answer replaces the title and
  // path of the firstChapter entry in the snapshot.
  const auto snapshot = loadCreationAssets(*repo, {kId, root, std::nullopt}, [](const QString&) {
    return std::optional<LastChapterRef>(LastChapterRef{QStringLiteral("第7章.md"), QStringLiteral("章节内容/第7章.md"), 7});
  });
  ASSERT_TRUE(snapshot.isSuccess());
  EXPECT_EQ(snapshot.value().assets[4].title, QStringLiteral("第7章.md"));
  EXPECT_EQ(snapshot.value().assets[4].storagePath, QStringLiteral("章节内容/第7章.md"));
  EXPECT_EQ(snapshot.value().fileState(ProjectAssetType::protagonist), (AssetFileState{true, 6}));
  // The default path, 第1章.md, was not created here, so a size of 3 can only come from 第7章.md.
  EXPECT_EQ(snapshot.value().fileState(ProjectAssetType::firstChapter), (AssetFileState{true, 3}));
  EXPECT_EQ(snapshot.value().fileState(ProjectAssetType::worldRules), (AssetFileState{false, 0}));
  EXPECT_EQ(snapshot.value().fileState(ProjectAssetType::outline), (AssetFileState{false, 0}));
}

TEST(AssetRecord, FieldsReadStrictlyWithTheirDefaults) {
  Json full = ProjectAsset::defaultFor(kId, ProjectAssetType::worldRules).toJson();
  EXPECT_EQ(ProjectAsset::fromJson(full).value(), ProjectAsset::defaultFor(kId, ProjectAssetType::worldRules));

  // Source, state and revision may be missing and then take their defaults.
  Json bare = full;
  bare.erase("source");
  bare.erase("state");
  bare.erase("revision");
  // A local time of 16:05:09.5 at +08:00 is 08:05:09.5 in UTC, and the fraction is padded to three
  // digits.
  bare["updatedAt"] = "2025-03-01T16:05:09.5+08:00";
  const MutationResult<ProjectAsset> read = ProjectAsset::fromJson(bare);
  ASSERT_TRUE(read.isSuccess()) << read.errorOrNull()->message().toStdString();
  EXPECT_EQ(read.value().source, ProjectAssetSource::user);
  EXPECT_EQ(read.value().state, ProjectAssetState::notStarted);
  EXPECT_EQ(read.value().revision, 0);
  EXPECT_EQ(read.value().updatedAt, QStringLiteral("2025-03-01T08:05:09.500Z"));  // written back in UTC

  // Each of these breaks one rule of the record.
  const std::pair<const char*, Json> broken[] = {
      {"id", Json()},                   {"projectId", Json(7)},
      {"type", Json("hero")},           {"title", Json::array()},
      {"storagePath", Json()},          {"updatedAt", Json("yesterday")},
      {"revision", Json("3")},          {"revision", Json(1.5)},
      {"source", Json("robot")},        {"state", Json("running")},
      {"state", Json(2)},
  };
  for (const auto& [key, value] : broken) {
    Json bad = full;
    // A null in the table means the field is removed, not set to null. Each case starts from a
    // fresh copy of the full record, so exactly one rule is broken at a time.
    if (value.is_null()) {
      bad.erase(key);
    } else {
      bad[key] = value;
    }
    const MutationResult<ProjectAsset> failed = ProjectAsset::fromJson(bad);
    ASSERT_TRUE(failed.isFailure()) << key << " = " << value.dump();
    EXPECT_TRUE(failed.errorOrNull()->message().startsWith(QStringLiteral("创作资产记录读不出来："))) << key;
  }
  EXPECT_TRUE(ProjectAsset::fromJson(Json::array()).isFailure());
}

TEST_F(AssetsTest, ABadRecordFailsTheReadAndTheRegistryIsNotOverwritten) {
  // One bad record is enough to fail the whole read, even next to a good one. Skipping it would
  // let the next write drop it from the file for good.
  const Json good = ProjectAsset::defaultFor(kId, ProjectAssetType::outline).toJson();
  Json badState = good;
  badState["state"] = "running";
  const Json lists[] = {
      Json::array({good, badState}),
      Json::array({good, 42}),
  };
  // The registry was not initialized in this test, and writeBytes does not create folders.
  QDir().mkpath(root + QStringLiteral("/.project_meta"));
  for (const Json& list : lists) {
    // The envelope itself is well formed, so the failure can come only from the record inside.
    const QByteArray text =
        CanonicalEnvelope::make(3, Json::object({{"assets", list}})).canonicalText().toUtf8();
    test::writeBytes(file(), text);
    EXPECT_TRUE(repo->load(kId).isFailure()) << list.dump();
    const auto init = repo->ensureInitializedNow(kId);
    EXPECT_TRUE(init.isFailure()) << list.dump();
    EXPECT_EQ(test::readBytes(file()), text);  // not replaced by the defaults
  }
  // No list, or something else than a list, reads as none.
  EXPECT_TRUE(ProjectAssetRepository::parseAssets(Json::object()).value().isEmpty());
  EXPECT_TRUE(ProjectAssetRepository::parseAssets(Json::object({{"assets", "x"}})).value().isEmpty());
}

TEST_F(AssetsTest, UpdatingOneAssetChecksTheRevisionAndTheId) {
  ASSERT_TRUE(repo->ensureInitializedNow(kId).isSuccess());  // registry at revision 1
  // This copy keeps record revision 0 through the test, since update returns the stored record
  // instead of changing its argument.
  ProjectAsset world = repo->load(kId).value().assets[1];
  world.state = ProjectAssetState::editable;
  world.source = ProjectAssetSource::ai;
  // The second argument is the registry's revision. The update raises both counters on their own:
  // the record goes from 0 to 1 and the registry from 1 to 2.
  const MutationResult<ProjectAsset> first = test::runTask(repo->update(world, 1));
  ASSERT_TRUE(first.isSuccess()) << first.errorOrNull()->message().toStdString();
  EXPECT_EQ(first.value().revision, 1);
  EXPECT_TRUE(first.value().updatedAt.endsWith(u'Z'));
  EXPECT_NE(first.value().updatedAt, QStringLiteral("1970-01-01T00:00:00.000Z"));
  const ProjectAssetsLoad after = repo->load(kId).value();
  EXPECT_EQ(after.revision, 2);
  EXPECT_EQ(after.assets[1], first.value());  // in its place
  EXPECT_EQ(after.assets[0], ProjectAsset::defaultFor(kId, ProjectAssetType::protagonist));
  const QByteArray atTwo = test::readBytes(file());

  world.title = QStringLiteral("旧的");
  // The message here names only assets.json, unlike the one from write, which gives the
  // project-relative path; callers can tell the conflict by its kind instead.
  const MutationResult<ProjectAsset> stale = repo->updateNow(world, 1);
  ASSERT_TRUE(stale.isFailure());
  EXPECT_EQ(stale.errorOrNull()->message(), QStringLiteral("REVISION_CONFLICT: assets.json expected revision=1 actual=2"));
  EXPECT_EQ(stale.errorOrNull()->kind(), MutationErrorCode::revisionConflict);

  ProjectAsset ghost = world;
  ghost.id = QStringLiteral("asset:novel-9:ghost");
  // Revision 2 is current, so the unknown id is the only reason left for the failure.
  const MutationResult<ProjectAsset> missing = test::runTask(repo->update(ghost, 2));
  ASSERT_TRUE(missing.isFailure());
  EXPECT_EQ(missing.errorOrNull()->message(), QStringLiteral("Unknown project asset: asset:novel-9:ghost"));
  EXPECT_EQ(missing.errorOrNull()->code(), QStringLiteral("NOT_FOUND"));
  EXPECT_EQ(test::readBytes(file()), atTwo);  // neither wrote anything

  // The record is at 1 and the registry at 2, so passing the record's own revision here would be a
  // conflict. Afterwards they stand at 2 and 3.
  const MutationResult<ProjectAsset> second = repo->updateNow(first.value(), 2);
  ASSERT_TRUE(second.isSuccess());
  EXPECT_EQ(second.value().revision, 2);
  EXPECT_EQ(repo->load(kId).value().revision, 3);
}

// After a roll-back of the world rules document its entry becomes editable,
// written by AI, one revision on; the other entries stay as they were. A
// novel the registry does not know, or a registry with a record it cannot
// read, changes nothing and reaches the caller as nothing.
TEST_F(AssetsTest, TheWorldRulesRefreshAfterARollBack) {
  // The deleter does nothing because the fixture's unique_ptr still owns the repository; a normal
  // one would delete it twice. This pointer must not outlive the fixture.
  std::shared_ptr<const ProjectAssetRepository> shared(repo.get(), [](const ProjectAssetRepository*) {});
  const QList<ProjectAsset> before = repo->ensureInitializedNow(kId).value();
  test::runTask(refreshWorldRulesAsset(shared, kId));
  const ProjectAssetsLoad after = repo->load(kId).value();
  EXPECT_EQ(after.revision, 2);
  // The loop compares entries by index, so the sizes have to match before it runs.
  ASSERT_EQ(after.assets.size(), before.size());
  for (int i = 0; i < after.assets.size(); ++i) {
    const ProjectAsset& a = after.assets[i];
    if (a.type != ProjectAssetType::worldRules) {
      EXPECT_EQ(a, before[i]) << a.id.toStdString();
      continue;
    }
    EXPECT_EQ(a.state, ProjectAssetState::editable);
    EXPECT_EQ(a.source, ProjectAssetSource::ai);
    EXPECT_EQ(a.revision, 1);
    EXPECT_TRUE(a.updatedAt.endsWith(u'Z'));
  }

  // The registry is now at revision 2; these bytes are the reference for the calls that must
  // change nothing, and are put back later.
  const QByteArray stored = test::readBytes(file());
  test::runTask(refreshWorldRulesAsset(shared, QStringLiteral("novel-unknown")));
  EXPECT_EQ(test::readBytes(file()), stored);
  // A record the registry cannot read: the refresh leaves the file alone.
  Json badState = ProjectAsset::defaultFor(kId, ProjectAssetType::worldRules).toJson();
  badState["state"] = "running";
  const QByteArray unreadable =
      CanonicalEnvelope::make(5, Json::object({{"assets", Json::array({badState})}})).canonicalText().toUtf8();
  // Only the record's state is unreadable here, so a refresh that fell back to the defaults would
  // show as changed bytes.
  test::writeBytes(file(), unreadable);
  test::runTask(refreshWorldRulesAsset(shared, kId));
  EXPECT_EQ(test::readBytes(file()), unreadable);
  // The readable registry returns so that load can give a revision again. A null repository must
  // leave it at 2, where a write would have made it 3.
  test::writeBytes(file(), stored);
  test::runTask(refreshWorldRulesAsset(nullptr, kId));
  EXPECT_EQ(repo->load(kId).value().revision, 2);
}
