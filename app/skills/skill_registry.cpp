/*
 * Keeps the list of known skills and answers which are switched on. Entries live in one ordered
 * list with unique ids, while the switches are kept apart in the preferences, so lookups combine
 * the two each time. Changes to either end in announce(), which emits changed() at once or, while
 * a ChangeBatch is alive, leaves one signal for the end of the last batch.
 */
#include "skills/skill_registry.h"

#include "core/error_hooks.h"
#include "core/text.h"

#include <algorithm>

namespace pnd {
namespace {

const QString kSuperEngineDescription = QStringLiteral("把文件规矩、汇报口径、边界合成一条，关闭会全面降低 AI 执行质量");

}  // namespace

SkillEntry SkillEntry::superEngine() {
  SkillEntry e;
  e.id = QString::fromUtf16(kSuperEngineId);
  e.name = QStringLiteral("Pendraleth 超级引擎");
  e.description = kSuperEngineDescription;
  e.body = kSuperEngineDescription;
  return e;
}

// The texts must be copied before the move, since `d` refers into `skill`. Copies of the entry
// then share one read-only LocalSkill.
SkillEntry SkillEntry::fromLocal(LocalSkill skill) {
  SkillEntry e;
  const SkillDocument& d = skill.document();
  e.id = d.id;
  e.name = d.name;
  e.description = d.description;
  e.body = d.body;
  e.local = std::make_shared<const LocalSkill>(std::move(skill));
  return e;
}

SkillRegistry::SkillRegistry(DocumentsLookup documents, QObject* parent) : QObject(parent), prefs_(std::move(documents)) {}

// The switches load in a separate task, so they may not be there yet when changed() goes out.
void SkillRegistry::registerBuiltIns() {
  put(SkillEntry::superEngine());
  spawnGuarded(loadSkillEnablePrefs(this), QStringLiteral("skill switches"));
  announce();
}

// An entry with a known id is replaced where it stands, so its place in listings and in the fuzzy
// search stays the same.
void SkillRegistry::put(SkillEntry entry) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const SkillEntry& e) { return e.id == entry.id; });
  if (it != entries_.end())
    *it = std::move(entry);
  else
    entries_.push_back(std::move(entry));
}

void SkillRegistry::registerSkill(SkillEntry entry) {
  put(std::move(entry));
  announce();
}

bool SkillRegistry::unregister(const QString& id) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const SkillEntry& e) { return e.id == id; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  announce();
  return true;
}

void SkillRegistry::announce() {
  if (batches_ > 0) {
    changedInBatch_ = true;
    return;
  }
  Q_EMIT changed();
}

SkillRegistry::ChangeBatch::ChangeBatch(SkillRegistry* registry) : registry_(registry) {
  if (registry_) ++registry_->batches_;
}

// Batches nest by counting: with two open, closing the inner one leaves the count at 1 and emits
// nothing. The outer one emits once, and only if something changed.
SkillRegistry::ChangeBatch::~ChangeBatch() {
  if (!registry_ || --registry_->batches_ > 0 || !registry_->changedInBatch_) return;
  // Cleared before the signal, so a batch opened by a receiver starts with a clean flag.
  registry_->changedInBatch_ = false;
  Q_EMIT registry_->changed();
}

// The pointer leads into the list; use it before entries are added or removed, or take the copy
// findEnabled returns.
const SkillEntry* SkillRegistry::find(const QString& id) const {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const SkillEntry& e) { return e.id == id; });
  return it == entries_.end() ? nullptr : &*it;
}

