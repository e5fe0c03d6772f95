#pragma once
// The picker behind the composer's "@技能": the writer's switched-on local
// skills with check boxes; the answer is the ticked ids, earlier choices
// first in their order, then new ticks in the order they were made.
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

namespace pnd {

class AppDialog;
class SkillRegistry;

struct SkillPickRow {
  QString id;
  QString name;
  QString description;
};

// The registry's switched-on skills that are local skills, in its order
// (the built-in engine entry is never offered).
QList<SkillPickRow> skillPickRows(const SkillRegistry& registry);

// The ids in the order the answer gives them; an id without a row stays
// chosen (it cannot be unticked here).
class SkillPickSelection {
 public:
  explicit SkillPickSelection(QStringList initial) : ids_(std::move(initial)) { ids_.removeDuplicates(); }
  void toggle(const QString& id);
  bool contains(const QString& id) const { return ids_.contains(id); }
  const QStringList& ids() const { return ids_; }

 private:
  QStringList ids_;
};

class SkillPickerView : public QWidget {
  Q_OBJECT
 public:
  // `onManage` runs after the dialog closed through the manage link.
  SkillPickerView(QList<SkillPickRow> rows, QStringList chosen, std::function<void()> onManage, AppDialog* dialog,
                  QWidget* parent = nullptr);
  const SkillPickSelection& selection() const { return selection_; }
  void toggle(const QString& id);

 Q_SIGNALS:
  void finished(std::optional<QStringList> ids);

 private:
  void finish(std::optional<QStringList> ids);
  SkillPickSelection selection_;
  std::function<void()> onManage_;
  AppDialog* dialog_;
  bool closed_ = false;
};

// Opens the picker over the window of `context`: the ticked ids ("插入"), or
// none when it was closed otherwise. The manage link closes with none and
// then calls `onManage`.
QCoro::Task<std::optional<QStringList>> showSkillPicker(QWidget* context, QList<SkillPickRow> rows,
                                                        QStringList chosen, std::function<void()> onManage);

}  // namespace pnd
