#include "ai/provider_redaction.h"

#include "core/redaction.h"
#include "core/text.h"

#include <QRegularExpression>

namespace pnd {

QString redactProviderText(const QString& text, const QStringList& knownSecrets, int maxChars) {
  QString out = text;
  // The key of this very request first, then everything the process-wide
  // redaction knows (held secrets, bearer tokens, sk- keys, key=value pairs).
  for (const QString& secret : knownSecrets) {
    if (secret.size() >= 4) out.replace(secret, QStringLiteral("***"));
  }
  out = redactSecrets(out);
  // What only provider bodies carry: pk-/rk- keys and the x-api-key header.
  static const QRegularExpression otherKeys(QStringLiteral("\\b(?:pk|rk)-[A-Za-z0-9_-]{6,}"));
  out.replace(otherKeys, QStringLiteral("sk-***"));
  static const QRegularExpression apiKeyHeader(QStringLiteral("(?i)(\"?x-api-key\"?\\s*[:=]\\s*\"?)[^\"\\s,;}&]+"));
  out.replace(apiKeyHeader, QStringLiteral("\\1***"));
  out = trimmed(out);
  if (maxChars >= 0 && out.size() > maxChars) out = cutUtf16(out, maxChars) + QStringLiteral("…");
  return out;
}

}  // namespace pnd
