/*
 * Draws the novels of the shelf as cards or rows and places the tiles in a grid. The make
 * functions hand a novel's data and callbacks to a card or row; both inherit the tap, the context
 * menu and the meta line from one base and report back through onOpen_ and onAction_. The grid
 * works out columns and row height from its width, then gives each tile its place and size through
 * setTileSize, which a card overrides to fit its cover and title. Added tiles stay unplaced until
 * relayout runs, by a direct call, showOnly or a resize.
 */
#include "library/ui/shelf_tiles.h"

#include "library/shelf_texts.h"
#include "library/ui/book_cover.h"
#include "library/ui/elided_label.h"
#include "library/ui/shelf_dialogs.h"
#include "library/ui/novel_library_screen.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/painters.h"
#include "shell/ui/workspace/window_frame.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace pnd {

double styleGap(const QWidget* w, double base) { return AppPalette::of(w).metrics().gap(base); }

void ShelfTile::setTileSize(int width, int height) { setFixedSize(width, height); }

QToolButton* shelfIconButton(Glyph glyph, const QString& tooltip, const QString& key, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(key);
  b->setToolTip(tooltip);
  b->setProperty("pndRole", QStringLiteral("icon"));
  b->setIcon(glyphIcon(glyph, qcolor(AppPalette::of(parent).textSecondary), 16));
  b->setCursor(Qt::PointingHandCursor);
  b->setAutoRaise(true);
  return b;
}

namespace {

QLabel* currentBadge(QWidget* parent) {
  auto* badge = new QLabel(QStringLiteral("当前"), parent);
  badge->setObjectName(QStringLiteral("library-current-badge"));
  const AppPalette pal = AppPalette::of(parent);
  QColor fill = qcolor(pal.accent);
  fill.setAlphaF(0.16);
  // The fill needs the HexArgb form: the plain name() drops the alpha, and the badge would be
  // accent text on a solid accent ground.
  badge->setStyleSheet(QStringLiteral("QLabel{color:%1;background:%2;border-radius:4px;padding:1px 6px;}")
                           .arg(qcolor(pal.accent).name(), fill.name(QColor::HexArgb)));
  badge->setProperty("pndSize", QStringLiteral("12"));
  return badge;
}

// What a card and a row share: a tap opens the novel, a secondary tap
// opens the card menu, and the meta line.
class NovelSurface : public ShelfTile {
 public:
  // Both callbacks are called later without a test for empty, and an empty std::function throws,
  // so whoever makes a card or row must set them.
  NovelSurface(bool current, std::function<void()> onOpen, std::function<void(ProjectCardAction)> onAction,
               QWidget* parent)
      : ShelfTile(parent), current_(current), onOpen_(std::move(onOpen)), onAction_(std::move(onAction)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The release has to land inside the surface, so pressing and then dragging off it cancels the
    // tap. Clicks on the tool buttons are taken by those buttons and do not open the novel.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onOpen_();
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    QMenu* menu = buildCardMenu(current_, this);
    // exec runs its own event loop and returns null when the menu is dismissed. The chosen action
    // carries its ProjectCardAction as an int in data(), so the menu's builder and this cast must
    // agree on that.
    QAction* chosen = menu->exec(e->globalPos());
    if (chosen && chosen->isEnabled()) onAction_(ProjectCardAction(chosen->data().toInt()));
    menu->deleteLater();
  }
  // The words, the time and, in the accent colour, today's words. A card
  // is narrow: its word total stands whole on a line of its own with the
  // time beside it (cut first), and today's words under them.
  void addMetaRow(QVBoxLayout* col, const QString& title, const QString& meta, qint64 today, bool narrow = false) {
    auto* metaRow = new QHBoxLayout;
    metaRow->setSpacing(0);
    // For a narrow card, "1200 字 · 昨天" is cut at 6: "1200 字" becomes the fixed label and " · 昨天",
    // separator included, the elided one. A row, or a text without the separator, gives -1 and the
    // whole text goes to the elided label.
    const qsizetype cut = narrow ? meta.indexOf(QStringLiteral(" · ")) : -1;
    if (cut > 0) {
      auto* words = plainText(meta.left(cut), this, "tertiary", "12");
      words->setObjectName(QStringLiteral("library-card-words-") + title);
      // A fixed width keeps the layout from squeezing the word total; the elided label beside it
      // has the stretch and gives way first.
      words->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
      metaRow->addWidget(words);
    }
    auto* metaLabel = new ElidedLabel(cut > 0 ? meta.mid(cut) : meta, this);
    metaLabel->setObjectName(QStringLiteral("library-card-") + title);
    metaLabel->setProperty("pndTone", QStringLiteral("tertiary"));
    metaLabel->setProperty("pndSize", QStringLiteral("12"));
    metaRow->addWidget(metaLabel, 1);
    QLabel* todayLabel = nullptr;
    // No label is made for zero or less. In a row the text brings its own separator because it
    // follows the time on the same line; on a card it starts a new line and needs none.
    if (today > 0) {
      todayLabel = plainText((narrow ? QStringLiteral("今日 +") : QStringLiteral(" · 今日 +")) + formatWordCount(today),
                             this, "accent", "12");
      todayLabel->setObjectName(QStringLiteral("library-today-") + title);
      if (!narrow) metaRow->addWidget(todayLabel);
    }
    col->addLayout(metaRow);
    if (todayLabel && narrow) col->addWidget(todayLabel);
  }

