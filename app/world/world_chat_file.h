#pragma once

// world_chat.json in the application support folder: every world line and
// save. The controller is its only writer.

#include "world/world_records.h"

#include <QString>
#include <functional>

namespace pnd {

class WorldChatFile {
 public:
  explicit WorldChatFile(QString path) : path_(std::move(path)) {}
  // <support folder>/world_chat.json
  static WorldChatFile inFolder(const QString& supportFolder);

  const QString& path() const { return path_; }

  // Never fails: a missing file is the empty document, silently; one that
  // exists but does not read (bad UTF-8 or JSON, a top level that is no
  // object) is logged, copied aside once as
  // "world_chat.json.broken-<yyyyMMdd-HHmmss>" so the next write cannot
  // wipe the writer's lines, and read as the empty document.
  WorldChatDocument read();
  // The whole document, compact, through the durable write (the previous
  // content kept as .bak). False (logged) when it did not land; the caller
  // keeps its state in memory.
  bool write(const WorldChatDocument& document);

  // Where the last broken file was kept aside, empty when none was.
  const QString& keptAsidePath() const { return keptAside_; }

 private:
  void keepBrokenAside();

  QString path_;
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
