#pragma once

// The one request path of every quick tool: the free channel serves only
// 起名, a skill bound to a tool replaces its built-in system prompt, and each
// request carries the tool's purpose. Also the store of those bindings
// (quick_tool_skills.json in pendraleth_data).

#include "ai/llm_client.h"
#include "tools/tool_enums.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pnd {

class SkillStore;

QString quickToolKey(QuickTool tool);
QString quickToolPurpose(QuickTool tool);
QString quickToolLabel(QuickTool tool);
bool quickToolTakesSkill(QuickTool tool);
std::optional<QuickTool> quickToolFromKey(const QString& key);

class FreeChannelToolRefusal : public std::exception {
 public:
  static QString text();
  const char* what() const noexcept override;
};

// What the runner reaches: set once by the composition root (tests set
// their own).
struct QuickToolEnv {
  std::function<std::shared_ptr<LlmClient>()> activeClient;
  // The selected provider id; empty function: not known yet (never blocked).
  std::function<QString()> selectedProvider;
  SkillStore* skills = nullptr;
  // The Documents folder (none: the bindings live in memory only).
  std::function<std::optional<QString>()> documents;
};
void setQuickToolEnv(QuickToolEnv env);
const QuickToolEnv& quickToolEnv();

bool isFreeChannelBlocked(QuickTool tool);
// The body of the bound skill's SKILL.md, or none (no binding, a tool
// without bindings, an id that is not a skill id, a missing, oversized,
// unreadable or empty file).
QCoro::Task<std::optional<QString>> boundSkillPrompt(QuickTool tool);
// A cancelled `cancel` (the tool's dialog closed, its stop) aborts the
// model's request at once, its connection closed.
QCoro::Task<QString> runQuickTool(int maxTokens, QString systemPrompt, QuickTool tool, QString userText,
                                  double temperature = 0.7, CancelToken cancel = {});

// The request function the name tool is handed: tool fixed to 起名; a
// cancelled `cancel` aborts its request as runQuickTool's does.
using NamingRequest =
    std::function<QCoro::Task<QString>(QString systemPrompt, QString userText, std::optional<int> maxTokens,
                                       std::optional<double> temperature, CancelToken cancel)>;
NamingRequest namingRequestThroughRunner();

// Whether a failure was a time-out, or the free channel's refusal (whose
// callers only end their busy state).
bool isTimeoutFailure(const std::exception_ptr& error);
bool isFreeChannelRefusal(const std::exception_ptr& error);

class QuickToolSkillBinding {
 public:
  static QuickToolSkillBinding& instance();

  QCoro::Task<void> ensureLoaded();
  std::optional<QString> skillIdFor(QuickTool tool) const;
  std::optional<QString> peekSkillId(QuickTool tool) const { return skillIdFor(tool); }
  QCoro::Task<void> bind(QuickTool tool, std::optional<QString> skillId);

  std::optional<QString> resolveFilePath();
  bool loaded() const { return loaded_; }
  // Tests: forget everything, as at process start.
  void resetForTests();

 private:
  void load();
  void save();

  std::optional<QString> path_;
  bool pathResolved_ = false;
  bool loaded_ = false;
  QHash<QString, QString> bindings_;
};

}  // namespace pnd
