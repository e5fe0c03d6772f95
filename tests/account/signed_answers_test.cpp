/*
 * Checks Ed25519 verification and the signed answers built on it. A key pair made with libsodium
 * signs the bytes that signedMessageBytes builds from payload and prefix; verifyResponseSignature
 * checks those texts, and verifySignedBlock does the same from a JSON block. Published vectors and
 * altered signatures test the low-level call alone. The statuses keep apart a missing signature, a
 * malformed one, a mismatch and a build without a public key.
 */
#include "account/signed_answers.h"

#include <gtest/gtest.h>
#include <sodium.h>

using namespace pnd;

namespace {

// The public half is hex because the response checks take the key as text; the secret half stays
// raw for libsodium's signing call.
struct KeyPair {
  QString publicHex;
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
};

KeyPair makeKeys() {
  // libsodium must be initialised before keys are made. sodium_init returns 1 when that was
  // already done, so 0 and 1 both pass.
  EXPECT_GE(sodium_init(), 0);
  KeyPair k;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_keypair(pk, k.secret);
  k.publicHex = QString::fromLatin1(QByteArray(reinterpret_cast<char*>(pk), sizeof pk).toHex());
  return k;
}

// Signs exactly the bytes it is given and adds no prefix, so each test decides what the signature
// covers. The 64 signature bytes come back as 128 hex digits.
QString sign(const KeyPair& k, const QByteArray& message) {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.constData()),
                       static_cast<unsigned long long>(message.size()), k.secret);
  return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(sig), sizeof sig).toHex());
}

const QString kPrefix = QStringLiteral("pendraleth-client-config:1");

}  // namespace

// RFC 8032 section 7.1, tests 1 to 3.
TEST(Ed25519, RfcVectorsVerifyAndAChangedByteDoesNot) {
  struct Vector {
    const char* key;
    const char* message;
    const char* signature;
  };
  // All three fields are hex. The messages are 0, 1 and 2 bytes long, so an empty message is
  // covered too.
  const Vector vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    const QByteArray key = QByteArray::fromHex(v.key), message = QByteArray::fromHex(v.message),
                     sig = QByteArray::fromHex(v.signature);
    EXPECT_TRUE(ed25519Verify(message, key, sig)) << v.key;
    // One appended byte makes a different message, which the unchanged signature must not fit.
    QByteArray changed = message + 'x';
    EXPECT_FALSE(ed25519Verify(changed, key, sig)) << v.key;
    QByteArray badSig = sig;
    // Flips the lowest bit of byte 10, which lies in R, the first 32 bytes of the signature.
    badSig[10] = static_cast<char>(badSig[10] ^ 1);
    EXPECT_FALSE(ed25519Verify(message, key, badSig)) << v.key;
  }
  // S >= L is refused: S = L exactly (little-endian).
  const QByteArray l = QByteArray::fromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  QByteArray sig = QByteArray::fromHex(vectors[0].signature);
  // Bytes 32 to 63 hold S. R stays that of a valid signature, so S alone is the reason for the
  // refusal.
  sig.replace(32, 32, l);
  EXPECT_FALSE(ed25519Verify({}, QByteArray::fromHex(vectors[0].key), sig));
  // R not below p: an undecodable point.
  QByteArray badR = QByteArray::fromHex(vectors[0].signature);
  // Read as little-endian, 31 bytes of ff and a final 7f make 2^255 - 1. With p = 2^255 - 19, that
  // is 18 above p.
  badR.replace(0, 32, QByteArray(QByteArray(31, '\xff') + '\x7f'));
  EXPECT_FALSE(ed25519Verify({}, QByteArray::fromHex(vectors[0].key), badR));
  // The key is one byte short of the 32 that Ed25519 uses, and the answer must be a plain false.
  EXPECT_FALSE(ed25519Verify({}, QByteArray(31, 'a'), QByteArray::fromHex(vectors[0].signature)));
}

TEST(SignedBlock, SignatureCoversThePrefixAndTheExactPayload) {
  const KeyPair k = makeKeys();
  // The space after the brace is part of what is signed. Trimming it leaves the same JSON but
  // different bytes, which the last check relies on.
  const QString payload = QStringLiteral("{\"api_base\":\"https://a.example\"} ");
  const QString sig = sign(k, signedMessageBytes(payload, kPrefix));
  EXPECT_EQ(verifyResponseSignature(payload, kPrefix, sig, k.publicHex).status, ResponseSignatureStatus::ok);
  // Blanks around the signature and upper-case hex are accepted, since neither changes the bytes
  // it stands for.
  const auto ok = verifyResponseSignature(payload, kPrefix, QStringLiteral("\n ") + sig.toUpper() + u' ', k.publicHex);
  EXPECT_EQ(ok.status, ResponseSignatureStatus::ok);
  EXPECT_EQ(ok.verifiedPayload, payload);
  EXPECT_EQ(ok.message, QStringLiteral("签名校验通过（payload %1 字符）").arg(payload.size()));

  // A correct signature by the right key, but over the payload alone. Without the prefix in the
  // signed bytes it must not count.
  const QString overPayloadOnly = sign(k, payload.toUtf8());
  EXPECT_EQ(verifyResponseSignature(payload, kPrefix, overPayloadOnly, k.publicHex).status,
            ResponseSignatureStatus::mismatch);
  // This prefix is as long as the real one, 26 characters, so the check has to depend on its
  // content and not just its length.
  EXPECT_EQ(verifyResponseSignature(payload, QStringLiteral("another-prefix-of-26-chars"), sig, k.publicHex).status,
            ResponseSignatureStatus::mismatch);
  EXPECT_EQ(verifyResponseSignature(payload.trimmed(), kPrefix, sig, k.publicHex).status,
            ResponseSignatureStatus::mismatch);
}

