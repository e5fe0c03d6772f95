/*
 * Keeps the writer's model settings in one small JSON file and publishes those that requests need
 * as process-wide values. load reads the file once and clamps what it finds; the setters clamp the
 * same way, ignore a value that changes nothing, and hand over to applyAndSave. ensureLoaded has
 * to come before any setter, because save writes all fields and would put defaults over a file not
 * yet read. The token functions at the end turn the stored K values into budgets, either in
 * general or within the limits of a known model.
 */
#include "ai/ai_context_prefs.h"

#include "ai/model_catalog.h"
#include "core/atomic_write.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pnd {
namespace {

const QString kLog = QStringLiteral("AiContextPrefs: ");

// A static inside the function is built at first use, so callers do not depend on the order in
// which global objects are set up.
AiProcessValues& processSlot() {
  static AiProcessValues v;
  return v;
}

// Clamps before the cast, since casting a double outside the int range is undefined. With the
// limits 20 and 10000, 20.9 gives 20 and 1e12 gives 10000; plus infinity gives the upper limit,
// minus infinity and NaN the lower.
int wholeClamped(double v, int lo, int hi) {
  if (!std::isfinite(v)) return v > 0 ? hi : lo;
  const double t = std::trunc(v);
  return static_cast<int>(std::clamp(t, double(lo), double(hi)));
}

// With one decimal, 0.25 becomes 2.5, rounds to 3 and gives 0.3. NaN is not handled here, so
// callers have to filter it first.
double roundedClamped(double v, double lo, double hi, int decimals) {
  const double c = std::clamp(v, lo, hi);
  const double f = decimals == 1 ? 10.0 : 100.0;
  return std::round(c * f) / f;  // std::round rounds half away from zero
}

// Any text other than the one alternative falls back to max_tokens, so the published name is one
// of these two.
QString normalizeOutputTokensField(const QString& v) {
  return v == QLatin1String("max_completion_tokens") ? v : QStringLiteral("max_tokens");
}

// 0..1 in steps of 0.1, and 0.5..1 in steps of 0.01.
double normalizeTemperature(double v) { return roundedClamped(v, 0.0, 1.0, 1); }
double normalizeTopP(double v) { return roundedClamped(v, 0.5, 1.0, 2); }
int clampToolResultCapK(double v) { return wholeClamped(v, 8, 48); }

std::optional<QString> defaultFolder(QString* error) {
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (docs.isEmpty()) {
    if (error) *error = QStringLiteral("找不到文稿目录");
    return std::nullopt;
  }
  return docs + QStringLiteral("/pendraleth_data");
}

}  // namespace

const AiProcessValues& aiProcessValues() { return processSlot(); }
void setAiProcessValues(const AiProcessValues& values) { processSlot() = values; }

AiContextPrefs::AiContextPrefs(FolderResolver resolver, QObject* parent)
    : QObject(parent), resolver_(resolver ? std::move(resolver) : FolderResolver(defaultFolder)) {}

// The resolver is asked once, and a failure is remembered as well: path_ stays empty, the log gets
// one line, and later loads and saves do nothing.
std::optional<QString> AiContextPrefs::filePath() {
  if (!pathResolved_) {
    pathResolved_ = true;
    QString error;
    auto folder = resolver_(&error);
    if (folder)
      path_ = *folder + QStringLiteral("/ai_context_prefs.json");
    else
      logLine(kLog, QStringLiteral("拿不到应用数据目录，参数只存在内存里"), error);
  }
  return path_;
}

QCoro::Task<void> AiContextPrefs::ensureLoaded() {
  // Loading reads one small file on the event loop, so every caller after
  // the first finds it finished.
  if (!loaded_) load();
  co_return;
}

