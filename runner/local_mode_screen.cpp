/*
 * Shows a plain chapter editor that works directly on files when the normal start has failed. The
 * constructor builds the widgets and then picks the start folder; setWorkingDirectory() stores a
 * folder and has refreshChapterFiles() fill the list. A click on a chapter leads to openChapter(),
 * and saveCurrentChapter() writes the editor's text back to the path held in currentFile_. That
 * path and the editor's text belong together, so both change only in openChapter(). The list items
 * carry file and folder paths in their data roles, which the click handler and the choice of
 * folder for a new chapter read back.
 */
#include "runner/local_mode_screen.h"
#include "projects/store/novel_layout.h"

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/settings_json.h"
#include "core/settings_service.h"
#include "core/text.h"
#include "projects/store/novel_folder_scan.h"
#include "projects/store/project_paths.h"
#include "shell/ui/file_pickers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace pnd {
namespace {

QString chapterFolderName() { return layout::chaptersFolder(); }

// The test for less than zero gives std::sort the strict order it requires: equal names must
// compare as false both ways.
void sortNaturally(QStringList& paths) {
  std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return compareNatural(a, b) < 0; });
}

// Only names ending in ".md" exactly: the safe mode opens what it lists as
// plain text and writes it back, so it stays with the plain chapter files.
bool isChapterFileName(const QString& name) { return name.endsWith(QStringLiteral(".md")); }

// The chapters directly in a novel's chapter folder, by the novel scan's rule
// (no hidden entries, no links leading out of the folder).
QStringList chaptersIn(const QString& folder) {
  QStringList out;
  // The scan's paths are relative to the folder, so the folder is put in front to make them usable
  // for opening and for comparing with currentFile_.
  for (const ProjectFileNode& node : scanNovelFolder(folder))
    if (!node.isFolder && isChapterFileName(node.name)) out.append(folder + u'/' + node.relativePath);
  sortNaturally(out);
  return out;
}

// The loose chapter files directly in a folder (not below it: the folder may
// be the whole works root), hidden ones left out as the scan leaves them.
QStringList looseChapterFilesIn(const QString& folder) {
  QStringList out;
  for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
    if (isChapterFileName(fi.fileName()) && !fi.fileName().startsWith(u'.')) out.append(fi.absoluteFilePath());
  sortNaturally(out);
  return out;
}

// The three characters cut off are the ".md" ending: "a.b.md" becomes "a.b", and "notes.txt" stays
// whole.
QString displayName(const QString& path) {
  QString name = QFileInfo(path).fileName();
  if (isChapterFileName(name)) name.chop(3);
  return name;
}

}  // namespace

// A usable custom folder from the settings wins and is returned before HOME is looked at.
// Otherwise the result is Pendraleth under the documents folder, or an error text with an empty
// path when that place cannot be determined.
LocalModeFolder localModeStartFolder() {
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!docs.isEmpty()) {
    // The settings service did not start: its file is read here as it reads
    // it, with the same field rule, and nothing is written.
    QFile settings(SettingsService::defaultSettingsFilePath());
    if (settings.open(QIODevice::ReadOnly)) {
      // Settings that cannot be opened or parsed are no error here; the default folder below is
      // used instead.
      if (const auto j = parseJson(settings.readAll())) {
        const Json* field = settingsField(*j, "customStoragePath");
        // A value that is not a string, is blank or is a relative path counts as not set. For
        // example, "/data/novels/" is accepted and becomes "/data/novels", while "novels" falls
        // through to the default.
        const QString custom = field && field->is_string() ? trimmed(QString::fromStdString(field->get<std::string>())) : QString();
        if (!custom.isEmpty() && QDir::isAbsolutePath(custom)) return {QDir::cleanPath(custom), {}};
      }
    }
  }
  if (docs.isEmpty() || qEnvironmentVariable("HOME").isEmpty())
    return {{}, QStringLiteral("无法确定默认本地目录。请设置 HOME 环境变量，或手动指定工作目录。")};
  return {QDir::cleanPath(docs + QStringLiteral("/Pendraleth")), {}};
}

