/*
 * Lets the writer tick project files to send along with a message and copy in outside ones.
 * FileAttachState holds the rows, the selection and the messages without any widgets; the sheet
 * changes that state first and then redraws from it with rebuildList() and refreshFooter().
 * reload() lists the files on a worker thread, and importFiles() copies files, reloads and then
 * selects the new ones. Both may outlast the sheet, so after each suspension they go through a
 * QPointer and check closed_. All of the sheet's own exits lead to finish(), which reports one
 * answer.
 */
#include "assistant/ui/lists/project_file_attach_sheet.h"

#include "assistant/ui/lists/list_widgets.h"
#include "core/error_hooks.h"
#include "projects/store/text_import.h"
#include "projects/store/tree_path_guard.h"
#include "projects/workspace/project_file_tree.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/file_pickers.h"

#include <QCheckBox>
#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace pnd {

// ---- the tree and the state --------------------------------------------------

QList<ProjectFileTreeRow> flattenFileTree(const QList<ProjectFileNode>& nodes, int depth) {
  // Depth first, each folder directly ahead of its contents, with depth growing by one per level.
  // A folder holding x.md and an empty folder gives two rows: the folder at depth 0 and x.md at
  // depth 1.
  QList<ProjectFileTreeRow> rows;
  for (const ProjectFileNode& n : nodes) {
    if (!n.isFolder) {
      rows.append({n.name, n.relativePath, false, depth});
      continue;
    }
    // The contents are flattened before the folder's own row is added, because a folder with no
    // file at any level below it is left out.
    const QList<ProjectFileTreeRow> inner = flattenFileTree(n.children, depth + 1);
    if (inner.isEmpty()) continue;
    rows.append({n.name, n.relativePath, true, depth});
    rows.append(inner);
  }
  return rows;
}

QString FileAttachState::limitMessage(int maxFiles) {
  return QStringLiteral("一次最多挂 ") + QString::number(maxFiles) +
         QStringLiteral(" 个文件（已经选满了）。要去掉哪个，再点它一下。");
}

// Rows, selection and an earlier error stay as they are; the list shows the loading state ahead of
// them.
void FileAttachState::loadStarted() { loading_ = true; }

// Takes a fresh listing and drops selected paths that are no longer files in it: with a.md and
// b.md selected and only b.md listed, b.md remains.
void FileAttachState::loadDone(QList<ProjectFileTreeRow> rows) {
  rows_ = std::move(rows);
  loadError_.reset();
  QSet<QString> files;
  for (const ProjectFileTreeRow& r : rows_) {
    if (!r.isFolder) files.insert(r.relativePath);
  }
  selected_.removeIf([&files](const QString& p) { return !files.contains(p); });
  loading_ = false;
}

// The old rows and the selection survive a failure; only the list gives way to the error text.
void FileAttachState::loadFailed(const QString& error) {
  loading_ = false;
  loadError_ = error;
}

// Returns false only when a new path is refused. Removal works even at the limit, and each
// successful change clears the message. With a limit of 3 and three files selected, a fourth is
// refused until one is taken off.
bool FileAttachState::toggle(const QString& path) {
  if (selected_.contains(path)) {
    selected_.removeAll(path);
    message_.reset();
    return true;
  }
  // A limit of 0 or less means no limit.
  if (maxFiles_ > 0 && selected_.size() >= maxFiles_) {
    message_ = limitMessage(maxFiles_);
    return false;
  }
  selected_ << path;
  message_.reset();
  return true;
}

// Adds without asking for the limit that toggle() applies, and skips paths already selected so
// none appears twice.
void FileAttachState::addImported(const QStringList& paths) {
  for (const QString& p : paths) {
    if (!selected_.contains(p)) selected_ << p;
  }
}

// Gives the paths in the order of the list, not of the clicks, followed by selected paths the list
// does not have. Rows a, b, c with c, x, a selected give a, c, x.
QStringList FileAttachState::result() const {
  QStringList out;
  for (const ProjectFileTreeRow& r : rows_) {
    if (!r.isFolder && selected_.contains(r.relativePath)) out << r.relativePath;
  }
  // Imported files need not appear among the rows; without this pass they would be lost from the
  // answer.
  for (const QString& p : selected_) {
    if (!out.contains(p)) out << p;
  }
  return out;
}

