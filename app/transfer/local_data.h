#pragma once
// What the local data page works on: the folders and files of the writer's
// own data on this machine, the outcome of a backup, restore or reset, and
// the failure those raise with the sentence the writer reads.
#include "transfer/outside_text.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace pnd {

// One file of a store the writer fills (conversations, memos, world lines,
// histories): its name in a full backup, where it lives, and what the
// writer calls it.
struct AppDataFile {
  QString entry;  // "appdata/<file name>"
  QString path;
  QString label;
};

struct LocalDataFolders {
  QString works;          // the works folder in use (custom or default)
  QString skills;         // the skills folder in use
  QString supportFolder;  // the application support folder
  QString dataFolder;     // pendraleth_data in the Documents folder
  QString settingsFile;   // settings.json of the settings service

  QString conversationsFile() const;  // ai_conversations.json in the support folder
  QString memosFile() const;          // memos.json in the support folder
  // Every store file a full backup holds and its restore brings back.
  QList<AppDataFile> appDataFiles() const;
};

// Why a store would not read these bytes as its file (not UTF-8, not JSON,
// nested too deep, another shape); nothing when it would.
std::optional<QString> appDataRefusal(const QString& entry, const QByteArray& bytes);

struct LocalDataResult {
  bool ok = false;
  QString message;
  QString path;  // the backup file (export and restore)
  int count = 0;  // files exported or restored
  QStringList rewritten;  // the store files a restore replaced or made
};

// A failure whose message is already the writer's sentence.
class LocalDataFailure : public std::runtime_error {
 public:
  explicit LocalDataFailure(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// The first five names (each quoted as above) joined with "、", then " 等"
// when there are more.
QString summarizeNames(const QStringList& names);
// The sentence for a failure: a LocalDataFailure's own, else the general one.
QString describeLocalDataFailure(const std::exception* error);

}  // namespace pnd
