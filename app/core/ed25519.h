#pragma once

// Ed25519 signature checks and the hex texts they come in: the signed
// answers of the maker's server and the release signature of an installer
// both rest on these.

#include <QByteArray>
#include <QString>
#include <optional>

namespace pnd {

// True only for a 32-byte key, a 64-byte signature and a valid signature
// of `message` under that key.
bool ed25519Verify(const QByteArray& message, const QByteArray& publicKey, const QByteArray& signature);
// Trimmed hex digits of either case in pairs; none for anything else.
std::optional<QByteArray> hexToBytes(const QString& text);
// Exactly 128 (64) hex digits once trimmed.
bool isSignatureHex(const QString& text);
bool isPublicKeyHex(const QString& text);

}  // namespace pnd
