/*
 * Stacks a logo cell and seven clickable items in one column and reports clicks as signals. A left
 * press on an item queues its action, which emits the matching AppRail signal. The click itself
 * does not move the highlight: that happens in setSelection(), which finds items by their position
 * in items_, so the order of the add() calls in the constructor matters. The item key doubles as
 * the object name, and setItemNotReady() looks items up by it.
 */
#include "shell/ui/workspace/app_rail.h"

#include "platform/window_commands.h"
#include "shell/app_palette.h"
#include "shell/ui/branding.h"
#include "shell/ui/controls.h"
#include "shell/ui/workspace/window_frame.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace pnd {

// One cell of the rail, a glyph over a short label. It only draws the selected state it is given;
// a press runs action_ and leaves selected_ as it was.
class RailItem : public QWidget {
 public:
  RailItem(Glyph glyph, QString label, QString key, std::function<void()> action, QWidget* parent)
      : QWidget(parent), glyph_(glyph), label_(std::move(label)), action_(std::move(action)) {
    setObjectName(key);
    setToolTip(label_);
    setAccessibleName(label_);
    setCursor(Qt::PointingHandCursor);
    WindowFrame::followBarHeight(this);
  }
  void setSelected(bool s) {
    selected_ = s;
    update();
  }
  bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette pal = AppPalette::of(this);
    const QColor c =
        qcolor(!isEnabled() ? withAlpha(pal.textTertiary, 0.6) : selected_ ? pal.accent : pal.textSecondary);
    if (selected_) {
      p.setPen(Qt::NoPen);
      p.setBrush(qcolor(withAlpha(pal.accent, 0.14)));
      p.drawRoundedRect(QRectF(rect()).adjusted(6, 2, -6, -2), 8, 8);
    }
    // The glyph takes a 20 pixel square centred across the cell, from y 6 to y 26; the label box
    // starts just under it at y 28.
    paintGlyph(p, QRectF(width() / 2.0 - 10, 6, 20, 20), glyph_, c);
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(c);
    const QRect text(2, 28, width() - 4, height() - 30);
    // The label may wrap onto a second line, so it is cut only past twice the box width: a 60
    // pixel cell has a 56 pixel box and elides after 112 pixels.
    p.drawText(text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               QFontMetrics(f).elidedText(label_, Qt::ElideRight, text.width() * 2));
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    // The action runs from the event loop, after this press handler has returned. The rail is the
    // timer's context, so a rail destroyed in the meantime drops the call.
    if (e->button() == Qt::LeftButton && action_) QTimer::singleShot(0, parentWidget(), action_);
  }

 private:
  Glyph glyph_;
  QString label_;
  std::function<void()> action_;
  bool selected_ = false;
};

namespace {

class RailLogo : public QWidget {
 public:
  explicit RailLogo(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("rail-logo"));
    const AppPalette pal = AppPalette::of(this);
    WindowFrame::followBarHeight(this);
    // Drawn from the compiled-in picture at three times the rail's width,
    // sharp on any screen scale.
    const int decode = int(std::round(pal.metrics().railWidth())) * 3;
    const QImage icon = appIconImage(decode);
    // A picture that could not be loaded leaves image_ null, and paintEvent() then draws a letter
    // on the accent colour instead.
    if (!icon.isNull()) image_ = QPixmap::fromImage(icon);
    new CaptionGestures(this, [] { platform::WindowCommands::main().toggleMaximize(); });
  }
  bool hasImage() const { return !image_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!image_.isNull()) {
      // The whole rounded square, with some air around it.
      const int side = std::max(1, std::min(width(), height()) - 16);
      // A 48 by 40 cell gives a side of 24, drawn at (12, 8). The lower bound of 1 keeps the
      // square from vanishing in a cell of 16 pixels or less.
      p.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side), image_);
      return;
    }
    const AppPalette pal = AppPalette::of(this);
    p.fillRect(rect(), qcolor(pal.accent));
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(std::max(1, int(height() * 0.62)));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("P"));
  }

 private:
  QPixmap image_;
};

}  // namespace

AppRail::AppRail(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("app-rail"));
  const AppPalette pal = AppPalette::of(this);
  auto* col = new QVBoxLayout(this);
  // The one pixel on the right keeps the items off the border line that paintEvent() draws there.
  col->setContentsMargins(0, 0, 1, 0);
  col->setSpacing(0);
  col->addWidget(new RailLogo(this));
  col->addSpacing(int(8 + pal.metrics().gapExtra));
  auto add = [&](Glyph g, const char16_t* label, const char* key, std::function<void()> fn) {
    auto* item = new RailItem(g, QString::fromUtf16(label), QString::fromLatin1(key), std::move(fn), this);
    // setSelection() addresses items by this order, so an item added in between shifts its
    // indexes.
    items_.append(item);
    col->addWidget(item);
    return item;
  };
  add(Glyph::library, u"项目库", "rail-library", [this] { Q_EMIT destinationChosen(AppRailDestination::library); });
  add(Glyph::workbench, u"工作台", "rail-workbench",
      [this] { Q_EMIT destinationChosen(AppRailDestination::workbench); });
  add(Glyph::simulator, u"模拟器", "rail-simulator",
      [this] { Q_EMIT destinationChosen(AppRailDestination::simulator); });
  add(Glyph::skills, u"技能库", "rail-skills", [this] { Q_EMIT destinationChosen(AppRailDestination::skills); });
  // The stretch takes up the spare height and pushes the items after it to the foot.
  col->addStretch(1);
  add(Glyph::community, u"QQ群", "rail-community", [this] { Q_EMIT communityChosen(); });
  add(Glyph::tutorial, u"教程", "rail-tutorial", [this] { Q_EMIT tutorialChosen(); });
  add(Glyph::settings, u"设置", "rail-settings", [this] { Q_EMIT settingsChosen(); });
  col->addSpacing(int(8 + pal.metrics().gapExtra));
  // Comes last because it walks items_, which must already be filled.
  setSelection(AppRailSelection::workbench);
}

void AppRail::setItemNotReady(const QString& key, const QString& tooltip) {
  for (RailItem* item : items_)
    if (item->objectName() == key) markNotReady(item, tooltip);
}

void AppRail::setSelection(AppRailSelection selection) {
  selection_ = selection;
  // Items 0..2 are library, workbench, simulator; 6 is settings.
  for (int i = 0; i < items_.size(); ++i) {
    // Items 3, 4 and 5 match no case and so are never lit. A selection that names none of the four
    // tested values clears the whole rail.
    bool s = false;
    if (i == 0) s = selection == AppRailSelection::library;
    if (i == 1) s = selection == AppRailSelection::workbench;
    if (i == 2) s = selection == AppRailSelection::simulator;
    if (i == 6) s = selection == AppRailSelection::settings;
    items_[i]->setSelected(s);
  }
}

void AppRail::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppPalette pal = AppPalette::of(this);
  p.fillRect(rect(), qcolor(pal.baseColor()));
  p.fillRect(QRect(width() - 1, 0, 1, height()), qcolor(pal.border));
}

}  // namespace pnd
