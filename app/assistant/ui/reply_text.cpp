#include "assistant/ui/reply_text.h"

#include "shell/app_palette.h"
#include "shell/ui/markdown_view.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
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
  return replyPieceEnds(QStringView(text), minSize);
}

QList<qsizetype> replyPieceEnds(QStringView all, qsizetype minSize) {
  QList<qsizetype> ends;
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
  delete fold_;
}

int ReplyText::widgetCount() const {
  return int(std::count_if(pieces_.begin(), pieces_.end(), [](const Piece& p) { return p.view != nullptr; })) +
         (fold_ ? 1 : 0);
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

bool ReplyText::extendsShown(const QString& text) const {
  if (text.size() < text_.size()) return false;
  // A streamed reply only grows; what replaces it (a failure's text after
  // it, another answer) differs at its beginning or in the part shown, and
  // only these are compared, so an update costs what is in sight.
  constexpr qsizetype kHead = 256;
  const qsizetype head = std::min({kHead, text_.size(), from_});
  return QStringView(text).left(head) == QStringView(text_).left(head) &&
         QStringView(text).mid(from_, text_.size() - from_) == QStringView(text_).mid(from_);
}

QList<qsizetype> ReplyText::liveEnds(qsizetype from, qsizetype to) const {
  QList<qsizetype> ends;
  qsizetype start = from;
  const auto addUpTo = [&](qsizetype cut) {
    // Pieces too long are cut where a line ends, else anywhere (never
    // inside a surrogate pair).
    while (cut - start > kMaxPieceSize) {
      const QStringView span = QStringView(text_).mid(start, kMaxPieceSize);
      qsizetype at = span.lastIndexOf(u'\n');
      at = at > kPieceSize ? start + at + 1 : start + kMaxPieceSize;
      if (at < text_.size() && text_.at(at).isLowSurrogate()) ++at;
      ends.append(at);
      start = at;
    }
    ends.append(cut);
    start = cut;
  };
  for (const qsizetype e : replyPieceEnds(QStringView(text_).mid(from, to - from), kPieceSize)) addUpTo(from + e);
  addUpTo(to);
  return ends;
}

qsizetype ReplyText::tailStart(const QString& text, qsizetype want) const {
  if (text.size() <= want + want / 2) return 0;
  qsizetype best = 0;
  for (const qsizetype cut : replyPieceEnds(text, kPieceSize)) {
    if (text.size() - cut < want) break;
    best = cut;
  }
  // A text without a cut near its end (one long block) is shown from a
  // line's end, or from anywhere, so that what is shown stays bounded.
  if (text.size() - best > 2 * want) {
    const qsizetype at = text.size() - want;
    const qsizetype line = QStringView(text).left(at).lastIndexOf(u'\n');
    best = line >= at - want ? line + 1 : at;
    if (best < text.size() && text.at(best).isLowSurrogate()) ++best;
  }
  return best;
}

void ReplyText::updateFold() {
  if (from_ <= 0) {
    delete fold_;
    fold_ = nullptr;
    return;
  }
  if (!fold_) {
    fold_ = new QPushButton(owner_);
    fold_->setObjectName(key_ + QStringLiteral("-fold"));
    fold_->setFlat(true);
    fold_->setCursor(Qt::PointingHandCursor);
    fold_->setStyleSheet(QStringLiteral("QPushButton{text-align:left;border:none;padding:2px 0;color:%1;}")
                             .arg(cssColor(AppPalette::of(owner_).accent)));
    connect(fold_, &QPushButton::clicked, this, [this] { showEarlier(); });
    layout_->insertWidget(firstIndex_ ? firstIndex_() : 0, fold_);
  }
  const QString label = QStringLiteral("前面还有 ") + QString::number(from_) + QStringLiteral(" 字，点这里展开");
  if (fold_->text() != label) fold_->setText(label);
}

void ReplyText::showFrom(qsizetype from) {
  while (!pieces_.isEmpty() && pieces_.first().to <= from) {
    delete pieces_.first().view;
    pieces_.removeFirst();
  }
  from_ = from;
  updateFold();
}

void ReplyText::showEarlier() {
  if (from_ <= 0) return;
  // The writer reads on from here: the part shown no longer moves on.
  pinned_ = true;
  qsizetype to = from_;
  qsizetype from = 0;
  if (to > kExpandStep) {
    // A cut about a step before: the Markdown of a part begins where a
    // block begins.
    from = to - kExpandStep;
    const QList<qsizetype> cuts = replyPieceEnds(QStringView(text_).left(to), kPieceSize);
    for (auto it = cuts.crbegin(); it != cuts.crend(); ++it)
      if (*it <= to - kExpandStep / 2) {
        if (*it >= to - 2 * kExpandStep) from = *it;
        break;
      }
    if (from > 0 && text_.at(from).isLowSurrogate()) --from;
  }
  QList<Piece> earlier;
  if (live_ || plainOnly_) {
    qsizetype start = from;
    for (const qsizetype e : liveEnds(from, to)) {
      earlier.append(Piece{start, e, nullptr, Piece::Form::none});
      start = e;
    }
  } else {
    earlier.append(Piece{from, to, nullptr, Piece::Form::none});
  }
  pieces_ = earlier + pieces_;
  from_ = from;
  updateFold();
  drawPending();
}

void ReplyText::setText(const QString& text, bool live, QRgb color) {
  const bool extends = !text_.isEmpty() && color == color_ && extendsShown(text);
  if (!extends || text.isEmpty()) {
    // Another text: shown from the start of its last part. A settled view
    // made meanwhile (of an answer streamed elsewhere) stays for the
    // settling, which checks it against the text.
    for (Piece& p : pieces_) delete p.view;
    pieces_.clear();
    if (text.isEmpty()) dropReady();
    pinned_ = false;
    from_ = tailStart(text, live || plainOnly_ ? kShownTail : kOpenedTail);
    updateFold();
  }
  text_ = text;
  live_ = live;
  color_ = color;
  // Settled Markdown is one view, parsed once: selection runs through the
  // whole answer, and laying out many views one after another kept the
  // window from drawing the keys typed meanwhile for longer than one view
  // takes at once.
  if (!live && !plainOnly_ && !text.isEmpty()) {
    if (settleFromReady()) return;
    const bool settled = !pieces_.isEmpty() && pieces_.first().from == from_ && pieces_.last().to == text.size() &&
                         std::all_of(pieces_.cbegin(), pieces_.cend(),
                                     [](const Piece& p) { return p.form == Piece::Form::markdown; });
    if (!settled) {
      for (Piece& p : pieces_) delete p.view;
      // Made at once: a few screens of it, unless the writer chose more.
      if (!pinned_) {
        from_ = std::max(from_, tailStart(text, kOpenedTail));
        updateFold();
      }
      pieces_ = {Piece{from_, text.size(), nullptr, Piece::Form::none}};
    }
    drawPending();
    return;
  }
  if (!text.isEmpty()) {
    // The pieces before the last stay; the last is cut again with the new text.
    const qsizetype from = pieces_.isEmpty() ? from_ : pieces_.last().from;
    const QList<qsizetype> ends = liveEnds(from, text.size());
    if (pieces_.isEmpty()) pieces_.append(Piece{from, from, nullptr, Piece::Form::none});
    for (int k = 0; k < ends.size(); ++k) {
      if (k > 0) pieces_.append(Piece{ends[k - 1], ends[k], nullptr, Piece::Form::none});
      Piece& p = pieces_.last();
      if (p.to != ends[k]) {
        p.to = ends[k];
        p.form = Piece::Form::none;  // its text is drawn again
      }
    }
    // A long stream shows its last part: once the part shown is half as
    // long again as it need be, its beginning moves on to a piece's start.
    if (!pinned_ && text.size() - from_ > kShownTail + kShownTail / 2) {
      qsizetype to = from_;
      for (const Piece& p : pieces_) {
        if (text.size() - p.from < kShownTail) break;
        to = p.from;
      }
      showFrom(to);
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
  readyFrom_ = 0;
  readyTo_ = 0;
  readyPieces_ = 0;
}

void ReplyText::prepare(const QString& text, QRgb color) {
  if (plainOnly_) return;
  if (ready_ && (color != readyColor_ || text.size() < readyTo_ ||
                 QStringView(text).mid(readyFrom_, readyTo_ - readyFrom_) !=
                     QStringView(readyText_).mid(readyFrom_, readyTo_ - readyFrom_)))
    dropReady();
  if (!ready_ && readyTo_ == 0) {
    readyFrom_ = live_ ? from_ : 0;
    readyTo_ = readyFrom_;
  }
  QList<qsizetype> cuts = replyPieceEnds(QStringView(text).mid(readyTo_), kReadyPieceSize);
  // What the settled view holds follows the end of a long stream: a view
  // holding far more than is shown starts again nearer the end (the text
  // before waits behind the fold row).
  if (text.size() - readyFrom_ > 3 * kShownTail) {
    qsizetype start = readyFrom_;
    if (live_) {
      start = from_;
    } else {
      for (const qsizetype c : cuts) {
        if (text.size() - (readyTo_ + c) < kShownTail) break;
        start = readyTo_ + c;
      }
    }
    if (start > readyFrom_) {
      dropReady();
      readyFrom_ = start;
      readyTo_ = start;
      cuts = replyPieceEnds(QStringView(text).mid(readyTo_), kReadyPieceSize);
    }
  }
  readyText_ = text;
  readyColor_ = color;
  // A piece a cut has closed never changes: each is parsed and laid out
  // once, at the width of the bubble's column, so the settled view needs no
  // layout of what it already holds when it takes the pieces' place.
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
  // Within a budget: a stream that brought much at once is taken in over
  // the next updates (what is left comes with the settling).
  QElapsedTimer clock;
  clock.start();
  const qsizetype from = readyTo_;
  for (const qsizetype cut : cuts) {
    const QString piece = text.mid(readyTo_, from + cut - readyTo_);
    if (readyPieces_ == 0) view->setMarkdownText(piece, color);
    else view->appendMarkdownText(piece, color);
    readyTo_ = from + cut;
    ++readyPieces_;
    if (clock.nsecsElapsed() > kDrawBudgetNs) break;
  }
}

bool ReplyText::settleFromReady() {
  // A view that begins after what the writer chose to see is no use, nor
  // one far behind the text (a stream that brought much at its end): what
  // it lacks would be parsed at once.
  if (!ready_ || readyTo_ <= readyFrom_ || color_ != readyColor_ || (pinned_ && readyFrom_ > from_) ||
      text_.size() < readyTo_ || text_.size() - readyTo_ > kMaxPieceSize ||
      QStringView(text_).mid(readyFrom_, readyTo_ - readyFrom_) !=
          QStringView(readyText_).mid(readyFrom_, readyTo_ - readyFrom_)) {
    dropReady();
    return false;
  }
  auto* view = static_cast<MarkdownView*>(ready_);
  const QString rest = text_.mid(readyTo_);
  if (!rest.trimmed().isEmpty()) view->appendMarkdownText(rest, color_);
  const qsizetype from = readyFrom_;
  ready_ = nullptr;
  dropReady();
  for (Piece& p : pieces_) delete p.view;
  pieces_.clear();
  // The view shows from where it begins.
  from_ = from;
  updateFold();
  const int at = (firstIndex_ ? firstIndex_() : 0) + (fold_ ? 1 : 0);
  view->setObjectName(key_);
  layout_->insertWidget(at, view);
  pieces_ = {Piece{from_, text_.size(), view, Piece::Form::markdown}};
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
      // After the fold row and the pieces before it that have a widget.
      int at = (firstIndex_ ? firstIndex_() : 0) + (fold_ ? 1 : 0);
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
