/*
 * Shows a candidate text with its four answers and reports the writer's choice through the
 * callbacks it was given. The constructor builds the widgets, setTarget fixes which chapter the
 * text will become, and setContent then fills the body, checks the first heading against that
 * target and asks for a fitting height. Resizing repeats the height estimate and may regroup the
 * buttons. The card keeps its own copy of the text, which is what copying puts on the clipboard.
 */
#include "writing/ui/pipeline/candidate_card.h"

#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>

namespace pnd {

namespace {
constexpr int kBodyMaxHeight = 300;
constexpr int kBodyMinHeight = 60;
// Computed once at start-up, so this red stays the same when restyle runs for another theme.
const QString kCardDanger = qcolor(StatusColors::error).name();

// Asks for the height its text needs; a crowded page may give it less
// (down to a few lines, then it scrolls) without the answers overlapping it.
class CardBody : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  // The window's height is remembered beside the wanted height because sizeHint depends on both.
  // If only the window changed, the layout still has to ask again, which updateGeometry makes it
  // do; when neither changed, the early return spares a needless layout pass.
  void setWanted(int height) {
    const int room = window() ? window()->height() : 0;
    if (height == wanted_ && room == room_) return;
    wanted_ = height;
    room_ = room;
    updateGeometry();
  }
  // At most a quarter of the window: on a low window the chapter above
  // keeps its lines and the candidate scrolls inside its body.
  QSize sizeHint() const override {
    // With 300 wanted, a window 800 high allows 200, so the hint is 200. A window 200 high would
    // allow only 50, and the floor lifts that to 60.
    const int room = window() ? std::max(kBodyMinHeight, window()->height() / 4) : wanted_;
    return {QPlainTextEdit::sizeHint().width(), std::min(wanted_, room)};
  }
  // The layout may squeeze the body down to this height, but no further, before anything else has
  // to give way.
  QSize minimumSizeHint() const override { return {QPlainTextEdit::minimumSizeHint().width(), kBodyMinHeight}; }

 private:
  int wanted_ = 100;
  int room_ = 0;
};
}  // namespace

CandidateCard::CandidateCard(CandidateCardActions actions, QWidget* parent)
    : QFrame(parent), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("ai-candidate-card"));
  setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("ai-candidate-header"));
  header_->setAttribute(Qt::WA_StyledBackground);
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(12, 6, 12, 6);
  title_ = plainLabel(QStringLiteral("☰ AI 候选"), header_);
  title_->setObjectName(QStringLiteral("ai-candidate-title"));
  headerRow->addWidget(title_);
  headerRow->addStretch(1);
  // Fixed vertically, so spare height never stretches the header.
  header_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  column->addWidget(header_);
  // Said over the text when its first line heads another chapter.
  headingNote_ = plainLabel(QString(), this);
  headingNote_->setObjectName(QStringLiteral("ai-candidate-heading-note"));
  headingNote_->setWordWrap(true);
  headingNote_->setContentsMargins(12, 6, 12, 0);
  headingNote_->setStyleSheet(QStringLiteral("color: #B45309;"));
  headingNote_->hide();
  column->addWidget(headingNote_);

  body_ = new CardBody(this);
  body_->setObjectName(QStringLiteral("ai-candidate-body"));
  // Read at the program's body size, as the chapter around it.
  body_->setProperty("pndSize", QStringLiteral("body"));
  body_->setReadOnly(true);
  body_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  body_->setFrameShape(QFrame::NoFrame);
  body_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  body_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // A hard cap for the layout, matching the upper bound fitBody puts on its estimate.
  body_->setMaximumHeight(kBodyMaxHeight);
  column->addWidget(body_);

  auto* line = new QFrame(this);
  line->setObjectName(QStringLiteral("ai-candidate-divider"));
  line->setFixedHeight(1);
  column->addWidget(line);

  actionsRow_ = new QGridLayout;
  actionsRow_->setContentsMargins(12, 8, 12, 8);
  actionsRow_->setSpacing(8);
  adopt_ = new QPushButton(QStringLiteral("✓ 安全采纳到正文"), this);
  adopt_->setObjectName(QStringLiteral("ai-candidate-adopt"));
  copy_ = new QPushButton(QStringLiteral("❐ 复制"), this);
  copy_->setObjectName(QStringLiteral("ai-candidate-copy"));
  regenerate_ = new QPushButton(QStringLiteral("↻ 重新生成"), this);
  regenerate_->setObjectName(QStringLiteral("ai-candidate-regenerate"));
  discard_ = new QPushButton(QStringLiteral("✕ 丢弃"), this);
  discard_->setObjectName(QStringLiteral("ai-candidate-discard"));
  discard_->setFlat(true);
  // Starts in the wide arrangement, in step with narrow_ being false; resizeEvent regroups the
  // buttons when the width calls for it.
  placeActions(false);
  column->addLayout(actionsRow_);

  if (!actions_.onRegenerate) {
    regenerate_->setEnabled(false);
    regenerate_->setToolTip(QStringLiteral("这个候选不能重新生成"));
  }
  snack_ = new SnackBar(this);
  connect(adopt_, &QPushButton::clicked, this, [this] {
    // Calling an empty std::function throws, so each forwarded answer is checked before the call.
    if (actions_.onAdopt) actions_.onAdopt(AdoptMode::replaceSelection);
  });
  connect(copy_, &QPushButton::clicked, this, [this] {
    // Copies the stored text in full, whatever part of the body is selected.
    QGuiApplication::clipboard()->setText(content_);
    snack_->show(QStringLiteral("已复制到剪贴板"), 4000);
  });
  connect(regenerate_, &QPushButton::clicked, this, [this] {
    if (actions_.onRegenerate) actions_.onRegenerate();
  });
  connect(discard_, &QPushButton::clicked, this, [this] {
    if (actions_.onDiscard) actions_.onDiscard();
  });
  // Registered last, because restyle touches header_ and the other widgets built above.
  followTheme(this, [this] { restyle(); });
}

