/*
 * Builds the settings screen: a fixed column of painted section entries on the left and the page
 * of the chosen section on the right. A click on an entry calls its onChosen, which leads to
 * select(); that marks the entry, drops the old page and asks settingsPageFor for a new one. Only
 * one page exists in the layout at a time, so state a page holds just in its widgets is lost on a
 * switch. The position in settingsSections() is the key shared by entries, pages and the page
 * factory.
 */
#include "shell/ui/settings/settings_frame.h"

#include "core/settings_service.h"
#include "shell/app_palette.h"
#include "shell/ui/appearance_page.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"
#include "shell/ui/workspace/window_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pnd {

// The list is built on first use and the same object is returned from then on, so references into
// it stay valid. Its order matters beyond display: settingsPageFor tests for index 4, the
// appearance section, and page factories go by the same numbers. Moving or inserting a section
// means changing those too.
const QList<SettingsSection>& settingsSections() {
  static const QList<SettingsSection> sections{
      {QStringLiteral("AI 提供商"), QStringLiteral("smart_toy"), {}},
      {QStringLiteral("我的账号"), QStringLiteral("shield"), QStringLiteral("昵称头像、密码与账号安全")},
      {QStringLiteral("skill技能管理"), QStringLiteral("store"), {}},
      {QStringLiteral("参数"), QStringLiteral("tune"), {}},
      {QStringLiteral("外观"), QStringLiteral("palette"), {}},
      {QStringLiteral("云同步"), QStringLiteral("cloud_sync"), QStringLiteral("WebDAV 备份与恢复")},
      {QStringLiteral("本地数据"), QStringLiteral("save"), QStringLiteral("作品与 skill 放在哪、缓存怎么清")},
      {QStringLiteral("关于本软件"), QStringLiteral("book"), QStringLiteral("版本、更新与联系方式")},
  };
  return sections;
}

// With eight sections, -1 becomes 0 and 12 becomes 7.
int clampSettingsSection(int index) { return std::clamp(index, 0, int(settingsSections().size()) - 1); }

namespace {

QWidget* placeholderPage(const QString& title, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("settings-placeholder"));
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(32, 28, 32, 28);
  auto* heading = new QLabel(title, page);
  // Plain text keeps a title from being read as markup.
  heading->setTextFormat(Qt::PlainText);
  QFont f = heading->font();
  f.setPixelSize(20);
  f.setBold(true);
  heading->setFont(f);
  col->addWidget(heading);
  col->addWidget(underConstructionHint(page));
  col->addStretch(1);
  return page;
}

// A few outlined glyphs drawn by hand; the icon set is ours to choose.
void paintSectionIcon(QPainter& p, const QString& name, const QRectF& r, QRgb color) {
  // The fixed offsets suit the 18 × 18 box that the entry passes; they do not scale with r. Save
  // and restore keep the pen and brush from leaking into the text painted after the icon.
  p.save();
  p.setPen(QPen(qcolor(color), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QPointF c = r.center();
  if (name == QStringLiteral("smart_toy")) {
    p.drawRoundedRect(r.adjusted(2, 4, -2, -1), 3, 3);
    p.drawEllipse(QPointF(c.x() - 3, c.y() + 1.5), 1.2, 1.2);
    p.drawEllipse(QPointF(c.x() + 3, c.y() + 1.5), 1.2, 1.2);
    p.drawLine(QPointF(c.x(), r.top() + 1), QPointF(c.x(), r.top() + 4));
  } else if (name == QStringLiteral("shield")) {
    QPainterPath s;
    s.moveTo(c.x(), r.top() + 1);
    s.lineTo(r.right() - 2, r.top() + 4);
    // The two curves mirror each other and meet at the bottom centre, which forms the tip of the
    // shield.
    s.cubicTo(r.right() - 2, r.bottom() - 5, c.x() + 2, r.bottom() - 1, c.x(), r.bottom() - 1);
    s.cubicTo(c.x() - 2, r.bottom() - 1, r.left() + 2, r.bottom() - 5, r.left() + 2, r.top() + 4);
    s.closeSubpath();
    p.drawPath(s);
  } else if (name == QStringLiteral("store")) {
    p.drawRect(r.adjusted(3, 7, -3, -1));
    p.drawLine(QPointF(r.left() + 2, r.top() + 7), QPointF(r.left() + 4, r.top() + 2));
    p.drawLine(QPointF(r.left() + 4, r.top() + 2), QPointF(r.right() - 4, r.top() + 2));
    p.drawLine(QPointF(r.right() - 4, r.top() + 2), QPointF(r.right() - 2, r.top() + 7));
  } else if (name == QStringLiteral("tune")) {
    // Three sliders lie 5 apart, at 4, 9 and 14 from the top, with their knobs stepping right to
    // 5, 9 and 13 from the left.
    for (int i = 0; i < 3; ++i) {
      const double y = r.top() + 4 + i * 5;
      p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
      p.drawEllipse(QPointF(r.left() + 5 + i * 4, y), 1.6, 1.6);
    }
  } else if (name == QStringLiteral("palette")) {
    p.drawEllipse(r.adjusted(2, 2, -2, -2));
    p.drawEllipse(QPointF(c.x() - 3, c.y() - 2), 1, 1);
    p.drawEllipse(QPointF(c.x() + 2, c.y() - 3), 1, 1);
    p.drawEllipse(QPointF(c.x() + 3, c.y() + 2), 1, 1);
  } else if (name == QStringLiteral("cloud_sync")) {
    // Three overlapping ellipses make the cloud; simplified() merges them into one outline, as
    // otherwise the arcs inside it would be stroked too.
    QPainterPath cloud;
    cloud.addEllipse(QRectF(r.left() + 2, c.y() - 2, 7, 7));
    cloud.addEllipse(QRectF(c.x() - 3, r.top() + 3, 9, 9));
    cloud.addEllipse(QRectF(r.right() - 8, c.y() - 1, 6, 6));
    p.drawPath(cloud.simplified());
  } else if (name == QStringLiteral("save")) {
    p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 2, 2);
    p.drawRect(QRectF(c.x() - 3, r.top() + 2, 6, 4));
  } else {
    // The open book doubles as the fallback: "book" has no branch of its own, and an unknown name
    // ends up here as well.
    p.drawRoundedRect(r.adjusted(3, 2, -3, -2), 1.5, 1.5);
    p.drawLine(QPointF(c.x(), r.top() + 2), QPointF(c.x(), r.bottom() - 2));
  }
  p.restore();
}

}  // namespace

