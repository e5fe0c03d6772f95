/*
 * Builds the widgets the quick-tool dialogs are put together from: wrapping rows of single-choice
 * pills, a dialog frame with title row, body and footer, and small helpers for labels, errors,
 * scroll pages and sizes. A pill's selected state lives in its pndActive property, which
 * setChipActive writes and the theme callback from chipButton reads, so both style the pill alike.
 * The frame's two close buttons meet in closeDialog, whose closing_ flag also shuts off later
 * notices.
 */
#include "tools/ui/tool_widgets.h"

#include "assistant/ui/flow_row.h"
#include "assistant/ui/lists/list_widgets.h"
#include "assistant/ui/panel_style.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

ChoiceChips::ChoiceChips(const QStringList& choices, const QString& keyPrefix, QWidget* parent,
                         const QStringList& labels)
    : QWidget(parent), choices_(choices) {
  auto* flow = new FlowRow(this, 6, 6);
  for (qsizetype i = 0; i < choices.size(); ++i) {
    const QString choice = choices[i];
    // The key is built from the choice, not the label, so relabelling a pill keeps its object
    // name. A labels list shorter than the choices falls back to the choice text.
    auto* b = chipButton(labels.value(i, choice), keyPrefix + choice, this);
    flow->addWidget(b);
    buttons_ << b;
    // A click just reports the choice; the highlight moves when setSelected is called. onPick is
    // looked up at click time, so it may be set after construction.
    connect(b, &QPushButton::clicked, this, [this, choice] {
      if (onPick) onPick(choice);
    });
  }
  followTheme(this, [this] { restyle(); });
}

void ChoiceChips::setSelected(const QString& choice) {
  selected_ = choice;
  restyle();
}

void ChoiceChips::setChoicesEnabled(bool enabled) {
  for (QPushButton* b : buttons_) b->setEnabled(enabled);
}

void ChoiceChips::restyle() {
  // buttons_ and choices_ run in parallel by index. A selection that matches no choice leaves the
  // whole row unlit.
  for (qsizetype i = 0; i < buttons_.size(); ++i) setChipActive(buttons_[i], choices_[i] == selected_);
}

QPushButton* chipButton(const QString& label, const QString& key, QWidget* parent) {
  auto* b = new QPushButton(label, parent);
  b->setObjectName(key);
  b->setCursor(Qt::PointingHandCursor);
  followTheme(b, [b] {
    setSheetIfChanged(b, pillCss(QStringLiteral("QPushButton"), AppPalette::of(b), b->property("pndActive").toBool()));
  });
  return b;
}

void setChipActive(QPushButton* chip, bool active) {
  // Stored as well as styled, because the next theme change reads the property to rebuild the
  // pill.
  chip->setProperty("pndActive", active);
  setSheetIfChanged(chip, pillCss(QStringLiteral("QPushButton"), AppPalette::of(chip), active));
}

ToolDialogFrame::ToolDialogFrame(const QString& key, Glyph glyph, const QString& title, const QString& closeKey,
                                 AppDialog* dialog, QWidget* parent)
    : QFrame(parent), dialog_(dialog) {
  setObjectName(key);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 16, 20, 14);
  col->setSpacing(10);
  header_ = new QHBoxLayout;
  header_->setSpacing(8);
  header_->addWidget(sheetTitle(glyph, title, this));
  header_->addStretch(1);
  QToolButton* close = dialogCloseButton(closeKey + QStringLiteral("-x"), this);
  close->setToolTip(QStringLiteral("关闭"));
  connect(close, &QToolButton::clicked, this, [this] { closeDialog(); });
  header_->addWidget(close);
  col->addLayout(header_);
  body_ = new QVBoxLayout;
  body_->setSpacing(10);
  col->addLayout(body_, 1);
  footer_ = new QHBoxLayout;
  footer_->addStretch(1);
  done_ = listButton(QStringLiteral("关闭"), closeKey, ButtonLook::text, this);
  connect(done_, &QPushButton::clicked, this, [this] { closeDialog(); });
  footer_->addWidget(done_);
  col->addLayout(footer_);
  snack_ = new SnackBar(this);
}

// count() - 1 is the slot of the close button, which stays last; a second extra lands to the right
// of the first.
void ToolDialogFrame::setHeaderExtra(QWidget* w) { header_->insertWidget(header_->count() - 1, w); }

void ToolDialogFrame::notice(const QString& text, int ms) {
  if (!closing_) snack_->show(text, ms);
}

void ToolDialogFrame::closeDialog() {
  if (closing_) return;
  // Set before dismiss and close, so a nested or repeated call returns at the check above.
  closing_ = true;
  snack_->dismiss();
  if (dialog_) dialog_->close();
}

QLabel* fieldLabel(const QString& text, QWidget* parent) {
  QLabel* l = plainLabel(text, parent);
  setTextRole(l, "bodySmall");
  l->setProperty("pndWeight", QStringLiteral("600"));
  setStyleProperty(l, "pndTone", QStringLiteral("secondary"));
  return l;
}

QLabel* errorLine(const QString& key, QWidget* parent) {
  QLabel* l = plainLabel(QString(), parent);
  l->setObjectName(key);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("color:#DC2626;background:rgba(220,38,38,0.08);border-radius:6px;padding:6px 8px;"));
  l->hide();
  return l;
}

void showError(QLabel* line, const QString& text) {
  line->setText(text);
  line->setVisible(!text.isEmpty());
}

void putOnClipboard(const QString& text) {
  if (QClipboard* c = QApplication::clipboard()) c->setText(text);
}

QLabel* selectableText(const QString& text, const QString& key, QWidget* parent) {
  QLabel* l = plainLabel(text, parent);
  l->setObjectName(key);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

QScrollArea* scrollPage(QWidget* parent, QVBoxLayout** column, const QString& key) {
  QScrollArea* scroll = plainScrollArea(Qt::Vertical, parent);
  scroll->setObjectName(key);
  auto* host = new QWidget;
  *column = new QVBoxLayout(host);
  (*column)->setContentsMargins(0, 0, 8, 0);
  (*column)->setSpacing(8);
  scroll->setWidget(host);
  return scroll;
}

// A window 1200 wide with less 80, lo 400 and hi 900 gives 1120, clamped to 900. Without a context
// the span starts from 1024 by 768. lo must not exceed hi, as std::clamp requires.
int windowSpan(QWidget* context, bool width, int less, int lo, int hi) {
  QWidget* w = context ? context->window() : nullptr;
  const int span = w ? (width ? w->width() : w->height()) : (width ? 1024 : 768);
  return std::clamp(span - less, lo, hi);
}

}  // namespace pnd
