/*
 * Shows a pending AI or cloud edit beside the writer's text and carries the choice back to whoever
 * opened the review. The constructor settles the two texts and their highlights first, because
 * build() fills the fields and marks from them. Accepting and keeping are coroutines of the same
 * shape: turn busy, stop once if there is a drift warning, hand the field's text to the confirmer,
 * then end in done(). From there the result travels through a relay object to the caller awaiting
 * in showEditReviewDialog. A count of living dialogs refuses a second review, and also refuses the
 * bulk acceptance of cloud edits, which asks once and then lands the chapters one after another.
 */
#include "writing/ui/review_edit_dialog.h"

#include "core/text_measures.h"
#include "core/error_hooks.h"
#include "projects/workspace/pending_edits_store.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"

#include <QCoro/QCoroSignal>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace pnd {

namespace {

// Raised in the constructor and lowered in the destructor, so a dialog that is closed but not yet
// deleted still counts as open.
int gOpenReviews = 0;

const QColor kDeletion(220, 38, 38);
const QColor kInsertion(26, 174, 57);

QColor faint(QColor c) {
  c.setAlphaF(0.10f);
  return c;
}

QTextCharFormat markFormat(bool deletion) {
  const QColor c = deletion ? kDeletion : kInsertion;
  QTextCharFormat f;
  f.setForeground(c);
  f.setBackground(faint(c));
  if (deletion) {
    f.setFontStrikeOut(true);
  } else {
    f.setFontUnderline(true);
    f.setUnderlineColor(c);
  }
  return f;
}

// Marks drawn over the field without touching its text; the first edit of
// the field drops them, so no mark points into text the writer changed.
void markRanges(QPlainTextEdit* field, const QList<CharRange>& ranges, bool deletion) {
  // The ranges go straight into cursors, so the field must already hold the text they were
  // computed from. The end is exclusive: 3 to 5 covers the characters at 3 and 4.
  QList<QTextEdit::ExtraSelection> marks;
  const QTextCharFormat format = markFormat(deletion);
  for (const CharRange& r : ranges) {
    if (r.start >= r.end) continue;
    QTextEdit::ExtraSelection s;
    s.cursor = QTextCursor(field->document());
    s.cursor.setPosition(r.start);
    s.cursor.setPosition(r.end, QTextCursor::KeepAnchor);
    s.format = format;
    marks << s;
  }
  // Replaces whatever extra selections the field had, so all ranges of a field have to come in one
  // call.
  field->setExtraSelections(marks);
  QObject::connect(field, &QPlainTextEdit::textChanged, field, [field] { field->setExtraSelections({}); },
                   Qt::SingleShotConnection);
}

// Adding the field to the column moves it from the dialog into this frame. The style is bound to
// the object name because QLabel is itself a QFrame, and a rule for the class would draw a border
// around the two labels as well.
QWidget* sideBox(const QString& heading, const QString& subtitle, QPlainTextEdit* field, const QColor& outline,
                 QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(QStringLiteral("review-side"));
  box->setStyleSheet(QStringLiteral("#review-side { border: 1px solid %1; border-radius: 6px; }").arg(outline.name()));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(10, 8, 10, 10);
  column->setSpacing(4);
  auto* title = new QLabel(heading, box);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* sub = new QLabel(subtitle, box);
  sub->setStyleSheet(QStringLiteral("color: %1;").arg(outline.name()));
  column->addWidget(title);
  column->addWidget(sub);
  column->addWidget(field, 1);
  return box;
}

}  // namespace

