#include "ai/provider_redaction.h"

#include "core/text.h"

#include <QRegularExpression>

namespace pnd {

QString redactProviderText(const QString& text, const QStringList& knownSecrets, int maxChars) {
  QString out = text;
  for (const QString& secret : knownSecrets) {
    if (secret.size() >= 4) out.replace(secret, QStringLiteral("***"));
  }
  static const QRegularExpression bearer(QStringLiteral("(?i)\\b(bearer)\\s+[A-Za-z0-9._~+/=-]+"));
  out.replace(bearer, QStringLiteral("\\1 ***"));
  // sk-…, sk-ant-…, pk-… style keys and long opaque tokens after key names.
  static const QRegularExpression skKey(QStringLiteral("\\b(?:sk|pk|rk)-[A-Za-z0-9_-]{6,}"));
  out.replace(skKey, QStringLiteral("sk-***"));
  static const QRegularExpression keyValue(QStringLiteral(
      "(?i)(\"?(?:api[_-]?key|x-api-key|access[_-]?token|refresh[_-]?token|token|authorization|password|secret)\"?"
      "\\s*[:=]\\s*\"?)[^\"\\s,;}&]+"));
  out.replace(keyValue, QStringLiteral("\\1***"));
  out = trimmed(out);
  if (maxChars >= 0 && out.size() > maxChars) out = cutUtf16(out, maxChars) + QStringLiteral("…");
  return out;
}

}  // namespace pnd
