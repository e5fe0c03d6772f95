/*
 * Draws the strip that puts a waiting AI draft in front of the writer and passes the answer on
 * through callbacks. The setters store what they are given and end in refresh(), which derives
 * every label, icon and visibility from the stored draft, run and two open flags. The buttons for
 * cancelling and saving change nothing in the bar itself: they call onFinish_ with false or true.
 * makeWorkspaceDraftStrip ties a bar to a WorkspaceScreen, copying the review state into it once
 * at the start and again on each draftReviewChanged.
 */
#include "assistant/ui/lists/draft_preview_bar.h"

#include "assistant/ui/lists/list_widgets.h"
#include "core/error_hooks.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

// ---- the bar ------------------------------------------------------------------

namespace {

// Read-only box for model text: it can be selected with mouse or keyboard, but a click on a link
// in it neither navigates nor opens anything. The box may shrink with the layout; above maxHeight
// the text scrolls.
QTextBrowser* boxedText(const QString& key, int maxHeight, QWidget* parent) {
  auto* t = new QTextBrowser(parent);
  t->setObjectName(key);
  t->setOpenLinks(false);
  t->setOpenExternalLinks(false);
  t->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  t->setMaximumHeight(maxHeight);
  t->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The box takes its colours anew when the theme changes while it is
  // shown: a dark switch must not leave light boxes under light text.
  followTheme(t, [t] {
    const AppPalette pal = AppPalette::of(t);
    t->setStyleSheet(
        QStringLiteral("QTextBrowser{border:1px solid %1;border-radius:6px;background-color:%2;color:%3;padding:6px;}")
            .arg(cssColor(pal.border), cssColor(pal.surfaceAlt), cssColor(pal.textPrimary)));
  });
  return t;
}

}  // namespace

// Builds all the widgets once; later changes only go through refresh(), so the constructor ends
// with that call to bring texts and visibility in line with the empty draft.
DraftPreviewBar::DraftPreviewBar(std::function<void(bool)> onFinish, std::function<void()> onHistory, QWidget* parent)
    : QWidget(parent), onFinish_(std::move(onFinish)), onHistory_(std::move(onHistory)) {
  setObjectName(QStringLiteral("draft-preview-bar"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(14, 8, 14, 10);
  col->setSpacing(6);

  // The header scrolls sideways when the window is too narrow for it.
  QScrollArea* headerScroll = plainScrollArea(Qt::Horizontal, this);
  // Made without a parent because setWidget() below hands it to the scroll area, which then owns
  // it. Its layout is filled before that call, as QScrollArea expects.
  auto* header = new QWidget;
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  h->addWidget(glyphLabel(Glyph::sparkle, AppPalette::of(this).accent, 18, header));
  title_ = new ElidedLabel(QString(), header);
  title_->setObjectName(QStringLiteral("draft-title"));
  title_->setMinimumWidth(160);
  h->addWidget(title_, 1);
  view_ = listButton(QStringLiteral("查看草稿"), QStringLiteral("draft-view"), ButtonLook::text, header);
  QPushButton* history = listButton(QStringLiteral("历史版本"), QStringLiteral("draft-history"), ButtonLook::text, header);
  // The test is on the member: the parameter of the same purpose has already been moved from.
  if (!onHistory_) markNotReady(history, QStringLiteral("这份文档还看不了历史版本"));
  QPushButton* cancel = listButton(QStringLiteral("取消修改"), QStringLiteral("draft-cancel"), ButtonLook::text, header);
  QPushButton* adopt = listButton(QStringLiteral("确认并保存"), QStringLiteral("draft-adopt"), ButtonLook::filled, header);
  for (QPushButton* b : {view_, history, cancel, adopt}) h->addWidget(b);
  headerScroll->setWidget(header);
  // As high as the header's buttons are in the theme in force: a theme
  // switch changes their padding, and a fixed height cut them.
  header_ = header;
  headerScroll_ = headerScroll;
  // header_ and headerScroll_ must both be set by now, since the filter compares against the first
  // and fitHeader() dereferences both.
  header->installEventFilter(this);
  fitHeader();
  col->addWidget(headerScroll);
  connect(view_, &QPushButton::clicked, this, [this] { setExpanded(!expanded_); });
  connect(history, &QPushButton::clicked, this, [this] {
    if (onHistory_) onHistory_();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (onFinish_) onFinish_(false);
  });
  connect(adopt, &QPushButton::clicked, this, [this] {
    if (onFinish_) onFinish_(true);
  });

  running_ = plainLabel(QString(), this);
  running_->setObjectName(QStringLiteral("draft-running"));
  setStyleProperty(running_, "pndTone", QStringLiteral("secondary"));
  col->addWidget(running_);

  // Everything that folds away sits in body_, so one setVisible() hides the draft and the
  // reasoning together.
  body_ = new QWidget(this);
  auto* b = new QVBoxLayout(body_);
  b->setContentsMargins(0, 0, 0, 0);
  b->setSpacing(6);
  content_ = boxedText(QStringLiteral("draft-content"), 320, body_);
  b->addWidget(content_);
  thinking_ = new QWidget(body_);
  thinking_->setObjectName(QStringLiteral("world-rules-thinking"));
  auto* t = new QVBoxLayout(thinking_);
  t->setContentsMargins(0, 0, 0, 0);
  t->setSpacing(4);
  thinkingToggle_ = new QToolButton(thinking_);
  thinkingToggle_->setObjectName(QStringLiteral("world-rules-thinking-toggle"));
  thinkingToggle_->setText(QStringLiteral("模型的思考过程（默认折叠）"));
  thinkingToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  thinkingToggle_->setProperty("pndRole", QStringLiteral("icon"));
  thinkingToggle_->setCursor(Qt::PointingHandCursor);
  t->addWidget(thinkingToggle_, 0, Qt::AlignLeft);
  reasoning_ = boxedText(QStringLiteral("world-rules-thinking-text"), 220, thinking_);
  t->addWidget(reasoning_);
  b->addWidget(thinking_);
  col->addWidget(body_);
  connect(thinkingToggle_, &QToolButton::clicked, this, [this] {
    thinkingOpen_ = !thinkingOpen_;
    refresh();
  });
  refresh();
}

// Fixes the scroll area's height to the header's wanted height plus 4 pixels, so a hint of 32
// gives 36. It sets the height only when something differs, because setFixedHeight() causes new
// layout work and this runs from layout events. The minimum is checked too: the height may already
// match by chance without being fixed.
void DraftPreviewBar::fitHeader() {
  const int h = header_->sizeHint().height() + 4;
  if (headerScroll_->height() != h || headerScroll_->minimumHeight() != h) headerScroll_->setFixedHeight(h);
}

// Only watches: the base class result is returned, so the header still handles the event itself.
// LayoutRequest covers a child whose size hint changed, the other two a new style or font.
bool DraftPreviewBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == header_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::StyleChange ||
                             event->type() == QEvent::FontChange))
    fitHeader();
  return QWidget::eventFilter(watched, event);
}