PendingEditReviewDialog::PendingEditReviewDialog(QString projectRoot, PendingEdit edit, PendingEditConfirmer confirmer,
                                                 QWidget* parent)
    : QDialog(parent), projectRoot_(std::move(projectRoot)), edit_(std::move(edit)), confirmer_(std::move(confirmer)) {
  ++gOpenReviews;
  setObjectName(QStringLiteral("pending-ai-edit-dialog"));
  setModal(true);
  // The writer reviews against what the page shows: typing not saved yet
  // is part of the text the AI's version would replace.
  pageText_ = confirmer_.unsavedPageText(projectRoot_, edit_.relativePath);
  const std::optional<QString> now = confirmer_.currentText(projectRoot_, edit_.relativePath);
  // When there is no current text but the edit was staged against an empty one, the empty left
  // side is still accurate, so it counts as read. Only a missing text with a non-empty staged one
  // makes build() say that the left side dates from the edit.
  fileRead_ = now.has_value() || edit_.before.isEmpty();
  compared_ = now.value_or(edit_.before);
  proposed_ = edit_.after;
  // Written since the AI made its edit: the AI's passages go into the newer
  // text, so the right side is what accepting leaves.
  if (!edit_.fromSync() && compared_ != edit_.before) {
    // Three texts go in: the one the edit was staged against, the one there now, and the edit's
    // own. If no merge comes back, the right side stays the edit's text as staged and merged_
    // stays false. Cloud edits skip this step and are offered whole.
    if (auto merged = mergeChanges(edit_.before, compared_, edit_.after)) {
      proposed_ = *merged;
      merged_ = true;
    }
  }
  // Must come after the merge and before build(): the ranges are offsets into exactly the two
  // strings that the fields are filled with.
  highlights_ = computeEditHighlights(compared(), proposed_);
  build();
  fitToWindow();
}

// Covers a dialog destroyed without passing through done(), for example along with its parent
// window. The waiting caller then still gets false instead of waiting forever; after done()
// nothing more is sent.
PendingEditReviewDialog::~PendingEditReviewDialog() {
  --gOpenReviews;
  if (!decided_ && relay_) {
    QPointer<ReviewResultRelay> relay = relay_;
    // Queued, so the caller resumes from the event loop and not in the middle of this destructor.
    // The lambda holds only the relay, since the dialog is gone by the time it runs.
    QMetaObject::invokeMethod(relay, [relay] { if (relay) Q_EMIT relay->decided(false); }, Qt::QueuedConnection);
  }
}

int PendingEditReviewDialog::openCount() { return gOpenReviews; }

QString PendingEditReviewDialog::fileName() const { return edit_.relativePath.section(u'/', -1); }

// isVisible() also depends on the dialog, so a notice set while the dialog is hidden reads as
// empty.
QString PendingEditReviewDialog::noticeText() const { return notice_->isVisible() ? notice_->text() : QString(); }

