/*
 * Lists the kept versions of one document, previews the selected one and puts a chosen one back.
 * The view reads and adds versions through its store, but reaches the document only through the
 * functions of a VersionRestore, which documentVersionRestore fills from an open page, the
 * document service and a writer. load() gathers and sorts the versions, rebuilds the rows and then
 * selects one. restore() runs in a fixed order: read the version, ask for a refusal, fetch the
 * current text, keep it, and only then replace it. The two open functions at the end wrap the view
 * in an app dialog and answer the id it closed with.
 */
#include "projects/ui/version_history_dialog.h"

#include "core/error_hooks.h"
#include "core/paths.h"
#include "core/text.h"
#include "projects/store/document_service.h"
#include "projects/store/project_paths.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "projects/ui/workbench/chapter_editor_view.h"
#include "shell/ui/workspace/window_frame.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace pnd {

namespace {

// The preview gets what the list leaves over: 760 less 330 for the list, 1 for the divider and two
// gaps of 12 makes 405 pixels.
constexpr int kHistoryWidth = 760;
constexpr int kHistoryHeight = 420;
constexpr int kListWidth = 330;

const QString kNoVersions = QStringLiteral("还没有历史版本 —— 第一次保存之后才会有。");
const QString kUnreadableVersion = QStringLiteral("这一版的文件读不出来了（可能被移走或删掉了），没有还原。");

// A row of the list that selects its version when pressed anywhere but on
// its button.
class VersionRow : public QFrame {
 public:
  VersionRow(std::function<void()> onPress, QWidget* parent) : QFrame(parent), onPress_(std::move(onPress)) {
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // The callback runs before the base handler, so it must not delete the row; select() only
    // restyles rows and fills the preview.
    if (e->button() == Qt::LeftButton && onPress_) onPress_();
    QFrame::mousePressEvent(e);
  }

