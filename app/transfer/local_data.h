#pragma once
// What the local data page works on: the folders and files of the writer's
// own data on this machine, the outcome of a backup, restore or reset, and
// the failure those raise with the sentence the writer reads.
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace pnd {

struct LocalDataFolders {
  QString works;          // the works folder in use (custom or default)
  QString skills;         // the skills folder in use
  QString supportFolder;  // the application support folder
  QString settingsFile;   // settings.json of the settings service

  QString conversationsFile() const;  // ai_conversations.json in the support folder
  QString memosFile() const;          // memos.json in the support folder
};

struct LocalDataResult {
  bool ok = false;
  QString message;
  QString path;  // the backup file (export and restore)
  int count = 0;  // files exported or restored
};

// A failure whose message is already the writer's sentence.
class LocalDataFailure : public std::runtime_error {
 public:
  explicit LocalDataFailure(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// The first five names joined with "、", then " 等" when there are more.
QString summarizeNames(const QStringList& names);
// The sentence for a failure: a LocalDataFailure's own, else the general one.
QString describeLocalDataFailure(const std::exception* error);

}  // namespace pnd