LocalModeScreen::LocalModeScreen(const QString& startError, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("local-mode-screen"));
  auto* root = new QVBoxLayout(this);

  auto* title = new QLabel(QStringLiteral("Pendraleth — 本地模式"), this);
  title->setTextFormat(Qt::PlainText);
  QFont tf = title->font();
  tf.setBold(true);
  tf.setPointSizeF(tf.pointSizeF() * 1.3);
  title->setFont(tf);
  folderLabel_ = new QLabel(this);
  folderLabel_->setObjectName(QStringLiteral("local-mode-folder"));
  // Plain text is set because a QLabel otherwise guesses the format, and a path that looks like
  // markup would be rendered instead of shown as it is.
  folderLabel_->setTextFormat(Qt::PlainText);
  root->addWidget(title);
  root->addWidget(folderLabel_);

  if (!trimmed(startError).isEmpty()) {
    auto* banner = new QWidget(this);
    banner->setObjectName(QStringLiteral("local-mode-error-banner"));
    // The selector names the banner, so the background and the rounded corners do not spread to
    // the labels inside it.
    banner->setStyleSheet(QStringLiteral("#local-mode-error-banner { background: rgba(220, 38, 38, 26); border-radius: 6px; }"));
    auto* bl = new QVBoxLayout(banner);
    auto* heading = new QLabel(QStringLiteral("启动没完成，已进入降级模式（本地编辑器仍可用）"), banner);
    heading->setTextFormat(Qt::PlainText);
    heading->setStyleSheet(QStringLiteral("color: rgb(220, 38, 38); font-weight: bold;"));
    auto* error = new QLabel(startError, banner);
    error->setObjectName(QStringLiteral("local-mode-error-text"));
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    // Selectable text lets the user copy the error into a report.
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    error->setFont(mono);
    error->setStyleSheet(QStringLiteral("color: rgb(220, 38, 38);"));
    bl->addWidget(heading);
    bl->addSpacing(4);
    bl->addWidget(error);
    root->addWidget(banner);
  }

  // The folder is always open to change: typed or picked.
  auto* folderRow = new QHBoxLayout;
  auto* folderCaption = new QLabel(QStringLiteral("工作目录"), this);
  dirInput_ = new QLineEdit(this);
  dirInput_->setObjectName(QStringLiteral("dirInputField"));
  // The placeholder is only a hint: confirming an empty field does nothing, it does not choose
  // this folder.
  dirInput_->setPlaceholderText(QDir::homePath() + QStringLiteral("/Documents/Pendraleth"));
  auto* pick = new QPushButton(QStringLiteral("选择文件夹…"), this);
  pick->setObjectName(QStringLiteral("pickDirBtn"));
  auto* confirm = new QPushButton(QStringLiteral("确认"), this);
  confirm->setObjectName(QStringLiteral("confirmDirBtn"));
  folderRow->addWidget(folderCaption);
  folderRow->addWidget(dirInput_, 1);
  folderRow->addWidget(pick);
  folderRow->addWidget(confirm);
  root->addLayout(folderRow);
  connect(confirm, &QPushButton::clicked, this, &LocalModeScreen::confirmDirectory);
  connect(dirInput_, &QLineEdit::returnPressed, this, &LocalModeScreen::confirmDirectory);
  connect(pick, &QPushButton::clicked, this, &LocalModeScreen::pickDirectory);

  auto* panes = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  auto* newRow = new QHBoxLayout;
  chapterTitle_ = new QLineEdit(QStringLiteral("新章节"), this);
  chapterTitle_->setObjectName(QStringLiteral("chapterTitleInput"));
  chapterTitle_->setPlaceholderText(QStringLiteral("章节名"));
  auto* add = new QToolButton(this);
  add->setObjectName(QStringLiteral("newChapterBtn"));
  add->setText(QStringLiteral("+"));
  add->setToolTip(QStringLiteral("新建章节"));
  newRow->addWidget(chapterTitle_, 1);
  newRow->addWidget(add);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("local-mode-list"));
  list_->setHeaderHidden(true);
  emptyHint_ = new QLabel(QStringLiteral("暂无章节，点击 + 新建"), this);
  emptyHint_->setAlignment(Qt::AlignCenter);
  left->addLayout(newRow);
  left->addWidget(list_, 1);
  left->addWidget(emptyHint_);
  auto* leftBox = new QWidget(this);
  leftBox->setLayout(left);
  leftBox->setFixedWidth(240);
  connect(add, &QToolButton::clicked, this, [this] { createChapter(); });
  connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    // Novel headings carry no path in this role, so a click on one only selects it. That selection
    // is what targetFolderForNewChapter() later looks at.
    const QString path = item->data(0, Qt::UserRole).toString();
    if (!path.isEmpty()) openChapter(path);
  });

  auto* right = new QVBoxLayout;
  editor_ = new QPlainTextEdit(this);
  editor_->setObjectName(QStringLiteral("editorField"));
  editor_->setPlaceholderText(QStringLiteral("在此编辑 Markdown 内容…"));
  auto* saveRow = new QHBoxLayout;
  auto* save = new QPushButton(QStringLiteral("保存"), this);
  save->setObjectName(QStringLiteral("saveChapterBtn"));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("local-mode-status"));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  fileName_ = new QLabel(this);
  fileName_->setTextFormat(Qt::PlainText);
  saveRow->addWidget(save);
  saveRow->addWidget(status_, 1);
  saveRow->addWidget(fileName_);
  right->addWidget(editor_, 1);
  right->addLayout(saveRow);
  connect(save, &QPushButton::clicked, this, [this] { saveCurrentChapter(); });

  panes->addWidget(leftBox);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::VLine);
  panes->addWidget(line);
  panes->addLayout(right, 1);
  root->addLayout(panes, 1);

  // This has to come last: setWorkingDirectory() writes to the folder field, the labels and the
  // list, which must all exist by now. On an error no working directory is set, and
  // createChapter() does nothing until the user confirms or picks one.
  const LocalModeFolder start = localModeStartFolder();
  if (!start.error.isEmpty()) showStatus(start.error, true);
  else setWorkingDirectory(start.path);
}

