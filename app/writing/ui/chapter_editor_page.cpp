#include "writing/ui/chapter_editor_page.h"

#include "shell/ui/app_dialog.h"

#include "core/error_hooks.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text_measures.h"
#include "projects/workspace/pending_edits_store.h"
#include "projects/workspace/project_files_signal.h"
#include "projects/ui/version_history_dialog.h"
#include "shell/app_palette.h"
#include "shell/workspace/app_commands.h"
#include "writing/manuscript_store.h"
#include "writing/manuscript_text.h"
#include "writing/open_chapters.h"
#include "shell/ui/theme_controller.h"
#include "writing/ui/pipeline/chapter_generation_panel.h"
#include "writing/ui/punctuation_dialog.h"
#include "writing/ui/review_edit_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTextBlock>
#include <QScopeGuard>
#include <QCoro/QCoroFuture>
#include <QTextBrowser>
#include <QtConcurrent/QtConcurrentRun>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

// The margins of the text area and about five lines of the chapter.
constexpr int kTextAreaMinHeight = 64 + 140;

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

constexpr int kWordCountDelayMs = 250;
const QString kDirtyRed = qcolor(StatusColors::error).name();
const QString kCleanGreen = qcolor(StatusColors::positive).name();

QLabel* plainText(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  return l;
}

QString css(QRgb c) { return qcolor(c).name(QColor::HexArgb); }

// The text between two offsets of a document, with paragraph ends as "\n".
QString documentText(QTextDocument* doc, int from, int count) {
  if (count <= 0) return {};
  QTextCursor c(doc);
  c.setPosition(from);
  c.setPosition(from + count, QTextCursor::KeepAnchor);
  QString s = c.selectedText();
  s.replace(QChar::ParagraphSeparator, u'\n');
  return s;
}

bool hasCommand(Qt::KeyboardModifiers m) { return m & (Qt::ControlModifier | Qt::MetaModifier); }

}  // namespace

ChapterTextArea::ChapterTextArea(ChapterEditorPage* page)
    : QPlainTextEdit(page), page_(page), pointer_(new EditorPointerTracker(this)) {}

void ChapterTextArea::mousePressEvent(QMouseEvent* e) {
  pointer_->press();
  QPlainTextEdit::mousePressEvent(e);
}

void ChapterTextArea::mouseReleaseEvent(QMouseEvent* e) {
  pointer_->release();
  QPlainTextEdit::mouseReleaseEvent(e);
}