// ---- import -------------------------------------------------------------------

namespace {

// Default for hooks_.chooseFiles. An empty result means nothing was picked; having no dialog at
// all is reported by the exception, which importFiles() turns into a message.
QStringList chooseWithFileDialog(const QString& projectRoot, QWidget* context) {
  platform::FileDialogPlugin* dialogs = platform::plugins().fileDialogs();
  // Keeps a dialog made here alive until the function returns; `dialogs` itself owns nothing.
  std::unique_ptr<platform::FileDialogPlugin> own;
  if (!dialogs) {
    own = platform::makeFileDialogPlugin(context ? context->window() : nullptr);
    dialogs = own.get();
  }
  if (!dialogs) throw FilePickerUnavailable();
  const QString start = resolveDialogFolder(PickerPurpose::importFile, projectRoot).value_or(QString());
  const QStringList picked =
      dialogs->openFiles(QStringLiteral("选择要导入的文件（.md / .txt）"), start,
                         {{QStringLiteral("文本文件"),
                           {QStringLiteral("md"), QStringLiteral("txt"), QStringLiteral("markdown")}}});
  // A cancelled dialog leaves the remembered folder as it was.
  if (!picked.isEmpty()) rememberPickedFileFolder(PickerPurpose::importFile, picked.first());
  return picked;
}

}  // namespace

// ---- the sheet ----------------------------------------------------------------

ProjectFileAttachSheet::ProjectFileAttachSheet(QString projectRoot, int maxFiles, FileAttachHooks hooks,
                                               AppDialog* dialog, QWidget* parent)
    : QWidget(parent), root_(std::move(projectRoot)), hooks_(std::move(hooks)), state_(maxFiles), dialog_(dialog) {
  setObjectName(QStringLiteral("project-file-sheet"));
  // Hooks the caller left empty get the real implementations, so the code below can call them
  // without checking.
  if (!hooks_.chooseFiles) hooks_.chooseFiles = chooseWithFileDialog;
  if (!hooks_.files) hooks_.files = std::make_shared<AtomicFileStore>();
  if (!hooks_.listFiles) hooks_.listFiles = [](const QString& root) { return listProjectFiles(root); };

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 18, 20, 16);
  col->setSpacing(10);

  auto* titleRow = new QHBoxLayout;
  titleRow->addWidget(sheetTitle(Glyph::note, QStringLiteral("挑几个文件当上下文"), this), 1);
  QToolButton* close = glyphButton(Glyph::close, QStringLiteral("关闭"), QStringLiteral("project-file-close"), this, 16);
  connect(close, &QToolButton::clicked, this, [this] { finish(std::nullopt); });
  titleRow->addWidget(close);
  col->addLayout(titleRow);
  col->addWidget(mutedLabel(QStringLiteral("选中的文件会跟着这条消息一起发给 AI。"), this));

  col->addWidget(thinDivider(this));
  scroll_ = plainScrollArea(Qt::Vertical, this);
  scroll_->setFixedSize(560, 360);
  // The scroll area takes ownership in setWidget(). The host and its column stay for the life of
  // the sheet, and rebuildList() replaces only what is in them.
  listHost_ = new QWidget;
  listColumn_ = new QVBoxLayout(listHost_);
  listColumn_->setContentsMargins(0, 4, 0, 4);
  listColumn_->setSpacing(0);
  scroll_->setWidget(listHost_);
  col->addWidget(scroll_);
  col->addWidget(thinDivider(this));

  auto* importRow = new QHBoxLayout;
  importRow->addWidget(mutedLabel(QStringLiteral("没有想要的文件？可以从外面导进来"), this), 1);
  importSpinner_ = new BusySpinner(this);
  importSpinner_->hide();
  importRow->addWidget(importSpinner_);
  importButton_ = listButton(QStringLiteral("导入"), QStringLiteral("project-file-import"), ButtonLook::text, this);
  importButton_->setIcon(glyphIcon(Glyph::arrowUp, qcolor(AppPalette::of(this).accent), 16, devicePixelRatioF()));
  connect(importButton_, &QPushButton::clicked, this,
          [this] { spawnGuarded(importFiles(), QStringLiteral("ProjectFileAttachSheet::importFiles")); });
  importRow->addWidget(importButton_);
  col->addLayout(importRow);

  message_ = plainLabel(QString(), this);
  message_->setObjectName(QStringLiteral("project-file-message"));
  message_->setWordWrap(true);
  message_->setMaximumWidth(560);
  setTextRole(message_, "bodySmall");
  setStyleProperty(message_, "pndTone", QStringLiteral("accent"));
  col->addWidget(message_);

  auto* actions = new QHBoxLayout;
  selectedCount_ = mutedLabel(QString(), this);
  selectedCount_->setObjectName(QStringLiteral("project-file-selected-count"));
  actions->addWidget(selectedCount_, 1);
  QPushButton* cancel = listButton(QStringLiteral("取消"), QStringLiteral("project-file-cancel"), ButtonLook::text, this);
  connect(cancel, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
  confirm_ = listButton(QStringLiteral("确定"), QStringLiteral("project-file-confirm"), ButtonLook::filled, this);
  connect(confirm_, &QPushButton::clicked, this, &ProjectFileAttachSheet::confirm);
  actions->addWidget(cancel);
  actions->addWidget(confirm_);
  col->addLayout(actions);

  rebuildList();
  refreshFooter();
  if (dialog_) {
    // However the dialog goes (barrier, Escape, its window), the sheet's
    // late loads and imports land nowhere.
    connect(dialog_, &AppDialog::closed, this, [this] { closed_ = true; });
  }
  // Has to come last: the coroutine runs at once up to its first suspension and already rebuilds
  // the list, so the widgets must exist. It puts the list into its loading state before the
  // constructor returns.
  spawnGuarded(reload(), QStringLiteral("ProjectFileAttachSheet::reload"));
}

