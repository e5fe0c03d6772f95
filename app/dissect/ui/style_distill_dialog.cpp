/*
 * Turns novel text into a reusable writing-style Skill, taking the text from a local file or from
 * chapters fetched from web sources. Both ways end by filling sample_, sourceLabel_ and
 * onlineNote_, and run() then has the sample analysed and saves the Skill. Handlers change the
 * fields first and then call render() or renderOnline(), which work out texts, visibility and
 * enabled states from those fields. The coroutines that wait for file reading, analysis or a site
 * set a busy flag first, and afterwards check that the dialog still exists and is open before they
 * touch it.
 */
#include "dissect/ui/style_distill_dialog.h"

#include "assistant/ui/lists/list_widgets.h"
#include "core/error_hooks.h"
#include "core/text.h"
#include "dissect/dissect_error.h"
#include "dissect/style_skill.h"
#include "dissect/ui/chapter_pick_list.h"
#include "dissect/ui/dissect_widgets.h"
#include "dissect/worker.h"
#include "projects/workspace/workspace_file_drops.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/file_pickers.h"
#include "tools/quick_tool.h"
#include "tools/ui/quick_tool_skill_picker.h"
#include "tools/ui/tool_widgets.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace pnd {

namespace {

const QString kLimitNotice = QStringLiteral("一次最多取 20 章 —— 先把不取的取消掉再勾。");
// Upper bound of the chapters listed for a book. The same number is written out in the limit
// notice, the hint panel and the cost note, which do not follow this constant.
constexpr int kOfferedChapters = 20;
// Applied to each chapter before the chapters are joined, so one long chapter cannot crowd out the
// others.
constexpr int kSampledChapterCap = 8000;

// number counts from 1, as the reader sees it. Both lengths are taken after trimming, and
// keptLength below fetchedLength means that the chapter was cut.
struct SampledChapter {
  int number;
  qsizetype fetchedLength;
  qsizetype keptLength;
};

// Builds the line that tells where an online sample came from. With chapters 3 and 5 picked, and 5
// cut from 9500 to 8000, it names 3、5 as the source and then 5 alone as shortened.
QString sampleNote(const QString& title, const QList<SampledChapter>& chapters, const DistillSample& sample) {
  QStringList numbers, cut;
  for (const SampledChapter& c : chapters) {
    numbers << QString::number(c.number);
    if (c.keptLength < c.fetchedLength) cut << QString::number(c.number);
  }
  // sourceChars describes the joined text given to sampleEvenly(), so this total already reflects
  // the cut per chapter.
  QString note = QStringLiteral("样本：来自《") + title + QStringLiteral("》的第 ") + numbers.join(QStringLiteral("、")) +
                 QStringLiteral(" 章 · 共 ") + formatCharCount(sample.sourceChars);
  // More than one segment means the text was thinned out, and the note then gives the sampled size
  // beside the total.
  if (sample.segments > 1)
    note += QStringLiteral("（总量超 ") + formatCharCount(kSampleCharLimit) + QStringLiteral("，已均匀抽样到 ") +
            formatCharCount(sample.sampledChars) + QStringLiteral("）");
  // The single arg() call fills both %1 marks with the cap.
  if (!cut.isEmpty())
    note += QStringLiteral("；其中第 ") + cut.join(QStringLiteral("、")) +
            QStringLiteral(" 章超过 %1 字，只取了开头 %1 字").arg(kSampledChapterCap);
  return note;
}

}  // namespace

