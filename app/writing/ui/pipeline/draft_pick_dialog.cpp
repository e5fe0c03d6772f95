/*
 * Shows the drafts as cards side by side and turns one click into the dialog's result. The lanes
 * do the streaming and report through a callback to redraw(), which reads each lane and brings its
 * card up to date; a card remembers only what it last showed. Every way out (a pick, a cancel, the
 * dialog closing, destruction) sets closed_ before it closes the lanes, so a late callback finds
 * redraw() switched off. A pick or a cancel goes through finish(), which emits the signal first
 * and closes the dialog after it.
 */
#include "writing/ui/pipeline/draft_pick_dialog.h"

#include "core/text.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace pnd {

// Counts on from 'A' by code unit: index 2 gives 'A' + 2 = 'C'. Indexes 0 to 25 stay within the
// letters.
QString draftLaneLetter(int index) { return QString(QChar(u'A' + index)); }

namespace {
// The same constant sizes cards_, so a loop up to kLaneCount stays inside the array.
constexpr int kLaneCount = kDraftLaneCount;
// Kept as colour names because they are pasted into style sheets. They are read once at load and,
// unlike the palette's colours, do not follow a theme change.
const QString kGreen = qcolor(StatusColors::positive).name();
const QString kRed = qcolor(StatusColors::error).name();

// The cards' area: 940 × 440 where the window has room, smaller in a
// smaller window rather than pushing the buttons over the cards.
class CardsArea : public QWidget {
 public:
  explicit CardsArea(QWidget* parent) : QWidget(parent) {
    setMinimumSize(600, 260);
    setMaximumSize(940, 440);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  // Equal to the maximum size, so the area asks for all of it and the layout may shrink it down to
  // 600 × 260.
  QSize sizeHint() const override { return {940, 440}; }
  // The wrapped texts inside must not trade the area's height for its width.
  bool hasHeightForWidth() const override { return false; }
};
}  // namespace

// The order of construction matters: the cards and allFailed_ come first, then lanes_, then the
// theme hook, because redraw() uses all of them. The streams start last, when a callback meets a
// finished widget.
DraftPickContent::DraftPickContent(QString instruction, DraftLanes::StreamFactory factory, AppDialog* dialog,
                                   QWidget* parent)
    : QWidget(parent), dialog_(dialog) {
  setObjectName(QStringLiteral("gacha-mode-dialog"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(10);
  auto* title = plainLabel(QStringLiteral("⚄ 抽卡模式 · ") + QString::number(kLaneCount) + QStringLiteral(" 路"), this);
  title->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 15px;"));
  column->addWidget(title);

  auto* prompt = plainLabel(QString(), this);
  prompt->setObjectName(QStringLiteral("gacha-prompt"));
  prompt->setWordWrap(true);
  // At most three lines: the label is cut to what three lines of its width hold.
  const QFontMetrics fm = prompt->fontMetrics();
  // elidedText() measures a single line, so line breaks become spaces and three lines of 900 px
  // count as one run: 900 * 3 - 40 = 2660 px. The 40 px taken off leave some room for lines that
  // wrap early.
  prompt->setText(fm.elidedText(trimmed(instruction).replace(u'\n', u' '), Qt::ElideRight, 900 * 3 - 40));
  // Three line heights plus 16 px: the style sheet's padding takes 6 px above and 6 px below, and
  // 4 px are left over.
  prompt->setMaximumHeight(fm.lineSpacing() * 3 + 16);
  column->addWidget(prompt);

  allFailed_ = plainLabel(QString::number(kLaneCount) +
                              QStringLiteral(" 路全都没成功 —— 原因写在各自的卡片上，可以点「全部重来」再试一次。"),
                          this);
  allFailed_->setObjectName(QStringLiteral("gacha-all-failed"));
  allFailed_->setWordWrap(true);
  allFailed_->setStyleSheet(QStringLiteral("color: %1;").arg(kRed));
  allFailed_->hide();
  column->addWidget(allFailed_);

  auto* area = new CardsArea(this);
  auto* row = new QHBoxLayout(area);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  // The same stretch for each card keeps the columns equally wide, whatever their texts.
  for (int i = 0; i < kLaneCount; ++i) row->addWidget(buildCard(i), 1);
  column->addWidget(area);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* restart = new QPushButton(QStringLiteral("全部重来"), this);
  restart->setObjectName(QStringLiteral("gacha-restart"));
  restart->setFlat(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("gacha-cancel"));
  actions->addWidget(restart);
  actions->addWidget(cancel);
  column->addLayout(actions);

  // The lanes get the whole instruction; only the label above shows it shortened. The callback
  // needs lanes_ to be set, which is why the streams are opened by a separate call at the end.
  lanes_ = new DraftLanes(std::move(factory), instruction, [this] { redraw(); }, this);
  connect(restart, &QPushButton::clicked, this, &DraftPickContent::restartAll);
  connect(cancel, &QPushButton::clicked, this, &DraftPickContent::cancel);
  if (dialog_) {
    // Whatever closes the dialog stops the lanes: nothing lands afterwards.
    connect(dialog_, &AppDialog::closed, this, [this] {
      // Set before close(), so a callback that close() sets off returns at once from redraw().
      // After finish() the lanes are closed again, at the latest by the destructor, so
      // DraftLanes::close() has to accept repeated calls.
      closed_ = true;
      lanes_->close();
    });
  }
  // The card colours come from the palette too, so a theme change redraws the cards as well as the
  // prompt.
  followTheme(this, [this, prompt] {
    const AppPalette p = AppPalette::of(this);
    setSheetIfChanged(prompt, QStringLiteral("#gacha-prompt { background: %1; border-radius: 6px; padding: 6px 10px; }")
                                  .arg(cssColor(withAlpha(p.accent, 0.08))));
    redraw();
  });
  lanes_->openLanes();
}

// lanes_ has this widget as its parent and so outlives cards_, which goes right after this body.
// Closing it here stops a late callback from drawing into cards that no longer exist.
DraftPickContent::~DraftPickContent() {
  closed_ = true;
  lanes_->close();
}

// Fills cards_[index] with pointers to widgets that their Qt parents own. The number in the
// frame's and badge's object names must match the selectors redraw() builds, or the sheet finds
// nothing to style.
QWidget* DraftPickContent::buildCard(int index) {
  Card& c = cards_[index];
  const QString n = QString::number(index);
  c.frame = new QWidget(this);
  c.frame->setObjectName(QStringLiteral("gacha-card-") + n);
  // Lets a plain QWidget paint the background and border that its style sheet sets in redraw().
  c.frame->setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(c.frame);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(6);
  auto* header = new QHBoxLayout;
  auto* badge = plainLabel(draftLaneLetter(index), c.frame);
  badge->setAlignment(Qt::AlignCenter);
  badge->setFixedSize(22, 22);
  badge->setObjectName(QStringLiteral("gacha-badge-") + n);
  header->addWidget(badge);
  header->addWidget(plainLabel(QStringLiteral("第 ") + QString::number(index + 1) + QStringLiteral(" 版"), c.frame));
  header->addStretch(1);
  c.status = plainLabel(QString(), c.frame);
  c.status->setObjectName(QStringLiteral("gacha-status-") + n);
  header->addWidget(c.status);
  column->addLayout(header);
  c.error = plainLabel(QString(), c.frame);
  c.error->setObjectName(QStringLiteral("gacha-error-") + n);
  c.error->setWordWrap(true);
  c.error->setStyleSheet(QStringLiteral("color: %1;").arg(kRed));
  column->addWidget(c.error);
  c.text = new QPlainTextEdit(c.frame);
  c.text->setObjectName(QStringLiteral("gacha-text-") + n);
  // The model's text as plain text: nothing in it is read as markup or a link.
  c.text->setReadOnly(true);
  c.text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  c.text->setFrameShape(QFrame::NoFrame);
  column->addWidget(c.text, 1);
  c.use = new QPushButton(QStringLiteral("用这一版"), c.frame);
  c.use->setObjectName(QStringLiteral("gacha-use-") + n);
  // Stays off until redraw() finds the lane pickable.
  c.use->setEnabled(false);
  column->addWidget(c.use);
  connect(c.use, &QPushButton::clicked, this, [this, index] { useLane(index); });
  return c.frame;
}

// Runs for a change in any lane and goes over all the cards; shownStatus and shownText let it skip
// the expensive parts for cards that did not change.
void DraftPickContent::redraw() {
  if (closed_) return;
  const AppPalette p = AppPalette::of(this);
  int failed = 0;
  for (int i = 0; i < kLaneCount; ++i) {
    const DraftLane& lane = lanes_->lanes()[i];
    Card& c = cards_[i];
    if (lane.error) ++failed;
    // Style sheets only when a state changes: pieces arrive many times a
    // second and a re-set sheet re-polishes the card.
    const int status = lane.running() ? 0 : lane.error ? 1 : 2;
    // A running lane counts as generating even if it holds an error, because running() is asked
    // first. shownStatus starts at -1, which no state equals, so the first pass always writes the
    // label.
    if (status != c.shownStatus) {
      c.shownStatus = status;
      static const char* const texts[] = {"生成中…", "失败", "已完成"};
      const QString colours[] = {cssColor(p.textSecondary), kRed, kGreen};
      c.status->setText(QString::fromUtf8(texts[status]));
      c.status->setStyleSheet(QStringLiteral("color: %1;").arg(colours[status]));
    }
    c.error->setVisible(lane.error.has_value());
    c.error->setText(lane.error.value_or(QString()));
    // With an error the partial text stays below it; without one the text
    // is all there is.
    c.text->setVisible(!lane.error || !trimmed(lane.text).isEmpty());
    if (lane.text != c.shownText) {
      QScrollBar* bar = c.text->verticalScrollBar();
      // Measured before the text grows, since new lines raise the maximum. The bar counts in
      // lines: with a maximum of 120, a reader at 117 (at least 116) is carried along, one at 100
      // stays put.
      const bool atEnd = bar->value() >= bar->maximum() - 4;
      // With "ab" shown and "abcd" in the lane, only "cd" is inserted. Text that does not continue
      // what is shown, as well as the first piece, replaces the whole document. The separate
      // cursor leaves the reader's selection alone and works although the editor is read-only.
      if (!c.shownText.isEmpty() && lane.text.startsWith(c.shownText)) {
        // A streamed piece: only the new end is added, so a long lane does
        // not lay its whole text out again for every piece.
        QTextCursor cursor(c.text->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(lane.text.mid(c.shownText.size()));
      } else {
        c.text->setPlainText(lane.text);
      }
      c.shownText = lane.text;
      if (atEnd) bar->setValue(bar->maximum());
    }
    c.use->setEnabled(lane.pickable());
    const QString border = lane.pickable() ? cssColor(p.accent) : cssColor(p.border);
    // arg(i) fills every %1 first; the call with several arguments then takes %2 to %6 in order.
    setSheetIfChanged(c.frame, QStringLiteral("#gacha-card-%1 { background: %2; border: 1px solid %3; border-radius: 8px; }"
                                              "#gacha-badge-%1 { background: %4; color: %5; border-radius: 11px; }"
                                              "QPlainTextEdit { background: transparent; color: %6; }")
                                   .arg(i)
                                   .arg(cssColor(p.surfaceRaised), border, cssColor(p.accent),
                                        cssColor(contrastingTextColor(p.accent)), cssColor(p.textPrimary)));
  }
  // Shown only when no lane is left without an error; two failures out of three keep it hidden.
  allFailed_->setVisible(failed == kLaneCount);
}

void DraftPickContent::restartAll() {
  if (closed_) return;
  // The old streams are cancelled first: nothing of theirs lands in the new lanes.
  lanes_->cancelAll();
  lanes_->startAllLanes();
}

// Checks the index and the lane again because this is a public method and does not rely on the
// button's state. finish() takes the text by value, so the copy is made before the lanes are
// closed.
void DraftPickContent::useLane(int index) {
  if (closed_ || index < 0 || index >= kLaneCount) return;
  const DraftLane& lane = lanes_->lanes()[index];
  if (!lane.pickable()) return;
  finish(lane.text);
}

void DraftPickContent::cancel() { finish(std::nullopt); }

// The single exit for a pick and a cancel. closed_ lets it run once, so a second click neither
// emits again nor changes the result.
void DraftPickContent::finish(std::optional<QString> text) {
  if (closed_) return;
  closed_ = true;
  // The lanes still running stop here.
  lanes_->close();
  Q_EMIT finished(text);
  // Checked after the signal: a receiver may have destroyed the dialog, and the QPointer is null
  // then or when none was given.
  if (!dialog_) return;
  // The test is whether a value exists, not whether it is empty: a close without a value means
  // that nothing was picked.
  if (text) dialog_->close(QVariant(*text));
  else dialog_->close();
}

QCoro::Task<std::optional<QString>> showDraftPickDialog(QWidget* context, QString instruction,
                                                        DraftLanes::StreamFactory factory) {
  // Holds its own copies of both arguments, so the content does not depend on the caller's
  // objects.
  auto builder = [instruction, factory](AppDialog& dialog) -> QWidget* {
    return new DraftPickContent(instruction, factory, &dialog, dialog.box());
  };
  co_return co_await showAppDialog<QString>(builder, context, /*barrierDismissible=*/false);
}

}  // namespace pnd
