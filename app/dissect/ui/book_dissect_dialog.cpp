/*
 * Runs one dialog that takes a reader from a book title or a TXT file to a generated outline. A
 * search fills the hits, opening a hit or loading a TXT fills the book, ticked chapters are frozen
 * into a batch, and the batch becomes one model request. The public methods change fields and then
 * call render(), which derives the widgets' state from those fields. Long work happens in
 * coroutines, which after their waits check that the dialog still exists and is open before they
 * write to it. search() and runDissection() also share a run counter, so a late answer cannot
 * overwrite a newer run.
 */
#include "dissect/ui/book_dissect_dialog.h"

#include "assistant/ui/lists/list_widgets.h"
#include "core/error_hooks.h"
#include "core/text.h"
#include "dissect/dissect_error.h"
#include "dissect/ui/chapter_pick_list.h"
#include "dissect/ui/dissect_widgets.h"
#include "dissect/worker.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/file_pickers.h"
#include "tools/quick_tool.h"
#include "tools/ui/quick_tool_skill_picker.h"
#include "tools/ui/tool_widgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

// Handed to selection_ as its limit notice. The 20 is spelled out here, in howTo and in two-way
// batchCost_ text, so a changed limit means editing each of these strings.
const QString kDissectLimitNotice = QStringLiteral("一次最多拆 20 章 —— 先把不拆的取消掉再勾。");

// Returns the label it was given, so a label can be created, named and set to wrap in one
// expression.
QLabel* wrapped(QLabel* l, const QString& key) {
  l->setObjectName(key);
  l->setWordWrap(true);
  return l;
}

}  // namespace

