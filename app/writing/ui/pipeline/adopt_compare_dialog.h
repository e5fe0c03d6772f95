#pragma once

// Before a candidate shorter than the chapter replaces it, the writer sees
// both and confirms.

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace pnd {

QCoro::Task<bool> confirmReplaceLonger(QWidget* context, QString before, QString after);

}  // namespace pnd
