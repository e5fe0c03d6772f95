/*
 * Builds the widgets around the chapter text and wires their buttons to the page's own methods or
 * to doc_. Each build function creates one widget tree and returns its root. The pending strip,
 * the conflict banner and the find bar start hidden, while the toolbar does not. Some buttons
 * depend on optional callbacks in services_, which are looked at once, during the build.
 * ToolbarOverflow watches the toolbar's strip and decides again, whenever its size, font or style
 * changes, which actions show and which go to the menu.
 */
#include "writing/ui/chapter_editor_page.h"

#include "core/error_hooks.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"
#include "writing/ui/eliding_label.h"
#include "writing/ui/pipeline/chapter_generation_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

// The chapter page's bars: the pending-edit strip, the toolbar, the banner of
// a change on disk and the find bar.

namespace pnd {

namespace {

// The toolbar's strip of actions keeps every action whole: the ones that do
// not fit leave the strip for the "更多" menu at its end, in their order,
// and come back as the page grows.
class ToolbarOverflow : public QObject {
 public:
  ToolbarOverflow(QWidget* strip, QHBoxLayout* row, QToolButton* more)
      : QObject(strip), strip_(strip), row_(row), more_(more) {
    strip->installEventFilter(this);
    auto* menu = new QMenu(more);
    menu->setObjectName(QStringLiteral("editor-toolbar-more-menu"));
    more->setMenu(menu);
    more->setPopupMode(QToolButton::InstantPopup);
    // Built when opened, so each entry has its button's state of the moment.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
      // clear() also deletes the actions of the last opening, which the menu owns.
      menu->clear();
      for (QToolButton* b : hidden_) {
        // Icon-only buttons have no text, so their tooltip names the entry.
        QAction* a = menu->addAction(b->icon(), b->text().isEmpty() ? b->toolTip() : b->text());
        a->setObjectName(QStringLiteral("more-") + b->objectName());
        a->setToolTip(b->toolTip());
        a->setEnabled(b->isEnabled());
        // The entry outlives this call, so it holds a guarded pointer that turns null if the
        // button is destroyed. click() runs the button's own clicked handler, also while the
        // button is hidden, so both ways lead to the same action.
        QPointer<QToolButton> button(b);
        connect(a, &QAction::triggered, this, [button] {
          if (button) button->click();
        });
      }
    });
  }
  const QList<QToolButton*>& hidden() const { return hidden_; }
  // Measures all the actions first, then shows them in order until the width runs out. With a
  // spacing of 2 and three 30 px buttons the total is 96; in a width of 90 a 40 px menu button
  // leaves 48, so the first button (32) shows, and the second (64) and third go to the menu.
  void fit() {
    const int spacing = row_->spacing();
    int available = strip_->width();
    QList<QWidget*> items;
    // The trailing stretch has no widget and the menu button is not an action, so neither is
    // measured as one.
    for (int i = 0; i < row_->count(); ++i)
      if (QWidget* w = row_->itemAt(i)->widget(); w && w != more_) items << w;
    int total = 0;
    for (QWidget* w : items) total += w->sizeHint().width() + spacing;
    const bool all = total <= available;
    // The menu button takes room only when it is needed; reserving it in every case would push out
    // an action that fits.
    if (!all) available -= more_->sizeHint().width() + spacing;
    hidden_.clear();
    int used = 0;
    // Once set it stays set: a later, narrower button goes to the menu too, which keeps the shown
    // actions an unbroken run from the start.
    bool full = false;
    QWidget* separator = nullptr;  // a separator shows only before a shown button
    for (QWidget* w : items) {
      auto* b = qobject_cast<QToolButton*>(w);
      // Whatever is not a tool button counts as a separator. It is hidden and held until the next
      // button shows, and its width is charged to that button, so no separator ends the row with
      // nothing after it.
      if (!b) {
        w->setVisible(false);
        separator = full ? nullptr : w;
        continue;
      }
      const int need = b->sizeHint().width() + spacing + (separator ? separator->sizeHint().width() + spacing : 0);
      full = full || (!all && used + need > available);
      b->setVisible(!full);
      if (full) {
        hidden_ << b;
      } else {
        if (separator) separator->setVisible(true);
        used += need;
      }
      separator = nullptr;
    }
    more_->setVisible(!hidden_.isEmpty());
  }

