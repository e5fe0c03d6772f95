#pragma once

// Everything the model is told about the book and one chapter, fitted under
// a token budget, and the two messages of the chapter request.

#include "ai/chat_types.h"
#include "core/json.h"
#include "writing/pipeline/creative_compass.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace pnd {

// The temperature of chapter requests, shared with the chapter writer.
inline constexpr double kChapterTemperature = 0.8;
inline constexpr int64_t kChapterMaxTokens = 4096;

struct ContextLimits {
  int tokenBudget = 8000;
  int recentText = 3000;
  int summaryLine = 200;
  int outlineWindow = 5;
  int activeCharacters = 8;
  int styleGuide = 500;
};

struct ChapterContextSources {
  // The chapter's own text; the bundle keeps its end, which is what a
  // continuation follows on from.
  QString recentText;
  QList<QPair<QString, QString>> summaryEntries;  // (title, text)
  QStringList outlineItems;
  QStringList activeCharacters;
};

struct ChapterContextBundle {
  QString novelId;
  QString chapterId;
  QString authorIntent;
  QString creativeFocus;
  int64_t targetWords = 6000;
  QStringList outlineWindow;
  QStringList activeCharacters;
  QString styleProfile;
  QString recentText;
  QString chapterSummaries;
  QString userInstruction;
  int64_t tokenBudget = 8000;
  QString marketContext;

  Json toJson() const;
  // Label → text, only the non-empty sections, in their fixed order.
  QList<QPair<QString, QString>> promptSections() const;
  int64_t estimateTokens() const;
  // The system and user messages of the chapter request.
  QList<ChatMessage> chapterMessages() const;
};

class ChapterContextBuilder {
 public:
  ChapterContextBuilder(ChapterContextSources sources, CreativeCompass compass, ContextLimits limits = {});
  ChapterContextBundle build(const QString& chapterId, const QString& marketContext, const QString& projectId,
                             const QString& userInstruction) const;
  static ChapterContextBundle fitToBudget(const ChapterContextBundle& bundle, int budget = 8000);

 private:
  ChapterContextSources sources_;
  CreativeCompass compass_;
  ContextLimits limits_;
};

}  // namespace pnd
