#pragma once

// Dropdowns, spin boxes and sliders take wheel steps only while they have
// the focus. Without it the wheel scrolls the form they sit in: a writer
// scrolling a long sheet must never change a value the mouse passes over.

class QObject;

namespace pnd {

// Installs the guard on the whole application, once.
void installWheelGuard(QObject* application);

}  // namespace pnd
