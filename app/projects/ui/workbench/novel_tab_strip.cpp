/*
 * Draws one clickable tab for each open novel and reports clicks by the tab's position. The strip
 * holds no tab data of its own: it reads ProjectTabs and, on each change signal, replaces the
 * whole row of items inside a scroll area. An item carries the position it was built with, so the
 * row has to be rebuilt whenever the list changes. Clicks are handed on after the mouse event,
 * because opening or closing a novel can destroy the clicked item.
 */
#include "projects/ui/workbench/novel_tab_strip.h"

#include "projects/workspace/project_tabs.h"
#include "shell/app_palette.h"
#include "shell/ui/workspace/window_frame.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>

namespace pnd {

namespace {

class NovelTabItem : public QWidget {
 public:
  NovelTabItem(QString title, bool active, std::function<void()> open, std::function<void()> close,
               QWidget* parent)
      : QWidget(parent), title_(std::move(title)), active_(active), open_(std::move(open)), close_(std::move(close)) {
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setWeight(active_ ? QFont::DemiBold : QFont::Normal);
    setFont(f);
    // Left margin 12, gap 8, cross 14, right margin 8. A title 100 wide gives 142, and the cap of
    // 180 keeps a tab at 222 or less.
    const int w = std::min(fontMetrics().horizontalAdvance(title_), 180) + 12 + 8 + 14 + 8;
    setFixedSize(w, 30);
    setToolTip(title_);
  }
  QRect crossRect() const { return QRect(width() - 22, (height() - 14) / 2, 14, 14); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette pal = AppPalette::of(this);
    if (active_) {
      p.setPen(Qt::NoPen);
      p.setBrush(qcolor(withAlpha(pal.accent, 0.12)));
      const double radius = pal.metrics().radiusSmall;
      p.drawRoundedRect(QRectF(rect()).adjusted(0, 2, 0, -2), radius, radius);
    }
    p.setPen(qcolor(active_ ? pal.accent : pal.textSecondary));
    // The 26 kept free on the right covers the cross and its margin. In a tab 142 wide the text
    // runs from 12 to 116 and the cross starts at 120.
    const QRect text(12, 0, width() - 12 - 26, height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(title_, Qt::ElideRight, text.width()));
    // Alpha 0 hides the cross on inactive tabs.
    paintGlyph(p, crossRect(), Glyph::cross, qcolor(active_ ? pal.textTertiary : withAlpha(pal.textTertiary, 0)));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    e->accept();
    // The callbacks may rebuild the strip and delete this item: run them after the event.
    auto fn = crossRect().adjusted(-3, -3, 3, 3).contains(e->position().toPoint()) ? close_ : open_;
    // fn is a copy, so it outlives the item. The row is the timer's context: if a rebuild deletes
    // the row first, the pending click is dropped.
    QTimer::singleShot(0, parentWidget(), [fn] { if (fn) fn(); });
  }
  // Swallowed so that the second press of a double click neither runs a callback again nor reaches
  // the parent widget.
  void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }

 private:
  QString title_;
  bool active_;
  std::function<void()> open_, close_;
};

}  // namespace

NovelTabStrip::NovelTabStrip(ProjectTabs* tabs, std::function<void(int)> open, std::function<void(int)> close,
                             QWidget* parent)
    : QWidget(parent), tabs_(tabs), open_(std::move(open)), close_(std::move(close)) {
  setObjectName(QStringLiteral("novel-tab-strip"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  scroll_->viewport()->setAutoFillBackground(false);
  row_ = nullptr;
  layout->addWidget(scroll_);
  if (tabs_) scope_.listen(tabs_.data(), &ProjectTabs::changed, this, [this] { rebuild(); });
  rebuild();
}

// Counts direct children only; the row's layout is not a widget, so the number equals the tabs
// built.
int NovelTabStrip::itemCount() const { return row_ ? int(row_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size()) : 0; }

void NovelTabStrip::rebuild() {
  auto* row = new QWidget;
  row->setAutoFillBackground(false);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(4);
  if (tabs_) {
    const auto list = tabs_->tabs();
    for (int i = 0; i < list.size(); ++i) {
      const auto& tab = list[i];
      QString title = tab.project.name.isEmpty() ? QStringLiteral("未命名项目") : tab.project.name;
      // i is the position at build time and stays right only until the list changes, which
      // triggers the next rebuild.
      auto* item = new NovelTabItem(
          title, i == tabs_->activeIndex(), [this, i] { if (open_) open_(i); }, [this, i] { if (close_) close_(i); },
          row);
      item->setObjectName(QStringLiteral("novel-tab-") + tab.projectId);
      h->addWidget(item);
    }
  }
  // The scroll area does not resize its widget, so the row must take its own size from its layout.
  row->adjustSize();
  row->setFixedHeight(30);
  scroll_->setWidget(row);  // deletes the previous row
  row_ = row;
  scroll_->setFixedHeight(30);
}

}  // namespace pnd