 protected:
  // A resize event arrives after the new width is set, so fit() can read it from the strip. Font
  // and style changes count as well because they alter the size hints. The event is passed on, so
  // the strip still handles it itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == strip_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
                              event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
      fit();
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* strip_;
  QHBoxLayout* row_;
  QToolButton* more_;
  // In the row's order; rebuilt by each fit() and read when the menu opens.
  QList<QToolButton*> hidden_;
};

}  // namespace



QWidget* ChapterEditorPage::buildPendingStrip() {
  const AppPalette p = AppPalette::of(this);
  pendingStrip_ = new QWidget(this);
  pendingStrip_->setObjectName(QStringLiteral("pending-ai-edit-strip"));
  pendingStrip_->setAttribute(Qt::WA_StyledBackground);
  pendingStrip_->setStyleSheet(
      QStringLiteral("#pending-ai-edit-strip { background: %1; }").arg(cssColor(withAlpha(p.accent, 0.12))));
  auto* row = new QHBoxLayout(pendingStrip_);
  row->setContentsMargins(12, 6, 12, 6);
  pendingText_ = new ElidingLabel(pendingStrip_);
  pendingText_->setObjectName(QStringLiteral("pending-ai-edit-text"));
  // With the stretch and this low minimum the text gives way first, and the buttons keep their
  // width in a narrow page.
  pendingText_->setMinimumWidth(40);
  row->addWidget(pendingText_, 1);
  reviewButton_ = new QPushButton(QStringLiteral("查看对照"), pendingStrip_);
  reviewButton_->setObjectName(QStringLiteral("pending-ai-edit-review"));
  // The callback is optional. Without it the button stays in place but disabled, with a tooltip
  // that says why, and the discard button is unaffected.
  if (!services_.reviewPendingEdit) {
    reviewButton_->setEnabled(false);
    reviewButton_->setToolTip(QStringLiteral("对照窗口还没接上，这一版只能先丢弃或到 AI 助手里处理"));
  }
  auto* discard = new QPushButton(QStringLiteral("丢弃改动"), pendingStrip_);
  discard->setObjectName(QStringLiteral("pending-ai-edit-discard"));
  acceptAllButton_ = new QPushButton(pendingStrip_);
  acceptAllButton_->setObjectName(QStringLiteral("pending-sync-accept-all"));
  acceptAllButton_->setToolTip(QStringLiteral("先列出这本小说里云同步带来的每一章，确认后全部用云端的版本替换"));
  // Hidden on its own account, so showing the strip does not bring it up; it also has no label yet
  // and needs one before it is shown.
  acceptAllButton_->hide();
  row->addWidget(reviewButton_);
  row->addWidget(acceptAllButton_);
  row->addWidget(discard);
  connect(acceptAllButton_, &QPushButton::clicked, this,
          [this] { spawnGuarded(acceptEverySyncEdit(), QStringLiteral("accept every sync edit")); });
  connect(reviewButton_, &QPushButton::clicked, this,
          [this] { spawnGuarded(reviewPendingEdit(), QStringLiteral("review pending edit")); });
  connect(discard, &QPushButton::clicked, this,
          [this] { spawnGuarded(discardPendingEdit(), QStringLiteral("discard pending edit")); });
  // A child that was hidden explicitly stays hidden when its parent is shown, so the strip does
  // not appear together with the page.
  pendingStrip_->hide();
  return pendingStrip_;
}

