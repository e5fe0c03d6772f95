#pragma once

// How a novel folder comes into being: the title rule, a free folder name,
// the folder of a title in the works root (one path join), and the creation
// itself: the folder and its record folder, the registration, the brief
// through the mutation protocol, the scaffold and the assets registry. A
// copied novel folder takes an identity of its own the same way.

#include "core/mutation_result.h"
#include "library/novel_brief.h"
#include "library/novel_scaffold.h"
#include "projects/store/project.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

class CollectionStore;
class MutationProtocol;
class ProjectAssetRepository;

inline constexpr const char* kProjectPathExistsCode = "PROJECT_PATH_EXISTS";
inline constexpr const char* kProtocolRequiredCode = "PROTOCOL_REQUIRED";
inline constexpr const char* kAdoptFailedCode = "ADOPT_FAILED";
inline constexpr const char* kNotFoundCode = "NOT_FOUND";

// The setup sheet's title rule on the trimmed text: "请输入书名", the nine
// characters, a final "."; then what a folder name cannot be (a leading
// ".", "." and "..", NUL and other control characters, more than 255 bytes).
std::optional<QString> validateNovelTitle(const QString& text);

enum class PathKind { none, directory, other };
// What is at the path, links followed (a dangling link counts as other).
PathKind pathKindAt(const QString& path);

// The folder of a novel named `title` in the works root.
QString novelFolderIn(const QString& worksRoot, const QString& title);

// base, base2 … base9999: the first under which nothing is in `parent`;
// else base followed by the milliseconds since the epoch.
QString uniqueFolderName(const QString& base, const QString& parent, const std::function<qint64()>& nowMillis = {});

class NovelCreator {
 public:
  struct Options {
    NewFileWriter writeFile;  // default: writeNewFile
  };
  // The collection store outlives the creator; the protocol may be absent
  // (then nothing is written and creation fails); the assets registry too
  // (then it is filled when the dashboard first loads).
  NovelCreator(CollectionStore* collections, std::shared_ptr<const MutationProtocol> protocol,
               std::shared_ptr<const ProjectAssetRepository> assets, Options options = {});

  // Refuses a folder where anything exists ("项目目录已存在: " + folder).
  // A failed brief write takes the registration back; what was made on
  // disk stays.
  QCoro::Task<MutationResult<Project>> create(ProjectBrief brief, QString folder) const;
  // A copied novel folder gets a new id with provenance "copy-of:<old id>",
  // registered and written into its project.json.
  QCoro::Task<MutationResult<Project>> adoptIdentity(QString folder) const;
  // A manuscript folder opened without a record file (laid out by hand,
  // from another program) gets one, as a new novel does, so the shelf and
  // the switcher list it from then on. Its id is the one the folder's
  // earlier opens registered it under, its title the folder's name.
  QCoro::Task<MutationResult<Project>> registerFolder(QString folder) const;

 private:
  CollectionStore* collections_;
  std::shared_ptr<const MutationProtocol> protocol_;
  std::shared_ptr<const ProjectAssetRepository> assets_;
  Options options_;
};

}  // namespace pnd
