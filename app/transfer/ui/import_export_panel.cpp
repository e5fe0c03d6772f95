/*
 * Brings text files into a novel and lays out the page that also hosts the export wizard and the
 * package cards. A dropped or picked file goes through importDocument to runImport, which awaits
 * importIntoProject: read on a worker thread, ask for the place, create the document. The cards go
 * through runCard to runCardFlow. Both routes share busy_, which refuses a second start and shows
 * the overlay, and both keep copies of the project and callbacks, because the novel in front may
 * change, or the page may go, while they are suspended.
 */
#include "transfer/ui/import_export_panel.h"

#include "core/error_hooks.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/workspace/window_frame.h"
#include "shell/ui/file_pickers.h"
#include "projects/workspace/project_file_tree.h"
#include "transfer/document_import.h"
#include "transfer/ui/export_wizard.h"
#include "transfer/ui/import_destination_dialog.h"

#include <QCoro/QCoroFuture>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace pnd {

QCoro::Task<std::optional<ProjectDocument>> importIntoProject(QWidget* context, ManuscriptStore* manuscripts,
                                                              QString path, Project project) {
  // The context can be destroyed while this coroutine is suspended, so after the first await it is
  // reached through guard and no longer through the raw pointer.
  QPointer<QWidget> guard(context);
  // Reading and converting a long Word file takes a while: off the
  // interface thread, within a time budget, and called off when the asking
  // screen goes; the failure comes back as its message.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  ImportBudget budget;
  budget.deadline = QDeadlineTimer(std::chrono::seconds(kImportSecondsBudget));
  budget.cancelled = cancelled;
  QMetaObject::Connection gone;
  // The flag is shared by this frame, the budget copied to the worker and this handler, so it
  // stays valid whichever of them ends last.
  if (context) gone = QObject::connect(context, &QObject::destroyed, [cancelled] { cancelled->store(true); });
  // The outcome travels as a pair of text and failure message. A good read gives the text and an
  // empty message; a failed one gives an empty text and the message, so an empty file is not
  // mistaken for a failure.
  auto reading = QtConcurrent::run([path, budget]() -> std::pair<QString, QString> {
    try {
      return {readImportText(path, budget), QString()};
    } catch (const DocumentImportError& e) {
      return {QString(), e.message()};
    } catch (const std::exception& e) {
      return {QString(), QString::fromUtf8(e.what())};
    }
  });
  const std::pair<QString, QString> read = co_await reading;
  QObject::disconnect(gone);
  // A context that went away during the read ends the import quietly, before a read failure is
  // looked at. A null context ends here too, since guard is then null.
  if (!guard || cancelled->load()) co_return std::nullopt;
  // Whatever the worker caught comes out as DocumentImportError, the type runImport turns into a
  // line for the writer.
  if (!read.second.isEmpty()) throw DocumentImportError(read.second);
  auto asking = showImportDestinationDialog(guard, project.directoryPath, QFileInfo(path).fileName());
  const std::optional<ImportDestination> where = co_await std::move(asking);
  if (!where) co_return std::nullopt;
  // No widget is used from here on: once the place is chosen, creating the document no longer
  // depends on the asking screen.
  auto creating = createImportedDocument(read.first, *where, manuscripts, project.directoryPath, project.id);
  co_return co_await std::move(creating);
}

namespace {

// A card's icon in the accent colour of the theme in effect when painted.
class GlyphMark : public QWidget {
 public:
  GlyphMark(Glyph glyph, QWidget* parent) : QWidget(parent), glyph_(glyph) { setFixedSize(22, 22); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintGlyph(p, QRectF(rect()), glyph_, qcolor(AppPalette::of(this).accent));
  }

