#include "shell/ui/workspace/command_palette.h"

#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace pnd {

namespace {
class PaletteRow : public QWidget {
 public:
  PaletteRow(const PaletteEntry& e, std::function<void()> click, QWidget* parent)
      : QWidget(parent), click_(std::move(click)) {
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

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && click_) click_();
  }

 private:
  std::function<void()> click_;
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
  col->addStretch(1);
  connect(search_, &QLineEdit::textChanged, this, [this] { rebuildList(); });
  // Enter in the field runs nothing.
  connect(search_, &QLineEdit::returnPressed, this, [] {});
  rebuildList();
  search_->setFocus();
}

QStringList CommandPalette::shownLabels() const {
  QStringList out;
  for (auto* l : list_->findChildren<QLabel*>(QStringLiteral("command-palette-label"))) out << l->text();
  return out;
}

void CommandPalette::choose(AppCommand command) { dialog_.close(QVariant::fromValue(int(command))); }

void CommandPalette::rebuildList() {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const PaletteEntry& e : paletteMatching(search_->text())) {
    const AppCommand c = e.command;
    rows_->addWidget(new PaletteRow(e, [this, c] { choose(c); }, list_));
  }
}

QCoro::Task<void> openCommandPalette(QWidget* context, std::function<void(AppCommand)> run) {
  QPointer<QWidget> ctx(context);
  auto showing = showAppDialog<int>(
      [](AppDialog& d) -> QWidget* {
        auto* palette = new CommandPalette(d);
        QTimer::singleShot(0, palette->search(), [s = palette->search()] { s->setFocus(); });
        return palette;
      },
      context);
  const std::optional<int> chosen = co_await std::move(showing);
  if (!chosen || !ctx) co_return;
  if (run) run(static_cast<AppCommand>(*chosen));
}

}  // namespace pnd