QString LocalModeScreen::statusText() const { return status_->text(); }

void LocalModeScreen::showStatus(const QString& text, bool error) {
  status_->setText(text);
  status_->setStyleSheet(error ? QStringLiteral("color: rgb(220, 38, 38);") : QString());
}

// The open chapter is left alone when the folder changes: currentFile_ keeps its old path, so a
// save still goes to the file the text came from. A folder that cannot be created is still taken
// over, with an error shown and an empty list.
void LocalModeScreen::setWorkingDirectory(const QString& folder) {
  workingDirectory_ = QDir::cleanPath(QDir::fromNativeSeparators(folder));
  dirInput_->setText(workingDirectory_);
  folderLabel_->setText(workingDirectory_);
  if (!QDir().mkpath(workingDirectory_)) showStatus(QStringLiteral("无法创建文件夹：") + workingDirectory_, true);
  refreshChapterFiles();
}

void LocalModeScreen::confirmDirectory() {
  const QString input = trimmed(dirInput_->text());
  if (input.isEmpty()) return;
  // The old message is cleared first, because setWorkingDirectory() may report a failure that must
  // stay visible.
  showStatus({}, false);
  setWorkingDirectory(input);
}

void LocalModeScreen::pickDirectory() {
  QPointer<LocalModeScreen> self(this);
  const std::optional<QString> chosen =
      pickFolder({PickerPurpose::projectDirectory, QStringLiteral("选择工作目录"), workingDirectory_, {}}, this);
  // The dialog runs its own event loop: the screen may have gone meanwhile.
  if (!self || !chosen) return;
  showStatus({}, false);
  setWorkingDirectory(*chosen);
}

// Rebuilds the list from the disk in three steps: the folder's own chapters, one heading for each
// novel below it, then the loose files. chapterFiles_ is filled in the same order as the items.
void LocalModeScreen::refreshChapterFiles() {
  chapterFiles_.clear();
  list_->clear();
  QDir dir(workingDirectory_);
  if (!workingDirectory_.isEmpty() && dir.exists()) {
    auto addFiles = [this](QTreeWidgetItem* parent, const QStringList& files) {
      for (const QString& f : files) {
        chapterFiles_.append(f);
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(list_);
        item->setText(0, displayName(f));
        item->setData(0, Qt::UserRole, f);
        item->setData(0, Qt::UserRole + 1, QString(QStringLiteral("file_") + f));
        // Clearing the list lost the selection, so the open chapter is marked again. The match is
        // by exact path text, which works because openChapter() is given the path stored in the
        // item.
        if (f == currentFile_) list_->setCurrentItem(item);
      }
    };
    // The folder may itself be a novel, or the works root holding novels.
    if (QFileInfo(dir.filePath(chapterFolderName())).isDir()) addFiles(nullptr, chaptersIn(dir.filePath(chapterFolderName())));
    QStringList novels = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(novels.begin(), novels.end(), [](const QString& a, const QString& b) { return compareNatural(a, b) < 0; });
    for (const QString& novel : novels) {
      const QString chapters = dir.filePath(novel) + u'/' + chapterFolderName();
      // Folders without a chapters folder are no novels. This also keeps a novel's own chapters
      // folder from showing up as a novel when the working directory is that novel.
      if (!QFileInfo(chapters).isDir()) continue;
      auto* top = new QTreeWidgetItem(list_);
      top->setText(0, novel);
      // The heading remembers its chapters folder so that a new chapter can be placed there, even
      // when the novel has none yet.
      top->setData(0, Qt::UserRole + 2, chapters);
      addFiles(top, chaptersIn(chapters));
      top->setExpanded(true);
    }
    addFiles(nullptr, looseChapterFilesIn(workingDirectory_));
  }
  // The hint follows the number of files, not of items: novel headings without a single chapter
  // still leave it visible.
  emptyHint_->setVisible(chapterFiles_.isEmpty());
}

