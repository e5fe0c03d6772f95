/*
 * Chooses a sound file and a player, then runs the player on a worker thread while the coroutine
 * waits for its exit code. With no usable file or player it calls the beep, if one is set; a
 * player that fails is only logged. Each playback copies the shared config at its start, so later
 * edits affect only later sounds.
 */
#include "shell/completion_sound.h"

#include "core/log.h"
#include "platform/child_process.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace pnd {

CompletionSoundConfig& completionSoundConfig() {
  static CompletionSoundConfig config;
  return config;
}

std::optional<QPair<QString, QStringList>> soundPlayerCommand(const QString& file, const CompletionSoundConfig& c) {
  for (const QString& name : c.players) {
    const QString program = platform::findProgram({name});
    if (program.isEmpty()) continue;
    // aplay is passed over for anything but .wav and the search goes on, so when aplay is the only
    // player found, an .oga file yields none.
    if (QFileInfo(program).fileName() == QStringLiteral("aplay") &&
        !file.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive))
      continue;
    return QPair<QString, QStringList>{program, {QStringLiteral("--"), file}};
  }
  return std::nullopt;
}

QCoro::Task<void> playCompletionSound(std::optional<QString> path, bool enabled) {
  if (!enabled) co_return;
  const CompletionSoundConfig config = completionSoundConfig();
  QString file;
  if (path && !path->isEmpty() && QFileInfo(*path).isFile()) file = *path;
  else if (QFileInfo(config.systemSoundFile).isFile()) file = config.systemSoundFile;
  const auto command = file.isEmpty() ? std::nullopt : soundPlayerCommand(file, config);
  if (!command) {
    if (config.systemBeep) config.systemBeep();
    co_return;
  }
  auto run = config.run;
  if (!run) run = [](const QString& p, const QStringList& a, int t) { return platform::runProcess(p, a, t); };
  const QString program = command->first;
  const QStringList args = command->second;
  const int timeout = config.timeoutMs;
  // Named locals only: g++ 12 destroys captures of temporaries inside a
  // co_await expression twice.
  auto play = [run, program, args, timeout]() {
    // An exception becomes -1 and ends up in the log below; otherwise awaiting the future would
    // rethrow it.
    try {
      return run(program, args, timeout);
    } catch (...) {
      return -1;
    }
  };
  QFuture<int> playing = QtConcurrent::run(play);
  const int code = co_await playing;
  if (code != 0) logLine(QStringLiteral("[sound] "), QStringLiteral("提示音没放出来"), QString::number(code));
}

}  // namespace pnd
