/*
 * Builds a self-drawn tab bar anew from one inputs struct whenever setInputs is called, or when a
 * resize changes how the tabs fit. The width functions predict the size of the tabs from font
 * metrics, and fitFor and titleCapFor turn that into labelled sections, icon-only sections or one
 * scrolling row. rebuild then makes the tab widgets, which paint themselves and report clicks and
 * drops through the bar's callbacks. Those callbacks go through later(), because acting on them
 * may delete the very tab that handles the event. The predicted widths repeat numbers from the tab
 * constructors and row layouts, so both sides have to change together.
 */
#include "projects/ui/workbench/workspace_tab_bar.h"

#include "shell/app_palette.h"
#include "shell/ui/workspace/window_frame.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPointer>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTimer>
#include <QUuid>

namespace pnd {

QString projectTabLabel(ProjectTab tab) {
  switch (tab) {
    case ProjectTab::overview: return QStringLiteral("总览");
    case ProjectTab::writing: return QStringLiteral("写作区");
    case ProjectTab::memo: return QStringLiteral("备忘录");
    case ProjectTab::toolbox: return QStringLiteral("工具箱");
    case ProjectTab::publish: return QStringLiteral("导入导出");
  }
  return {};
}

// The order here is the order of the tabs from left to right, and the width sums run over the same
// list. The toolbox has a label and a glyph but is not listed, so the bar makes no tab for it.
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

// A section tab showing its icon alone.
constexpr int kCompactSectionWidth = 32;
// The room the document row wants beside labelled sections: about two
// tabs, so that the chapter before the active one is not pushed out of
// sight.
constexpr int kDocumentRowWanted = 240;
// A chapter tab's title is drawn at most this wide, and in a tight bar no
// narrower than about two characters and the ellipsis.
constexpr int kTitleCap = 84;
constexpr int kMinTitleCap = 36;

// Runs after the current event: the callback may rebuild the bar.
void later(QObject* ctx, std::function<void()> fn) {
  // If ctx is destroyed before the timer fires, the call is dropped. The tabs pass the row that
  // holds them, so a click still waiting when the bar is rebuilt dies with the old row instead of
  // acting on an outdated index. fn is copied, so it outlives the tab it came from.
  QTimer::singleShot(0, ctx, [fn] {
    if (fn) fn();
  });
}

class SectionTab : public QWidget {
 public:
  // `compact`: the icon alone, the label in the tooltip.
  SectionTab(ProjectTab tab, bool current, bool compact, std::function<void()> click, QWidget* parent)
      : QWidget(parent), tab_(tab), current_(current), compact_(compact), click_(std::move(click)) {
    setObjectName(QStringLiteral("project-tab-") + valueName(tab));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(projectTabLabel(tab));
    if (compact) setToolTip(projectTabLabel(tab));
    QFont f = font();
    f.setWeight(current ? QFont::DemiBold : QFont::Medium);
    setFont(f);
    // The 44 beyond the label covers the 26 pixels before the text and 18 after it. sectionsWidth
    // adds the same 44. The font has to be set first, because the current tab's heavier weight
    // makes its label wider.
    setFixedSize(compact ? kCompactSectionWidth : fontMetrics().horizontalAdvance(projectTabLabel(tab)) + 30 + 14, 28);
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
    // An icon alone is centred: (32 - 14) / 2 puts it 9 pixels from the left. With a label it
    // starts at 8 and ends at 22, four pixels before the text.
    const double iconLeft = compact_ ? (width() - 14) / 2.0 : 8;
    paintGlyph(p, QRectF(iconLeft, 7, 14, 14), sectionGlyph(tab_), qcolor(current_ ? pal.accent : pal.textSecondary));
    if (compact_) return;
    p.setPen(qcolor(current_ ? pal.textPrimary : pal.textSecondary));
    p.drawText(QRect(26, 0, width() - 26, height()), Qt::AlignVCenter | Qt::AlignLeft, projectTabLabel(tab_));
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton) later(parentWidget(), click_);
  }

