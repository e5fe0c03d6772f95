#pragma once

// Plays the completion sound when the assistant finishes a reply or asks a
// question. The file is handed to a sound player process as its own
// argument, after "--", with the child-process environment: no shell ever
// sees the path, so quotes, "$()", backticks or line breaks in it are just
// characters of a file name.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace pnd {

struct CompletionSoundConfig {
  // Tried in order; the first one found on PATH plays.
  QStringList players = {QStringLiteral("pw-play"), QStringLiteral("paplay"), QStringLiteral("aplay")};
  // The desktop's own alert sound, played when no file is chosen.
  QString systemSoundFile = QStringLiteral("/usr/share/sounds/freedesktop/stereo/complete.oga");
  int timeoutMs = 30000;
  // Runs a program with arguments and waits; the exit code or -1.
  std::function<int(const QString& program, const QStringList& arguments, int timeoutMs)> run;
  // The last resort for the system sound (the window's beep).
  std::function<void()> systemBeep;
};

CompletionSoundConfig& completionSoundConfig();

// The program and arguments that play `file`, or none when no player exists
// (aplay cannot play the compressed system sound).
std::optional<QPair<QString, QStringList>> soundPlayerCommand(const QString& file,
                                                              const CompletionSoundConfig& config);

// Nothing when `enabled` is false. A set path whose file exists is played
// and awaited; otherwise the system sound. Failures are ignored; never throws.
QCoro::Task<void> playCompletionSound(std::optional<QString> path, bool enabled);

}  // namespace pnd
