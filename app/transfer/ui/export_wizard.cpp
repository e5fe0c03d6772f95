/*
 * Lets the user take a novel through four steps and then export it, with the whole page drawn from
 * member state. Setters and button handlers change the members and call render(), which throws the
 * current step's widgets away and builds them again, so no step widget holds state of its own. The
 * run itself is a coroutine that copies its settings first, reads the chosen files on a worker
 * thread, hands them to the exporter and reports back through the same members. A change of novel
 * during a run is parked in pendingNovel_ and dealt with when the run ends.
 */
#include "transfer/ui/export_wizard.h"

#include "core/error_hooks.h"
#include "core/text.h"
#include "shell/ui/controls.h"
#include "shell/ui/file_pickers.h"
#include "transfer/ui/export_scope_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <algorithm>

namespace pnd {

namespace {

// Indexed by step_, so the order must match the builders chosen in render(). The number four is
// also fixed in the constructor's chip loop, in the clamp of goToStep() and in the three gaps
// counted by resizeEvent().
const QStringList kStepNames{QStringLiteral("文件范围"), QStringLiteral("导出格式"), QStringLiteral("导出方式"),
                             QStringLiteral("导出地址")};

// Plain text is forced because titles, paths and error messages are shown through here: a name
// holding "<b>" must appear as typed and not be read as markup. A non-empty key becomes the object
// name.
QLabel* wrapped(const QString& text, QWidget* parent, const QString& key = {}) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

QFrame* boxed(QWidget* parent, const QString& key = {}) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::StyledPanel);
  if (!key.isEmpty()) f->setObjectName(key);
  return f;
}

// An option card: radio mark, label, the extension or tag at the right and
// the description below; checked cards are drawn by the theme's "card"
// role with the selected state.
QPushButton* optionCard(const QString& label, const QString& side, const QString& description, bool chosen,
                        const QString& key, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setObjectName(key);
  b->setCheckable(true);
  b->setChecked(chosen);
  b->setMinimumHeight(76);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* col = new QVBoxLayout(b);
  col->setContentsMargins(12, 8, 12, 8);
  auto* top = new QHBoxLayout;
  // The radio mark is part of the text and fixed when the card is built, so a toggled button does
  // not move it. The steps rebuild their cards after a click for that reason.
  auto* name = new QLabel((chosen ? QStringLiteral("◉ ") : QStringLiteral("○ ")) + label, b);
  setStyleProperty(name, "pndWeight", QStringLiteral("600"));
  // The labels lie on top of the button. Letting mouse events pass through them keeps the whole
  // card one click target.
  name->setAttribute(Qt::WA_TransparentForMouseEvents);
  top->addWidget(name);
  top->addStretch(1);
  auto* tag = new QLabel(side, b);
  setStyleProperty(tag, "pndTone", QStringLiteral("secondary"));
  tag->setAttribute(Qt::WA_TransparentForMouseEvents);
  top->addWidget(tag);
  col->addLayout(top);
  auto* d = wrapped(description, b);
  setStyleProperty(d, "pndTone", QStringLiteral("secondary"));
  d->setAttribute(Qt::WA_TransparentForMouseEvents);
  col->addWidget(d);
  return b;
}

}  // namespace

