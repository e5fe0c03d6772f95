#pragma once

#include <QString>
#include <QStringList>

namespace pnd {

// Makes a provider's error body (or any text from a model exchange) safe for
// a log line, a journal entry or a message: masks bearer tokens, "sk-" style
// keys, key/token values in JSON or header form and every secret in
// `knownSecrets` (the key the request carried), then cuts the result to
// `maxChars` UTF-16 units with "…". Providers echo keys back in their error
// bodies, and HTML error pages can be large, so nothing from a provider is
// logged or shown without passing here.
QString redactProviderText(const QString& text, const QStringList& knownSecrets = {}, int maxChars = 300);

}  // namespace pnd
