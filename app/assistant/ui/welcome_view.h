#pragma once

// The first steps an empty conversation offers: without a novel three ways
// to create one, with a novel two ways to start writing.

#include "assistant/ui/assistant_panel_hooks.h"

#include <QScrollArea>
#include <QTimer>

class QPushButton;

namespace pnd {

class WelcomeView : public QScrollArea {
  Q_OBJECT
 public:
  // `send` sends an instruction as the composer would.
  WelcomeView(std::function<void(QString)> send, const AssistantPanelHooks* hooks, bool hasOpenNovel,
              QWidget* parent = nullptr);
  // Buttons are disabled while the thread runs.
  void setRunning(bool running);
  bool compactRow() const { return compact_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  QPushButton* button(const QString& key, const QString& icon, const QString& label, std::function<void()> run,
                      bool available, QWidget* parent);

  std::function<void(QString)> send_;
  const AssistantPanelHooks* hooks_;
  bool hasOpenNovel_;
  bool running_ = false;
  bool compact_ = false;
  // 0: the one scrolling row, 1: the column without its icon, 2: with it.
  int tier_ = -1;
  QList<QPushButton*> buttons_;
  // Made anew after a theme switch, once the switch is over.
  QTimer rebuild_;
};

}  // namespace pnd