 private:
  ProjectTab tab_;
  bool current_;
  bool compact_;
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
    // Accepting the press keeps it from the document tab underneath, which would otherwise note it
    // as the start of a click or a drag on itself.
    e->accept();
    // The button sits in a document tab and the tab in the row, so two steps up is the row, the
    // same context the tab uses for its own click. A button placed at another depth would need
    // another context.
    if (e->button() == Qt::LeftButton) later(parentWidget()->parentWidget(), click_);
  }

 private:
  Glyph glyph_;
  std::function<void()> click_;
};

}  // namespace

// For the token "abc" and index 2 this gives "abc:2", the form tabDragIndex takes apart.
QByteArray tabDragData(const QByteArray& token, int index) { return token + ':' + QByteArray::number(index); }

std::optional<int> tabDragIndex(const QMimeData* data, const QByteArray& token) {
  // An empty token is refused, because the prefix would then be a bare colon and data from
  // elsewhere could match it.
  if (!data || token.isEmpty() || !data->hasFormat(QString::fromLatin1(kTabIndexMimeType))) return std::nullopt;
  const QByteArray raw = data->data(QString::fromLatin1(kTabIndexMimeType));
  const QByteArray prefix = token + ':';
  if (!raw.startsWith(prefix)) return std::nullopt;
  bool ok = false;
  // Skips the token and the colon: with the token "abc", "abc:2" leaves "2". Text that is no
  // number, or a negative one, gives none. No upper limit is checked here, so whoever receives the
  // index has to bound it.
  const int index = raw.mid(token.size() + 1).toInt(&ok);
  if (!ok || index < 0) return std::nullopt;
  return index;
}

namespace {

// One open document, with the icon and title painted by the tab itself and the buttons held by a
// layout to their right. A left press is only noted in pressAt_; what follows decides its meaning.
// Enough movement turns it into a drag and clears the note, while a release that still finds the
// note activates the document. As a drop target the tab stands for its own index.
class DocumentTab : public QWidget {
 public:
  DocumentTab(const ProjectDocument& d, int index, bool active, bool missing, bool reorderable, QByteArray token,
              std::function<void()> click, std::function<void(int from, int to)> move, int titleCap, QWidget* parent)
      : QWidget(parent), title_(d.title), token_(std::move(token)), index_(index), titleCap_(titleCap), active_(active),
        missing_(missing), reorderable_(reorderable), click_(std::move(click)), move_(std::move(move)) {
    setObjectName(QStringLiteral("doc-tab-") + d.id);
    setProperty("dropKey", QString(QStringLiteral("tab-drop-") + d.id));
    setToolTip(missing ? QStringLiteral("原文件找不到了（可能被移动、改名或删除）")
                       : (d.filePath.isEmpty() ? d.title : d.filePath));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(24);
    setAcceptDrops(reorderable);
    layout_ = new QHBoxLayout(this);
    QFont f = font();
    f.setWeight(active ? QFont::DemiBold : QFont::Normal);
    f.setStrikeOut(missing);
    setFont(f);
    // Measured after setFont, since weight changes the width. The layout's left margin keeps the
    // painted part free of buttons: a 50-pixel title gives 24 + 50 + 6 = 80. documentTabWidth
    // repeats this sum.
    const int titleWidth = std::min(fontMetrics().horizontalAdvance(title_), titleCap_);
    layout_->setContentsMargins(24 + titleWidth + 6, 0, 6, 0);
    layout_->setSpacing(2);
  }
  QHBoxLayout* buttons() const { return layout_; }
  bool dragging() const { return dragging_; }
  bool dropCandidate() const { return candidate_; }

