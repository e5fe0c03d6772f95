// Canonical envelopes and the file store on real folders, links included.
#include "protocol_support.h"
#include "temp_home.h"

#include "writing/protocol/canonical_file_store.h"
#include "writing/protocol/mutation_records.h"
#include "writing/protocol/protocol_primitives.h"

#include <QDir>
#include <QFile>

using namespace pnd;

namespace {

// Builds a novel folder and a sibling folder outside it under a temporary home, fills them with
// real files and links, and runs a CanonicalFileStore over them. The tests put their files in
// place first, then call make() and read, prepare or replace through the store, checking its
// results and, where writing is at stake, the disk itself. The envelope test needs no folder and
// stands outside the fixture; the file tests use envelopes as content whose hash and revision the
// store can check.
class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = home.root() + QStringLiteral("/novel");
    outside = home.root() + QStringLiteral("/elsewhere");
    QDir().mkpath(root);
    QDir().mkpath(outside);
  }
  // Creates the parent folders first, since opening a file for writing doesn't create them. It
  // takes bytes, not text, so each test chooses its own line endings.
  QString write(const QString& rel, const QByteArray& bytes) {
    const QString path = root + u'/' + rel;
    QDir().mkpath(QFileInfo(path).absolutePath());
    test::writeBytes(path, bytes);
    return path;
  }

  test::TempHome home;
  QString root, outside;
  CanonicalFileStore make() { return CanonicalFileStore(root, nullptr); }
};

}  // namespace

TEST(CanonicalEnvelopes, ParseOrSayWhyNot) {
  // The payload keys arrive as b, a; the canonical text sorts them, so the same payload gives the
  // same text whatever its key order.
  const CanonicalEnvelope good = CanonicalEnvelope::make(3, Json::parse(R"({"b":1,"a":"人"})"));
  EXPECT_EQ(good.canonicalText().toStdString(),
            "{\"content_hash\":\"" + good.contentHash.toStdString() + "\",\"payload\":{\"a\":\"人\",\"b\":1},\"revision\":3,\"schema_version\":1}");
  EXPECT_EQ(CanonicalEnvelope::parse(good.canonicalText()), good);
  // Readers accept any layout of the same object.
  EXPECT_EQ(CanonicalEnvelope::parse(QString::fromUtf8(dumpJson(good.toJson(), 2))), good);

  const QString hash = good.contentHash;
  // The rows show which fault is reported first. {"revision":1} lacks a hash and a payload as
  // well, yet the schema is what gets named. The last row pairs the hash of b=1 with a payload
  // where b=2, so every field is well formed and the hash comparison alone can catch it.
  const struct {
    QString text;
    QString message;
  } bad[] = {
      {QStringLiteral("[1]"), QStringLiteral("Canonical envelope must be a JSON object")},
      {QStringLiteral("not json"), QStringLiteral("Canonical envelope must be a JSON object")},
      {QStringLiteral(R"({"revision":1})"), QStringLiteral("Unsupported canonical schema: null")},
      {QStringLiteral(R"({"schema_version":2})"), QStringLiteral("Unsupported canonical schema: 2")},
      {QStringLiteral(R"({"schema_version":1,"revision":"1","content_hash":"x","payload":{}})"),
       QStringLiteral("Malformed canonical envelope")},
      {QStringLiteral(R"({"schema_version":1,"revision":3,"content_hash":"%1","payload":{"a":"人","b":2}})").arg(hash),
       QStringLiteral("Canonical payload hash mismatch")},
  };
  for (const auto& b : bad) {
    // ADD_FAILURE is reached when parse throws nothing; tryParseEnvelope must turn down the same
    // text without throwing.
    try {
      CanonicalEnvelope::parse(b.text);
      ADD_FAILURE() << b.text.toStdString();
    } catch (const RecordFormatError& e) {
      EXPECT_EQ(e.message(), b.message);
    }
    EXPECT_FALSE(CanonicalFileStore::tryParseEnvelope(b.text));
  }
}

