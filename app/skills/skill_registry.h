#pragma once

// The in-memory catalogue of the skills the assistant may use: the super
// engine and every skill loaded from the skills root, in insertion order,
// with the on/off switches filtering what lookups return. Also the table of
// built-in routed skills the assistant's router scores messages against.

#include "skills/local_skill.h"
#include "skills/skill_enable_prefs.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace pnd {

inline constexpr char16_t kSuperEngineId[] = u"flow-super-engine";

// One registry entry: the super engine (no local skill) or a loaded skill.
struct SkillEntry {
  QString id;
  QString name;
  QString description;
  QString body;  // what skill_lookup returns
  std::shared_ptr<const LocalSkill> local;

  bool isSuperEngine() const { return !local; }
  static SkillEntry superEngine();
  static SkillEntry fromLocal(LocalSkill skill);
};

class SkillRegistry : public QObject {
  Q_OBJECT
 public:
  // `documents` locates the switches file (the platform's by default).
  explicit SkillRegistry(DocumentsLookup documents = {}, QObject* parent = nullptr);

  // Registers the super engine, starts reading the switches without waiting,
  // notifies.
  void registerBuiltIns();
  // Puts the entry under its id (an existing id keeps its place); notifies.
  void registerSkill(SkillEntry entry);
  // Notifies only when something was removed.
  bool unregister(const QString& id);

  // By exact id (an entry that is off gives none, nothing else is tried),
  // else the first switched-on entry whose name, description or id contains
  // the text, case folded. None for blank text.
  std::optional<SkillEntry> findEnabled(const QString& name) const;
  QList<SkillEntry> listEnabledSkills() const;
  const std::vector<SkillEntry>& skills() const { return entries_; }
  const SkillEntry* find(const QString& id) const;

  bool isSkillEnabled(const QString& id) const { return prefs_.isOn(id); }
  // In memory and announced at once, then saved.
  QCoro::Task<void> setSkillEnabled(QString id, bool on);
  SkillEnablePrefs& enablePrefs() { return prefs_; }

  // While one is alive, changes are announced once, when the last one goes:
  // a scan of a thousand folders is one change to whoever shows the list,
  // not a thousand.
  class ChangeBatch {
   public:
    explicit ChangeBatch(SkillRegistry* registry);
    ~ChangeBatch();
    ChangeBatch(const ChangeBatch&) = delete;
    ChangeBatch& operator=(const ChangeBatch&) = delete;

   private:
    QPointer<SkillRegistry> registry_;
  };

 Q_SIGNALS:
  void changed();

 private:
  void put(SkillEntry entry);
  void announce();

  std::vector<SkillEntry> entries_;
  int batches_ = 0;
  bool changedInBatch_ = false;
  SkillEnablePrefs prefs_;
};

// The one read of the registry's switches.
QCoro::Task<void> loadSkillEnablePrefs(SkillRegistry* registry);

// ---- built-in routed skills -------------------------------------------------

enum class SkillTriggerKind { scene, intent, inputScope };
QString triggerKindName(SkillTriggerKind kind);

struct SkillTrigger {
  SkillTriggerKind kind;
  QString value;
  QStringList words;
  double weight;
  bool required;
};

struct BuiltInSkill {
  QString id;
  QString name;
  std::vector<SkillTrigger> triggers;
  double threshold = 0.6;
};

// smart-continuation, dialogue-polish, deai-polisher, in this order.
const std::vector<BuiltInSkill>& builtInSkills();

}  // namespace pnd
