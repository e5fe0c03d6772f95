#pragma once

#include <QString>

namespace pnd {

// Masks secrets in a text before it reaches the crash log, the diagnostics
// journal, a report or the debug output:
//  - "sk-" keys, bearer tokens (the whole token, "+/=" included);
//  - whole values of authorization, proxy-authorization and cookie headers,
//    to the end of the line;
//  - key=value / key: value pairs of secret names (api key, access or
//    refresh token, password, secret, authorization), quoted values
//    with blanks included;
//  - query values of secret names (?token=…, &key=…);
//  - every secret the process currently holds (registered below), by exact
//    match wherever it appears.
QString redactSecrets(const QString& text);

// The secrets the process holds (API keys, the WebDAV password, access and
// refresh tokens, the pairing token). Values shorter than 4 characters are
// not registered: masking them would mangle ordinary text.
void registerSecretForRedaction(const QString& secret);
void forgetSecretForRedaction(const QString& secret);
void clearRegisteredSecretsForTest();

// Drops the query and fragment of an address ("https://h/p?token=x" →
// "https://h/p"); texts that are no address are redacted instead.
QString addressWithoutQuery(const QString& address);

}  // namespace pnd