// Builds the frame that stays for the wizard's life: chips, scroll area and button bar. Only the
// content of page_ is replaced later. render() comes last because it uses page_, chips_ and all
// three buttons.
ExportWizard::ExportWizard(ExportWizardInputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs)) {
  setObjectName(QStringLiteral("export-wizard"));
  if (trimmed(in_.novelTitle).isEmpty()) in_.novelTitle = QStringLiteral("未命名小说");
  // A picker supplied by the caller wins; only an empty one is replaced by the real dialog.
  if (!in_.pickScope) in_.pickScope = [](QWidget* c, QStringList s, QString f) { return showExportScopeDialog(c, s, f); };
  if (!in_.pickTarget)
    in_.pickTarget = [](QWidget* c) {
      return pickFolder({PickerPurpose::exportTarget, QStringLiteral("选择导出到哪个文件夹"), std::nullopt, {}}, c);
    };
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  auto* chips = new QHBoxLayout;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      auto* line = new QFrame(this);
      line->setFrameShape(QFrame::HLine);
      line->setObjectName(QStringLiteral("export-step-line-%1").arg(i));
      chips->addWidget(line, 1);
    }
    auto* chip = new QPushButton(this);
    chip->setObjectName(QStringLiteral("export-step-%1").arg(i));
    chip->setFlat(true);
    // Chips lead back, not ahead: at step_ 2 the chips 0 to 2 react and chip 3 does nothing. step_
    // is read at the time of the click, while i is the chip's own copy.
    connect(chip, &QPushButton::clicked, this, [this, i] {
      if (i <= step_) goToStep(i);
    });
    chips_ << chip;
    chips->addWidget(chip);
  }
  col->addLayout(chips);
  auto* scroll = new QScrollArea(this);
  // The page follows the width of the scroll area, so the wrapped labels reflow instead of being
  // cut off.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* pageHost = new QWidget(scroll);
  page_ = new QVBoxLayout(pageHost);
  page_->setContentsMargins(4, 8, 4, 8);
  scroll->setWidget(pageHost);
  col->addWidget(scroll, 1);
  auto* bar = new QHBoxLayout;
  prev_ = new QPushButton(QStringLiteral("‹ 上一步"), this);
  prev_->setObjectName(QStringLiteral("export-prev"));
  next_ = new QPushButton(QStringLiteral("下一步"), this);
  next_->setObjectName(QStringLiteral("export-next"));
  setStyleProperty(next_, "pndRole", QStringLiteral("primary"));
  start_ = new QPushButton(this);
  start_->setObjectName(QStringLiteral("export-start"));
  setStyleProperty(start_, "pndRole", QStringLiteral("primary"));
  bar->addWidget(prev_);
  bar->addStretch(1);
  bar->addWidget(next_);
  bar->addWidget(start_);
  col->addLayout(bar);
  connect(prev_, &QPushButton::clicked, this, [this] { goToStep(step_ - 1); });
  connect(next_, &QPushButton::clicked, this, [this] { goToStep(step_ + 1); });
  connect(start_, &QPushButton::clicked, this, [this] { startExport(); });
  render();
}

// The clamp makes the callers' step_ - 1 and step_ + 1 harmless at the ends: 0 - 1 stays 0 and 3 +
// 1 stays 3. Whether a step's choice has been made is not checked here; render() expresses that
// through the enabled state of the buttons.
void ExportWizard::goToStep(int step) {
  step_ = std::clamp(step, 0, 3);
  render();
}

// The set drops duplicate paths and forgets their order. An earlier result or error is dropped
// too, since it described another selection.
void ExportWizard::setSelection(QStringList selection) {
  selection_ = QSet<QString>(selection.begin(), selection.end());
  result_.reset();
  error_.reset();
  render();
}

// While a run is going only the latest request is kept: after calls for B and then C, C alone is
// waiting when the run ends.
void ExportWizard::setNovel(QString title, QString folder) {
  if (trimmed(title).isEmpty()) title = QStringLiteral("未命名小说");
  if (exporting_) {
    pendingNovel_ = {std::move(title), std::move(folder)};
    return;
  }
  applyNovel(std::move(title), std::move(folder));
}

void ExportWizard::applyNovel(QString title, QString folder) {
  pendingNovel_.reset();
  // The same folder means the novel was merely renamed, so the step, the selection and the last
  // result stay as they are.
  if (folder == in_.novelFolder) {
    in_.novelTitle = std::move(title);
    render();
    return;
  }
  in_.novelTitle = std::move(title);
  in_.novelFolder = std::move(folder);
  // The chosen paths belong to the other novel.
  selection_.clear();
  // Outcome and notes go with the old novel, but target_, format_ and layout_ are kept, so the
  // next novel can go to the same place in the same form.
  result_.reset();
  error_.reset();
  revealNote_.reset();
  skipped_.clear();
  step_ = 0;
  render();
}

