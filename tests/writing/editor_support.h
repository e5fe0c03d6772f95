#pragma once

// Shared by the chapter document and page tests.

#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

namespace pnd::test {

// Another program writes the file, as the assistant or a sync would.
inline void writeFromOtherProcess(const QString& path, const QString& text) {
  QProcess p;
  p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\" > \"$2\""),
                                 QStringLiteral("sh"), text, path});
  ASSERT_TRUE(p.waitForFinished(20000));
  ASSERT_EQ(p.exitCode(), 0);
}

}  // namespace pnd::test