TEST_F(FileStoreTest, LinksLeavingTheNovelAreRefusedEvenForNewFiles) {
  ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/linked")));
  test::writeBytes(outside + QStringLiteral("/secret.md"), "secret");
  ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.md"), root + QStringLiteral("/direct.md")));
  QDir().mkpath(root + QStringLiteral("/小说资料"));
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/小说资料"), root + QStringLiteral("/inner")));
  const CanonicalFileStore s = make();
  // linked/new/not-yet.md does not exist, so resolving the full path can't settle it; the link
  // above it must be followed. inner is a link too, but its target lies within root, so being a
  // link is no ground for refusal.
  const struct {
    QString path;
    bool outsideRoot;
  } cases[] = {
      {QStringLiteral("linked/secret.md"), true},
      {QStringLiteral("linked/new/not-yet.md"), true},
      {QStringLiteral("direct.md"), true},
      {QStringLiteral("inner/人物库.md"), false},
      {QStringLiteral("new-folder/deeper/第1章.md"), false},
      {QStringLiteral("小说资料\\人物库.md"), false},
      {QStringLiteral("../elsewhere/secret.md"), true},
      {QStringLiteral("/etc/passwd"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.isOutsideRoot(c.path), c.outsideRoot) << c.path.toStdString();
    const auto read = s.readVerified(c.path);
    if (c.outsideRoot) {
      ASSERT_TRUE(read.isFailure());
      EXPECT_EQ(read.errorOrNull()->message(), QStringLiteral("PATH_ESCAPE: ") + c.path);
      EXPECT_EQ(read.errorOrNull()->kind(), MutationErrorCode::pathEscape);
    } else {
      // None of these files exist, so NOT_FOUND shows that the path passed the root check and
      // failed later.
      ASSERT_TRUE(read.isFailure());
      EXPECT_EQ(read.errorOrNull()->code(), QStringLiteral("NOT_FOUND"));
    }
  }
  EXPECT_TRUE(s.prepare({QStringLiteral("t"), {{QStringLiteral("linked/x.md"), QStringLiteral("x"), {}, {}}}}).isFailure());
  // Looks in the link's target, where a write through linked/ would have landed.
  EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/x.md")));
}

TEST_F(FileStoreTest, ReadsEnvelopesByPayloadHashAndEverythingElseByText) {
  const CanonicalEnvelope env = CanonicalEnvelope::make(4, Json::parse(R"({"assets":[]})"));
  write(QStringLiteral(".project_meta/assets.json"), env.canonicalText().toUtf8());
  write(QStringLiteral(".pendraleth/project.json"), "{\r\n  \"name\": \"书\"\r\n}");
  write(QStringLiteral("章节内容/第1章.md"), "正文\r\n");
  const CanonicalFileStore s = make();

  const auto e = s.readVerified(QStringLiteral(".project_meta/assets.json"));
  ASSERT_TRUE(e.isSuccess());
  // For an envelope contentHash covers the payload, while textHash covers the whole file text,
  // revision included.
  EXPECT_EQ(e.value().contentHash, env.contentHash);
  EXPECT_EQ(e.value().revision, 4);
  EXPECT_EQ(e.value().textHash, contentHash(env.canonicalText()));
  // A plain JSON file is read like any text, so drift in it can be seen.
  const auto plain = s.readVerified(QStringLiteral(".pendraleth/project.json"));
  ASSERT_TRUE(plain.isSuccess());
  // The file holds \r\n, but the hash is taken over text with \n, so a change of line endings
  // alone doesn't count as drift.
  EXPECT_EQ(plain.value().contentHash, contentHash(QStringLiteral("{\n  \"name\": \"书\"\n}")));
  EXPECT_FALSE(plain.value().revision);
  const auto text = s.readVerified(QStringLiteral("章节内容/第1章.md"));
  ASSERT_TRUE(text.isSuccess());
  EXPECT_EQ(text.value().contentHash, contentHash(QStringLiteral("正文\n")));
}

TEST_F(FileStoreTest, PrepareChecksEveryWriteBeforeAnything) {
  const CanonicalEnvelope env = CanonicalEnvelope::make(2, Json::parse(R"({"assets":[]})"));
  write(QStringLiteral(".project_meta/assets.json"), env.canonicalText().toUtf8());
  write(QStringLiteral("b.md"), "old");
  const CanonicalFileStore s = make();
  // The third value of a write is the hash it expects and the fourth the revision; one left empty
  // is not checked. A missing file has revision null, not 0, so expecting 0 for new.json is a
  // conflict. For an envelope the expected hash is the payload hash.
  const struct {
    PlannedWrite write;
    QString message;  // empty: passes
  } cases[] = {
      {{QStringLiteral("new.json"), QStringLiteral("{}"), {}, 0}, QStringLiteral("REVISION_CONFLICT: new.json expected revision=0 actual=null")},
      {{QStringLiteral(".project_meta/assets.json"), {}, {}, 1},
       QStringLiteral("REVISION_CONFLICT: .project_meta/assets.json expected revision=1 actual=2")},
      {{QStringLiteral("b.md"), {}, QStringLiteral("abc"), {}},
       QStringLiteral("REVISION_CONFLICT: b.md expected=abc actual=") + contentHash(QStringLiteral("old"))},
      {{QStringLiteral(".project_meta/assets.json"), {}, env.contentHash, 2}, {}},
      {{QStringLiteral("b.md"), {}, contentHash(QStringLiteral("old")), {}}, {}},
  };
  for (const auto& c : cases) {
    const auto r = s.prepare({QStringLiteral("txn"), {c.write}});
    if (c.message.isEmpty()) {
      EXPECT_TRUE(r.isSuccess()) << c.write.path.toStdString();
    } else {
      ASSERT_TRUE(r.isFailure());
      EXPECT_EQ(r.errorOrNull()->message(), c.message);
      EXPECT_EQ(r.errorOrNull()->kind(), MutationErrorCode::revisionConflict);
    }
  }
  const auto sorted = s.prepare({QStringLiteral("txn"), {{QStringLiteral("z.md"), QStringLiteral("1"), {}, {}},
                                                         {QStringLiteral("a\\b.md"), QStringLiteral("2"), {}, {}}}});
  ASSERT_TRUE(sorted.isSuccess());
  EXPECT_EQ(sorted.value().writes[0].path, QStringLiteral("a/b.md"));
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/z.md")));
}

TEST_F(FileStoreTest, ReplaceWritesAtomicallyKeepsTheOldTextAndReadsBack) {
  write(QStringLiteral("章节内容/第1章.md"), "旧");
  const CanonicalFileStore s = make();
  const CanonicalEnvelope env = CanonicalEnvelope::make(1, Json::parse(R"({"assets":[]})"));
  const auto r = s.replaceAtomically({QStringLiteral("txn"),
                                      {{QStringLiteral("章节内容/第1章.md"), QStringLiteral("新\r\n")},
                                       {QStringLiteral(".project_meta/assets.json"), env.canonicalText()}}});
  ASSERT_TRUE(r.isSuccess());
  // The paths come back in the order given, though '.' sorts before '章'; the sorting seen in
  // prepare doesn't show here.
  EXPECT_EQ(r.value().affectedPaths,
            (QStringList{QStringLiteral("章节内容/第1章.md"), QStringLiteral(".project_meta/assets.json")}));
  // The hash is over the text with \n, while the disk keeps the \r\n it was given, so hashing the
  // raw bytes of the file would not match.
  EXPECT_EQ(r.value().contentHashes.value(QStringLiteral("章节内容/第1章.md")), contentHash(QStringLiteral("新\n")));
  EXPECT_EQ(r.value().contentHashes.value(QStringLiteral(".project_meta/assets.json")), env.contentHash);
  EXPECT_EQ(r.value().revisions.value(QStringLiteral(".project_meta/assets.json")), 1);
  // Asked with contains, because value() on a missing key returns a default that could pass for a
  // revision.
  EXPECT_FALSE(r.value().revisions.contains(QStringLiteral("章节内容/第1章.md")));
  EXPECT_EQ(test::readBytes(root + QStringLiteral("/章节内容/第1章.md")), QByteArray("新\r\n"));
  // The replaced text stays in .bak, and no .tmp is left once the new file is in place.
  EXPECT_EQ(test::readBytes(root + QStringLiteral("/章节内容/第1章.md.bak")), QByteArray("旧"));
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/章节内容/第1章.md.tmp")));
}
