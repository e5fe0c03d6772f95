#pragma once

// The text of a reply in pieces cut where a Markdown block ends, so that a
// streamed update touches only the last piece: the pieces before it keep
// their widgets and their measured heights. While streaming the pieces are
// plain text (the last one with the cursor mark); once settled the answer
// is one Markdown view, parsed once and not again for a later update of
// the reply that leaves its text as it is. That view is made while the
// answer streams, out of sight: each piece a later cut closes is added to
// it once, so settling adds only the last piece and lays out only that.
//
// A reply of any length shows only its last part: what lies before it
// waits behind a row "前面还有 … 字，点这里展开" that shows it a part at a
// time. So a streamed update costs what arrived and what is in sight, and a
// stored reply of many megabytes opens in the time of its last part.

#include <QList>
#include <QObject>
#include <QRgb>
#include <QString>
#include <QTimer>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace pnd {

// Where the pieces of `text` end (each end is the index one past the
// piece). A piece ends after a blank line outside a fenced code block, when
// the next line starts a new block at the margin (not a continuation
// indented under a list item), once the piece holds at least `minSize`
// code units. The last piece runs to the end of the text and is not in the
// list. Cuts depend only on the text before them and the first character
// after them, so the cuts of a text stay the cuts of every longer text that
// begins with it.
QList<qsizetype> replyPieceEnds(const QString& text, qsizetype minSize);
QList<qsizetype> replyPieceEnds(QStringView text, qsizetype minSize);

// The pieces are widgets of `owner` in `layout`, one after another from
// the index `firstIndex` gives, so they sit in the bubble's own column: a
// piece's new height reaches the thread in the same pass as any other
// widget of the bubble. Deleting the ReplyText deletes its pieces.
class ReplyText : public QObject {
  Q_OBJECT
 public:
  // Pieces hold at least this many code units (the last one may hold fewer):
  // a streamed update lays the last one out again on the interface thread,
  // so the longer it may grow, the longer the writer's typing waits.
  static constexpr qsizetype kPieceSize = 1000;
  // The pieces the settled view made while streaming takes the answer in:
  // each is parsed and laid out at once on the interface thread, for as long
  // as a piece of this size holds the writer's typing.
  static constexpr qsizetype kReadyPieceSize = 1000;
  // A piece never grows beyond this, cut where a line ends (or anywhere in a
  // line that long): a text without blank lines would otherwise be one
  // piece laid out whole at every update.
  static constexpr qsizetype kMaxPieceSize = 4 * kPieceSize;
  // The part of a long reply shown (at least this much, from a cut before
  // it); a streamed reply's shown part grows to half as much again before
  // its beginning moves on.
  static constexpr qsizetype kShownTail = 30000;
  // A settled text drawn anew (a stored reply opened, a bubble made again)
  // longer than half as much again shows this much first: its Markdown is made at
  // once, and a few screens of it are what the writer sees.
  static constexpr qsizetype kOpenedTail = 6000;
  // What one press of the fold row shows more.
  static constexpr qsizetype kExpandStep = 20000;

  // `key`: the element key of the settled pieces ("ai-reply-markdown").
  // `plainOnly`: the pieces stay plain text (the thinking text).
  ReplyText(QVBoxLayout* layout, QWidget* owner, std::function<int()> firstIndex, QString key, bool plainOnly);
  ~ReplyText() override;

  // Shows `text`: live (plain, the cursor mark after it) or settled
  // (Markdown), in `color` when it is not 0. Text that begins with what was
  // shown keeps the pieces before the last one as they are.
  void setText(const QString& text, bool live, QRgb color = 0);
  const QString& text() const { return text_; }

  int pieceCount() const { return int(pieces_.size()); }
  // How many widgets the text has in the layout now (its pieces and the
  // fold row).
  int widgetCount() const;
  // Where the part shown begins (0: the whole text is shown).
  qsizetype shownFrom() const { return from_; }
  // The fold row over the part shown, or none (tests).
  QPushButton* foldRow() const { return fold_; }
  // Shows a part more of what lies before the part shown (the fold row).
  void showEarlier();
  // How many pieces were drawn anew since the widget was made (tests).
  int piecesDrawn() const { return drawn_; }
  // The widget of piece i (tests).
  QWidget* pieceWidget(int i) const { return pieces_.value(i).view; }
  // Every piece is shown in its final form.
  bool finished() const;
  // Makes the settled view of `text` out of sight, from the pieces a cut
  // has closed, without showing anything: for an answer that streams
  // elsewhere and is shown only once settled. setText of a live text does
  // this too.
  void prepare(const QString& text, QRgb color = 0);

 private:
  struct Piece {
    qsizetype from = 0;
    qsizetype to = 0;
    QWidget* view = nullptr;
    enum class Form { none, plain, livePlain, markdown } form = Form::none;
  };
  Piece::Form wantedForm(int i) const;
  // Piece i drawn in `form`; a plain piece reuses its label.
  void draw(int i, Piece::Form form);
  QLabel* plainView(QWidget* reuse, const QString& shown);
  // Draws pieces still in another form (plain pieces at once).
  void drawPending();
  // The settled answer from the view made while streaming: true when it
  // held the text's beginning.
  bool settleFromReady();
  void dropReady();
  int columnWidth() const;
  // The live pieces from `from` to the end, as ends.
  QList<qsizetype> liveEnds(qsizetype from, qsizetype to) const;
  // Drops the pieces before `from` and shows from there.
  void showFrom(qsizetype from);
  void updateFold();
  // Where `text` shown from its end begins: the last cut that leaves at
  // least `want` shown (0 for a text of at most half as much again).
  qsizetype tailStart(const QString& text, qsizetype want) const;
  // Whether `text` is the text shown with more after it: its beginning and
  // the part shown are the same.
  bool extendsShown(const QString& text) const;

  QVBoxLayout* layout_;
  QWidget* owner_;
  std::function<int()> firstIndex_;
  QString key_;
  bool plainOnly_;
  QString text_;
  bool live_ = false;
  QRgb color_ = 0;
  QList<Piece> pieces_;
  int drawn_ = 0;
  qsizetype from_ = 0;
  // The writer chose to see from from_: it no longer moves on.
  bool pinned_ = false;
  QPushButton* fold_ = nullptr;
  // The settled view made while streaming, not in the layout (left of the
  // bubble, where nothing of it is drawn), and how much of the text it holds.
  QWidget* ready_ = nullptr;
  QString readyText_;
  QRgb readyColor_ = 0;
  qsizetype readyFrom_ = 0;
  qsizetype readyTo_ = 0;
  int readyPieces_ = 0;
  QTimer pending_;
};

}  // namespace pnd
