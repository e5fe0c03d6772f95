#pragma once

// What a writer tells about a new novel: the eighteen answers of the setup
// questionnaire, the brief that project.json carries under "projectBrief",
// the genre catalogue of the setup sheet, and the entries the sheet keeps
// between two openings in one run of the program.

#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

struct NovelSettingBrief {
  QString channel;
  QString platformStyle;
  QString protagonist;
  QString premise;
  QString supporting;
  QString relation;
  QString growth;
  QString goldenFinger;
  QString worldRule;
  QString conflict;
  QString hook;
  QString ending;
  QString pov;
  QString length;
  QString pace;
  QString readers;
  QString comps;
  QString avoid;

  // The keys in their stored order; every key always written.
  Json toJson() const;
  // Each key's text form; a missing key or a value that is not a text,
  // number or boolean reads as empty.
  static NovelSettingBrief fromJson(const Json& json);
  // Every answer but the point of view is the empty text (not trimmed).
  bool isBlank() const;
  // "- <label>：<answer>" for each answer whose trimmed text is not empty,
  // in the fixed order of the prompt (selling point before protagonist).
  QString toPromptText() const;
  bool operator==(const NovelSettingBrief&) const = default;
};

struct ProjectBrief {
  QString title;
  QString genreId;
  QString templateId;
  std::optional<QString> targetPlatform;
  std::optional<qint64> targetLength;
  std::optional<QString> audience;
  std::optional<QString> premise;
  NovelSettingBrief setup;
  qint64 revision = 0;

  // title, genreId, templateId, the optional keys only when set, setup, revision.
  Json toJson() const;
  // Accepts the aliases name, genre, platform and description (the first
  // key wins); targetLength and revision take an integer or a decimal text.
  static ProjectBrief fromJson(const Json& json);
  // The "projectBrief" object of a project.json object, else its top level.
  static ProjectBrief fromProjectJson(const Json& projectJson);
  ProjectBrief withRevision(qint64 r) const {
    ProjectBrief b = *this;
    b.revision = r;
    return b;
  }
  bool operator==(const ProjectBrief&) const = default;
};

// One entry of the setup sheet's genre catalogue.
struct GenreTemplate {
  QString id;
  QString key;
  QString label;
  QString blurb;
  bool operator==(const GenreTemplate&) const = default;
};

// The seven genres in the sheet's order; "general" last.
const QList<GenreTemplate>& genreCatalogue();
std::optional<GenreTemplate> findGenreTemplate(const QString& key);
// Outside the catalogue: id "freeform", empty key.
GenreTemplate freeformTemplate();
// The catalogue's "general" entry.
GenreTemplate defaultTemplate();

// The four points of view; the first is the default.
const QStringList& povChoices();
// The seven tropes a writer can rule out, in their fixed order.
const QStringList& antiTropes();
// The avoid text as chosen tropes (in trope order) and the rest joined with
// "；"; parts are trimmed and empty parts dropped.
struct AvoidSplit {
  QStringList chosen;
  QString extra;
};
AvoidSplit splitAvoid(const QString& avoid);
// The chosen tropes in trope order, then the trimmed extra text when not
// empty, joined with "；".
QString joinAvoid(const QStringList& chosen, const QString& extra);

// The setup sheet's entries between two openings, in memory for the run.
struct RememberedSetup {
  QString title;
  QString genreKey;
  NovelSettingBrief setup;
};
RememberedSetup& rememberedSetup();
void clearRememberedSetup();

}  // namespace pnd