// Rebuilds the style sheets from the current palette. The arg call with several strings fills all
// markers in one pass, so their order here must match the numbers %1 to %7 in the sheet.
void CandidateCard::restyle() {
  const AppPalette p = AppPalette::of(this);
  setSheetIfChanged(this, QStringLiteral("#ai-candidate-card { background: %1; border: 1px solid %2; border-radius: 8px; }"
                                         "#ai-candidate-divider { background: %2; }"
                                         "#ai-candidate-body { background: transparent; color: %3;"
                                         " padding: 8px 12px; }"
                                         "#ai-candidate-adopt { background: %4; color: %5; border: none;"
                                         " border-radius: 6px; padding: 6px 14px; }"
                                         "#ai-candidate-copy, #ai-candidate-regenerate { background: transparent;"
                                         " color: %3; border: 1px solid %2; border-radius: 6px; padding: 6px 12px; }"
                                         "#ai-candidate-regenerate:disabled { color: %6; }"
                                         "#ai-candidate-discard { color: %7; border: none; padding: 6px 10px; }")
                              .arg(cssColor(p.surfaceRaised), cssColor(p.border), cssColor(p.textPrimary),
                                   cssColor(p.accent), cssColor(contrastingTextColor(p.accent)),
                                   cssColor(p.textTertiary), kCardDanger));
  setSheetIfChanged(header_, QStringLiteral("#ai-candidate-header { background: %1; border-top-left-radius: 8px;"
                                            " border-top-right-radius: 8px; }"
                                            "#ai-candidate-title { color: %2; font-weight: 600; }")
                                 .arg(cssColor(withAlpha(p.accent, 0.3)), cssColor(p.accent)));
}

// Changes only the labels. The heading check runs in setContent, so a target set after the content
// would leave the old mark and note standing.
void CandidateCard::setTarget(std::optional<int> chapterNumber) {
  target_ = chapterNumber;
  title_->setText(target_ ? QStringLiteral("☰ AI 候选：第%1章（新的一章）").arg(*target_) : QStringLiteral("☰ AI 候选"));
  adopt_->setText(target_ ? QStringLiteral("✓ 写成第%1章").arg(*target_) : QStringLiteral("✓ 安全采纳到正文"));
}