void ChapterTextArea::keyPressEvent(QKeyEvent* e) {
  if (!e->isAutoRepeat() && page_->handleEditorKey(e)) {
    e->accept();
    return;
  }
  // Ctrl+Alt with a plain letter is a shortcut nobody bound here, not the
  // AltGr of a layout (which gives other characters): it types nothing.
  const Qt::KeyboardModifiers m = e->modifiers();
  if ((m & Qt::ControlModifier) && (m & Qt::AltModifier) && e->text().size() == 1 && e->text()[0].unicode() < 0x80 &&
      e->text()[0].isLetter()) {
    e->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

ChapterEditorPage::ChapterEditorPage(ChapterEditorInputs inputs, ChapterPageServices services, QWidget* parent)
    : ChapterEditorView(parent), in_(std::move(inputs)), services_(std::move(services)) {
  setObjectName(QStringLiteral("chapter-editor-") + in_.document.id);
  setFocusPolicy(Qt::StrongFocus);
  chapters_ = services_.chapters;
  if (!chapters_) {
    auto* store = new ManuscriptStore(in_.documents, nullptr, this);
    chapters_ = new OpenChapters(store, services_.filesSignal, this);
    if (services_.writer) chapters_->setWriter(services_.writer);
    if (services_.reader) chapters_->setReader(services_.reader);
  }
  const OpenChapters::Opened opened = chapters_->acquire(in_.document);
  doc_ = opened.document;

  // The bars are tinted strips over the page's own surface, which follows
  // a theme switch while the chapter is open.
  setAutoFillBackground(true);
  followTheme(this, [this] {
    QPalette surface = palette();
    surface.setColor(QPalette::Window, qcolor(AppPalette::of(this).solidSurface()));
    setPalette(surface);
  });
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildPendingStrip());
  column->addWidget(buildToolbar());
  column->addWidget(buildConflictBanner());
  column->addWidget(buildFindBar());
  // AI writing: its box under the find bar, its candidate card under the text.
  generation_ = new ChapterGenerationPanel(
      services_.generation,
      {in_.projectId, in_.projectRoot, doc_, services_.filesSignal, [this](const QString& t) { showLoggedNotice(t); }},
      this);
  column->addWidget(generation_);

  auto* area = new QWidget(this);
  area->setObjectName(QStringLiteral("editor-text-area"));
  area->setAttribute(Qt::WA_StyledBackground);
  auto* areaLayout = new QVBoxLayout(area);
  areaLayout->setContentsMargins(40, 32, 40, 32);
  edit_ = new ChapterTextArea(this);
  edit_->setObjectName(QStringLiteral("editor-body"));
  // Chapter text reads at 1.7 lines, before anything else holds the document.
  spaceEditorLines(edit_);
  edit_->setFrameShape(QFrame::NoFrame);
  edit_->setPlaceholderText(QStringLiteral("开始写作…"));
  // Until the chapter has been read, keys typed here would be replaced by
  // the text arriving from the file.
  edit_->setReadOnly(true);
  // The text in the editor size and family the writer chose (16 and the
  // system font without settings). The page and its text take the theme's
  // colours again when the writer switches the theme while the chapter is
  // open.
  followTheme(area, [this, area] {
    const AppPalette t = AppPalette::of(area);
    setSheetIfChanged(area, QStringLiteral("#editor-text-area { background: %1; }").arg(css(t.surface)));
    const std::optional<QString> family = editorFontFamily();
    QString familyRule;
    if (family && !family->isEmpty()) {
      QString quoted = *family;
      quoted.remove(u'"').remove(u'\\');
      familyRule = QStringLiteral("font-family: \"%1\"; ").arg(quoted);
    }
    setSheetIfChanged(edit_, QStringLiteral("QPlainTextEdit { background: transparent; color: %1; font-size: %3px; "
                                            "%4selection-background-color: %2; }")
                                 .arg(css(t.textPrimary), css(withAlpha(t.accent, 0.28)))
                                 .arg(qMax(1, int(std::lround(editorFontSize()))))
                                 .arg(familyRule));
  });
  preview_ = new QTextBrowser(area);
  preview_->setObjectName(QStringLiteral("editor-preview"));
  preview_->setOpenLinks(false);
  preview_->setFrameShape(QFrame::NoFrame);
  preview_->hide();
  areaLayout->addWidget(edit_);
  areaLayout->addWidget(preview_);
  // The chapter keeps a few lines in view whatever the bars and the AI
  // candidate under it take; they give their room first.
  area->setMinimumHeight(kTextAreaMinHeight);
  column->addWidget(area, 1);
  column->addWidget(generation_->cardHost());

  auto* status = new QWidget(this);
  status->setObjectName(QStringLiteral("editor-status-bar"));
  status->setFixedHeight(28);
  auto* statusRow = new QHBoxLayout(status);
  statusRow->setContentsMargins(12, 0, 12, 0);
  statusRow->setSpacing(6);
  statusRow->addWidget(plainText(QStringLiteral("✎"), status));
  statusCount_ = plainText(QString(), status);
  statusRow->addWidget(statusCount_);
  statusRow->addWidget(plainText(QStringLiteral("·"), status));
  statusText_ = plainText(QString(), status);
  statusText_->setObjectName(QStringLiteral("editor-save-state"));
  statusRow->addWidget(statusText_);
  statusCheck_ = plainText(QStringLiteral("✓"), status);
  statusRow->addWidget(statusCheck_);
  statusRow->addStretch(1);
  column->addWidget(status);

  wordTimer_ = new QTimer(this);
  wordTimer_->setSingleShot(true);
  wordTimer_->setInterval(kWordCountDelayMs);
  connect(wordTimer_, &QTimer::timeout, this, [this] { refreshWordCount(); });

  followEditorDocument();
  connect(doc_, &ChapterDocument::changed, this, [this] { render(); });
  connect(doc_, &ChapterDocument::textReplaced, this, [this](const QString& t) { swapIn(t); });
  connect(doc_, &ChapterDocument::notice, this, [this](const QString& t, int) { showLoggedNotice(t); });
  if (in_.bus) {
    connect(in_.bus, &CommandBus::valueChanged, this, [this](std::optional<AppCommand> c) {
      if (c != AppCommand::save) return;
      if (isCurrent_ && !isCurrent_()) return;
      doc_->requestSave();
    });
  }
  if (in_.pendingEdits) connect(in_.pendingEdits, &PendingEditsStore::changed, this, [this] { linkPendingEdit(); });

  // A program text (an accepted AI edit, an adopted draft) comes in as one
  // edit the writer can undo.
  connect(doc_, &ChapterDocument::programEdit, this, [this](const QString& t) { replaceWholeText(t); });

  auto opening = [](QPointer<ChapterEditorPage> self, ProjectDocument d) -> QCoro::Task<void> {
    self->readingFirst_ = true;
    const auto readEnded = qScopeGuard([self] {
      if (self) self->readingFirst_ = false;
    });
    auto open = self->doc_->open(d);
    co_await std::move(open);
    if (!self) co_return;
    self->readingFirst_ = false;
    if (self->firstText_) {
      auto placing = self->placeFirstText();
      co_await std::move(placing);
      if (!self) co_return;
    }
    self->linkPendingEdit();
    self->endFirstRead();
  };
  if (opened.fresh) {
    spawnGuarded(opening(QPointer<ChapterEditorPage>(this), in_.document), QStringLiteral("open chapter"));
  } else {
    // Another page shows this chapter already: the same document, as it is.
    swapIn(doc_->currentText());
    linkPendingEdit();
    textArrived_ = true;
    firstReadEnded_ = true;
  }
  render();
}

ChapterEditorPage::~ChapterEditorPage() {
  // The notice sink may outlive the page; the teardown save does not need it.
  chapters_->release(doc_, notice_ ? notice_ : [](const QString& t) { logLine(kEditorLogPrefix, t); });
}

// ---- building --------------------------------------------------------------------

QWidget* ChapterEditorPage::buildPendingStrip() {
  const AppPalette p = AppPalette::of(this);
  pendingStrip_ = new QWidget(this);
  pendingStrip_->setObjectName(QStringLiteral("pending-ai-edit-strip"));
  pendingStrip_->setAttribute(Qt::WA_StyledBackground);
  pendingStrip_->setStyleSheet(
      QStringLiteral("#pending-ai-edit-strip { background: %1; }").arg(css(withAlpha(p.accent, 0.12))));
  auto* row = new QHBoxLayout(pendingStrip_);
  row->setContentsMargins(12, 6, 12, 6);
    pendingText_ = plainText(QString(), pendingStrip_);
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
  row->addWidget(reviewButton_);
  row->addWidget(discard);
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
  auto* strip = new QWidget(scroll);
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
      sep->setStyleSheet(QStringLiteral("color: %1;").arg(css(p.border)));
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
                          .arg(css(withAlpha(pal.textSecondary, 0.45))));
    const qreal dpr = bar->devicePixelRatioF();
    for (const Painted& t : *painted) {
      const QColor c = qcolor(t.button->isEnabled() ? pal.textSecondary : withAlpha(pal.textSecondary, 0.45));
      t.button->setIcon(editorIcon(t.icon, c, 18, dpr));
      setSheetIfChanged(t.button, QStringLiteral("QToolButton { padding: 0px 4px; color: %1; border-radius: 6px; }"
                                                 "QToolButton:hover { background: %2; }")
                                      .arg(css(pal.textSecondary), css(withAlpha(pal.textPrimary, 0.08))));
    }
  });
  scroll->setWidget(strip);
  row->addWidget(scroll, 1);
  wordCount_ = plainText(QString(), bar);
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
    auto* text = plainText(QStringLiteral("这一章在磁盘上被改过（可能是 AI 助手改的），你这里有未保存的改动"), conflictBanner_);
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
                              .arg(css(withAlpha(p.accent, 0.05)), css(p.border)));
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
  countLabel_ = plainText(QString(), findBar_);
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

