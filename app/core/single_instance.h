#pragma once

#include <QString>
#include <optional>

namespace pnd {

// The exact title of the main window; a second instance finds the first by it.
inline constexpr char kMainWindowTitle[] = "Pendraleth - AI Writing Assistant";

// The application support folder built from the environment (the data home
// followed by com.pendraleth/Pendraleth); none when no data home can be told.
std::optional<QString> appSupportFolderFromEnvironment();

// "<support folder>/pendraleth.lock"; none when the folder is none.
std::optional<QString> singleInstanceLockPath();

// True when this process now holds the lock or when the check cannot be made;
// false only when another live process holds it. The lock is an OS lock on an
// open descriptor kept for the life of the process, so it dies with the
// process that held it.
bool acquireSingleInstanceLock();

// Asks the running instance to restore, raise and focus its window. True
// when it answered; never throws.
bool wakeRunningInstance();

namespace detail {
// Tests only: forget the held descriptor so that the next acquire starts over.
void releaseSingleInstanceLockForTest();
}

}  // namespace pnd
