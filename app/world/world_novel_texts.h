#pragma once

// The texts through which a world line reaches a novel: the two dialogue
// files written into the novel's 小说资料 folder (the newest round for 续写,
// the whole line for 成书), the two prompts the writer copies into the AI
// assistant, and the proposed title of a novel made from a line.

#include "core/json.h"
#include "core/mutation_result.h"
#include "projects/store/novel_layout.h"
#include "world/world_records.h"
#include "writing/manuscript_store.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace pnd {

struct Project;
class WorldChatController;

inline const QString kWorldLatestDialogueFile = QStringLiteral("世界模拟·最新对话.md");
inline const QString kWorldFullDialogueFile = QStringLiteral("世界模拟·完整对话.md");
inline const QString kWorldMaterialFolder = layout::materialsFolder() + u'/';

// The newest narrator message with text, preceded by the player message it
// answered when there is one; empty when no reply has text.
QList<WorldMessage> latestRound(const QList<WorldMessage>& messages);

// "- key：value" for each entry of the world state that is neither null
// nor a blank text, joined with line feeds.
QString worldStateLines(const Json& state);

// A dialogue file's Markdown: the whole line (full, never with thinking) or
// the newest round (with thinking); one line feed at the end.
QString buildWorldDialogueMarkdown(const QString& cardName, const QList<WorldMessage>& messages, const Json& state,
                                   const QString& title, bool full = true);

QString buildContinuePrompt(const QString& cardName, const QString& title, const QString& path, const QString& novelName,
                            qsizetype count);
QString buildMakeNovelPrompt(const QString& cardName, const QString& title, const QString& path, qsizetype count,
                             const QString& novelName, const QString& requirements);

// The reason the replaced text of a world material file is kept under.
inline constexpr char16_t kBeforeWorldMaterialReason[] = u"世界模拟更新前";

// Writes the text to the novel's material file <fileName> through the one
// door of document texts (`land`): into its page when it is open, else on
// disk, the previous text kept as a version first. The relative path
// written. Refused when the path, links resolved, would leave the novel.
QCoro::Task<MutationResult<QString>> writeNovelMaterialFile(ProgramTextLanding land, QString text, QString fileName,
                                                            Project project);

// The whole line into 世界模拟·完整对话.md: none on success, else the
// writer's text of the failure.
QCoro::Task<std::optional<QString>> writeFullDialogue(ProgramTextLanding land, Project project, Json state,
                                                      WorldLine line);

// The line's title (else its card name, else "世界模拟") made a file name,
// " · " and the local time as "MM-dd HH-mm".
QString defaultWorldNovelTitle(const WorldLine& line, const QDateTime& now = QDateTime::currentDateTime());

// True when the name holds one of the nine characters a file name may not.
bool hasForbiddenNameCharacters(const QString& name);

}  // namespace pnd
