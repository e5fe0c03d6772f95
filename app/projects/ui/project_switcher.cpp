/*
 * Draws the head of the side bar and keeps its cover in step with the open novel. The header
 * passes a title and a folder down to the name label and the cover thumb, and a click on the label
 * or on the chevron button ends in the onSwitchProject callback. The thumb joins folder and title
 * into a key, starts a guarded coroutine for the image and takes the result if that key is still
 * the current one. A finished load also checks that the thumb exists and that its scope is not
 * released before it touches a member.
 */
#include "projects/ui/project_switcher.h"

#include "core/error_hooks.h"
#include "projects/workspace/project_tabs.h"
#include "shell/app_palette.h"
#include "projects/workspace/project_files_signal.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>

namespace pnd {

namespace {

const QString kNoNovel = QStringLiteral("未打开小说");

// The text laid out in at most `maxLines` lines of `width`, the last one cut
// with an ellipsis when the text goes on.
QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList out;
  // Without text or width there is nothing to lay out, and paintEvent then draws no line.
  if (text.isEmpty() || width <= 0) return out;
  QTextLayout layout(text, font);
  layout.beginLayout();
  int consumed = 0;
  while (out.size() < maxLines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    out << text.mid(line.textStart(), line.textLength());
    consumed = line.textStart() + line.textLength();
  }
  layout.endLayout();
  // `consumed` is the index after the last line laid out. If 30 characters fill two lines of 12,
  // it is 24: the last line becomes characters 12 to 29 joined, which elidedText then cuts to the
  // width with the ellipsis.
  if (consumed < text.size() && !out.isEmpty()) {
    const QFontMetrics fm(font);
    out.back() = fm.elidedText(out.back() + text.mid(consumed), Qt::ElideRight, width);
  }
  return out;
}

}  // namespace

