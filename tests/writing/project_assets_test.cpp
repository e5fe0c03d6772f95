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

const QString kId = QStringLiteral("novel-9");

class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = home.root() + QStringLiteral("/novel");
    QDir().mkpath(root);
    registry = std::make_shared<test::FakeRegistry>();
    registry->add(kId, root);
    protocol = std::make_shared<MutationProtocol>(registry);
    repo = std::make_unique<ProjectAssetRepository>(protocol, registry);
  }
  QString file() const { return root + QStringLiteral("/.project_meta/assets.json"); }
  int journalSize() const { return int(journalLines(root + QStringLiteral("/.pendraleth/mutations/events.jsonl")).size()); }

  test::TempHome home;
  QString root;
  std::shared_ptr<test::FakeRegistry> registry;
  std::shared_ptr<MutationProtocol> protocol;
  std::unique_ptr<ProjectAssetRepository> repo;
};

}  // namespace

TEST_F(AssetsTest, ANewNovelGetsTheFiveDefaultsAtRevisionOneThroughTheProtocol) {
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
  EXPECT_EQ(journalSize(), 4);
  EXPECT_EQ(repo->load(kId).value().revision, 1);

  // Complete registries are not written again.
  ASSERT_TRUE(repo->ensureInitializedNow(kId).isSuccess());
  EXPECT_EQ(journalSize(), 4);
}

TEST_F(AssetsTest, AStaleRevisionIsRefusedAndLeavesTheFileAlone) {
  QList<ProjectAsset> assets = repo->ensureInitializedNow(kId).value();
  assets[0].state = ProjectAssetState::editable;
  ASSERT_TRUE(repo->writeNow(kId, assets, 1).isSuccess());
  const QByteArray atTwo = test::readBytes(file());
  EXPECT_EQ(repo->load(kId).value().revision, 2);
  assets[1].state = ProjectAssetState::failed;
  const VoidResult stale = test::runTask(repo->write(kId, assets, 1));
  ASSERT_TRUE(stale.isFailure());
  EXPECT_EQ(stale.errorOrNull()->message(),
            QStringLiteral("REVISION_CONFLICT: .project_meta/assets.json expected revision=1 actual=2"));
  EXPECT_EQ(test::readBytes(file()), atTwo);
  EXPECT_EQ(repo->load(kId).value().assets[0].state, ProjectAssetState::editable);
}

TEST_F(AssetsTest, OlderLayoutsAndBrokenFilesAreTakenOver) {
  // A legacy folder alone moves over whole.
  QDir().mkpath(root + QStringLiteral("/project_meta"));
  Json plain = Json::object({{"assets", Json::array({ProjectAsset::defaultFor(kId, ProjectAssetType::outline).toJson()})}});
  test::writeBytes(root + QStringLiteral("/project_meta/assets.json"), dumpJson(plain, 2));
  const auto loaded = repo->load(kId);
  ASSERT_TRUE(loaded.isSuccess());
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/project_meta")));
  ASSERT_EQ(loaded.value().assets.size(), 1);  // an older plain registry reads as its payload
  EXPECT_EQ(loaded.value().revision, 0);

  // With both folders, only the missing files move.
  QDir().mkpath(root + QStringLiteral("/project_meta"));
  test::writeBytes(root + QStringLiteral("/project_meta/assets.json"), "legacy copy");
  test::writeBytes(root + QStringLiteral("/project_meta/notes.json"), "{}");
  ASSERT_TRUE(repo->load(kId).isSuccess());
  EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/.project_meta/notes.json")));
  EXPECT_EQ(test::readBytes(root + QStringLiteral("/project_meta/assets.json")), QByteArray("legacy copy"));

  // A broken registry counts as absent and is replaced by the defaults.
  test::writeBytes(file(), "{\"assets\": [trunc");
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
  test::writeBytes(root + QStringLiteral("/小说资料/人物库.md"), "  林舟，剑客。 ");
  test::writeBytes(root + QStringLiteral("/章节内容/第7章.md"), "第七章");
  test::writeBytes(home.root() + QStringLiteral("/secret.md"), "outside");
  QList<ProjectAsset> assets = repo->ensureInitializedNow(kId).value();
  assets[2].storagePath = QStringLiteral("../secret.md");  // a hand-edited registry
  ASSERT_TRUE(repo->writeNow(kId, assets, 1).isSuccess());

  const auto snapshot = loadCreationAssets(*repo, {kId, root, std::nullopt}, [](const QString&) {
    return std::optional<LastChapterRef>(LastChapterRef{QStringLiteral("第7章.md"), QStringLiteral("章节内容/第7章.md"), 7});
  });
  ASSERT_TRUE(snapshot.isSuccess());
  EXPECT_EQ(snapshot.value().assets[4].title, QStringLiteral("第7章.md"));
  EXPECT_EQ(snapshot.value().assets[4].storagePath, QStringLiteral("章节内容/第7章.md"));
  EXPECT_EQ(snapshot.value().fileState(ProjectAssetType::protagonist), (AssetFileState{true, 6}));
  EXPECT_EQ(snapshot.value().fileState(ProjectAssetType::firstChapter), (AssetFileState{true, 3}));
  EXPECT_EQ(snapshot.value().fileState(ProjectAssetType::worldRules), (AssetFileState{false, 0}));
  EXPECT_EQ(snapshot.value().fileState(ProjectAssetType::outline), (AssetFileState{false, 0}));
}
