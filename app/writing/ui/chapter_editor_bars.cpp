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

// The toolbar's strip of actions: a turn of the wheel over it moves it
// sideways (it has no other way to go).
class SidewaysStrip : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

 protected:
  void wheelEvent(QWheelEvent* e) override {
    QScrollBar* bar = horizontalScrollBar();
    const QPoint delta = e->angleDelta();
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    if (bar->maximum() <= 0 || step == 0) {
      e->ignore();
      return;
    }
    bar->setValue(bar->value() - step / 2);
    e->accept();
  }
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
  pendingText_->setMinimumWidth(40);
  row->addWidget(pendingText_, 1);
  reviewButton_ = new QPushButton(QStringLiteral("查看对照"), pendingStrip_);
  reviewButton_->setObjectName(QStringLiteral("pending-ai-edit-review"));
  if (!services_.reviewPendingEdit) {
    reviewButton_->setEnabled(false);
    reviewButton_->setToolTip(QStringLiteral("对照窗口还没接上，这一版只能先丢弃或到 AI 助手里处理"));
  }
  auto* discard = new QPushButton(QStringLiteral("丢弃改动"), pendingStrip_);
  discard->setObjectName(QStringLiteral("pending-ai-edit-discard"));
  acceptAllButton_ = new QPushButton(pendingStrip_);
  acceptAllButton_->setObjectName(QStringLiteral("pending-sync-accept-all"));
  acceptAllButton_->setToolTip(QStringLiteral("先列出这本小说里云同步带来的每一章，确认后全部用云端的版本替换"));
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
  pendingStrip_->hide();
  return pendingStrip_;
}

QWidget* ChapterEditorPage::buildToolbar() {
  const AppPalette p = AppPalette::of(this);
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("editor-toolbar"));
  bar->setFixedHeight(40);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(4);
  // A page narrower than the strip scrolls it sideways: a thin bar under
  // the actions shows that more lie beyond, and the wheel moves it.
  auto* scroll = new SidewaysStrip(bar);
  scroll->setObjectName(QStringLiteral("editor-toolbar-strip"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  // Made where the strip will show it: moving a finished row there would
  // make the toolkit style every button of it again.
  auto* strip = new QWidget(scroll->viewport());
  auto* actions = new QHBoxLayout(strip);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(2);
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
  auto painted = std::make_shared<QList<Painted>>();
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
    if (t.group == 3 && !(services_.generation && services_.generation->prefillAssistant)) {
      // The model-backed rewrite arrives with the AI writing box.
      b->setEnabled(false);
      b->setToolTip(t.tooltip + QStringLiteral("（AI 改写还没接上，这一版先不能用）"));
    }
    if (t.id == QStringLiteral("versionHistory")) b->setEnabled(bool(services_.openVersionHistory));
    const QString id = t.id;
    connect(b, &QToolButton::clicked, this, [this, id] { runAction(id); });
    actions->addWidget(b);
  }
  actions->addStretch(1);
  // The icons are drawn in the palette's colours, again whenever the theme
  // changes.
  followTheme(bar, [bar, painted, scroll] {
    const AppPalette pal = AppPalette::of(bar);
    setSheetIfChanged(scroll->horizontalScrollBar(),
                      QStringLiteral("QScrollBar:horizontal { height: 4px; background: transparent; margin: 0px; }"
                                     "QScrollBar::handle:horizontal { background: %1; border-radius: 2px; min-width: 24px; }"
                                     "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; }"
                                     "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                          .arg(cssColor(withAlpha(pal.textSecondary, 0.45))));
    const qreal dpr = bar->devicePixelRatioF();
    for (const Painted& t : *painted) {
      const QColor c = qcolor(t.button->isEnabled() ? pal.textSecondary : withAlpha(pal.textSecondary, 0.45));
      t.button->setIcon(editorIcon(t.icon, c, 18, dpr));
      setSheetIfChanged(t.button, QStringLiteral("QToolButton { padding: 0px 4px; color: %1; border-radius: 6px; }"
                                                 "QToolButton:hover { background: %2; }")
                                      .arg(cssColor(pal.textSecondary), cssColor(withAlpha(pal.textPrimary, 0.08))));
    }
  });
  scroll->setWidget(strip);
  row->addWidget(scroll, 1);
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