// An earlier result names a path under the previous target, so it is dropped together with any
// error.
void ExportWizard::setTargetFolder(QString folder) {
  target_ = std::move(folder);
  result_.reset();
  error_.reset();
  render();
}

// Without a novel folder there is no tree to choose from, so the call does nothing.
void ExportWizard::pickScope() {
  if (trimmed(in_.novelFolder).isEmpty()) return;
  spawnGuarded(runPickScope(), QStringLiteral("export scope"));
}

// The wizard can be destroyed while the dialog is open, so self is tested before it is used again
// after the wait. No value means cancelled and leaves the selection alone, while an empty list is
// an answer and clears it.
QCoro::Task<void> ExportWizard::runPickScope() {
  QPointer<ExportWizard> self(this);
  auto asking = in_.pickScope(this, QStringList(selection_.begin(), selection_.end()), in_.novelFolder);
  const std::optional<QStringList> picked = co_await std::move(asking);
  if (self && picked) self->setSelection(*picked);
}

// This picker returns its answer directly, with no coroutine involved. A cancelled choice keeps
// the previous target.
void ExportWizard::pickTargetFolder() {
  const std::optional<QString> folder = in_.pickTarget(this);
  if (folder) setTargetFolder(*folder);
}

void ExportWizard::startExport() {
  // runExport() relies on these checks: it dereferences target_ without testing it, and two runs
  // at once would write over each other's progress members.
  if (!target_ || selection_.isEmpty() || exporting_) return;
  spawnGuarded(runExport(), QStringLiteral("export"));
}