// A path with no file behind it opens as an empty text, and a later save would then create the
// file.
void LocalModeScreen::openChapter(const QString& rawPath) {
  const QString path = QDir::fromNativeSeparators(rawPath);
  QString text;
  QFile f(path);
  if (f.exists()) {
    // Leaving here, before anything is changed, keeps the previous chapter in the editor together
    // with its own path. Otherwise the next save could write one chapter's text into another's
    // file.
    if (!f.open(QIODevice::ReadOnly)) {
      showStatus(QStringLiteral("读不出这个文件：") + f.errorString(), true);
      return;
    }
    text = QString::fromUtf8(f.readAll());
  }
  currentFile_ = path;
  editor_->setPlainText(text);
  chapterTitle_->setText(displayName(path));
  fileName_->setText(QFileInfo(path).fileName());
  showStatus({}, false);
}

// Returns false without a message when no chapter is open; a failed write returns false and shows
// the reason.
bool LocalModeScreen::saveCurrentChapter() {
  if (currentFile_.isEmpty()) return false;
  // The services of the program did not start, so the manuscript store is
  // not there: the same durable write it ends in (temporary file, flush,
  // rename, the old text kept as .bak). A failed save leaves the chapter on
  // disk as it was, and says so.
  if (const auto failure = writeFileDurably(currentFile_, editor_->toPlainText().toUtf8())) {
    showStatus(QStringLiteral("保存失败：") + failure->text(), true);
    return false;
  }
  showStatus(QStringLiteral("已保存"), false);
  // The text is compared again when the timer fires, so a newer message, such as a failed save, is
  // not wiped. With the label as its context, the timer does not fire once the label is gone.
  QTimer::singleShot(1000, status_, [this] {
    if (status_->text() == QStringLiteral("已保存")) status_->clear();
  });
  return true;
}

QString LocalModeScreen::targetFolderForNewChapter() const {
  // Beside the open chapter, else in the selected novel, else the folder's
  // own chapters folder when it is a novel, else the folder itself.
  if (!currentFile_.isEmpty() && isPathInside(workingDirectory_, currentFile_)) return QFileInfo(currentFile_).absolutePath();
  if (QTreeWidgetItem* item = list_->currentItem()) {
    // Only novel headings hold this role. For a selected chapter the string is empty and the
    // search goes on below.
    const QString novel = item->data(0, Qt::UserRole + 2).toString();
    if (!novel.isEmpty()) return novel;
  }
  const QString own = workingDirectory_ + u'/' + chapterFolderName();
  if (QFileInfo(own).isDir()) return own;
  return workingDirectory_;
}

// Returns the new file's path, or an empty string when there is no working directory or the write
// fails. After a failed write the list and the open chapter stay as they were.
QString LocalModeScreen::createChapter() {
  if (workingDirectory_.isEmpty()) return {};
  QString base = trimmed(sanitizeFileName(chapterTitle_->text()));
  // A title can be empty from the start or after the clean-up, and without this the file would be
  // named just ".md".
  if (base.isEmpty()) base = QStringLiteral("新章节");
  const QString folder = targetFolderForNewChapter();
  QString name = base;
  // An existing file is never chosen as the target: with "新章节.md" and "新章节-2.md" present, n goes
  // from 2 to 3 and the name becomes "新章节-3".
  for (int n = 2; QFileInfo::exists(folder + u'/' + name + QStringLiteral(".md")); ++n)
    name = base + u'-' + QString::number(n);
  const QString path = folder + u'/' + name + QStringLiteral(".md");
  // The heading takes the final name, number included, so the first line of the text agrees with
  // the file name.
  const QByteArray heading = (QStringLiteral("# ") + name + QStringLiteral("\n\n")).toUtf8();
  if (const auto failure = writeFileDurably(path, heading)) {
    showStatus(QStringLiteral("新建失败：") + failure->text(), true);
    return {};
  }
  // The file is on disk by now, so the fresh scan can find it. Opening it then makes it the
  // current file, and the next new chapter lands beside it.
  refreshChapterFiles();
  openChapter(path);
  return path;
}

}  // namespace pnd