// Fills one row from the left: the strip of actions, the optional model label, the word count and
// the save button. The action buttons come from the table below, so a new action needs an entry
// there with an icon and an id that runAction knows.
QWidget* ChapterEditorPage::buildToolbar() {
  const AppPalette p = AppPalette::of(this);
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("editor-toolbar"));
  bar->setFixedHeight(40);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(4);
  // The actions that fit, whole; the rest in the "更多" menu at the end.
  auto* strip = new QWidget(bar);
  strip->setObjectName(QStringLiteral("editor-toolbar-strip"));
  // The strip takes what the count and the save button leave; its own
  // actions never push them out.
  strip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* actions = new QHBoxLayout(strip);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(2);
  // An empty label makes an icon-only button. The id names the widget and is also what runAction
  // receives, so changing it here means changing it there.
  struct Tool {
    int group;
    EditorIcon icon;
    QString label;
    QString tooltip;
    QString id;
  };
  const Tool tools[] = {
      {1, EditorIcon::undo, {}, QStringLiteral("撤销"), QStringLiteral("undo")},
      {1, EditorIcon::redo, {}, QStringLiteral("重做"), QStringLiteral("redo")},
      {2, EditorIcon::search, {}, QStringLiteral("在正文里找字"), QStringLiteral("search")},
      {2, EditorIcon::rule, {}, QStringLiteral("把英文标点换成中文标点"), QStringLiteral("replacePunctuation")},
      {2, EditorIcon::alignLeft, {}, QStringLiteral("去空格、压缩空行、首行缩进"), QStringLiteral("tidyManuscript")},
      {2, EditorIcon::copy, {}, QStringLiteral("复制全部正文"), QStringLiteral("copyAll")},
      {3, EditorIcon::wand, QStringLiteral("润色这段"), QStringLiteral("只把选中的这一段发给 AI，改完要你确认"),
       QStringLiteral("rewritePolish")},
      {3, EditorIcon::note, QStringLiteral("改剧情"), QStringLiteral("结合小说资料改选中的剧情（会先放进 AI 助手输入框）"),
       QStringLiteral("rewritePlot")},
      {4, EditorIcon::preview, QStringLiteral("预览"), QStringLiteral("预览排版效果（再点一次回到编辑）"),
       QStringLiteral("markdownPreview")},
      {4, EditorIcon::review, QStringLiteral("修改记录"), QStringLiteral("这一章被 AI 改写前存下的版本，可以回到其中一版"),
       QStringLiteral("versionHistory")},
  };
  struct Painted {
    QToolButton* button;
    EditorIcon icon;
  };
  // Shared because the theme callback keeps using the list after this function has returned.
  auto painted = std::make_shared<QList<Painted>>();
  // A separator goes in wherever the group number changes, so the table has to keep each group
  // together and start with group 1. Groups 1 to 4 give three separators.
  int group = 1;
  for (const Tool& t : tools) {
    if (t.group != group) {
      auto* sep = new QFrame(strip);
      sep->setFrameShape(QFrame::VLine);
      sep->setFixedHeight(18);
      sep->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(p.border)));
      actions->addWidget(sep);
      group = t.group;
    }
    auto* b = new QToolButton(strip);
    b->setObjectName(QStringLiteral("editor-action-") + t.id);
    b->setAutoRaise(true);
    b->setToolTip(t.tooltip);
    b->setIconSize(QSize(18, 18));
    // A click on the toolbar leaves the caret (and the selection the
    // action works on) in the text.
    b->setFocusPolicy(Qt::NoFocus);
    if (t.label.isEmpty()) {
      b->setToolButtonStyle(Qt::ToolButtonIconOnly);
      b->setFixedSize(30, 30);
    } else {
      b->setText(t.label);
      b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      b->setFixedHeight(30);
    }
    painted->append({b, t.icon});
    // The pointer is tested before the member it leads to, so a missing generation service is
    // allowed and only disables the buttons of this group.
    if (t.group == 3 && !(services_.generation && services_.generation->prefillAssistant)) {
      // The model-backed rewrite arrives with the AI writing box.
      b->setEnabled(false);
      b->setToolTip(t.tooltip + QStringLiteral("（AI 改写还没接上，这一版先不能用）"));
    }
    if (t.id == QStringLiteral("versionHistory")) b->setEnabled(bool(services_.openVersionHistory));
    // Copied because the lambda outlives the local table that t refers to.
    const QString id = t.id;
    connect(b, &QToolButton::clicked, this, [this, id] { runAction(id); });
    actions->addWidget(b);
  }
  auto* more = new QToolButton(strip);
  more->setObjectName(QStringLiteral("editor-toolbar-more"));
  more->setText(QStringLiteral("更多"));
  more->setToolTip(QStringLiteral("放不下的操作"));
  more->setAutoRaise(true);
  more->setFocusPolicy(Qt::NoFocus);
  more->setToolButtonStyle(Qt::ToolButtonTextOnly);
  more->setFixedHeight(30);
  more->hide();
  // Placed before the stretch, so that when fit() shows it, it directly follows the last shown
  // action.
  actions->addWidget(more);
  actions->addStretch(1);
  // No pointer is kept: the strip is its parent and deletes it.
  new ToolbarOverflow(strip, actions, more);
  // The icons are drawn in the palette's colours, again whenever the theme
  // changes.
  followTheme(bar, [bar, strip, painted] {
    const AppPalette pal = AppPalette::of(bar);
    // One sheet on the strip for all its buttons: a sheet set on each button
    // before it was first polished was not always taken, and the application
    // sheet's wide padding then drew the icons a few pixels small.
    setSheetIfChanged(strip, QStringLiteral("QToolButton { padding: 0px 4px; color: %1; border-radius: 6px; }"
                                            "QToolButton:hover { background: %2; }"
                                            "QToolButton#editor-toolbar-more { padding: 0px 6px; }"
                                            "QToolButton#editor-toolbar-more::menu-indicator { image: none; width: 0px; }")
                                 .arg(cssColor(pal.textSecondary), cssColor(withAlpha(pal.textPrimary, 0.08))));
    const qreal dpr = bar->devicePixelRatioF();
    for (const Painted& t : *painted) {
      // The icon is drawn in one given colour, so a disabled button gets its paler shade here, by
      // its state at the time of the run.
      const QColor c = qcolor(t.button->isEnabled() ? pal.textSecondary : withAlpha(pal.textSecondary, 0.45));
      t.button->setIcon(editorIcon(t.icon, c, 18, dpr));
    }
  });
  row->addWidget(strip, 1);
  if (services_.modelLabel) {
    QWidget* model = services_.modelLabel(bar);
    model->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(model);
    row->addSpacing(8);
  }
  wordCount_ = plainLabel(QString(), bar);
  wordCount_->setObjectName(QStringLiteral("editor-word-count"));
  wordCount_->setStyleSheet(QStringLiteral("font-weight: 500;"));
  // The count and the save button keep their whole width; the strip gives.
  wordCount_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  row->addWidget(wordCount_);
  saveButton_ = new QPushButton(bar);
  saveButton_->setObjectName(QStringLiteral("editor-save-button"));
  saveButton_->setToolTip(QStringLiteral("保存（Ctrl+S）"));
  saveButton_->setFlat(true);
  connect(saveButton_, &QPushButton::clicked, this, [this] { saveCommand(); });
  saveButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  row->addWidget(saveButton_);
  return bar;
}

