#pragma once

// The bookshelf's small questions (on the kit's dialogs) and the parts its
// dialogs share.

#include "shell/ui/app_dialog.h"
#include "shell/ui/workspace/window_frame.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLayout;
class QWidget;

namespace pnd {

// "给这本小说改个名字": the new name as entered, or nothing when cancelled,
// empty or unchanged. The field has the key "text-input-field", the
// buttons "text-input-ok" and "text-input-cancel".
QCoro::Task<std::optional<QString>> askNovelName(QString current, QWidget* context);
// "把整本小说移到回收站？" for the novel `name` of the works root.
ConfirmRequest novelTrashConfirm(const QString& name, const QString& worksRoot, const QString& confirmKey,
                              const QString& cancelKey);

// A label of outside text with an optional tone and size role.
QLabel* plainText(const QString& text, QWidget* parent, const char* tone = nullptr, const char* size = nullptr);
// A dialog's title row: icon (accent), title, and a close button at the right.
QHBoxLayout* dialogTitleRow(Glyph glyph, const QString& title, const QString& closeKey, QWidget* parent,
                            std::function<void()> onClose);

}  // namespace pnd
