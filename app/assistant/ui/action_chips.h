#pragma once

// The six chips above the composer that set up the next turns: 联网,
// @技能, #文件, 抽卡, 免确认 and 无记忆.

#include "assistant/assistant_panel_controller.h"
#include "assistant/ui/assistant_panel_hooks.h"

#include <QHash>
#include <QPushButton>
#include <QWidget>

namespace pnd {

class ActionChips : public QWidget {
  Q_OBJECT
 public:
  ActionChips(AssistantPanelController* controller, const AssistantPanelHooks* hooks, bool hasOpenNovel,
              std::function<void(const QString&)> toast, QWidget* parent = nullptr);

  void refresh();
  QPushButton* chip(const QString& key) const { return chips_.value(key); }

  // The pickers' results: at most 10 files, every skill; none changes nothing.
  void applyAttachedFiles(const QStringList& paths);
  void applyPickedSkills(const QStringList& ids);

 private:
  QPushButton* addChip(const QString& key, const QString& icon);
  void setChip(const QString& key, const QString& label, bool active, bool enabled, const QString& tooltip);
  QCoro::Task<void> pickSkills();
  QCoro::Task<void> attachFiles();

  AssistantPanelController* controller_;
  const AssistantPanelHooks* hooks_;
  bool hasOpenNovel_;
  std::function<void(const QString&)> toast_;
  QHash<QString, QPushButton*> chips_;
  QHash<QString, QString> icons_;
};

}  // namespace pnd
