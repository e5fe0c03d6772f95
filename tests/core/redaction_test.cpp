#include "core/redaction.h"

#include <gtest/gtest.h>

using namespace pnd;

TEST(Redaction, SecretFormsAreMasked) {
  struct Case {
    QString in;
    QString mustNotContain;
  };
  const Case cases[] = {
      {QStringLiteral("key sk-abcdef123456 used"), QStringLiteral("abcdef123456")},
      {QStringLiteral("Authorization: Bearer eyJhbGciOi.J9+/x=="), QStringLiteral("eyJhbGciOi")},
      {QStringLiteral("Authorization: Basic dXNlcjpwYXNzd29yZA=="), QStringLiteral("dXNlcjpwYXNzd29yZA")},
      {QStringLiteral("headers {authorization: Basic dXNlcjpwYXNz}"), QStringLiteral("dXNlcjpwYXNz")},
      {QStringLiteral("Proxy-Authorization: Digest abc def ghi"), QStringLiteral("abc def ghi")},
      {QStringLiteral("Cookie: session=1234567; other=2"), QStringLiteral("1234567")},
      {QStringLiteral("GET https://h/x?token=tok12345&v=1"), QStringLiteral("tok12345")},
      {QStringLiteral("https://h/x?a=1&key=k-987654"), QStringLiteral("k-987654")},
      {QStringLiteral("bearer abcdef+ghij/kl=="), QStringLiteral("ghij")},
      {QStringLiteral("{\"apiKey\": \"my secret key\"}"), QStringLiteral("my secret key")},
      {QStringLiteral("password='p a s s w'"), QStringLiteral("p a s s w")},
      {QStringLiteral("refresh_token=rt-000111222"), QStringLiteral("rt-000111222")},
      {QStringLiteral("ACCESS-TOKEN: at_999888"), QStringLiteral("at_999888")},
  };
  for (const Case& c : cases) {
    const QString out = redactSecrets(c.in);
    EXPECT_FALSE(out.contains(c.mustNotContain)) << c.in.toStdString() << " -> " << out.toStdString();
  }
  // Short runs and ordinary text stay as they are.
  EXPECT_EQ(redactSecrets(QStringLiteral("sk-abcde")), QStringLiteral("sk-abcde"));
  EXPECT_EQ(redactSecrets(QStringLiteral("第3章写完了")), QStringLiteral("第3章写完了"));
}

TEST(Redaction, HeldSecretsAreMaskedWherever) {
  clearRegisteredSecretsForTest();
  registerSecretForRedaction(QStringLiteral("webdav-pw-Xy7"));
  registerSecretForRedaction(QStringLiteral("abc"));  // too short to register
  const QString out = redactSecrets(QStringLiteral("failed with webdav-pw-Xy7 for user abc"));
  EXPECT_FALSE(out.contains(QStringLiteral("webdav-pw-Xy7")));
  EXPECT_TRUE(out.contains(QStringLiteral("user abc")));
  forgetSecretForRedaction(QStringLiteral("webdav-pw-Xy7"));
  EXPECT_TRUE(redactSecrets(QStringLiteral("webdav-pw-Xy7")).contains(QStringLiteral("Xy7")));
  clearRegisteredSecretsForTest();
}

TEST(Redaction, AddressLosesItsQuery) {
  EXPECT_EQ(addressWithoutQuery(QStringLiteral("https://api.example.com/v1/chat?key=abc#x")),
            QStringLiteral("https://api.example.com/v1/chat"));
  EXPECT_EQ(addressWithoutQuery(QStringLiteral("https://user:pw@h.example/p")), QStringLiteral("https://h.example/p"));
}