// Offers the two ways out of a conflict between the file on disk and unsaved text. The buttons
// only pass the choice to doc_; neither handler touches the banner itself.
QWidget* ChapterEditorPage::buildConflictBanner() {
  conflictBanner_ = new QWidget(this);
  conflictBanner_->setObjectName(QStringLiteral("disk-conflict-bar"));
  conflictBanner_->setAttribute(Qt::WA_StyledBackground);
  conflictBanner_->setStyleSheet(QStringLiteral("#disk-conflict-bar { background: rgba(220, 38, 38, 0.12); }"));
  auto* row = new QHBoxLayout(conflictBanner_);
  row->setContentsMargins(12, 6, 12, 6);
    auto* text = plainLabel(QStringLiteral("这一章在磁盘上被改过（可能是 AI 助手改的），你这里有未保存的改动"), conflictBanner_);
  text->setWordWrap(true);
  text->setMinimumWidth(40);
  row->addWidget(text, 1);
  auto* takeDisk = new QPushButton(QStringLiteral("载入磁盘版本"), conflictBanner_);
  takeDisk->setObjectName(QStringLiteral("disk-conflict-take-disk"));
  auto* keepMine = new QPushButton(QStringLiteral("保留我的改动"), conflictBanner_);
  keepMine->setObjectName(QStringLiteral("disk-conflict-keep-mine"));
  row->addWidget(takeDisk);
  row->addWidget(keepMine);
  connect(takeDisk, &QPushButton::clicked, this, [this] { doc_->takeDiskVersion(); });
  connect(keepMine, &QPushButton::clicked, this, [this] { doc_->keepMyVersion(); });
  conflictBanner_->hide();
  return conflictBanner_;
}

