/*
 * Filters the window commands by a typed query and returns the chosen one through the dialog that
 * hosts the list. Each text change rebuilds the rows, and shown_ keeps their commands in the same
 * order, so a row number is valid in both. The pointer and the arrow keys both move the highlight
 * through highlight(), while a click or an armed Enter ends in choose(). That closes the dialog
 * with the command as an int, which openCommandPalette() awaits and passes to the caller's
 * function.
 */
#include "shell/ui/workspace/command_palette.h"

#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace pnd {

namespace {
// One line of the list. It knows nothing of its row number or command: both are bound into the two
// callbacks by rebuildList().
class PaletteRow : public QWidget {
 public:
  PaletteRow(const PaletteEntry& e, std::function<void()> click, std::function<void()> hover, QWidget* parent)
      : QWidget(parent), click_(std::move(click)), hover_(std::move(hover)) {
    setObjectName(QStringLiteral("command-palette-") + valueName(e.command));
    setCursor(Qt::PointingHandCursor);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(10, 6, 10, 6);
    auto* label = new QLabel(e.label, this);
    label->setObjectName(QStringLiteral("command-palette-label"));
    h->addWidget(label, 1);
    if (!e.shortcut.isEmpty()) {
      auto* keys = new QLabel(e.shortcut, this);
      keys->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(AppPalette::of(this).textTertiary)));
      h->addWidget(keys);
    }
  }
  void setHighlighted(bool on) {
    // The pointer can enter the same row again and again; an unchanged state needs no repaint.
    if (on == highlighted_) return;
    highlighted_ = on;
    setProperty("highlighted", on);
    update();
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && click_) click_();
  }
  void enterEvent(QEnterEvent* e) override {
    QWidget::enterEvent(e);
    if (hover_) hover_();
  }
  void paintEvent(QPaintEvent*) override {
    if (!highlighted_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(withAlpha(AppPalette::of(this).accent, 0.14)));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }

 private:
  std::function<void()> click_;
  std::function<void()> hover_;
  bool highlighted_ = false;
};
}  // namespace

CommandPalette::CommandPalette(AppDialog& dialog, QWidget* parent) : QWidget(parent), dialog_(dialog) {
  setObjectName(QStringLiteral("command-palette"));
  setMaximumSize(560, 440);
  setMinimumWidth(420);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(16, 16, 16, 16);
  col->setSpacing(12);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("command-palette-search"));
  search_->setPlaceholderText(QStringLiteral("输入命令…"));
  search_->setClearButtonEnabled(false);
  col->addWidget(search_);
  list_ = new QWidget(this);
  rows_ = new QVBoxLayout(list_);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(2);
  col->addWidget(list_);
  noMatch_ = new QLabel(QStringLiteral("没有匹配的命令"), this);
  noMatch_->setObjectName(QStringLiteral("command-palette-no-match"));
  noMatch_->setTextFormat(Qt::PlainText);
  noMatch_->setContentsMargins(10, 6, 10, 6);
  noMatch_->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(AppPalette::of(this).textTertiary)));
  col->addWidget(noMatch_);
  col->addStretch(1);
  connect(search_, &QLineEdit::textChanged, this, [this] { rebuildList(); });
  // The filter sees the keys before the line edit does, so the arrows and Enter work while the
  // focus stays in the field.
  search_->installEventFilter(this);
  // No text change has happened yet, so the first, unfiltered list must be filled by hand.
  rebuildList();
  search_->setFocus();
}

QStringList CommandPalette::shownLabels() const {
  QStringList out;
  // Only the command labels carry this object name, so the shortcut labels are left out.
  for (auto* l : list_->findChildren<QLabel*>(QStringLiteral("command-palette-label"))) out << l->text();
  return out;
}

// The value must be an int, the type openCommandPalette() asks the dialog for.
void CommandPalette::choose(AppCommand command) { dialog_.close(QVariant::fromValue(int(command))); }

void CommandPalette::rebuildList() {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    // Deleting a layout item does not delete its widget, so both have to go.
    delete item->widget();
    delete item;
  }
  shown_.clear();
  for (const PaletteEntry& e : paletteMatching(search_->text())) {
    const AppCommand c = e.command;
    // The size before the append is the index this row gets, in shown_ as well as in the layout.
    const int row = int(shown_.size());
    shown_.append(c);
    rows_->addWidget(new PaletteRow(e, [this, c] { choose(c); }, [this, row] { highlight(row); }, list_));
  }
  noMatch_->setVisible(shown_.isEmpty());
  // A new query starts with its first row lit, but Enter still waits for
  // the arrow keys.
  highlighted_ = -1;
  // A choice made with the arrows belongs to the old rows, so a new query disarms Enter again.
  keyChosen_ = false;
  highlight(shown_.isEmpty() ? -1 : 0);
}

void CommandPalette::highlight(int row) {
  highlighted_ = row;
  // The cast relies on rows_ holding nothing but PaletteRow widgets.
  for (int i = 0; i < rows_->count(); ++i)
    if (auto* r = static_cast<PaletteRow*>(rows_->itemAt(i)->widget())) r->setHighlighted(i == row);
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    const int n = int(shown_.size());
    if ((key == Qt::Key_Down || key == Qt::Key_Up) && n > 0) {
      // Adding n keeps the sum from going negative, so the highlight wraps: with three rows, Up
      // from 0 gives (0 - 1 + 3) % 3 = 2 and Down from 2 gives 6 % 3 = 0.
      const int step = key == Qt::Key_Down ? 1 : -1;
      // The first press moves from the lit first row like any other.
      highlight(highlighted_ < 0 ? 0 : (highlighted_ + step + n) % n);
      keyChosen_ = true;
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (keyChosen_ && highlighted_ >= 0 && highlighted_ < n) choose(shown_[highlighted_]);
      // Enter is swallowed even when it runs nothing, so it goes no further than the palette.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> openCommandPalette(QWidget* context, std::function<void(AppCommand)> run) {
  // The context widget may be destroyed while the dialog is open; the pointer then turns null and
  // the command is not run.
  QPointer<QWidget> ctx(context);
  auto showing = showAppDialog<int>(
      [](AppDialog& d) -> QWidget* {
        auto* palette = new CommandPalette(d);
        // Asks for the focus again once control is back in the event loop. The field is the
        // timer's context, so the call is dropped if the field is gone by then.
        QTimer::singleShot(0, palette->search(), [s = palette->search()] { s->setFocus(); });
        return palette;
      },
      context);
  const std::optional<int> chosen = co_await std::move(showing);
  // No value means the dialog was closed without a choice.
  if (!chosen || !ctx) co_return;
  if (run) run(static_cast<AppCommand>(*chosen));
}

}  // namespace pnd