// Builds the widgets of all steps once; later steps only change text, visibility and the current
// page. The deps parameter is moved into deps_ first, so the body has to read deps_ and not deps.
BookDissectDialog::BookDissectDialog(BookDissectDeps deps, AppDialog* dialog, QWidget* parent)
    : QFrame(parent), deps_(std::move(deps)), selection_(kDissectLimitNotice) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  frame_ = new ToolDialogFrame(QStringLiteral("quick-tool-dialog-book-dissect"), Glyph::book, QStringLiteral("小说拆解"),
                               QStringLiteral("quick-tool-dialog-close-book-dissect"), dialog, this);
  frame_->setFixedWidth(720 + 40);
  frame_->setHeaderExtra(
      new QuickToolSkillPicker(QuickTool::bookDissect, [this](QString t) { frame_->notice(t); }, frame_));
  outer->addWidget(frame_);
  // The header's × is disabled while work is under way (the 取消 below
  // always closes).
  headerClose_ = frame_->findChild<QToolButton*>(QStringLiteral("quick-tool-dialog-close-book-dissect-x"));
  // The lookup above depends on the close key given to the frame plus "-x". After this rename the
  // button can only be found under the new name. A null result is tolerated here and in render().
  if (headerClose_) headerClose_->setObjectName(QStringLiteral("dissect-header-close"));
  auto* body = new QWidget(frame_);
  body->setFixedHeight(windowSpan(parent, false, 190, 400, 520));
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  QLabel* intro = mutedLabel(
      QStringLiteral("输入书名搜网络小说，或上传 TXT，勾几章就能拆出这几章的章节细纲和一份世界观。"), body);
  intro->setWordWrap(true);
  col->addWidget(intro);

  SearchRow row = searchRow(QStringLiteral("dissect-keyword"), QStringLiteral("dissect-clear"),
                            QStringLiteral("dissect-search"), body);
  keyword_ = row.field;
  clear_ = row.clear;
  searchButton_ = row.search;
  upload_ = listButton(QStringLiteral("⇪ 上传 TXT"), QStringLiteral("dissect-upload"), ButtonLook::tonal, row.widget);
  row.row->insertWidget(2, upload_);
  // Typing changes no field of the dialog, but the clear button is shown only for text that is not
  // blank, so each edit renders again.
  connect(keyword_, &QLineEdit::textChanged, this, [this] { render(); });
  connect(keyword_, &QLineEdit::returnPressed, this, [this] { spawnGuarded(search(), QStringLiteral("dissect search")); });
  // Clearing the field already renders through textChanged, but at that moment the old error is
  // still set. The render() at the end is the one that takes the error line away.
  connect(clear_, &QPushButton::clicked, this, [this] {
    keyword_->clear();
    searchError_.reset();
    render();
  });
  connect(searchButton_, &QPushButton::clicked, this, [this] { spawnGuarded(search(), QStringLiteral("dissect search")); });
  connect(upload_, &QPushButton::clicked, this, [this] { spawnGuarded(uploadTxt(), QStringLiteral("dissect upload")); });
  col->addWidget(row.widget);

  auto* noticeBox = new QWidget(body);
  notices_ = new QVBoxLayout(noticeBox);
  notices_->setContentsMargins(0, 0, 0, 0);
  notices_->setSpacing(2);
  noticeBox->hide();
  col->addWidget(noticeBox);
  searchErrorLine_ = errorLine(QStringLiteral("dissect-error"), body);
  col->addWidget(searchErrorLine_);
  chaptersErrorLine_ = errorLine(QStringLiteral("dissect-chapters-error"), body);
  col->addWidget(chaptersErrorLine_);

  // render() selects a page by its widget pointer and not by index, so the order in which pages
  // are added here carries no meaning.
  views_ = new QStackedWidget(body);
  // hint
  hintView_ = new QWidget;
  auto* hintCol = new QVBoxLayout(hintView_);
  QWidget* hint = hintPanel(QStringLiteral("dissect-hint"), QStringLiteral("🔍"), QStringLiteral("输入书名搜索，或上传 TXT 自动识别章节"),
                            QStringLiteral("搜不到就上传 TXT —— 一样能拆，而且不依赖网站。"), hintView_);
  hintCol->addWidget(hint, 1);
  // Shares the hint page with the hint panel. render() shows one or the other, depending on
  // searching_.
  searchingLine_ = mutedLabel(QStringLiteral("正在联网搜索公开书源中"), hintView_);
  searchingLine_->setObjectName(QStringLiteral("dissect-searching"));
  searchingLine_->setAlignment(Qt::AlignCenter);
  hintCol->addWidget(searchingLine_, 1);
  views_->addWidget(hintView_);
  // results
  resultsView_ = new QWidget;
  auto* resultsCol = new QVBoxLayout(resultsView_);
  resultsCol->setContentsMargins(0, 0, 0, 0);
  resultCount_ = plainLabel(QString(), resultsView_);
  resultCount_->setObjectName(QStringLiteral("dissect-result-count"));
  resultsCol->addWidget(resultCount_);
  QVBoxLayout* hitColumn = nullptr;
  resultsCol->addWidget(scrollPage(resultsView_, &hitColumn, QStringLiteral("dissect-result-list")), 1);
  hitList_ = hitColumn;
  views_->addWidget(resultsView_);
  // chapters
  chaptersView_ = new QWidget;
  auto* chaptersCol = new QVBoxLayout(chaptersView_);
  chaptersCol->setContentsMargins(0, 0, 0, 0);
  // Shares the chapters page with bookBox_. The two are never visible together, since bookBox_
  // needs loadingChapters_ to be false.
  loadingLine_ = mutedLabel(QStringLiteral("正在取目录…"), chaptersView_);
  loadingLine_->setObjectName(QStringLiteral("dissect-loading"));
  loadingLine_->setAlignment(Qt::AlignCenter);
  chaptersCol->addWidget(loadingLine_, 1);
  bookBox_ = new QWidget(chaptersView_);
  auto* bookCol = new QVBoxLayout(bookBox_);
  bookCol->setContentsMargins(0, 0, 0, 0);
  bookCol->setSpacing(6);
  bookTitle_ = wrapped(plainLabel(QString(), bookBox_), QStringLiteral("dissect-book-title"));
  bookTitle_->setProperty("pndWeight", QStringLiteral("600"));
  bookCol->addWidget(bookTitle_);
  QLabel* howTo = mutedLabel(QStringLiteral("勾选要拆的章（一次最多 20 章）：点一行就是勾上 / 取消；鼠标按住往下拖、触摸先长按再拖，可以一路刷过去。正文不显示、也不保存。"), bookBox_);
  howTo->setWordWrap(true);
  bookCol->addWidget(howTo);
  checkNotice_ = noticeLine(QStringLiteral("dissect-check-notice"), bookBox_);
  bookCol->addWidget(checkNotice_);
  // The list works directly on this dialog's selection_ through the pointer and keeps no ticks of
  // its own. Whoever resets selection_ must therefore have the list redrawn, through setTitles()
  // or setLocked().
  chapterList_ = new ChapterPickList(QStringLiteral("dissect-chapter-list"), QStringLiteral("dissect-chapter-"),
                                     QStringLiteral("dissect-chapter-check-"), &selection_, bookBox_);
  // Each tick renders again to update the count on the button and the limit notice. This does not
  // loop, because render() calls setLocked(), which redraws the boxes without calling onChanged.
  chapterList_->onChanged = [this] { render(); };
  bookCol->addWidget(chapterList_, 1);
  auto* action = new QHBoxLayout;
  generate_ = listButton(QString(), QStringLiteral("dissect-generate-batch"), ButtonLook::filled, bookBox_);
  connect(generate_, &QPushButton::clicked, this, [this] { spawnGuarded(startDissection(), QStringLiteral("dissect run")); });
  action->addWidget(generate_);
  batchCost_ = wrapped(mutedLabel(QString(), bookBox_), QStringLiteral("dissect-batch-cost"));
  action->addWidget(batchCost_, 1);
  bookCol->addLayout(action);
  chaptersCol->addWidget(bookBox_, 1);
  views_->addWidget(chaptersView_);
  // outline
  outlineView_ = new QWidget;
  outlineView_->setObjectName(QStringLiteral("dissect-outline"));
  auto* outlineCol = new QVBoxLayout(outlineView_);
  outlineCol->setContentsMargins(0, 0, 0, 0);
  outlineCol->setSpacing(6);
  auto* outlineHead = new QHBoxLayout;
  outlineTitle_ = plainLabel(QString(), outlineView_);
  outlineTitle_->setObjectName(QStringLiteral("dissect-outline-title"));
  outlineTitle_->setProperty("pndWeight", QStringLiteral("600"));
  outlineHead->addWidget(outlineTitle_, 1);
  copy_ = listButton(QStringLiteral("复制全部"), QStringLiteral("dissect-copy"), ButtonLook::text, outlineView_);
  connect(copy_, &QPushButton::clicked, this, [this] { copyAll(); });
  outlineHead->addWidget(copy_);
  regenerateButton_ = listButton(QStringLiteral("重新生成"), QStringLiteral("dissect-regenerate"), ButtonLook::tonal, outlineView_);
  connect(regenerateButton_, &QPushButton::clicked, this, [this] { spawnGuarded(regenerate(), QStringLiteral("dissect rerun")); });
  outlineHead->addWidget(regenerateButton_);
  outlineCol->addLayout(outlineHead);
  generating_ = wrapped(mutedLabel(QString(), outlineView_), QStringLiteral("dissect-generating"));
  outlineCol->addWidget(generating_);
  summary_ = wrapped(mutedLabel(QString(), outlineView_), QStringLiteral("dissect-batch-summary"));
  outlineCol->addWidget(summary_);
  truncatedLine_ = wrapped(mutedLabel(QString(), outlineView_), QStringLiteral("dissect-truncated"));
  outlineCol->addWidget(truncatedLine_);
  puaLine_ = noticeLine(QStringLiteral("dissect-pua-note"), outlineView_);
  outlineCol->addWidget(puaLine_);
  runErrorLine_ = errorLine(QStringLiteral("dissect-outline-error"), outlineView_);
  outlineCol->addWidget(runErrorLine_);
  answer_ = new QPlainTextEdit(outlineView_);
  answer_->setObjectName(QStringLiteral("dissect-outline-answer"));
  answer_->setReadOnly(true);
  outlineCol->addWidget(answer_, 1);
  views_->addWidget(outlineView_);
  col->addWidget(views_, 1);
  frame_->body()->addWidget(body, 1);

  back_ = listButton(QStringLiteral("← 返回"), QStringLiteral("dissect-back"), ButtonLook::text, frame_);
  connect(back_, &QPushButton::clicked, this, [this] { goBack(); });
  frame_->footer()->insertWidget(0, back_);
  frame_->closeButton()->setText(QStringLiteral("取消"));
  // Must stay last: render() uses nearly every widget pointer set above, and those members have no
  // initial value in the header.
  render();
}