// Lists the project's files off the UI thread and puts the result into the state. Also used after
// an import.
QCoro::Task<void> ProjectFileAttachSheet::reload() {
  QPointer<ProjectFileAttachSheet> self(this);
  state_.loadStarted();
  rebuildList();
  // The worker gets copies of the root and the hook, since the sheet may be destroyed while it
  // runs.
  const QString root = root_;
  const auto list = hooks_.listFiles;
  // Either `rows` is set, or `error` says why not. An empty list of rows is a success: the project
  // just has no files to offer.
  struct Listed {
    std::optional<QList<ProjectFileTreeRow>> rows;
    QString error;
  };
  // The error is caught on the worker: what crosses the thread is its text.
  QFuture<Listed> loading = QtConcurrent::run([root, list]() -> Listed {
    try {
      return {flattenFileTree(list(root)), {}};
    } catch (const std::exception& e) {
      return {std::nullopt, QString::fromUtf8(e.what())};
    } catch (...) {
      return {std::nullopt, QStringLiteral("未知错误")};
    }
  });
  Listed listed = co_await std::move(loading);
  std::optional<QList<ProjectFileTreeRow>> rows = std::move(listed.rows);
  const QString error = listed.error;
  // The sheet may have been destroyed or answered during the wait. From here on members are
  // reached through `self` only.
  if (!self || self->closed_) co_return;
  if (rows) self->state_.loadDone(std::move(*rows));
  else self->state_.loadFailed(error);
  // Counts loads that reached the sheet, failed ones included.
  ++self->loadCount_;
  self->rebuildList();
  self->refreshFooter();
}

