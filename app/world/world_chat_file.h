#pragma once

// world_chat.json in the application support folder: every world line and
// save. The controller is its only writer.

#include "world/world_records.h"

#include <QString>
#include <functional>
#include <optional>

namespace pnd {

class WorldChatFile {
 public:
  // How the file's bytes are read: nothing, with the reason, when they
  // cannot be (a folder in the way, a failed open or read). Tests put in
  // their own failures.
  using ReadBytes = std::function<std::optional<QByteArray>(const QString& path, QString* reason)>;

  explicit WorldChatFile(QString path, ReadBytes readBytes = {});
  // <support folder>/world_chat.json
  static WorldChatFile inFolder(const QString& supportFolder, ReadBytes readBytes = {});

  const QString& path() const { return path_; }

  // Never fails: a missing file is the empty document, silently; one whose
  // bytes are not a document (bad UTF-8 or JSON, a top level that is no
  // object) is logged, copied aside once as
  // "world_chat.json.broken-<yyyyMMdd-HHmmss>" so the next write cannot
  // wipe the writer's lines, and read as the empty document. One whose
  // bytes cannot be read at all reads as the empty document too, and stays
  // unreadable (see below) until a read or a copy aside succeeds.
  WorldChatDocument read();

  // Why the file that exists could not be read by the last read; empty
  // when it could (or there was none). While it is set, writing the file
  // would replace lines nobody has seen: keepUnreadableAside first.
  const QString& unreadableReason() const { return unreadable_; }
  bool unreadable() const { return !unreadable_.isEmpty(); }
  // Copies the unreadable file aside as "world_chat.json.unreadable-<time>"
  // when its bytes can be read now; true when that copy holds them (or the
  // file is gone), and the file may then be written.
  bool keepUnreadableAside();
  // The whole document, compact, through the durable write (the previous
  // content kept as .bak). False (logged) when it did not land; the caller
  // keeps its state in memory.
  bool write(const WorldChatDocument& document);

  // Where the last broken file was kept aside, empty when none was.
  const QString& keptAsidePath() const { return keptAside_; }

 private:
  void keepBrokenAside(const QByteArray& bytes);

  QString path_;
  ReadBytes readBytes_;
  QString unreadable_;
  QString keptAside_;
  QByteArray keptAsideBytes_;
};

// Writes of world_chat.json off the interface thread. One writer thread
// for every such file, so writes land in the order they were asked for; a
// write that has a newer one of the same file queued behind it is skipped
// (the newer carries the later state). `landed` runs on the writer thread
// with the outcome of a write that ran.
void writeWorldChatInBackground(const QString& path, WorldChatDocument document, std::function<void(bool)> landed);
// Blocks until every write asked for so far has landed or been skipped.
// Before a read of the file, at shutdown, and in tests.
void waitForWorldChatWrites();

}  // namespace pnd
