/*
 * Draws the workspace's tab row and turns clicks into calls on the bar's public callbacks. What is
 * on screen is built from in_: setInputs, or a resize that crosses requiredWidth, leads to
 * rebuild, which throws the old widget tree away and makes a new one. The tabs paint themselves
 * from values copied when they were made, and a click alters neither them nor in_. A selection,
 * move or close therefore shows only once the owner passes new inputs.
 */
#include "shell/ui/workspace/workspace_tab_bar.h"

#include "shell/app_palette.h"
#include "shell/ui/workspace/window_frame.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>

namespace pnd {

QString projectTabLabel(ProjectTab tab) {
  switch (tab) {
    case ProjectTab::overview: return QStringLiteral("总览");
    case ProjectTab::writing: return QStringLiteral("写作区");
    case ProjectTab::memo: return QStringLiteral("备忘录");
    case ProjectTab::toolbox: return QStringLiteral("工具箱");
    case ProjectTab::publish: return QStringLiteral("导入导出");
  }
  // Reached only by a value outside the cases above; the null string then measures zero pixels
  // wide.
  return {};
}

// The order here is the order on screen. The toolbox has a label and a glyph but is left out, so
// it gets no tab and requiredWidth does not count it.
const QList<ProjectTab>& visibleSections() {
  static const QList<ProjectTab> s{ProjectTab::overview, ProjectTab::writing, ProjectTab::memo, ProjectTab::publish};
  return s;
}

namespace {

Glyph sectionGlyph(ProjectTab t) {
  switch (t) {
    case ProjectTab::overview: return Glyph::workbench;
    case ProjectTab::writing: return Glyph::note;
    case ProjectTab::memo: return Glyph::menu;
    case ProjectTab::toolbox: return Glyph::skills;
    case ProjectTab::publish: return Glyph::folder;
  }
  return Glyph::note;
}

// Runs after the current event: the callback may rebuild the bar.
void later(QObject* ctx, std::function<void()> fn) {
  // With ctx as context, the call is dropped if ctx is destroyed first. The lambda holds its own
  // copy of fn, so it does not depend on the clicked tab staying alive.
  QTimer::singleShot(0, ctx, [fn] {
    if (fn) fn();
  });
}

class SectionTab : public QWidget {
 public:
  SectionTab(ProjectTab tab, bool current, std::function<void()> click, QWidget* parent)
      : QWidget(parent), tab_(tab), current_(current), click_(std::move(click)) {
    setObjectName(QStringLiteral("project-tab-") + valueName(tab));
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setWeight(current ? QFont::DemiBold : QFont::Medium);
    setFont(f);
    // Measured after setFont, because the heavier weight of the current tab changes the text
    // width. The text starts at x = 26, so a 42 px label gives a width of 86 and leaves 18 px free
    // on its right.
    setFixedSize(fontMetrics().horizontalAdvance(projectTabLabel(tab)) + 30 + 14, 28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette pal = AppPalette::of(this);
    if (current_) {
      p.setPen(Qt::NoPen);
      p.setBrush(qcolor(pal.surfaceRaised));
      p.drawRoundedRect(QRectF(rect()), pal.metrics().radiusSmall, pal.metrics().radiusSmall);
    }
    paintGlyph(p, QRectF(8, 7, 14, 14), sectionGlyph(tab_), qcolor(current_ ? pal.accent : pal.textSecondary));
    p.setPen(qcolor(current_ ? pal.textPrimary : pal.textSecondary));
    p.drawText(QRect(26, 0, width() - 26, height()), Qt::AlignVCenter | Qt::AlignLeft, projectTabLabel(tab_));
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    // The parent is the box that rebuild deletes, so a click still waiting when the bar is rebuilt
    // is dropped with it.
    if (e->button() == Qt::LeftButton) later(parentWidget(), click_);
  }

 private:
  ProjectTab tab_;
  bool current_;
  std::function<void()> click_;
};

class TabIconButton : public QWidget {
 public:
  TabIconButton(Glyph g, const QString& tip, const QString& key, std::function<void()> click, QWidget* parent)
      : QWidget(parent), glyph_(g), click_(std::move(click)) {
    setObjectName(key);
    setToolTip(tip);
    setAccessibleName(tip);
    setFixedSize(16, 16);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintGlyph(p, QRectF(2, 2, 12, 12), glyph_, qcolor(AppPalette::of(this).textTertiary));
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Accepting keeps the press from reaching the DocumentTab underneath, which would otherwise
    // activate the document as well.
    e->accept();
    // The context is the box two levels up, so this button has to be a direct child of a tab that
    // itself has a parent.
    if (e->button() == Qt::LeftButton) later(parentWidget()->parentWidget(), click_);
  }

