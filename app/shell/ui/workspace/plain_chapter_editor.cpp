/*
 * Loads a chapter into a text field and writes it back through a save loop that compares the file
 * on disk with baseline_ before each write. Typing, the autosave timer, the save command and a
 * return to the program all feed that loop, and only one runs at a time; a request made meanwhile
 * sets a flag for another round. The session holds the dirty, saving, error and conflict state
 * that renderState() shows. The closing paths await a save and then write a rescue copy if the
 * text is still unsaved or in conflict.
 */
#include "shell/ui/workspace/plain_chapter_editor.h"

#include "core/error_hooks.h"
#include "core/log.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/document_service.h"
#include "shell/app_palette.h"
#include "shell/workspace/app_commands.h"
#include "shell/workspace/open_editors.h"
#include "projects/workspace/rescue_copy.h"

#include <QCoro/QCoroSignal>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace pnd {

namespace {
const QString kPrefix = QStringLiteral("[pendraleth] ");
}

PlainChapterEditor::PlainChapterEditor(DocumentService* documents, ProjectDocument document, CommandBus* bus,
                                       QWidget* parent)
    : ChapterEditorView(parent), documents_(documents), document_(std::move(document)), bus_(bus) {
  setObjectName(QStringLiteral("chapter-editor-") + document_.id);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  conflictBar_ = new QWidget(this);
  conflictBar_->setObjectName(QStringLiteral("chapter-conflict-bar"));
  auto* bar = new QHBoxLayout(conflictBar_);
  bar->setContentsMargins(12, 6, 12, 6);
  auto* conflictText = new QLabel(QStringLiteral("这一章在别处被改过，编辑器里的内容还没写盘。"), conflictBar_);
  conflictText->setWordWrap(true);
  auto* useDisk = new QPushButton(QStringLiteral("用盘上的版本"), conflictBar_);
  useDisk->setObjectName(QStringLiteral("chapter-conflict-use-disk"));
  auto* useMine = new QPushButton(QStringLiteral("用我的版本覆盖"), conflictBar_);
  useMine->setObjectName(QStringLiteral("chapter-conflict-use-mine"));
  bar->addWidget(conflictText, 1);
  bar->addWidget(useDisk);
  bar->addWidget(useMine);
  conflictBar_->hide();
  column->addWidget(conflictBar_);

  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName(QStringLiteral("chapter-text"));
  edit_->setFrameShape(QFrame::NoFrame);
  column->addWidget(edit_, 1);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("chapter-save-status"));
  status_->setContentsMargins(12, 4, 12, 4);
  column->addWidget(status_);

  autosave_ = scope_.timer(this);
  autosave_->setSingleShot(true);
  autosave_->setInterval(1500);

  session_.runSaveLoop = [this] { startSaveLoop(); };
  session_.hasDocument = [this] { return loaded_; };
  session_.isShown = [this] { return alive_; };

  scope_.listen(edit_, &QPlainTextEdit::textChanged, this, [this] {
    // load() fills the field itself, and that must not count as an edit by the writer.
    if (settingText_) return;
    session_.setCurrentText(edit_->toPlainText());
    // Each edit restarts the single shot timer, so the save comes one full interval after the last
    // change, not during steady typing.
    if (session_.dirty()) autosave_->start();
  });
  scope_.listen(autosave_, &QTimer::timeout, this, [this] { startSaveLoop(); });
  scope_.listen(&session_, &ChapterEditorSession::changed, this, [this] { renderState(); });
  // A save that failed while the program was in the background is tried
  // again the moment the writer comes back to it.
  scope_.listen(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) session_.applicationResumed();
  });
  scope_.listen(useDisk, &QPushButton::clicked, this, [this] { keepDiskVersion(); });
  scope_.listen(useMine, &QPushButton::clicked, this,
                [this] { spawnGuarded(overwriteDiskVersion(), QStringLiteral("overwrite disk version")); });
  if (bus_) {
    scope_.listen(bus_.data(), &CommandBus::valueChanged, this, [this](std::optional<AppCommand> c) {
      if (c != AppCommand::save) return;
      // With no isCurrent_ set, the editor answers every save command.
      if (isCurrent_ && !isCurrent_()) return;
      startSaveLoop();
    });
  }
  // The hooks hold a guarded pointer, so a call made after the editor is gone does nothing. The
  // first saves and waits; the second only writes a rescue copy, with no waiting.
  registerOpenEditor(this, OpenEditorHooks{[self = QPointer<PlainChapterEditor>(this)]() -> QCoro::Task<void> {
                                             if (!self) return []() -> QCoro::Task<void> { co_return; }();
                                             return self->flushBeforeClose();
                                           },
                                           [self = QPointer<PlainChapterEditor>(this)] {
                                             if (self && self->session_.dirty()) self->leaveRescueCopy();
                                           }});
  scope_.onRelease([this] { unregisterOpenEditor(this); });
  load();
}

