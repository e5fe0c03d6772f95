/*
 * Builds the dialog that writes book blurbs from picked materials and a free-text request, with a
 * second page for past runs. Handlers change the member state and then call render, which brings
 * the widgets in line with it, so a change to that state needs a render to become visible. A run
 * goes from the collected materials through an optional web reference search to runQuickTool, and
 * its parsed variants become both the shown results and a history entry. The file and memo
 * pickers, the confirmation and the run itself are coroutines that check after waiting that the
 * dialog still exists and is open. While a run is busy, the inputs it depends on are locked.
 */
#include "tools/ui/blurb_tool_dialog.h"

#include "assistant/ui/flow_row.h"
#include "ai/ai_exception.h"
#include "assistant/ui/lists/list_widgets.h"
#include "core/error_hooks.h"
#include "core/micro_time.h"
#include "core/text.h"
#include "core/ui/clamped_label.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "skills/skill_paths.h"
#include "tools/quick_tool.h"
#include "tools/ui/quick_tool_skill_picker.h"
#include "tools/ui/tool_widgets.h"

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace pnd {

// Creates the fixed widgets once; only the material chips, result cards and history entries are
// rebuilt later. Labels that depend on state start empty or with a placeholder, and the render at
// the end fills them in.
BlurbToolDialog::BlurbToolDialog(BlurbToolDeps deps, AppDialog* dialog, QWidget* parent)
    : QFrame(parent), deps_(std::move(deps)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  frame_ = new ToolDialogFrame(QStringLiteral("quick-tool-dialog-blurb"), Glyph::note, QStringLiteral("简介"),
                               QStringLiteral("quick-tool-dialog-close-blurb"), dialog, this);
  outer->addWidget(frame_);
  // The picker's callback goes through frame_, which therefore has to be assigned before the
  // picker is made.
  frame_->setHeaderExtra(new QuickToolSkillPicker(
      QuickTool::blurb, [this](const QString& t) { frame_->notice(t); }, frame_));

  auto* tabs = new QHBoxLayout;
  tabGenerate_ = chipButton(QStringLiteral("生成"), QStringLiteral("blurb-tab-generate"), frame_);
  tabHistory_ = chipButton(QStringLiteral("历史 (0)"), QStringLiteral("blurb-tab-history"), frame_);
  connect(tabGenerate_, &QPushButton::clicked, this, [this] { showTab(false); });
  connect(tabHistory_, &QPushButton::clicked, this, [this] { showTab(true); });
  tabs->addWidget(tabGenerate_);
  tabs->addWidget(tabHistory_);
  tabs->addStretch(1);
  frame_->body()->addLayout(tabs);

  pages_ = new QStackedWidget(frame_);
  pages_->setObjectName(QStringLiteral("blurb-scroll"));
  pages_->setFixedSize(760, windowSpan(parent, false, 150 + 140, 260, 640));
  frame_->body()->addWidget(pages_);

  // The generate page.
  QVBoxLayout* col;
  pages_->addWidget(scrollPage(pages_, &col, QStringLiteral("blurb-generate-page")));
  // scrollPage sets col to the page's layout; the widget that owns this layout is the parent for
  // the page's controls.
  QWidget* host = col->parentWidget();
  col->addWidget(fieldLabel(QStringLiteral("频段"), host));
  bands_ = new ChoiceChips({QStringLiteral("自动"), QStringLiteral("男频"), QStringLiteral("女频")},
                           QStringLiteral("blurb-band-"), host);
  bands_->onPick = [this](const QString& b) {
    // Dropping picks during a run keeps band_ equal to the band the request was built with, which
    // storeRun relies on.
    if (busy_) return;
    band_ = b;
    render();
  };
  col->addWidget(bands_);

  auto* material = new QFrame(host);
  material->setObjectName(QStringLiteral("blurb-material-panel"));
  material->setFrameShape(QFrame::StyledPanel);
  auto* mcol = new QVBoxLayout(material);
  mcol->setSpacing(6);
  auto* mhead = new QHBoxLayout;
  mhead->addWidget(fieldLabel(QStringLiteral("书籍资料（.md / 备忘录，只读）"), material));
  counter_ = mutedLabel(QString(), material);
  counter_->setObjectName(QStringLiteral("blurb-material-counter"));
  mhead->addWidget(counter_);
  mhead->addStretch(1);
  pickFiles_ = chipButton(QStringLiteral("书籍文件"), QStringLiteral("blurb-pick-files"), material);
  pickMemos_ = chipButton(QStringLiteral("备忘录"), QStringLiteral("blurb-pick-memos"), material);
  clearMaterials_ = chipButton(QStringLiteral("清空"), QStringLiteral("blurb-material-clear"), material);
  // A clicked slot cannot await a coroutine, so the task is handed to spawnGuarded together with a
  // name for it.
  connect(pickFiles_, &QPushButton::clicked, this, [this] { spawnGuarded(addProjectFiles(), QStringLiteral("blurb files")); });
  connect(pickMemos_, &QPushButton::clicked, this, [this] { spawnGuarded(addMemos(), QStringLiteral("blurb memos")); });
  connect(clearMaterials_, &QPushButton::clicked, this, [this] {
    if (busy_) return;
    materials_.clear();
    render();
  });
  mhead->addWidget(pickFiles_);
  mhead->addWidget(pickMemos_);
  mhead->addWidget(clearMaterials_);
  mcol->addLayout(mhead);
  materialChips_ = new QWidget(material);
  // The layout installs itself on materialChips_; renderMaterials later fetches it through
  // layout().
  new FlowRow(materialChips_, 6, 6);
  mcol->addWidget(materialChips_);
  truncated_ = plainLabel(QString(), material);
  truncated_->setObjectName(QStringLiteral("blurb-truncate-notice"));
  truncated_->setWordWrap(true);
  truncated_->setStyleSheet(QStringLiteral("color:#B45309;"));
  mcol->addWidget(truncated_);
  col->addWidget(material);

  auto* imitateRow = new QHBoxLayout;
  QLabel* imitateTitle = plainLabel(QStringLiteral("简介仿写"), host);
  imitateTitle->setProperty("pndWeight", QStringLiteral("600"));
  imitateRow->addWidget(imitateTitle);
  imitateRow->addWidget(mutedLabel(QStringLiteral("（先取一批热门简介当风格参考）"), host));
  imitateRow->addStretch(1);
  imitate_ = new ToggleSwitch(QStringLiteral("blurb-imitate-switch"), host);
  imitate_->setCheckable(true);
  // No render is needed here, since nothing else on the page depends on this switch.
  connect(imitate_, &ToggleSwitch::toggled, this, [this](bool on) { imitated_ = on; });
  imitateRow->addWidget(imitate_);
  col->addLayout(imitateRow);
  QLabel* imitateNote =
      mutedLabel(QStringLiteral("开启后去公开网页现搜一批真实热门简介当参考，只学写法、不照抄；取不到也能正常生成。"), host);
  imitateNote->setWordWrap(true);
  col->addWidget(imitateNote);

  col->addWidget(fieldLabel(QStringLiteral("补充要求"), host));
  extra_ = new QPlainTextEdit(host);
  extra_->setObjectName(QStringLiteral("blurb-extra-field"));
  extra_->setPlaceholderText(QStringLiteral("例如：主打悬疑感／女主视角／结尾留个钩子…"));
  extra_->setFixedHeight(60);
  col->addWidget(extra_);

  error_ = errorLine(QStringLiteral("blurb-error"), host);
  col->addWidget(error_);
  // This row, the results box and the hint share the space below the inputs; render shows at most
  // one of them.
  generating_ = new QWidget(host);
  generating_->setObjectName(QStringLiteral("blurb-generating"));
  auto* grow = new QHBoxLayout(generating_);
  grow->setContentsMargins(0, 0, 0, 0);
  grow->addWidget(new BusySpinner(generating_));
  grow->addWidget(mutedLabel(QStringLiteral("正在写简介（一次三条，第一次会久一点）…"), generating_));
  grow->addStretch(1);
  col->addWidget(generating_);
  resultsBox_ = new QWidget(host);
  auto* rcol = new QVBoxLayout(resultsBox_);
  rcol->setContentsMargins(0, 0, 0, 0);
  auto* rhead = new QHBoxLayout;
  resultsCount_ = plainLabel(QString(), resultsBox_);
  rhead->addWidget(resultsCount_);
  rhead->addStretch(1);
  QPushButton* copyAll = listButton(QStringLiteral("复制全部"), QStringLiteral("blurb-copy-all"), ButtonLook::text, resultsBox_);
  // Reads results_ at the moment of the click, so this button needs no rewiring when a new run
  // replaces the list.
  connect(copyAll, &QPushButton::clicked, this, [this] {
    putOnClipboard(blurbCopyText(results_));
    frame_->notice(QStringLiteral("已复制 %1 条简介").arg(results_.size()));
  });
  rhead->addWidget(copyAll);
  rcol->addLayout(rhead);
  referenceNote_ = mutedLabel(QString(), resultsBox_);
  referenceNote_->setObjectName(QStringLiteral("blurb-reference-note"));
  referenceNote_->setWordWrap(true);
  rcol->addWidget(referenceNote_);
  // The cards have a container of their own, so that clearing them in renderResults leaves the
  // count, the copy button and the reference note in place.
  auto* cards = new QWidget(resultsBox_);
  cards->setObjectName(QStringLiteral("blurb-results"));
  resultCards_ = new QVBoxLayout(cards);
  resultCards_->setContentsMargins(0, 0, 0, 0);
  resultCards_->setSpacing(8);
  rcol->addWidget(cards);
  col->addWidget(resultsBox_);
  hint_ = mutedLabel(QStringLiteral("给它书籍资料或写点要求，点「生成简介」——一次三条不同风格，挑一条用。"), host);
  hint_->setWordWrap(true);
  col->addWidget(hint_);
  col->addStretch(1);

  // The history page.
  pages_->addWidget(scrollPage(pages_, &historyBox_, QStringLiteral("blurb-history-page")));

  // The button sits in the frame's body and not in a page, so it stays visible on the history tab
  // too.
  generateButton_ = listButton(QStringLiteral("生成简介"), QStringLiteral("blurb-generate"), ButtonLook::filled, frame_);
  connect(generateButton_, &QPushButton::clicked, this, [this] { spawnGuarded(generate(), QStringLiteral("blurb run")); });
  frame_->body()->addWidget(generateButton_);

  // Without a history path there is no store: runs are still collected in memory, but the history
  // page only says that it is unavailable.
  if (deps_.historyPath) {
    store_ = std::make_unique<BlurbHistory>(deps_.historyPath);
    history_ = store_->load();
  }
  historyLoaded_ = true;
  render();
}

bool BlurbToolDialog::open() const { return frame_->isOpen(); }

void BlurbToolDialog::showTab(bool history) {
  historyTab_ = history;
  render();
}

void BlurbToolDialog::addMaterial(BlurbMaterial m) {
  addBlurbMaterial(materials_, std::move(m));
  render();
}

// One run from input check to stored result. State is set and rendered before the first wait, and
// again once the reply or failure is in. A failed or empty run leaves results_ as it was.
QCoro::Task<void> BlurbToolDialog::generate() {
  if (busy_) co_return;
  const BlurbMaterialText m = buildBlurbMaterial(materials_);
  const QString extra = trimmed(extra_->toPlainText());
  // Either materials or extra wishes are enough to start; a chosen band alone is not.
  if (trimmed(m.text).isEmpty() && extra.isEmpty()) {
    errorText_ = QStringLiteral("先给点东西：放书籍资料，或在「补充要求」里写清要写什么。");
    referenceNotice_.reset();
    render();
    co_return;
  }
  // Set before anything is awaited, so a second click during the run returns at the check above.
  busy_ = true;
  errorText_.reset();
  referenceNotice_.reset();
  render();
  const QString band = band_;
  const bool imitated = imitated_;
  // The dialog can be destroyed while the coroutine is suspended. After each wait this pointer has
  // to be tested before open(), because open() already reads a member.
  QPointer<BlurbToolDialog> alive(this);
  std::exception_ptr failure;
  QList<BlurbVariant> list;
  try {
    QString reference;
    // The reference search runs only when the switch is on and a search function was supplied;
    // otherwise the reference stays empty and the prompt is built without one.
    if (imitated && deps_.references) {
      auto searching = deps_.references(band);
      const WebReferenceDigest d = co_await std::move(searching);
      if (!alive || !open()) co_return;
      // Stored now but seen only later: the note lies in the results box, which stays hidden while
      // the run is busy.
      referenceNotice_ = d.notice;
      reference = d.text;
    }
    // 2600 is the token limit and 0.85 the temperature. requests_ is passed as the cancel token,
    // so cancelling it aborts this request.
    auto asking = runQuickTool(2600, blurbSystemPrompt(), QuickTool::blurb,
                               buildBlurbPrompt(band, extra, m.text, deps_.title, reference), 0.85, requests_);
    const QString reply = co_await std::move(asking);
    if (!alive || !open()) co_return;
    list = parseBlurbs(reply);
  } catch (...) {
    // The failure is only kept here, so that success and failure both pass through the same check
    // and cleanup below.
    failure = std::current_exception();
  }
  // Repeated because an exception jumps past the checks inside the try block, and the dialog may
  // have gone by then.
  if (!alive || !open()) co_return;
  busy_ = false;
  if (failure) {
    // A free-channel refusal only ends the busy state and sets no error text.
    if (!isFreeChannelRefusal(failure)) errorText_ = blurbErrorText(errorText(failure));
  } else if (list.isEmpty()) {
    errorText_ = QStringLiteral("这次什么都没返回，再点一次「重新生成」。");
  } else {
    results_ = list;
    storeRun(list, extra, imitated);
  }
  render();
}

// Puts the run at the front of the history, drops the oldest entries beyond the cap and saves the
// whole list. A failed save is reported in a notice, while the run stays in memory.
void BlurbToolDialog::storeRun(const QList<BlurbVariant>& list, const QString& extra, bool imitated) {
  BlurbRun run;
  // The id is taken from the current time in microseconds.
  run.id = QStringLiteral("blurb-%1").arg(MicroTime::now().micros());
  run.createdAt = QDateTime::currentDateTime();
  // band_ still holds the band of this run, because picks are ignored until busy_ is cleared, and
  // that happens just before with no wait between.
  run.band = band_;
  run.imitated = imitated;
  run.extra = extra;
  run.blurbs = list;
  history_.prepend(run);
  while (history_.size() > kBlurbHistoryCap) history_.removeLast();
  if (!store_) return;
  // A file that exists but could not be read is kept aside by the store
  // before it is replaced; when that fails, nothing is written over it.
  if (store_->save(history_).isFailure()) frame_->notice(QStringLiteral("这次的简介存历史没成功，结果还在，先复制走。"));
}

// Asks before deleting and does nothing for an empty history. Only the history is cleared; the
// results on the generate page stay.
QCoro::Task<void> BlurbToolDialog::clearHistory() {
  if (history_.isEmpty()) co_return;
  QPointer<BlurbToolDialog> alive(this);
  ConfirmRequest ask;
  ask.title = QStringLiteral("清空历史？");
  ask.text = QStringLiteral("这 %1 条会从这台电脑删掉，无法恢复。").arg(history_.size());
  ask.confirmLabel = QStringLiteral("清空");
  ask.confirmKey = QStringLiteral("blurb-history-clear-yes");
  ask.dialogKey = QStringLiteral("blurb-history-clear-confirm");
  auto asking = askConfirm(ask, this);
  const bool yes = co_await std::move(asking);
  // Destroying or closing the dialog while the question is open counts as a no.
  if (!yes || !alive || !open()) co_return;
  history_.clear();
  // The list in memory is already empty at this point, so after a failed save the page looks
  // cleared while the file may still hold the old runs, as the notice says.
  if (store_ && store_->save(history_).isFailure()) frame_->notice(QStringLiteral("清空没保存成功，重启后可能还会看到。"));
  render();
}

// Adds files of the open novel as materials. Each missing precondition has its own notice, so the
// user can tell no open novel from a missing project folder or a novel not yet saved to one.
QCoro::Task<void> BlurbToolDialog::addProjectFiles() {
  if (busy_) co_return;
  if (deps_.projectId.isEmpty()) {
    frame_->notice(QStringLiteral("还没有打开小说，没有书籍文件可选。"));
    co_return;
  }
  if (!deps_.projectFolder || !deps_.pickFiles) {
    frame_->notice(QStringLiteral("现在拿不到项目目录，稍后再试。"));
    co_return;
  }
  QString folder;
  // The folder lookup is supplied from outside and may throw; a standard exception becomes a
  // notice and does not leave the coroutine.
  try {
    folder = deps_.projectFolder(deps_.projectId);
  } catch (const std::exception& e) {
    frame_->notice(QStringLiteral("读项目目录失败：") + blurbErrorText(QString::fromUtf8(e.what())));
    co_return;
  }
  if (folder.isEmpty()) {
    frame_->notice(QStringLiteral("这本小说还没保存到文件夹，读不到文件。"));
    co_return;
  }
  QPointer<BlurbToolDialog> alive(this);
  auto picking = deps_.pickFiles(this, folder);
  const std::optional<QStringList> paths = co_await std::move(picking);
  // A cancelled picker and an empty selection both end here without a notice.
  if (!alive || !open() || !paths || paths->isEmpty()) co_return;
  QStringList failed;
  for (const QString& path : *paths) {
    // The picked paths are relative to the project folder, so they are joined to it before
    // opening.
    QFile f(folder + u'/' + path);
    // A file that is not UTF-8 (a GBK chapter) would reach the model as
    // replacement characters: it is left out and named instead.
    const std::optional<QString> text = f.open(QIODevice::ReadOnly) ? decodeStrictUtf8(f.readAll()) : std::nullopt;
    // Files that cannot be opened land here as well. One bad file does not stop the others; the
    // failed ones are named together at the end.
    if (!text) {
      failed << path;
      continue;
    }
    // The relative path serves as the material's name, which is also what its chip shows and
    // removes by.
    addBlurbMaterial(materials_, {path, *text});
  }
  render();
  if (!failed.isEmpty())
    frame_->notice(QStringLiteral("有 %1 个文件没读出来：").arg(failed.size()) + failed.join(QStringLiteral("、")));
}

QCoro::Task<void> BlurbToolDialog::addMemos() {
  if (busy_) co_return;
  if (!deps_.memosPath) {
    frame_->notice(QStringLiteral("备忘录还没准备好，稍后再试。"));
    co_return;
  }
  // A fresh store is loaded on each call, so the list comes from the memo file as it is now and
  // not from an earlier opening.
  MemoStore store(*deps_.memosPath);
  store.load();
  const QList<Memo> memos = store.memosInGroup(QString::fromLatin1(MemoStore::kAllGroups));
  if (memos.isEmpty()) {
    frame_->notice(QStringLiteral("备忘录还是空的：先去「备忘录」写两条。"));
    co_return;
  }
  QPointer<BlurbToolDialog> alive(this);
  auto picking = showBlurbMemoPicker(this, memos);
  const std::optional<QList<Memo>> chosen = co_await std::move(picking);
  if (!alive || !open() || !chosen || chosen->isEmpty()) co_return;
  // The prefix marks the material as a memo and sets its chip apart from those of project files.
  for (const Memo& memo : *chosen) addBlurbMaterial(materials_, {QStringLiteral("备忘录：") + memo.title(), memo.text});
  render();
}

// Derives the whole view from the members and can be called any number of times. Call it after a
// state change; it rebuilds the chips, cards and history entries each time.
void BlurbToolDialog::render() {
  setChipActive(tabGenerate_, !historyTab_);
  setChipActive(tabHistory_, historyTab_);
  tabHistory_->setText(QStringLiteral("历史 (%1)").arg(history_.size()));
  // The indexes follow the order in which the constructor added the pages: generate is 0, history
  // is 1.
  pages_->setCurrentIndex(historyTab_ ? 1 : 0);
  bands_->setSelected(band_);
  bands_->setChoicesEnabled(!busy_);
  pickFiles_->setEnabled(!busy_);
  pickMemos_->setEnabled(!busy_);
  clearMaterials_->setVisible(!materials_.isEmpty());
  clearMaterials_->setEnabled(!busy_);
  imitate_->setEnabled(!busy_);
  // If this changes the switch, its toggled handler only writes the same value back into
  // imitated_.
  imitate_->setChecked(imitated_);
  renderMaterials();
  showError(error_, errorText_.value_or(QString()));
  // An error hides the other three views. Without one, a busy run shows the spinner row, an idle
  // dialog with results shows them, and an idle one without results shows the hint.
  generating_->setVisible(!errorText_ && busy_);
  resultsBox_->setVisible(!errorText_ && !busy_ && !results_.isEmpty());
  hint_->setVisible(!errorText_ && !busy_ && results_.isEmpty());
  renderResults();
  generateButton_->setEnabled(!busy_);
  // The label depends on results_ and not on the last run's success: once one run has given
  // results, it keeps offering to generate again.
  generateButton_->setText(busy_ ? QStringLiteral("生成中…")
                                 : (results_.isEmpty() ? QStringLiteral("生成简介") : QStringLiteral("重新生成")));
  renderHistory();
}

// Rebuilds one chip for each material and updates the counter and the truncation notice. Both
// figures come from buildBlurbMaterial, the same function generate uses, so the counter matches
// what is sent.
void BlurbToolDialog::renderMaterials() {
  const BlurbMaterialText m = buildBlurbMaterial(materials_);
  counter_->setText(tenThousands(m.used) + QStringLiteral("万 / 5万"));
  QLayout* flow = materialChips_->layout();
  // The old chips have to go first, or each render would add another full set.
  clearLayout(flow);
  for (const BlurbMaterial& mat : materials_) {
    auto* chip = new QFrame(materialChips_);
    chip->setObjectName(QStringLiteral("blurb-material-") + mat.name);
    auto* h = new QHBoxLayout(chip);
    h->setContentsMargins(8, 2, 4, 2);
    h->setSpacing(4);
    const QString label = mat.name + QStringLiteral("（") + tenThousands(trimmed(mat.text).size()) + QStringLiteral("万字）");
    auto* name = new ElidedLabel(label, chip);
    // An elided label asks for no width of its own: give it its text's, up
    // to the chip's room, or the chip shows only its cross.
    name->setFixedWidth(std::min(230, name->fontMetrics().horizontalAdvance(label) + 8));
    h->addWidget(name);
    QToolButton* remove = glyphButton(Glyph::cross, QStringLiteral("拿掉这一份"),
                                      QStringLiteral("blurb-material-remove-") + mat.name, chip, 14);
    remove->setEnabled(!busy_);
    // The handler gets its own copy of the name, because mat refers to a list element that the
    // handler itself removes.
    const QString key = mat.name;
    connect(remove, &QToolButton::clicked, this, [this, key] {
      if (busy_) return;
      // Walks from the back so that a removal does not shift the entries still to be checked. All
      // materials with this name are removed.
      for (qsizetype i = materials_.size() - 1; i >= 0; --i)
        if (materials_[i].name == key) materials_.removeAt(i);
      render();
    });
    h->addWidget(remove);
    chip->setMaximumWidth(260);
    chip->setStyleSheet(QStringLiteral("QFrame{border:1px solid rgba(128,128,128,0.35);border-radius:10px;}"
                                       "QLabel,QToolButton{border:none;}"));
    flow->addWidget(chip);
  }
  materialChips_->setVisible(!materials_.isEmpty());
  // Fewer characters used than collected means that the text was cut. With a total of 62000 and
  // 50000 used, the notice gives 62000 and says that 12000 were left out.
  const bool cut = m.used < m.total;
  truncated_->setVisible(cut);
  if (cut)
    truncated_->setText(QStringLiteral("资料共 %1 字：超过 5 万字上限，已截断（少用了 %2 字）。").arg(m.total).arg(m.total - m.used));
}

// Replaces all cards with those of the current results. The reference note appears only when the
// last search left a notice.
void BlurbToolDialog::renderResults() {
  clearLayout(resultCards_);
  resultsCount_->setText(QStringLiteral("这次给了 %1 条").arg(results_.size()));
  referenceNote_->setVisible(referenceNotice_.has_value());
  referenceNote_->setText(referenceNotice_.value_or(QString()));
  for (qsizetype i = 0; i < results_.size(); ++i) {
    // A copy, which the button's handler captures, so it copies exactly the text on its card even
    // if results_ has changed since.
    const BlurbVariant v = results_[i];
    // Created without a parent; adding it to resultCards_ below gives it one.
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("blurb-result-%1").arg(i));
    card->setFrameShape(QFrame::StyledPanel);
    auto* c = new QVBoxLayout(card);
    auto* h = new QHBoxLayout;
    QLabel* style = plainLabel(v.style, card);
    style->setStyleSheet(QStringLiteral("border-radius:8px;padding:1px 8px;background:rgba(99,102,241,0.16);"));
    h->addWidget(style);
    h->addWidget(mutedLabel(blurbLengthLabel(v.text), card));
    h->addStretch(1);
    QToolButton* copy = glyphButton(Glyph::note, QStringLiteral("复制这一条"), QStringLiteral("blurb-copy-%1").arg(i), card, 16);
    connect(copy, &QToolButton::clicked, this, [this, v] {
      // The clipboard text is the style in 【】 on a line of its own, followed by the blurb.
      putOnClipboard(QStringLiteral("【") + v.style + QStringLiteral("】\n") + v.text);
      frame_->notice(QStringLiteral("已复制「") + v.style + QStringLiteral("」这一条"));
    });
    h->addWidget(copy);
    c->addLayout(h);
    c->addWidget(selectableText(v.text, QStringLiteral("blurb-result-text-%1").arg(i), card));
    resultCards_->addWidget(card);
  }
}

