/*
 * Checks Ed25519 signatures over texts received from the server and reports the outcome as a
 * status with a message. verifySignedBlock sorts out the shape of the JSON, and
 * verifyResponseSignature then tests the key, the presence and form of the signature, and finally
 * the signature itself. The payload is handed back only on the ok path, so callers should read
 * verifiedPayload rather than the raw block.
 */
#include "account/signed_answers.h"

#include "core/text.h"

#include <QRegularExpression>

#ifndef PND_API_SIGNING_PUBKEY
#define PND_API_SIGNING_PUBKEY ""
#endif

namespace pnd {

std::optional<SignedPayload> SignedPayload::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto p = value.find("payload");
  const auto s = value.find("signature");
  if (p == value.end() || s == value.end() || !p->is_string() || !s->is_string()) return std::nullopt;
  // The payload keeps its white space because the signature covers its exact bytes; hex digits
  // lose nothing by trimming.
  SignedPayload out{fromStd(p->get<std::string>()), trimmed(fromStd(s->get<std::string>()))};
  if (out.payload.isEmpty() || out.signature.isEmpty()) return std::nullopt;
  return out;
}

Json SignedPayload::toJson() const {
  Json j = Json::object();
  j["payload"] = toStd(payload);
  j["signature"] = toStd(signature);
  return j;
}

QString ResponseSignatureResult::statusWord() const {
  return QStringLiteral("signature_") + valueName(status);
}

QString ResponseSignatureResult::toString() const {
  return QStringLiteral("ResponseSignatureResult(") + statusWord() + QStringLiteral(": ") + message + u')';
}

QByteArray signedMessageBytes(const QString& payload, const QString& prefix) {
  // Must match the signer byte for byte: prefix "a" and payload "{}" give the four bytes a,
  // newline, {, }. The prefix ties a signature to one kind of answer.
  return prefix.toUtf8() + '\n' + payload.toUtf8();
}

// QStringLiteral works on a literal only, so a build that defines the macro must include the
// quotes.
QString builtInSigningPublicKey() { return QStringLiteral(PND_API_SIGNING_PUBKEY); }

QString jsonTypeName(const Json& value) { return QString::fromLatin1(value.type_name()); }

ResponseSignatureResult verifyResponseSignature(const std::optional<QString>& payload, const QString& prefix,
                                                const std::optional<QString>& signature, const QString& publicKeyHex) {
  const QString key = trimmed(publicKeyHex);
  const QString sig = trimmed(signature.value_or(QString()));
  // The key comes first: without a well-formed one the status is unavailable, even when the
  // signature is absent too.
  if (!isPublicKeyHex(key)) {
    QString m = QStringLiteral("这个客户端没有内置接口响应签名公钥（构建时要用 PN_API_SIGNING_PUBKEY 提供 64 位十六进制的 ed25519 公钥）");
    if (!sig.isEmpty()) m += QStringLiteral("；响应里带了签名，但本机验不了");
    return {ResponseSignatureStatus::unavailable, std::nullopt, m};
  }
  if (!payload || payload->isEmpty() || sig.isEmpty())
    return {ResponseSignatureStatus::missing, std::nullopt,
            QStringLiteral("响应里没有签名块（payload / signature 缺一个或为空）")};
  if (!isSignatureHex(sig))
    return {ResponseSignatureStatus::malformed, std::nullopt,
            QStringLiteral("signature 不是 128 位十六进制（ed25519 签名是 64 字节）")};
  const auto sigBytes = hexToBytes(sig);
  const auto keyBytes = hexToBytes(key);
  // ed25519 takes a 32-byte key and a 64-byte signature; the sizes are confirmed here before the
  // bytes are handed on.
  if (!sigBytes || !keyBytes || sigBytes->size() != 64 || keyBytes->size() != 32)
    return {ResponseSignatureStatus::malformed, std::nullopt,
            QStringLiteral("signature / 公钥的十六进制解不出字节（长度不对）")};
  if (ed25519Verify(signedMessageBytes(*payload, prefix), *keyBytes, *sigBytes))
    return {ResponseSignatureStatus::ok, *payload,
            QStringLiteral("签名校验通过（payload %1 字符）").arg(payload->size())};
  return {ResponseSignatureStatus::mismatch, std::nullopt,
          QStringLiteral("前缀 ") + prefix + QStringLiteral(" 的被签字节验不过（内容被改过 / 换了密钥 / 前缀不对）")};
}

ResponseSignatureResult verifySignedBlock(const QString& prefix, const Json* block, const QString& publicKeyHex) {
  // A wrong shape is decided before the key is looked at, so an array is malformed even in a build
  // without a key.
  if (block && !block->is_null() && !block->is_object())
    return {ResponseSignatureStatus::malformed, std::nullopt,
            QStringLiteral("签名块不是一个对象（") + jsonTypeName(*block) + QStringLiteral("）")};
  if (block && block->is_object() && !block->empty()) {
    const auto p = block->find("payload");
    const auto s = block->find("signature");
    // One of the two keys is enough to count as an attempt at signing: {"payload": "x"} is
    // malformed, while {} or an object with neither key falls through and is treated like an
    // absent block.
    const bool anyPresent = p != block->end() || s != block->end();
    if (anyPresent) {
      if (p == block->end() || s == block->end() || !p->is_string() || !s->is_string())
        return {ResponseSignatureStatus::malformed, std::nullopt,
                QStringLiteral("签名块里的 payload / signature 不是字符串")};
      return verifyResponseSignature(fromStd(p->get<std::string>()), prefix, fromStd(s->get<std::string>()),
                                     publicKeyHex);
    }
  }
  return verifyResponseSignature(std::nullopt, prefix, std::nullopt, publicKeyHex);
}

}  // namespace pnd
