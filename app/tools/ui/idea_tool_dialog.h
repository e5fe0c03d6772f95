#pragma once

// 脑洞: 3-5 story ideas from a channel, a genre and requirements, with an
// optional market-trend digest and a local history.

#include "projects/store/generation_history.h"
#include "tools/idea_tool.h"

#include "ai/event_stream.h"

#include <QFrame>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace pnd {

class AppDialog;
class ChoiceChips;
class ToggleSwitch;
class ToolDialogFrame;

struct IdeaToolDeps {
  std::optional<QString> title;
  // idea_history.json; none: the history cannot be opened.
  std::optional<QString> historyPath;
  // The trend digest for (channel, genre); empty when there is none.
  std::function<QCoro::Task<QString>(QString channel, QString genre)> trend;
};

class IdeaToolDialog : public QFrame {
 public:
  IdeaToolDialog(IdeaToolDeps deps, AppDialog* dialog, QWidget* parent);

  QCoro::Task<void> generate(bool keep);
  void deleteRun(const QString& id);
  QCoro::Task<void> clearHistory();
  const QList<IdeaRun>* historyRuns() const { return history_ ? &runs_ : nullptr; }
  bool busy() const { return busy_; }
  void showTab(bool history);

 public:
  // The dialog's request goes with it: its connection is closed at once.
  ~IdeaToolDialog() override { requests_.cancel(); }

 private:
  CancelToken requests_;
  void render();
  void renderReply();
  void renderHistory();
  void saveRuns();
  bool open() const;

  IdeaToolDeps deps_;
  ToolDialogFrame* frame_;
  QPushButton* tabGenerate_;
  QPushButton* tabHistory_;
  QStackedWidget* pages_;
  ChoiceChips* channels_;
  ChoiceChips* genres_;
  QPlainTextEdit* extra_;
  ToggleSwitch* trendSwitch_;
  QLabel* trendNote_;
  QLabel* error_;
  QPushButton* generateButton_;
  QWidget* indicator_;
  QVBoxLayout* replyBox_;
  QVBoxLayout* historyBox_;

  QString channel_ = QStringLiteral("不限");
  QString genre_ = QStringLiteral("都市");
  bool useTrend_ = false;
  bool busy_ = false;
  bool historyTab_ = false;
  std::optional<QString> errorText_;
  std::optional<QString> trendNoteText_;
  std::optional<IdeaReply> reply_;
  std::unique_ptr<IdeaHistory> history_;
  QList<IdeaRun> runs_;
  std::optional<QString> historyError_;
  QSet<QString> expanded_;
};

QCoro::Task<void> showIdeaToolDialog(QWidget* context, IdeaToolDeps deps);

}  // namespace pnd
