#include "writing/ui/chapter_editor_page.h"
#include "writing/ui/eliding_label.h"

#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include "core/error_hooks.h"
#include "core/log.h"
#include "core/text_measures.h"
#include "projects/workspace/pending_edits_store.h"
#include "projects/ui/version_history_dialog.h"
#include "shell/app_palette.h"
#include "shell/workspace/app_commands.h"
#include "writing/manuscript_store.h"
#include "writing/manuscript_text.h"
#include "writing/open_chapters.h"
#include "shell/ui/theme_controller.h"
#include "writing/ui/pipeline/chapter_generation_panel.h"
#include "writing/ui/punctuation_dialog.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QScopeGuard>
#include <QCoro/QCoroFuture>
#include <QTextBrowser>
#include <QtConcurrent/QtConcurrentRun>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

namespace pnd {

namespace {

// The margins of the text area and about five lines of the chapter.
constexpr int kTextAreaMinHeight = 64 + 140;

constexpr int kWordCountDelayMs = 250;
const QString kDirtyRed = qcolor(StatusColors::error).name();
const QString kCleanGreen = qcolor(StatusColors::positive).name();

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
  // Ctrl+Y redoes here as it does in every writing program the writers come
  // from; the toolkit binds it only on some platforms (Ctrl+Shift+Z stays).
  // Held down it repeats, like Ctrl+Z.
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if (e->key() == Qt::Key_Y && (mods == Qt::ControlModifier || mods == Qt::MetaModifier)) {
    if (!isReadOnly()) redo();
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
  // The file is read while the bars and the area below are built, and a
  // long chapter's document is made on the reading thread right after.
  if (opened.fresh) doc_->readAhead(in_.document, firstDocumentMaker());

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
    setSheetIfChanged(area, QStringLiteral("#editor-text-area { background: %1; }").arg(cssColor(t.surface)));
    const std::optional<QString> family = editorFontFamily();
    QString familyRule;
    if (family && !family->isEmpty()) {
      QString quoted = *family;
      quoted.remove(u'"').remove(u'\\');
      familyRule = QStringLiteral("font-family: \"%1\"; ").arg(quoted);
    }
    setSheetIfChanged(edit_, QStringLiteral("QPlainTextEdit { background: transparent; color: %1; font-size: %3px; "
                                            "%4selection-background-color: %2; }")
                                 .arg(cssColor(t.textPrimary), cssColor(withAlpha(t.accent, 0.28)))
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
  statusRow->addWidget(plainLabel(QStringLiteral("✎"), status));
  statusCount_ = plainLabel(QString(), status);
  statusRow->addWidget(statusCount_);
  statusRow->addWidget(plainLabel(QStringLiteral("·"), status));
  // A long failure is cut in its middle (its cause is at the end), the
  // whole of it in the tooltip.
  statusText_ = new ElidingLabel(status);
  statusText_->setElideMode(Qt::ElideMiddle, true);
  statusText_->setObjectName(QStringLiteral("editor-save-state"));
  statusRow->addWidget(statusText_);
  statusCheck_ = plainLabel(QStringLiteral("✓"), status);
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
    textArrived_.passed = true;
    firstReadEnded_.passed = true;
  }
  // The save state is drawn in the theme's colours: again after a switch.
  followTheme(this, [this] { render(); });
}

ChapterEditorPage::~ChapterEditorPage() {
  // The notice sink may outlive the page; the teardown save does not need it.
  chapters_->release(doc_, notice_ ? notice_ : [](const QString& t) { logLine(kEditorLogPrefix, t); });
}

// ---- state and drawing -------------------------------------------------------------

bool ChapterEditorPage::loaded() const { return doc_->document().has_value() && !firstText_; }

void ChapterEditorPage::waitFor(Moment& moment, std::function<void()> then) {
  if (moment.passed) then();
  else moment.waiting.push_back(std::move(then));
}

bool ChapterEditorPage::pass(Moment& moment) {
  if (moment.passed) return true;
  moment.passed = true;
  // A waiter may close this page: run them from a copy, and stop if it did.
  QPointer<ChapterEditorPage> self(this);
  for (const auto& then : std::exchange(moment.waiting, {})) {
    then();
    if (!self) return false;
  }
  return true;
}

void ChapterEditorPage::whenFirstReadEnds(std::function<void()> then) { waitFor(firstReadEnded_, std::move(then)); }

void ChapterEditorPage::whenTextArrives(std::function<void()> then) { waitFor(textArrived_, std::move(then)); }

void ChapterEditorPage::endFirstRead() {
  if (pass(textArrived_)) pass(firstReadEnded_);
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

ChapterTextHook ChapterEditorPage::firstDocumentMaker() {
  auto promise = std::make_shared<QPromise<std::shared_ptr<MadeEditorDocument>>>();
  promise->start();
  firstMade_ = promise->future();
  // A hook never called (a reader that cannot, a read that failed) leaves
  // the future cancelled without a document.
  return [promise, home = thread()](const QString& text) {
    if (text.size() >= kTextMadeAside)
      promise->addResult(std::make_shared<MadeEditorDocument>(text, chapterTextDocument(text, home, false)));
    promise->finish();
  };
}

QCoro::Task<void> ChapterEditorPage::placeFirstText() {
  const QString text = *firstText_;
  QPointer<ChapterEditorPage> self(this);
  // Until here the page counts as not loaded: its area is still empty.
  const auto placed = qScopeGuard([self] {
    if (self) self->firstText_.reset();
  });
  const quint64 edits = editorEdits_;
  QThread* home = thread();
  QFuture<std::shared_ptr<MadeEditorDocument>> early = std::exchange(firstMade_, {});
  // The document is being made on the reading thread while the interface
  // thread does what else the first frame needs.
  if (!pass(textArrived_) || !self) co_return;
  refreshWordCount();
  std::shared_ptr<MadeEditorDocument> made;
  if (early.isValid()) {
    co_await QFuture<void>(early);
    if (!self) co_return;
    if (early.resultCount() > 0) made = early.result();
  }
  if (!made || made->text() != text) {
    // The reader could not make it: a worker does.
    const bool layOutBlocks = !edit_->isVisible();
    auto making = QtConcurrent::run([text, home, layOutBlocks] {
      return std::make_shared<MadeEditorDocument>(text, chapterTextDocument(text, home, layOutBlocks));
    });
    made = co_await std::move(making);
    if (!self) co_return;
  }
  // Whatever reached the area meanwhile (a program edit, a text read again)
  // is newer than this text.
  if (editorEdits_ != edits) co_return;
  if (!made->made() || doc_->currentText() != text) {
    swapIn(doc_->currentText());
    co_return;
  }
  adoptEditorDocument(edit_, made->take());
  followEditorDocument();
  edit_->setReadOnly(doc_->unreadable());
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
    pendingText_->setFullText(waitingVersions_ >= 2
                                  ? QStringLiteral("「") + name +
                                        QStringLiteral("」有两份版本在等你：AI 的改动和云同步带来的新版本，一份一份对照确认")
                              : pending->fromSync()
                                  ? QStringLiteral("云同步带来的新版本「") + name + QStringLiteral("」，确认后才会替换正文")
                                  : QStringLiteral("AI 改了「") + name + QStringLiteral("」，确认后才会写进文件"));
  }
  if (pending) {
    if (auto* discard = pendingStrip_->findChild<QPushButton*>(QStringLiteral("pending-ai-edit-discard")))
      discard->setToolTip(pending->fromSync() ? QStringLiteral("保留这台电脑的版本，下次同步会传上去")
                                              : QStringLiteral("不要 AI 的这份改动，正文保持现在的样子"));
  }
  showAcceptEverySyncEdit();
  QString state;
  QString color = cssColor(p.textSecondary);
  if (d.saving()) state = QStringLiteral("保存中…");
  else if (d.saveError()) {
    state = QStringLiteral("保存失败：") + *d.saveError();
    color = kDirtyRed;
  } else if (d.dirty()) state = QStringLiteral("未保存");
  else state = QStringLiteral("自动保存");
  const QString checkColor = d.dirty() ? cssColor(withAlpha(p.textSecondary, 0.5)) : QString(kCleanGreen);
  const QString buttonColor = d.saveError() ? kDirtyRed : d.dirty() ? cssColor(p.accent) : cssColor(p.textSecondary);
  const EditorIcon saveIcon = d.saving() ? EditorIcon::progress : d.saveError() ? EditorIcon::error : EditorIcon::save;
  const QString& shownState = state;
  // Every key typed comes here; a style sheet set again polishes its widget
  // again even when it is the same, and the icon would be drawn anew: only
  // what changed is set.
  const QStringList look{shownState, color, checkColor, buttonColor, QString::number(int(saveIcon)),
                         QString::number(devicePixelRatioF())};
  if (look != shownStatusLook_) {
    shownStatusLook_ = look;
    statusText_->setFullText(shownState);
    statusText_->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    statusCheck_->setStyleSheet(QStringLiteral("color: %1;").arg(checkColor));
    saveButton_->setText(d.saving() ? QStringLiteral("保存中") : d.saveError() ? QStringLiteral("重试保存") : QStringLiteral("保存"));
    saveButton_->setIcon(editorIcon(saveIcon, QColor::fromString(buttonColor), 16, devicePixelRatioF()));
    saveButton_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; }").arg(buttonColor));
  }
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

QCoro::Task<VoidResult> ChapterEditorPage::takeProgramText(QString text, QString reason) {
  const QString root = in_.projectRoot;
  const QString relativePath = QDir(root).relativeFilePath(document().filePath);
  auto landing = chapters_->land({root, relativePath, std::move(text), std::move(reason), std::nullopt, std::nullopt});
  const MutationResult<QString> landed = co_await std::move(landing);
  if (const MutationError* e = landed.errorOrNull()) co_return VoidResult::failure(*e);
  co_return VoidResult::success();
}

QCoro::Task<void> ChapterEditorPage::closeTab() {
  auto flushing = doc_->flushBeforeClose();
  co_await std::move(flushing);
}

std::function<QCoro::Task<VoidResult>(QString root, QString relativePath, QString text)> versionRestoreWrite(
    ProgramTextLanding land) {
  return [land](QString root, QString relativePath, QString text) -> QCoro::Task<VoidResult> {
    if (!land) co_return VoidResult::failure(MutationError(QStringLiteral("没有可用的文档服务")));
    auto landing = land({std::move(root), std::move(relativePath), std::move(text),
                         QString::fromUtf8(VersionHistoryView::kRestoreReason), std::nullopt, std::nullopt});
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