void PendingEditReviewDialog::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(10);

  auto* titleRow = new QHBoxLayout;
  // Kept as a member because setModelLabel() inserts another widget into this row after build()
  // has finished.
  titleRow_ = titleRow;
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(20, 20));
  auto* title = new QLabel(this);
  QFont bold = title->font();
  bold.setBold(true);
  // The theme may size fonts in pixels; the point size is then unknown.
  if (bold.pointSizeF() > 0)
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
  else if (bold.pixelSize() > 0)
    bold.setPixelSize(qRound(bold.pixelSize() * 1.15));
  title->setFont(bold);
  const QString full = edit_.fromSync()
                           ? QStringLiteral("云同步带来的新版本「") + fileName() + QStringLiteral("」，还没替换正文")
                           : QStringLiteral("AI 改了「") + fileName() + QStringLiteral("」，还没写进文件");
  title->setText(full);
  title->setToolTip(full);
  title->setMinimumWidth(40);
  // Ignoring the size hint lets a long file name be cut off instead of widening the dialog; the
  // tooltip holds the full title.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  closeButton_ = new QToolButton(this);
  closeButton_->setObjectName(QStringLiteral("pending-ai-dialog-close"));
  closeButton_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  closeButton_->setToolTip(QStringLiteral("先不处理，改动还留着"));
  closeButton_->setAutoRaise(true);
  connect(closeButton_, &QToolButton::clicked, this, [this] {
    if (!busy_) done(QDialog::Rejected);
  });
  titleRow->addWidget(icon);
  titleRow->addWidget(title, 1);
  titleRow->addWidget(closeButton_);
  layout->addLayout(titleRow);

  // Same order of preference as the left side's heading further down: unsaved page text, then the
  // file, then the text from the time of the edit. Change both together, or the explanation and
  // the heading will disagree.
  const QString before = pageText_   ? QStringLiteral("页面上现在的内容（含还没保存的输入）")
                         : fileRead_ ? QStringLiteral("文件里现在的内容")
                                     : QStringLiteral("AI 改动时文件里的内容");
  auto* explain = new QLabel(edit_.fromSync()
                                 ? QStringLiteral("云端的新版本还没写进文件：「修改前」是") +
                                       (fileRead_ ? QStringLiteral("这台电脑上现在的内容") : QStringLiteral("云同步到达时这台电脑上的内容")) +
                                       QStringLiteral("，「修改后」是云同步带来的内容；"
                                                  "两边都能直接改，点「用云端的版本替换」才会覆盖，原来的内容留在修改记录里。")
                                 : QStringLiteral("改动还没写进文件：「修改前」是") + before +
                                       QStringLiteral("，「修改后」是 AI 想换成的内容；两边都能直接改，点「用 AI 的版本替换」才会覆盖。"),
                             this);
  explain->setWordWrap(true);
  layout->addWidget(explain);

  beforeField_ = new QPlainTextEdit(this);
  beforeField_->setObjectName(QStringLiteral("pending-ai-before-field"));
  beforeField_->setPlainText(compared());
  afterField_ = new QPlainTextEdit(this);
  afterField_->setObjectName(QStringLiteral("pending-ai-after-field"));
  afterField_->setPlainText(proposed_);
  // Marks go on only after both setPlainText calls. Filling a field emits textChanged, which would
  // use up the single-shot connection and drop the marks at once.
  markRanges(beforeField_, highlights_.removed, true);
  markRanges(afterField_, highlights_.added, false);
  // These count marked ranges, not characters.
  const int removed = int(highlights_.removed.size());
  const int added = int(highlights_.added.size());
  const QString removedText = removed > 0 ? (edit_.fromSync() ? QStringLiteral("标红画横杠的 %1 处是云端版本里没有的")
                                                              : QStringLiteral("标红画横杠的 %1 处是 AI 删掉的"))
                                                .arg(removed)
                                          : QStringLiteral("没有删掉的内容");
  const QString addedText = added > 0 ? (edit_.fromSync() ? QStringLiteral("标绿加下划线的 %1 处是云同步带来的")
                                                          : QStringLiteral("标绿加下划线的 %1 处是 AI 新写的"))
                                            .arg(added)
                                      : QStringLiteral("没有新增的内容");
  auto* sides = new QHBoxLayout;
  sides->setSpacing(12);
  const QString beforeHeading =
      pageText_   ? QStringLiteral("修改前（页面上现在的内容，还没保存）")
      : fileRead_ ? QStringLiteral("修改前（文件里现在的内容）")
      : edit_.fromSync() ? QStringLiteral("修改前（云同步的新版本到达时这台电脑上的内容）")
                         : QStringLiteral("修改前（AI 改动时文件里的内容）");
  sides->addWidget(sideBox(beforeHeading, removedText, beforeField_, kDeletion, this), 1);
  const bool fromSync = edit_.fromSync();
  sides->addWidget(sideBox(fromSync ? QStringLiteral("修改后（云端带来的版本）") : QStringLiteral("修改后（AI 想换成的版本）"),
                           addedText, afterField_, kInsertion, this),
                   1);
  layout->addLayout(sides, 1);

  if (merged_) {
    auto* kept = new QLabel(QStringLiteral("AI 改完之后写下的内容，右边也都留着：AI 只换它改的那几处。"), this);
    kept->setObjectName(QStringLiteral("pending-ai-merged"));
    kept->setWordWrap(true);
    layout->addWidget(kept);
  }
  if (pageText_) {
    const QString line =
        merged_ ? QStringLiteral("页面上有还没保存的输入（文件里 %1 字，页面上 %2 字），右边也带着这些输入。"
                                 "替换之前，页面上现在的内容先存成版本「%3」，在「修改记录」里能找回。")
                : QStringLiteral("页面上有还没保存的输入（文件里 %1 字，页面上 %2 字）。用%3的版本替换时，"
                                 "这些输入先存成版本「%4」，在「修改记录」里能找回。");
    // Each arg() fills the lowest marker still left, so the two word counts take %1 and %2. The
    // merged sentence then has one marker for the version's name, the other one has two: whose
    // version it is, then the name.
    QString filled = line.arg(countWords(edit_.before)).arg(countWords(*pageText_));
    filled = merged_ ? filled.arg(keptVersionReason(edit_))
                     : filled.arg(fromSync ? QStringLiteral("云端") : QStringLiteral(" AI ")).arg(keptVersionReason(edit_));
    auto* typing = new QLabel(filled, this);
    typing->setObjectName(QStringLiteral("pending-ai-unsaved-typing"));
    typing->setTextFormat(Qt::PlainText);
    typing->setWordWrap(true);
    layout->addWidget(typing);
  }

  // Two versions of this chapter wait: the other one follows this one.
  const QString other = fromSync ? QString() : QString::fromUtf16(kSyncEditOrigin);
  if (confirmer_.currentEdit(projectRoot_, edit_.relativePath, other)) {
    auto* next = new QLabel(fromSync ? QStringLiteral("这一章还有一份 AI 的改动在等，处理完这一份就给你看。")
                                     : QStringLiteral("这一章还有一份云同步带来的新版本在等，处理完这一份就给你看。"),
                            this);
    next->setObjectName(QStringLiteral("pending-ai-next-version"));
    next->setWordWrap(true);
    layout->addWidget(next);
  }

  driftLabel_ = new QLabel(this);
  driftLabel_->setObjectName(QStringLiteral("pending-ai-drift-warning"));
  driftLabel_->setWordWrap(true);
  // The background is written with its alpha in front: red 220, 38, 38 at ten percent becomes
  // #19dc2626. Plain name() would lose the alpha and paint solid red under red text.
  driftLabel_->setStyleSheet(QStringLiteral("color: %1; background: %2; padding: 6px 8px; border-radius: 4px;")
                                 .arg(kDeletion.name(), faint(kDeletion).name(QColor::HexArgb)));
  driftLabel_->hide();
  layout->addWidget(driftLabel_);

  auto* footer = new QHBoxLayout;
  // Computed once from the initial texts, so it does not follow later typing. Two removed and
  // three added ranges show as 5 changes, and a passage marked on both sides counts twice.
  auto* counts = new QLabel(QStringLiteral("改动 %1 处　·　修改前 %2 字　·　修改后 %3 字")
                                .arg(removed + added)
                                .arg(countWords(compared()))
                                .arg(countWords(afterField_->toPlainText())),
                            this);
  counts->setObjectName(QStringLiteral("pending-ai-counts"));
  keepButton_ = new QPushButton(QStringLiteral("保留我原来的"), this);
  keepButton_->setObjectName(QStringLiteral("pending-ai-keep-mine"));
  keepButton_->setFlat(true);
  // Push buttons in a QDialog are auto-default unless told otherwise. With that off on both
  // buttons, pressing Enter cannot trigger a choice that writes text.
  keepButton_->setAutoDefault(false);
  applyButton_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton), edit_.fromSync() ? QStringLiteral("用云端的版本替换") : QStringLiteral("用 AI 的版本替换"), this);
  applyButton_->setObjectName(QStringLiteral("pending-ai-apply"));
  applyButton_->setAutoDefault(false);
  applyButton_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; padding: 6px 14px; border-radius: 4px; }"
                                             "QPushButton:disabled { background: gray; }")
                                  .arg(palette().color(QPalette::Highlight).name()));
  connect(keepButton_, &QPushButton::clicked, this,
          [this] { spawnGuarded(confirmAiEditKeepMine(), QStringLiteral("keep own text")); });
  connect(applyButton_, &QPushButton::clicked, this,
          [this] { spawnGuarded(confirmAiEditAccept(), QStringLiteral("accept AI edit")); });
  footer->addWidget(counts, 1);
  footer->addWidget(keepButton_);
  footer->addSpacing(8);
  footer->addWidget(applyButton_);
  layout->addLayout(footer);

  // Belongs to no layout, so it floats over the content and showNotice() has to size and place it
  // by hand.
  notice_ = new QLabel(this);
  notice_->setObjectName(QStringLiteral("pending-ai-notice"));
  notice_->setStyleSheet(QStringLiteral("background: %1; color: white; padding: 8px 14px; border-radius: 4px;")
                             .arg(cssColor(StatusColors::notice)));
  notice_->hide();
}