  // The index a drag carries, when it comes from a tab of the same bar: its
  // data starts with the bar's token, which nothing outside this process
  // knows, so another program's drag never moves a tab.
  std::optional<int> draggedIndex(const QDropEvent* e) const {
    const std::optional<int> j = tabDragIndex(e->mimeData(), token_);
    // A tab dragged over itself counts as no drag, so it shows no drop mark and asks for no move.
    if (!j || *j == index_) return std::nullopt;
    return j;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The dragged tab stays in place, faded, while its copy follows the pointer.
    if (dragging_) p.setOpacity(0.35);
    const AppPalette pal = AppPalette::of(this);
    p.setPen(qcolor(active_ ? withAlpha(pal.accent, 0.6) : pal.border));
    p.setBrush(qcolor(active_ ? withAlpha(pal.accent, 0.14) : withAlpha(pal.textPrimary, 0.03)));
    // The half-pixel inset puts the one-pixel outline on the middle of the edge pixels, so it is
    // neither blurred nor cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    const QColor red(0xE5, 0x39, 0x35);
    paintGlyph(p, QRectF(6, 5, 14, 14), missing_ ? Glyph::error : Glyph::note,
               missing_ ? red : qcolor(active_ ? pal.accent : pal.textSecondary));
    p.setPen(missing_ ? red : qcolor(active_ ? pal.textPrimary : pal.textSecondary));
    p.drawText(QRect(24, 0, titleCap_, height()), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(title_, Qt::ElideRight, titleCap_));
    if (candidate_) {
      p.setOpacity(1);
      p.fillRect(QRect(0, 0, 2, height()), qcolor(pal.accent));
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton) pressAt_ = e->position().toPoint();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!pressAt_ || !reorderable_ || !(e->buttons() & Qt::LeftButton)) return;
    // Movement shorter than the platform's drag distance still counts as a click, so a slightly
    // shaky press does not start a drag.
    if ((e->position().toPoint() - *pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared before the drag starts, so that a release arriving afterwards is not taken for a
    // click.
    pressAt_.reset();
    startDrag();
  }
  // Activating rebuilds the bar, so it waits for the release: a press that
  // turns into a drag must keep its tab.
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    // The place of the release is not checked: a press that never became a drag activates the tab
    // even if the pointer has left it.
    if (e->button() == Qt::LeftButton && pressAt_) later(parentWidget(), click_);
    pressAt_.reset();
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (!draggedIndex(e)) {
      e->ignore();
      return;
    }
    e->setDropAction(Qt::MoveAction);
    e->accept();
    setCandidate(true);
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (draggedIndex(e)) {
      e->setDropAction(Qt::MoveAction);
      e->accept();
    } else {
      e->ignore();
    }
  }
  void dragLeaveEvent(QDragLeaveEvent*) override { setCandidate(false); }
  void dropEvent(QDropEvent* e) override {
    // A drop brings no leave event with it, so the mark has to be taken away here as well.
    setCandidate(false);
    const auto from = draggedIndex(e);
    if (!from) {
      e->ignore();
      return;
    }
    e->setDropAction(Qt::MoveAction);
    e->accept();
    // The move rebuilds the bar: not while this tab is handling the drop.
    const int to = index_;
    // Copies of the callback and both indexes go into the delayed call, because this tab may be
    // gone by the time it runs.
    auto move = move_;
    later(parentWidget(), [move, from, to] {
      if (move) move(*from, to);
    });
  }