// ---- state and drawing -------------------------------------------------------------

bool ChapterEditorPage::loaded() const { return doc_->document().has_value() && !firstText_; }

void ChapterEditorPage::whenFirstReadEnds(std::function<void()> then) {
  if (firstReadEnded_) {
    then();
    return;
  }
  afterFirstRead_.push_back(std::move(then));
}

void ChapterEditorPage::whenTextArrives(std::function<void()> then) {
  if (textArrived_) {
    then();
    return;
  }
  afterText_.push_back(std::move(then));
}

void ChapterEditorPage::textArrives() {
  if (textArrived_) return;
  textArrived_ = true;
  QPointer<ChapterEditorPage> self(this);
  for (const auto& then : std::exchange(afterText_, {})) {
    then();
    if (!self) return;
  }
}

void ChapterEditorPage::endFirstRead() {
  QPointer<ChapterEditorPage> self(this);
  textArrives();
  if (!self) return;
  firstReadEnded_ = true;
  // A waiter may close this page: run them from a copy, and stop if it did.
  for (const auto& then : std::exchange(afterFirstRead_, {})) {
    then();
    if (!self) return;
  }
}

QString ChapterEditorPage::text() const { return doc_->currentText(); }

void ChapterEditorPage::setText(const QString& text) { edit_->setPlainText(text); }

