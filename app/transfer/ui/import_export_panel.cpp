#include "transfer/ui/import_export_panel.h"

#include "core/error_hooks.h"
#include "shell/ui/controls.h"
#include "shell/ui/file_pickers.h"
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
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace pnd {

QCoro::Task<std::optional<ProjectDocument>> importIntoProject(QWidget* context, DocumentService* documents,
                                                              QString path, Project project) {
  QPointer<QWidget> guard(context);
  // Reading and converting a long Word file takes a while: off the
  // interface thread; the failure comes back as its message.
  auto reading = QtConcurrent::run([path]() -> std::pair<QString, QString> {
    try {
      return {readImportText(path), QString()};
    } catch (const DocumentImportError& e) {
      return {QString(), e.message()};
    } catch (const std::exception& e) {
      return {QString(), QString::fromUtf8(e.what())};
    }
  });
  const std::pair<QString, QString> read = co_await reading;
  if (!read.second.isEmpty()) throw DocumentImportError(read.second);
  if (!guard) co_return std::nullopt;
  auto asking = showImportDestinationDialog(guard, project.directoryPath, QFileInfo(path).fileName());
  const std::optional<ImportDestination> where = co_await std::move(asking);
  if (!where) co_return std::nullopt;
  auto creating = createImportedDocument(read.first, *where, documents, project.directoryPath, project.id);
  co_return co_await std::move(creating);
}

namespace {

QFrame* card(const QString& title, const QString& text, const QString& key, QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setObjectName(key);
  f->setFrameShape(QFrame::StyledPanel);
  auto* col = new QVBoxLayout(f);
  auto* t = new QLabel(title, f);
  setStyleProperty(t, "pndWeight", QStringLiteral("600"));
  col->addWidget(t);
  auto* d = new QLabel(text, f);
  d->setWordWrap(true);
  setStyleProperty(d, "pndTone", QStringLiteral("secondary"));
  col->addWidget(d);
  return f;
}

}  // namespace

ImportExportPanel::ImportExportPanel(ImportExportPanelInputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  setObjectName(QStringLiteral("import-export-panel"));
  setAcceptDrops(true);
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
  auto* col = new QVBoxLayout(content);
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
  col->addWidget(new QLabel(QStringLiteral("四步：选文件范围 → 选格式 → 分章节还是合并 → 选地址。"), content));
  ExportWizardInputs wi;
  wi.novelTitle = in_.project ? in_.project->name : QString();
  wi.novelFolder = in_.project ? in_.project->directoryPath : QString();
  wi.reveal = in_.reveal;
  auto* wizardBox = new QFrame(content);
  wizardBox->setObjectName(QStringLiteral("export-wizard-box"));
  wizardBox->setFrameShape(QFrame::StyledPanel);
  wizardBox->setFixedHeight(460);
  auto* wbl = new QVBoxLayout(wizardBox);
  wizard_ = new ExportWizard(std::move(wi), wizardBox);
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
  zl->addWidget(hint);
  auto* sub = new QLabel(QStringLiteral("支持 Markdown (.md)、纯文本 (.txt)、Word (.docx / .doc)"), zone);
  sub->setAlignment(Qt::AlignCenter);
  setStyleProperty(sub, "pndTone", QStringLiteral("secondary"));
  zl->addWidget(sub);
  auto* pick = new QPushButton(QStringLiteral("选择文件"), zone);
  pick->setObjectName(QStringLiteral("import-pick-file"));
  connect(pick, &QPushButton::clicked, this, [this] {
    if (busy_) return;
    if (const auto path = in_.pickImportFile(this)) importDocument(*path);
  });
  zl->addWidget(pick, 0, Qt::AlignHCenter);
  dropZone_ = zone;
  col->addWidget(zone);

  auto* cards = new QHBoxLayout;
  const QString later = QStringLiteral("项目包与备份还在开发中，这一版暂不可用");
  for (const auto& [t, d, k] : std::initializer_list<std::tuple<QString, QString, QString>>{
           {QStringLiteral("导入项目文件夹"), QStringLiteral("把电脑上已有的小说文件夹整个打开"), QStringLiteral("import-project-folder")},
           {QStringLiteral("导入项目包"), QStringLiteral("从 .pendraleth.zip 恢复一本小说"), QStringLiteral("import-project-package")},
           {QStringLiteral("备份项目"), QStringLiteral("把这本小说打成一个带校验的项目包"), QStringLiteral("backup-project")}}) {
    QFrame* c = card(t, d, k, content);
    markNotReady(c, later);
    cards->addWidget(c);
  }
  col->addLayout(cards);
  col->addStretch(1);

  overlay_ = new QLabel(QStringLiteral("正在处理……"), this);
  overlay_->setObjectName(QStringLiteral("import-export-busy"));
  static_cast<QLabel*>(overlay_)->setAlignment(Qt::AlignCenter);
  overlay_->setAutoFillBackground(true);
  overlay_->hide();
}

void ImportExportPanel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  overlay_->setGeometry(rect());
}

void ImportExportPanel::setBusy(bool busy) {
  busy_ = busy;
  overlay_->setVisible(busy);
  if (busy) overlay_->raise();
}

void ImportExportPanel::importDocument(const QString& path) {
  if (busy_) return;
  if (!in_.project) {
    if (in_.showToast) in_.showToast(QStringLiteral("请先打开一个项目"));
    return;
  }
  spawnGuarded(runImport(path), QStringLiteral("import document"));
}

QCoro::Task<void> ImportExportPanel::runImport(QString path) {
  QPointer<ImportExportPanel> self(this);
  setBusy(true);
  const auto toast = in_.showToast;
  const auto imported = in_.imported;
  try {
    auto importing = importIntoProject(this, in_.documents, path, *in_.project);
    const std::optional<ProjectDocument> doc = co_await std::move(importing);
    if (doc) {
      if (toast) toast(QStringLiteral("导入成功: ") + doc->title);
      if (imported) imported(*doc);
    }
  } catch (const DocumentImportError& e) {
    if (toast) toast(QStringLiteral("导入失败: ") + e.message());
  }
  if (self) self->setBusy(false);
}

void ImportExportPanel::dragEnterEvent(QDragEnterEvent* e) {
  if (!busy_ && e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void ImportExportPanel::dropEvent(QDropEvent* e) {
  const QList<QUrl> urls = e->mimeData()->urls();
  for (const QUrl& u : urls) {
    if (!u.isLocalFile()) continue;
    e->acceptProposedAction();
    importDocument(u.toLocalFile());
    return;
  }
}

}  // namespace pnd