// A QCoro task runs at once up to its first suspension, so exporting_ is already true when
// startExport() returns and a second click is turned away. Up to the check of self after the try
// block, the body must work on locals, because the wizard may be gone after any co_await.
QCoro::Task<void> ExportWizard::runExport() {
  QPointer<ExportWizard> self(this);
  exporting_ = true;
  error_.reset();
  result_.reset();
  revealNote_.reset();
  done_ = 0;
  // A first guess from the number of selected paths; each progress report replaces it with the
  // exporter's own total.
  total_ = int(selection_.size());
  current_.clear();
  Q_EMIT exportingChanged(true);
  render();
  // The run owns everything it needs: a wizard closed meanwhile does not
  // stop a started export, it only gets no result. Its own store without
  // the writing-statistics journal: exported files are not words written
  // today.
  const auto exporter = std::make_shared<DocumentExporter>(std::make_shared<AtomicFileStore>());
  // Members can change while the run waits, so these copies fix what it was started with. The
  // title is also needed afterwards to name the novel in the outcome line.
  const QString folder = in_.novelFolder;
  const QStringList selected(selection_.begin(), selection_.end());
  const ExportFormat format = format_;
  const ExportLayout layout = layout_;
  const QString target = *target_;
  const QString title = in_.novelTitle;
  std::optional<ExportResult> result;
  QStringList skipped;
  std::optional<QString> error;
  try {
    // The worker gets copies and touches no widget. The co_await below resumes in the wizard's
    // thread, where the interface may be used again.
    auto reading = QtConcurrent::run([folder, selected] { return collectExportDocuments(folder, selected); });
    const CollectedDocuments collected = co_await reading;
    // Only a selection with nothing readable at all is a failure. If 2 of 5 files cannot be read,
    // the other 3 are exported and the 2 are listed as skipped. Thrown inside the try, it ends up
    // in error like every other ExportError.
    if (collected.documents.isEmpty()) throw ExportError(QStringLiteral("选中的文件都读不出来，没有可导出的内容"));
    skipped = collected.skipped;
    // Each report redraws the page through render(), so it has to be called in the wizard's
    // thread. When the wizard is gone the report is dropped and the export goes on.
    auto progress = [self](int d, int t, const QString& n) {
      if (!self) return;
      self->done_ = d;
      self->total_ = t;
      self->current_ = n;
      self->render();
    };
    auto running = exporter->exportDocuments(format, collected.documents, layout, progress, target, title, folder);
    result = co_await std::move(running);
  } catch (const ExportError& e) {
    // ExportError brings a QString message of its own; for other exceptions the bytes of what()
    // are read as UTF-8. After a catch, result is still empty, which is how the code below tells
    // failure from success.
    error = e.message();
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  // Must stay ahead of every use of a member: past this point the coroutine works on the wizard
  // again.
  if (!self) co_return;
  // Cleared before the signal, so a receiver that asks exporting() gets the new state.
  exporting_ = false;
  Q_EMIT exportingChanged(false);
  // A waiting request for the same folder is not another novel. Someone who goes from A to B and
  // back to A during the run leaves A waiting, and then sees the result in the steps as usual.
  if (pendingNovel_ && pendingNovel_->second != folder) {
    // Another novel is in front now: the outcome says which novel it was.
    const QString line = result ? QStringLiteral("《%1》导出完成：%2 个文件，在 %3").arg(title).arg(result->files.size()).arg(result->outputPath)
                                : QStringLiteral("《%1》导出失败：%2").arg(title, error.value_or(QString()));
    // This copies the pair. applyNovel() begins by resetting pendingNovel_, which would destroy
    // the strings if they were passed from inside it.
    auto [nextTitle, nextFolder] = *pendingNovel_;
    applyNovel(std::move(nextTitle), std::move(nextFolder));
    Q_EMIT finishedForOtherNovel(line);
    co_return;
  }
  // Same folder, so at most the title has changed. It is taken over directly because applyNovel()
  // would draw the page once more before the result is stored.
  if (pendingNovel_) in_.novelTitle = pendingNovel_->first;
  pendingNovel_.reset();
  // At most one of result and error is filled here, and the status box of the last step shows
  // whichever it is.
  result_ = std::move(result);
  error_ = std::move(error);
  skipped_ = std::move(skipped);
  render();
}

// The note is empty when the folder could be shown and holds the error text otherwise; the redraw
// puts it below the button.
void ExportWizard::openOutputFolder() {
  if (!result_ || !in_.reveal) return;
  revealNote_ = in_.reveal(result_->outputPath);
  render();
}

void ExportWizard::renderChips() {
  for (int i = 0; i < chips_.size(); ++i) {
    QPushButton* chip = chips_[i];
    // Steps before the current one get the tick. With step_ at 2 in compact form the row reads "✔
    // 1", "✔ 2", "○ 3. 导出方式", "○ 4".
    const QString mark = (i < step_ ? QStringLiteral("✔ ") : QStringLiteral("○ ")) + QString::number(i + 1);
    chip->setText(compactChips_ && i != step_ ? mark : mark + QStringLiteral(". ") + kStepNames[i]);
    chip->setToolTip(kStepNames[i]);
    setStyleProperty(chip, "pndTone", i <= step_ ? QStringLiteral("accent") : QStringLiteral("secondary"));
    setStyleProperty(chip, "pndWeight", i == step_ ? QStringLiteral("600") : QString());
  }
}

void ExportWizard::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Whether the four names fit beside each other with a short line
  // between them; the chips' own padding is the difference between a
  // chip's hint and its text.
  int needed = 3 * 24;
  // Each chip is measured with its full label, not with the text it shows now; otherwise the
  // shorter compact texts would lower the sum and switch the names straight back on. A chip with a
  // hint of 60, a shown text of 30 and a full text of 90 counts 60 - 30 + 90 + 12 = 132.
  for (int i = 0; i < chips_.size(); ++i) {
    const QPushButton* chip = chips_[i];
    const QString full = QStringLiteral("○ %1. ").arg(i + 1) + kStepNames[i];
    needed += chip->sizeHint().width() - chip->fontMetrics().horizontalAdvance(chip->text()) +
              chip->fontMetrics().horizontalAdvance(full) + 12;
  }
  const bool compact = width() < needed;
  // Chip texts are set only when the threshold is crossed. Setting them changes the size hints and
  // can start another layout pass.
  if (compact == compactChips_) return;
  compactChips_ = compact;
  renderChips();
}

