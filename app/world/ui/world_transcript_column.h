#pragma once

// The transcript's entries, one per message of the line. A short line is
// built whole. A long one keeps, for each entry out of sight, only an
// estimated height, and builds the entries as they scroll into view (with a
// screen above and below); away from the end, the entry at the top of the
// view stays where it is while entries above it are built and measured.
// The entries sit in blocks that each tell the list one height, so a
// changed entry lays out its block again, not the whole line.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

class QEvent;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace pnd {

class FollowLatestScroller;

class WorldTranscriptColumn : public QObject {
  Q_OBJECT
 public:
  // A line of at most this many messages is built whole.
  static constexpr int kBuiltWhole = 40;
  // Entries per block, at least; a long line has at most kBlocks blocks.
  static constexpr int kBlock = 16;
  static constexpr int kBlocks = 48;
  // Entries more than this many screens above or below the view are dropped.
  static constexpr int kKeptScreens = 3;

  // Builds the entry of message `index` with `parent`.
  using Build = std::function<QWidget*(int index, QWidget* parent)>;
  // The height held for message `index` while its entry is not built.
  using Estimate = std::function<int(int index, int width)>;

  // `entries` is the layout of `area`'s content that takes the blocks;
  // `below` (optional) is what follows them in the content (the streaming
  // entry), counted when the view is at the end.
  WorldTranscriptColumn(QScrollArea* area, QVBoxLayout* entries, FollowLatestScroller* scroller, Build build,
                        Estimate estimate, QObject* parent = nullptr);

  // Brings the entries to one per signature: an entry whose signature
  // changed is built anew if it was built (or the line is short), else it
  // keeps an estimated place.
  void sync(const QStringList& signatures);
  void clear();
  void setBelow(QWidget* below) { below_ = below; }

  int count() const { return int(slots_.size()); }
  int builtCount() const;
  // The built entry of message `index`, or none.
  QWidget* entry(int index) const;
  // Builds the entries in sight now; gives how many it built.
  int buildShown();
  // The width the entries are laid out at.
  int columnWidth() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Item {
    QWidget* widget = nullptr;
    QString signature;
    int estimate = 0;
    int height = -1;  // measured at heightWidth; -1: not yet
    int heightWidth = 0;
  };
  bool lazy() const { return slots_.size() > kBuiltWhole; }
  QVBoxLayout* blockFor(int k);
  void trimBlocks();
  void place(int k, QWidget* w);
  int slotHeight(int k);
  int entriesTop() const;
  void scheduleBuildShown();
  void noteAnchor();
  void keepAnchor();

  QPointer<QScrollArea> area_;
  QVBoxLayout* entries_;
  QPointer<FollowLatestScroller> scroller_;
  Build build_;
  Estimate estimate_;
  QPointer<QWidget> below_;
  QList<Item> slots_;
  QList<QWidget*> blocks_;
  int block_ = kBlock;  // entries per block of this line
  QTimer buildShownTimer_;
  // How long the view must rest after a long jump before it is built.
  static constexpr int kRestMs = 60;
  int builtAt_ = 0;  // the offset the last build looked at
  QPointer<QWidget> anchor_;
  int anchorOffset_ = 0;
  bool holdingAnchor_ = false;
};

}  // namespace pnd
