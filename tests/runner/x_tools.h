#pragma once
// Driving the real program's window on the test's X display with xdotool.
#include "qt_wait.h"

#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QStringList>
#include <QThread>

namespace pnd::test {

// Runs a command and answers what it printed.
inline QString run(const QStringList& args) {
  QProcess p;
  p.start(args.first(), args.mid(1));
  p.waitForFinished(5000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// One xdotool step, with a pause for the server and the window manager.
inline void xdo(const QStringList& args) {
  run(QStringList{QStringLiteral("xdotool")} + args);
  QThread::msleep(120);
}

inline QPoint positionOf(const QString& id) {
  const QString out = run({QStringLiteral("xdotool"), QStringLiteral("getwindowgeometry"), id});
  const auto m = QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+)")).match(out);
  return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint(-1, -1);
}

inline QSize geometryOf(const QString& id) {
  const QString out = run({QStringLiteral("xdotool"), QStringLiteral("getwindowgeometry"), id});
  const auto m = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(out);
  return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

// The id of the program's main window once it is mapped, or empty.
inline QString programWindow(int timeoutMs = 10000) {
  QString id;
  waitUntil(
      [&] {
        id = run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--name"), QStringLiteral("^Pendraleth - AI Writing Assistant$")});
        return !id.isEmpty();
      },
      timeoutMs);
  return id;
}

}  // namespace pnd::test