  bool current_;
  std::function<void()> onOpen_;
  std::function<void(ProjectCardAction)> onAction_;
};

// The grid's card. The badge and the change-cover button are children of the cover and stand
// outside the layout, so they lie over the picture and have to be placed by hand.
class ProjectCard : public NovelSurface {
 public:
  ProjectCard(const Project& project, ProjectCover cover, QString meta, qint64 today, bool current,
              std::function<void()> onOpen, std::function<void(ProjectCardAction)> onAction, QWidget* parent)
      : NovelSurface(current, std::move(onOpen), std::move(onAction), parent) {
    setObjectName(QStringLiteral("library-open-") + project.name);
    setAttribute(Qt::WA_Hover);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(6, 6, 6, 6);
    col->setSpacing(4);
    cover_ = new BookCover(std::move(cover), project.name, 100, true, this);
    col->addWidget(cover_, 0, Qt::AlignHCenter);
    if (current_) {
      auto* badge = currentBadge(cover_);
      badge->move(6, 6);
    }
    coverButton_ = shelfIconButton(Glyph::refresh, QStringLiteral("换封面"), QStringLiteral("library-cover-") + project.name, cover_);
    coverButton_->hide();
    QObject::connect(coverButton_, &QToolButton::clicked, this, [this] { onAction_(ProjectCardAction::changeCover); });
    title_ = plainText(project.name, this);
    title_->setWordWrap(true);
    title_->setProperty("pndWeight", QStringLiteral("600"));
    title_->setToolTip(project.name);
    col->addWidget(title_);
    addMetaRow(col, project.name, meta, today, true);
    col->addStretch(1);
  }