// Runs one import from the file dialog to the updated list. Whatever the outcome, an open sheet
// reaches the end, where the button is enabled again and the message, if there is one, is shown.
QCoro::Task<void> ProjectFileAttachSheet::importFiles() {
  // A second call while one is under way does nothing; refreshFooter() disables the button as
  // well.
  if (importing_) co_return;
  QPointer<ProjectFileAttachSheet> self(this);
  importing_ = true;
  state_.setMessage(std::nullopt);
  refreshFooter();
  std::optional<QString> message;
  try {
    // Taken out of the sheet before the dialog opens, so the later steps do not depend on its
    // members. The shared pointer keeps the file store alive through the copying.
    const QString root = root_;
    const std::shared_ptr<AtomicFileStore> files = hooks_.files;
    const auto choose = hooks_.chooseFiles;
    const QStringList chosen = choose(root, this);
    // The file dialog runs its own event loop: the sheet may be gone now.
    if (!self || self->closed_) co_return;
    // With nothing picked, `message` stays empty and the code goes straight to the reset at the
    // end.
    if (!chosen.isEmpty()) {
      QStringList kept;
      for (const QString& p : chosen) {
        if (isImportableTextFile(QFileInfo(p).fileName())) kept << p;
      }
      // Files of the wrong kind are counted, not treated as an error: 5 picked with 4 kept makes 1
      // skipped, and the 4 are still imported.
      const qsizetype skipped = chosen.size() - kept.size();
      if (kept.isEmpty()) {
        message = QStringLiteral("这些都不是文本文件，导进来也用不上（只收 .md / .txt）");
      } else {
        // The index takes the new documents at its next refresh.
        auto copying = importTextFiles({root, QString(), QString()}, kept, files);
        const TextImportOutcome done = co_await std::move(copying);
        // The copying is finished even if the sheet was closed meanwhile; only the updates of the
        // sheet are left out.
        if (self && !self->closed_) {
          auto reloading = self->reload();
          co_await std::move(reloading);
        }
        // Must follow the reload: loadDone() removes selected paths missing from the listing and
        // would take out an imported file that is not listed.
        if (self && !self->closed_) self->state_.addImported(done.imported);
        // The number imported is always given, the other two parts only when they apply: 3
        // imported, 1 skipped and 1 failed give three parts, the last one with the failure texts.
        QStringList parts;
        parts << QStringLiteral("已导入 ") + QString::number(done.imported.size()) + QStringLiteral(" 个文件");
        if (skipped > 0) parts << QStringLiteral("跳过 ") + QString::number(skipped) + QStringLiteral(" 个非文本文件");
        if (!done.failures.isEmpty()) {
          parts << QStringLiteral("失败 ") + QString::number(done.failures.size()) + QStringLiteral(" 个：") +
                       done.failures.join(QStringLiteral("；"));
        }
        message = parts.join(QStringLiteral("，"));
      }
    }
  } catch (const FilePickerUnavailable&) {
    message = QStringLiteral("这台机器上没有文件选择器：可以先把文件拷进项目文件夹，再重新打开这张表");
  } catch (const std::exception& e) {
    message = QStringLiteral("导入失败：") + QString::fromUtf8(e.what());
  }
  if (!self || self->closed_) co_return;
  self->importing_ = false;
  if (message) self->state_.setMessage(message);
  // reload() built its rows before the imported files were selected, so the list is built again to
  // show their ticks.
  self->rebuildList();
  self->refreshFooter();
}

// Serves both the check box and the row around it. The state decides, and then each box is set to
// match it, which also undoes the tick a box gave itself when the limit refused it. setChecked()
// does not emit clicked(), so this does not call itself.
void ProjectFileAttachSheet::toggle(const QString& path) {
  state_.toggle(path);
  for (QCheckBox* box : listHost_->findChildren<QCheckBox*>()) {
    const QString p = box->property("pndPath").toString();
    if (box->isChecked() != state_.isSelected(p)) box->setChecked(state_.isSelected(p));
  }
  refreshFooter();
}

// Confirming needs at least one file; leaving without any is what cancelling is for.
void ProjectFileAttachSheet::confirm() {
  if (state_.selected().isEmpty()) return;
  finish(state_.result());
}

// closed_ is set before anything else, so a second call, or the dialog's own closed signal, brings
// no second answer. No value means cancelled.
void ProjectFileAttachSheet::finish(std::optional<QStringList> paths) {
  if (closed_) return;
  closed_ = true;
  Q_EMIT finished(paths);
  closeDialogWith(dialog_.data(), paths);
}