// Builds both pages and the footer once; from then on render() merely switches and fills them.
StyleDistillDialog::StyleDistillDialog(StyleDistillDeps deps, AppDialog* dialog, QWidget* parent)
    : QFrame(parent), deps_(std::move(deps)), selection_(kLimitNotice) {
  setAcceptDrops(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  frame_ = new ToolDialogFrame(QStringLiteral("quick-tool-dialog-style-distill"), Glyph::sparkle, QStringLiteral("风格蒸馏"),
                               QStringLiteral("quick-tool-dialog-close-style-distill"), dialog, this);
  frame_->setFixedWidth(640 + 40);
  frame_->setHeaderExtra(
      new QuickToolSkillPicker(QuickTool::styleDistill, [this](QString t) { frame_->notice(t); }, frame_));
  outer->addWidget(frame_);
  pages_ = new QStackedWidget(frame_);
  // One fixed height for both pages, so switching pages or showing a result does not make the
  // dialog jump.
  pages_->setFixedHeight(windowSpan(parent, false, 200, 380, 460));
  // The order matters: render() selects the file page as index 0 and the online page as index 1.
  pages_->addWidget(buildFilePage());
  pages_->addWidget(buildOnlinePage());
  frame_->body()->addWidget(pages_, 1);

  back_ = listButton(QStringLiteral("← 返回"), QStringLiteral("style-distill-online-back"), ButtonLook::text, frame_);
  connect(back_, &QPushButton::clicked, this, [this] { goBack(); });
  copy_ = listButton(QStringLiteral("复制 SKILL.md"), QStringLiteral("style-distill-copy"), ButtonLook::tonal, frame_);
  connect(copy_, &QPushButton::clicked, this, [this] { copySkillMd(); });
  start_ = listButton(QStringLiteral("开始蒸馏"), QStringLiteral("style-distill-start"), ButtonLook::filled, frame_);
  // A slot cannot await, so the coroutine is handed to spawnGuarded() with a label naming the
  // task. The other buttons that start a coroutine do the same.
  connect(start_, &QPushButton::clicked, this, [this] { spawnGuarded(run(), QStringLiteral("style distill run")); });
  QHBoxLayout* foot = frame_->footer();
  foot->insertWidget(0, back_);
  foot->addWidget(copy_);
  foot->addWidget(start_);
  // Has to come last, because render() uses widgets from both pages and the three footer buttons.
  render();
}

StyleDistillDialog::~StyleDistillDialog() = default;

// Labels whose text depends on state start empty and are filled by render(). The page has no
// parent here; the stack adopts it when it is added.
QWidget* StyleDistillDialog::buildFilePage() {
  auto* page = new QWidget;
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  QLabel* intro = mutedLabel(QStringLiteral("上传小说文本，AI 分析写作风格，生成一个可复用的风格 Skill。"), page);
  intro->setWordWrap(true);
  col->addWidget(intro);
  col->addWidget(fieldLabel(QStringLiteral("风格名称"), page));
  name_ = new QLineEdit(page);
  name_->setObjectName(QStringLiteral("style-distill-name"));
  name_->setPlaceholderText(QStringLiteral("例如：vu武侠风、轻松都市吐槽风"));
  col->addWidget(name_);

  auto* zone = new ClickableBox(QStringLiteral("style-distill-dropzone"), page);
  dropZone_ = zone;
  zone->setFixedHeight(86);
  auto* zoneCol = new QVBoxLayout(zone);
  zoneCol->setSpacing(2);
  dropTitle_ = plainLabel(QString(), zone);
  dropTitle_->setAlignment(Qt::AlignCenter);
  dropHint_ = mutedLabel(QStringLiteral("最大支持 10 万字"), zone);
  dropHint_->setAlignment(Qt::AlignCenter);
  zoneCol->addWidget(dropTitle_);
  zoneCol->addWidget(dropHint_);
  zone->onClick = [this] { spawnGuarded(chooseFile(), QStringLiteral("style distill pick")); };
  col->addWidget(zone);

  onlineEntry_ = listButton(QStringLiteral("🌐  或：从网络小说取样  ›"), QStringLiteral("style-distill-online-entry"),
                            ButtonLook::text, page);
  connect(onlineEntry_, &QPushButton::clicked, this, [this] { openOnline(); });
  col->addWidget(onlineEntry_, 0, Qt::AlignLeft);

  // This line and the online note below take turns: render() shows the note when onlineNote_ is
  // set and this line otherwise.
  sourceLine_ = plainLabel(QString(), page);
  sourceLine_->setObjectName(QStringLiteral("style-distill-source"));
  sourceLine_->setWordWrap(true);
  col->addWidget(sourceLine_);
  onlineNoteLine_ = plainLabel(QString(), page);
  onlineNoteLine_->setObjectName(QStringLiteral("style-distill-online-sample-note"));
  onlineNoteLine_->setWordWrap(true);
  col->addWidget(onlineNoteLine_);
  privacyLine_ = mutedLabel(QStringLiteral("正文不显示、也不保存。"), page);
  privacyLine_->setObjectName(QStringLiteral("style-distill-online-privacy"));
  col->addWidget(privacyLine_);
  error_ = errorLine(QStringLiteral("style-distill-error"), page);
  col->addWidget(error_);

  // Holds three boxes in the same place: progress, result and empty hint. render() shows exactly
  // one: progress while running, else the result if there is one, else the hint.
  auto* area = new QWidget(page);
  auto* areaCol = new QVBoxLayout(area);
  areaCol->setContentsMargins(0, 0, 0, 0);
  progressBox_ = new QWidget(area);
  auto* progressCol = new QVBoxLayout(progressBox_);
  auto* spinner = new BusySpinner(progressBox_, 22);
  spinner->setObjectName(QStringLiteral("style-distill-progress"));
  progressCol->addStretch(1);
  progressCol->addWidget(spinner, 0, Qt::AlignHCenter);
  QLabel* reading = plainLabel(QStringLiteral("正在通读这份文本，提炼用词 / 句式 / 节奏 / 修辞…"), progressBox_);
  reading->setAlignment(Qt::AlignCenter);
  progressCol->addWidget(reading);
  QLabel* wait = mutedLabel(QStringLiteral("提炼要一会儿，只做一遍，请稍等（别关窗）。"), progressBox_);
  wait->setAlignment(Qt::AlignCenter);
  progressCol->addWidget(wait);
  progressCol->addStretch(1);
  areaCol->addWidget(progressBox_, 1);

  resultBox_ = new QWidget(area);
  auto* resultCol = new QVBoxLayout(resultBox_);
  resultCol->setContentsMargins(0, 0, 0, 0);
  resultCol->setSpacing(4);
  installed_ = plainLabel(QString(), resultBox_);
  installed_->setObjectName(QStringLiteral("style-distill-installed"));
  installed_->setProperty("pndWeight", QStringLiteral("600"));
  resultCol->addWidget(installed_);
  folder_ = mutedLabel(QString(), resultBox_);
  // Lets the user select the folder path and copy it.
  folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  folder_->setWordWrap(true);
  resultCol->addWidget(folder_);
  result_ = new QPlainTextEdit(resultBox_);
  result_->setObjectName(QStringLiteral("style-distill-result"));
  result_->setReadOnly(true);
  resultCol->addWidget(result_, 1);
  areaCol->addWidget(resultBox_, 1);

  emptyBox_ = new QWidget(area);
  auto* emptyCol = new QVBoxLayout(emptyBox_);
  emptyCol->addStretch(1);
  QLabel* e1 = mutedLabel(QStringLiteral("选好文件、起个名字就能开始。"), emptyBox_);
  e1->setAlignment(Qt::AlignCenter);
  QLabel* e2 = mutedLabel(QStringLiteral("蒸馏完直接变成一个可复用的风格 Skill。"), emptyBox_);
  e2->setAlignment(Qt::AlignCenter);
  emptyCol->addWidget(e1);
  emptyCol->addWidget(e2);
  emptyCol->addStretch(1);
  areaCol->addWidget(emptyBox_, 1);
  col->addWidget(area, 1);
  return page;
}

// Below the search row and the messages, five blocks share the remaining height: searching,
// loading, hint, results and book. Each has stretch 1 and renderOnline() shows one at a time, so
// the visible one fills the space.
QWidget* StyleDistillDialog::buildOnlinePage() {
  auto* page = new QWidget;
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  QLabel* intro = mutedLabel(
      QStringLiteral("搜一本书，只取公开免费的这几章当样本；付费 / 锁定章不抓，正文不显示、也不保存。"), page);
  intro->setWordWrap(true);
  col->addWidget(intro);
  SearchRow row = searchRow(QStringLiteral("style-distill-online-keyword"), QStringLiteral("style-distill-online-clear"),
                            QStringLiteral("style-distill-online-search"), page);
  keyword_ = row.field;
  clear_ = row.clear;
  searchButton_ = row.search;
  // Rendered on every edit because the clear button appears only while the field holds more than
  // spaces.
  connect(keyword_, &QLineEdit::textChanged, this, [this] { renderOnline(); });
  connect(keyword_, &QLineEdit::returnPressed, this, [this] { spawnGuarded(search(), QStringLiteral("style distill search")); });
  connect(clear_, &QPushButton::clicked, this, [this] {
    // Clearing a filled field already renders through textChanged, but with the old error still
    // set, so the error is reset and the page rendered once more. Hits and an opened book stay as
    // they are.
    keyword_->clear();
    searchError_.reset();
    renderOnline();
  });
  connect(searchButton_, &QPushButton::clicked, this, [this] { spawnGuarded(search(), QStringLiteral("style distill search")); });
  col->addWidget(row.widget);
  // The notices get their own widget because setNoticeLines() hides the column's parent when there
  // are none.
  auto* noticeBox = new QWidget(page);
  notices_ = new QVBoxLayout(noticeBox);
  notices_->setContentsMargins(0, 0, 0, 0);
  notices_->setSpacing(2);
  col->addWidget(noticeBox);
  onlineErrorLine_ = errorLine(QStringLiteral("style-distill-online-error"), page);
  col->addWidget(onlineErrorLine_);

  searchingLine_ = mutedLabel(QStringLiteral("正在公开源里找这本书…"), page);
  searchingLine_->setObjectName(QStringLiteral("style-distill-online-searching"));
  searchingLine_->setAlignment(Qt::AlignCenter);
  col->addWidget(searchingLine_, 1);
  loadingLine_ = mutedLabel(QStringLiteral("正在取目录…"), page);
  loadingLine_->setObjectName(QStringLiteral("style-distill-online-loading"));
  loadingLine_->setAlignment(Qt::AlignCenter);
  col->addWidget(loadingLine_, 1);

  hintBox_ = hintPanel(QStringLiteral("style-distill-online-hint"), QStringLiteral("🌐"),
                       QStringLiteral("输入书名搜索，点一本取目录"), QStringLiteral("一次最多勾 20 章，只抓你点中的那几章，串行。"), page);
  col->addWidget(hintBox_, 1);

  resultsBox_ = new QWidget(page);
  auto* resultsCol = new QVBoxLayout(resultsBox_);
  resultsCol->setContentsMargins(0, 0, 0, 0);
  resultCount_ = plainLabel(QString(), resultsBox_);
  resultCount_->setObjectName(QStringLiteral("style-distill-online-result-count"));
  resultsCol->addWidget(resultCount_);
  QVBoxLayout* hitColumn = nullptr;
  QScrollArea* hitScroll = scrollPage(resultsBox_, &hitColumn, QStringLiteral("style-distill-online-result-list"));
  hitList_ = hitColumn;
  resultsCol->addWidget(hitScroll, 1);
  col->addWidget(resultsBox_, 1);

  bookBox_ = new QWidget(page);
  auto* bookCol = new QVBoxLayout(bookBox_);
  bookCol->setContentsMargins(0, 0, 0, 0);
  bookCol->setSpacing(6);
  auto* bookHead = new QHBoxLayout;
  bookTitle_ = plainLabel(QString(), bookBox_);
  bookTitle_->setObjectName(QStringLiteral("style-distill-online-book"));
  bookTitle_->setWordWrap(true);
  bookHead->addWidget(bookTitle_, 1);
  selectAll_ = listButton(QStringLiteral("全选"), QStringLiteral("style-distill-online-select-all"), ButtonLook::text, bookBox_);
  connect(selectAll_, &QPushButton::clicked, this, [this] {
    // The ticks must not change during a fetch: sampleChapters() works on a copy of them, while
    // the progress text takes its total from selection_.
    if (!book_ || onlineBusy()) return;
    selection_.selectAll();
    renderOnline();
  });
  clearAll_ = listButton(QStringLiteral("取消全选"), QStringLiteral("style-distill-online-clear-all"), ButtonLook::text, bookBox_);
  connect(clearAll_, &QPushButton::clicked, this, [this] {
    if (!book_ || onlineBusy()) return;
    selection_.clear();
    renderOnline();
  });
  bookHead->addWidget(selectAll_);
  bookHead->addWidget(clearAll_);
  bookCol->addLayout(bookHead);
  checkNotice_ = noticeLine(QStringLiteral("style-distill-online-check-notice"), bookBox_);
  bookCol->addWidget(checkNotice_);
  // The list works directly on the dialog's selection_ through this pointer. Its own changes come
  // back through onChanged, which updates the count, the notice and the sample button.
  chapterList_ = new ChapterPickList(QStringLiteral("style-distill-online-chapter-list"),
                                     QStringLiteral("style-distill-online-chapter-"),
                                     QStringLiteral("style-distill-online-chapter-check-"), &selection_, bookBox_);
  chapterList_->onChanged = [this] { renderOnline(); };
  bookCol->addWidget(chapterList_, 1);
  auto* action = new QHBoxLayout;
  sampleButton_ = listButton(QString(), QStringLiteral("style-distill-online-sample"), ButtonLook::filled, bookBox_);
  connect(sampleButton_, &QPushButton::clicked, this,
          [this] { spawnGuarded(sampleChapters(), QStringLiteral("style distill sample")); });
  action->addWidget(sampleButton_);
  costNote_ = mutedLabel(QString(), bookBox_);
  costNote_->setObjectName(QStringLiteral("style-distill-online-cost"));
  costNote_->setWordWrap(true);
  action->addWidget(costNote_, 1);
  bookCol->addLayout(action);
  col->addWidget(bookBox_, 1);
  return page;
}

// Asks for a path, through deps_.pickFile when that is set and through the shared picker
// otherwise, and passes it on to loadFile().
QCoro::Task<void> StyleDistillDialog::chooseFile() {
  if (running_ || reading_) co_return;
  // Set before the picker opens, so that a second pick, a drop or a start is refused while the
  // user is still choosing.
  reading_ = true;
  error_text_.reset();
  render();
  std::optional<QString> path;
  if (deps_.pickFile) {
    path = deps_.pickFile(this);
  } else {
    PickerRequest request;
    request.purpose = PickerPurpose::styleDistill;
    request.title = QStringLiteral("选择要蒸馏的小说文本（txt / md / docx）");
    request.filters = {{QStringLiteral("小说文本"), {QStringLiteral("txt"), QStringLiteral("md"), QStringLiteral("docx")}}};
    path = pickOpenFile(request, this);
  }
  // No path or a blank one counts as cancelled: the flag is released and the earlier sample stays
  // usable.
  if (!path || trimmed(*path).isEmpty()) {
    reading_ = false;
    render();
    co_return;
  }
  // The shared picker remembers the folder itself; a test's picker has no
  // folder to remember.
  auto loading = loadFile(*path);
  co_await std::move(loading);
}

// Reads and samples the file on a worker, then stores the outcome. The path is taken by value
// because the coroutine needs it after the caller's string may be gone.
QCoro::Task<void> StyleDistillDialog::loadFile(QString path) {
  // Set here as well, because a dropped file arrives without passing through chooseFile().
  reading_ = true;
  error_text_.reset();
  render();
  QPointer<StyleDistillDialog> alive(this);
  std::exception_ptr failure;
  DistillSample sample;
  try {
    // The worker's function holds just a copy of the path and touches no widget or field of the
    // dialog.
    auto reading = onWorker([path] { return sampleEvenly(readStyleSourceText(path)); });
    sample = co_await std::move(reading);
  } catch (...) {
    failure = std::current_exception();
  }
  // alive has to be tested first, since frame_ is a member and cannot be read once the dialog is
  // gone. Past this line both outcomes may use the fields.
  if (!alive || !frame_->isOpen()) co_return;
  reading_ = false;
  // A failed read drops the earlier sample too; otherwise the start button would distil the old
  // file beneath an error about the new one.
  if (failure) {
    sourceLabel_.reset();
    onlineNote_.reset();
    sample_.reset();
    error_text_ = distillErrorText(failure);
  } else {
    sourceLabel_ = QFileInfo(trimmed(path)).fileName();
    // The sample now comes from a file, so the note about web chapters no longer applies. The old
    // result goes as well, since it belonged to the previous text.
    onlineNote_.reset();
    sample_ = std::move(sample);
    resultValue_.reset();
    error_text_.reset();
  }
  render();
}

// Returns the local files among the dragged URLs, in their order, and skips web addresses. The
// in-app path is tried only when that gives nothing; an empty list means that there is nothing to
// take.
QStringList StyleDistillDialog::droppedPaths(const QMimeData* mime, const QObject* source) const {
  QStringList paths;
  if (!mime) return paths;
  if (mime->hasUrls()) {
    for (const QUrl& url : mime->urls())
      if (url.isLocalFile()) paths << url.toLocalFile();
  }
  // A path dragged from elsewhere in the program (the novel's tree), read
  // as the window reads it.
  if (paths.isEmpty()) {
    const QString inApp = WorkspaceFileDrops::inAppDraggedPath(mime, source);
    if (!inApp.isEmpty()) paths << inApp;
  }
  return paths;
}

void StyleDistillDialog::dragEnterEvent(QDragEnterEvent* e) {
  // Returning without accepting makes Qt withhold the drop from this widget. Drops are also
  // refused in online mode, where the drop zone is not on screen.
  if (running_ || reading_ || onlineMode_ || droppedPaths(e->mimeData(), e->source()).isEmpty()) return;
  e->acceptProposedAction();
  dragHover_ = true;
  render();
}

void StyleDistillDialog::dragLeaveEvent(QDragLeaveEvent*) {
  dragHover_ = false;
  render();
}

void StyleDistillDialog::dropEvent(QDropEvent* e) {
  const QStringList paths = droppedPaths(e->mimeData(), e->source());
  if (paths.isEmpty()) return;
  e->acceptProposedAction();
  dropPaths(paths);
}

// Loads the first accepted file; when there are several, the notice from the partition step is
// shown.
void StyleDistillDialog::dropPaths(const QStringList& paths) {
  // Qt sends no leave event after a drop, so the highlight has to be cleared here. Each path below
  // ends in a render that shows it.
  dragHover_ = false;
  if (running_ || reading_) {
    render();
    return;
  }
  const StyleSourceDrop drop = partitionStyleSourceDrop(paths);
  // Nothing usable was dropped: the error names the first rejected file and the present sample is
  // kept.
  if (drop.accepted.isEmpty()) {
    if (!drop.rejected.isEmpty()) error_text_ = unsupportedStyleSourceText(drop.rejected.first());
    render();
    return;
  }
  if (drop.multipleFilesNotice) frame_->notice(*drop.multipleFilesNotice);
  spawnGuarded(loadFile(drop.accepted.first()), QStringLiteral("style distill drop"));
}

// Checks the input, has the sample analysed, renders SKILL.md from the analysis, saves it as a
// Skill and then shows the result. The name and the sample are read once at the start, so the
// whole run uses the same values.
QCoro::Task<void> StyleDistillDialog::run() {
  if (running_ || reading_) co_return;
  const QString name = trimmed(name_->text());
  // The first missing thing decides the message: name, then file, then readable text. The
  // condition below repeats the three tests to leave without starting.
  if (name.isEmpty()) error_text_ = QStringLiteral("先给这套风格起个名字，它会成为 Skill 名。");
  else if (!sample_) error_text_ = QStringLiteral("先选一个文件（txt / md / docx），再开始蒸馏。");
  else if (trimmed(sample_->text).isEmpty()) error_text_ = QStringLiteral("这个文件里没读到文字，换一份吧。");
  if (name.isEmpty() || !sample_ || trimmed(sample_->text).isEmpty()) {
    render();
    co_return;
  }
  // search() and sampleChapters() draw from the same counter. Each keeps its number and compares
  // it after waiting.
  const int token = ++runToken_;
  running_ = true;
  error_text_.reset();
  // The previous result is dropped at the start, so a failed run does not leave an older Skill on
  // screen.
  resultValue_.reset();
  render();
  const DistillSample sample = *sample_;
  SkillStore* store = deps_.skills;
  const QString projectId = deps_.projectId.value_or(QString());
  QPointer<StyleDistillDialog> alive(this);
  std::exception_ptr failure;
  Result result;
  // Everything the run needs is copied above: closing the dialog does not
  // stop the install.
  try {
    auto asking = requestStyleAnalysis(sample.text, name);
    const StyleAnalysis analysis = co_await std::move(asking);
    // The analysis sees the sampled text, while the Skill is given the length of the whole source.
    // For a thinned text these two differ.
    result.skillMd = analysis.renderSkillMd(name, sample.sourceChars);
    // The profile and the save call must get the same id, so it is computed once.
    const QString skillId = styleSkillId(name);
    const QString profileJson = QString::fromUtf8(dumpJson(analysis.toProfile(name, sample.sourceChars, skillId).toJson()));
    auto saving = saveStyleSkill(store, projectId, profileJson, result.skillMd, skillId);
    const SavedStyleSkill saved = co_await std::move(saving);
    // The id and folder shown to the user are those the save returned, not the ones asked for.
    result.skillId = saved.skillId;
    result.folderPath = saved.folderPath;
  } catch (...) {
    failure = std::current_exception();
  }
  // When the dialog was closed in the meantime, the saved Skill stays and just the display is
  // skipped.
  if (!alive || !frame_->isOpen() || token != runToken_) co_return;
  running_ = false;
  if (failure) {
    // A free-channel refusal gets no error line here; the dialog simply returns to its idle state.
    if (!isFreeChannelRefusal(failure)) error_text_ = distillErrorText(failure);
  } else {
    resultValue_ = std::move(result);
  }
  render();
}

void StyleDistillDialog::copySkillMd() {
  if (!resultValue_ || running_) return;
  putOnClipboard(resultValue_->skillMd);
  frame_->notice(QStringLiteral("SKILL.md 已复制到剪贴板"));
}

// Only the error is reset. Step, hits and an opened book are kept, so the page comes back as it
// was left.
void StyleDistillDialog::openOnline() {
  if (running_ || reading_) return;
  onlineMode_ = true;
  onlineError_.reset();
  render();
}

// Looks the keyword up in the configured sources and moves to the result list, or back to the hint
// with a message when nothing was found.
QCoro::Task<void> StyleDistillDialog::search() {
  if (searching_ || fetching_) co_return;
  const QString keyword = trimmed(keyword_->text());
  if (keyword.isEmpty()) {
    searchError_ = QStringLiteral("先输入书名再搜 —— 空着搜是白跑一趟。");
    renderOnline();
    co_return;
  }
  const int token = ++runToken_;
  searching_ = true;
  searchError_.reset();
  // Everything from the last search goes before the new one starts, because cards and ticks are
  // positions in the old lists.
  searchNotices_.clear();
  hits_.clear();
  book_.reset();
  selection_.reset(0);
  step_ = OnlineStep::hint;
  renderOnline();
  // No site to ask: one line saying so and what to do, not a "nothing
  // found" for a search that never ran.
  if (noWebNovelSiteConfigured(deps_.sources)) {
    searching_ = false;
    searchNotices_ = {noWebNovelSiteLine(QStringLiteral("直接上传 txt / md / docx（一样能蒸馏）"))};
    renderOnline();
    co_return;
  }
  // Made on the first real search and then kept, since openHit() asks the same object for the
  // source a hit came from.
  if (!sources_) sources_ = std::make_unique<WebNovelSources>(deps_.sources);
  QPointer<StyleDistillDialog> alive(this);
  std::exception_ptr failure;
  WebNovelSearchResult result;
  try {
    auto searching = sources_->search(keyword);
    result = co_await std::move(searching);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive || !frame_->isOpen() || token != runToken_) co_return;
  searching_ = false;
  if (failure) {
    searchError_ = distillErrorText(failure);
  } else {
    hits_ = result.hits;
    searchNotices_ = result.notices;
    // An empty result is not a failure: the notices are still shown, and the message quotes the
    // keyword and points to uploading a file.
    step_ = hits_.isEmpty() ? OnlineStep::hint : OnlineStep::results;
    if (hits_.isEmpty())
      searchError_ = QStringLiteral("没搜到「") + keyword +
                     QStringLiteral("」—— 换个说法再试，或者直接上传 txt / md / docx（一样能蒸馏）。");
  }
  renderOnline();
}

// Fetches the chapter list of the card clicked; index is its position in hits_.
QCoro::Task<void> StyleDistillDialog::openHit(int index) {
  if (loadingChapters_ || fetching_ || index < 0 || index >= hits_.size()) co_return;
  // The hit is copied because hits_ may be replaced during the wait. The shared pointer keeps the
  // source alive, here and later inside book.fetch.
  const WebNovelHit hit = hits_[index];
  const std::shared_ptr<WebNovelSource> source = sources_ ? sources_->sourceNamed(hit.sourceName) : nullptr;
  if (!source) {
    onlineError_ = QStringLiteral("这个来源这次没启用（") + hit.sourceName + QStringLiteral("），换一本试试。");
    renderOnline();
    co_return;
  }
  loadingChapters_ = true;
  onlineError_.reset();
  renderOnline();
  QPointer<StyleDistillDialog> alive(this);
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
    // step_ is left alone on failure, so the user is back at the same list and can try another
    // hit.
    onlineError_ = distillErrorText(failure);
  } else {
    DissectBook book;
    book.title = hit.title;
    book.sourceName = hit.sourceName;
    book.chapters = chapters;
    // A coroutine lambda reads its captures from the lambda object, not from its own frame, so the
    // stored function must outlive the task it returns. sampleChapters() ensures this by holding a
    // copy of the book across its waits.
    book.fetch = [source, chapters](int i) -> QCoro::Task<QString> {
      auto fetching = source->chapterText(chapters.value(i));
      co_return co_await std::move(fetching);
    };
    book_ = std::move(book);
    // Offers the first chapters up to the limit: a book of 300 gives 20 rows, one of 7 gives 7.
    // Rows start at the first chapter, so a row index is also the index into book.chapters and for
    // fetch(). The book itself keeps the full list.
    selection_.reset(int(std::min<qsizetype>(chapters.size(), kOfferedChapters)));
    QStringList titles;
    for (int i = 0; i < selection_.count(); ++i) titles << chapters[i].title;
    chapterList_->setTitles(titles);
    step_ = OnlineStep::chapters;
  }
  renderOnline();
}

