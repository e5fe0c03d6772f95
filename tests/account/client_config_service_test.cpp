/*
 * Checks how server configuration is accepted, stored and read back, with and without a public key
 * to verify it. A service fetches from the loopback fake and writes its file; further services on
 * the same home then load that file, which stands for a restart. Between the two steps some tests
 * change the file to see what is still believed. A signature covers the payload, while an unsigned
 * file is guarded by an integrity tag. The filings parser is also tested alone.
 */
#include "account/client_config_service.h"

#include "account_fake.h"
#include "log_capture.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>
#include <sodium.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Plays the server's signing side with a fresh key pair, so a signature is valid only for a
// service given this signer's public key.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  Signer() {
    // sodium_init returns 0 the first time and 1 when the library is already initialised; only a
    // negative result is a failure. It has to run before the keys are made.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  QString publicHex() const { return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(pk), sizeof pk).toHex()); }
  // The signature covers the prefix and payload as signedMessageBytes joins them, and the payload
  // is sent as the very string that was signed. Parsing and writing it again could change its
  // bytes and break the signature.
  Json block(const std::string& payload, const QString& prefix) const {
    const QByteArray msg = signedMessageBytes(QString::fromStdString(payload), prefix);
    unsigned char sig[crypto_sign_BYTES];
    // The length output may be null because a detached signature has the fixed size
    // crypto_sign_BYTES.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.constData()), msg.size(), sk);
    Json b = Json::object();
    b["payload"] = payload;
    b["signature"] = QByteArray(reinterpret_cast<const char*>(sig), sizeof sig).toHex().toStdString();
    return b;
  }
};

ClientConfigService::Trust trust(const QString& key) {
  ClientConfigService::Trust t;
  t.publicKeyHex = key;
  t.allow = {{}, {QStringLiteral(".example.cn")}};
  return t;
}

const std::string kPayload = R"({"client":{"api_base":"https://eu.example.cn/api/v1/","min_build":"120"},"limits":{"max_devices_per_user":4}})";

}  // namespace

TEST(ClientConfigService, ASignedAnswerMovesTheBaseAndSurvivesARestart) {
  TempHome home;
  AccountFake fake;
  Signer signer;
  QNetworkAccessManager network;
  Json data = Json::object();
  data["sig"] = signer.block(kPayload, clientConfigPrefix());
  data["api_base"] = "https://other.example.cn";  // outside the signed payload: ignored
  fake.script("/client/config", {200, envelopeOk(data)});
  ClientConfigService service(home.appSupport(), &network, trust(signer.publicHex()));
  runTask(service.fetch(fake.base()));
  EXPECT_EQ(service.apiBaseOverride(), QStringLiteral("https://eu.example.cn/api/v1"));
  EXPECT_EQ(service.maxDevicesPerUser(), 4);
  EXPECT_EQ(service.minimumBuild(), QStringLiteral("120"));
  ASSERT_TRUE(QFile::exists(service.file()));

  // Loading needs no network manager; the signed block in the file is verified again with the same
  // key.
  ClientConfigService again(home.appSupport(), nullptr, trust(signer.publicHex()));
  runTask(again.load());
  EXPECT_EQ(again.apiBaseOverride(), QStringLiteral("https://eu.example.cn/api/v1"));

  // A file whose signed block was changed is thrown away with a notice.
  LogCapture log;
  QFile f(service.file());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray text = f.readAll();
  f.close();
  // The changed host still ends in .example.cn, so the allow list would accept it and only the
  // signature can give the edit away.
  text.replace("eu.example.cn", "ev.example.cn");
  // This path is relative to the temporary home and must name the same file as service.file(), or
  // the edit would go unread.
  home.writeFile(QStringLiteral(".local/share/com.pendraleth/Pendraleth/client_config.json"), text);
  ClientConfigService tampered(home.appSupport(), nullptr, trust(signer.publicHex()));
  runTask(tampered.load());
  EXPECT_FALSE(tampered.apiBaseOverride());
  EXPECT_TRUE(log.contains(QStringLiteral("signature_mismatch")));
}

// The same content arrives here as plain data without a signature. The device limit is taken, but
// the server address and the minimum build are not, since nothing vouches for them.
TEST(ClientConfigService, WithoutATrustAnchorNoOverrideIsEverApplied) {
  TempHome home;
  AccountFake fake;
  QNetworkAccessManager network;
  LogCapture log;
  fake.script("/client/config", {200, envelopeOk(Json::parse(kPayload))});
  ClientConfigService service(home.appSupport(), &network, trust(QString()));
  runTask(service.fetch(fake.base()));
  EXPECT_FALSE(service.apiBaseOverride());
  EXPECT_EQ(service.maxDevicesPerUser(), 4);
  EXPECT_EQ(service.minimumBuild(), QString());
  EXPECT_TRUE(log.contains(QStringLiteral("没有验过签的 api_base 不采用")));

  // The stored file keeps its tag; an edit of it drops what it held.
  ClientConfigService reread(home.appSupport(), nullptr, trust(QString()));
  runTask(reread.load());
  EXPECT_EQ(reread.maxDevicesPerUser(), 4);
  QFile f(service.file());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray text = f.readAll();
  f.close();
  // Relies on the stored form: the key is max_devices, not the server's max_devices_per_user, and
  // there is no space after the colon. If either changed, the replacement would find nothing and
  // the file would load as valid.
  text.replace("\"max_devices\":4", "\"max_devices\":9");
  home.writeFile(QStringLiteral(".local/share/com.pendraleth/Pendraleth/client_config.json"), text);
  ClientConfigService edited(home.appSupport(), nullptr, trust(QString()));
  runTask(edited.load());
  // Neither 9 nor the former 4 is used: a tag that does not match discards the value.
  EXPECT_FALSE(edited.maxDevicesPerUser());
  EXPECT_TRUE(log.contains(QStringLiteral("完整性标记对不上")));
}