// Shows exactly one of four states, tested in this order: loading, error, no files, the rows.
// Loading comes first because older rows or an older error may still be stored.
void ProjectFileAttachSheet::rebuildList() {
  while (QLayoutItem* item = listColumn_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Deletion waits for the event loop, which lets a widget finish handling a signal that led
      // here; hiding takes it off the screen at once.
      w->hide();
      w->deleteLater();
    }
    // takeAt() hands over the layout item, which is separate from the widget; stretches are items
    // without one.
    delete item;
  }
  const AppPalette pal = AppPalette::of(this);
  auto centred = [this](QLabel* l, const QString& key) {
    l->setObjectName(key);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    listColumn_->addStretch(1);
    listColumn_->addWidget(l);
    listColumn_->addStretch(1);
  };
  if (state_.loading()) {
    auto* holder = new QWidget(listHost_);
    auto* h = new QHBoxLayout(holder);
    h->addStretch(1);
    h->addWidget(new BusySpinner(holder, 22));
    h->addStretch(1);
    holder->setObjectName(QStringLiteral("project-file-loading"));
    listColumn_->addStretch(1);
    listColumn_->addWidget(holder);
    listColumn_->addStretch(1);
    return;
  }
  if (state_.loadError()) {
    QLabel* l = plainLabel(QStringLiteral("读取项目文件失败：") + *state_.loadError(), listHost_);
    setStyleProperty(l, "pndTone", QStringLiteral("alert"));
    centred(l, QStringLiteral("project-file-load-error"));
    return;
  }
  if (state_.rows().isEmpty()) {
    centred(mutedLabel(QStringLiteral("这个项目里还没有 .md 文件"), listHost_), QStringLiteral("project-file-empty"));
    return;
  }
  const QIcon folderIcon = glyphIcon(Glyph::folder, qcolor(pal.textTertiary), 14, devicePixelRatioF());
  for (const ProjectFileTreeRow& r : state_.rows()) {
    auto* row = new TintedRow(listHost_);
    auto* h = new QHBoxLayout(row);
    // Each level indents by 16 pixels on top of a base of 8, so depth 2 starts at 40.
    h->setContentsMargins(r.depth * 16 + 8, 4, 8, 4);
    h->setSpacing(6);
    const QString path = r.relativePath;
    if (r.isFolder) {
      row->setObjectName(QStringLiteral("project-file-folder-") + path);
      // Folders cannot be picked: the row gets no onClick, no box and no hover tint.
      row->setInert();
      auto* icon = new QLabel(row);
      icon->setPixmap(folderIcon.pixmap(14, 14));
      h->addWidget(icon);
      h->addWidget(mutedLabel(path, row), 1);
    } else {
      row->setObjectName(QStringLiteral("project-file-row-") + path);
      auto* box = new QCheckBox(row);
      box->setObjectName(QStringLiteral("project-file-check-") + path);
      // toggle() reads this property to find out which file a box stands for.
      box->setProperty("pndPath", path);
      box->setChecked(state_.isSelected(path));
      // The box shows the state; a refused tick puts it back.
      connect(box, &QCheckBox::clicked, this, [this, path] { toggle(path); });
      h->addWidget(box);
      auto* label = new ElidedLabel(path, row);
      h->addWidget(label, 1);
      // A click anywhere on the row does the same as one on its box.
      row->onClick = [this, path] { toggle(path); };
    }
    listColumn_->addWidget(row);
  }
  // Takes up the spare height, so a short list stays at the top.
  listColumn_->addStretch(1);
}

// Brings everything below the list in line with importing_ and state_; call it after changing
// either. The count covers the whole selection, including files the list does not show.
void ProjectFileAttachSheet::refreshFooter() {
  importButton_->setEnabled(!importing_);
  importButton_->setText(importing_ ? QStringLiteral("导入中…") : QStringLiteral("导入"));
  importSpinner_->setVisible(importing_);
  message_->setVisible(state_.message().has_value());
  message_->setText(state_.message().value_or(QString()));
  selectedCount_->setText(QStringLiteral("已选 ") + QString::number(state_.selected().size()) + QStringLiteral(" 个"));
  confirm_->setEnabled(!state_.selected().isEmpty());
}

// Shows the sheet in a dialog and waits for it to close. The value finish() closes the dialog with
// becomes the result; closing without a value gives none.
QCoro::Task<std::optional<QStringList>> showNovelFilePicker(QWidget* context, QString projectRoot, int maxFiles,
                                                            FileAttachHooks hooks) {
  auto showing = showAppDialog<QStringList>(
      [projectRoot, maxFiles, hooks](AppDialog& d) -> QWidget* {
        return new ProjectFileAttachSheet(projectRoot, maxFiles, hooks, &d, d.box());
      },
      context);
  co_return co_await std::move(showing);
}

}  // namespace pnd
