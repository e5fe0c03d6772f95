#include "skills/skill_enable_prefs.h"

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

#include <QFile>
#include <QScopeGuard>
#include <algorithm>

namespace pnd {
namespace {

const QString kLog = QStringLiteral("SkillEnablePrefs: ");

}  // namespace

SkillEnablePrefs::SkillEnablePrefs(DocumentsLookup documents)
    : documents_(documents ? std::move(documents) : DocumentsLookup(platformDocumentsFolder)) {}

std::optional<QString> SkillEnablePrefs::resolveFilePath() {
  if (!pathResolved_) {
    pathResolved_ = true;
    if (const auto docs = documents_())
      path_ = *docs + QStringLiteral("/pendraleth_data/skill_enable_prefs.json");
    else
      logLine(kLog, QStringLiteral("拿不到应用数据目录，启用状态只存在内存里"), QStringLiteral("找不到文稿（Documents）文件夹"));
  }
  return path_;
}

QCoro::Task<void> SkillEnablePrefs::ensureLoaded() {
  // The file is small and read on the event loop in one go, so every caller
  // after the first finds the read finished: there is never a second one.
  if (!loaded_) load();
  co_return;
}

void SkillEnablePrefs::setLocal(const QString& id, bool on) {
  if (!id.isEmpty()) flags_.insert(id, on);
}

QCoro::Task<void> SkillEnablePrefs::setEnabled(QString id, bool on) {
  if (id.isEmpty()) co_return;
  auto loading = ensureLoaded();
  co_await std::move(loading);
  // Set again after the load, which may have brought an older value.
  flags_.insert(id, on);
  save();
}

void SkillEnablePrefs::load() {
  auto finish = qScopeGuard([this] { loaded_ = true; });
  const auto path = resolveFilePath();
  if (!path) return;
  QFile file(*path);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    logLine(kLog, QStringLiteral("读取失败，按默认（全部启用）处理"), file.errorString());
    return;
  }
  const QByteArray bytes = file.readAll();
  if (trimmed(QString::fromUtf8(bytes)).isEmpty()) return;
  QString error;
  const auto parsed = parseJson(bytes, &error);
  if (!parsed) {
    logLine(kLog, QStringLiteral("读取失败，按默认（全部启用）处理"), error);
    return;
  }
  if (!parsed->is_object()) return;
  const auto skills = parsed->find("skills");
  if (skills == parsed->end() || !skills->is_object()) return;
  for (auto it = skills->begin(); it != skills->end(); ++it)
    if (it.value().is_boolean()) flags_.insert(fromStd(it.key()), it.value().get<bool>());
}

void SkillEnablePrefs::save() {
  const auto path = resolveFilePath();
  if (!path) return;
  QStringList ids = flags_.keys();
  std::sort(ids.begin(), ids.end());
  Json skills = Json::object();
  for (const QString& id : ids) skills[toStd(id)] = flags_.value(id);
  Json doc = Json::object();
  doc["version"] = 1;
  doc["skills"] = std::move(skills);
  // A temporary file and a rename, so a crash mid-write cannot leave a
  // truncated file that would switch every skill back on.
  if (const auto error = writeSkillBytes(*path, dumpJson(doc), kLog))
    logLine(kLog, QStringLiteral("写入失败，这次开关只在本次会话生效"), *error);
}

}  // namespace pnd