// The first match wins: an empty widget for a bad index, then the factory, then the built-in
// appearance page, then the placeholder. The result is never null, which select() relies on when
// it adds the page to the layout.
QWidget* settingsPageFor(int index, const SettingsFrameInputs& inputs, QWidget* parent) {
  if (index < 0 || index >= settingsSections().size()) return new QWidget(parent);
  // The factory is asked first and can therefore replace any page, the appearance page included. A
  // null from it means it has none for this index, and the search goes on.
  if (inputs.pageFactory) {
    if (QWidget* page = inputs.pageFactory(index, parent)) return page;
  }
  if (index == 4 && inputs.settings) return new AppearancePage(*inputs.settings, parent);
  return placeholderPage(settingsSections()[index].title, parent);
}

SettingsSectionEntry::SettingsSectionEntry(int index, const SettingsSection& section, QWidget* parent)
    : QFrame(parent), index_(index), section_(section) {
  setObjectName(QStringLiteral("settings-entry-") + QString::number(index));
  // The heights belong to the text boxes in paintEvent: with a subtitle the title takes 7 to 27
  // and the subtitle 27 to 45, which fits in 52.
  setFixedHeight(section.subtitle.isEmpty() ? 38 : 52);
  setCursor(Qt::PointingHandCursor);
  setToolTip(section.subtitle.isEmpty() ? section.title : section.title + QLatin1Char('\n') + section.subtitle);
}

void SettingsSectionEntry::setSelected(bool selected) {
  // select() calls this on every entry, so the check limits repainting to the entries that change.
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

// Reacts to the press, not the release. Other buttons, or an entry without a callback, get the
// default handling.
void SettingsSectionEntry::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onChosen) {
    e->accept();
    onChosen(index_);
    return;
  }
  QFrame::mousePressEvent(e);
}

void SettingsSectionEntry::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (selected_) {
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(withAlpha(pal.accent, 0.12)));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
  }
  // The icon is centred vertically, so it starts at 10 in a 38 high entry and at 17 in a 52 high
  // one.
  paintSectionIcon(p, section_.iconName, QRectF(12, (height() - 18) / 2.0, 18, 18),
                   selected_ ? pal.accent : pal.textSecondary);
  QFont f = font();
  f.setPixelSize(14);
  // Bold has to be set before the title is measured below, because bold text is wider and would
  // otherwise be shortened too late.
  f.setBold(selected_);
  p.setFont(f);
  p.setPen(qcolor(selected_ ? pal.accent : pal.textPrimary));
  const bool twoLines = !section_.subtitle.isEmpty();
  // 40 on the left clears the icon, which ends at 30, and 8 stays free on the right. An entry 184
  // wide leaves 136 for text.
  const QRect text(40, twoLines ? 7 : 0, width() - 48, twoLines ? 20 : height());
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
             QFontMetrics(f).elidedText(section_.title, Qt::ElideRight, text.width()));
  if (twoLines) {
    // Starts again from the widget's font, so the subtitle stays regular when the title is bold.
    QFont sf = font();
    sf.setPixelSize(11);
    p.setFont(sf);
    p.setPen(qcolor(pal.textTertiary));
    const QRect line(40, 27, width() - 48, 18);
    p.drawText(line, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               QFontMetrics(sf).elidedText(section_.subtitle, Qt::ElideRight, line.width()));
  }
}

