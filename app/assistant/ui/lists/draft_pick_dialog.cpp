/*
 * Shows an instruction above a row of cards, one per lane, streams each lane's text into its card
 * and lets the user take one of the texts. DraftLanes holds the lane state and calls redraw when
 * it changes; redraw compares that state with what each card last showed and touches mostly what
 * differs. A pick or a cancel ends in finish, which emits the result and closes the dialog with
 * it, and showDraftPickDialog awaits that dialog. The flag closed_ is shared by all these paths:
 * once it is set, redraws, restarts and picks do nothing.
 */
#include "assistant/ui/lists/draft_pick_dialog.h"

#include "assistant/ui/lists/list_widgets.h"
#include "core/ui/clamped_label.h"
#include "core/text.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

namespace pnd {

// Counts up from 'A', so index 0 gives "A" and 2 gives "C"; indices above 25 run past the letters.
QString draftLaneLetter(int index) { return QString(QChar(u'A' + index)); }

namespace {

// Builds object names such as "gacha-card-1". The index keeps them distinct between cards, which
// the style sheet selector in redraw relies on.
QString key(const char* prefix, int index) { return QString::fromLatin1(prefix) + QString::number(index); }

// The round badge with the lane's letter.
QLabel* laneBadge(int index, QWidget* parent) {
  QLabel* badge = plainLabel(draftLaneLetter(index), parent);
  const AppPalette pal = AppPalette::of(parent);
  badge->setFixedSize(22, 22);
  badge->setAlignment(Qt::AlignCenter);
  // A radius of 11 is half the fixed 22-pixel side, which turns the square label into a circle.
  badge->setStyleSheet(QStringLiteral("background-color:%1;color:%2;border-radius:11px;font-weight:600;")
                           .arg(cssColor(withAlpha(pal.accent, 0.18)), cssColor(pal.accent)));
  return badge;
}

// Opaque, with alpha in the top byte. It is a constant, so unlike the other two status colours it
// does not follow the palette.
constexpr QRgb kDoneGreen = 0xFF2E9E5B;

// The cards' area: 940 × 440 where the window has room, smaller in a
// smaller window rather than pushing the buttons over the cards.
class CardsArea : public QWidget {
 public:
  explicit CardsArea(QWidget* parent) : QWidget(parent) {
    setMinimumSize(600, 260);
    setMaximumSize(940, 440);
    // Preferred lets the layout shrink the area below its size hint, down to the minimum set
    // above.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  QSize sizeHint() const override { return {940, 440}; }
  // The wrapped texts inside must not trade the area's height for its width.
  bool hasHeightForWidth() const override { return false; }
};

}  // namespace

// The cards and the failure banner are built before the lanes open, because redraw uses all of
// them without null checks.
DraftPickView::DraftPickView(QString instruction, DraftLanes::StreamFactory factory, AppDialog* dialog, QWidget* parent)
    : QWidget(parent), dialog_(dialog) {
  setObjectName(QStringLiteral("gacha-mode-dialog"));
  const AppPalette pal = AppPalette::of(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 18, 20, 16);
  col->setSpacing(12);
  col->addWidget(sheetTitle(Glyph::sparkle,
                            QStringLiteral("抽卡模式 · ") + QString::number(kDraftLaneCount) + QStringLiteral(" 路"), this));

  auto* prompt = new ClampedLabel(instruction, 3, this);
  prompt->setObjectName(QStringLiteral("gacha-prompt"));
  prompt->setMaximumWidth(940);
  prompt->setContentsMargins(10, 8, 10, 8);
  prompt->setStyleSheet(QStringLiteral("background-color:%1;border-radius:8px;")
                            .arg(cssColor(withAlpha(pal.accent, 0.08))));
  col->addWidget(prompt);

  allFailed_ = plainLabel(QString::number(kDraftLaneCount) +
                              QStringLiteral(" 路全都没成功 —— 原因写在各自的卡片上，可以点「全部重来」再试一次。"),
                          this);
  allFailed_->setObjectName(QStringLiteral("gacha-all-failed"));
  allFailed_->setWordWrap(true);
  setStyleProperty(allFailed_, "pndTone", QStringLiteral("alert"));
  allFailed_->hide();
  col->addWidget(allFailed_);

  auto* cardsArea = new CardsArea(this);
  auto* cards = new QHBoxLayout(cardsArea);
  cards->setContentsMargins(0, 0, 0, 0);
  cards->setSpacing(12);
  // The equal stretch of 1 shares the width evenly, and makeCard also fills cards_[i] for redraw.
  for (int i = 0; i < kDraftLaneCount; ++i) cards->addWidget(makeCard(i), 1);
  col->addWidget(cardsArea);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  QPushButton* restart = listButton(QStringLiteral("全部重来"), QStringLiteral("gacha-restart"), ButtonLook::text, this);
  QPushButton* cancelButton = listButton(QStringLiteral("取消"), QStringLiteral("gacha-cancel"), ButtonLook::filled, this);
  actions->addWidget(restart);
  actions->addWidget(cancelButton);
  col->addLayout(actions);
  connect(restart, &QPushButton::clicked, this, &DraftPickView::restartAll);
  connect(cancelButton, &QPushButton::clicked, this, &DraftPickView::cancel);

  // The instruction is moved away here, so the prompt label above has to be made first. Opening is
  // a separate, later step, so lanes_ is already set when opening triggers a redraw.
  lanes_ = new DraftLanes(std::move(factory), std::move(instruction), [this] { redraw(); }, this);
  if (dialog_) {
    // Whatever closes the dialog stops the lanes: nothing lands afterwards.
    connect(dialog_, &AppDialog::closed, this, [this] {
      closed_ = true;
      lanes_->close();
    });
  }
  lanes_->openLanes();
}

DraftPickView::~DraftPickView() {
  // Setting the flag first turns any redraw during the closing into a no-op. After finish or the
  // dialog's closed signal this is a repeated close, so DraftLanes::close must accept more than
  // one call.
  closed_ = true;
  lanes_->close();
}

// Fills cards_[index] and returns its frame for the layout. The index must be below
// kDraftLaneCount; the status text, error and button state are left for redraw to set.
QFrame* DraftPickView::makeCard(int index) {
  Card& c = cards_[index];
  c.frame = new QFrame(this);
  c.frame->setObjectName(key("gacha-card-", index));
  auto* col = new QVBoxLayout(c.frame);
  col->setContentsMargins(12, 10, 12, 10);
  col->setSpacing(8);

  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  header->addWidget(laneBadge(index, c.frame));
  QLabel* name = plainLabel(QStringLiteral("第 ") + QString::number(index + 1) + QStringLiteral(" 版"), c.frame);
  name->setProperty("pndWeight", QStringLiteral("600"));
  header->addWidget(name);
  header->addStretch(1);
  c.spinner = new BusySpinner(c.frame, 12);
  header->addWidget(c.spinner);
  c.status = plainLabel(QString(), c.frame);
  c.status->setObjectName(key("gacha-status-", index));
  setTextRole(c.status, "bodySmall");
  header->addWidget(c.status);
  col->addLayout(header);

  c.error = plainLabel(QString(), c.frame);
  c.error->setObjectName(key("gacha-error-", index));
  c.error->setWordWrap(true);
  setStyleProperty(c.error, "pndTone", QStringLiteral("alert"));
  c.error->hide();
  col->addWidget(c.error);

  c.text = new QTextBrowser(c.frame);
  c.text->setObjectName(key("gacha-text-", index));
  c.text->setOpenLinks(false);
  c.text->setOpenExternalLinks(false);
  c.text->setFrameShape(QFrame::NoFrame);
  c.text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  c.text->setStyleSheet(QStringLiteral("QTextBrowser{background:transparent;border:none;padding:0;}"));
  col->addWidget(c.text, 1);

  c.use = listButton(QStringLiteral("用这一版"), key("gacha-use-", index), ButtonLook::tonal, c.frame);
  // Stays disabled until redraw finds the lane pickable.
  c.use->setEnabled(false);
  connect(c.use, &QPushButton::clicked, this, [this, index] { useLane(index); });
  col->addWidget(c.use);
  return c.frame;
}

void DraftPickView::redraw() {
  if (closed_) return;
  const AppPalette pal = AppPalette::of(this);
  // Starts true and survives only if every lane has an error, so one lane that is still running
  // without an error keeps the banner hidden.
  bool allFailed = true;
  for (int i = 0; i < kDraftLaneCount; ++i) {
    const DraftLane& lane = lanes_->lanes()[i];
    Card& c = cards_[i];
    const bool generating = lane.running();
    const bool usable = lane.pickable();
    allFailed = allFailed && lane.error.has_value();
    c.spinner->setVisible(generating);
    // Style sheets only when a state changes: a re-set sheet re-polishes the
    // card, and pieces arrive many times a second.
    const int status = generating ? 0 : lane.error ? 1 : 2;
    // The status indexes both arrays below: 0 running, 1 failed, 2 neither. Running is tested
    // first, so it wins over an error.
    if (status != c.shownStatus) {
      c.shownStatus = status;
      static const char* const texts[] = {"生成中…", "失败", "已完成"};
      const QRgb colours[] = {pal.textSecondary, pal.alert, kDoneGreen};
      c.status->setText(QString::fromUtf8(texts[status]));
      c.status->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(colours[status])));
    }
    c.error->setVisible(lane.error.has_value());
    c.error->setText(lane.error.value_or(QString()));
    // With an error the partial text stays below it, when there is any.
    c.text->setVisible(!lane.error || !trimmed(lane.text).isEmpty());
    if (lane.text != c.shownText) {
      QScrollBar* bar = c.text->verticalScrollBar();
      // Measured before the text grows, since inserting raises the maximum. With a maximum of 300,
      // a reader at 296 or lower down keeps following the stream, while one at 295 stays put.
      const bool atEnd = bar->value() >= bar->maximum() - 4;
      // If "Hel" is shown and the lane holds "Hello", only "lo" is inserted. An empty shownText is
      // a prefix of everything, so it is excluded and the first piece takes the full replacement,
      // as does text that no longer continues the old one after a restart.
      if (!c.shownText.isEmpty() && lane.text.startsWith(c.shownText)) {
        // A streamed piece: only the new end is added, so a long lane does
        // not lay its whole text out again for every piece.
        QTextCursor cursor(c.text->document());
        // This cursor is separate from the browser's own, so inserting does not replace what the
        // reader has selected.
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(lane.text.mid(c.shownText.size()));
      } else {
        c.text->setPlainText(lane.text);
      }
      // Must match the document exactly, or the next piece would be cut at the wrong place.
      c.shownText = lane.text;
      if (atEnd) bar->setValue(bar->maximum());
    }
    c.use->setEnabled(usable);
    if (int(usable) != c.shownBorder) {
      c.shownBorder = int(usable);
      // The selector names this one frame because QLabel and QTextBrowser also derive from QFrame;
      // a bare QFrame rule would draw borders around the card's contents too.
      c.frame->setStyleSheet(QStringLiteral("QFrame#%1{border:1px solid %2;border-radius:10px;background-color:%3;}")
                                 .arg(c.frame->objectName(), cssColor(usable ? pal.accent : pal.border),
                                      cssColor(pal.surfaceAlt)));
    }
  }
  allFailed_->setVisible(allFailed);
}

