#pragma once

// Signed blocks in the maker's server answers: {"payload": <JSON text>,
// "signature": <Ed25519 signature in hex>} over prefix + "\n" + payload.
// Pure functions; nothing here fails with an error.

#include "account/account_enums.h"
#include "core/ed25519.h"
#include "core/json.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace pnd {

struct SignedPayload {
  QString payload;    // as received, never trimmed
  QString signature;  // trimmed

  static std::optional<SignedPayload> fromJson(const Json& value);
  Json toJson() const;
};

struct ResponseSignatureResult {
  ResponseSignatureStatus status = ResponseSignatureStatus::missing;
  std::optional<QString> verifiedPayload;  // only with ok
  QString message;

  // "signature_ok", "signature_missing", ...
  QString statusWord() const;
  QString toString() const;
};

QByteArray signedMessageBytes(const QString& payload, const QString& prefix);

// The build's response-signing key (PND_API_SIGNING_PUBKEY), possibly empty.
QString builtInSigningPublicKey();

// With `publicKeyHex` the key to check against (the built-in one unless a
// caller, such as a test, names another).
ResponseSignatureResult verifyResponseSignature(const std::optional<QString>& payload, const QString& prefix,
                                                const std::optional<QString>& signature,
                                                const QString& publicKeyHex = builtInSigningPublicKey());
// `block` null or absent: no block.
ResponseSignatureResult verifySignedBlock(const QString& prefix, const Json* block,
                                          const QString& publicKeyHex = builtInSigningPublicKey());

// The JSON type name used in messages ("array", "number", ...).
QString jsonTypeName(const Json& value);

}  // namespace pnd