void CandidateCard::setContent(const QString& content) {
  content_ = content;
  body_->setPlainText(content);
  // Cleared for each new text, so a mark from the previous candidate cannot survive; the empty
  // marks list below likewise removes the old highlight.
  markedHeading_.reset();
  QList<QTextEdit::ExtraSelection> marks;
  if (target_) {
    // The model's own heading may name the chapter the page is on: that
    // line is marked and said, never slipped into the new file unseen.
    static const QRegularExpression heading(QStringLiteral("^\\s*#{1,6}\\s*第\\s*(\\d+)\\s*章"));
    // Leading blank lines are skipped, so the check looks at the first line with text. "## 第 12 章"
    // yields 12, while the same words without a # do not match.
    QTextBlock first = body_->document()->firstBlock();
    while (first.isValid() && first.text().trimmed().isEmpty()) first = first.next();
    const QRegularExpressionMatch m = first.isValid() ? heading.match(first.text()) : QRegularExpressionMatch();
    // With target 5, a first heading of 3 is marked, and a heading of 5 is left alone.
    if (m.hasMatch() && m.captured(1).toInt() != *target_) {
      markedHeading_ = m.captured(1).toInt();
      QTextEdit::ExtraSelection mark;
      mark.cursor = QTextCursor(first);
      // Selects the whole block; together with the full-width property the highlight spans the
      // line rather than just its characters.
      mark.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
      mark.format.setBackground(QColor(0xB4, 0x53, 0x09, 0x40));
      mark.format.setProperty(QTextFormat::FullWidthSelection, true);
      marks << mark;
    }
  }
  body_->setExtraSelections(marks);
  headingNote_->setVisible(markedHeading_.has_value());
  // Each arg fills the lowest marker left, in all its places: heading 3 goes into %1, and target 5
  // into both uses of %2.
  if (markedHeading_)
    headingNote_->setText(QStringLiteral("第一行的标题写的是第%1章，这一份会写成第%2章：写进去之后在第%2章里改掉这一行，或者重新生成。")
                              .arg(*markedHeading_)
                              .arg(*target_));
  fitBody();
}

void CandidateCard::fitBody() {
  // Short candidates take only the room they need; long ones scroll
  // inside the capped body, so the answers and the chapter stay in view.
  const QFontMetrics fm = body_->fontMetrics();
  // The 40 pixels leave room for the horizontal padding. The lower limit of 200 keeps the divisor
  // below positive, even before the body has been laid out.
  const int width = qMax(200, body_->width() - 40);
  // Estimates wrapped lines by rounding up. At width 600 a paragraph of 1300 pixels gives (1300 +
  // 599) / 600 = 3 lines, and an empty paragraph still counts as 1. Five lines of 20 pixels then
  // ask for 5 * 20 + 44 = 144.
  int lines = 0;
  for (const QString& paragraph : content_.split(u'\n'))
    lines += qMax(1, (fm.horizontalAdvance(paragraph) + width - 1) / width);
  // The padding of the style sheet and the document margins come on top.
  static_cast<CardBody*>(body_)->setWanted(qBound(kBodyMinHeight, lines * fm.lineSpacing() + 44, kBodyMaxHeight));
}

// Moves the same four buttons to new cells. When narrow, index 3 lands in row 1, column 1; when
// wide, in row 0, column 3.
void CandidateCard::placeActions(bool narrow) {
  // One row; two rows of two on a narrow page, so no label is cut.
  const QList<QPushButton*> buttons{adopt_, copy_, regenerate_, discard_};
  // Taken out of the grid first, so that no button is listed in two cells.
  for (QPushButton* b : buttons) actionsRow_->removeWidget(b);
  for (int i = 0; i < buttons.size(); ++i)
    actionsRow_->addWidget(buttons[i], narrow ? i / 2 : 0, narrow ? i % 2 : i, Qt::AlignLeft);
  // The first column after the buttons takes the spare width and keeps them to the left. A grid
  // remembers its stretches, so the one used by the other arrangement has to be set back to 0.
  actionsRow_->setColumnStretch(narrow ? 2 : 4, 1);
  actionsRow_->setColumnStretch(narrow ? 4 : 2, 0);
  narrow_ = narrow;
}

void CandidateCard::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  // A new width changes how paragraphs wrap, so the height is estimated again.
  fitBody();
  const bool narrow = width() < 560;
  // The grid is rebuilt only when the 560 pixel limit is crossed, not on every resize.
  if (narrow != narrow_) placeActions(narrow);
}

// Copying stays possible while busy, since it changes nothing.
void CandidateCard::setBusy(bool busy) {
  adopt_->setEnabled(!busy);
  discard_->setEnabled(!busy);
  // Without a callback the button must stay disabled after the busy time too.
  regenerate_->setEnabled(!busy && bool(actions_.onRegenerate));
}

}  // namespace pnd
