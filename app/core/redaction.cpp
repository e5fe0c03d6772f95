#include "core/redaction.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>

namespace pnd {
namespace {

QMutex& secretsMutex() {
  static QMutex m;
  return m;
}
QSet<QString>& secrets() {
  static QSet<QString> s;
  return s;
}

const QString kMask = QStringLiteral("***");

}  // namespace

void registerSecretForRedaction(const QString& secret) {
  const QString s = secret.trimmed();
  if (s.size() < 4) return;
  QMutexLocker lock(&secretsMutex());
  secrets().insert(s);
}

void forgetSecretForRedaction(const QString& secret) {
  QMutexLocker lock(&secretsMutex());
  secrets().remove(secret.trimmed());
}

void clearRegisteredSecretsForTest() {
  QMutexLocker lock(&secretsMutex());
  secrets().clear();
}

QString redactSecrets(const QString& text) {
  if (text.isEmpty()) return text;
  QString out = text;

  // Every secret the process holds, longest first so a key that contains
  // another is masked whole.
  {
    QMutexLocker lock(&secretsMutex());
    QList<QString> held(secrets().cbegin(), secrets().cend());
    std::sort(held.begin(), held.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& s : held) out.replace(s, kMask);
  }

  // Whole header values: the credential of Basic, Digest or any scheme, and
  // cookies, to the end of the line.
  static const QRegularExpression header(
      QStringLiteral("(?im)^(\\s*(?:proxy-authorization|authorization|cookie|set-cookie)\\s*:)[^\\r\\n]*"));
  out.replace(header, QStringLiteral("\\1 ") + kMask);

  static const QRegularExpression skKey(QStringLiteral("sk-[A-Za-z0-9_\\-]{6,}"));
  out.replace(skKey, QStringLiteral("sk-") + kMask);

  static const QRegularExpression bearer(QStringLiteral("[Bb]earer\\s+[A-Za-z0-9._\\-+/=~]{6,}"));
  out.replace(bearer, QStringLiteral("Bearer ") + kMask);

  // Query values of secret names.
  static const QRegularExpression query(QStringLiteral(
      "(?i)([?&;](?:api[_-]?key|apikey|key|token|access[_-]?token|refresh[_-]?token|password|passwd|pwd|"
      "secret|signature|sig|auth|code)=)[^&#\\s\"']*"));
  out.replace(query, QStringLiteral("\\1") + kMask);

  // An authorization value inside a line: the scheme word and the
  // credential after it both go.
  static const QRegularExpression inlineAuth(QStringLiteral(
      "(?i)((?:proxy-)?authorization)[\"']?\\s*[:=]\\s*[\"']?(?:(?:basic|bearer|digest|token|negotiate)\\s+)?"
      "[^\\s\"',;)}\\]]+"));
  out.replace(inlineAuth, QStringLiteral("\\1=") + kMask);

  // key: value / key=value with quoted values (blanks included) or bare ones.
  static const QRegularExpression quotedPair(QStringLiteral(
      "(?i)(api[_-]?key|apikey|authorization|access[_-]?token|refresh[_-]?token|auth[_-]?token|token|password|passwd|secret|private[_-]?key)"
      "([\"']?\\s*[:=]\\s*)(\"[^\"\\r\\n]{4,}\"|'[^'\\r\\n]{4,}')"));
  out.replace(quotedPair, QStringLiteral("\\1=") + kMask);
  static const QRegularExpression barePair(QStringLiteral(
      "(?i)(api[_-]?key|apikey|authorization|access[_-]?token|refresh[_-]?token|auth[_-]?token|token|password|passwd|secret|private[_-]?key)"
      "[\"']?\\s*[:=]\\s*[\"']?[^\\s\"',;)]{4,}"));
  out.replace(barePair, QStringLiteral("\\1=") + kMask);
  return out;
}

QString addressWithoutQuery(const QString& address) {
  const QUrl url(address.trimmed());
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return redactSecrets(address);
  QUrl clean = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
  return clean.toString();
}

}  // namespace pnd