void AiContextPrefs::load() {
  // Marks the load as done on every way out, early returns and failures included, so the file is
  // not read again. The early returns also skip publish and leave the process values as they were.
  auto finishLoad = qScopeGuard([this] { loaded_ = true; });
  const auto path = filePath();
  if (!path) return;
  QFile file(*path);
  if (!file.exists()) return;
  try {
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    if (trimmed(QString::fromUtf8(bytes)).isEmpty()) return;
    auto parsed = parseJson(bytes);
    if (!parsed || !parsed->is_object()) return;
    const Json& j = *parsed;
    if (auto v = checkedBool(j, {"autoCompact"})) autoCompact_ = *v;
    if (auto v = checkedNumber(j, {"windowK"})) {
      const int value = wholeClamped(*v, 20, 10000);
      // Without the mark, exactly 500 is read as 1000 and stays unmarked, while any other value,
      // such as 300, is kept and counts as chosen. A chosen 500 therefore survives a restart only
      // through its mark.
      const bool touched = jsonBool(j, {"windowTouched"});
      if (touched) {
        windowK_ = value;
        windowTouched_ = true;
      } else if (value == 500) {
        windowK_ = 1000;
        windowTouched_ = false;
      } else {
        windowK_ = value;
        windowTouched_ = true;
      }
    }
    if (auto v = checkedNumber(j, {"maxOutputK"})) maxOutputK_ = wholeClamped(*v, 1, 512);
    if (auto v = checkedNumber(j, {"reserveK"})) {
      const int value = wholeClamped(*v, 0, 256);
      // The same rule as for the window: an unmarked 64 becomes 128, and any other unmarked value
      // is kept and marked.
      const bool touched = jsonBool(j, {"reserveTouched"});
      if (touched) {
        reserveK_ = value;
        reserveTouched_ = true;
      } else if (value == 64) {
        reserveK_ = 128;
        reserveTouched_ = false;
      } else {
        reserveK_ = value;
        reserveTouched_ = true;
      }
    }
    if (auto v = checkedNumber(j, {"temperature"}); v && std::isfinite(*v))
      temperature_ = normalizeTemperature(*v);
    if (auto v = checkedNumber(j, {"topP"}); v && std::isfinite(*v)) topP_ = normalizeTopP(*v);
    if (auto v = checkedNumber(j, {"toolResultCapK"})) toolResultCapK_ = clampToolResultCapK(*v);
    if (auto v = checkedNumber(j, {"agentIterations"})) agentIterations_ = wholeClamped(*v, 4, 60);
    // A null counts as absent; another type that is not text throws and ends the reading here.
    if (auto it = j.find("outputTokensField"); it != j.end() && !it->is_null()) {
      if (!it->is_string()) throw std::runtime_error("outputTokensField is not a text");
      outputTokensField_ = normalizeOutputTokensField(QString::fromStdString(it->get<std::string>()));
    }
  } catch (const std::exception& e) {
    logLine(kLog, QStringLiteral("读取失败，按默认值处理"), QString::fromUtf8(e.what()));
  }
  // Also reached after a failure, so fields read before it are published together with the
  // defaults of the rest.
  publish();
}

void AiContextPrefs::save() {
  const auto path = filePath();
  if (!path) return;
  Json j = Json::object();
  j["version"] = 1;
  j["autoCompact"] = autoCompact_;
  j["windowK"] = windowK_;
  j["maxOutputK"] = maxOutputK_;
  j["reserveK"] = reserveK_;
  // Written only when set. load needs these marks to tell a chosen 500 or 64 from an unmarked one.
  if (windowTouched_) j["windowTouched"] = true;
  if (reserveTouched_) j["reserveTouched"] = true;
  j["temperature"] = temperature_;
  j["topP"] = topP_;
  j["toolResultCapK"] = toolResultCapK_;
  j["agentIterations"] = agentIterations_;
  j["outputTokensField"] = toStd(outputTokensField_);
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  if (const auto failure = writeFileDurably(*path, dumpJson(j, 2), options))
    logLine(kLog, QStringLiteral("写入失败，这次改动只在本次会话生效"), failure->text());
}

// Copies the whole set, changes its own fields and stores it back, so values published by the
// other steps survive.
void AiContextPrefs::applySampling() const {
  AiProcessValues v = aiProcessValues();
  v.samplingTemperature = normalizeTemperature(temperature_);
  v.samplingTopP = normalizeTopP(topP_);
  setAiProcessValues(v);
}

void AiContextPrefs::applyToolResultCap() const {
  AiProcessValues v = aiProcessValues();
  // This cap counts characters in thousands, not in 1024s as the token budgets do: 8 gives 8000
  // and 48 gives 48000.
  v.toolResultCapChars = clampToolResultCapK(toolResultCapK_) * 1000;
  setAiProcessValues(v);
}

void AiContextPrefs::applyOutputTokensField() const {
  AiProcessValues v = aiProcessValues();
  v.outputTokensFieldName = normalizeOutputTokensField(outputTokensField_);
  setAiProcessValues(v);
}

void AiContextPrefs::publish() const {
  applySampling();
  applyToolResultCap();
  applyOutputTokensField();
  // The copy is taken after the three calls; one taken earlier would put their old values back.
  AiProcessValues v = aiProcessValues();
  v.outputCapTokens = outputCapTokens();
  setAiProcessValues(v);
}

// Publishing comes before the signal so that a listener reading the process values finds the new
// ones. A failed save is only logged, and the new value stays in force in memory.
void AiContextPrefs::applyAndSave() {
  publish();
  Q_EMIT changed();
  save();
}

void AiContextPrefs::setAutoCompact(bool value) {
  if (value == autoCompact_) return;
  autoCompact_ = value;
  applyAndSave();
}

