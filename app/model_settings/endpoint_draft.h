#pragma once

// The endpoint editor's four texts and chosen format, and the checks its
// save runs before a record leaves the dialog.

#include "core/endpoint_config.h"

#include <QString>
#include <variant>

namespace pnd {

struct EndpointDraft {
  QString name;
  QString baseUrl;
  QString apiKey;
  QString modelId;
  Protocol protocol = Protocol::openai;
};

inline const QString kEndpointNameMissing = QStringLiteral("给它起个名字，方便以后认。");
inline const QString kEndpointUrlInvalid = QStringLiteral("接口地址要以 http:// 或 https:// 开头。");
inline const QString kEndpointHostMissing = QStringLiteral("接口地址里没有主机名，例如 https://api.example.com/v1。");
inline const QString kEndpointModelMissing =
    QStringLiteral("要填模型名，例如 gpt-4o-mini 或 claude-sonnet-4-20250514。");
inline const QString kEndpointKeyInvalid = QStringLiteral("API Key 里有换行或其他控制字符，请重新粘贴。");

// "custom-" + the current time in microseconds since the epoch, raised
// above every id this process handed out before, so no two are equal.
QString newCustomEndpointId();

// The record to store, or the message saying what to fix. `id` is the
// edited endpoint's id, or empty for a new one (which gets a new id).
std::variant<EndpointConfig, QString> checkEndpointDraft(const EndpointDraft& draft, const QString& id);

}  // namespace pnd
