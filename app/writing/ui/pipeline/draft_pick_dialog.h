#pragma once

// Three drafts of the same request side by side while they stream; the
// writer keeps one ("用这一版") or none ("取消").

#include "writing/pipeline/draft_lanes.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <array>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace pnd {

class AppDialog;

class DraftPickContent : public QWidget {
  Q_OBJECT
 public:
  DraftPickContent(AppDialog& dialog, QString instruction, DraftLanes::StreamFactory factory);
  const DraftLanes& lanes() const { return *lanes_; }

 private:
  struct Card {
    QWidget* frame = nullptr;
    QLabel* status = nullptr;
    QLabel* error = nullptr;
    QPlainTextEdit* text = nullptr;
    QPushButton* use = nullptr;
  };
  QWidget* buildCard(int index);
  void redraw();

  QPointer<AppDialog> dialog_;
  DraftLanes* lanes_;
  std::array<Card, 3> cards_;
  QLabel* allFailed_;
};

// The picked text, or none.
QCoro::Task<std::optional<QString>> showDraftPickDialog(QWidget* context, QString instruction,
                                                        DraftLanes::StreamFactory factory);

}  // namespace pnd