// The filing numbers have come under several key spellings; the first
// non-blank value of a field's keys wins, trimmed.
TEST(Filings, ReadsEveryKnownSpellingAndSkipsWhatHasNoName) {
  // icp is blank, so icpNo is used and trimmed. Of the six models, the empty string, the number 7
  // and the object without a name are skipped, which leaves three.
  const Json value = Json::parse(R"({
    "icp": "  ", "icpNo": " 京ICP备1号 ",
    "app_icp": "京ICP备1号-2A",
    "policeRecordNo": "京公网安备2号",
    "algorithmFiling": "网信算备3号",
    "models": ["  模型甲 ", "", 7, {"title": "模型乙", "recordNo": "B-2", "remark": "已备案"},
               {"filingNo": "no name"}, {"modelName": "模型丙"}]
  })");
  const Filings f = Filings::parse(&value);
  EXPECT_EQ(f.icp, QStringLiteral("京ICP备1号"));
  EXPECT_EQ(f.appIcp, QStringLiteral("京ICP备1号-2A"));
  EXPECT_EQ(f.police, QStringLiteral("京公网安备2号"));
  EXPECT_EQ(f.algorithm, QStringLiteral("网信算备3号"));
  const QList<ModelFiling> models{{QStringLiteral("模型甲"), {}, {}},
                                  {QStringLiteral("模型乙"), QStringLiteral("B-2"), QStringLiteral("已备案")},
                                  {QStringLiteral("模型丙"), {}, {}}};
  EXPECT_EQ(f.models, models);

  // A bare string, a list, null and an object with only blank values all count as no filings.
  // fromJsonOrNull turns that into no value, so callers need not test for an empty one.
  for (const char* text : {R"("京ICP备1号")", "[]", "null", R"({"icp":"  ","models":[""]})"}) {
    const Json other = Json::parse(text);
    EXPECT_TRUE(Filings::parse(&other).isEmpty()) << text;
    EXPECT_FALSE(Filings::fromJsonOrNull(&other)) << text;
  }
  EXPECT_FALSE(Filings::fromJsonOrNull(nullptr));
}

// Filings arrive with the configuration, survive a restart through the
// tagged file, are not replaced by an empty delivery and are dropped with a
// file that was edited.
TEST(ClientConfigService, FilingsAreTakenStoredAndDroppedWithAnEditedFile) {
  TempHome home;
  AccountFake fake;
  QNetworkAccessManager network;
  LogCapture log;
  // Unsigned, and spelled with icpNumber and no, two more of the accepted keys.
  Json data = Json::parse(R"({"client":{"filings":{"icpNumber":"京ICP备1号","models":[{"name":"模型甲","no":"A-1"}]}}})");
  fake.script("/client/config", {200, envelopeOk(data)});
  ClientConfigService service(home.appSupport(), &network, trust(QString()));
  runTask(service.fetch(fake.base()));
  ASSERT_TRUE(service.filings());
  EXPECT_EQ(service.filings()->icp, QStringLiteral("京ICP备1号"));
  // value(0) gives a default model when the list is empty, so a missing entry fails the comparison
  // instead of ending the run.
  EXPECT_EQ(service.filings()->models.value(0).filingNo, QStringLiteral("A-1"));

  // An answer whose filings are all blank leaves the ones in force.
  EXPECT_FALSE(service.apply(Json::parse(R"({"filings":{"icp":" ","models":[]}})"), std::nullopt, false));
  // apply returned false, so a delivery without content neither reports a change nor clears
  // anything.
  EXPECT_EQ(service.filings()->icp, QStringLiteral("京ICP备1号"));

  ClientConfigService reread(home.appSupport(), nullptr, trust(QString()));
  runTask(reread.load());
  EXPECT_EQ(reread.filings(), service.filings());

  QFile f(service.file());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Read before the file is overwritten below. The last step edits these bytes, which still carry
  // the original tag.
  QByteArray text = f.readAll();
  f.close();
  const QString stored = QStringLiteral(".local/share/com.pendraleth/Pendraleth/client_config.json");

  // A file written before the tag existed is read field by field, with a notice.
  auto untagged = parseJson(text);
  ASSERT_TRUE(untagged);
  // Only the tag goes; the values stay. A missing tag is tolerated, unlike a wrong one.
  untagged->erase("mac");
  home.writeFile(stored, dumpJson(*untagged));
  ClientConfigService old(home.appSupport(), nullptr, trust(QString()));
  runTask(old.load());
  EXPECT_EQ(old.filings(), service.filings());
  EXPECT_TRUE(log.contains(QStringLiteral("没有完整性标记")));

  // The tag was computed over A-1, so it no longer fits, and the filings are dropped as a whole,
  // not just the altered number.
  text.replace("A-1", "A-9");
  home.writeFile(stored, text);
  ClientConfigService edited(home.appSupport(), nullptr, trust(QString()));
  runTask(edited.load());
  EXPECT_FALSE(edited.filings());
  EXPECT_TRUE(log.contains(QStringLiteral("完整性标记对不上")));
}
