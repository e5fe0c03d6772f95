#pragma once

// "选择字体": the built-in fonts, the catalogue, the imported fonts and the
// import row. Choosing a row closes the dialog with the row's value
// ("lxgw", "custom:<family>", "download:<key>" or "import").

#include "core/appearance_settings.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <optional>

namespace pnd {

class AppDialog;

// The content of the dialog (shown through showAppDialog).
QWidget* buildFontPickerContent(AppDialog& dialog, const AppearanceSettings& settings);

QCoro::Task<std::optional<QString>> showFontPicker(QWidget* context, AppearanceSettings settings);

}  // namespace pnd