// Leaves 48 pixels of the window free in each direction, within 320 to 1180 by 280 to 820. Without
// a parent the assumed 1228 by 868 gives exactly the upper limits. The minimum wins over the
// margin: a window 300 high leaves 252, but the dialog is made 280 high.
void PendingEditReviewDialog::fitToWindow() {
  QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
  const QSize area = window ? window->size() : QSize(1228, 868);
  const int w = std::clamp(area.width() - 48, 320, 1180);
  const int h = std::min(std::clamp(area.height() - 48, 280, 820), area.height() - 48);
  resize(w, std::max(h, 280));
}

// While busy_ is set, reject(), the close button and both confirm methods do nothing. done() does
// not look at it, which lets a successful write end the dialog while it is still busy.
void PendingEditReviewDialog::setBusy(bool busy) {
  busy_ = busy;
  closeButton_->setEnabled(!busy);
  keepButton_->setEnabled(!busy);
  applyButton_->setEnabled(!busy);
}

void PendingEditReviewDialog::showNotice(const QString& text) {
  notice_->setText(text);
  notice_->adjustSize();
  notice_->move((width() - notice_->width()) / 2, height() - notice_->height() - 60);
  notice_->raise();
  notice_->show();
  QPointer<QLabel> shown = notice_;
  // The timer hides only the text it was started for, so a different notice shown three seconds
  // later is not cut short after one second.
  QTimer::singleShot(4000, notice_, [shown, text] {
    if (shown && shown->text() == text) shown->hide();
  });
}

