/*
 * Checks Ed25519 signatures through libsodium and turns hexadecimal text into raw bytes. Malformed
 * input yields false or no value.
 */
#include "core/ed25519.h"

#include "core/text.h"

#include <sodium.h>

namespace pnd {

bool ed25519Verify(const QByteArray& message, const QByteArray& publicKey, const QByteArray& signature) {
  // libsodium gets bare pointers for the key and signature, so their lengths, 32 and 64 bytes,
  // must be right beforehand.
  if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) return false;
  // libsodium rejects S >= L and undecodable points, as the check must.
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                     reinterpret_cast<const unsigned char*>(message.constData()),
                                     static_cast<unsigned long long>(message.size()),
                                     reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
}

namespace {
bool isHexDigit(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
bool isHexOfLength(const QString& text, int length) {
  const QString t = trimmed(text);
  if (t.size() != length) return false;
  for (QChar c : t)
    if (!isHexDigit(c)) return false;
  return true;
}
}  // namespace

std::optional<QByteArray> hexToBytes(const QString& text) {
  const QString t = trimmed(text);
  if (t.isEmpty() || t.size() % 2 != 0) return std::nullopt;
  // fromHex skips characters that are not hex digits, so they are refused here first.
  for (QChar c : t)
    if (!isHexDigit(c)) return std::nullopt;
  return QByteArray::fromHex(t.toLatin1());
}

// Two digits make a byte: 128 for the 64-byte signature, 64 for the 32-byte key.
bool isSignatureHex(const QString& text) { return isHexOfLength(text, 128); }
bool isPublicKeyHex(const QString& text) { return isHexOfLength(text, 64); }

}  // namespace pnd