TEST(SignedBlock, ShapesAndStatusWords) {
  const KeyPair k = makeKeys();
  struct Case {
    const char* block;  // nullptr: no block
    ResponseSignatureStatus status;
    const char* messagePiece;
  };
  // An empty object counts as no block, but a payload without a signature field is malformed. An
  // empty signature string is again missing, while a short one is malformed.
  const Case cases[] = {
      {nullptr, ResponseSignatureStatus::missing, "响应里没有签名块"},
      {"{}", ResponseSignatureStatus::missing, "响应里没有签名块"},
      {"{\"payload\":\"x\"}", ResponseSignatureStatus::malformed, "签名块里的 payload / signature 不是字符串"},
      {"{\"payload\":\"x\",\"signature\":5}", ResponseSignatureStatus::malformed, "不是字符串"},
      {"{\"payload\":\"x\",\"signature\":\"\"}", ResponseSignatureStatus::missing, "缺一个或为空"},
      {"[1,2]", ResponseSignatureStatus::malformed, "签名块不是一个对象（array）"},
      {"{\"payload\":\"x\",\"signature\":\"abc\"}", ResponseSignatureStatus::malformed, "128 位十六进制"},
  };
  for (const Case& c : cases) {
    std::optional<Json> block;
    if (c.block) block = Json::parse(c.block);
    const auto r = verifySignedBlock(kPrefix, block ? &*block : nullptr, k.publicHex);
    EXPECT_EQ(r.status, c.status) << (c.block ? c.block : "none");
    EXPECT_TRUE(r.message.contains(QString::fromUtf8(c.messagePiece))) << r.message.toStdString();
  }
  // 128 characters with a g at the end, then 129 valid digits: alphabet and length are tested
  // apart. Both are malformed, not a mismatch, as there is no usable signature to compare.
  const QString g = QString(127, u'a') + u'g';
  EXPECT_EQ(verifyResponseSignature(QStringLiteral("x"), kPrefix, g, k.publicHex).status,
            ResponseSignatureStatus::malformed);
  EXPECT_EQ(verifyResponseSignature(QStringLiteral("x"), kPrefix, QString(129, u'a'), k.publicHex).status,
            ResponseSignatureStatus::malformed);

  // No trust anchor in the build: unavailable, with a note when signed.
  const auto none = verifySignedBlock(kPrefix, nullptr, QString());
  EXPECT_EQ(none.status, ResponseSignatureStatus::unavailable);
  EXPECT_TRUE(none.message.contains(QStringLiteral("PN_API_SIGNING_PUBKEY")));
  EXPECT_FALSE(none.message.contains(QStringLiteral("本机验不了")));
  const Json signedBlock = Json::parse(R"({"payload":"x","signature":"ab"})");
  // "ab" is far from 128 digits, yet the message speaks of the absent key and not of the shape.
  // The note appears only here because the earlier call had no block.
  EXPECT_TRUE(verifySignedBlock(kPrefix, &signedBlock, QString()).message.endsWith(QStringLiteral("；响应里带了签名，但本机验不了")));
  EXPECT_EQ(none.statusWord(), QStringLiteral("signature_unavailable"));
  EXPECT_TRUE(none.toString().startsWith(QStringLiteral("ResponseSignatureResult(signature_unavailable: ")));
}

TEST(SignedBlock, HexHelpers) {
  EXPECT_EQ(hexToBytes(QStringLiteral("0aff")), QByteArray("\x0a\xff", 2));
  EXPECT_EQ(hexToBytes(QStringLiteral(" 0AFF\n")), QByteArray("\x0a\xff", 2));
  EXPECT_FALSE(hexToBytes(QString()));
  EXPECT_FALSE(hexToBytes(QStringLiteral("abc")));
  // The length is even, but x is not a hex digit.
  EXPECT_FALSE(hexToBytes(QStringLiteral("0x")));
  EXPECT_TRUE(isPublicKeyHex(QString(64, u'F')));
  EXPECT_FALSE(isPublicKeyHex(QString(63, u'f')));
  EXPECT_TRUE(isSignatureHex(QStringLiteral(" ") + QString(128, u'0')));
  // Blanks around the payload are kept because they are signed bytes; around the hex signature
  // they mean nothing and are trimmed.
  const auto p = SignedPayload::fromJson(Json::parse(R"({"payload":" p ","signature":" s "})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->payload, QStringLiteral(" p "));
  EXPECT_EQ(p->signature, QStringLiteral("s"));
  // An empty payload gives no SignedPayload even when a signature is present.
  EXPECT_FALSE(SignedPayload::fromJson(Json::parse(R"({"payload":"","signature":"s"})")));
}