void ChapterEditorPage::followEditorDocument() {
  disconnect(contentsFollow_);
  contentsFollow_ = connect(edit_->document(), &QTextDocument::contentsChange, this, &ChapterEditorPage::onContentsChange);
}

void ChapterEditorPage::swapIn(const QString& text) {
  // A long chapter's first text is filled into a document on a worker when
  // its read ends, instead of holding the interface for tens of milliseconds.
  if (readingFirst_ && text.size() >= kTextMadeAside) {
    firstText_ = text;
    return;
  }
  firstText_.reset();
  swapping_ = true;
  edit_->setPlainText(text);
  edit_->setReadOnly(doc_->unreadable());
  swapping_ = false;
  refreshWordCount();
}

QCoro::Task<void> ChapterEditorPage::placeFirstText() {
  const QString text = *firstText_;
  QPointer<ChapterEditorPage> self(this);
  // Until here the page counts as not loaded: its area is still empty.
  const auto placed = qScopeGuard([self] {
    if (self) self->firstText_.reset();
  });
  const quint64 edits = editorEdits_;
  const EditorDocumentLook look = editorDocumentLook(edit_);
  QThread* home = thread();
  auto making = QtConcurrent::run([text, look, home] { return spacedTextDocument(text, look, home); });
  // The worker fills the document while the interface thread does what else
  // the first frame needs.
  textArrives();
  std::unique_ptr<QTextDocument> made(co_await std::move(making));
  if (!self) co_return;
  // Whatever reached the area meanwhile (a program edit, a text read again)
  // is newer than this text.
  if (editorEdits_ != edits) co_return;
  if (!made || doc_->currentText() != text) {
    swapIn(doc_->currentText());
    co_return;
  }
  adoptEditorDocument(edit_, made.release());
  followEditorDocument();
  edit_->setReadOnly(doc_->unreadable());
  refreshWordCount();
}

void ChapterEditorPage::onContentsChange(int position, int removed, int added) {
  ++editorEdits_;
  if (swapping_) return;
  QTextDocument* d = edit_->document();
  // The document's last block has no separator of its own: a change that
  // reaches it reports one unit more than the text holds.
  const int total = d->characterCount() - 1;
  const qsizetype old = doc_->currentText().size();
  if (position + added > total || position + removed > old) {
    doc_->setText(d->toPlainText());
  } else {
    doc_->applyChange(position, removed, documentText(d, position, added));
  }
  wordTimer_->start();
}

void ChapterEditorPage::refreshWordCount() {
  words_ = countWords(doc_->currentText());
  const QString count = QString::number(words_) + QStringLiteral(" 字");
  wordCount_->setText(count);
  statusCount_->setText(count);
}

