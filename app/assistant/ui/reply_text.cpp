#include "assistant/ui/reply_text.h"

#include "shell/app_palette.h"
#include "shell/ui/markdown_view.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

namespace pnd {

namespace {

// Time one turn of the event loop may spend turning pieces into Markdown,
// and the wait before the next turn: a frame, so the keys typed meanwhile
// and the frame that shows them come first (a timer of no wait would run
// again before the window's pending paint).
constexpr qint64 kDrawBudgetNs = 4'000'000;
constexpr int kNextTurnMs = 16;

bool blankLine(QStringView line) {
  for (const QChar c : line)
    if (!c.isSpace()) return false;
  return true;
}

// The fence character of a line that opens or closes a fenced code block
// (at most three spaces, then three or more backticks or tildes), or 0.
QChar fenceOf(QStringView line) {
  qsizetype i = 0;
  while (i < line.size() && i < 3 && line[i] == u' ') ++i;
  if (i + 3 > line.size()) return {};
  const QChar c = line[i];
  if (c != u'`' && c != u'~') return {};
  return line[i + 1] == c && line[i + 2] == c ? c : QChar();
}

// A line before which no piece begins, because the Markdown of the whole
// text reads it with what comes before it: a list item ("- ", "* ", "+ ",
// "1. ", "1) ", so a list is never cut in two and keeps its numbering and
// spacing) or a rule ("---", "***", "___"); also a line that may still
// become one (`complete`: its line break has come).
bool keepsWithTheBlockBefore(QStringView line, bool complete) {
  if (line.isEmpty()) return false;
  const QChar c = line[0];
  if (c == u'-' || c == u'*' || c == u'_') {
    qsizetype marks = 0;
    bool onlyMarks = true;
    for (const QChar x : line) {
      if (x == c) ++marks;
      else if (x != u' ' && x != u'\t') onlyMarks = false;
    }
    if (onlyMarks && (marks >= 3 || !complete)) return true;
  }
  qsizetype i = 0;
  if (c == u'-' || c == u'*' || c == u'+') {
    i = 1;
  } else {
    while (i < line.size() && i < 9 && line[i].isDigit()) ++i;
    if (i == 0) return false;
    if (i >= line.size()) return !complete;
    if (line[i] != u'.' && line[i] != u')') return false;
    ++i;
  }
  return i == line.size() || line[i] == u' ' || line[i] == u'\t';
}

QStringList::size_type trailingBreaks(QStringView s) {
  qsizetype n = 0;
  while (n < s.size() && s[s.size() - 1 - n] == u'\n') ++n;
  return n;
}

}  // namespace

QList<qsizetype> replyPieceEnds(const QString& text, qsizetype minSize) {
  QList<qsizetype> ends;
  const QStringView all(text);
  qsizetype start = 0;      // the current piece's start
  qsizetype line = 0;       // the current line's start
  bool previousBlank = false;
  QChar fence;              // inside a fenced block: its character
  while (line < all.size()) {
    qsizetype end = all.indexOf(u'\n', line);
    const bool last = end < 0;
    if (last) end = all.size();
    const QStringView l = all.mid(line, end - line);
    // A cut before this line: after a blank line, outside a fence, at the
    // margin, with enough text before it.
    if (previousBlank && !fence.unicode() && !l.isEmpty() && !l[0].isSpace() && !keepsWithTheBlockBefore(l, !last) &&
        line - start >= minSize) {
      ends.append(line);
      start = line;
    }
    const QChar f = fenceOf(l);
    if (f.unicode()) fence = fence.unicode() ? (fence == f ? QChar() : fence) : f;
    previousBlank = blankLine(l);
    if (last) break;
    line = end + 1;
  }
  return ends;
}

ReplyText::ReplyText(QVBoxLayout* layout, QWidget* owner, std::function<int()> firstIndex, QString key,
                     bool plainOnly)
    : QObject(owner),
      layout_(layout),
      owner_(owner),
      firstIndex_(std::move(firstIndex)),
      key_(std::move(key)),
      plainOnly_(plainOnly) {
  pending_.setSingleShot(true);
  pending_.setInterval(kNextTurnMs);
  connect(&pending_, &QTimer::timeout, this, [this] { drawPending(); });
}

ReplyText::~ReplyText() {
  for (Piece& p : pieces_) delete p.view;
  delete ready_;
}

int ReplyText::widgetCount() const {
  return int(std::count_if(pieces_.begin(), pieces_.end(), [](const Piece& p) { return p.view != nullptr; }));
}

bool ReplyText::finished() const {
  for (int i = 0; i < pieces_.size(); ++i)
    if (pieces_[i].form != wantedForm(i) || !pieces_[i].view) return false;
  return !pending_.isActive();
}

ReplyText::Piece::Form ReplyText::wantedForm(int i) const {
  const bool lastPiece = i == pieces_.size() - 1;
  if (plainOnly_) return Piece::Form::plain;
  if (live_) return lastPiece ? Piece::Form::livePlain : Piece::Form::plain;
  return Piece::Form::markdown;
}

void ReplyText::setText(const QString& text, bool live, QRgb color) {
  const bool extends = color == color_ && text.size() >= text_.size() && QStringView(text).startsWith(text_);
  if (!extends || text.isEmpty()) {
    for (Piece& p : pieces_) delete p.view;
    pieces_.clear();
  }
  if (text.isEmpty()) dropReady();
  text_ = text;
  live_ = live;
  color_ = color;
  // Settled Markdown is one view, parsed once: selection runs through the
  // whole answer, and laying out many views one after another kept the
  // window from drawing the keys typed meanwhile for longer than one view
  // takes at once.
  if (!live && !plainOnly_ && !text.isEmpty()) {
    if (settleFromReady()) return;
    if (pieces_.size() != 1 || pieces_[0].to != text.size() || pieces_[0].form != Piece::Form::markdown) {
      for (Piece& p : pieces_) delete p.view;
      pieces_ = {Piece{0, text.size(), nullptr, Piece::Form::none}};
    }
    drawPending();
    return;
  }
  if (!text.isEmpty()) {
    // The pieces before the last stay; the last is cut again with the new text.
    const qsizetype from = pieces_.isEmpty() ? 0 : pieces_.last().from;
    QList<qsizetype> ends;
    for (const qsizetype e : replyPieceEnds(text.mid(from), kPieceSize)) ends.append(from + e);
    ends.append(text.size());
    if (pieces_.isEmpty()) pieces_.append(Piece{});
    for (int k = 0; k < ends.size(); ++k) {
      if (k > 0) pieces_.append(Piece{ends[k - 1], ends[k], nullptr, Piece::Form::none});
      Piece& p = pieces_.last();
      if (p.to != ends[k]) {
        p.to = ends[k];
        p.form = Piece::Form::none;  // its text is drawn again
      }
    }
  }
  drawPending();
  if (live) prepare(text, color);
}

int ReplyText::columnWidth() const {
  // The owner's width less the column's margins: what the layout gives its
  // widgets, also before the layout has been given its own geometry.
  const QMargins m = layout_->contentsMargins();
  const int column = owner_->layout() == layout_ ? owner_->contentsRect().width() - m.left() - m.right()
                                                 : layout_->contentsRect().width();
  if (column > 0) return column;
  for (const Piece& p : pieces_)
    if (p.view && p.view->width() > 0) return p.view->width();
  return std::max(1, owner_->width());
}

void ReplyText::dropReady() {
  delete ready_;
  ready_ = nullptr;
  readyText_.clear();
  readyTo_ = 0;
  readyPieces_ = 0;
}

void ReplyText::prepare(const QString& text, QRgb color) {
  if (plainOnly_) return;
  if (ready_ && (color != readyColor_ || !QStringView(text).startsWith(QStringView(readyText_).left(readyTo_))))
    dropReady();
  readyText_ = text;
  readyColor_ = color;
  // A piece a cut has closed never changes: each is parsed and laid out
  // once, at the width of the bubble's column, so the settled view needs no
  // layout of what it already holds when it takes the pieces' place.
  const QList<qsizetype> cuts = replyPieceEnds(text.mid(readyTo_), kReadyPieceSize);
  if (cuts.isEmpty()) return;
  const int width = columnWidth();
  auto* view = static_cast<MarkdownView*>(ready_);
  if (!view) {
    view = new MarkdownView(owner_);
    view->setReadingStyle(true);
    view->setObjectName(key_ + QStringLiteral("-ready"));
    view->setGeometry(-width - 100, 0, width, 10);
    // Shown (at its width) before it gets text, so what it holds is laid
    // out once, at the width it keeps.
    view->show();
    ready_ = view;
  } else if (view->width() != width) {
    view->setGeometry(-width - 100, 0, width, view->height());
  }
  const qsizetype from = readyTo_;
  for (const qsizetype cut : cuts) {
    const QString piece = text.mid(readyTo_, from + cut - readyTo_);
    if (readyPieces_ == 0) view->setMarkdownText(piece, color);
    else view->appendMarkdownText(piece, color);
    readyTo_ = from + cut;
    ++readyPieces_;
  }
}

bool ReplyText::settleFromReady() {
  if (!ready_ || readyTo_ <= 0 || color_ != readyColor_ ||
      !QStringView(text_).startsWith(QStringView(readyText_).left(readyTo_))) {
    dropReady();
    return false;
  }
  auto* view = static_cast<MarkdownView*>(ready_);
  const QString rest = text_.mid(readyTo_);
  if (!rest.trimmed().isEmpty()) view->appendMarkdownText(rest, color_);
  ready_ = nullptr;
  dropReady();
  const int at = firstIndex_ ? firstIndex_() : 0;
  for (Piece& p : pieces_) delete p.view;
  view->setObjectName(key_);
  layout_->insertWidget(at, view);
  pieces_ = {Piece{0, text_.size(), view, Piece::Form::markdown}};
  ++drawn_;
  pending_.stop();
  return true;
}

QLabel* ReplyText::plainView(QWidget* reuse, const QString& shown) {
  if (auto* label = qobject_cast<QLabel*>(reuse)) {
    label->setText(shown);
    return label;
  }
  auto* label = new QLabel(shown, owner_);
  label->setObjectName(plainOnly_ ? key_ : QStringLiteral("ai-reply-live-text"));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  if (color_) label->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(color_)));
  return label;
}