  void setTileSize(int width, int height) override {
    ShelfTile::setTileSize(width, height);
    // The 12 is the layout's left and right margin of 6 each: a tile 156 wide gets a cover of 144.
    cover_->setCoverWidth(width - 12);
    // This reads the cover's new width, so it must follow setCoverWidth; in the other order the
    // button would sit where the old width put it.
    coverButton_->move(cover_->width() - coverButton_->sizeHint().width() - 6, 6);
    const int lineHeight = title_->fontMetrics().lineSpacing();
    // Room for two lines of title: a line spacing of 16 gives 34. Without the cap a long name
    // would push the meta line down in a tile of fixed height; the tooltip holds the full name.
    title_->setMaximumHeight(lineHeight * 2 + 2);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette pal = AppPalette::of(this);
    const bool hovered = underMouse();
    p.setBrush(qcolor(pal.surfaceAlt));
    // Two states show in one border: hovering changes the colour, being the open novel changes the
    // width. The inset of 1 below keeps the 2 wide pen inside the widget, as half of it falls
    // outside the drawn path.
    p.setPen(QPen(qcolor(hovered ? pal.accent : pal.border), current_ ? 2 : 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
  }
  void enterEvent(QEnterEvent*) override {
    coverButton_->show();
    // Raised so that its siblings on the cover, such as the badge, cannot cover it.
    coverButton_->raise();
    // The border colour depends on underMouse(), so entering and leaving both need a repaint.
    update();
  }
  void leaveEvent(QEvent*) override {
    coverButton_->hide();
    update();
  }
 private:
  BookCover* cover_;
  QToolButton* coverButton_;
  QLabel* title_;
};

class NewProjectTile : public ShelfTile {
 public:
  NewProjectTile(std::function<void()> onTap, QWidget* parent) : ShelfTile(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("library-new-card"));
    setCursor(Qt::PointingHandCursor);
    // An empty callback leaves the tile in the grid but marked as not ready; the release handler
    // tests onTap_ again because calling an empty function throws.
    if (!onTap_) markNotReady(this, QStringLiteral("新建作品还没有做好"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette pal = AppPalette::of(this);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    strokeDashed(p, outline, pal.border, 6, 4);
    const QColor text = qcolor(pal.textSecondary);
    const QPointF c(width() / 2.0, height() / 2.0);
    p.setPen(QPen(text, 2));
    // The two strokes make a plus 22 wide and high, crossing 14 above the centre. In a tile 200
    // high they cross at 86, and the caption starts at 103.
    p.drawLine(QPointF(c.x() - 11, c.y() - 14), QPointF(c.x() + 11, c.y() - 14));
    p.drawLine(QPointF(c.x(), c.y() - 25), QPointF(c.x(), c.y() - 3));
    p.setPen(text);
    p.drawText(QRectF(0, c.y() + 3, width(), 24), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("新建作品"));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && onTap_ && isEnabled()) onTap_();
  }

 private:
  std::function<void()> onTap_;
};

// A row of the list; tap opens, the buttons run their actions.
class NovelRow : public NovelSurface {
 public:
  // Unlike a card, a row keeps its actions in view all the time, and its title is cut to one line
  // by the elided label. It does not override setTileSize, since its own layout places everything.
  NovelRow(const Project& project, ProjectCover cover, QString meta, qint64 today, bool current,
           std::function<void()> onOpen, std::function<void(ProjectCardAction)> onAction, QWidget* parent)
      : NovelSurface(current, std::move(onOpen), std::move(onAction), parent) {
    setObjectName(QStringLiteral("library-open-") + project.name);
    setProperty("pndRole", QStringLiteral("card"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(int(styleGap(parent, 12)));
    row->addWidget(new BookCover(std::move(cover), project.name, 32, false, this));
    auto* col = new QVBoxLayout;
    col->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* title = new ElidedLabel(project.name, this);
    title->setProperty("pndWeight", QStringLiteral("600"));
    titleRow->addWidget(title, 1);
    if (current_) titleRow->addWidget(currentBadge(this));
    col->addLayout(titleRow);
    addMetaRow(col, project.name, meta, today);
    row->addLayout(col, 1);
    const struct {
      Glyph glyph;
      const char16_t* tip;
      const char16_t* key;
      ProjectCardAction action;
    } buttons[] = {{Glyph::refresh, u"换封面", u"library-row-cover-", ProjectCardAction::changeCover},
                   {Glyph::note, u"重命名", u"library-row-rename-", ProjectCardAction::rename},
                   {Glyph::trash, u"移到回收站", u"library-row-trash-", ProjectCardAction::moveToTrash}};
    for (const auto& b : buttons) {
      auto* button = shelfIconButton(b.glyph, QString::fromUtf16(b.tip), QString::fromUtf16(b.key) + project.name, this);
      // Copied because the handler runs long after the constructor: `b` refers into a local array
      // that is gone by then.
      const ProjectCardAction action = b.action;
      QObject::connect(button, &QToolButton::clicked, this, [this, action] { onAction_(action); });
      row->addWidget(button);
    }
  }
};

}  // namespace

ShelfTile* makeProjectCard(NovelSurfaceInputs in, QWidget* parent) {
  return new ProjectCard(in.project, std::move(in.cover), std::move(in.meta), in.today, in.current,
                         std::move(in.onOpen), std::move(in.onAction), parent);
}

ShelfTile* makeNovelRow(NovelSurfaceInputs in, QWidget* parent) {
  return new NovelRow(in.project, std::move(in.cover), std::move(in.meta), in.today, in.current,
                      std::move(in.onOpen), std::move(in.onAction), parent);
}

ShelfTile* makeNewProjectTile(std::function<void()> onTap, QWidget* parent) {
  return new NewProjectTile(std::move(onTap), parent);
}

ShelfGrid::ShelfGrid(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("library-grid")); }

// A child added to a parent already on screen stays hidden until show() is called, which relayout
// does; adding without a later relayout leaves the tile invisible.
void ShelfGrid::addTile(ShelfTile* tile) {
  tile->setParent(this);
  tiles_.append(tile);
}

// The new list replaces tiles_, while the tiles left out stay hidden children of the grid. After
// A, B, C, showing C and A forgets B here, so the caller must keep the full set to bring B back.
// Tiles passed in must have been added before, as this does not set their parent.
void ShelfGrid::showOnly(const QList<ShelfTile*>& tiles) {
  for (ShelfTile* t : tiles_)
    if (!tiles.contains(t)) t->hide();
  tiles_ = tiles;
  relayout();
}

void ShelfGrid::resizeEvent(QResizeEvent*) { relayout(); }

void ShelfGrid::relayout() {
  const double g = styleGap(this, 12);
  const double w = std::max(1, width());
  // n columns have n - 1 gaps, so one gap is added to the width before dividing. With a gap of 12,
  // a width of 1000 gives 1012 / 168, so 6 columns of about 156.7 each. A width of 100 gives 0,
  // which the clamp lifts to 1; this also keeps the divisions by columns_ below valid.
  columns_ = std::clamp(int(std::floor((w + g) / (156 + g))), 1, 12);
  const double cw = (w - (columns_ - 1) * g) / columns_;
  const double s = AppPalette::of(this).metrics().textScale;
  // The cover part follows the column width at 3:4, and of the rest just 48.25 grows with the text
  // scale. At scale 1 a column of 156.7 gives a row of about 279.
  const double rowHeight = cw / 0.75 + 48.25 * s + 22;
  const double top = styleGap(this, 4);
  for (int i = 0; i < tiles_.size(); ++i) {
    const int r = i / columns_, c = i % columns_;
    // Places are computed from the unrounded width and rounded last, so the error does not add up
    // across columns: column 5 of the example starts at 843, and with its width floored to 156
    // ends at 999, inside the 1000.
    tiles_[i]->move(int(std::lround(c * (cw + g))), int(std::lround(top + r * (rowHeight + g))));
    tiles_[i]->setTileSize(int(std::floor(cw)), int(std::floor(rowHeight)));
    tiles_[i]->show();
  }
  // Division rounded up: 13 tiles in 6 columns give 18 / 6, so 3 rows.
  const int rows = tiles_.isEmpty() ? 0 : int((tiles_.size() + columns_ - 1) / columns_);
  const int height = int(std::ceil(top + rows * rowHeight + std::max(0, rows - 1) * g));
  // Setting the minimum height can make the parent lay out again and resize the grid, which calls
  // relayout once more; skipping an unchanged value lets that settle.
  if (minimumHeight() != height) setMinimumHeight(height);
}

}  // namespace pnd
