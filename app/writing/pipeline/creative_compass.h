#pragma once

// The writer's standing direction for a novel (the story bible and the plan
// of the current arc) and the market report of its platform and genre, with
// the texts they become for the model.

#include "core/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

struct StoryBible {
  QString coreTheme, genre, targetAudience, tone, coreConflict, endingVision;
  QStringList taboos, mustHaves;
  Json toJson() const;
  static StoryBible fromJson(const Json& j);  // throws PipelineFormatError
  QString promptText() const;
};

struct ArcPlan {
  QString arcGoal, arcPhase, emotionalTarget, pacingDirective;
  QStringList hardConstraints, priorityQueue;
  std::optional<QDateTime> updatedAt;
  Json toJson() const;
  static ArcPlan fromJson(const Json& j);  // throws PipelineFormatError
  QString promptText() const;
};

struct CreativeCompass {
  StoryBible storyBible;
  ArcPlan arcPlan;
  Json toJson() const;
  static CreativeCompass fromJson(const Json& j);  // throws PipelineFormatError
};

// <root>/.pendraleth/runtime/creative_compass.json, read only.
class CreativeCompassStore {
 public:
  explicit CreativeCompassStore(const QString& rootPath);
  // The empty compass when the file is missing or cannot be read.
  CreativeCompass read() const;
  const QString& path() const { return path_; }

 private:
  QString path_;
};

struct MarketTrendItem {
  QString title, platform, genre, author;
  int64_t rank = 0, heatScore = 0, wordCount = 0;
  QStringList tags;
  Json toJson() const;
  static MarketTrendItem fromJson(const Json& j);
};

struct MarketReport {
  QString platform, genre;
  QDateTime fetchedAt;
  QList<MarketTrendItem> trends;
  int64_t avgChapterWords = 0;
  QStringList hotTags;
  QString source = QStringLiteral("api");
  bool isSampleData() const { return source == QStringLiteral("bundled"); }
  Json toJson() const;
  static MarketReport fromJson(const Json& j);
};

// platform + "_" + genre, every character that is no word character nor a
// CJK ideograph made "_".
QString marketReportKey(const QString& platform, const QString& genre);
QString marketIntelligenceBlock(const std::optional<MarketReport>& report);
// The market block of a novel: project.json's targetPlatform and genre, the
// report file of their key in `marketCacheFolder`. Empty on any failure.
QString marketContextFor(const QString& projectRoot, const QString& marketCacheFolder);

}  // namespace pnd
