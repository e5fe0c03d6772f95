/*
 * Builds and updates the widgets that the novel dialogs assemble. The functions hold no state of
 * their own: what must last between calls sits in the widgets, as a dynamic property, an object
 * name or a label's text. The builders make a widget once, while the functions that show busy
 * state, notices or hits can be called again on each render of the owner. Clicks go back to the
 * owner through callbacks or through the button pointers handed out.
 */
#include "dissect/ui/dissect_widgets.h"

#include "assistant/ui/lists/list_widgets.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"
#include "tools/ui/tool_widgets.h"

#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace pnd {

namespace {

// Reads the state from the pndActive property, so a theme change can restyle the box without
// knowing who set it; an unset property reads as false. The sheet selects by object name, which
// keeps the border off child labels and means the box must already have its name.
void styleBox(QFrame* box) {
  const AppPalette& p = AppPalette::of(box);
  const bool active = box->property("pndActive").toBool();
  setSheetIfChanged(box, QStringLiteral("QFrame#%1{border:1px dashed %2;border-radius:10px;background:%3;}")
                             .arg(box->objectName(), cssColor(active ? p.accent : p.border),
                                  cssColor(active ? withAlpha(p.accent, 0.12) : withAlpha(p.surfaceAlt, 0.6))));
}

}  // namespace

ClickableBox::ClickableBox(const QString& key, QWidget* parent) : QFrame(parent) {
  // The name goes in first because styleBox() writes it into the sheet's selector.
  setObjectName(key);
  setCursor(Qt::PointingHandCursor);
  followTheme(this, [this] { styleBox(this); });
}

// Acts on release inside the box, so a press dragged outside and let go there does nothing. An
// unset onClick is skipped.
void ClickableBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && isEnabled() && onClick) onClick();
}

void setClickableBoxActive(QFrame* box, bool active) {
  box->setProperty("pndActive", active);
  styleBox(box);
}

// The returned pointers are owned by the row's widget, and through it by the parent. Nothing is
// connected here; the caller wires the field and both buttons.
SearchRow searchRow(const QString& fieldKey, const QString& clearKey, const QString& searchKey, QWidget* parent) {
  SearchRow r;
  r.widget = new QWidget(parent);
  r.row = new QHBoxLayout(r.widget);
  r.row->setContentsMargins(0, 0, 0, 0);
  r.row->setSpacing(8);
  r.field = new QLineEdit(r.widget);
  r.field->setObjectName(fieldKey);
  r.field->setPlaceholderText(QStringLiteral("例如：斗破苍穹"));
  r.field->addAction(glyphIcon(Glyph::search, qRgb(0x88, 0x88, 0x99), 16), QLineEdit::LeadingPosition);
  r.row->addWidget(r.field, 1);
  r.clear = listButton(QStringLiteral("清空"), clearKey, ButtonLook::text, r.widget);
  r.clear->setToolTip(QStringLiteral("清空"));
  r.row->addWidget(r.clear);
  r.search = listButton(QStringLiteral("搜索"), searchKey, ButtonLook::filled, r.widget);
  r.row->addWidget(r.search);
  return r;
}

// The first call creates the ring and later calls find it again by its key, so repeated renders
// reuse one ring.
void setSearchBusy(QPushButton* search, bool busy) {
  const QString key = search->objectName() + QStringLiteral("-busy");
  auto* ring = search->findChild<BusySpinner*>(key, Qt::FindDirectChildrenOnly);
  if (!ring) {
    // Fixes the width while the label is still on the button; with the text emptied below, the
    // size hint would shrink.
    search->setMinimumWidth(search->sizeHint().width());
    ring = new BusySpinner(search, 16);
    ring->setObjectName(key);
    ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* centre = new QHBoxLayout(search);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(ring, 0, Qt::AlignCenter);
  }
  // The ring turns in the button's text colour: the accent it would take
  // by itself is the filled button's own background.
  AppPalette onButton = AppPalette::of(search);
  onButton.accent = contrastingTextColor(onButton.accent);
  setContextPalette(ring, onButton);
  search->setText(busy ? QString() : QStringLiteral("搜索"));
  // The visible text is empty while busy, so the accessible name carries the state for screen
  // readers.
  search->setAccessibleName(busy ? QStringLiteral("正在搜索") : QStringLiteral("搜索"));
  ring->setVisible(busy);
  // Places the ring now instead of waiting for the next layout pass.
  search->layout()->activate();
}