void AiContextPrefs::setWindowK(double value) {
  // Only NaN is ignored; an infinite value is clamped to the nearer limit.
  if (std::isnan(value)) return;
  const int v = wholeClamped(value, 20, 10000);
  if (v == windowK_) return;
  windowK_ = v;
  // Set only on a real change, so writing the current value again does not turn a default into a
  // choice.
  windowTouched_ = true;
  applyAndSave();
}

void AiContextPrefs::setMaxOutputK(double value) {
  if (std::isnan(value)) return;
  const int v = wholeClamped(value, 1, 512);
  if (v == maxOutputK_) return;
  maxOutputK_ = v;
  applyAndSave();
}

void AiContextPrefs::setReserveK(double value) {
  if (std::isnan(value)) return;
  const int v = wholeClamped(value, 0, 256);
  if (v == reserveK_) return;
  reserveK_ = v;
  reserveTouched_ = true;
  applyAndSave();
}

void AiContextPrefs::setTemperature(double value) {
  // A value that is no number would reach every request as "temperature":
  // NaN, which providers reject; it is ignored.
  if (!std::isfinite(value)) return;
  const double v = normalizeTemperature(value);
  // Both sides were rounded by the same function, so exact comparison works: with 0.3 stored, 0.32
  // changes nothing and causes no save.
  if (v == temperature_) return;
  temperature_ = v;
  applyAndSave();
}

void AiContextPrefs::setTopP(double value) {
  if (!std::isfinite(value)) return;
  const double v = normalizeTopP(value);
  if (v == topP_) return;
  topP_ = v;
  applyAndSave();
}

void AiContextPrefs::setToolResultCapK(double value) {
  // wholeClamped would turn NaN into the lower limit, so without this test a meaningless input
  // would overwrite the setting with 8.
  if (std::isnan(value)) return;
  const int v = clampToolResultCapK(value);
  if (v == toolResultCapK_) return;
  toolResultCapK_ = v;
  applyAndSave();
}

void AiContextPrefs::setAgentIterations(double value) {
  if (std::isnan(value)) return;
  const int v = wholeClamped(value, 4, 60);
  if (v == agentIterations_) return;
  agentIterations_ = v;
  applyAndSave();
}

void AiContextPrefs::setOutputTokensField(const QString& value) {
  const QString v = normalizeOutputTokensField(value);
  if (v == outputTokensField_) return;
  outputTokensField_ = v;
  applyAndSave();
}

// A window of 1000 and a reserve of 128 give 872 * 1024 = 892928 tokens. The reserve may exceed
// the window, as with 20 and 256, and the floor of 1024 then keeps the budget positive.
int64_t AiContextPrefs::contextWindowTokens() const {
  return std::max<int64_t>((int64_t(windowK_) - reserveK_) * 1024, 1024);
}

// Leaves a fifth of the window free. Multiplying first loses less to whole-number division: 892928
// gives 714342.
int64_t AiContextPrefs::usableContextTokens() const { return contextWindowTokens() * 8 / 10; }

int64_t AiContextPrefs::outputCapTokensFor(const QString& modelId) const {
  return clampOutputTokensForModel(modelId, outputCapTokens());
}

int64_t AiContextPrefs::contextWindowTokensFor(const QString& modelId) const {
  const auto m = ModelCatalog::instance().findPresetModel(modelId);
  if (!m) return contextWindowTokens();
  // The model's window bounds the writer's, and the reserve for the reply
  // need not exceed what the model can write in one reply.
  const int64_t window = std::min<int64_t>(int64_t(windowK_) * 1024, m->contextWindow);
  // Take a window of 1000, a reserve of 128 and a model with a 128000 window and 8192 output
  // tokens. If the writer's output cap is no lower than that, the reserve is 8192 and 119808
  // remain. The full reserve of 131072 would exceed the window and leave only the floor.
  const int64_t reserve = std::min<int64_t>(int64_t(reserveK_) * 1024, outputCapTokensFor(modelId));
  return std::max<int64_t>(window - reserve, 1024);
}

int64_t AiContextPrefs::usableContextTokensFor(const QString& modelId) const {
  return contextWindowTokensFor(modelId) * 8 / 10;
}

// Zero means no known limit, either because the model is not in the catalog or because its entry
// has no positive one.
int64_t modelOutputLimit(const QString& modelId) {
  const auto m = ModelCatalog::instance().findPresetModel(modelId);
  return m && m->maxOutputTokens > 0 ? m->maxOutputTokens : 0;
}

// Only lowers a request: with a limit of 8192, 65536 becomes 8192 and 4000 stays. Without a known
// limit the number passes unchanged.
int64_t clampOutputTokensForModel(const QString& modelId, int64_t maxTokens) {
  const auto m = ModelCatalog::instance().findPresetModel(modelId);
  if (!m || m->maxOutputTokens <= 0) return maxTokens;
  return std::min(maxTokens, m->maxOutputTokens);
}

}  // namespace pnd