// The one place where state becomes widgets. It can be called at any time, but widgets of the old
// page must not be used after it, so nothing may keep pointers to them.
void ExportWizard::render() {
  renderChips();
  while (QLayoutItem* item = page_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Hidden at once: deleted later, it would still be drawn under the new page.
      w->hide();
      // Deletion is put off because render() is often reached from a click on one of these very
      // widgets, such as the clear button, which must outlive its own signal.
      w->deleteLater();
    }
    // takeAt() hands the layout item to the caller, and the item is separate from its widget. The
    // stretch at the end has no widget, so only this line applies to it.
    delete item;
  }
  // The builders return widgets without a parent; addWidget() gives them one, and with it an
  // owner.
  QWidget* page = step_ == 0 ? buildStepScope() : step_ == 1 ? buildStepFormat() : step_ == 2 ? buildStepLayout() : buildStepTarget();
  page_->addWidget(page);
  page_->addStretch(1);
  prev_->setVisible(step_ > 0);
  prev_->setEnabled(!exporting_);
  next_->setVisible(step_ < 3);
  // Only the first step can hold the user back, because format and layout start with a default.
  next_->setEnabled(step_ > 0 || !selection_.isEmpty());
  start_->setVisible(step_ == 3);
  start_->setText(exporting_ ? QStringLiteral("导出中…") : QStringLiteral("开始导出"));
  start_->setEnabled(target_.has_value() && !exporting_);
}

QWidget* ExportWizard::buildStepScope() {
  auto* w = new QWidget;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->addWidget(wrapped(QStringLiteral("先决定导哪些文件。点「选择文件范围」打开文件树，勾上要导的文件；勾文件夹会连带里面的文件一起选中。"), w));
  auto* row = new QHBoxLayout;
  auto* pick = new QPushButton(QStringLiteral("选择文件范围…"), w);
  pick->setObjectName(QStringLiteral("export-pick-scope"));
  pick->setEnabled(!trimmed(in_.novelFolder).isEmpty());
  connect(pick, &QPushButton::clicked, this, [this] { pickScope(); });
  row->addWidget(pick);
  auto* count = new QLabel(selection_.isEmpty() ? QStringLiteral("还没选文件") : QStringLiteral("已选 %1 个文件").arg(selection_.size()), w);
  count->setObjectName(QStringLiteral("export-scope-count"));
  setStyleProperty(count, "pndTone", selection_.isEmpty() ? QStringLiteral("secondary") : QStringLiteral("accent"));
  if (!selection_.isEmpty()) setStyleProperty(count, "pndWeight", QStringLiteral("600"));
  row->addWidget(count);
  if (!selection_.isEmpty()) {
    auto* clear = new QPushButton(QStringLiteral("清空"), w);
    clear->setObjectName(QStringLiteral("export-scope-clear"));
    connect(clear, &QPushButton::clicked, this, [this] { setSelection({}); });
    row->addWidget(clear);
  }
  row->addStretch(1);
  col->addLayout(row);
  if (!selection_.isEmpty()) {
    QStringList paths(selection_.begin(), selection_.end());
    // A set has no fixed order, so without sorting the eight paths shown could differ from one
    // redraw to the next.
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return compareNatural(a, b) < 0; });
    QStringList lines;
    for (qsizetype i = 0; i < std::min<qsizetype>(8, paths.size()); ++i) lines << QStringLiteral("· ") + paths[i];
    // With 11 paths, 8 are listed and this line says 3 more.
    if (paths.size() > 8) lines << QStringLiteral("…… 还有 %1 个").arg(paths.size() - 8);
    auto* box = boxed(w, QStringLiteral("export-scope-list"));
    auto* bl = new QVBoxLayout(box);
    bl->addWidget(wrapped(lines.join(u'\n'), box, QStringLiteral("export-scope-list-text")));
    col->addWidget(box);
  }
  return w;
}