void ReplyText::draw(int i, Piece::Form form) {
  Piece& p = pieces_[i];
  QStringView piece = QStringView(text_).mid(p.from, p.to - p.from);
  // The blank lines that end a piece are the layout's spacing.
  if (i + 1 < pieces_.size()) piece.chop(trailingBreaks(piece));
  QWidget* view = nullptr;
  if (form == Piece::Form::markdown) {
    auto* md = new MarkdownView(owner_);
    md->setReadingStyle(true);
    md->setObjectName(key_);
    md->setMarkdownText(piece.toString(), color_);
    view = md;
  } else {
    view = plainView(p.view, form == Piece::Form::livePlain ? piece.toString() + QStringLiteral(" ▍") : piece.toString());
  }
  if (view != p.view) {
    if (p.view) {
      layout_->insertWidget(layout_->indexOf(p.view), view);
      delete p.view;
    } else {
      // After the pieces before it that have a widget.
      int at = firstIndex_ ? firstIndex_() : 0;
      for (int k = 0; k < i; ++k)
        if (pieces_[k].view) ++at;
      layout_->insertWidget(at, view);
    }
    p.view = view;
  }
  p.form = form;
  ++drawn_;
}

void ReplyText::drawPending() {
  pending_.stop();
  QElapsedTimer clock;
  clock.start();
  // Plain pieces are cheap: drawn at once, and they hold the place of the
  // Markdown still to come. The Markdown is drawn from the end, where a
  // view following the newest text looks first, within the budget.
  bool drewMarkdown = false;
  bool left = false;
  for (int i = int(pieces_.size()) - 1; i >= 0; --i) {
    const Piece::Form want = wantedForm(i);
    if (pieces_[i].form == want && pieces_[i].view) continue;
    if (want != Piece::Form::markdown) {
      draw(i, want);
    } else if (!drewMarkdown || clock.nsecsElapsed() < kDrawBudgetNs) {
      draw(i, want);
      drewMarkdown = true;
    } else {
      if (pieces_[i].form == Piece::Form::none || !pieces_[i].view) draw(i, Piece::Form::plain);
      left = true;
    }
  }
  if (left) pending_.start();
}

}  // namespace pnd
