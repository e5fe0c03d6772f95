#pragma once

// The system prompts: the agent prompt with date, book, tools, working
// rules and the project's file map, and the short assistant prompt without
// tools with reusable experience and a routed built-in skill.

#include "ai/tool_records.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

class ExperienceStore;
class SkillRegistry;

QString buildToolSection(const QList<ToolDefinition>& tools);
// `today` is the local date (injectable for tests).
QString buildAgentSystemPrompt(const QString& extraRules, const std::optional<QString>& fileMap,
                               const QString& bookTitle, const QList<ToolDefinition>& tools,
                               QDate today = QDate::currentDate());

// The super engine's workflow rules when the skill is switched on (an id
// without a stored flag counts as on), else empty.
QString workflowRulesText();
QString workflowRulesBlock(const SkillRegistry* registry);
// The workflow rules and, with 修改免确认 on, the auto-apply addendum.
QString extraPromptRules(const SkillRegistry* registry, bool autoApply);

// Relative .md paths below the folder, hidden parts and links left out, sorted.
QStringList listProjectMarkdownFiles(const QString& folder);
std::optional<int> nextChapterNumber(const QStringList& fileNames);
QString renderProjectFileMap(const QStringList& files, int nextChapter, const QString& title);
QString buildProjectFileMap(const QString& projectFolder, const QString& title);

struct SkillRoute {
  QString id;
  QString name;
  double score = 0;
  QStringList evidence;
};
std::optional<SkillRoute> routeSkill(const QString& message);
QString formatSkillRoute(const SkillRoute& route);

QString assistantPromptHeader(const QString& projectContext);
// The prompt of a plain chat turn: header, up to three experience notes of
// the message's scene, a routed skill. A store that cannot be read adds no
// notes.
QString assistantSystemPrompt(const QString& projectContext, const ExperienceStore* experience,
                              const QString& message);

}  // namespace pnd