QWidget* ExportWizard::buildStepFormat() {
  auto* w = new QWidget;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->addWidget(wrapped(QStringLiteral("选导出成什么格式，三种都能再编辑、再转换；选错了回上一步改。"), w));
  auto* row = new QHBoxLayout;
  for (ExportFormat f : {ExportFormat::md, ExportFormat::txt, ExportFormat::pdf}) {
    auto* card = optionCard(exportFormatLabel(f), u'.' + exportFormatExtension(f), exportFormatDescription(f), f == format_,
                            QStringLiteral("export-format-") + exportFormatExtension(f), w);
    // The card is checkable, so clicking the chosen one would uncheck it; the rebuild draws it
    // from format_ again. The zero timer lets the click finish before the page with this card is
    // replaced, and it is dropped if the wizard is destroyed first.
    connect(card, &QPushButton::clicked, this, [this, f] {
      format_ = f;
      QTimer::singleShot(0, this, [this] { render(); });
    });
    row->addWidget(card);
  }
  col->addLayout(row);
  return w;
}

QWidget* ExportWizard::buildStepLayout() {
  auto* w = new QWidget;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->addWidget(wrapped(QStringLiteral("分章节：一个文件夹，每篇一个文件，方便单独投稿；合并：全部按顺序接成一个文件。"), w));
  auto* row = new QHBoxLayout;
  for (ExportLayout l : {ExportLayout::perChapter, ExportLayout::merged}) {
    const QString tag = l == ExportLayout::perChapter ? QStringLiteral("文件夹 + 多个文件") : QStringLiteral("一个整体文件");
    auto* card = optionCard(exportLayoutLabel(l), tag, exportLayoutDescription(l), l == layout_,
                            QStringLiteral("export-layout-") + valueName(l), w);
    // Works like the format cards: store the value, then rebuild once the click is over.
    connect(card, &QPushButton::clicked, this, [this, l] {
      layout_ = l;
      QTimer::singleShot(0, this, [this] { render(); });
    });
    row->addWidget(card);
  }
  col->addLayout(row);
  return w;
}