 private:
  Glyph glyph_;
};

// A card tappable as a whole: icon, title and a line of explanation.
QPushButton* card(Glyph icon, const QString& title, const QString& text, const QString& key, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setObjectName(key);
  b->setProperty("pndRole", QStringLiteral("card"));
  b->setCursor(Qt::PointingHandCursor);
  // QPushButton takes its size hint from its own text and icon, not from a layout inside it. This
  // button has neither, so the room for the glyph and two labels is set by hand.
  b->setMinimumHeight(96);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* col = new QVBoxLayout(b);
  col->setContentsMargins(14, 12, 14, 12);
  col->setSpacing(4);
  auto* glyph = new GlyphMark(icon, b);
  col->addWidget(glyph);
  auto* t = new QLabel(title, b);
  t->setTextFormat(Qt::PlainText);
  setStyleProperty(t, "pndWeight", QStringLiteral("600"));
  col->addWidget(t);
  auto* d = new QLabel(text, b);
  d->setTextFormat(Qt::PlainText);
  d->setWordWrap(true);
  setStyleProperty(d, "pndTone", QStringLiteral("secondary"));
  col->addWidget(d);
  col->addStretch(1);
  // The glyph and labels let the mouse through, so press, hover and cursor belong to the button
  // wherever on the card the pointer is.
  for (QWidget* l : std::initializer_list<QWidget*>{glyph, t, d}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return b;
}

// The busy layer: the page dimmed (black at a quarter) under a small
// turning arc, and every press kept from the controls below.
class BusyLayer : public QWidget {
 public:
  explicit BusyLayer(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      // 24 degrees every 50 ms makes a full turn in 15 ticks, or 750 ms.
      angle_ = (angle_ + 24) % 360;
      update();
    });
  }

