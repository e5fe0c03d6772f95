#pragma once

// Three generations of the same request at once, for the writer to keep
// the best: each lane collects its own stream and fails or finishes alone.

#include "ai/llm_client.h"

#include <QObject>
#include <array>
#include <exception>
#include <functional>
#include <optional>

namespace pnd {

struct DraftLane {
  int index = 0;
  QString text;
  bool finished = false;
  std::optional<QString> error;
  bool running() const { return !finished && !error; }
  // Finished, without error, with text.
  bool pickable() const;
};

// "等太久没等到回应" for a time limit; otherwise the error's text without
// "Exception: ", or "这一路失败了" when nothing is left.
QString describeLaneError(const std::exception_ptr& error);

class DraftLanes : public QObject {
 public:
  using StreamFactory = std::function<TextStream(const QString& request)>;

  DraftLanes(StreamFactory factory, QString request, std::function<void()> redraw, QObject* parent = nullptr);
  ~DraftLanes() override;

  // Makes the three lanes and starts them; once, when the dialog opens.
  void openLanes();
  // Starts every lane in index order (the retry cancels them first).
  void startAllLanes();
  void cancelAll();
  // The dialog closed: nothing that arrives later changes a lane.
  void close();

  const std::array<DraftLane, 3>& lanes() const { return lanes_; }

 private:
  void startLane(int index);
  QCoro::Task<void> collect(int index, int generation, CancelToken cancel);

  StreamFactory factory_;
  QString request_;
  std::function<void()> redraw_;
  std::array<DraftLane, 3> lanes_;
  std::array<CancelToken, 3> subscriptions_;
  std::array<int, 3> generations_{};
  bool open_ = false;
};

}  // namespace pnd
