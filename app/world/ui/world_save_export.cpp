/*
 * Takes one branch save out to a file in two steps that the caller joins: a coroutine asks for the
 * format in a dialog, then a plain blocking call asks for the path and writes. The caller renders
 * the text between the two, so the write step receives finished text and uses the markdown flag
 * just to choose the dialog's file filter. Both steps report a cancel as an empty optional, which
 * is why false from the first one is a real answer, plain text.
 */
#include "world/ui/world_save_export.h"

#include "core/log.h"
#include "core/text.h"
#include "platform/plugins.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/file_pickers.h"
#include "world/world_export.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace pnd {

namespace {

QPushButton* formatButton(const QString& text, const QString& key, bool filled, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(key);
  if (filled) setStyleProperty(b, "pndRole", QStringLiteral("primary"));
  return b;
}

// The platform's save-file dialog (the registered one, else the toolkit's
// over the window), opened in the export folder; the folder remembered.
std::optional<QString> pickExportPath(const QString& fileName, bool markdown, QWidget* context) {
  // Owns the fallback dialog object for the whole function; `dialogs` merely borrows it, so
  // declaring this inside the if block would leave the pointer dangling at saveFile.
  std::unique_ptr<platform::FileDialogPlugin> own;
  platform::FileDialogPlugin* dialogs = platform::plugins().fileDialogs();
  if (!dialogs) {
    own = platform::makeFileDialogPlugin(context ? context->window() : nullptr);
    dialogs = own.get();
  }
  const QList<platform::FileDialogFilter> filters{
      markdown ? platform::FileDialogFilter{QStringLiteral("Markdown"), {QStringLiteral("md")}}
               : platform::FileDialogFilter{QStringLiteral("纯文本"), {QStringLiteral("txt")}}};
  const QString folder = resolveDialogFolder(PickerPurpose::exportTarget).value_or(QString());
  const QString picked = dialogs->saveFile(QStringLiteral("导出这条分支存档"), folder, fileName, filters);
  // A blank path counts as a cancel and leaves the remembered folder as it was. A chosen path is
  // remembered before anything is written, so a later write failure still keeps the new folder.
  if (trimmed(picked).isEmpty()) return std::nullopt;
  rememberPickedFileFolder(PickerPurpose::exportTarget, picked);
  return picked;
}

void logFailure(const QString& error) { logLine(QStringLiteral("[pendraleth] "), QStringLiteral("导出分支存档失败: ") + error); }

}  // namespace

// The save is taken by value because a coroutine outlives the caller's expression while the dialog
// is open.
QCoro::Task<std::optional<bool>> askWorldSaveExportFormat(WorldSave save, QWidget* context) {
  const QString name = worldSaveDisplayName(save);
  auto asking = showAppDialog<bool>(
      [name](AppDialog& d) -> QWidget* {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("world-save-export-format"));
        // The box follows the window within 300 to 460: a 500 px window gives 420, a 1024 px one
        // gives 944 and is held at 460.
        const int room = d.window() ? d.window()->width() - 80 : 480;
        box->setFixedWidth(std::clamp(room, 300, 460));
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 20, 20, 16);
        col->setSpacing(12);
        QLabel* title = plainLabel(QStringLiteral("导出这个分支存档"), box);
        setTextRole(title, "titleMedium");
        col->addWidget(title);
        QLabel* text = plainLabel(QStringLiteral("《") + name + QStringLiteral("》里的全部对话会导成一个文件。\n\n") +
                                      QStringLiteral("Markdown（.md）：保留标题与加粗等格式，旁白的思考与状态栏也会带上。\n") +
                                      QStringLiteral("纯文本（.txt）：不带任何格式标记，任何地方都打得开。"),
                                  box);
        text->setObjectName(QStringLiteral("world-save-export-text"));
        text->setWordWrap(true);
        col->addWidget(text);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        QPushButton* cancel = formatButton(QStringLiteral("取消"), QStringLiteral("world-save-export-cancel"), false, box);
        QPushButton* txt = formatButton(QStringLiteral("纯文本（.txt）"), QStringLiteral("world-save-export-txt"), false, box);
        QPushButton* md = formatButton(QStringLiteral("Markdown（.md）"), QStringLiteral("world-save-export-md"), true, box);
        row->addWidget(cancel);
        row->addWidget(txt);
        row->addWidget(md);
        col->addLayout(row);
        // Closing without a value is what makes the answer empty; the two format buttons pass a
        // bool instead.
        QObject::connect(cancel, &QPushButton::clicked, &d, [&d] { d.close(); });
        QObject::connect(txt, &QPushButton::clicked, &d, [&d] { d.close(QVariant(false)); });
        QObject::connect(md, &QPushButton::clicked, &d, [&d] { d.close(QVariant(true)); });
        return box;
      },
      context);
  co_return co_await std::move(asking);
}

// Exceptions end here as a log entry and an empty result, so the caller needs no try block but
// can't tell a cancel from a failed write.
std::optional<QString> writeWorldSaveExport(const QString& fileName, const QString& text, bool markdown, QWidget* context) {
  try {
    const std::optional<QString> path = pickExportPath(fileName, markdown, context);
    if (!path) return std::nullopt;
    // The writer reports failure as text; an empty string means the file was written.
    const QString error = writeWorldSaveExportFile(*path, text);
    if (error.isEmpty()) return path;
    logFailure(error);
  } catch (const std::exception& e) {
    logFailure(QString::fromUtf8(e.what()));
  } catch (...) {
    logFailure(QStringLiteral("未知错误"));
  }
  return std::nullopt;
}

}  // namespace pnd