 private:
  std::function<void()> onPress_;
};

// A summary "abc" with 1200 words reads "abc（1200 字）".
QString rowSummary(const DocumentVersion& v) {
  return v.summary + QStringLiteral("（") + QString::number(v.wordCount) + QStringLiteral(" 字）");
}

QString rowTime(const DocumentVersion& v) {
  // Milliseconds are shown so that versions kept within the same second can be told apart.
  return v.timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

}  // namespace

QString versionRestoredNotice() { return QStringLiteral("已回到那一版（当前内容也存了一版，可以再退回来）。"); }

QStringList versionKeysFor(const QString& root, const QString& relativePath) {
  QStringList keys{relativePath};
  const QString full = joinPath(root, relativePath);
  // When joining leaves the path as it was there is just one key, and load() does not ask the
  // store for the same list twice.
  if (full != relativePath) keys << full;
  return keys;
}

namespace {

// Free coroutines, not capturing lambdas: their frames hold copies of what
// they need, so the dialog may go while they run.
QCoro::Task<MutationResult<QString>> currentDocumentText(std::function<ChapterEditorView*()> openPage,
                                                         DocumentService* documents, ProjectDocument document) {
  using R = MutationResult<QString>;
  // Held weakly because the page can be closed while its save is awaited; the text is then taken
  // from the file below instead.
  if (QPointer<ChapterEditorView> page = openPage ? openPage() : nullptr) {
    // The writer's typing lands before anything replaces it; whatever the
    // save made of it, the page's text is what the version keeps.
    auto saving = page->saveNow();
    co_await std::move(saving);
    if (page) co_return R::success(page->text());
  }
  // A missing file counts as empty text, not as a failure, so restore() can still bring a deleted
  // document back; it keeps no version of the empty text.
  if (!QFileInfo::exists(document.filePath)) co_return R::success(QString());
  // The service is needed only here, with no page to ask and a file on disk; a null one therefore
  // does no harm while a page is open.
  if (!documents) co_return R::failure(MutationError(QStringLiteral("没有可用的文档服务")));
  auto reading = documents->readText(document.filePath);
  co_return co_await std::move(reading);
}

QCoro::Task<VoidResult> replaceDocumentText(DocumentTextWrite write, QString root, ProjectDocument document,
                                            QString text) {
  // Writing goes by the path inside the novel, so a document outside the root cannot be replaced.
  // The refusal function tests the same two conditions earlier, before a version of the current
  // text is kept.
  const std::optional<QString> relative = relativeToProject(root, document.filePath);
  if (!write || !relative) co_return VoidResult::failure(MutationError(QStringLiteral("这份文件现在不能还原。")));
  auto writing = write(std::move(root), *relative, std::move(text));
  co_return co_await std::move(writing);
}

}  // namespace

// The functions hold copies of what they are given, but the service is copied as a bare pointer
// and has to outlive the result. keepMine stays unset, so rows built on this restore show no
// button for it.
VersionRestore documentVersionRestore(std::function<ChapterEditorView*()> openPage, DocumentService* documents,
                                      DocumentTextWrite write, QString root, ProjectDocument document) {
  VersionRestore r;
  r.currentText = [openPage, documents, document] { return currentDocumentText(openPage, documents, document); };
  r.replaceText = [write, root, document](QString text) {
    return replaceDocumentText(write, root, document, std::move(text));
  };
  r.refusal = [write, root, document]() -> QString {
    if (!write || !relativeToProject(root, document.filePath)) return QStringLiteral("这份文件现在不能还原。");
    return QString();
  };
  return r;
}

VersionHistoryView::VersionHistoryView(VersionHistoryTarget target, VersionHistoryStore versions,
                                       VersionRestore restore, AppDialog* dialog, QWidget* parent)
    : QWidget(parent),
      target_(std::move(target)),
      store_(std::move(versions)),
      restore_(std::move(restore)),
      dialog_(dialog) {
  setObjectName(QStringLiteral("version-history-dialog"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 16, 20, 16);
  col->setSpacing(0);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  QLabel* title = plainLabel(QStringLiteral("修改记录"), this);
  setTextRole(title, "titleLarge");
  titleRow->addWidget(title);
  QLabel* which = plainLabel(target_.title.isEmpty() ? target_.relativePath : target_.title, this);
  which->setObjectName(QStringLiteral("version-history-document"));
  setStyleProperty(which, "pndTone", QStringLiteral("secondary"));
  titleRow->addWidget(which, 0, Qt::AlignBottom);
  titleRow->addStretch(1);
  QToolButton* close = dialogCloseButton(QStringLiteral("version-history-close"), this);
  connect(close, &QToolButton::clicked, this, [this] {
    // Ignored during a restore, so that these buttons cannot take the dialog away between keeping
    // the current text and replacing it.
    if (dialog_ && !busy_) dialog_->close();
  });
  titleRow->addWidget(close);
  col->addLayout(titleRow);
  col->addSpacing(12);

  auto* content = new QWidget(this);
  content->setFixedSize(kHistoryWidth, kHistoryHeight);
  auto* body = new QHBoxLayout(content);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(12);
  auto* scroll = new QScrollArea(content);
  scroll->setObjectName(QStringLiteral("version-history-list"));
  scroll->setFixedWidth(kListWidth);
  // The rows follow the width of the viewport and cannot scroll sideways, which is why makeRow()
  // has to shorten long summaries.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  // Created without a parent: the scroll area takes ownership in setWidget().
  list_ = new QWidget;
  listColumn_ = new QVBoxLayout(list_);
  listColumn_->setContentsMargins(0, 0, 0, 0);
  listColumn_->setSpacing(2);
  scroll->setWidget(list_);
  body->addWidget(scroll);
  auto* divider = new QFrame(content);
  divider->setFixedWidth(1);
  setStyleProperty(divider, "pndRole", QStringLiteral("divider"));
  body->addWidget(divider);
  preview_ = new QPlainTextEdit(content);
  preview_->setObjectName(QStringLiteral("version-history-preview"));
  preview_->setReadOnly(true);
  preview_->setFrameShape(QFrame::NoFrame);
  preview_->setPlaceholderText(QStringLiteral("选一版，这里显示它的全文"));
  body->addWidget(preview_, 1);
  col->addWidget(content);

  messageLabel_ = plainLabel(QString(), this);
  messageLabel_->setObjectName(QStringLiteral("version-history-message"));
  messageLabel_->setWordWrap(true);
  messageLabel_->setVisible(false);
  setStyleProperty(messageLabel_, "pndTone", QStringLiteral("alert"));
  col->addSpacing(8);
  col->addWidget(messageLabel_);
  col->addSpacing(8);

  auto* actions = new QHBoxLayout;
  QLabel* hint = plainLabel(QStringLiteral("回到某一版之前，现在的内容会先存成一版，随时能再退回来。"), this);
  setStyleProperty(hint, "pndTone", QStringLiteral("secondary"));
  actions->addWidget(hint, 1);
  auto* done = new QPushButton(QStringLiteral("关闭"), this);
  done->setObjectName(QStringLiteral("version-history-done"));
  connect(done, &QPushButton::clicked, this, [this] {
    if (dialog_ && !busy_) dialog_->close();
  });
  actions->addWidget(done);
  col->addLayout(actions);

  // Comes last because loading fills the list column and the preview, which must exist by then.
  load();
}

void VersionHistoryView::setMessage(const QString& text) {
  message_ = text;
  messageLabel_->setText(text);
  messageLabel_->setVisible(!text.isEmpty());
}

void VersionHistoryView::setBusy(bool busy) {
  busy_ = busy;
  // Disabling the list's container disables each row and its buttons with it. The close buttons
  // lie outside it and test busy_ themselves.
  list_->setEnabled(!busy);
}

void VersionHistoryView::load() {
  versions_.clear();
  QSet<QString> seen;
  for (const QString& key : versionKeysFor(target_.root, target_.relativePath)) {
    for (const DocumentVersion& v : store_.list(key, target_.root)) {
      // Keys that differ only in characters the folder name cannot hold
      // share a folder: only this document's own entries count.
      if (v.docId != key || seen.contains(key + u'\n' + v.id)) continue;
      seen.insert(key + u'\n' + v.id);
      versions_.append(v);
    }
  }
  // Stable, so versions with equal times stay in the order they were gathered: those under the
  // relative path before those under the full path.
  std::stable_sort(versions_.begin(), versions_.end(),
                   [](const DocumentVersion& a, const DocumentVersion& b) { return a.timestamp > b.timestamp; });
  // A reload keeps the selection if that version is still listed, else it falls to the newest;
  // with no versions the empty id clears the preview. The rows are rebuilt before select(), which
  // marks the chosen one among them.
  const bool keep = std::any_of(versions_.begin(), versions_.end(),
                                [this](const DocumentVersion& v) { return v.id == selected_; });
  rebuildList();
  select(keep ? selected_ : (versions_.isEmpty() ? QString() : versions_.first().id));
}

void VersionHistoryView::rebuildList() {
  rows_.clear();
  // takeAt() hands over the layout item but not its widget, so the two are freed separately; the
  // stretch at the end has no widget. Widgets are deleted later because a reload can come from a
  // restore started by a button in one of these rows, and hidden now so that they do not linger on
  // screen.
  while (QLayoutItem* item = listColumn_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  if (versions_.isEmpty()) {
    QLabel* none = plainLabel(kNoVersions, list_);
    none->setObjectName(QStringLiteral("version-history-empty"));
    none->setWordWrap(true);
    none->setAlignment(Qt::AlignCenter);
    setStyleProperty(none, "pndTone", QStringLiteral("secondary"));
    listColumn_->addWidget(none, 1);
    return;
  }
  for (const DocumentVersion& v : versions_) listColumn_->addWidget(makeRow(v));
  listColumn_->addStretch(1);
}

QWidget* VersionHistoryView::makeRow(const DocumentVersion& version) {
  const QString id = version.id;
  auto* row = new VersionRow([this, id] { select(id); }, list_);
  row->setObjectName(QStringLiteral("version-row-") + id);
  rows_.insert(id, row);
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(4);
  // A long name ("第1章.云端版本-…") is shortened in the middle, so the row
  // keeps to the list's width and its 回到这一版 stays in sight.
  QLabel* summary = elidedLine(rowSummary(version), Qt::ElideMiddle, row);
  summary->setObjectName(QStringLiteral("version-summary-") + id);
  column->addWidget(summary);
  // The time on a line of its own, whole: beside the button it was cut.
  QLabel* time = plainLabel(rowTime(version), row);
  time->setObjectName(QStringLiteral("version-time-") + id);
  setStyleProperty(time, "pndTone", QStringLiteral("secondary"));
  column->addWidget(time);
  auto* line = new QHBoxLayout;
  line->setSpacing(8);
  line->addStretch(1);
  auto* back = new QPushButton(QStringLiteral("回到这一版"), row);
  back->setObjectName(QStringLiteral("restore-") + id);
  // The lambda owns a copy of the version, since load() replaces the list it came from. The click
  // does not wait for the restore.
  connect(back, &QPushButton::clicked, this,
          [this, version] { spawnGuarded(restore(version), QStringLiteral("restore document version")); });
  line->addWidget(back);
  // Offered only where the opener supplied the choice and the summary bears the mark of a cloud
  // version. Pressing it shows the answered line and leaves the dialog open.
  if (restore_.keepMine && version.summary.contains(QStringLiteral("云端版本"))) {
    auto* mine = new QPushButton(QStringLiteral("用我这一版"), row);
    mine->setObjectName(QStringLiteral("keep-mine-") + id);
    connect(mine, &QPushButton::clicked, this, [this] { setMessage(restore_.keepMine()); });
    line->addWidget(mine);
  }
  column->addLayout(line);
  return row;
}

// Marks the row and shows the version's text. An id that is not listed, the empty one included,
// leaves no row marked and the preview blank.
void VersionHistoryView::select(const QString& versionId) {
  selected_ = versionId;
  for (auto it = rows_.cbegin(); it != rows_.cend(); ++it) {
    setStyleProperty(it.value(), "pndRole", it.key() == versionId ? QStringLiteral("card") : QString());
  }
  const auto found = std::find_if(versions_.begin(), versions_.end(),
                                  [&](const DocumentVersion& v) { return v.id == versionId; });
  if (found == versions_.end()) {
    preview_->clear();
    return;
  }
  // Read from the store at each selection, under the version's own docId, because the list mixes
  // versions from two keys.
  const std::optional<QString> text = store_.readVersion(found->docId, target_.root, found->id);
  preview_->setPlainText(text ? *text : kUnreadableVersion);
}

// With B in the document and A chosen, B is first kept as a new version and then A is written, so
// choosing B later undoes it. The version is taken by value because the coroutine outlives the
// click and load() may replace the list meanwhile.
QCoro::Task<void> VersionHistoryView::restore(DocumentVersion version) {
  // One restore at a time: busy_ is set before the first suspension, so a second call returns
  // here.
  if (busy_) co_return;
  // Read before anything is changed, so an unreadable version ends the restore with the document
  // and the store as they were.
  const std::optional<QString> text = store_.readVersion(version.docId, target_.root, version.id);
  if (!text) {
    setMessage(kUnreadableVersion);
    co_return;
  }
  if (!restore_.currentText || !restore_.replaceText) {
    setMessage(QStringLiteral("这份文件现在不能还原。"));
    co_return;
  }
  // Refused before anything is kept: a restore that cannot write adds no
  // row of its own to the list.
  if (const QString refused = restore_.refusal ? restore_.refusal() : QString(); !refused.isEmpty()) {
    setMessage(QStringLiteral("还原失败：") + refused);
    co_return;
  }
  // The view can be destroyed during either wait below, so members are touched again only after
  // this pointer has been checked.
  QPointer<VersionHistoryView> self(this);
  setBusy(true);
  setMessage(QString());
  auto reading = restore_.currentText();
  const MutationResult<QString> current = co_await std::move(reading);
  if (!self) co_return;
  if (const MutationError* e = current.errorOrNull()) {
    setBusy(false);
    setMessage(QStringLiteral("读不出现在的内容，没有还原：") + e->message());
    co_return;
  }
  // Blank text, such as that of a missing file, is not kept as a version, but the replacement
  // still goes ahead.
  if (!trimmed(current.value()).isEmpty()) {
    // Kept under the relative path even when the chosen version came from the full path; load()
    // reads both keys, so the new row appears either way.
    const MutationResult<DocumentVersion> kept = store_.saveVersion(current.value(), target_.relativePath, target_.root,
                                                                    QString::fromUtf8(kRestoreReason));
    // Without a kept copy the replacement could not be undone, so a failure here stops before the
    // document is written.
    if (const MutationError* e = kept.errorOrNull()) {
      setBusy(false);
      setMessage(QStringLiteral("现在的内容没能先存成一版，所以没有还原：") + e->message());
      co_return;
    }
  }
  auto replacing = restore_.replaceText(*text);
  const VoidResult replaced = co_await std::move(replacing);
  if (!self) co_return;
  setBusy(false);
  if (const MutationError* e = replaced.errorOrNull()) {
    load();  // the version of the current text is there already
    setMessage(QStringLiteral("还原失败：") + e->message());
    co_return;
  }
  // The id becomes the dialog's result, by which the opener can tell a restore from a plain close.
  if (dialog_) dialog_->close(QVariant(version.id));
}

QCoro::Task<std::optional<QString>> openVersionHistoryDialog(VersionHistoryTarget target, VersionHistoryStore versions,
                                                             VersionRestore restore, QWidget* context) {
  auto showing = showAppDialog<QString>(
      [target, versions, restore](AppDialog& d) -> QWidget* {
        return new VersionHistoryView(target, versions, restore, &d);
      },
      context);
  co_return co_await std::move(showing);
}

QCoro::Task<std::optional<QString>> openPageVersionHistory(ChapterEditorView& page, QString root,
                                                           VersionHistoryStore versions, DocumentService* documents,
                                                           DocumentTextWrite write) {
  const ProjectDocument document = page.document();
  const std::optional<QString> relative = relativeToProject(root, document.filePath);
  // A page whose file lies outside the novel gets no dialog, and the caller sees the same answer
  // as for one closed without a restore.
  if (!relative) co_return std::nullopt;
  // The page may close while the dialog is up. What is needed from it is read before the wait, and
  // a page that is gone yields null, which makes currentDocumentText() read the file.
  QPointer<ChapterEditorView> guard(&page);
  // The title is the last part of the path: "a/b.txt" shows as "b.txt".
  VersionHistoryTarget target{root, *relative, relative->section(u'/', -1)};
  auto showing = openVersionHistoryDialog(
      std::move(target), std::move(versions),
      documentVersionRestore([guard]() -> ChapterEditorView* { return guard.data(); }, documents, std::move(write),
                             root, document),
      &page);
  co_return co_await std::move(showing);
}

}  // namespace pnd
