#include "model_settings/endpoint_draft.h"

#include <QDateTime>
#include <QUrl>

namespace pnd {

QString newCustomEndpointId() {
  return QStringLiteral("custom-") + QString::number(QDateTime::currentMSecsSinceEpoch() * 1000);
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
