#pragma once

// "给「…」换张封面": the eight palettes, upload, back to automatic.

#include "projects/store/cover_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace pnd {

struct CoverPickerResult {
  enum class Kind { preset, upload, automatic };
  Kind kind = Kind::preset;
  QString presetId;  // for a preset
};

// Nothing when cancelled or dismissed.
QCoro::Task<std::optional<CoverPickerResult>> showCoverPicker(QWidget* context, ProjectCover current, QString title);

}  // namespace pnd
