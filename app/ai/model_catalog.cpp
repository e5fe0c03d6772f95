/*
 * Builds a fixed table of provider presets and their models once, then answers lookups by provider
 * id or model id from it. A file-local helper turns UTF-8 literals into the model records that the
 * constructor nests inside each provider. The one shared instance is const after construction, so
 * lookups can hand out pointers into the table or copies of its rows. Token counts stay raw
 * numbers here; a separate function shortens them for display.
 */
#include "ai/model_catalog.h"

namespace pnd {
namespace {

// Leaves metadataSource at its default, builtin. The provider must repeat the id of the preset
// that encloses the model, because findPresetModel compares the model's own providerId and not the
// preset's id.
PresetModel model(const char* provider, const char* id, const char* name, int64_t window, int64_t output,
                  const char* category, bool recommended, const char* description) {
  PresetModel m;
  m.id = QString::fromUtf8(id);
  m.displayName = QString::fromUtf8(name);
  m.providerId = QString::fromUtf8(provider);
  m.contextWindow = window;
  m.maxOutputTokens = output;
  m.category = QString::fromUtf8(category);
  m.recommended = recommended;
  m.description = QString::fromUtf8(description);
  return m;
}

}  // namespace

Json PresetModel::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["display_name"] = toStd(displayName);
  j["provider_id"] = toStd(providerId);
  j["context_window"] = contextWindow;
  j["max_output_tokens"] = maxOutputTokens;
  j["metadata_source"] = "builtin";
  j["category"] = toStd(category);
  j["recommended"] = recommended;
  return j;
}

// Each row fills ProviderPreset in declaration order: id, label, models, default base URL, auth
// header. Row order matters, since findPresetModel returns the first match.
ModelCatalog::ModelCatalog() {
  presets_ = {
      {QStringLiteral("openai"),
       QStringLiteral("自定义接口 · OpenAI 兼容协议"),
       {model("openai", "gpt-4o", "GPT-4o", 128000, 16384, "主力", true, "通用多模态模型（自填接口地址与 Key）"),
        model("openai", "gpt-4o-mini", "GPT-4o Mini", 128000, 16384, "轻量", false, "通用轻量模型（自填接口地址与 Key）")},
       QStringLiteral("https://api.openai.com/v1"),
       QStringLiteral("authorization")},
      {QStringLiteral("claude"),
       QStringLiteral("自定义接口 · Anthropic 兼容协议"),
       {model("claude", "claude-sonnet-4-20250514", "Claude Sonnet 4", 200000, 8192, "主力", true,
              "通用长上下文模型（自填接口地址与 Key）"),
        model("claude", "claude-3-5-haiku-20241022", "Claude 3.5 Haiku", 200000, 8192, "轻量", false,
              "通用轻量模型（自填接口地址与 Key）")},
       QStringLiteral("https://api.anthropic.com"),
       QStringLiteral("x-api-key")},
      {QStringLiteral("deepseek"),
       QStringLiteral("DeepSeek"),
       {model("deepseek", "deepseek-chat", "DeepSeek V3", 65536, 8192, "主力", true, "DeepSeek V3 通用对话模型"),
        model("deepseek", "deepseek-reasoner", "DeepSeek R1", 65536, 8192, "推理", false, "DeepSeek R1 推理模型")},
       QStringLiteral("https://api.deepseek.com/v1"),
       QStringLiteral("authorization")},
      {QStringLiteral("sensenova"),
       QStringLiteral("SenseNova (商汤)"),
       {model("sensenova", "sensenova-6.7-flash-lite", "SenseNova 6.7 Flash Lite", 32768, 4096, "轻量", true,
              "商汤轻量模型"),
        model("sensenova", "sensenova-6.7-flash", "SenseNova 6.7 Flash", 32768, 4096, "主力", false,
              "商汤大语言模型，中文能力强")},
       QStringLiteral("https://api.sensenova.cn/compatible-mode/v1"),
       QStringLiteral("authorization")},
  };
}

// Built on the first call; C++ guarantees that concurrent first calls still construct it once.
const ModelCatalog& ModelCatalog::instance() {
  static const ModelCatalog catalog;
  return catalog;
}

// The pointer refers to an element of presets_, which does not change after construction, so it
// stays valid as long as the catalog. Null means an unknown id.
const ProviderPreset* ModelCatalog::preset(const QString& providerId) const {
  for (const ProviderPreset& p : presets_)
    if (p.id == providerId) return &p;
  return nullptr;
}

QList<PresetModel> ModelCatalog::presetsOf(const QString& providerId) const {
  const ProviderPreset* p = preset(providerId);
  return p ? p->models : QList<PresetModel>{};
}

// An empty model id matches nothing. Without a provider the whole table is searched; with one,
// both ids must match exactly, so "gpt-4o" with "claude" gives none.
std::optional<PresetModel> ModelCatalog::findPresetModel(const QString& modelId,
                                                         const std::optional<QString>& providerId) const {
  if (modelId.isEmpty()) return std::nullopt;
  for (const ProviderPreset& p : presets_)
    for (const PresetModel& m : p.models)
      if (m.id == modelId && (!providerId || m.providerId == *providerId)) return m;
  return std::nullopt;
}

// Steps are decimal, not binary: 65536 gives "65K", 200000 gives "200K", 1500000 gives "1M", and
// 999 stays "999".
QString formatContextWindow(int64_t tokens) {
  if (tokens >= 1000000) return QString::number(tokens / 1000000) + u'M';
  if (tokens < 1000) return QString::number(tokens);
  return QString::number(tokens / 1000) + u'K';
}

}  // namespace pnd