void DraftPickView::restartAll() {
  if (closed_) return;
  // The old runs are cancelled before new ones start on the same lanes.
  lanes_->cancelAll();
  lanes_->startAllLanes();
}

void DraftPickView::useLane(int index) {
  if (closed_ || index < 0 || index >= kDraftLaneCount) return;
  const DraftLane& lane = lanes_->lanes()[index];
  // Asks the lane again instead of trusting the button, whose state is only as recent as the last
  // redraw.
  if (!lane.pickable()) return;
  // The text is copied into finish's parameter before finish closes the lanes, so the result does
  // not depend on the lane afterwards.
  finish(lane.text);
}

void DraftPickView::cancel() { finish(std::nullopt); }

// Delivers the result once; an empty optional means cancelled. The flag is set before anything
// else because closing the dialog leads back into the closed handler, and a second click must not
// emit again.
void DraftPickView::finish(std::optional<QString> text) {
  if (closed_) return;
  closed_ = true;
  lanes_->close();
  Q_EMIT finished(text);
  closeDialogWith(dialog_, text);
}

// The factory and instruction are taken by value so that they live in the coroutine while it is
// suspended.
QCoro::Task<std::optional<QString>> showDraftPickDialog(QWidget* context, DraftLanes::StreamFactory factory,
                                                        QString instruction) {
  // The view gets the dialog for closing it and the dialog's box as its parent. With the barrier
  // not dismissible, a tap beside the dialog does not throw the drafts away.
  auto showing = showAppDialog<QString>(
      [factory, instruction](AppDialog& d) -> QWidget* { return new DraftPickView(instruction, factory, &d, d.box()); },
      context, /*barrierDismissible=*/false);
  co_return co_await std::move(showing);
}

}  // namespace pnd