QWidget* hintPanel(const QString& key, const QString& icon, const QString& title, const QString& line, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(key);
  auto* col = new QVBoxLayout(box);
  col->addStretch(1);
  QLabel* glyph = plainLabel(icon, box);
  glyph->setAlignment(Qt::AlignCenter);
  glyph->setStyleSheet(QStringLiteral("font-size:32px;"));
  col->addWidget(glyph);
  QLabel* t = plainLabel(title, box);
  t->setAlignment(Qt::AlignCenter);
  t->setWordWrap(true);
  col->addWidget(t);
  QLabel* l = mutedLabel(line, box);
  l->setAlignment(Qt::AlignCenter);
  l->setWordWrap(true);
  col->addWidget(l);
  col->addStretch(1);
  return box;
}

QLabel* noticeLine(const QString& key, QWidget* parent) {
  QLabel* l = plainLabel(QString(), parent);
  l->setObjectName(key);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("color:#D97706;"));
  l->hide();
  return l;
}

// An empty site list also gives true, since all_of holds for no elements. An origin made of spaces
// counts as empty.
bool noWebNovelSiteConfigured(const WebNovelSourcesOptions& sources) {
  return std::all_of(sources.sites.begin(), sources.sites.end(),
                     [](const WebNovelSiteConfig& site) { return site.origin.trimmed().isEmpty(); });
}

QString noWebNovelSiteLine(const QString& upload) {
  return QStringLiteral("在线书源都没有配置站点地址，这个版本搜不了书 —— ") + upload + QStringLiteral("。");
}

void showNotice(QLabel* line, const QString& text) {
  line->setText(text);
  line->setVisible(!text.isEmpty());
}

// Compares the texts already in the column with the wanted ones and leaves the labels alone when
// they match, so a render on every keystroke does not rebuild them.
void setNoticeLines(QVBoxLayout* column, const QStringList& notices, const QString& keyPrefix) {
  QStringList shown;
  for (int i = 0; i < column->count(); ++i)
    if (auto* l = qobject_cast<QLabel*>(column->itemAt(i)->widget())) shown << l->text();
  QStringList wanted;
  for (const QString& n : notices) wanted << QStringLiteral("· ") + n;
  if (shown == wanted) return;
  clearLayout(column);
  for (int i = 0; i < notices.size(); ++i) {
    QLabel* l = mutedLabel(wanted[i], column->parentWidget());
    l->setObjectName(keyPrefix + QString::number(i));
    l->setWordWrap(true);
    column->addWidget(l);
  }
  // Shows or hides the column's whole parent, so the column needs a widget of its own.
  column->parentWidget()->setVisible(!notices.isEmpty());
}

// Rebuilds the cards from scratch. The number given to open is the position in hits, so the caller
// must look it up in the same list.
void fillHitCards(QVBoxLayout* column, const QList<WebNovelHit>& hits, const QString& keyPrefix, bool enabled,
                  const std::function<void(int)>& open, const QString& authorPrefix) {
  clearLayout(column);
  for (int i = 0; i < hits.size(); ++i) {
    const WebNovelHit& hit = hits[i];
    auto* card = new QPushButton(column->parentWidget());
    card->setObjectName(keyPrefix + QString::number(i));
    card->setEnabled(enabled);
    card->setCursor(Qt::PointingHandCursor);
    card->setMinimumHeight(56);
    auto* h = new QHBoxLayout(card);
    auto* texts = new QVBoxLayout;
    QLabel* title = plainLabel(hit.title, card);
    title->setProperty("pndWeight", QStringLiteral("600"));
    texts->addWidget(title);
    // The score is a fraction shown as a rounded percentage: 0.876 becomes 88.
    QLabel* meta = mutedLabel(QStringLiteral("%1 · 匹配度：%2%").arg(hit.sourceName).arg(std::lround(hit.matchScore * 100)), card);
    texts->addWidget(meta);
    if (!hit.author.isEmpty() && !authorPrefix.isEmpty()) {
      QLabel* author = mutedLabel(QStringLiteral("作者 ") + hit.author, card);
      author->setObjectName(authorPrefix + QString::number(i));
      author->setWordWrap(true);
      texts->addWidget(author);
    }
    h->addLayout(texts, 1);
    h->addWidget(plainLabel(QStringLiteral("›"), card));
    // The labels cover the button, so they let mouse events through and a click on the text still
    // presses the card.
    for (QLabel* l : card->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A button's own size hint ignores its layout: a card with the author
    // line would squeeze its three lines into the height of two.
    card->setMinimumHeight(std::max(56, h->sizeHint().height()));
    // open is copied into the handler, because the reference ends with this call while the card
    // lives on.
    QObject::connect(card, &QPushButton::clicked, card, [open, i] { open(i); });
    column->addWidget(card);
  }
  column->addStretch(1);
}

}  // namespace pnd
