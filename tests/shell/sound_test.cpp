/*
 * Plays completion sounds through a fake player, a shell script placed on PATH that writes its
 * arguments and environment to files. The tests read those files to see which sound was chosen and
 * how the command was built. PATH and the sound configuration belong to the whole process, so both
 * are put back afterwards.
 */
#include "shell/completion_sound.h"

#include "qt_wait.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// A stand-in player on PATH that records its argument vector (NUL-separated)
// and its environment, so the test sees exactly what a real player would get.
class FakePlayer {
 public:
  explicit FakePlayer(const test::TempHome& home, const QString& name = QStringLiteral("pw-play")) {
    bin_ = home.root() + QStringLiteral("/bin");
    QDir().mkpath(bin_);
    args_ = home.root() + QStringLiteral("/args.bin");
    env_ = home.root() + QStringLiteral("/env.txt");
    const QString script = bin_ + QLatin1Char('/') + name;
    QFile f(script);
    f.open(QIODevice::WriteOnly);
    // printf repeats its format for each argument and ends each with NUL, so spaces and line
    // breaks inside a path cannot blur where it ends. QString::arg fills %1 and %2 and leaves %s
    // alone.
    f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\0' \"$@\" > '%1'\nenv > '%2'\n").arg(args_, env_).toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    oldPath_ = qgetenv("PATH");
    // The fake's folder comes first so that it wins over an installed player; /usr/bin and /bin
    // stay because the script calls env.
    qputenv("PATH", bin_.toUtf8() + ":/usr/bin:/bin");
  }
  ~FakePlayer() { qputenv("PATH", oldPath_); }
  QStringList args() const {
    QFile f(args_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out = QString::fromUtf8(f.readAll()).split(QChar(0));
    // The last NUL leaves an empty piece: "--", path and "" come out of the split, and the third
    // is dropped.
    if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
    return out;
  }
  QString env() const {
    QFile f(env_);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  bool ran() const { return QFile::exists(args_); }
  // Needed between two plays, since ran() looks only for the file.
  void reset() const { QFile::remove(args_); }

 private:
  QString bin_, args_, env_;
  QByteArray oldPath_;
};

}  // namespace

TEST(CompletionSound, PathIsOneArgumentAfterDashes) {
  test::TempHome home;
  FakePlayer player(home);
  // Set in the test's own environment to show that the player does not inherit it.
  qputenv("PND_NOT_FOR_CHILDREN", "secret-value");
  const QString hostile = QStringLiteral("提示 it's ’quoted’ $(touch PWNED) `touch PWNED2`\nline2 -x.wav");
  const QString path = home.writeFile(hostile, "RIFF....WAVE");
  test::runTask(playCompletionSound(path, true));
  ASSERT_TRUE(player.ran());
  EXPECT_EQ(player.args(), (QStringList{QStringLiteral("--"), path}));
  EXPECT_FALSE(QFile::exists(home.root() + QStringLiteral("/PWNED")));
  EXPECT_FALSE(QFile::exists(home.home() + QStringLiteral("/PWNED2")));
  EXPECT_FALSE(player.env().contains(QStringLiteral("secret-value")));
  qunsetenv("PND_NOT_FOR_CHILDREN");
}

TEST(CompletionSound, SwitchMissingFileAndNoPlayer) {
  test::TempHome home;
  FakePlayer player(home);
  auto& config = completionSoundConfig();
  // The reference leads to the shared configuration, and the beep callback set below captures a
  // local variable, so the copy must be put back before the test returns.
  const CompletionSoundConfig saved = config;
  config.systemSoundFile = home.writeFile(QStringLiteral("system/complete.oga"), "OggS");
  int beeps = 0;
  config.systemBeep = [&beeps] { ++beeps; };

  const QString chosen = home.writeFile(QStringLiteral("MUSIC.WAV"), "RIFF");
  test::runTask(playCompletionSound(chosen, false));
  EXPECT_FALSE(player.ran());  // switched off: nothing at all

  // A chosen file that has vanished is replaced by the system sound, just as when none was chosen.
  test::runTask(playCompletionSound(home.root() + QStringLiteral("/gone.wav"), true));
  EXPECT_EQ(player.args(), (QStringList{QStringLiteral("--"), config.systemSoundFile}));
  player.reset();
  test::runTask(playCompletionSound(std::nullopt, true));
  EXPECT_EQ(player.args(), (QStringList{QStringLiteral("--"), config.systemSoundFile}));
  EXPECT_EQ(beeps, 0);

  // With no player to be found, the beep is the last resort.
  config.players = {QStringLiteral("no-such-player-here")};
  player.reset();
  test::runTask(playCompletionSound(chosen, true));
  EXPECT_FALSE(player.ran());
  EXPECT_EQ(beeps, 1);
  config = saved;
}

TEST(CompletionSound, AplayOnlyForWave) {
  test::TempHome home;
  // The fake makes aplay available for both calls, so the file extension alone decides. Its case
  // does not matter.
  FakePlayer player(home, QStringLiteral("aplay"));
  CompletionSoundConfig c;
  c.players = {QStringLiteral("aplay")};
  EXPECT_TRUE(soundPlayerCommand(QStringLiteral("/x/a.WAV"), c).has_value());
  EXPECT_FALSE(soundPlayerCommand(QStringLiteral("/x/complete.oga"), c).has_value());
}