void ChapterEditorPage::render() {
  const AppPalette p = AppPalette::of(this);
  const ChapterDocument& d = *doc_;
  // A chapter that could not be read is never saved: typing there would be
  // lost, so the page takes no keys.
  if (d.unreadable()) edit_->setReadOnly(true);
  conflictBanner_->setVisible(d.diskText().has_value());
  const auto& pending = d.pendingEdit();
  pendingStrip_->setVisible(pending.has_value());
  if (pending) {
    const QString name = pending->relativePath.section(u'/', -1);
    pendingText_->setText(fontMetrics().elidedText(
        QStringLiteral("AI 改了「") + name + QStringLiteral("」，确认后才会写进文件"), Qt::ElideRight,
        qMax(40, pendingText_->width())));
  }
  QString state;
  QString color = css(p.textSecondary);
  if (d.saving()) state = QStringLiteral("保存中…");
  else if (d.saveError()) {
    state = QStringLiteral("保存失败：") + *d.saveError();
    color = kDirtyRed;
  } else if (d.dirty()) state = QStringLiteral("未保存");
  else state = QStringLiteral("自动保存");
  statusText_->setText(fontMetrics().elidedText(state, Qt::ElideRight, 600));
  statusText_->setStyleSheet(QStringLiteral("color: %1;").arg(color));
  statusCheck_->setStyleSheet(d.dirty() ? QStringLiteral("color: %1;").arg(css(withAlpha(p.textSecondary, 0.5)))
                                        : QStringLiteral("color: %1;").arg(kCleanGreen));
  const QString buttonColor = d.saveError() ? kDirtyRed : d.dirty() ? css(p.accent) : css(p.textSecondary);
  const EditorIcon saveIcon = d.saving() ? EditorIcon::progress : d.saveError() ? EditorIcon::error : EditorIcon::save;
  saveButton_->setText(d.saving() ? QStringLiteral("保存中") : d.saveError() ? QStringLiteral("重试保存") : QStringLiteral("保存"));
  saveButton_->setIcon(editorIcon(saveIcon, QColor::fromString(buttonColor), 16, devicePixelRatioF()));
  saveButton_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; }").arg(buttonColor));
  if (wordCount_->text().isEmpty()) refreshWordCount();
  renderFindBar();
}

void ChapterEditorPage::showLoggedNotice(const QString& text) {
  lastNotice_ = text;
  logLine(kEditorLogPrefix, text);
  if (isVisible() && notice_) notice_(text);
}

void ChapterEditorPage::showEvent(QShowEvent* e) {
  ChapterEditorView::showEvent(e);
  edit_->setFocus();
}

// ---- keys and actions ------------------------------------------------------------

void ChapterEditorPage::keyPressEvent(QKeyEvent* e) {
  const bool command = hasCommand(e->modifiers()) && !(e->modifiers() & (Qt::ShiftModifier | Qt::AltModifier));
  if (command && e->key() == Qt::Key_S) saveCommand();
  else if (command && e->key() == Qt::Key_F) showFind();
  else if (command && e->key() == Qt::Key_H) showReplace();
  else if (e->key() == Qt::Key_Escape) closeFind();
  else {
    ChapterEditorView::keyPressEvent(e);
    return;
  }
  e->accept();
}

bool ChapterEditorPage::handleEditorKey(QKeyEvent* e) {
  const Qt::KeyboardModifiers m = e->modifiers();
  if ((m & (Qt::ShiftModifier | Qt::AltModifier)) || !hasCommand(m)) return false;
  switch (e->key()) {
    case Qt::Key_F: showFind(); return true;
    case Qt::Key_H: showReplace(); return true;
    case Qt::Key_B: runAction(QStringLiteral("bold")); return true;
    case Qt::Key_I: runAction(QStringLiteral("italic")); return true;
    case Qt::Key_K: runAction(QStringLiteral("link")); return true;
    default: return false;
  }
}

void ChapterEditorPage::runAction(const QString& id) {
  if (id == QStringLiteral("markdownPreview")) {
    previewMode_ = !previewMode_;
    if (previewMode_) {
      preview_->document()->setMarkdown(doc_->currentText());
      applyChapterPreviewStyles(preview_->document(), AppPalette::of(this), currentPreviewLook());
    }
    preview_->setVisible(previewMode_);
    edit_->setVisible(!previewMode_);
  } else if (id == QStringLiteral("bold")) {
    wrapSelection(QStringLiteral("**"));
  } else if (id == QStringLiteral("italic")) {
    wrapSelection(QStringLiteral("*"));
  } else if (id == QStringLiteral("link")) {
    spawnGuarded(insertMarkdownLink(), QStringLiteral("insert link"));
  } else if (id == QStringLiteral("undo")) {
    edit_->undo();
    doc_->markEdited();
  } else if (id == QStringLiteral("redo")) {
    edit_->redo();
    doc_->markEdited();
  } else if (id == QStringLiteral("search")) {
    toggleFind();
  } else if (id == QStringLiteral("replacePunctuation")) {
    spawnGuarded(convertPunctuation(), QStringLiteral("convert punctuation"));
  } else if (id == QStringLiteral("tidyManuscript")) {
    tidy();
  } else if (id == QStringLiteral("copyAll")) {
    copyWholeChapter();
  } else if (id == QStringLiteral("versionHistory")) {
    if (services_.openVersionHistory) spawnGuarded(openVersionHistory(), QStringLiteral("chapter version history"));
  } else if (id == QStringLiteral("aiWriting")) {
    generation_->toggleBox();
  } else if (id == QStringLiteral("rewritePolish") || id == QStringLiteral("rewritePlot")) {
    const QTextCursor c = edit_->textCursor();
    generation_->sendSelectionForRewrite(
        id == QStringLiteral("rewritePolish") ? SelectionRewriteKind::polish : SelectionRewriteKind::plot,
        c.selectionStart(), c.selectionEnd());
  } else {
    // An id no action answers to still counts as an edit, so the chapter
    // is saved rather than a change silently dropped.
    doc_->markEdited();
  }
}

