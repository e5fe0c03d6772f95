#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace pnd {

// One line of text asked for in a modal dialog ("取消" / "确定"); the answer
// is trimmed, and an empty answer counts as none.
QCoro::Task<std::optional<QString>> showTextInputDialog(QWidget* context, QString title, QString initial = {},
                                                         std::optional<QString> hint = std::nullopt);

}  // namespace pnd