// Aborts a model request that is still running. A coroutine waiting at that moment later finds its
// QPointer null and returns without touching the members.
BookDissectDialog::~BookDissectDialog() { requests_.cancel(); }

// Sizes the selection for the current book_, or for zero chapters without one, and drops the batch
// and what was made from it. Since the size comes from book_, a caller changing the book must
// assign or reset book_ first.
void BookDissectDialog::clearChapterSelection() {
  selection_.reset(book_ ? int(book_->chapters.size()) : 0);
  batch_.clear();
  stats_.clear();
  result_.reset();
  runError_.reset();
}

QCoro::Task<void> BookDissectDialog::search() {
  if (searching_ || dissecting_) co_return;
  const QString keyword = trimmed(keyword_->text());
  // An empty or blank keyword only sets the error line. Earlier hits and an open book stay as they
  // were, because nothing has been reset yet.
  if (keyword.isEmpty()) {
    searchError_ = QStringLiteral("先输入书名再搜 —— 空着搜是白跑一趟。");
    render();
    co_return;
  }
  // Remembers which run this is. search() and runDissection() both raise the counter, so if it is
  // 4 here and 5 after the wait, something newer has started and this answer is dropped.
  const int token = ++runCounter_;
  searching_ = true;
  searchError_.reset();
  notices_text_.clear();
  hits_.clear();
  // Reset before clearChapterSelection(), which reads book_ for its size and so sets the selection
  // to zero chapters.
  book_.reset();
  clearChapterSelection();
  step_ = DissectStep::hint;
  render();
  // No site to ask: one line saying so and what to do, not a "nothing
  // found" for a search that never ran.
  if (noWebNovelSiteConfigured(deps_.sources)) {
    searching_ = false;
    notices_text_ = {noWebNovelSiteLine(QStringLiteral("直接上传 TXT（一样能拆）"))};
    render();
    co_return;
  }
  // Created on the first search that gets this far and kept for later ones. openHit() asks the
  // same object for the source that a hit names.
  if (!sources_) sources_ = std::make_unique<WebNovelSources>(deps_.sources);
  QPointer<BookDissectDialog> alive(this);
  std::exception_ptr failure;
  WebNovelSearchResult result;
  try {
    auto searching = sources_->search(keyword);
    result = co_await std::move(searching);
  } catch (...) {
    // The exception is only stored here. It is turned into text below, after the check that the
    // dialog is still there to show it.
    failure = std::current_exception();
  }
  // The order counts: alive is tested first, because frame_ and runCounter_ are members and may be
  // read only while the dialog exists.
  if (!alive || !frame_->isOpen() || token != runCounter_) co_return;
  searching_ = false;
  if (failure) {
    searchError_ = dissectErrorText(failure);
  } else {
    hits_ = result.hits;
    // Notices are taken over even when there are no hits, so they can appear together with the
    // "nothing found" line.
    notices_text_ = result.notices;
    step_ = hits_.isEmpty() ? DissectStep::hint : DissectStep::results;
    if (hits_.isEmpty())
      searchError_ = QStringLiteral("没搜到「") + keyword + QStringLiteral("」—— 换个说法再试，或者直接上传 TXT（一样能拆）。");
  }
  render();
}