 protected:
  // The timer runs only while the layer is visible, so an idle page is not repainted.
  void showEvent(QShowEvent*) override { timer_.start(); }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, 64));
    const QRectF ring(width() / 2.0 - 14, height() / 2.0 - 14, 28, 28);
    p.setPen(QPen(QColor(255, 255, 255, 70), 3));
    p.drawEllipse(ring);
    p.setPen(QPen(QColor(255, 255, 255, 230), 3, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise when positive. The negated start
    // turns the arc clockwise: at angle_ 24 it starts at -384, and the span of 1600 covers 100
    // degrees.
    p.drawArc(ring, -angle_ * 16, 100 * 16);
  }
  // Accepting the press ends it here; an ignored one would be passed on to the parent widget.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }

 private:
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace

ImportExportPanel::ImportExportPanel(ImportExportPanelInputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  setObjectName(QStringLiteral("import-export-panel"));
  setAcceptDrops(true);
  // Filled in once when the caller gave no picker, so the button's handler can call it without a
  // check.
  if (!in_.pickImportFile)
    in_.pickImportFile = [](QWidget* c) {
      return pickOpenFile({PickerPurpose::importFile, QStringLiteral("选择要导入的文件"), std::nullopt,
                           {{QStringLiteral("文档"), {QStringLiteral("md"), QStringLiteral("txt"), QStringLiteral("docx"), QStringLiteral("doc")}}}},
                          c);
    };
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  // The body stays at most 800 wide (with its margins), centred.
  content->setMaximumWidth(848);
  scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  auto* col = new QVBoxLayout(content);
  // The 24 on the left and right come out of the 848 above: 848 - 48 leaves 800 for the body.
  col->setContentsMargins(24, 20, 24, 20);
  col->setSpacing(12);
  scroll->setWidget(content);
  outer->addWidget(scroll);

  auto* title = new QLabel(QStringLiteral("导入 / 导出"), content);
  setTextRole(title, "titleLarge");
  col->addWidget(title);

  auto* exportHead = new QLabel(QStringLiteral("导出"), content);
  setTextRole(exportHead, "titleMedium");
  col->addWidget(exportHead);
  auto* steps = new QLabel(QStringLiteral("四步：选文件范围 → 选格式 → 分章节还是合并 → 选地址。"), content);
  steps->setWordWrap(true);
  col->addWidget(steps);
  ExportWizardInputs wi;
  // Without a project the wizard gets an empty title and folder; setProject passes the same empty
  // values when the novel is closed.
  wi.novelTitle = in_.project ? in_.project->name : QString();
  wi.novelFolder = in_.project ? in_.project->directoryPath : QString();
  wi.reveal = in_.reveal;
  auto* wizardBox = new QFrame(content);
  wizardBox->setObjectName(QStringLiteral("export-wizard-box"));
  wizardBox->setFrameShape(QFrame::StyledPanel);
  wizardBox->setFixedHeight(460);
  auto* wbl = new QVBoxLayout(wizardBox);
  wizard_ = new ExportWizard(std::move(wi), wizardBox);
  connect(wizard_, &ExportWizard::finishedForOtherNovel, this, [this](const QString& line) {
    if (in_.showToast) in_.showToast(line);
  });
  wbl->addWidget(wizard_);
  col->addWidget(wizardBox);

  auto* importHead = new QLabel(QStringLiteral("导入"), content);
  setTextRole(importHead, "titleMedium");
  col->addWidget(importHead);
  auto* zone = new QFrame(content);
  zone->setObjectName(QStringLiteral("import-drop-zone"));
  zone->setFrameShape(QFrame::StyledPanel);
  zone->setMinimumHeight(110);
  auto* zl = new QVBoxLayout(zone);
  auto* hint = new QLabel(QStringLiteral("拖放文件到此处"), zone);
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  zl->addWidget(hint);
  auto* sub = new QLabel(QStringLiteral("支持 Markdown (.md)、纯文本 (.txt) 或 Word (.docx / .doc) 格式"), zone);
  sub->setAlignment(Qt::AlignCenter);
  sub->setWordWrap(true);
  setStyleProperty(sub, "pndTone", QStringLiteral("secondary"));
  zl->addWidget(sub);
  auto* pick = new QPushButton(QStringLiteral("选择文件"), zone);
  pick->setObjectName(QStringLiteral("import-pick-file"));
  connect(pick, &QPushButton::clicked, this, [this] {
    // Tested before the picker opens, so no file is asked for while another flow runs.
    // importDocument tests again for callers that come by a different way, such as a drop.
    if (busy_) return;
    if (const auto path = in_.pickImportFile(this)) importDocument(*path);
  });
  zl->addWidget(pick, 0, Qt::AlignHCenter);
  dropZone_ = zone;
  col->addWidget(zone);

  auto* batchHead = new QLabel(QStringLiteral("批量操作"), content);
  setTextRole(batchHead, "titleMedium");
  col->addWidget(batchHead);
  buildCards(col, content);
  col->addStretch(1);

  // The layer is a child of the panel but in no layout: it has to cover the whole page, so
  // resizeEvent sets its geometry and setBusy raises it above the other children.
  overlay_ = new BusyLayer(this);
  overlay_->setObjectName(QStringLiteral("import-export-busy"));
  overlay_->hide();
}

void ImportExportPanel::setProject(std::optional<Project> project) {
  in_.project = std::move(project);
  // Only the wizard needs telling. Running flows hold their own copy of the earlier project and
  // compare its id with in_.project when they end.
  wizard_->setNovel(in_.project ? in_.project->name : QString(), in_.project ? in_.project->directoryPath : QString());
}

QString ImportExportPanel::forNovel(const std::optional<Project>& startedOn, const QString& line) const {
  // Novels are compared by id, so a renamed one still counts as the same. A flow started on 甲 that
  // ends with 乙, or nothing, in front gives 《甲》 before the line; one started without a project
  // keeps its line unchanged.
  if (!startedOn || (in_.project && in_.project->id == startedOn->id)) return line;
  return QStringLiteral("《%1》").arg(startedOn->name) + line;
}

void ImportExportPanel::buildCards(QVBoxLayout* col, QWidget* content) {
  auto* cards = new QHBoxLayout;
  cards->setSpacing(12);
  // Kept so that resizeEvent can switch the row's direction.
  cardsRow_ = cards;
  const struct {
    Glyph icon;
    const char16_t* title;
    const char16_t* text;
    const char16_t* key;
    // The method a click on this card runs; all three take no arguments, so one connect in the
    // loop serves every row.
    void (ImportExportPanel::*run)();
  } table[] = {
      {Glyph::arrowUp, u"导入项目文件夹", u"导入包含多文件的文件夹", u"import-project-folder", &ImportExportPanel::importProjectFolder},
      {Glyph::arrowUp, u"导入项目包", u"校验完整性后恢复到空目录", u"import-project-package", &ImportExportPanel::restorePackage},
      {Glyph::arrowDown, u"备份项目", u"导出完整备份包，随时可恢复", u"backup-project", &ImportExportPanel::backupProject},
  };
  for (const auto& row : table) {
    QPushButton* c = card(row.icon, QString::fromUtf16(row.title), QString::fromUtf16(row.text), QString::fromUtf16(row.key), content);
    // Decided once, while the page is built: without packageCards no click is connected, and the
    // card carries the reason it cannot be used.
    if (in_.packageCards) connect(c, &QPushButton::clicked, this, row.run);
    else markNotReady(c, QStringLiteral("项目包与备份还在开发中，这一版暂不可用"));
    cards->addWidget(c, 1);
  }
  col->addLayout(cards);
}

void ImportExportPanel::importProjectFolder() {
  // These methods are public and can be called without a click, so the absence of packageCards is
  // checked here as well as in buildCards.
  if (busy_ || !in_.packageCards) return;
  const std::optional<QString> folder = in_.project ? std::optional<QString>(in_.project->directoryPath) : std::nullopt;
  const PackageCardInputs cards = *in_.packageCards;
  QPointer<ImportExportPanel> self(this);
  // The lambda holds copies and a QPointer instead of this, so starting the flow does not read the
  // panel's members. The flow takes its parameters by value and keeps them in its own frame while
  // suspended.
  runCard([self, cards, folder] { return runImportProjectFolder(self, cards, folder); }, "import project folder");
}

void ImportExportPanel::restorePackage() {
  if (busy_ || !in_.packageCards) return;
  const PackageCardInputs cards = *in_.packageCards;
  QPointer<ImportExportPanel> self(this);
  runCard([self, cards] { return runRestorePackage(self, cards); }, "restore package");
}

void ImportExportPanel::backupProject() {
  if (busy_ || !in_.packageCards) return;
  // A backup is the one card that needs an open novel, because its name and folder are what gets
  // packed.
  if (!in_.project) {
    if (in_.showToast) in_.showToast(QStringLiteral("请先打开一个项目"));
    return;
  }
  const PackageCardInputs cards = *in_.packageCards;
  const Project project = *in_.project;
  QPointer<ImportExportPanel> self(this);
  runCard([self, cards, project] { return runBackupProject(self, cards, project.name, project.directoryPath); },
          "backup project");
}

void ImportExportPanel::runCard(std::function<QCoro::Task<std::optional<QString>>()> flow, const char* what) {
  // Nobody awaits the flow here: the method returns while it may still be suspended, and what
  // runCardFlow rethrows is left to spawnGuarded, with what as its label.
  spawnGuarded(runCardFlow(std::move(flow)), QString::fromLatin1(what));
}

QCoro::Task<void> ImportExportPanel::runCardFlow(std::function<QCoro::Task<std::optional<QString>>()> flow) {
  QPointer<ImportExportPanel> self(this);
  // QCoro tasks begin running when called, so the page is already busy when runCard returns, and a
  // second click finds busy_ set.
  setBusy(true);
  // Taken before the first await: in_.project can be replaced by setProject while the flow runs,
  // and forNovel needs the one it started on.
  const auto toast = in_.showToast;
  const std::optional<Project> startedOn = in_.project;
  std::optional<QString> line;
  try {
    auto running = flow();
    line = co_await std::move(running);
  } catch (...) {
    // Only the busy state is undone here; the exception goes on to the caller.
    if (self) self->setBusy(false);
    throw;
  }
  // Past this check the panel is alive, so members may be used directly again. If it has gone, the
  // line is dropped with it.
  if (!self) co_return;
  setBusy(false);
  // A flow without a line, for example after a cancelled picker, ends silently.
  if (line && toast) toast(forNovel(startedOn, *line));
}

void ImportExportPanel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The busy layer is outside the layouts, so it has to follow the page's size here, hidden or
  // not.
  overlay_->setGeometry(rect());
  // Three cards side by side need about 640 pixels; a narrower column
  // (the window at 1024 with the assistant beside) puts them one under
  // another instead of making the page scroll sideways.
  if (cardsRow_) cardsRow_->setDirection(width() < 640 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

void ImportExportPanel::setBusy(bool busy) {
  // The flag stops new flows in the handlers, while the raised layer takes the mouse from the
  // controls beneath it.
  busy_ = busy;
  overlay_->setVisible(busy);
  if (busy) overlay_->raise();
}

void ImportExportPanel::importDocument(const QString& path) {
  if (busy_) return;
  // runImport dereferences in_.project without a check, so an import without a novel must stop
  // here.
  if (!in_.project) {
    if (in_.showToast) in_.showToast(QStringLiteral("请先打开一个项目"));
    return;
  }
  spawnGuarded(runImport(path), QStringLiteral("import document"));
}

QCoro::Task<void> ImportExportPanel::runImport(QString path) {
  QPointer<ImportExportPanel> self(this);
  setBusy(true);
  // Copies in the coroutine frame stay callable if the panel is destroyed while the import is
  // suspended.
  const auto toast = in_.showToast;
  const auto imported = in_.imported;
  // The novel the file goes into is the one in front when it was dropped,
  // whatever is brought forward while the file is read or placed.
  const Project into = *in_.project;
  try {
    auto importing = importIntoProject(this, in_.manuscripts, path, into);
    const std::optional<ProjectDocument> doc = co_await std::move(importing);
    // Empty when the writer cancelled or the page went away before the place was chosen: no line
    // is shown then.
    if (doc) {
      // The panel or its novel may have changed during the awaits. With 甲 still in front the line
      // is 导入成功: and the title; with 乙 in front, or the page gone, it begins with 《甲》.
      const bool stillInFront = self && self->in_.project && self->in_.project->id == into.id;
      if (toast) toast(stillInFront ? QStringLiteral("导入成功: ") + doc->title
                                    : QStringLiteral("《%1》导入成功: %2").arg(into.name, doc->title));
      // A document of a novel no longer in front is not opened over it.
      if (imported && stillInFront) imported(*doc);
    }
  } catch (const DocumentImportError& e) {
    const QString line = QStringLiteral("导入失败: ") + e.message();
    // With the panel gone there is nothing to compare the novel with, so the line is shown without
    // a title.
    if (toast) toast(self ? self->forNovel(into, line) : line);
  }
  if (self) self->setBusy(false);
}

namespace {

QStringList localPaths(const QMimeData* data) {
  QStringList paths;
  for (const QUrl& u : data->urls())
    if (u.isLocalFile()) paths << u.toLocalFile();
  return paths;
}

}  // namespace

void ImportExportPanel::dragEnterEvent(QDragEnterEvent* e) {
  const QStringList paths = localPaths(e->mimeData());
  // Returning without accepting declines the drag, so Qt sends no drop for it.
  if (busy_ || paths.isEmpty()) return;
  e->acceptProposedAction();
  // Only files the import takes light the zone up; others are refused
  // with a line when dropped.
  setDropHover(!DroppedFileSelection::split(paths).accepted.isEmpty());
}

void ImportExportPanel::dragLeaveEvent(QDragLeaveEvent* e) {
  QWidget::dragLeaveEvent(e);
  setDropHover(false);
}

void ImportExportPanel::dropEvent(QDropEvent* e) {
  // Qt sends no leave event after a drop, so the highlight has to be cleared here too.
  setDropHover(false);
  const QStringList paths = localPaths(e->mimeData());
  if (paths.isEmpty()) return;
  e->acceptProposedAction();
  importDroppedPaths(paths);
}

void ImportExportPanel::importDroppedPaths(const QStringList& paths) {
  // The window's rule for a drop: the types the import takes, one at a
  // time, and a line for what was left out.
  const DroppedImportPlan plan = planDroppedImport(paths);
  // Notices come first and do not depend on importPath: a drop with nothing usable can still
  // explain itself.
  for (const QString& notice : plan.notices)
    if (in_.showToast) in_.showToast(notice);
  if (plan.importPath) importDocument(*plan.importPath);
}

void ImportExportPanel::setDropHover(bool hovering) {
  // Skips the restyling when nothing changed.
  if (dropHover_ == hovering) return;
  dropHover_ = hovering;
  setStyleProperty(dropZone_, "pndTone", hovering ? QStringLiteral("accent") : QString());
  // The selector names the zone, so the dashed border does not spread to the labels and button
  // inside it. An empty sheet brings back the ordinary frame.
  dropZone_->setStyleSheet(hovering ? QStringLiteral("#import-drop-zone { border: 2px dashed %1; }")
                                          .arg(qcolor(AppPalette::of(this).accent).name())
                                    : QString());
}

}  // namespace pnd
