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
    if (previousBlank && !fence.unicode() && !l.isEmpty() && !l[0].isSpace() && line - start >= minSize) {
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
  text_ = text;
  live_ = live;
  color_ = color;
  // Settled Markdown is one view, parsed once: selection runs through the
  // whole answer, and laying out many views one after another kept the
  // window from drawing the keys typed meanwhile for longer than one view
  // takes at once.
  if (!live && !plainOnly_ && !text.isEmpty()) {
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