 private:
  void setDragging(bool on) {
    dragging_ = on;
    setProperty("dragging", on);
    update();
  }
  void setCandidate(bool on) {
    if (candidate_ == on) return;
    candidate_ = on;
    update();
  }
  void startDrag() {
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kTabIndexMimeType), tabDragData(token_, index_));
    // The pixmap is sized in device pixels: at a ratio of 2 a tab of 100 by 24 needs 200 by 48.
    // With the ratio set on it, painting still uses the tab's own coordinates and the copy stays
    // sharp.
    QPixmap copy(size() * devicePixelRatioF());
    copy.setDevicePixelRatio(devicePixelRatioF());
    copy.fill(Qt::transparent);
    {
      QPainter p(&copy);
      p.setOpacity(0.85);
      // Grabbed before setDragging(true), so the copy shows the tab at full strength and not the
      // faded one left in the row.
      p.drawPixmap(0, 0, grab());
    }
    QPointer<DocumentTab> self(this);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(copy);
    drag->setHotSpot(QPoint(width() / 2, height() / 2));
    setDragging(true);
    drag->exec(Qt::MoveAction);
    // exec returns only when the drag is over, and events can be handled meanwhile. The move
    // posted by a drop may already have rebuilt the bar and deleted this tab, hence the guarded
    // pointer.
    if (self) setDragging(false);
  }

  QString title_;
  QByteArray token_;
  int index_;
  int titleCap_;
  bool active_, missing_, reorderable_;
  std::function<void()> click_;
  std::function<void(int, int)> move_;
  QHBoxLayout* layout_;
  std::optional<QPoint> pressAt_;
  bool dragging_ = false;
  bool candidate_ = false;
};

// A row wider than its place. It has no scroll bar to grab, so the wheel
// scrolls it sideways, and the active tab is kept in view: a tab the writer
// is working in must never sit hidden past the edge.
class ScrollRow : public QScrollArea {
 public:
  ScrollRow(QString activeKey, QWidget* parent) : QScrollArea(parent), activeKey_(std::move(activeKey)) {}

  void keepActiveInView() {
    // The key is the object name DocumentTab gives itself, "doc-tab-" and the id. With no active
    // document the key is empty and the row stays where it is.
    if (activeKey_.isEmpty() || !widget()) return;
    auto* active = widget()->findChild<QWidget*>(activeKey_);
    if (!active) return;
    const QRect r(active->mapTo(widget(), QPoint(0, 0)), active->size());
    QScrollBar* bar = horizontalScrollBar();
    const int seen = viewport()->width();
    // Starting from the present value leaves the row still when the tab is already in view. In a
    // 200-pixel view at 0, a tab from 150 with a width of 100 has right() 249, so the row moves to
    // 249 + 1 - 200 = 50. The 1 is there because right() names the last pixel inside.
    int value = bar->value();
    // A tab wider than the row shows its start, where its title is.
    if (r.width() >= seen || r.left() < value) value = r.left();
    else if (r.right() >= value + seen) value = r.right() + 1 - seen;
    bar->setValue(value);
  }

 protected:
  void wheelEvent(QWheelEvent* e) override {
    QScrollBar* bar = horizontalScrollBar();
    if (bar->maximum() <= 0) {
      // When the whole row fits there is nothing to scroll, and the ignored event goes on to the
      // parent.
      e->ignore();
      return;
    }
    const QPoint pixels = e->pixelDelta();
    const QPoint angle = e->angleDelta();
    int delta = 0;
    // Devices that report exact pixels are followed as they are. A sideways movement wins over a
    // vertical one, so a plain wheel and a sideways swipe both work.
    if (!pixels.isNull()) delta = pixels.x() != 0 ? pixels.x() : pixels.y();
    else delta = (angle.x() != 0 ? angle.x() : angle.y()) / 2;  // 120 per notch: 60 px
    bar->setValue(bar->value() - delta);
    e->accept();
  }
  void resizeEvent(QResizeEvent* e) override {
    QScrollArea::resizeEvent(e);
    keepActiveInView();
  }
  void showEvent(QShowEvent* e) override {
    QScrollArea::showEvent(e);
    // The tabs have their places only once the row is laid out.
    QPointer<ScrollRow> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->keepActiveInView();
    });
  }

 private:
  QString activeKey_;
};

QScrollArea* scrollRow(QWidget* content, const QString& activeKey, QWidget* parent) {
  auto* s = new ScrollRow(activeKey, parent);
  s->setFrameShape(QFrame::NoFrame);
  s->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  s->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content keeps its own width and may overflow, which is what makes the row scroll. The area
  // will therefore not size it, so adjustSize has to run before setWidget. From setWidget on the
  // scroll area owns the content.
  s->setWidgetResizable(false);
  s->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  s->viewport()->setAutoFillBackground(false);
  content->adjustSize();
  s->setWidget(content);
  s->setFixedHeight(32);
  return s;
}

}  // namespace

