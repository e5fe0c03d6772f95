#pragma once

// world_chat.json in the application support folder: every world line and
// save. The controller is its only writer.

#include "world/world_records.h"

#include <QString>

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

}  // namespace pnd