// Fetches the picked chapters one after another and joins them into one sample. It is all or
// nothing: a single failure discards what was collected and leaves the earlier sample in place.
QCoro::Task<void> StyleDistillDialog::sampleChapters() {
  if (!book_ || selection_.size() == 0 || fetching_) co_return;
  // Taken in sorted order, so the text follows the book and not the order of ticking.
  const QList<int> order = selection_.sorted();
  const int token = ++runToken_;
  fetching_ = true;
  onlineError_.reset();
  fetchPosition_ = 0;
  renderOnline();
  // A copy, so that the titles and the fetch function stay valid even if book_ is reset or the
  // dialog goes away.
  const DissectBook book = *book_;
  QPointer<StyleDistillDialog> alive(this);
  std::exception_ptr failure;
  QString collected;
  QList<SampledChapter> chapters;
  try {
    for (int p = 0; p < order.size(); ++p) {
      // Just the progress display needs the dialog; the fetching itself runs on local copies.
      if (alive) {
        fetchPosition_ = p + 1;
        renderOnline();
      }
      auto fetching = book.fetch(order[p]);
      const QString text = trimmed(co_await std::move(fetching));
      const QString title = book.chapters.value(order[p]).title;
      // The message gets the position among the picked chapters, not the chapter number. With
      // chapters 3 and 9 picked, a blank chapter 9 is reported as position 2.
      if (text.isEmpty()) throw DissectError(emptyChapterMessage(p + 1, title));
      // A chapter of 9500 is kept up to 8000. Both lengths are recorded, which is how sampleNote()
      // later knows that it was cut.
      const QString kept = cutUtf16(text, kSampledChapterCap);
      // A blank line separates the chapters; none is put before the first.
      if (!collected.isEmpty()) collected += QStringLiteral("\n\n");
      collected += kept;
      chapters.append({order[p] + 1, text.size(), kept.size()});
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive || !frame_->isOpen() || token != runToken_) co_return;
  fetching_ = false;
  if (failure) {
    onlineError_ = distillErrorText(failure);
    renderOnline();
    co_return;
  }
  const DistillSample sample = sampleEvenly(collected);
  // Success returns to the file page with the same fields set as after loading a file. The note is
  // the difference, and it makes render() show the chapter line in place of the file line.
  onlineMode_ = false;
  onlineNote_ = sampleNote(book.title, chapters, sample);
  sourceLabel_ = book.title;
  sample_ = sample;
  resultValue_.reset();
  error_text_.reset();
  render();
}

// Goes back one step at a time: chapters to results, results to hint, hint to the file page. It
// does nothing while chapters are being fetched.
void StyleDistillDialog::goBack() {
  if (fetching_) return;
  if (step_ == OnlineStep::chapters) {
    // Leaving the chapter list forgets the book, so clicking its card again loads the list anew.
    // The hits are kept to return to.
    book_.reset();
    onlineError_.reset();
    step_ = hits_.isEmpty() ? OnlineStep::hint : OnlineStep::results;
  } else if (step_ == OnlineStep::results) {
    step_ = OnlineStep::hint;
  } else {
    onlineMode_ = false;
  }
  render();
}

// Brings every part of the dialog in line with the fields. It changes none of the run state, so
// handlers may call it after any change.
void StyleDistillDialog::render() {
  pages_->setCurrentIndex(onlineMode_ ? 1 : 0);
  // File page.
  name_->setEnabled(!running_);
  dropZone_->setEnabled(!running_ && !reading_);
  dropZone_->setProperty("pndActive", dragHover_);
  setClickableBoxActive(dropZone_, dragHover_);
  dropTitle_->setText(reading_ ? QStringLiteral("⌛  正在读文件…") : QStringLiteral("⇪  点击选择或拖入文件（支持 txt、md、docx）"));
  dropHint_->setVisible(!reading_);
  onlineEntry_->setEnabled(!running_ && !reading_);
  onlineNoteLine_->setVisible(onlineNote_.has_value());
  privacyLine_->setVisible(onlineNote_.has_value());
  onlineNoteLine_->setText(onlineNote_.value_or(QString()));
  sourceLine_->setVisible(!onlineNote_);
  // Three cases: no sample yet, a text used whole with its length, and a thinned text with the
  // length before and after.
  if (!sourceLabel_ || !sample_) sourceLine_->setText(QStringLiteral("还没选文件。"));
  else if (sample_->segments <= 1) sourceLine_->setText(QStringLiteral("☰  ") + *sourceLabel_ + QStringLiteral(" · ") + formatCharCount(sample_->sampledChars));
  else
    sourceLine_->setText(QStringLiteral("☰  ") + *sourceLabel_ + QStringLiteral(" · ") + formatCharCount(sample_->sourceChars) +
                         QStringLiteral(" → 已自动裁到 ") + formatCharCount(sample_->sampledChars) + QStringLiteral("（均匀抽样）"));
  showError(error_, error_text_.value_or(QString()));
  progressBox_->setVisible(running_);
  resultBox_->setVisible(!running_ && resultValue_);
  emptyBox_->setVisible(!running_ && !resultValue_);
  if (resultValue_) {
    installed_->setText(QStringLiteral("✓ 已创建风格 Skill：") + resultValue_->skillId);
    folder_->setText(resultValue_->folderPath);
    folder_->setVisible(!resultValue_->folderPath.isEmpty());
    // Setting the text again would reset the scroll position and the user's selection, so it
    // happens only when the text differs.
    if (result_->toPlainText() != resultValue_->skillMd) result_->setPlainText(resultValue_->skillMd);
  }
  // Footer.
  QPushButton* close = frame_->closeButton();
  back_->setVisible(onlineMode_);
  back_->setEnabled(!fetching_);
  copy_->setVisible(!onlineMode_ && resultValue_);
  copy_->setEnabled(!running_);
  start_->setVisible(!onlineMode_);
  start_->setEnabled(!running_ && !reading_);
  start_->setText(running_ ? QStringLiteral("蒸馏中…") : resultValue_ ? QStringLiteral("重新生成") : QStringLiteral("开始蒸馏"));
  // The close button is disabled during the step that belongs to the visible page: fetching
  // chapters online, a run on the file page.
  if (onlineMode_) {
    close->setText(QStringLiteral("取消"));
    close->setEnabled(!fetching_);
  } else {
    close->setText(resultValue_ ? QStringLiteral("关闭") : QStringLiteral("取消"));
    close->setEnabled(!running_);
  }
  // The online page is updated even while hidden, so it is already right when the user switches to
  // it.
  renderOnline();
}

// Updates the online page alone, which is enough for typing, ticking and fetch progress. Of the
// five content blocks it shows one: searching wins over loading, and when neither is going on
// step_ decides.
void StyleDistillDialog::renderOnline() {
  const bool busy = onlineBusy();
  keyword_->setEnabled(!busy);
  clear_->setVisible(!trimmed(keyword_->text()).isEmpty());
  clear_->setEnabled(!busy);
  searchButton_->setEnabled(!busy);
  setSearchBusy(searchButton_, searching_);
  setNoticeLines(notices_, searchNotices_, QStringLiteral("style-distill-online-notice-"));
  // One line serves two errors; a search error takes precedence over one from opening a book or
  // fetching chapters.
  showError(onlineErrorLine_, searchError_ ? *searchError_ : onlineError_.value_or(QString()));
  searchingLine_->setVisible(searching_);
  loadingLine_->setVisible(!searching_ && loadingChapters_);
  const bool idle = !searching_ && !loadingChapters_;
  const bool showBook = idle && step_ == OnlineStep::chapters && book_;
  const bool showResults = idle && step_ == OnlineStep::results;
  bookBox_->setVisible(showBook);
  resultsBox_->setVisible(showResults);
  // The hint is the fallback, and it also covers a chapter step without a book.
  hintBox_->setVisible(idle && !showBook && !showResults);
  if (showResults) {
    resultCount_->setText(QStringLiteral("搜索结果 (%1)").arg(hits_.size()));
    // The cards are rebuilt on each render in this step, so their indexes match the current hits_.
    // They are disabled while busy.
    fillHitCards(hitList_, hits_, QStringLiteral("style-distill-online-hit-"), !busy,
                 [this](int i) { spawnGuarded(openHit(i), QStringLiteral("style distill open")); });
  }
  // Guards the uses of book_ below. The widgets here are kept up to date even when the book block
  // itself is hidden.
  if (book_) {
    bookTitle_->setText(QStringLiteral("《") + book_->title + QStringLiteral("》（") + book_->sourceName +
                        QStringLiteral("）· 目录共 %1 章").arg(book_->chapters.size()));
    selectAll_->setEnabled(!busy);
    clearAll_->setEnabled(!busy);
    showNotice(checkNotice_, selection_.notice().value_or(QString()));
    chapterList_->setLocked(fetching_);
    const int n = selection_.size();
    sampleButton_->setEnabled(!fetching_ && n > 0);
    // While fetching, this shows position and total, such as 2 / 5; otherwise it shows how many
    // chapters are ticked. The total stays steady because the list is locked during the fetch.
    sampleButton_->setText(fetching_ ? QStringLiteral("正在抓第 %1 / %2 章…").arg(fetchPosition_).arg(n)
                                     : QStringLiteral("✓ 用选中的 %1 章取样").arg(n));
    if (fetching_) costNote_->setText(QStringLiteral("正在串行抓这几章的正文…（抓完自动回到上一屏，正文不显示、也不保存）"));
    else if (n > 0)
      costNote_->setText(QStringLiteral("只抓你点中的这 %1 章，串行；正文不显示、也不保存，蒸馏还是走原来那一次请求。").arg(n));
    else costNote_->setText(QStringLiteral("先在上面勾要取样的章 —— 一次最多 20 章。"));
  }
}

// Opens the dialog over context. The builder holds its own copy of deps, from which the new dialog
// gets another, so nothing refers back to the caller's object.
QCoro::Task<void> showStyleDistillDialog(QWidget* context, StyleDistillDeps deps) {
  auto showing = showAppDialogValue(
      [deps](AppDialog& d) -> QWidget* { return new StyleDistillDialog(deps, &d, d.box()); }, context);
  co_await std::move(showing);
}

}  // namespace pnd