QWidget* ExportWizard::buildStepTarget() {
  auto* w = new QWidget;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->addWidget(wrapped(QStringLiteral("选好文件夹，点「开始导出」就开始。PDF 会慢一些，请稍候。"), w));
  auto* row = new QHBoxLayout;
  auto* pick = new QPushButton(QStringLiteral("选择导出地址…"), w);
  pick->setObjectName(QStringLiteral("export-pick-output"));
  pick->setEnabled(!exporting_);
  connect(pick, &QPushButton::clicked, this, [this] { pickTargetFolder(); });
  row->addWidget(pick, 0, Qt::AlignTop);
  auto* where = wrapped(target_ ? *target_ : QStringLiteral("还没有选择目录"), w, QStringLiteral("export-output-path"));
  if (!target_) setStyleProperty(where, "pndTone", QStringLiteral("secondary"));
  row->addWidget(where, 1);
  col->addLayout(row);
  if (target_) {
    // For a target "/out" and a file title "A", merged text output previews as "/out/A.txt" and
    // separate chapters as "/out/A/". This is put together here for display; after the run the
    // path reported by the exporter is shown.
    const QString file = exportNovelFileTitle(in_.novelTitle);
    const QString preview = layout_ == ExportLayout::merged
                                ? QString(*target_ + u'/' + file + u'.' + exportFormatExtension(format_))
                                : QString(*target_ + u'/' + file + u'/');
    col->addWidget(wrapped(QStringLiteral("将导出到：") + preview, w, QStringLiteral("export-output-preview")));
  }
  auto* note = wrapped(QStringLiteral("导出的每个文件都会带一行「本文件使用 AI 辅助创作工具生成或编辑，可能包含人工智能生成内容。」的提示，"
                                      "并在文件元数据里写入 AI 生成标识。这是《人工智能生成合成内容标识办法》对导出功能的要求。"),
                       w, QStringLiteral("export-ai-label-note"));
  setStyleProperty(note, "pndTone", QStringLiteral("secondary"));
  col->addWidget(note);
  // The order of the branches matters: a run in progress comes first, then an error, and a result
  // only when neither applies. That is why the last branch can read result_ without a test.
  if (exporting_ || error_ || result_) {
    auto* box = boxed(w, QStringLiteral("export-status"));
    auto* bl = new QVBoxLayout(box);
    if (exporting_) {
      QString text = QStringLiteral("正在导出 %1 / %2").arg(done_).arg(total_);
      if (!current_.isEmpty()) text += QStringLiteral("：") + current_;
      bl->addWidget(wrapped(text, box, QStringLiteral("export-progress-text")));
      auto* bar = new QProgressBar(box);
      bar->setObjectName(QStringLiteral("export-progress-bar"));
      bar->setTextVisible(false);
      // A range of 0 to 0 turns the bar into Qt's busy indicator, for when no total is known.
      if (total_ == 0) bar->setRange(0, 0);
      else {
        bar->setRange(0, total_);
        // QProgressBar ignores a value outside its range, so an overshooting count is clamped to
        // keep the bar moving to its end.
        bar->setValue(std::clamp(done_, 0, total_));
      }
      bl->addWidget(bar);
      bl->addWidget(wrapped(QStringLiteral("请稍候，不要关闭窗口……"), box));
    } else if (error_) {
      auto* e = wrapped(QStringLiteral("导出失败：") + *error_, box, QStringLiteral("export-error-text"));
      setStyleProperty(e, "pndTone", QStringLiteral("alert"));
      bl->addWidget(e);
    } else {
      bl->addWidget(wrapped(QStringLiteral("✔ 导出完成：%1 个文件").arg(result_->files.size()), box, QStringLiteral("export-done-text")));
      bl->addWidget(wrapped(result_->outputPath, box, QStringLiteral("export-done-path")));
      if (!skipped_.isEmpty()) {
        QString line = QStringLiteral("有 %1 个文件读不出来，已跳过：").arg(skipped_.size()) + skipped_.mid(0, 3).join(QStringLiteral("、"));
        // Three names at most are spelled out: 3 skipped files appear in full, while 5 give the
        // count 5, three names and the ellipsis.
        if (skipped_.size() >= 4) line += QStringLiteral("…");
        bl->addWidget(wrapped(line, box, QStringLiteral("export-skipped-text")));
      }
      bl->addWidget(wrapped(QStringLiteral("文件开头/末尾已按《人工智能生成合成内容标识办法》写入 AI 生成标识。"), box,
                            QStringLiteral("export-ai-label-done")));
      auto* open = new QPushButton(QStringLiteral("打开所在文件夹"), box);
      open->setObjectName(QStringLiteral("export-open-folder"));
      connect(open, &QPushButton::clicked, this, [this] { openOutputFolder(); });
      bl->addWidget(open, 0, Qt::AlignLeft);
      if (revealNote_) bl->addWidget(wrapped(*revealNote_, box, QStringLiteral("export-reveal-note")));
    }
    col->addWidget(box);
  }
  return w;
}

}  // namespace pnd
