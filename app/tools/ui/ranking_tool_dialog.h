#pragma once

// 扫榜 "网文扫榜数据索引目录": the ranking index of the server and example
// questions that land, unsent, in the assistant's input.

#include "tools/ranking_tool.h"

#include <QFrame>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pnd {

class AppDialog;
class ToggleSwitch;
class ToolDialogFrame;

struct RankingToolDeps {
  // A new client for every load.
  std::function<std::unique_ptr<RankingsClient>()> makeClient;
  // Puts the text into the assistant's input without sending it.
  std::function<void(QString)> fillAssistantInput;
};

class RankingToolDialog : public QFrame {
 public:
  RankingToolDialog(RankingToolDeps deps, AppDialog* dialog, QWidget* parent);

  QCoro::Task<void> loadMeta();
  void setEnabledSwitch(bool on);
  void askQuestion(const QString& question);
  bool loading() const { return loading_; }
  int requestCounter() const { return counter_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void render();
  void renderIndex();

  RankingToolDeps deps_;
  ToolDialogFrame* frame_;
  QLabel* enabledTitle_;
  QLabel* enabledSubtitle_;
  ToggleSwitch* switch_;
  QVBoxLayout* indexBox_;
  QLabel* notice_;
  bool enabled_ = true;
  bool loading_ = false;
  bool firstShown_ = false;
  std::optional<RankingsMeta> meta_;
  std::optional<QString> errorText_;
  std::optional<QString> noticeText_;
  int counter_ = 0;
};

QCoro::Task<void> showRankingToolDialog(QWidget* context, RankingToolDeps deps);

}  // namespace pnd
