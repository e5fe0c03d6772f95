#pragma once

// The prompt row in a tool dialog's header ("加载 skill" / "提示词：<name>")
// and the dialog in which a skill is bound to the tool.

#include "skills/skill_store.h"
#include "tools/quick_tool.h"

#include <QFrame>
#include <QPointer>
#include <QToolButton>
#include <functional>
#include <optional>

namespace pnd {

class AppDialog;

class QuickToolSkillPicker : public QToolButton {
 public:
  // `notice` shows the brief notices of the row (the dialog's bar).
  QuickToolSkillPicker(QuickTool tool, std::function<void(QString)> notice, QWidget* parent);
  bool loading() const { return loading_; }
  const std::optional<QString>& boundId() const { return boundId_; }
  // Starts the first load (done once, when first shown).
  void startLoad();

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QCoro::Task<void> load();
  QCoro::Task<void> pick();
  void render();

  QuickTool tool_;
  std::function<void(QString)> notice_;
  bool started_ = false;
  bool loading_ = true;
  std::optional<QString> boundId_;
  std::optional<LocalSkillSummary> summary_;
  int generation_ = 0;
};

// The option list: none when closed without choosing, "" for the built-in
// prompt, else the chosen id.
class QuickToolSkillPickerDialog : public QFrame {
 public:
  QuickToolSkillPickerDialog(QuickTool tool, QList<LocalSkillSummary> skills, std::optional<QString> current,
                             AppDialog* dialog, QWidget* parent);
};

QCoro::Task<std::optional<QString>> showQuickToolSkillPickerDialog(QWidget* context, std::optional<QString> current,
                                                                   QuickTool tool);

}  // namespace pnd
