#pragma once

// The six chips above the composer that set up the next turns: 联网,
// @技能, #文件, 抽卡, 免确认 and 无记忆, drawn from the composer model.

#include "assistant/ui/composer_model.h"

#include <QHash>
#include <QPushButton>
#include <QWidget>

namespace pnd {

class ActionChips : public QWidget {
  Q_OBJECT
 public:
  ActionChips(ComposerModel* model, const AssistantPanelHooks* hooks, std::function<void(const QString&)> toast,
              QWidget* parent = nullptr);

  void refresh();
  QPushButton* chip(const QString& key) const { return chips_.value(key); }

  // The pickers' results: at most 10 files, every skill; none changes nothing.
  void applyAttachedFiles(const QStringList& paths);
  void applyPickedSkills(const QStringList& ids);

 private:
  QPushButton* addChip(const QString& key, const QString& icon);
  void setChip(const ChipState& state);
  QCoro::Task<void> pickSkills();
  QCoro::Task<void> attachFiles();

  ComposerModel* model_;
  const AssistantPanelHooks* hooks_;
  std::function<void(const QString&)> toast_;
  QHash<QString, QPushButton*> chips_;
  QHash<QString, QString> icons_;
};

}  // namespace pnd
