/*
 * Reads experience notes from a JSON Lines file and converts single notes to and from JSON.
 * readExperienceRecords splits the file into lines, hands each parsed line to
 * ExperienceRecord::fromJson, keeps the records of the asked scene and sorts them by time. Damage
 * stays local to a line: fromJson returns its failure as a value, and the reader skips that line
 * and goes on. toJson writes the keys that fromJson reads.
 */
#include "agent/experience_store.h"

#include "core/paths.h"
#include "core/text.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>

namespace pnd {

namespace {

MutationResult<ExperienceRecord> bad(const QString& why) {
  return MutationResult<ExperienceRecord>::failure(MutationError(QStringLiteral("经验记录无法读取：") + why));
}

}  // namespace

MutationResult<ExperienceRecord> ExperienceRecord::fromJson(const Json& j) {
  if (!j.is_object()) return bad(QStringLiteral("不是对象"));
  ExperienceRecord r;
  try {
    r.id = checkedString(j, {"id"});
    r.scene = checkedString(j, {"scene"});
    r.userMessage = checkedString(j, {"userMessage"});
    r.outputGateResult = checkedString(j, {"outputGateResult"});
    auto outcome = j.find("outcome");
    // The outcome is the one field a record must have. Without this test the struct's default,
    // completed, would pass for a real result.
    if (outcome == j.end() || !outcome->is_string()) return bad(QStringLiteral("缺少 outcome"));
    const auto value = enumFromName<ExperienceOutcome>(fromStd(outcome->get<std::string>()));
    if (!value) return bad(QStringLiteral("outcome 不认识"));
    r.outcome = *value;
    r.summary = checkedString(j, {"summary"}).value_or(QString());
    // A missing or null nodeChain leaves the list empty, but a single step that is not text
    // rejects the whole record.
    if (auto chain = j.find("nodeChain"); chain != j.end() && !chain->is_null()) {
      if (!chain->is_array()) return bad(QStringLiteral("nodeChain 不是列表"));
      for (const Json& step : *chain) {
        if (!step.is_string()) return bad(QStringLiteral("nodeChain 不是文本列表"));
        r.nodeChain.append(fromStd(step.get<std::string>()));
      }
    }
    if (const std::optional<QString> created = checkedString(j, {"createdAt"})) {
      r.createdAt = MicroTime::parseIso(*created);
      if (!r.createdAt) return bad(QStringLiteral("createdAt 不是时间"));
    }
  } catch (const JsonFieldError& e) {
    // The fields read before the outcome share one message.
    if (e.key() == QLatin1String("summary") || e.key() == QLatin1String("createdAt"))
      return bad(e.key() + QStringLiteral(" 不是文本"));
    return bad(QStringLiteral("字段类型不对"));
  }
  return MutationResult<ExperienceRecord>::success(std::move(r));
}

Json ExperienceRecord::toJson() const {
  Json j = Json::object();
  j["id"] = id ? Json(toStd(*id)) : Json();
  j["scene"] = scene ? Json(toStd(*scene)) : Json();
  j["userMessage"] = userMessage ? Json(toStd(*userMessage)) : Json();
  j["outcome"] = toStd(valueName(outcome));
  j["summary"] = toStd(summary);
  Json chain = Json::array();
  for (const QString& s : nodeChain) chain.push_back(toStd(s));
  j["nodeChain"] = chain;
  // An absent outputGateResult leaves its key out, while an absent id, scene or userMessage is
  // written as null.
  if (outputGateResult) j["outputGateResult"] = toStd(*outputGateResult);
  j["createdAt"] = toStd(createdAt.value_or(MicroTime::now()).toIsoUtc());
  return j;
}

QString ExperienceStore::file() const { return joinPath(folder_, QStringLiteral("experience.jsonl")); }

QList<ExperienceRecord> readExperienceRecords(const ExperienceStore& store, const QString& scene) {
  // Reading also makes the folder, so on first use the missing file below gives an empty list and
  // not an error.
  if (!QDir().mkpath(store.folder()))
    throw std::runtime_error(QString(QStringLiteral("无法创建经验目录 ") + store.folder()).toStdString());
  QFile f(store.file());
  if (!f.exists()) return {};
  if (!f.open(QIODevice::ReadOnly))
    throw std::runtime_error(QString(QStringLiteral("无法读取经验文件 ") + store.file()).toStdString());
  const QString text = QString::fromUtf8(f.readAll());
  QList<ExperienceRecord> kept;
  // The two-character ending stands first, so \r\n is taken as one break and not two.
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
  for (const QString& line : text.split(lineBreak)) {
    if (trimmed(line).isEmpty()) continue;
    const auto parsed = parseJson(line.toUtf8());
    if (!parsed) continue;
    auto record = ExperienceRecord::fromJson(*parsed);
    if (record.isFailure()) continue;
    // scene is optional here: a record without one equals no text, not even an empty one, and is
    // dropped.
    if (record.value().scene != scene) continue;
    kept.append(record.takeValue());
  }
  // Records without a time are compared as a default MicroTime. The sort is stable, so records
  // with equal times keep their order in the file.
  std::stable_sort(kept.begin(), kept.end(), [](const ExperienceRecord& a, const ExperienceRecord& b) {
    return a.createdAt.value_or(MicroTime()) > b.createdAt.value_or(MicroTime());
  });
  return kept;
}

}  // namespace pnd