// The first call decides and later ones are ignored. decided_ also keeps the destructor from
// sending a second result, and tells a coroutine resuming late that there is nothing left to do.
void PendingEditReviewDialog::done(int result) {
  if (decided_) return;
  decided_ = true;
  if (relay_) {
    QPointer<ReviewResultRelay> relay = relay_;
    const bool ok = result == QDialog::Accepted;
    QMetaObject::invokeMethod(relay, [relay, ok] { if (relay) Q_EMIT relay->decided(ok); }, Qt::QueuedConnection);
  }
  QDialog::done(result);
}

// Escape and closing the window both arrive here in QDialog. Ignoring them while busy keeps the
// dialog open until the running write has reported back.
void PendingEditReviewDialog::reject() {
  if (!busy_) done(QDialog::Rejected);
}

// Answers true at most once per dialog, on the click that first shows a warning; the caller then
// stops, and the next click passes straight through. An empty warning does not use up that one
// stop.
QCoro::Task<bool> PendingEditReviewDialog::warnedAboutDrift(PendingEdit edit, QString shown, QString text, bool whole) {
  QPointer<PendingEditReviewDialog> self(this);
  if (driftShown_) co_return false;
  auto checking = confirmer_.driftWarning(projectRoot_, edit, shown, text, whole);
  const QString warning = co_await std::move(checking);
  // False also covers a dialog destroyed during the wait, so callers must test their own pointer
  // before they touch a member.
  if (!self || warning.isEmpty()) co_return false;
  driftShown_ = true;
  driftLabel_->setText(warning);
  driftLabel_->show();
  co_return true;
}

