#pragma once
// Driving the real program's window on the test's X display with xdotool.
// Nothing here sleeps: every step waits on what it needs to see.
#include "platform/window_wake.h"
#include "qt_wait.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSize>
#include <QStringList>
#include <functional>

#include "temp_home.h"

namespace pnd::test {

// Runs a command and answers what it printed.
inline QString run(const QStringList& args) {
  QProcess p;
  p.start(args.first(), args.mid(1));
  p.waitForFinished(kPatienceMs);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// One xdotool step. xdotool closes its display connection when it ends,
// which waits until the server has handled its requests; the program and the
// window manager get the events in that order.
inline void xdo(const QStringList& args) { run(QStringList{QStringLiteral("xdotool")} + args); }

// The pointer to (x, y). (Not `mousemove --sync`: this xdotool then waits
// many seconds when the pointer is already there.)
inline void pointerTo(QPoint p) {
  xdo({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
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

// A round trip through the window manager: it is asked to change the number
// of desktops and the change is awaited. The manager handles what reaches it
// in order, so every pointer event and request sent before has been handled
// (and the window it moved or resized is where it will stay).
inline bool windowManagerRoundTrip() {
  auto desktops = [] { return run({QStringLiteral("xdotool"), QStringLiteral("get_num_desktops")}).toInt(); };
  const int before = desktops();
  if (before <= 0) return false;
  const int wanted = before == 1 ? 2 : before - 1;
  xdo({QStringLiteral("set_num_desktops"), QString::number(wanted)});
  return waitUntil([&] { return desktops() == wanted; });
}

// A returning writer: the age confirmation is on record, so the program's
// first-start gate does not cover the window the tests drive.
inline void confirmAdult(const TempHome& home) {
  QDir().mkpath(home.appSupport());
  QFile f(home.appSupport() + QStringLiteral("/age_confirmation.json"));
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    f.write(R"({"adultConfirmed":true,"confirmedAt":"2026-01-01T00:00:00.000Z","schemaVersion":1})");
}

inline const QString kProgramTitle = QStringLiteral("Pendraleth - AI Writing Assistant");

// A round trip through the program: its wake listener answers on the
// program's event loop, so by the answer the program has handled what the
// X server had sent it before (a new size, the pointer's events) and has
// sent its own requests (a move or resize for the window manager). The wake
// raises and activates the window, which it is already.
inline bool programRoundTrip() { return platform::wakeWindowByTitle(kProgramTitle, nullptr, kPatienceMs); }

// Presses the left button at `from` and drags to `to`. A press that hands
// the pointer to the window manager (a move or resize of the frameless
// window) is answered only once the program has asked the manager and the
// manager has taken the pointer; motion before that reaches the program and
// is lost for the drag. So the pointer keeps stepping between `to` and a
// pixel beside it until `answered` holds, and the button is released at
// `to`. Without `answered` the drag is made once. False when the window
// never answered.
inline bool dragPointer(QPoint from, QPoint to, const std::function<bool()>& answered = {}) {
  pointerTo(from);
  xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
  for (int i = 1; i <= 4; ++i) pointerTo(from + (to - from) * i / 4);
  bool ok = true;
  if (answered) {
    int step = 0;
    ok = waitUntil([&] {
      if (answered()) return true;
      pointerTo(to + QPoint(++step % 2, 0));
      return false;
    });
    pointerTo(to);
  }
  xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
  return programRoundTrip() && windowManagerRoundTrip() && ok;
}

// The window's picture once the program has handled everything sent to it
// and two grabs in a row are the same (laid out and painted).
inline QImage settledShot(QScreen* screen, const QString& id) {
  QImage last;
  QImage shot;
  if (!programRoundTrip()) return {};
  waitUntil([&] {
    shot = screen->grabWindow(id.toULongLong()).toImage();
    const bool same = !last.isNull() && shot == last;
    last = shot;
    return same;
  });
  return shot;
}

// The id of the program's main window once it is mapped, or empty.
inline QString programWindow() {
  QString id;
  waitUntil([&] {
    id = run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"),
              QStringLiteral("--name"), QStringLiteral("^") + kProgramTitle + QStringLiteral("$")});
    return !id.isEmpty();
  });
  return id;
}

}  // namespace pnd::test