PlainChapterEditor::~PlainChapterEditor() {
  // Cleared before the release, so the session's isShown already answers false while the scope
  // lets go.
  alive_ = false;
  scope_.release();
}

void PlainChapterEditor::load() {
  QString error;
  // An empty file is a valid text and loads normally; only a failed read gives no value and takes
  // the read-only branch.
  const std::optional<QString> text = readUtf8File(document_.filePath, &error);
  settingText_ = true;
  if (text) {
    loaded_ = true;
    baseline_ = *text;
    edit_->setPlainText(*text);
    edit_->setReadOnly(false);
    session_.resetForDocument(*text);
  } else {
    // Nothing to edit: saving an empty text would wipe the chapter.
    loaded_ = false;
    baseline_.reset();
    edit_->setPlainText({});
    edit_->setReadOnly(true);
    session_.resetForDocument({});
    status_->setText(QStringLiteral("读不出这一章：") + (error.isEmpty() ? document_.filePath : error));
  }
  settingText_ = false;
  renderState();
}

QString PlainChapterEditor::text() const { return edit_->toPlainText(); }

// settingText_ stays false here, so unlike load() this counts as an edit and can start the
// autosave.
void PlainChapterEditor::setText(const QString& text) { edit_->setPlainText(text); }

void PlainChapterEditor::setAutosaveDelay(std::chrono::milliseconds delay) {
  autosave_->setInterval(int(delay.count()));
}

void PlainChapterEditor::retarget(const ProjectDocument& document) {
  document_ = document;
  setObjectName(QStringLiteral("chapter-editor-") + document_.id);
  // Loaded text stays as it is, unsaved edits included. Only an editor that failed to read its
  // file tries again at the new path.
  if (!loaded_) load();
}

void PlainChapterEditor::renderState() {
  // Leaves the message about the failed read in the status line, which load() has just set.
  if (!loaded_) return;
  conflictBar_->setVisible(session_.conflict().has_value());
  QString s;
  // The order is the priority: a conflict hides a running save, an older error or plain unsaved
  // text.
  if (session_.conflict()) s = QStringLiteral("有冲突，未写盘");
  else if (session_.saving()) s = QStringLiteral("保存中…");
  else if (session_.error()) s = QStringLiteral("保存失败：") + *session_.error();
  else if (session_.dirty()) s = QStringLiteral("未保存");
  else s = QStringLiteral("已保存");
  status_->setText(s);
  Q_EMIT stateChanged();
}

void PlainChapterEditor::startSaveLoop() {
  if (session_.loopRunning()) {
    session_.setSaveAgain(true);
    return;
  }
  spawnGuarded(runSaveLoop(), QStringLiteral("chapter save loop"));
}

QCoro::Task<void> PlainChapterEditor::saveNow() {
  QPointer<PlainChapterEditor> self(this);
  if (!loaded_) co_return;
  if (session_.loopRunning()) {
    // The running round may have read the text before the newest edit.
    session_.setSaveAgain(true);
    // The loop also ends on a conflict or a failed save, so callers must look at the session
    // afterwards to learn whether the text reached the disk.
    auto ended = qCoro(this, &PlainChapterEditor::saveLoopFinished);
    co_await std::move(ended);
    co_return;
  }
  auto loop = runSaveLoop();
  co_await std::move(loop);
}