// The token is made once and kept across rebuilds, so a drag still matches if the tabs are
// replaced while it is under way. The Id128 form is plain hex digits and cannot contain the colon
// that separates the index.
WorkspaceTabBar::WorkspaceTabBar(QWidget* parent)
    : QWidget(parent), dragToken_(QUuid::createUuid().toByteArray(QUuid::Id128)) {
  setObjectName(QStringLiteral("workspace-tab-bar"));
  setFixedHeight(40);
  rebuild();
}

// Rebuilds even when the inputs are equal, and that deletes the present tabs. It must not be
// called straight from a tab's event handler.
void WorkspaceTabBar::setInputs(WorkspaceTabBarInputs inputs) {
  in_ = std::move(inputs);
  rebuild();
}

// A lower limit made of the label widths and flat allowances, with the same 105 for documents
// however many are open. fitFor uses it as a first test beside sectionsWidth, which adds up the
// tabs as they are laid out.
int WorkspaceTabBar::requiredWidth() const {
  int w = 0;
  for (ProjectTab t : visibleSections()) {
    QFont f = font();
    f.setWeight(t == in_.currentTab ? QFont::DemiBold : QFont::Medium);
    w += QFontMetrics(f).horizontalAdvance(projectTabLabel(t)) + 30;
  }
  w += 8;
  if (!in_.documents.isEmpty()) w += 105;
  return w + 4;
}

int WorkspaceTabBar::sectionsWidth(bool compact) const {
  // The gaps are the 2-pixel spacing set in makeSections. Four compact sections take 3 * 2 + 4 *
  // 32 = 134.
  int w = 2 * (int(visibleSections().size()) - 1);
  for (ProjectTab t : visibleSections()) {
    if (compact) {
      w += kCompactSectionWidth;
      continue;
    }
    QFont f = font();
    f.setWeight(t == in_.currentTab ? QFont::DemiBold : QFont::Medium);
    w += QFontMetrics(f).horizontalAdvance(projectTabLabel(t)) + 44;
  }
  return w;
}

namespace {

// A chapter tab's width as DocumentTab lays it out: the icon, the title at
// its cap, the gap, its buttons (close; with the arrows when it is the
// active one of several) and the right margin.
int documentTabWidth(const QFont& base, const QString& title, bool active, bool missing, int tabs, int cap) {
  // Sets up the font as the DocumentTab constructor does, so both measure the same text. A
  // 50-pixel title with one button gives 24 + 50 + 6 + 16 + 6 = 102; the active tab among several
  // has three buttons with two gaps and gives 138.
  QFont f = base;
  f.setWeight(active ? QFont::DemiBold : QFont::Normal);
  f.setStrikeOut(missing);
  const int buttons = active && tabs >= 2 ? 3 : 1;
  return 24 + std::min(QFontMetrics(f).horizontalAdvance(title), cap) + 6 + buttons * 16 + (buttons - 1) * 2 + 6;
}

}  // namespace

int WorkspaceTabBar::documentsWidthAt(int cap) const {
  const int n = int(in_.documents.size());
  // The 4 is the spacing between tabs in makeDocuments; one tab has no gap.
  int w = n > 0 ? 4 * (n - 1) : 0;
  for (const ProjectDocument& d : in_.documents)
    w += documentTabWidth(font(), d.title, in_.activeDocumentId == d.id, in_.missingIds.contains(d.id), n, cap);
  return w;
}

int WorkspaceTabBar::activeTabWidthAt(int cap) const {
  const int n = int(in_.documents.size());
  int widest = 0;
  for (const ProjectDocument& d : in_.documents) {
    const int w = documentTabWidth(font(), d.title, in_.activeDocumentId == d.id, in_.missingIds.contains(d.id), n, cap);
    if (in_.activeDocumentId == d.id) return w;
    widest = std::max(widest, w);
  }
  // Reached when no open document is the active one. The widest tab then stands in, so that
  // whichever is activated next has room.
  return widest;
}