void ChapterEditorPage::wrapSelection(const QString& marker) {
  QTextCursor c = edit_->textCursor();
  const int start = c.selectionStart();
  const QString selected = documentText(edit_->document(), start, c.selectionEnd() - start);
  c.insertText(marker + selected + marker);
  c.setPosition(start + int(marker.size() + selected.size()));
  edit_->setTextCursor(c);
  doc_->markEdited();
}

QCoro::Task<void> ChapterEditorPage::insertMarkdownLink() {
  QPointer<ChapterEditorPage> self(this);
  auto asking = askText(namePrompt(QStringLiteral("插入链接"), QString(), QStringLiteral("https://…")), this);
  const std::optional<QString> address = co_await std::move(asking);
  if (!self || !address) co_return;
  QTextCursor c = edit_->textCursor();
  const int start = c.selectionStart();
  const QString selected = documentText(edit_->document(), start, c.selectionEnd() - start);
  const TextEdit e = insertLink(selected, 0, selected.size(), *address);
  c.insertText(e.text);
  c.setPosition(start + int(e.caret));
  edit_->setTextCursor(c);
  doc_->markEdited();
}

void ChapterEditorPage::replaceWholeText(const QString& text) {
  const TextEdit e = wholeTextReplacement(text, edit_->textCursor().selectionStart());
  QTextCursor c(edit_->document());
  c.beginEditBlock();
  c.select(QTextCursor::Document);
  c.insertText(e.text);
  c.endEditBlock();
  c.setPosition(int(e.caret));
  edit_->setTextCursor(c);
  doc_->markEdited();
}

void ChapterEditorPage::tidy() {
  const TidyResult r = tidyManuscript(doc_->currentText());
  if (!r.changedAnything()) {
    showLoggedNotice(kAlreadyTidy);
    return;
  }
  replaceWholeText(r.text);
  showLoggedNotice(describeTidyResult(r));
}

void ChapterEditorPage::copyWholeChapter() {
  // The chapter as a document: its text and its closing line break.
  const QString all = doc_->currentText() + u'\n';
  QGuiApplication::clipboard()->setText(all);
  showLoggedNotice(QStringLiteral("全文已复制（%1 字）").arg(all.size()));
}

QCoro::Task<void> ChapterEditorPage::convertPunctuation() {
  QPointer<ChapterEditorPage> self(this);
  const QString before = doc_->currentText();
  auto asking = showPunctuationDialog(this, before);
  const std::optional<QString> result = co_await std::move(asking);
  if (!self || !result || *result == doc_->currentText()) co_return;
  replaceWholeText(*result);
  showLoggedNotice(QStringLiteral("已经把英文标点换成中文标点了。"));
}

void ChapterEditorPage::saveCommand() {
  auto run = [](QPointer<ChapterEditorPage> self) -> QCoro::Task<void> {
    auto saving = self->doc_->saveCommand();
    const QString notice = co_await std::move(saving);
    if (self && !notice.isEmpty()) self->showLoggedNotice(notice);
  };
  spawnGuarded(run(QPointer<ChapterEditorPage>(this)), QStringLiteral("save command"));
}

QCoro::Task<void> ChapterEditorPage::openVersionHistory() {
  QPointer<ChapterEditorPage> self(this);
  auto showing = services_.openVersionHistory(*this, in_.projectRoot);
  const std::optional<QString> restored = co_await std::move(showing);
  if (self && restored) showLoggedNotice(versionRestoredNotice());
}