// Saves round by round until no further round is asked for. Nothing to save, a conflict or a
// failed save ends it early.
QCoro::Task<void> PlainChapterEditor::runSaveLoop() {
  QPointer<PlainChapterEditor> self(this);
  if (!loaded_ || session_.loopRunning()) co_return;
  // This loop covers the pending autosave; an edit made during the save starts the timer anew.
  autosave_->stop();
  session_.setLoopRunning(true);
  DocumentService* documents = documents_;
  do {
    session_.setSaveAgain(false);
    if (!session_.dirty() || session_.conflict()) break;
    // Text and document are copied because both can change while the save is awaited.
    const QString text = session_.currentText();
    const ProjectDocument doc = document_;
    session_.attemptStarted();
    const std::optional<QString> disk = readUtf8File(doc.filePath);
    // With baseline A and editor text B, a disk text of A is saved over, B is harmless because it
    // already matches, and C is a conflict. A file that cannot be read counts as a conflict too,
    // with an empty disk text.
    if (!disk || (baseline_ && *disk != *baseline_ && *disk != text)) {
      session_.attemptConflict(disk.value_or(QString()));
      break;
    }
    auto saving = documents->saveText(doc, text);
    auto saved = co_await std::move(saving);
    // The editor may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!self) co_return;
    if (const auto* e = saved.errorOrNull()) {
      session_.attemptFailed(e->message());
      break;
    }
    // The next round must compare the disk with what was just written, or the editor's own save
    // would look like a foreign change.
    baseline_ = text;
    ProjectDocument written = saved.takeValue();
    // retarget() may have switched to another document during the save; its data must not be
    // replaced by the old one's.
    if (document_.id == written.id) document_ = written;
    session_.attemptSucceeded(text);
  } while (session_.saveAgain());
  // Reset before the signal, so code woken by it finds no loop running and can start a new one.
  session_.setLoopRunning(false);
  session_.setSaveAgain(false);
  Q_EMIT saveLoopFinished();
}

QCoro::Task<void> PlainChapterEditor::flushBeforeClose() {
  QPointer<PlainChapterEditor> self(this);
  if (!loaded_ || !session_.dirty()) co_return;
  auto saving = saveNow();
  co_await std::move(saving);
  if (!self) co_return;
  // Still dirty means the save failed or the text changed again after it was read.
  if (session_.conflict() || session_.dirty()) {
    // Not on disk: the text must survive the end of the process.
    if (leaveRescueCopy() && !session_.conflict() && notice_)
      notice_(QStringLiteral("「") + document_.title + QStringLiteral("」没保存成功，已在旁边留了抢救副本"));
  }
}

std::optional<QString> PlainChapterEditor::leaveRescueCopy() {
  if (!loaded_) return std::nullopt;
  const QString current = edit_->toPlainText();
  // The zero character separates id and text. Asking twice with the same text returns the first
  // path; one changed letter makes a new copy.
  const QString key = document_.id + QChar(u'\0') + current;
  if (lastRescueKey_ == key) return lastRescuePath_;
  const std::optional<QString> path = writeRescueCopy(document_.title, current, document_.filePath);
  // A failed write leaves the key alone, so the next call tries again.
  if (path) {
    lastRescueKey_ = key;
    lastRescuePath_ = path;
    logLine(kPrefix, QStringLiteral("冲突未决：编辑器里这份已经留成抢救副本 ") + *path);
  }
  return path;
}

// Works like flushBeforeClose(), but the notice also covers a conflict and names the path of the
// copy.
QCoro::Task<void> PlainChapterEditor::closeTab() {
  QPointer<PlainChapterEditor> self(this);
  if (!loaded_ || !session_.dirty()) co_return;
  auto saving = saveNow();
  co_await std::move(saving);
  if (!self) co_return;
  if (session_.conflict() || session_.dirty()) {
    if (const auto path = leaveRescueCopy(); path && notice_)
      notice_(QStringLiteral("「") + document_.title + QStringLiteral("」在别处被改过，没保存的内容留成了抢救副本：") +
              *path);
  }
}

void PlainChapterEditor::keepDiskVersion() {
  // The editor's text goes aside first, so choosing the disk loses nothing.
  if (session_.dirty()) leaveRescueCopy();
  load();
}

QCoro::Task<void> PlainChapterEditor::overwriteDiskVersion() {
  if (!session_.conflict()) co_return;
  // Taking the present disk text as the baseline lets the check in runSaveLoop() pass. If the file
  // changes yet again before that check, the result is a new conflict, not an overwrite.
  baseline_ = readUtf8File(document_.filePath);
  if (!baseline_) baseline_ = QString();
  // Must come before the save, since the loop stops at once while a conflict is set.
  session_.clearConflict();
  auto saving = saveNow();
  co_await std::move(saving);
}

}  // namespace pnd
