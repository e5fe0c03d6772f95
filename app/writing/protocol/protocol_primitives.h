#pragma once

// The small pure functions the mutation protocol identifies, hashes and
// addresses everything with: canonical JSON, the SHA-256 based hashes,
// record ids; project-relative paths follow the one rule of core/paths.h
// (normalizeProjectRelativePath).

#include "core/json.h"
#include "core/paths.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

namespace pnd {

// Lower-case hex SHA-256 of the bytes.
QString sha256Hex(QByteArrayView bytes);

// JSON with no white space. Text escapes: \" \\ \b \t \n \f \r, every other
// control below U+0020 as \u00xx (lower-case hex); the slash, U+007F, all
// non-ASCII and astral characters unchanged. Integers as their digits;
// fractions in their shortest round-trip form (1.0, 0.5, 1e+21, 1e-7).
// The canonical form sorts every object's keys by UTF-16 code units; the
// compact form keeps the stored key order (the journal's lines).
std::string canonicalJsonText(const Json& value);
std::string compactJsonText(const Json& value);
QString canonicalJsonEncode(const Json& value);

// Hex SHA-256 of the canonical JSON text of the value.
QString canonicalHash(const Json& value);
// Hex SHA-256 of the text after every CR LF became LF (a lone CR stays).
QString contentHash(const QString& text);
// Hex SHA-256 of "action:targetPath:payloadHash:baseRevision", unfolded.
QString actionHash(const QString& actionWireName, const QString& targetPath, const QString& payloadHash,
                   int64_t baseRevision);
// contentHash of "candidateId:approvalId:idempotencyKey".
QString receiptHash(const QString& candidateId, const QString& approvalId, const QString& idempotencyKey);

// prefix-<microseconds since the epoch>-<process counter>; the counter grows
// before each id, so the first id of a process ends in "-1".
QString newProtocolId(const QString& prefix);

}  // namespace pnd