QCoro::Task<void> PendingEditReviewDialog::confirmAiEditAccept() {
  if (busy_) co_return;
  // The dialog can be deleted during any co_await below. Each resumption tests this pointer before
  // using a member.
  QPointer<PendingEditReviewDialog> self(this);
  setBusy(true);
  const PendingEdit target = confirmer_.editToAccept(projectRoot_, edit_);
  // A different creation time means that the chapter's edit was staged again while this review was
  // open. The drift check then uses that edit's own texts, not the ones shown in the two fields.
  const bool newer = !(target.createdAt == edit_.createdAt);
  // Copied before the first wait: the fields stay editable while busy, and typing during the write
  // does not change what is written.
  const QString text = afterField_->toPlainText();
  auto warning = warnedAboutDrift(target, newer ? target.before : compared(), newer ? target.after : text);
  if (co_await std::move(warning)) {
    if (self) setBusy(false);
    co_return;
  }
  if (!self) co_return;
  // Told and clicked again: the writer chose the right side whole.
  std::optional<QString> base;
  // The click that showed the warning returned above, so driftShown_ is true here only on a later
  // click. The base then stays empty; otherwise it is the text the left side started with.
  if (!driftShown_) base = compared();
  // A copy in the coroutine's own frame, so the confirmer lives through the wait even if the
  // dialog and its member are destroyed.
  const PendingEditConfirmer confirmer = confirmer_;
  auto accepting = confirmer.accept(projectRoot_, edit_, text, std::move(base));
  const auto accepted = co_await std::move(accepting);
  if (!self || decided_) co_return;
  // On failure the dialog stays open with both fields as they are, and the buttons come back so
  // the writer can try again.
  if (accepted.isFailure()) {
    setBusy(false);
    showNotice(QStringLiteral("写入失败：") + accepted.errorOrNull()->message());
    co_return;
  }
  if (accepted.value().newerEdit) {
    // The notice outlives the dialog: it is shown over the window beneath.
    if (QWidget* beneath = parentWidget()) {
      auto* note = new QLabel(QStringLiteral("这份文档在你确认期间 AI 又改了一次，已按最新版本写入。"), beneath->window());
      note->setObjectName(QStringLiteral("pending-ai-notice"));
      note->setStyleSheet(notice_->styleSheet());
      note->adjustSize();
      note->move((beneath->window()->width() - note->width()) / 2, beneath->window()->height() - note->height() - 40);
      note->show();
      // The label is a child of the window beneath and deletes itself after four seconds. If that
      // window goes first, it takes the label along, and the timer, bound to the label, does not
      // fire.
      QTimer::singleShot(4000, note, &QObject::deleteLater);
    }
  }
  done(QDialog::Accepted);
}

QCoro::Task<void> PendingEditReviewDialog::confirmAiEditKeepMine() {
  if (busy_) co_return;
  QPointer<PendingEditReviewDialog> self(this);
  setBusy(true);
  const QString mine = beforeField_->toPlainText();
  // The left side started as the page's text: keeping it as it is writes
  // nothing here (the page saves its own typing).
  PendingEdit shown = edit_;
  // The left side is compared with what it started as, not with the text the edit was staged
  // against. Say the edit was staged on "A" and the page now holds "A B": an untouched field
  // equals "A B" and counts as unchanged, while a comparison with "A" would take it for the
  // writer's edit and run the drift check.
  shown.before = compared();
  if (mine != shown.before) {
    PendingEdit asMine = edit_;
    asMine.before = shown.before;
    auto warning = warnedAboutDrift(asMine, shown.before, mine, true);
    if (co_await std::move(warning)) {
      if (self) setBusy(false);
      co_return;
    }
    if (!self) co_return;
  }
  const PendingEditConfirmer confirmer = confirmer_;
  auto keeping = confirmer.keepMine(projectRoot_, shown, mine);
  const auto kept = co_await std::move(keeping);
  if (!self || decided_) co_return;
  if (kept.isFailure()) {
    setBusy(false);
    showNotice(QStringLiteral("保存失败：") + kept.errorOrNull()->message());
    co_return;
  }
  // Keeping can end in either result, depending on the confirmer's answer, so false at the caller
  // does not prove that the dialog was closed without a choice.
  done(kept.value() ? QDialog::Accepted : QDialog::Rejected);
}

// Takes effect once: after a label exists, further calls do nothing. The factory may return null,
// and the row then stays as it was.
void PendingEditReviewDialog::setModelLabel(const std::function<QWidget*(QWidget* parent)>& make) {
  if (!make || modelLabel_ || edit_.fromSync() || !titleRow_) return;
  modelLabel_ = make(this);
  if (!modelLabel_) return;
  // Between the title (which gives up its width first) and the close button.
  titleRow_->insertWidget(titleRow_->indexOf(closeButton_), modelLabel_);
}

