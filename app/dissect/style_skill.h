#pragma once
// A writing style read from the model's analysis and kept as a skill: the
// request, the lenient reading of the reply, SKILL.md (a style manual with
// a block of quick constraints) and references/style-profile.json.
#include "core/json.h"
#include "ai/event_stream.h"
#include "core/micro_time.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace pnd {

class SkillStore;

struct VocabularyTrait {
  QString trait;
  QStringList examples;
  QString frequency;
};

struct RhetoricPreference {
  QString name;
  QString frequency;
  QString example;
};

struct StyleRhythm {
  qint64 avgSentenceLength = 0;  // 0: not measured
  QString paragraphLength;
  QString pacing;
  QString tensionCurve;
};

struct StyleSample {
  QString text;
  QString highlight;
};

struct StyleProfile {
  QString id;
  QString name;
  QStringList sentencePatterns;
  QList<VocabularyTrait> vocabulary;
  StyleRhythm rhythm;
  QList<RhetoricPreference> rhetoricPreferences;
  QList<StyleSample> samples;
  QString description;
  qint64 sourceWordCount = 0;
  MicroTime createdAt;
  MicroTime updatedAt;

  Json toJson() const;
};

struct StyleAnalysis {
  QString description;
  QStringList sentencePatterns;
  QList<VocabularyTrait> vocabulary;
  StyleRhythm rhythm;
  QList<RhetoricPreference> rhetoricPreferences;
  QStringList taboos;
  QList<StyleSample> samples;
  QString rawText;  // the reply, when it was not read as structured JSON

  static StyleAnalysis fromJson(const Json& object);
  static StyleAnalysis fromRawReply(const QString& trimmedReply);
  bool isEmpty() const;
  StyleProfile toProfile(const QString& name, qint64 sourceWordCount, const QString& id = QString()) const;
  QString renderSkillMd(const QString& name, qint64 sourceWordCount) const;
};

struct SavedStyleSkill {
  QString skillId;
  QString folderPath;
};

QString styleSkillId(const QString& name);
QString styleAnalysisSystemPrompt();
QString buildStyleAnalysisRequest(const QString& sampleText, const QString& name);
// Throws DocxImportError for an empty reply; anything else is read.
StyleAnalysis parseStyleAnalysis(const QString& reply);
QString renderQuickConstraints(const StyleProfile& profile);
// Local time without a zone: 2026-03-01T08:15:30.123, microseconds only
// when they are not zero (…30.123456).
QString styleProfileTime(const MicroTime& t);
// Through the quick-tool runner as 风格蒸馏 (3,000 tokens, 0.4); a
// cancelled `cancel` aborts the request, its connection closed.
QCoro::Task<StyleAnalysis> requestStyleAnalysis(QString sampleText, QString name, CancelToken cancel = {});
// Installs the skill through the store and writes the profile beside it.
// Throws DocxImportError.
QCoro::Task<SavedStyleSkill> saveStyleSkill(SkillStore* store, QString projectId, QString profileJson,
                                            QString skillMd, QString skillId);

}  // namespace pnd
