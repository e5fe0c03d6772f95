#include "transfer/local_data.h"

#include "core/paths.h"

namespace pnd {

QString LocalDataFolders::conversationsFile() const {
  return joinPath(supportFolder, QStringLiteral("ai_conversations.json"));
}

QString LocalDataFolders::memosFile() const { return joinPath(supportFolder, QStringLiteral("memos.json")); }

QString summarizeNames(const QStringList& names) {
  QString text = names.mid(0, 5).join(QStringLiteral("、"));
  if (names.size() > 5) text += QStringLiteral(" 等");
  return text;
}

QString describeLocalDataFailure(const std::exception* error) {
  if (const auto* own = dynamic_cast<const LocalDataFailure*>(error)) return own->message();
  return QStringLiteral("读写文件时出错了。请确认位置可用、存储空间够用，再试一次。");
}

}  // namespace pnd