QCoro::Task<void> ChapterEditorPage::saveNow() {
  auto loop = doc_->runSaveLoop();
  co_await std::move(loop);
}

QCoro::Task<void> ChapterEditorPage::closeTab() {
  auto flushing = doc_->flushBeforeClose();
  co_await std::move(flushing);
}

// ---- find and replace ------------------------------------------------------------

QList<qsizetype> ChapterEditorPage::matches() const {
  return findMatches(doc_->currentText() + u'\n', searchTermOf(findField_->text()));
}

void ChapterEditorPage::renderFindBar() {
  findBar_->setVisible(findOpen_);
  if (!findOpen_) return;
  const auto m = matches();
  const bool any = !m.isEmpty();
  prevButton_->setEnabled(any);
  nextButton_->setEnabled(any);
  replaceButton_->setEnabled(any);
  replaceAllButton_->setEnabled(any);
  countLabel_->setText(matchCounterText(currentMatch_, int(m.size())));
}

void ChapterEditorPage::showFind() {
  if (!findOpen_) {
    findOpen_ = true;
    currentMatch_ = -1;
  }
  renderFindBar();
  findField_->setFocus();
  findField_->selectAll();
}

void ChapterEditorPage::showReplace() {
  showFind();
  replaceField_->setFocus();
  replaceField_->selectAll();
}

void ChapterEditorPage::toggleFind() {
  if (findOpen_) closeFind();
  else showFind();
}

void ChapterEditorPage::closeFind() {
  if (!findOpen_) return;
  findOpen_ = false;
  currentMatch_ = -1;
  renderFindBar();
  edit_->setFocus();
}

void ChapterEditorPage::selectMatch(const QList<qsizetype>& m, int index) {
  const qsizetype len = searchTermOf(findField_->text()).size();
  QTextCursor c = edit_->textCursor();
  c.setPosition(int(m[index]));
  c.setPosition(int(m[index] + len), QTextCursor::KeepAnchor);
  edit_->setTextCursor(c);
  edit_->ensureCursorVisible();
  currentMatch_ = index;
  renderFindBar();
}

void ChapterEditorPage::nextMatch() {
  const auto m = matches();
  if (m.isEmpty()) return;
  const int next = currentMatch_ + 1;
  selectMatch(m, next >= m.size() ? 0 : next);
}

void ChapterEditorPage::previousMatch() {
  const auto m = matches();
  if (m.isEmpty()) return;
  const int prev = currentMatch_ - 1;
  selectMatch(m, prev < 0 ? int(m.size()) - 1 : prev);
}

void ChapterEditorPage::replaceCurrent() {
  const QString term = searchTermOf(findField_->text());
  const auto m = matches();
  if (term.isEmpty() || m.isEmpty()) return;
  QTextCursor c = edit_->textCursor();
  const int at = matchAtSelection(m, term.size(), c.selectionStart(), c.selectionEnd());
  if (at < 0) {
    nextMatch();
    return;
  }
  const QString replacement = replaceField_->text();
  c.setPosition(int(m[at]));
  c.setPosition(int(m[at] + term.size()), QTextCursor::KeepAnchor);
  c.insertText(replacement);
  const qsizetype end = m[at] + replacement.size();
  c.setPosition(int(end));
  edit_->setTextCursor(c);
  doc_->markEdited();
  const auto after = matches();
  const int next = matchAfter(after, end);
  if (next < 0) {
    currentMatch_ = -1;
    renderFindBar();
    return;
  }
  selectMatch(after, next);
}

void ChapterEditorPage::replaceAll() {
  const QString term = searchTermOf(findField_->text());
  const QString text = doc_->currentText() + u'\n';
  const auto m = findMatches(text, term);
  if (term.isEmpty() || m.isEmpty()) return;
  replaceWholeText(replaceAllMatches(text, m, term.size(), replaceField_->text()));
  currentMatch_ = -1;
  renderFindBar();
  showLoggedNotice(QStringLiteral("替换了 %1 处").arg(m.size()));
}

// ---- the chapter's pending AI edit -------------------------------------------------

