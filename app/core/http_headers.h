#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace pnd {

// Request headers in the order they are sent.
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

}  // namespace pnd
