/*
 * Turns a staged edit into a JSON object and back. Reading passes every key through one helper
 * that notes a wrong type, and the result is judged only once the last key is read.
 */
#include "projects/workspace/pending_edit.h"

namespace pnd {

Json PendingEdit::toJson() const {
  Json j = Json::object();
  j["relativePath"] = toStd(relativePath);
  j["before"] = toStd(before);
  j["after"] = toStd(after);
  j["summary"] = toStd(summary);
  j["createdAt"] = toStd(createdAt.toText());
  if (!origin.isEmpty()) j["origin"] = toStd(origin);
  return j;
}

std::optional<PendingEdit> PendingEdit::fromJson(const Json& json, const StoredTime& readTime, QString* reason) {
  if (!json.is_object()) {
    if (reason) *reason = QStringLiteral("不是 JSON 对象");
    return std::nullopt;
  }
  bool ok = true;
  auto text = [&](const char* key) {
    auto it = json.find(key);
    // An explicit null reads like an absent key.
    if (it == json.end() || it->is_null()) return QString();
    if (!it->is_string()) {
      // `ok` is still true only at the first bad key, so `reason` names that one even when later
      // keys are bad too.
      if (ok && reason) *reason = QString::fromLatin1(key) + QStringLiteral(" 不是文本");
      ok = false;
      return QString();
    }
    return QString::fromStdString(it->get_ref<const std::string&>());
  };
  PendingEdit e;
  e.relativePath = text("relativePath");
  e.before = text("before");
  e.after = text("after");
  e.summary = text("summary");
  const QString created = text("createdAt");
  e.origin = text("origin");
  if (!ok) return std::nullopt;
  e.createdAt = StoredTime::parse(created).value_or(readTime);
  return e;
}

}  // namespace pnd