WorkspaceTabBar::Fit WorkspaceTabBar::fitFor(int width) const {
  // A bar without a width yet counts as labelled; resizeEvent decides again once it has one.
  if (width <= 0) return Fit::labelled;
  const bool docs = !in_.documents.isEmpty();
  // The bar's margins, and the divider with its spacing.
  const int room = width - 12 - (docs ? 13 : 0);
  // documentsWidth_ is measured by rebuild at the full title cap, so it has to be set before this
  // runs and does not depend on the cap in use. If labelled sections take 300 and the documents
  // 600, 240 is wanted and this test passes from 12 + 13 + 300 + 240 = 565 on. With an active tab
  // of 124 at the narrowest cap, the next one still passes down to 449.
  const int wanted = docs ? std::min(documentsWidth_, kDocumentRowWanted) : 0;
  if (width >= requiredWidth() && room - sectionsWidth(false) >= wanted) return Fit::labelled;
  // The chapter tabs give way before the sections' labels: their titles
  // elide while the active one still fits beside them.
  if (docs && room - sectionsWidth(false) >= activeTabWidthAt(kMinTitleCap)) return Fit::labelled;
  if (width >= compactWidth()) return Fit::compact;
  // In one row the sections show their labels again, because compact_ is then false.
  return Fit::singleRow;
}

int WorkspaceTabBar::titleCapFor(int width) const {
  // Only labelled sections make the titles shrink. In the other two fits the titles keep their
  // full cap and the row scrolls.
  if (in_.documents.isEmpty() || fitFor(width) != Fit::labelled) return kTitleCap;
  const int spare = width - 12 - 13 - sectionsWidth(false);
  // The full cap stays if the row fits whole or has its 240 pixels, even if it must then scroll.
  // Otherwise the caps 78, 72 and so on down to 42 are tried in turn.
  if (spare >= std::min(documentsWidthAt(kTitleCap), kDocumentRowWanted)) return kTitleCap;
  // The widest titles that let the whole row show, else the narrowest.
  for (int cap = kTitleCap - 6; cap > kMinTitleCap; cap -= 6)
    if (documentsWidthAt(cap) <= spare) return cap;
  // At this cap the row may still be too wide. It then scrolls, with the active tab kept in view.
  return kMinTitleCap;
}

int WorkspaceTabBar::compactWidth() const {
  // Four sections with documents open give 4 * 34 + 8 + 105 + 4 = 253, and 148 without documents.
  int w = int(visibleSections().size()) * (kCompactSectionWidth + 2) + 8;
  if (!in_.documents.isEmpty()) w += 105;
  return w + 4;
}

// Reads compact_, so rebuild has to settle the fit before calling this.
QWidget* WorkspaceTabBar::makeSections(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(2);
  for (ProjectTab t : visibleSections())
    h->addWidget(
        new SectionTab(t, t == in_.currentTab, compact_, [this, t] { if (onSelectSection) onSelectSection(t); }, box));
  return box;
}

QWidget* WorkspaceTabBar::makeDocuments(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(0, 4, 0, 4);
  h->setSpacing(4);
  const int n = int(in_.documents.size());
  for (int i = 0; i < n; ++i) {
    const ProjectDocument& d = in_.documents[i];
    const bool active = in_.activeDocumentId == d.id;
    // The callbacks hold the index and not the id, so they are right only for the list this row
    // was made from. A change in the order of documents has to come in through setInputs, which
    // makes new tabs.
    auto* tab = new DocumentTab(
        d, i, active, in_.missingIds.contains(d.id), n >= 2, dragToken_,
        [this, i] { if (onActivateDocument) onActivateDocument(i); },
        [this](int from, int to) { if (onMoveDocument) onMoveDocument(from, to); }, titleCap_, box);
    // The arrows do not stop at the ends: the first tab asks for -1 and the last for n.
    // DocumentTabs::move clamps such a target, so nothing moves. documentTabWidth relies on the
    // same condition for its three buttons.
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
    // Measured in the font it will be drawn with, not the default one.
    tab->ensurePolished();
    tab->adjustSize();
    // The size hint covers the painted icon and title too, since they lie in the layout's left
    // margin.
    tab->setFixedWidth(tab->sizeHint().width());
    h->addWidget(tab);
  }
  return box;
}

