#pragma once
// The draft pick ("抽卡") dialog: one instruction answered by three
// generations at once, shown side by side while they stream; the writer
// keeps one lane's whole text, or none.
#include "writing/pipeline/draft_lanes.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QTextBrowser;

namespace pnd {

class AppDialog;
class BusySpinner;

inline constexpr int kDraftLaneCount = 3;

// "A", "B", "C" for the lanes 0, 1, 2.
QString draftLaneLetter(int index);

class DraftPickView : public QWidget {
  Q_OBJECT
 public:
  // Starts the three lanes at once; `dialog` (may be null in tests) is
  // closed with the chosen text.
  DraftPickView(QString instruction, DraftLanes::StreamFactory factory, AppDialog* dialog, QWidget* parent = nullptr);
  ~DraftPickView() override;

  const DraftLanes& lanes() const { return *lanes_; }
  // "全部重来": every lane cancelled and started again.
  void restartAll();
  // "用这一版" of a usable lane.
  void useLane(int index);
  void cancel();

 Q_SIGNALS:
  void finished(std::optional<QString> text);

 private:
  struct Card {
    QFrame* frame = nullptr;
    BusySpinner* spinner = nullptr;
    QLabel* status = nullptr;
    QLabel* error = nullptr;
    QTextBrowser* text = nullptr;
    QPushButton* use = nullptr;
    QString shownText;
    int shownStatus = -1;  // 0 generating, 1 failed, 2 done
    int shownBorder = -1;  // 1 while usable
  };
  QFrame* makeCard(int index);
  void redraw();
  void finish(std::optional<QString> text);

  DraftLanes* lanes_;
  AppDialog* dialog_;
  bool closed_ = false;
  std::array<Card, kDraftLaneCount> cards_;
  QLabel* allFailed_ = nullptr;
};

// Opens the dialog over the window of `context`; a tap beside it does not
// close it. The chosen text, or none.
QCoro::Task<std::optional<QString>> showDraftPickDialog(QWidget* context, DraftLanes::StreamFactory factory,
                                                        QString instruction);

}  // namespace pnd
