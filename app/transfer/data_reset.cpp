#include "transfer/data_reset.h"
#include "transfer/native_fs.h"

#include <QFile>
#include <filesystem>
#include <system_error>

namespace pnd {

namespace {

namespace fs = std::filesystem;

// Removes a file (or a link itself) when it is there; true when it was.
bool removeFileIfThere(const QString& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(nativeFsPath(path), ec);
  if (ec || !fs::exists(st)) return false;
  if (!fs::remove(nativeFsPath(path), ec) || ec)
    throw LocalDataFailure(QStringLiteral("删不掉 ") + path + QStringLiteral("（") + fsErrorText(ec) + QStringLiteral("）"));
  return true;
}

// What the reset may take out of the skills folder: a skill (a folder with
// its SKILL.md), a link (removed as a link), or the store's own staging and
// rollback leftovers. The writer may have pointed the skills folder at a
// folder that holds other things, the works folder among them: those stay.
bool isSkillEntry(const fs::path& entry) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(entry, ec);
  if (ec) return false;
  if (fs::is_symlink(st)) return true;
  if (!fs::is_directory(st)) return false;
  const std::string name = entry.filename().string();
  if (name == ".rollback" || (name.starts_with('.') && name.ends_with(".staging"))) return true;
  return fs::is_regular_file(fs::symlink_status(entry / "SKILL.md", ec));
}

void emptySkillsFolder(const QString& folder) {
  std::error_code ec;
  fs::directory_iterator it(nativeFsPath(folder), ec);
  if (ec) throw LocalDataFailure(QStringLiteral("skill 目录读不了（") + fsErrorText(ec) + QStringLiteral("）"));
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (isSkillEntry(it->path())) entries.push_back(it->path());
  }
  if (ec) throw LocalDataFailure(QStringLiteral("skill 目录读不了（") + fsErrorText(ec) + QStringLiteral("）"));
  for (const fs::path& entry : entries) {
    // remove_all never follows a link: a linked skill folder loses its
    // link here, the folder it points to stays untouched.
    fs::remove_all(entry, ec);
    if (ec)
      throw LocalDataFailure(QStringLiteral("删不掉 ") + QFile::decodeName(entry.c_str()) + QStringLiteral("（") +
                             fsErrorText(ec) + QStringLiteral("）"));
  }
}

}  // namespace

LocalDataResult resetLocalData(const LocalDataFolders& folders) {
  QStringList words;
  try {
    if (!folders.settingsFile.isEmpty() && removeFileIfThere(folders.settingsFile)) words << QStringLiteral("软件配置");
    if (removeFileIfThere(folders.conversationsFile())) words << QStringLiteral("聊天记录");
    std::error_code ec;
    if (!folders.skills.isEmpty() && fs::is_directory(nativeFsPath(folders.skills), ec)) {
      emptySkillsFolder(folders.skills);
      words << QStringLiteral("用户 skill");
    }
  } catch (const std::exception& e) {
    return {false, QStringLiteral("重置失败：") + describeLocalDataFailure(&e), {}, 0, {}};
  }
  if (words.isEmpty()) return {true, QStringLiteral("没有需要清理的数据"), {}, 0, {}};
  return {true, QStringLiteral("已清除：") + words.join(QStringLiteral("、")), {}, 0, {}};
}

}  // namespace pnd