// Rebuilds the page from scratch as one of its states. The missing path is tested first, so its
// message also wins when runs of this session are held in memory.
void BlurbToolDialog::renderHistory() {
  clearLayout(historyBox_);
  QWidget* host = historyBox_->parentWidget();
  if (!deps_.historyPath) {
    QLabel* l = mutedLabel(QStringLiteral("没找到存档位置，历史用不了（生成照常能用）。"), host);
    l->setObjectName(QStringLiteral("blurb-history-unavailable"));
    historyBox_->addWidget(l);
  } else if (!historyLoaded_) {
    historyBox_->addWidget(new BusySpinner(host));
  } else if (history_.isEmpty()) {
    QLabel* l = mutedLabel(QStringLiteral("还没生成过。生成后会记在这里，只存在本机。"), host);
    l->setObjectName(QStringLiteral("blurb-history-empty"));
    historyBox_->addWidget(l);
  } else {
    auto* head = new QHBoxLayout;
    head->addWidget(plainLabel(QStringLiteral("共 %1 条（最新的在最上面）").arg(history_.size()), host));
    head->addStretch(1);
    QPushButton* clear = listButton(QStringLiteral("清空历史"), QStringLiteral("blurb-history-clear"), ButtonLook::text, host);
    connect(clear, &QPushButton::clicked, this, [this] { spawnGuarded(clearHistory(), QStringLiteral("blurb clear")); });
    head->addWidget(clear);
    historyBox_->addLayout(head);
    auto* list = new QWidget(host);
    list->setObjectName(QStringLiteral("blurb-history-list"));
    auto* lcol = new QVBoxLayout(list);
    lcol->setContentsMargins(0, 0, 0, 0);
    lcol->setSpacing(6);
    for (qsizetype i = 0; i < history_.size(); ++i) {
      // Copied for the same reason as in renderResults: the handler must not depend on an index
      // into history_, which shifts when a new run is put in front.
      const BlurbRun run = history_[i];
      auto* card = new QFrame(list);
      card->setObjectName(QStringLiteral("blurb-history-%1").arg(i));
      card->setFrameShape(QFrame::StyledPanel);
      auto* c = new QVBoxLayout(card);
      auto* h = new QHBoxLayout;
      // The heading joins its parts with dots, for example the time, then 男频, then 仿写 if
      // references were asked for, then 3 条.
      QString line = monthDayTime(run.createdAt) + QStringLiteral(" · ") + run.band;
      if (run.imitated) line += QStringLiteral(" · 仿写");
      line += QStringLiteral(" · %1 条").arg(run.blurbs.size());
      h->addWidget(mutedLabel(line, card));
      h->addStretch(1);
      QToolButton* copy = glyphButton(Glyph::note, QStringLiteral("复制这一次的简介"),
                                      QStringLiteral("blurb-history-copy-%1").arg(i), card, 16);
      connect(copy, &QToolButton::clicked, this, [this, run] {
        putOnClipboard(blurbCopyText(run.blurbs));
        frame_->notice(QStringLiteral("已复制这一次的 %1 条简介").arg(run.blurbs.size()));
      });
      h->addWidget(copy);
      c->addLayout(h);
      c->addWidget(plainLabel(blurbPreview(run), card));
      lcol->addWidget(card);
    }
    historyBox_->addWidget(list);
  }
  // The stretch is cleared along with the rest, so it is added again each time to keep the content
  // at the top.
  historyBox_->addStretch(1);
}