void ChapterEditorPage::linkPendingEdit() {
  const auto& d = doc_->document();
  if (!in_.pendingEdits || in_.projectRoot.isEmpty() || !d) {
    doc_->setPendingEdit(std::nullopt);
    return;
  }
  QString path = QString(d->filePath).replace(u'\\', u'/');
  const QString root = QString(in_.projectRoot).replace(u'\\', u'/');
  if (path.startsWith(root)) path = path.mid(root.size());
  while (path.startsWith(u'/')) path.remove(0, 1);
  const std::optional<PendingEdit> found = in_.pendingEdits->findEdit(in_.projectRoot, path);
  const bool wasShown = doc_->pendingEdit().has_value();
  const bool same = found && doc_->pendingEdit() && found->relativePath == doc_->pendingEdit()->relativePath;
  if (!same) doc_->setPendingEdit(found);
  // Resolved elsewhere (the assistant's review): an accepted text came into
  // the document already; a clean page still looks at the disk once.
  if (wasShown && !found && !doc_->dirty())
    spawnGuarded(doc_->reloadIfChangedOnDisk(), QStringLiteral("reload chapter"));
}

QCoro::Task<void> ChapterEditorPage::reviewPendingEdit() {
  QPointer<ChapterEditorPage> self(this);
  const auto edit = doc_->pendingEdit();
  if (!edit || !services_.reviewPendingEdit) co_return;
  // One review at a time in the whole program (the assistant opens them
  // too): refused, the edit and its strip stay for later. The review would
  // answer "not accepted" at once, which reads as the writer keeping their
  // text and drops the strip.
  if (PendingEditReviewDialog::openCount() > 0) {
    showLoggedNotice(QStringLiteral("先处理完正在显示的那一份改动。"));
    co_return;
  }
  auto reviewing = services_.reviewPendingEdit(in_.projectRoot, *edit, this);
  const bool accepted = co_await std::move(reviewing);
  if (!self) co_return;
  auto resolving = resolvePendingEdit(accepted, edit->after);
  co_await std::move(resolving);
}

QCoro::Task<void> ChapterEditorPage::discardPendingEdit() {
  QPointer<ChapterEditorPage> self(this);
  const auto edit = doc_->pendingEdit();
  if (!edit || !in_.pendingEdits) co_return;
  auto removing = in_.pendingEdits->remove(in_.projectRoot, edit->relativePath);
  co_await std::move(removing);
  if (!self) co_return;
  auto resolving = resolvePendingEdit(false);
  co_await std::move(resolving);
}

QCoro::Task<void> ChapterEditorPage::resolvePendingEdit(bool accepted, std::optional<QString> aiText) {
  QPointer<ChapterEditorPage> self(this);
  doc_->setPendingEdit(std::nullopt);
  // An accepted (or edited and kept) text came into this page's document
  // through the landing, as one undoable edit; the writer's unsaved typing
  // landed before it. Nothing is read back from disk here, so nothing typed
  // is dropped.
  if (accepted && services_.filesSignal) services_.filesSignal->bump();
  if (!self) co_return;
  // The dialog also writes when the writer kept their side with edits, or
  // changed the AI side first: only the AI's own text is called the AI's.
  if (!accepted) {
    if (doc_->dirty()) doc_->requestSave();
    showLoggedNotice(QStringLiteral("保留了你原来的内容。"));
  }
  else if (aiText && doc_->currentText() == *aiText)
    showLoggedNotice(QStringLiteral("已替换成 AI 的版本。"));
  else
    showLoggedNotice(QStringLiteral("已写入你在对照里确认的版本。"));
}

std::function<QCoro::Task<VoidResult>(QString root, QString relativePath, QString text)> versionRestoreWrite(
    ProgramTextLanding land) {
  return [land](QString root, QString relativePath, QString text) -> QCoro::Task<VoidResult> {
    if (!land) co_return VoidResult::failure(MutationError(QStringLiteral("没有可用的文档服务")));
    auto landing = land({std::move(root), std::move(relativePath), std::move(text),
                         QString::fromUtf8(VersionHistoryView::kRestoreReason), std::nullopt});
    const MutationResult<QString> landed = co_await std::move(landing);
    if (const MutationError* e = landed.errorOrNull()) co_return VoidResult::failure(*e);
    co_return VoidResult::success();
  };
}

ChapterEditorFactory chapterEditorFactory(ChapterPageServices services) {
  return [services](const ChapterEditorInputs& inputs, QWidget* parent) -> ChapterEditorView* {
    return new ChapterEditorPage(inputs, services, parent);
  };
}

}  // namespace pnd