// Fetches the chapter list of one hit and makes it the open book. On failure step_ is left alone,
// so the user stays on the results with an error line above them.
QCoro::Task<void> BookDissectDialog::openHit(int index) {
  if (loadingChapters_ || dissecting_ || index < 0 || index >= hits_.size()) co_return;
  // Copied, because hits_ is a member that may change or vanish while the chapter list is being
  // fetched.
  const WebNovelHit hit = hits_[index];
  const std::shared_ptr<WebNovelSource> source = sources_ ? sources_->sourceNamed(hit.sourceName) : nullptr;
  if (!source) {
    chaptersError_ = QStringLiteral("这个来源这次没启用（") + hit.sourceName + QStringLiteral("），换一本试试。");
    render();
    co_return;
  }
  loadingChapters_ = true;
  chaptersError_.reset();
  clearChapterSelection();
  render();
  QPointer<BookDissectDialog> alive(this);
  std::exception_ptr failure;
  QList<WebNovelChapterRef> chapters;
  try {
    auto listing = source->chapters(hit);
    chapters = co_await std::move(listing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive || !frame_->isOpen()) co_return;
  loadingChapters_ = false;
  if (failure) {
    chaptersError_ = dissectErrorText(failure);
  } else {
    DissectBook book{hit.title, hit.sourceName, chapters, {}};
    // Captures the source and the chapter list by value, so fetching needs nothing from the
    // dialog. A lambda coroutine reads its captures through the closure object, so the function
    // must outlive the tasks it returns; the copy of the book held in runDissection() provides
    // that.
    book.fetch = [source, chapters](int i) -> QCoro::Task<QString> {
      auto fetching = source->chapterText(chapters.value(i));
      co_return co_await std::move(fetching);
    };
    book_ = std::move(book);
    // The second clearing in this method: the first dropped the old state before the wait, this
    // one sizes the selection for the new book. It has to precede setTitles(), which draws its
    // boxes from selection_.
    clearChapterSelection();
    QStringList titles;
    for (const WebNovelChapterRef& c : chapters) titles << c.title;
    chapterList_->setTitles(titles);
    step_ = DissectStep::chapters;
  }
  render();
}

QCoro::Task<void> BookDissectDialog::uploadTxt() {
  if (loadingChapters_ || dissecting_) co_return;
  // Set before the picker opens, so the dialog counts as busy while the user chooses a file. Each
  // way out has to clear it again: the cancelled case below does so itself, otherwise loadTxt()
  // does.
  loadingChapters_ = true;
  chaptersError_.reset();
  render();
  std::optional<QString> path;
  // A picker supplied in deps_ replaces the shared one. Both give an optional path, so the check
  // below treats a cancelled choice and a blank path alike.
  if (deps_.pickTxt) {
    path = deps_.pickTxt(this);
  } else {
    PickerRequest request;
    request.purpose = PickerPurpose::bookDissect;
    request.title = QStringLiteral("选择小说 TXT（一本或一卷都行）");
    request.filters = {{QStringLiteral("TXT 文本"), {QStringLiteral("txt")}}};
    path = pickOpenFile(request, this);
  }
  if (!path || trimmed(*path).isEmpty()) {
    loadingChapters_ = false;
    render();
    co_return;
  }
  auto loading = loadTxt(*path);
  co_await std::move(loading);
}

// Can be called directly with a path as well as from uploadTxt(). It must not refuse when
// loadingChapters_ is already true, because uploadTxt() arrives here with the flag set.
QCoro::Task<void> BookDissectDialog::loadTxt(QString path) {
  loadingChapters_ = true;
  chaptersError_.reset();
  render();
  QPointer<BookDissectDialog> alive(this);
  std::exception_ptr failure;
  TxtBook txt;
  try {
    // readTxtBook() blocks, so it goes to a worker. The lambda takes a copy of the path and no
    // pointer to the dialog, which may be closed in the meantime.
    auto reading = onWorker([path] { return readTxtBook(path); });
    txt = co_await std::move(reading);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive || !frame_->isOpen()) co_return;
  loadingChapters_ = false;
  if (failure) {
    chaptersError_ = dissectErrorText(failure);
    render();
    co_return;
  }
  // Reached only on success; a failed read returned above with hits and any open book intact. With
  // hits_ empty, going back from the chapters leads to the hint page and not to results of an
  // earlier search.
  hits_.clear();
  searchError_.reset();
  notices_text_ = {txtUploadNotice(txt)};
  book_ = dissectBookFromTxt(txt);
  clearChapterSelection();
  QStringList titles;
  for (const WebNovelChapterRef& c : book_->chapters) titles << c.title;
  chapterList_->setTitles(titles);
  step_ = DissectStep::chapters;
  render();
}

QCoro::Task<void> BookDissectDialog::startDissection() {
  if (dissecting_ || selection_.size() == 0) co_return;
  // Freezes the ticked chapter indexes. The run, the outline title and regenerate() read batch_,
  // so later changes to the ticks do not alter what an existing result refers to.
  batch_ = selection_.sorted();
  selection_.clearNotice();
  stats_.clear();
  result_.reset();
  runError_.reset();
  step_ = DissectStep::outline;
  auto running = runDissection();
  co_await std::move(running);
}

// Repeats the run with the same batch_, not with the current ticks. The old result and statistics
// are dropped first, so a failed repeat does not bring them back.
QCoro::Task<void> BookDissectDialog::regenerate() {
  if (dissecting_ || batch_.isEmpty()) co_return;
  stats_.clear();
  result_.reset();
  runError_.reset();
  auto running = runDissection();
  co_await std::move(running);
}

// Fetches the batch's chapters one after another, cuts each to a shared cap, and sends them in one
// request. Statistics and reply stay in locals until the request has succeeded, so the fields hold
// either a complete result or none.
QCoro::Task<void> BookDissectDialog::runDissection() {
  if (!book_ || batch_.isEmpty()) co_return;
  const int token = ++runCounter_;
  // The book and the batch are copied into the coroutine, so the loop below does not depend on
  // members while it waits.
  const DissectBook book = *book_;
  const QList<int> batch = batch_;
  const int n = int(batch.size());
  // The cap depends on how many chapters share the request. render() computes it again from batch_
  // to word the truncation line, so both places must use the same count.
  const int cap = dissectChapterCap(n);
  dissecting_ = true;
  step_ = DissectStep::outline;
  render();
  // Title of the novel open in the panel, or an empty string when there is none.
  const QString myBook = trimmed(deps_.title.value_or(QString()));
  QPointer<BookDissectDialog> alive(this);
  std::exception_ptr failure;
  QList<DissectChapterStats> stats;
  QString reply;
  try {
    QList<DissectChapterMaterial> materials;
    // One failed fetch throws out of the loop, so the whole run fails and no model request is made
    // for a partial batch.
    for (int p = 0; p < n; ++p) {
      auto fetching = book.fetch(batch[p]);
      const QString text = co_await std::move(fetching);
      // The number passed is the position in the batch, not in the book: for ticked indexes 4 and
      // 9 the chapters are numbered 1 and 2. Titles and text are still looked up by the book
      // index.
      auto [material, stat] = dissectMaterial(p + 1, book.chapters.value(batch[p]).title, text, cap);
      materials << material;
      stats << stat;
    }
    // Checked here as well as after the request, because the fetches may take long and requests_
    // below is a member. A closed dialog thus sends no request.
    if (!alive || !frame_->isOpen() || token != runCounter_) co_return;
    // A single chapter uses its own prompt, built from its text, full length and truncation flag.
    // From two chapters on, the whole materials list goes into the batch prompt.
    const QString user = n == 1 ? buildChapterDissectPrompt(materials[0].text, materials[0].fullLength, book.title,
                                                            materials[0].title, book.sourceName, materials[0].truncated, myBook)
                                : buildBatchDissectPrompt(book.title, materials, book.sourceName, myBook);
    // The old token is cancelled and then replaced, so the new request starts with a fresh one and
    // the destructor's cancel applies to the latest run.
    requests_.cancel();
    requests_ = CancelToken();
    auto asking = runQuickTool(dissectOutputBudget(n), dissectSystemPrompt(), QuickTool::bookDissect, user,
                               kDissectTemperature, requests_);
    reply = co_await std::move(asking);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive || !frame_->isOpen() || token != runCounter_) co_return;
  dissecting_ = false;
  if (failure) {
    stats_.clear();
    result_.reset();
    // A refusal recognised by isFreeChannelRefusal() leaves runError_ empty, so this dialog adds
    // no error line for it. Other failures, including a failed chapter fetch, are shown.
    if (!isFreeChannelRefusal(failure)) runError_ = QStringLiteral("这一次没成功：") + dissectErrorText(failure);
  } else {
    stats_ = stats;
    result_ = trimmed(reply);
  }
  render();
}

void BookDissectDialog::copyAll() {
  if (!result_) return;
  putOnClipboard(dissectCopyText(int(batch_.size()), *result_));
  frame_->notice(QStringLiteral("全部结果已复制"));
}

// Goes back one step and does nothing while work is under way. Leaving the outline keeps the book
// and its ticks, so another batch can be chosen; leaving the chapters drops the book and returns
// to the results if there are hits.
void BookDissectDialog::goBack() {
  if (busy()) return;
  if (step_ == DissectStep::outline) {
    step_ = DissectStep::chapters;
  } else if (step_ == DissectStep::chapters) {
    book_.reset();
    chaptersError_.reset();
    step_ = hits_.isEmpty() ? DissectStep::hint : DissectStep::results;
  }
  render();
}

// Brings the widgets in line with the fields. It starts no work and does not change step_, so it
// can be called after any change and as often as needed.
void BookDissectDialog::render() {
  const bool isBusy = busy();
  keyword_->setEnabled(!isBusy);
  clear_->setVisible(!trimmed(keyword_->text()).isEmpty());
  clear_->setEnabled(!isBusy);
  upload_->setEnabled(!isBusy);
  searchButton_->setEnabled(!isBusy);
  setSearchBusy(searchButton_, searching_);
  setNoticeLines(notices_, notices_text_, QStringLiteral("dissect-notice-"));
  showError(searchErrorLine_, searchError_.value_or(QString()));
  showError(chaptersErrorLine_, chaptersError_.value_or(QString()));

  // Chooses the page. The results step wins even during loading, with !loadingChapters_ passed to
  // its cards; the outline step also keeps its page. Loading from the hint step, as on a first
  // upload, shows the chapters page with its loading line although step_ is still hint.
  const bool chaptersWithBook = step_ == DissectStep::chapters && (book_ || loadingChapters_);
  QWidget* view = hintView_;
  if (step_ == DissectStep::results) view = resultsView_;
  else if (chaptersWithBook || (loadingChapters_ && step_ != DissectStep::outline)) view = chaptersView_;
  else if (step_ == DissectStep::outline) view = outlineView_;
  views_->setCurrentWidget(view);
  // The name has to remain the key given to hintPanel() in the constructor, because the result of
  // the lookup is used directly.
  hintView_->findChild<QWidget*>(QStringLiteral("dissect-hint"))->setVisible(!searching_);
  searchingLine_->setVisible(searching_);

  if (step_ == DissectStep::results) {
    resultCount_->setText(QStringLiteral("搜索结果 (%1)").arg(hits_.size()));
    fillHitCards(hitList_, hits_, QStringLiteral("dissect-result-"), !loadingChapters_,
                 [this](int i) { spawnGuarded(openHit(i), QStringLiteral("dissect open")); },
                 QStringLiteral("dissect-result-author-"));
  }
  loadingLine_->setVisible(loadingChapters_);
  bookBox_->setVisible(!loadingChapters_ && book_);
  // Without a book these widgets keep their old text, which is not seen because bookBox_ is hidden
  // by then.
  if (book_) {
    bookTitle_->setText(QStringLiteral("《") + book_->title + QStringLiteral("》（") + book_->sourceName +
                        QStringLiteral("）· %1 章").arg(book_->chapters.size()));
    showNotice(checkNotice_, selection_.notice().value_or(QString()));
    // Besides locking the list during a run, this redraws its boxes from selection_ on each
    // render.
    chapterList_->setLocked(dissecting_);
    const int n = selection_.size();
    generate_->setText(QStringLiteral("拆选中的 %1 章").arg(n));
    generate_->setEnabled(n > 0 && !dissecting_);
    batchCost_->setText(n > 0 ? QStringLiteral("这次只发 1 次请求：%1 章的细纲 + 一份世界观，一次出来。").arg(n)
                              : QStringLiteral("先在上面勾要拆的章 —— 一次最多 20 章。"));
  }

  const int b = int(batch_.size());
  outlineTitle_->setText(dissecting_ ? QStringLiteral("正在拆这一批…") : QStringLiteral("本次拆了 %1 章 + 一份世界观").arg(b));
  copy_->setVisible(!dissecting_ && result_);
  regenerateButton_->setVisible(!dissecting_);
  regenerateButton_->setEnabled(!batch_.isEmpty());
  generating_->setVisible(dissecting_);
  generating_->setText(QStringLiteral("正在一次拆 %1 章，要等一会儿…（这一次请求发出去了就拦不回来，没有「停止」）").arg(b));
  // Statistics appear only for a finished run. The summary, the truncation line and the
  // private-use line all hang on this, so they disappear together when a new run starts.
  const bool showStats = !dissecting_ && !stats_.isEmpty();
  summary_->setVisible(showStats);
  if (showStats) summary_->setText(dissectSummaryLine(stats_));
  // batch_ still has the size used for the run, because the places that change batch_ also clear
  // stats_.
  const auto cut = showStats ? dissectTruncatedLine(stats_, dissectChapterCap(b)) : std::nullopt;
  truncatedLine_->setVisible(cut.has_value());
  truncatedLine_->setText(cut.value_or(QString()));
  const auto pua = showStats ? dissectPrivateUseLine(stats_) : std::nullopt;
  showNotice(puaLine_, pua.value_or(QString()));
  showError(runErrorLine_, runError_.value_or(QString()));
  answer_->setVisible(result_.has_value());
  // Setting the text resets the cursor and scroll position of the box, so it is skipped when the
  // text is unchanged. Otherwise any render would throw the reader back to the top.
  if (result_ && answer_->toPlainText() != *result_) answer_->setPlainText(*result_);

  if (headerClose_) headerClose_->setEnabled(!isBusy);
  back_->setVisible(step_ == DissectStep::chapters || step_ == DissectStep::outline);
  back_->setEnabled(!isBusy);
}

// Takes deps by value and copies it into the lambda, so the caller's object need not outlive the
// call. The dialog becomes a child of the box of the AppDialog it is shown in.
QCoro::Task<void> showBookDissectDialog(QWidget* context, BookDissectDeps deps) {
  auto showing = showAppDialogValue(
      [deps](AppDialog& d) -> QWidget* { return new BookDissectDialog(deps, &d, d.box()); }, context);
  co_await std::move(showing);
}

}  // namespace pnd