 private:
  Glyph glyph_;
  std::function<void()> click_;
};

// Icon and title are painted by hand, while the buttons are real children in a layout. The
// layout's left margin reserves the painted part, so the two must agree on the offsets 24 and 84.
class DocumentTab : public QWidget {
 public:
  DocumentTab(const ProjectDocument& d, bool active, bool missing, std::function<void()> click, QWidget* parent)
      : QWidget(parent), title_(d.title), active_(active), missing_(missing), click_(std::move(click)) {
    setObjectName(QStringLiteral("doc-tab-") + d.id);
    setToolTip(missing ? QStringLiteral("原文件找不到了（可能被移动、改名或删除）")
                       : (d.filePath.isEmpty() ? d.title : d.filePath));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(24);
    layout_ = new QHBoxLayout(this);
    QFont f = font();
    f.setWeight(active ? QFont::DemiBold : QFont::Normal);
    f.setStrikeOut(missing);
    setFont(f);
    // Uses the same 84 px limit as the elided text in paintEvent. A 50 px title gives a left
    // margin of 80; a 200 px title is cut to 84 and gives 114.
    const int titleWidth = std::min(fontMetrics().horizontalAdvance(title_), 84);
    layout_->setContentsMargins(24 + titleWidth + 6, 0, 6, 0);
    layout_->setSpacing(2);
  }
  QHBoxLayout* buttons() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette pal = AppPalette::of(this);
    p.setPen(qcolor(active_ ? withAlpha(pal.accent, 0.6) : pal.border));
    p.setBrush(qcolor(active_ ? withAlpha(pal.accent, 0.14) : withAlpha(pal.textPrimary, 0.03)));
    // The half-pixel inset puts the one-pixel outline on pixel centres; on the plain rect, half of
    // it would fall outside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    const QColor red(0xE5, 0x39, 0x35);
    paintGlyph(p, QRectF(6, 5, 14, 14), missing_ ? Glyph::error : Glyph::note,
               missing_ ? red : qcolor(active_ ? pal.accent : pal.textSecondary));
    p.setPen(missing_ ? red : qcolor(active_ ? pal.textPrimary : pal.textSecondary));
    p.drawText(QRect(24, 0, 84, height()), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(title_, Qt::ElideRight, 84));
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton) later(parentWidget(), click_);
  }

 private:
  QString title_;
  bool active_, missing_;
  std::function<void()> click_;
  QHBoxLayout* layout_;
};

// The content must be filled before this call: with resizing off, it keeps the size that
// adjustSize gives it here. setWidget makes the scroll area its owner, so callers may pass a
// widget without a parent.
QScrollArea* scrollRow(QWidget* content, QWidget* parent) {
  auto* s = new QScrollArea(parent);
  s->setFrameShape(QFrame::NoFrame);
  s->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  s->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  s->setWidgetResizable(false);
  s->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  s->viewport()->setAutoFillBackground(false);
  content->adjustSize();
  s->setWidget(content);
  s->setFixedHeight(32);
  return s;
}

}  // namespace

WorkspaceTabBar::WorkspaceTabBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("workspace-tab-bar"));
  setFixedHeight(40);
  rebuild();
}

void WorkspaceTabBar::setInputs(WorkspaceTabBarInputs inputs) {
  in_ = std::move(inputs);
  rebuild();
}

// Documents add a flat 105 however many there are, since they can scroll. With labels totalling
// 180 px, four sections need 180 + 4 * 30 + 8 + 4 = 312, or 417 once a document is open.
int WorkspaceTabBar::requiredWidth() const {
  int w = 0;
  for (ProjectTab t : visibleSections()) {
    QFont f = font();
    // Follows the weight rule of SectionTab, so the result can change with the current tab.
    f.setWeight(t == in_.currentTab ? QFont::DemiBold : QFont::Medium);
    w += QFontMetrics(f).horizontalAdvance(projectTabLabel(t)) + 30;
  }
  w += 8;
  if (!in_.documents.isEmpty()) w += 105;
  return w + 4;
}

QWidget* WorkspaceTabBar::makeSections(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(2);
  // The callback is looked up at click time, not captured: the constructor already builds these
  // tabs before the owner can assign onSelectSection.
  for (ProjectTab t : visibleSections())
    h->addWidget(new SectionTab(t, t == in_.currentTab, [this, t] { if (onSelectSection) onSelectSection(t); }, box));
  return box;
}