// The novel's name in at most two lines; a click switches novels.
class ProjectNameLabel : public QWidget {
 public:
  ProjectNameLabel(std::function<void()> click, QWidget* parent) : QWidget(parent), click_(std::move(click)) {
    setObjectName(QStringLiteral("sidebar-project-name"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Reserves the two lines that paintEvent may draw, so a name that wraps needs no extra height.
    setMinimumHeight(lineHeight() * 2);
  }
  void setText(const QString& text) {
    text_ = text;
    setAccessibleName(text);
    setToolTip(text);
    update();
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(qcolor(AppPalette::of(this).textPrimary));
    const QStringList lines = wrappedLines(text_, font(), width(), 2);
    const int lh = lineHeight();
    // Centres the block of lines: in a height of 50 with lines of 20, one line starts at 15 and
    // two start at 5.
    const int top = (height() - lh * int(lines.size())) / 2;
    for (int i = 0; i < lines.size(); ++i)
      p.drawText(QRect(0, top + i * lh, width(), lh), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The release counts as the click, and only inside the label, so pressing and sliding off
    // cancels it.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && click_) click_();
  }

 private:
  // The 0.5 rounds to the nearest pixel: a font height of 16 gives 21.6, so 22.
  int lineHeight() const { return int(fontMetrics().height() * 1.35 + 0.5); }
  QString text_;
  std::function<void()> click_;
};

namespace {

// The narrow button with an up and a down chevron.
class SwitcherButton : public QWidget {
 public:
  SwitcherButton(std::function<void()> click, QWidget* parent) : QWidget(parent), click_(std::move(click)) {
    setObjectName(QStringLiteral("sidebar-header-switcher"));
    setToolTip(QStringLiteral("切换小说项目"));
    setAccessibleName(QStringLiteral("切换小说项目"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(18, 28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(qcolor(AppPalette::of(this).textSecondary), 1.4);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const double cx = width() / 2.0, cy = height() / 2.0;
    // In the fixed 18 × 28 box the centre is (9, 14): this chevron has its tip at y 8 and the one
    // below at y 20.
    p.drawPolyline(QPolygonF({QPointF(cx - 3.5, cy - 2.5), QPointF(cx, cy - 6), QPointF(cx + 3.5, cy - 2.5)}));
    p.drawPolyline(QPolygonF({QPointF(cx - 3.5, cy + 2.5), QPointF(cx, cy + 6), QPointF(cx + 3.5, cy + 2.5)}));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && click_) click_();
  }

 private:
  std::function<void()> click_;
};

}  // namespace

// ---- the cover ------------------------------------------------------------------

ProjectCoverThumb::ProjectCoverThumb(CoverLoader loader, ProjectFilesSignal* filesSignal, QWidget* parent)
    : QWidget(parent), loader_(std::move(loader)) {
  setObjectName(QStringLiteral("sidebar-project-cover"));
  setFixedSize(27, 36);
  // Without a signal the cover still loads from setInputs but does not follow file changes.
  if (filesSignal) scope_.listen(filesSignal, &ProjectFilesSignal::changed, this, [this] { load(); });
  load();
}

ProjectCoverThumb::~ProjectCoverThumb() { scope_.release(); }

void ProjectCoverThumb::setInputs(std::optional<QString> title, std::optional<QString> rootPath) {
  // An unchanged pair costs no reload. Changes on disk come through the signal, which calls load()
  // directly and so passes by this test.
  if (title == title_ && rootPath == rootPath_) return;
  title_ = std::move(title);
  rootPath_ = std::move(rootPath);
  load();
}

QString ProjectCoverThumb::placeholderText() const {
  const QString t = title_.value_or(QString()).trimmed();
  if (t.isEmpty()) return QStringLiteral("+");
  // The first character, whole even when it needs two UTF-16 units.
  return t.left(t.at(0).isHighSurrogate() && t.size() > 1 ? 2 : 1);
}

void ProjectCoverThumb::load() {
  const QString root = rootPath_.value_or(QString());
  const QString title = title_.value_or(QString());
  if (root.isEmpty() || title.isEmpty()) {
    // Clearing the key also makes a load in flight stale, so it cannot bring back the cover of a
    // novel that is no longer shown.
    loadKey_.reset();
    if (cover_) {
      cover_.reset();
      update();
      Q_EMIT coverChanged();
    }
    return;
  }
  // The NUL between the parts keeps pairs apart that would read the same when joined, such as "a"
  // with "bc" and "ab" with "c".
  const QString key = root + QChar(u'\0') + title;
  loadKey_ = key;
  if (!loader_) return;  // no cover store: the placeholder stays
  spawnGuarded(loadFor(key, root, title), QStringLiteral("load novel cover"));
}

QCoro::Task<void> ProjectCoverThumb::loadFor(QString key, QString rootPath, QString title) {
  // After the await `this` may be gone, so everything below goes through `self`.
  QPointer<ProjectCoverThumb> self(this);
  auto loading = loader_(rootPath, title);
  std::optional<QImage> image = co_await std::move(loading);
  // A newer load started meanwhile, or the view went away: this one is stale.
  if (!self || self->scope_.released() || self->loadKey_ != key) co_return;
  // An answer without an image clears the former cover, which stays drawn until this point; the
  // placeholder then returns.
  self->cover_ = std::move(image);
  self->update();
  Q_EMIT self->coverChanged();
}

void ProjectCoverThumb::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppPalette pal = AppPalette::of(this);
  const double radius = pal.metrics().radiusSmall;
  // The half pixel keeps the border inside the widget, since a pen of width 1 is centred on its
  // path.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, radius, radius);
  p.fillPath(path, qcolor(pal.surfaceRaised));
  if (cover_ && !cover_->isNull()) {
    p.save();
    p.setClipPath(path);
    // Scaled in device pixels to stay sharp on dense screens. The image covers the whole frame and
    // `src` cuts the overflow evenly: at ratio 1 a square image becomes 36 × 36 and is cut from x
    // 4.5 over a width of 27.
    const QImage scaled =
        cover_->scaled(size() * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QSizeF want = QSizeF(size()) * devicePixelRatioF();
    const QRectF src((scaled.width() - want.width()) / 2, (scaled.height() - want.height()) / 2, want.width(),
                 want.height());
    p.drawImage(QRectF(rect()), scaled, src);
    p.restore();
  } else {
    QFont f = font();
    f.setPixelSize(14);
    f.setBold(true);
    p.setFont(f);
    p.setPen(qcolor(title_ && !title_->trimmed().isEmpty() ? pal.accent : pal.textTertiary));
    p.drawText(rect(), Qt::AlignCenter, placeholderText());
  }
  // Drawn last, so the border lies over the clipped edge of the cover.
  p.setPen(QPen(qcolor(pal.border), 1));
  p.drawPath(path);
}

// ---- the header -----------------------------------------------------------------

ProjectSwitcherHeader::ProjectSwitcherHeader(CoverLoader loader, ProjectFilesSignal* filesSignal, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("sidebar-project-switcher"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 8, 8);
  row->setSpacing(10);
  cover_ = new ProjectCoverThumb(std::move(loader), filesSignal, this);
  row->addWidget(cover_, 0, Qt::AlignVCenter);
  name_ = new ProjectNameLabel([this] { switchProject(); }, this);
  row->addWidget(name_, 1);
  row->addWidget(new SwitcherButton([this] { switchProject(); }, this), 0, Qt::AlignVCenter);
  setInputs(std::nullopt, std::nullopt);
}

ProjectSwitcherHeader::~ProjectSwitcherHeader() { scope_.release(); }

void ProjectSwitcherHeader::setInputs(std::optional<QString> title, std::optional<QString> rootPath) {
  title_ = title;
  name_->setText(shownName());
  // The folder only counts with a title: no cover for a nameless novel.
  const bool named = title && !title->isEmpty();
  // `named` is taken before the moves here. An empty title also drops the folder, which puts the
  // thumb on its plus sign.
  cover_->setInputs(std::move(title), named ? std::move(rootPath) : std::nullopt);
}

void ProjectSwitcherHeader::follow(ProjectTabs* tabs) {
  if (!tabs) return;
  auto update = [this, tabs] {
    if (const auto tab = tabs->activeTab()) setInputs(tab->project.name, tab->project.directoryPath);
    else setInputs(std::nullopt, std::nullopt);
  };
  scope_.listen(tabs, &ProjectTabs::changed, this, update);
  // The signal reports later changes; this call takes in the tab that is active already.
  update();
}

QString ProjectSwitcherHeader::shownName() const {
  return title_ && !title_->isEmpty() ? *title_ : kNoNovel;
}

void ProjectSwitcherHeader::switchProject() {
  if (onSwitchProject) onSwitchProject();
}

}  // namespace pnd
