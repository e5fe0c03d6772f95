#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace pnd {

class SettingsService;

// The one source of the folders a writer can move in the settings: the works
// folder (every novel of the shelf) and the skills folder. Readers ask at the
// time they need the folder, never keep a copy from the start, so a folder
// moved with 修改目录 or 恢复默认 is followed by every screen at once; the
// signals say when it moved, for screens that show what lies in it.
class FolderSources : public QObject {
  Q_OBJECT

 public:
  using Lookup = std::function<QString()>;

  // The defaults are asked each time no custom folder is set (the documents
  // folder may be looked up late). Without settings the defaults hold.
  FolderSources(SettingsService* settings, Lookup defaultWorksRoot, Lookup defaultSkillsRoot,
                QObject* parent = nullptr);

  QString worksRoot() const;
  QString skillsRoot() const;

  // Bound readers for code that takes a function.
  Lookup worksRootLookup() const;
  Lookup skillsRootLookup() const;

 Q_SIGNALS:
  void worksRootChanged(const QString& root);
  void skillsRootChanged(const QString& root);

 private:
  void compare();

  QPointer<SettingsService> settings_;
  Lookup defaultWorksRoot_;
  Lookup defaultSkillsRoot_;
  QString lastWorksRoot_;
  QString lastSkillsRoot_;
};

}  // namespace pnd