QCoro::Task<bool> showEditReviewDialog(QString projectRoot, PendingEdit edit, PendingEditConfirmer confirmer,
                                       QWidget* context, std::function<QWidget*(QWidget* parent)> modelLabel) {
  // No co_await lies between this test and the constructor raising the count, so two calls on the
  // GUI thread cannot both get past it.
  if (PendingEditReviewDialog::openCount() > 0) co_return false;
  QWidget* parent = context ? context->window() : nullptr;
  // Has no parent, so it outlives the dialog and can still deliver the result of one being
  // destroyed. This coroutine owns it and releases it after the answer.
  auto* relay = new ReviewResultRelay;
  auto* dialog = new PendingEditReviewDialog(std::move(projectRoot), std::move(edit), std::move(confirmer), parent);
  // Deletion on close is what lowers the count of open reviews; without it no further review could
  // open.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setRelay(relay);
  dialog->setModelLabel(modelLabel);
  openInDialogHost(dialog, parent);
  const bool result = co_await qCoro(relay, &ReviewResultRelay::decided);
  relay->deleteLater();
  co_return result;
}

QList<PendingEdit> syncEditsOf(const PendingEditsStore& edits, const QString& projectRoot) {
  QList<PendingEdit> out;
  for (const PendingEdit& e : edits.pendingEditsForProject(projectRoot))
    if (e.fromSync()) out.append(e);
  return out;
}

QCoro::Task<std::optional<AcceptedTogether>> acceptEverySyncEdit(QString projectRoot, PendingEditsStore* edits,
                                                                 PendingEditConfirmer confirmer, QWidget* context) {
  if (!edits || PendingEditReviewDialog::openCount() > 0) co_return std::nullopt;
  // A snapshot taken before the first wait; the store pointer is not used after this line.
  const QList<PendingEdit> waiting = syncEditsOf(*edits, projectRoot);
  if (waiting.isEmpty()) co_return std::nullopt;
  // The writer sees what will be replaced before anything is.
  constexpr int kListed = 20;
  QStringList names;
  for (const PendingEdit& e : waiting.mid(0, kListed)) names << QStringLiteral("· ") + e.relativePath;
  // With 23 chapters waiting, 20 are listed and the last line says that 3 more follow.
  if (waiting.size() > kListed)
    names << QStringLiteral("…另有 %1 章").arg(waiting.size() - kListed);
  ConfirmRequest ask;
  ask.title = QStringLiteral("全部用云端的版本替换？");
  // The count is filled in before the paths are appended, so a percent sign in a file name is not
  // taken for a marker.
  ask.text = QStringLiteral("云同步带来了这 %1 章的新版本：\n").arg(waiting.size()) + names.join(u'\n') +
             QStringLiteral("\n\n替换之前，每章现在的正文（连同没保存的输入）都会先存成一个版本，在「修改记录」里能找回。");
  ask.confirmLabel = QStringLiteral("全部替换");
  ask.confirmKey = QStringLiteral("pending-sync-accept-all-confirm");
  ask.cancelKey = QStringLiteral("pending-sync-accept-all-cancel");
  auto asking = askConfirm(std::move(ask), context);
  if (!co_await std::move(asking)) co_return std::nullopt;
  // From here on a result is returned even if every chapter was skipped, so an empty one differs
  // from the none of a cancelled question.
  AcceptedTogether out;
  for (const PendingEdit& e : waiting) {
    // Decided meanwhile, or replaced by an AI edit that the writer has not
    // seen: left alone.
    const std::optional<PendingEdit> now = confirmer.currentEdit(projectRoot, e.relativePath, e.origin);
    if (!now || !now->fromSync()) continue;
    // Uses the edit as it stands now, not the snapshot, so a cloud text that was replaced during
    // the question lands in its newer form.
    auto accepting = confirmer.accept(projectRoot, *now, now->after);
    const auto accepted = co_await std::move(accepting);
    if (accepted.isSuccess()) {
      ++out.landed;
      continue;
    }
    // Must run before the name is appended, as the empty list marks the first failure. A failure
    // does not stop the loop: of five chapters with one skipped and one failed, three land.
    if (out.failed.isEmpty()) out.firstFailure = accepted.errorOrNull()->message();
    out.failed << now->relativePath.section(u'/', -1);
  }
  co_return out;
}

}  // namespace pnd
