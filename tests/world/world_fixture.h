/*
 * Reads test files whole, as raw bytes or as UTF-8 text from the reply and golden folders set at
 * build time; a file that can't be opened reads as empty, so a missing golden file shows up as a
 * mismatch.
 */
#pragma once

#include "core/json.h"

#include <QFile>
#include <QString>

namespace pnd::test {

inline QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QString replyFile(const QString& name) {
  return QString::fromUtf8(readBytes(QStringLiteral(PND_WORLD_REPLIES "/") + name));
}

}  // namespace pnd::test

namespace pnd::test {

inline QString goldenFile(const QString& name) {
  return QString::fromUtf8(readBytes(QStringLiteral(PND_WORLD_GOLDEN "/") + name));
}

}  // namespace pnd::test