// ---- memo picker ----

namespace {

// Lists the memos with check boxes and closes its dialog with the ids of the ticked ones. An empty
// optional means cancelled. Ticks are kept in ticked_, and the boxes only mirror it, so both ways
// of ticking go through toggle.
class BlurbMemoPicker : public QFrame {
 public:
  BlurbMemoPicker(QList<Memo> memos, AppDialog* dialog, QWidget* parent) : QFrame(parent), memos_(std::move(memos)) {
    setObjectName(QStringLiteral("blurb-memo-picker"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 18, 20, 16);
    col->setSpacing(10);
    col->addWidget(sheetTitle(Glyph::note, QStringLiteral("从备忘录里挑资料"), this));
    QScrollArea* scroll = plainScrollArea(Qt::Vertical, this);
    scroll->setFixedSize(520, 380);
    auto* host = new QWidget;
    auto* list = new QVBoxLayout(host);
    list->setContentsMargins(0, 0, 6, 0);
    list->setSpacing(2);
    for (const Memo& m : memos_) {
      auto* row = new TintedRow(host);
      row->setObjectName(QStringLiteral("blurb-memo-row-") + m.id);
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(8, 6, 8, 6);
      auto* box = new QCheckBox(row);
      box->setObjectName(QStringLiteral("blurb-memo-check-") + m.id);
      h->addWidget(box, 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      QLabel* title = plainLabel(m.title(), row);
      title->setProperty("pndWeight", QStringLiteral("600"));
      texts->addWidget(title);
      auto* preview = new ClampedLabel(m.preview(), 2, row);
      setTextRole(preview, "bodySmall");
      setStyleProperty(preview, "pndTone", QStringLiteral("tertiary"));
      texts->addWidget(preview);
      h->addLayout(texts, 1);
      // The handlers outlive the loop and its reference, so they capture a copy of the id.
      const QString id = m.id;
      QPointer<QCheckBox> guard(box);
      // clicked is used and not toggled, because setChecked in the row's handler emits toggled but
      // not clicked. With toggled, one click on the row would flip the tick twice.
      connect(box, &QCheckBox::clicked, this, [this, id] { toggle(id); });
      row->onClick = [this, id, guard] {
        toggle(id);
        // A click on the row does not change the box by itself, so it is set from ticked_ after
        // the flip.
        if (guard) guard->setChecked(ticked_.contains(id));
      };
      list->addWidget(row);
    }
    list->addStretch(1);
    // The scroll area takes ownership of host, which was created without a parent.
    scroll->setWidget(host);
    col->addWidget(scroll);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* cancel = listButton(QStringLiteral("取消"), QStringLiteral("blurb-memo-cancel"), ButtonLook::text, this);
    confirm_ = listButton(QString(), QStringLiteral("blurb-memo-confirm"), ButtonLook::filled, this);
    actions->addWidget(cancel);
    actions->addWidget(confirm_);
    col->addLayout(actions);
    connect(cancel, &QPushButton::clicked, this, [dialog] { closeDialogWith(dialog, std::optional<QStringList>()); });
    connect(confirm_, &QPushButton::clicked, this, [this, dialog] {
      // Goes through the memos and not through ticked_, so the ids come out in the order of the
      // list, whatever the order of ticking.
      QStringList ids;
      for (const Memo& m : memos_)
        if (ticked_.contains(m.id)) ids << m.id;
      closeDialogWith(dialog, std::optional<QStringList>(ids));
    });
    // Sets the first label, with a count of 0, and disables the confirm button until something is
    // ticked.
    refresh();
  }

 private:
  void toggle(const QString& id) {
    // removeOne reports whether the id was there: if so it has just been unticked, otherwise it is
    // added.
    if (!ticked_.removeOne(id)) ticked_ << id;
    refresh();
  }
  void refresh() {
    confirm_->setText(QStringLiteral("加进来（%1）").arg(ticked_.size()));
    // With nothing ticked the button is off, so confirming cannot deliver an empty list.
    confirm_->setEnabled(!ticked_.isEmpty());
  }
  QList<Memo> memos_;
  QStringList ticked_;
  QPushButton* confirm_;
};

}  // namespace

// Opens the picker and turns the returned ids back into memos. The list is taken by value because
// it is needed again after the wait, when the caller's own may be gone.
QCoro::Task<std::optional<QList<Memo>>> showBlurbMemoPicker(QWidget* context, QList<Memo> memos) {
  auto showing = showAppDialog<QStringList>(
      [memos](AppDialog& d) -> QWidget* { return new BlurbMemoPicker(memos, &d, d.box()); }, context);
  const std::optional<QStringList> ids = co_await std::move(showing);
  // Cancelling is passed on as none, so the caller can tell it from a selection.
  if (!ids) co_return std::nullopt;
  QList<Memo> out;
  for (const Memo& m : memos)
    if (ids->contains(m.id)) out << m;
  co_return out;
}

// The dependencies are copied into the builder, so the dialog gets its own set and does not rely
// on the caller's.
QCoro::Task<void> showBlurbToolDialog(QWidget* context, BlurbToolDeps deps) {
  auto showing = showAppDialogValue(
      [deps](AppDialog& d) -> QWidget* { return new BlurbToolDialog(deps, &d, d.box()); }, context);
  co_await std::move(showing);
}

}  // namespace pnd