// The text boxes are refilled only when the draft differs, because setPlainText() would throw away
// the reader's scroll position and selection. The comparison has to come before the assignment.
void DraftPreviewBar::setDraft(const PreviewDraft& draft) {
  const bool same = draft == draft_;
  draft_ = draft;
  if (!same) {
    content_->setPlainText(draft_.content);
    reasoning_->setPlainText(draft_.reasoning);
  }
  refresh();
}

void DraftPreviewBar::setRun(const std::optional<DraftRunView>& run) {
  run_ = run;
  refresh();
}

void DraftPreviewBar::setExpanded(bool expanded) {
  expanded_ = expanded;
  refresh();
}

// Safe to repeat at any time, as it only reads the stored fields. Call it after changing any of
// them, or the bar keeps showing the old state.
void DraftPreviewBar::refresh() {
  title_->setFullText(QStringLiteral("AI 写好了《") + draft_.title + QStringLiteral("》草稿　→　将保存到 ") +
                      draft_.targetPath);
  title_->setToolTip(draft_.targetPath);
  view_->setText(expanded_ ? QStringLiteral("收起草稿") : QStringLiteral("查看草稿"));
  // A run that is present but no longer running counts as none, and its line is hidden.
  const bool running = run_ && run_->running;
  running_->setVisible(running);
  if (running) {
    // Only the newest step is shown; the empty check also protects last(), which needs at least
    // one element.
    running_->setText(run_->steps.isEmpty() ? QStringLiteral("AI 正在思考…")
                                            : QStringLiteral("AI 正在做什么：") + run_->steps.last());
  }
  body_->setVisible(expanded_);
  // Without reasoning the whole section goes, toggle included. thinkingOpen_ is left alone, so the
  // section comes back folded or open as it was.
  thinking_->setVisible(expanded_ && !draft_.reasoning.isEmpty());
  thinkingToggle_->setIcon(glyphIcon(thinkingOpen_ ? Glyph::chevronDown : Glyph::chevronRight,
                                     qcolor(AppPalette::of(this).textSecondary), 14, devicePixelRatioF()));
  reasoning_->setVisible(thinkingOpen_);
}

// Lays a 6% wash of the accent over the whole bar and a stronger line one pixel high along its
// bottom edge: at a height of 40 that line is at y = 39.
void DraftPreviewBar::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.fillRect(rect(), qcolor(withAlpha(pal.accent, 0.06)));
  p.fillRect(QRect(0, height() - 1, width(), 1), qcolor(withAlpha(pal.accent, 0.25)));
}

// The callbacks hold the screen through a QPointer, so a click after the screen is gone does
// nothing. The caller gets the bar as a child of `parent`.
QWidget* makeWorkspaceDraftStrip(WorkspaceScreen& screen, QWidget* parent) {
  QPointer<WorkspaceScreen> guard(&screen);
  std::function<void()> history;
  // Decided once, when the strip is made: if the screen offers no versions now, `history` stays
  // empty and the button remains disabled for the life of this bar.
  if (screen.worldRulesVersionsAvailable())
    history = [guard] {
      if (guard) spawnGuarded(guard->rollbackToVersion(), QStringLiteral("world rules rollback"));
    };
  auto* bar = new DraftPreviewBar(
      [guard](bool adopt) {
        if (guard) guard->finishDraftReview(adopt);
      },
      std::move(history), parent);
  auto follow = [guard, bar] {
    if (!guard) return;
    const DraftReviewState& review = guard->draftReview();
    // When the review has no draft to show, the bar keeps the last one; the run is passed on
    // either way, so an ended run clears its line.
    if (const std::optional<PreviewDraft> draft = review.shownDraft()) bar->setDraft(*draft);
    bar->setRun(review.run());
  };
  // With the bar as context object the connection ends when the bar is destroyed, which is what
  // makes the plain `bar` pointer in `follow` valid whenever it runs.
  QObject::connect(&screen, &WorkspaceScreen::draftReviewChanged, bar, follow);
  // The signal reports only later changes, so a draft that is already waiting has to be fetched
  // here.
  follow();
  return bar;
}

}  // namespace pnd
