/*
 * Checks two consent records kept as JSON files, one for the agreed privacy version and one for
 * the adult confirmation. Each test writes a file under a temporary home, loads a store from it,
 * records through the store and reads the file back. The stores outlive a test, so each test ends
 * with resetForTest.
 */
#include "account/consent_stores.h"
#include "core/json.h"

#include "log_capture.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {
Json readJson(const QString& path) {
  QFile f(path);
  // With exceptions off, broken text parses to a discarded value instead of throwing here.
  f.open(QIODevice::ReadOnly);
  return Json::parse(f.readAll().toStdString(), nullptr, false);
}
}  // namespace

TEST(ConsentRecords, PrivacyVersionsAreTrimmedReplacedAndKeepOtherTypes) {
  TempHome home;
  const QString path = home.writeFile(
      QStringLiteral("support/privacy_policy_consent.json"),
      R"({"schemaVersion":1,"agreed":{"privacy":" A ","terms":"t1"},"agreedAt":{"terms":"2026-01-01T00:00:00Z"}})");
  PrivacyConsentStore* s = runTask(PrivacyConsentStore::load(path));
  EXPECT_EQ(&PrivacyConsentStore::instance(), s);
  // The stored version has blanks around it and still matches A, so it is trimmed on load.
  EXPECT_TRUE(s->hasAgreedPrivacy(QStringLiteral("A")));
  EXPECT_FALSE(s->hasAgreedPrivacy(QString()));
  // Only the privacy entry is replaced. The terms version and its date share the file and must
  // survive the rewrite.
  runTask(s->recordPrivacy(QStringLiteral(" B ")));
  const Json o = readJson(path);
  EXPECT_EQ(o["schemaVersion"], 1);
  EXPECT_EQ(o["agreed"]["privacy"], "B");
  EXPECT_EQ(o["agreed"]["terms"], "t1");
  EXPECT_EQ(o["agreedAt"]["terms"], "2026-01-01T00:00:00Z");
  EXPECT_TRUE(o["agreedAt"]["privacy"].get<std::string>().back() == 'Z');

  // An array where an object belongs loads as no agreement, as does the broken text below.
  home.writeFile(QStringLiteral("support/privacy_policy_consent.json"), R"({"agreed":["privacy"]})");
  EXPECT_EQ(runTask(PrivacyConsentStore::load(path))->agreedPrivacyVersion(), QString());
  LogCapture log;
  home.writeFile(QStringLiteral("support/privacy_policy_consent.json"), "{broken");
  EXPECT_EQ(runTask(PrivacyConsentStore::load(path))->agreedPrivacyVersion(), QString());
  EXPECT_TRUE(log.contains(QStringLiteral("[privacy-consent] 本地留痕读不出来，当作没同意过：")));
  PrivacyConsentStore::resetForTest();
}

TEST(ConsentRecords, AgeConfirmationIsOnlyEverTrue) {
  TempHome home;
  const QString path = home.root() + QStringLiteral("/support/age_confirmation.json");
  // The string "true" is not the boolean, so it confirms nothing.
  home.writeFile(QStringLiteral("support/age_confirmation.json"), R"({"adultConfirmed":"true"})");
  AgeConfirmationStore* s = runTask(AgeConfirmationStore::load(path));
  EXPECT_FALSE(s->confirmed());
  // The second save finds the age already confirmed, so two calls give one signal.
  int signals_ = 0;
  QObject::connect(s, &AgeConfirmationStore::confirmedChanged, [&signals_] { ++signals_; });
  runTask(s->save());
  runTask(s->save());
  EXPECT_EQ(signals_, 1);
  const Json o = readJson(path);
  EXPECT_EQ(o["adultConfirmed"], true);
  EXPECT_EQ(o["schemaVersion"], 1);
  EXPECT_TRUE(runTask(AgeConfirmationStore::load(path))->confirmed());
  AgeConfirmationStore::resetForTest();
}