// Stacks two rows in one column, searching above and replacing below. The close button is the only
// control not kept in a member; nothing but its click is used.
QWidget* ChapterEditorPage::buildFindBar() {
  const AppPalette p = AppPalette::of(this);
  findBar_ = new QWidget(this);
  findBar_->setObjectName(QStringLiteral("editor-find-bar"));
  findBar_->setAttribute(Qt::WA_StyledBackground);
  findBar_->setStyleSheet(QStringLiteral("#editor-find-bar { background: %1; border-bottom: 1px solid %2; }")
                              .arg(cssColor(withAlpha(p.accent, 0.05)), cssColor(p.border)));
  auto* column = new QVBoxLayout(findBar_);
  column->setContentsMargins(12, 6, 12, 6);
  column->setSpacing(4);
  auto* first = new QHBoxLayout;
  findField_ = new QLineEdit(findBar_);
  findField_->setObjectName(QStringLiteral("editor-search-field"));
  findField_->setPlaceholderText(QStringLiteral("在正文里找字"));
  findField_->setMaximumWidth(220);
  auto tool = [this](const QString& key, const QString& glyph, const QString& tip) {
    auto* b = new QToolButton(findBar_);
    b->setObjectName(key);
    b->setText(glyph);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    return b;
  };
  prevButton_ = tool(QStringLiteral("editor-search-prev"), QStringLiteral("↑"), QStringLiteral("上一个"));
  nextButton_ = tool(QStringLiteral("editor-search-next"), QStringLiteral("↓"), QStringLiteral("下一个"));
  countLabel_ = plainLabel(QString(), findBar_);
  countLabel_->setObjectName(QStringLiteral("editor-search-count"));
  auto* close = tool(QStringLiteral("editor-search-close"), QStringLiteral("✕"), QStringLiteral("关闭搜索（Esc）"));
  first->addWidget(findField_, 1);
  first->addWidget(prevButton_);
  first->addWidget(nextButton_);
  first->addWidget(countLabel_);
  // The search field is capped at 220 px, so this stretch takes up the rest and holds the close
  // button at the right edge.
  first->addStretch(1);
  first->addWidget(close);
  auto* second = new QHBoxLayout;
  replaceField_ = new QLineEdit(findBar_);
  replaceField_->setObjectName(QStringLiteral("editor-replace-field"));
  replaceField_->setPlaceholderText(QStringLiteral("替换为（留空 = 删掉）"));
  replaceField_->setMaximumWidth(220);
  replaceButton_ = new QPushButton(QStringLiteral("替换"), findBar_);
  replaceButton_->setObjectName(QStringLiteral("editor-replace"));
  replaceAllButton_ = new QPushButton(QStringLiteral("全部替换"), findBar_);
  replaceAllButton_->setObjectName(QStringLiteral("editor-replace-all"));
  second->addWidget(replaceField_, 1);
  second->addWidget(replaceButton_);
  second->addWidget(replaceAllButton_);
  second->addStretch(1);
  column->addLayout(first);
  column->addLayout(second);
  // textEdited fires for typing but not for setText, so code that fills the field has to reset the
  // match and call renderFindBar itself. The index is dropped first because it belonged to the
  // former search text.
  connect(findField_, &QLineEdit::textEdited, this, [this] {
    currentMatch_ = -1;
    renderFindBar();
  });
  connect(findField_, &QLineEdit::returnPressed, this, [this] { nextMatch(); });
  connect(prevButton_, &QToolButton::clicked, this, [this] { previousMatch(); });
  connect(nextButton_, &QToolButton::clicked, this, [this] { nextMatch(); });
  connect(close, &QToolButton::clicked, this, [this] { closeFind(); });
  connect(replaceButton_, &QPushButton::clicked, this, [this] { replaceCurrent(); });
  connect(replaceAllButton_, &QPushButton::clicked, this, [this] { replaceAll(); });
  findBar_->hide();
  return findBar_;
}


}  // namespace pnd
