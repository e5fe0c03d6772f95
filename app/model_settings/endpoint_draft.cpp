#include "model_settings/endpoint_draft.h"

#include <QDateTime>
#include <QUrl>
#include <algorithm>
#include <atomic>

namespace pnd {

QString newCustomEndpointId() {
  // The clock alone gives two endpoints added in one millisecond the same
  // id, and the second would replace the first: each id is at least one
  // above the last one handed out.
  static std::atomic<qint64> last{0};
  const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
  qint64 previous = last.load();
  qint64 next = 0;
  do {
    next = std::max(now, previous + 1);
  } while (!last.compare_exchange_weak(previous, next));
  return QStringLiteral("custom-") + QString::number(next);
}

std::variant<EndpointConfig, QString> checkEndpointDraft(const EndpointDraft& draft, const QString& id) {
  const QString name = draft.name.trimmed();
  const QString base = draft.baseUrl.trimmed();
  const QString model = draft.modelId.trimmed();
  const QString key = draft.apiKey.trimmed();
  if (name.isEmpty()) return kEndpointNameMissing;
  if (base.isEmpty() || !base.startsWith(QLatin1String("http"))) return kEndpointUrlInvalid;
  // Only a real http(s) address with a host ever receives the key.
  const QUrl url(base, QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
    return kEndpointUrlInvalid;
  if (url.host().isEmpty()) return kEndpointHostMissing;
  if (model.isEmpty()) return kEndpointModelMissing;
  // A control character would split the request header the key travels in.
  for (const QChar c : key)
    if (c.category() == QChar::Other_Control) return kEndpointKeyInvalid;
  EndpointConfig out;
  out.id = id.isEmpty() ? newCustomEndpointId() : id;
  out.name = name;
  out.baseUrl = base;
  out.modelId = model;
  if (!key.isEmpty()) out.apiKey = key;
  out.protocol = draft.protocol;
  out.isReasoningModel = false;
  return out;
}

}  // namespace pnd
