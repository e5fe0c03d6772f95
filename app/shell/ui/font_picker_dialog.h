#pragma once

// "选择字体": the built-in fonts, the catalogue, the imported fonts and the
// import row. Choosing a row closes the dialog with the row's value
// ("lxgw", "custom:<family>", "download:<key>" or "import").

#include "core/appearance_settings.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <QString>
#include <optional>

namespace pnd {

class AppDialog;
struct CatalogueFont;

// Why a catalogue font cannot be fetched (no download address, no recorded
// digest), or none when it can: the picker shows it on the row, which then
// has no download arrow and cannot be chosen.
std::optional<QString> catalogueFontRefusal(const CatalogueFont& font);

// The content of the dialog (shown through showAppDialog).
QWidget* buildFontPickerContent(AppDialog& dialog, const AppearanceSettings& settings);

QCoro::Task<std::optional<QString>> showFontPicker(QWidget* context, AppearanceSettings settings);

}  // namespace pnd