SettingsFrame::SettingsFrame(SettingsFrameInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("settings-frame"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* column = new QFrame(this);
  // The style sheet below selects by this name, which keeps the background and border on the
  // column and off its children.
  column->setObjectName(QStringLiteral("settings-sections"));
  column->setFixedWidth(208);
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(12, 12, 12, 0);
  col->setSpacing(8);
  auto* back = new QPushButton(QStringLiteral("返回工作台"), column);
  back->setObjectName(QStringLiteral("settings-back"));
  back->setFlat(true);
  back->setCursor(Qt::PointingHandCursor);
  // The callback is looked up at click time, and without one the button does nothing.
  connect(back, &QPushButton::clicked, this, [this] {
    if (inputs_.onBack) inputs_.onBack();
  });
  auto* header = new QHBoxLayout();
  header->addWidget(back);
  header->addStretch(1);
  col->addLayout(header);
  auto* title = new QLabel(QStringLiteral("设置"), column);
  QFont tf = title->font();
  tf.setPixelSize(17);
  tf.setBold(true);
  title->setFont(tf);
  col->addWidget(title);

  auto* scroll = new QScrollArea(column);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets the column's own background show through the scroll area.
  scroll->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* list = new QWidget(scroll);
  auto* listCol = new QVBoxLayout(list);
  listCol->setContentsMargins(0, 0, 0, 16);
  listCol->setSpacing(4);
  // Entries are appended in section order, so entries_[i] stands for section i; select() and
  // entry() depend on that.
  for (int i = 0; i < settingsSections().size(); ++i) {
    auto* e = new SettingsSectionEntry(i, settingsSections()[i], list);
    e->onChosen = [this](int index) { select(index); };
    entries_.append(e);
    listCol->addWidget(e);
  }
  listCol->addStretch(1);
  scroll->setWidget(list);
  col->addWidget(scroll, 1);
  row->addWidget(column);

  auto* host = new QWidget(this);
  pageHost_ = new QVBoxLayout(host);
  pageHost_->setContentsMargins(0, 0, 0, 0);
  row->addWidget(host, 1);

  // The column's sheet, the title and the back arrow carry colours of their
  // own: they follow a live theme switch, and so do the painted entries.
  followTheme(this, [this, column, back, title] {
    const AppPalette p = AppPalette::of(this);
    // The widgets captured here are children of the frame, so the pointers hold as long as the
    // frame does.
    setSheetIfChanged(column, QStringLiteral("#settings-sections { background: %1; border-right: 1px solid %2; }")
                                  .arg(cssColor(p.baseColor()), cssColor(withAlpha(p.border, 0.5))));
    setSheetIfChanged(title, QStringLiteral("color: %1; padding-left: 4px;").arg(cssColor(p.textPrimary)));
    back->setIcon(glyphIcon(Glyph::chevronLeft, qcolor(p.textSecondary), 16, devicePixelRatioF()));
    // Entries read the palette in paintEvent, so a repaint is all they need to take on new
    // colours.
    for (SettingsSectionEntry* e : entries_) e->update();
  });

  // No section counts as chosen until the call below has built the first page.
  selected_ = -1;
  select(clampSettingsSection(inputs_.initialSection));
}

void SettingsFrame::setInitialSection(int index) {
  // Compares with the last request, not with the section on show. If 2 was requested and the user
  // then clicked 5, another request for 2 leaves 5 open, while a request for 3 moves there.
  if (index == inputs_.initialSection) return;
  inputs_.initialSection = index;
  select(clampSettingsSection(index));
}

void SettingsFrame::select(int index) {
  index = clampSettingsSection(index);
  // Choosing the open section again keeps its page and whatever was typed there. page_ is a
  // QPointer and turns null if the page is destroyed elsewhere; in that case the page is built
  // anew even for the same index.
  if (index == selected_ && page_) return;
  selected_ = index;
  for (int i = 0; i < entries_.size(); ++i) entries_[i]->setSelected(i == index);
  // deleteLater waits for the event loop, so a page whose own handler caused the switch can still
  // finish. Until then the old page must be out of the layout and hidden, or it would show beside
  // the new one.
  if (page_) {
    pageHost_->removeWidget(page_);
    page_->hide();
    page_->deleteLater();
  }
  page_ = settingsPageFor(index, inputs_, pageHost_->parentWidget());
  pageHost_->addWidget(page_);
}

}  // namespace pnd
