#pragma once

// Three drafts of the same request side by side while they stream; the
// writer keeps one lane's whole text ("用这一版") or none ("取消").

#include "writing/pipeline/draft_lanes.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace pnd {

class AppDialog;

inline constexpr int kDraftLaneCount = 3;

// "A", "B", "C" for the lanes 0, 1, 2.
QString draftLaneLetter(int index);

class DraftPickContent : public QWidget {
  Q_OBJECT
 public:
  // Starts the three lanes at once; `dialog` (may be null in tests) is
  // closed with the chosen text.
  DraftPickContent(QString instruction, DraftLanes::StreamFactory factory, AppDialog* dialog,
                   QWidget* parent = nullptr);
  ~DraftPickContent() override;

  const DraftLanes& lanes() const { return *lanes_; }
  // "全部重来": every lane cancelled and started again.
  void restartAll();
  // "用这一版" of a usable lane; the other lanes stop.
  void useLane(int index);
  void cancel();

 Q_SIGNALS:
  void finished(std::optional<QString> text);

 private:
  struct Card {
    QWidget* frame = nullptr;
    QLabel* status = nullptr;
    QLabel* error = nullptr;
    QPlainTextEdit* text = nullptr;
    QPushButton* use = nullptr;
    QString shownText;
    int shownStatus = -1;  // 0 generating, 1 failed, 2 done
  };
  QWidget* buildCard(int index);
  void redraw();
  void finish(std::optional<QString> text);

  QPointer<AppDialog> dialog_;
  DraftLanes* lanes_ = nullptr;
  bool closed_ = false;
  std::array<Card, kDraftLaneCount> cards_;
  QLabel* allFailed_ = nullptr;
};

// Opens the dialog over the window of `context`; a tap beside it does not
// close it. The picked text, or none.
QCoro::Task<std::optional<QString>> showDraftPickDialog(QWidget* context, QString instruction,
                                                        DraftLanes::StreamFactory factory);

}  // namespace pnd