std::optional<SkillEntry> SkillRegistry::findEnabled(const QString& name) const {
  const QString wanted = trimmed(name);
  if (wanted.isEmpty()) return std::nullopt;
  // An exact id settles the matter even when that skill is off. Falling through could return
  // another skill that merely mentions the id in its description.
  if (const SkillEntry* exact = find(wanted)) {
    if (isSkillEnabled(exact->id)) return *exact;
    return std::nullopt;
  }
  const QString needle = wanted.toLower();
  for (const SkillEntry& e : entries_) {
    if (!isSkillEnabled(e.id)) continue;
    // Matches part of the name, description or id without regard to case, and the first enabled
    // entry in list order wins: "POLISH" finds "dialogue-polish" if it is registered and on.
    if (e.name.toLower().contains(needle) || e.description.toLower().contains(needle) || e.id.toLower().contains(needle))
      return e;
  }
  return std::nullopt;
}

QList<SkillEntry> SkillRegistry::listEnabledSkills() const {
  QList<SkillEntry> out;
  for (const SkillEntry& e : entries_)
    if (isSkillEnabled(e.id)) out.append(e);
  return out;
}

// The switch flips in memory and is announced before saving starts, so receivers see the new value
// at once. The id is moved only in the last use, after setLocal has read it.
QCoro::Task<void> SkillRegistry::setSkillEnabled(QString id, bool on) {
  prefs_.setLocal(id, on);
  announce();
  auto saving = prefs_.setEnabled(std::move(id), on);
  co_await std::move(saving);
}

QCoro::Task<void> loadSkillEnablePrefs(SkillRegistry* registry) { return registry->enablePrefs().ensureLoaded(); }

QString triggerKindName(SkillTriggerKind kind) {
  switch (kind) {
    case SkillTriggerKind::scene: return QStringLiteral("scene");
    case SkillTriggerKind::intent: return QStringLiteral("intent");
    case SkillTriggerKind::inputScope: return QStringLiteral("inputScope");
  }
  // Reached only for a value outside the three enumerators, and gives an empty name.
  return {};
}

const std::vector<BuiltInSkill>& builtInSkills() {
  using K = SkillTriggerKind;
  auto words = [](std::initializer_list<const char16_t*> list) {
    QStringList out;
    for (const char16_t* w : list) out.append(QString::fromUtf16(w));
    return out;
  };
  // Built once on the first call, so the returned reference stays valid. The three weights of each
  // skill add up to 1.0 (0.5 + 0.3 + 0.2), and only the triggers whose last flag is true have an
  // empty word list. registerBuiltIns does not put these into the registry.
  static const std::vector<BuiltInSkill> table{
      {QStringLiteral("smart-continuation"),
       QStringLiteral("智能续写"),
       {{K::scene, QStringLiteral("novel_continuation"),
         words({u"续写", u"接着写", u"继续", u"下一段", u"下一章", u"往下写", u"延伸"}), 0.5, false},
        {K::intent, QStringLiteral("create"), words({u"生成", u"创作", u"续写", u"写"}), 0.3, false},
        {K::inputScope, QStringLiteral("selectionOrDocument"), words({u"续写", u"下一章", u"继续", u"前文", u"全文"}), 0.2,
         false}}},
      {QStringLiteral("dialogue-polish"),
       QStringLiteral("文本润色"),
       {{K::scene, QStringLiteral("polish"), words({u"润色", u"改一下", u"优化", u"通顺", u"修改", u"改写"}), 0.5, false},
        {K::intent, QStringLiteral("edit"), words({u"润色", u"修改", u"改进", u"优化", u"改写", u"调整"}), 0.3, false},
        {K::inputScope, QStringLiteral("selection"), {}, 0.2, true}}},
      {QStringLiteral("deai-polisher"),
       QStringLiteral("降低AI痕迹"),
       {{K::scene, QStringLiteral("deai"), words({u"降低AI痕迹", u"像人写", u"去AI味", u"少AI味", u"AI味"}), 0.5, false},
        {K::intent, QStringLiteral("edit"), words({u"修改", u"改写", u"优化", u"降低", u"消除"}), 0.3, false},
        {K::inputScope, QStringLiteral("selection"), {}, 0.2, true}}},
  };
  return table;
}

}  // namespace pnd