QWidget* WorkspaceTabBar::makeDocuments(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(0, 4, 0, 4);
  h->setSpacing(4);
  const int n = int(in_.documents.size());
  // The handlers capture the position i, not the id. It stays right because the list changes only
  // through setInputs, which replaces these tabs too.
  for (int i = 0; i < n; ++i) {
    const ProjectDocument& d = in_.documents[i];
    // An unset activeDocumentId equals no id, so no tab is then active.
    const bool active = in_.activeDocumentId == d.id;
    auto* tab = new DocumentTab(d, active, in_.missingIds.contains(d.id),
                                [this, i] { if (onActivateDocument) onActivateDocument(i); }, box);
    // Only the active tab gets arrows, and only when there is another document to trade places
    // with. The target is passed on unclamped: on the first tab the left arrow reports (0, -1).
    if (active && n >= 2) {
      tab->buttons()->addWidget(new TabIconButton(Glyph::chevronLeft, QStringLiteral("往左挪一格"),
                                                  QStringLiteral("doc-tab-left-") + d.id,
                                                  [this, i] { if (onMoveDocument) onMoveDocument(i, i - 1); }, tab));
      tab->buttons()->addWidget(new TabIconButton(Glyph::chevronRight, QStringLiteral("往右挪一格"),
                                                  QStringLiteral("doc-tab-right-") + d.id,
                                                  [this, i] { if (onMoveDocument) onMoveDocument(i, i + 1); }, tab));
    }
    tab->buttons()->addWidget(new TabIconButton(Glyph::cross, QStringLiteral("关闭这个标签"),
                                                QStringLiteral("doc-tab-close-") + d.id,
                                                [this, i] { if (onCloseDocument) onCloseDocument(i); }, tab));
    tab->adjustSize();
    // Taken after the buttons are in, because they count towards the hint. A 50 px title gives 80
    // + 16 + 6 = 102 with the close button alone, and 138 with both arrows.
    tab->setFixedWidth(tab->sizeHint().width());
    h->addWidget(tab);
  }
  return box;
}

void WorkspaceTabBar::rebuild() {
  // Deletes at once, so a tab must not get here from inside its own event handler. On the first
  // call the pointer is null and nothing happens.
  delete content_;
  content_ = new QWidget(this);
  content_->setGeometry(rect());
  auto* h = new QHBoxLayout(content_);
  h->setContentsMargins(8, 4, 4, 5);
  h->setSpacing(6);
  // An exact fit still counts as wide: if 417 is required, 417 keeps the sections fixed and 416
  // makes everything scroll.
  singleRow_ = width() > 0 && width() < requiredWidth();
  auto divider = [this] {
    auto* line = new QWidget(content_);
    line->setFixedSize(1, 18);
    line->setStyleSheet(QStringLiteral("background:%1;").arg(cssColor(AppPalette::of(this).border)));
    return line;
  };
  if (singleRow_) {
    // Has no parent until scrollRow hands it to the scroll area below.
    auto* all = new QWidget;
    auto* row = new QHBoxLayout(all);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(makeSections(all));
    if (!in_.documents.isEmpty()) {
      auto* line = new QWidget(all);
      line->setFixedSize(1, 18);
      row->addWidget(line);
      row->addWidget(makeDocuments(all));
    }
    h->addWidget(scrollRow(all, content_), 1);
  } else {
    h->addWidget(makeSections(content_));
    if (!in_.documents.isEmpty()) {
      h->addWidget(divider());
      h->addWidget(scrollRow(makeDocuments(nullptr), content_), 1);
    } else {
      // Takes up the free width so that the sections stay at the left edge.
      h->addStretch(1);
    }
  }
  // A child created after its parent is already visible stays hidden until it is shown explicitly.
  content_->show();
}

void WorkspaceTabBar::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const bool single = width() < requiredWidth();
  // Rebuilds only when the mode flips; otherwise the tree is kept and resized by hand, as content_
  // is in no layout of the bar.
  if (single != singleRow_) rebuild();
  else if (content_) content_->setGeometry(rect());
}

void WorkspaceTabBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppPalette pal = AppPalette::of(this);
  p.fillRect(rect(), qcolor(pal.pageBackground()));
  p.fillRect(QRect(0, height() - 1, width(), 1), qcolor(pal.border));
}

}  // namespace pnd