void WorkspaceTabBar::rebuild() {
  // Takes the tabs, the scroll row and clicks still waiting on them along. Everything below starts
  // from in_ and the bar's width.
  delete content_;
  content_ = new QWidget(this);
  content_->setGeometry(rect());
  auto* h = new QHBoxLayout(content_);
  h->setContentsMargins(8, 4, 4, 5);
  h->setSpacing(6);
  titleCap_ = kTitleCap;
  // Built without a parent at the full cap, to learn the width the fit depends on. If titleCapFor
  // then asks for narrower titles, this row is deleted and made again. The one that remains is
  // owned by the scroll area or the single row it is put into.
  QWidget* documents = in_.documents.isEmpty() ? nullptr : makeDocuments(nullptr);
  documentsWidth_ = documents ? documents->sizeHint().width() : 0;
  if (const int cap = titleCapFor(width()); documents && cap != titleCap_) {
    titleCap_ = cap;
    delete documents;
    documents = makeDocuments(nullptr);
  }
  // A narrow bar first folds the sections to their icons, so that the
  // documents keep a row of their own; only when even that does not fit
  // does everything scroll as one row.
  const Fit fit = fitFor(width());
  singleRow_ = fit == Fit::singleRow;
  compact_ = fit == Fit::compact;
  const QString activeTabKey = in_.activeDocumentId ? QStringLiteral("doc-tab-") + *in_.activeDocumentId : QString();
  auto divider = [this] {
    auto* line = new QWidget(content_);
    line->setFixedSize(1, 18);
    line->setStyleSheet(QStringLiteral("background:%1;").arg(cssColor(AppPalette::of(this).border)));
    return line;
  };
  if (singleRow_) {
    h->addWidget(compactRow(documents, activeTabKey), 1);
  } else {
    h->addWidget(makeSections(content_));
    if (documents) {
      h->addWidget(divider());
      h->addWidget(scrollRow(documents, activeTabKey, content_), 1);
    } else {
      h->addStretch(1);
    }
  }
  // A child added to a parent that is already visible stays hidden until it is shown.
  content_->show();
}

// Takes over documents, which may be null. The sections scroll away with the rest, as ScrollRow
// keeps only the active document in view.
QWidget* WorkspaceTabBar::compactRow(QWidget* documents, const QString& activeTabKey) {
  auto* all = new QWidget;
  auto* row = new QHBoxLayout(all);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(makeSections(all));
  if (documents) {
    auto* line = new QWidget(all);
    line->setFixedSize(1, 18);
    row->addWidget(line);
    row->addWidget(documents);
  }
  return scrollRow(all, activeTabKey, content_);
}

void WorkspaceTabBar::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Rebuilds only when the fit or the title cap comes out different, and otherwise just stretches
  // the content, which no layout of the bar does for it. As the cap changes in steps, many widths
  // share one result.
  const Fit fit = fitFor(width());
  if ((fit == Fit::singleRow) != singleRow_ || (fit == Fit::compact) != compact_ || titleCapFor(width()) != titleCap_)
    rebuild();
  else if (content_) content_->setGeometry(rect());
}

void WorkspaceTabBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppPalette pal = AppPalette::of(this);
  p.fillRect(rect(), qcolor(pal.baseColor()));
  // One hairline along the bottom only, in the text colour at 20 %.
  p.fillRect(QRect(0, height() - 1, width(), 1), qcolor(withAlpha(pal.textPrimary, 0.2)));
}

}  // namespace pnd
