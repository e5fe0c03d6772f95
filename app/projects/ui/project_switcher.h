#pragma once

// The head of the side bar: a small cover of the open novel, its name, and a
// button that switches to another novel.

#include "shell/workspace/screen_scope.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>

namespace pnd {

class ProjectFilesSignal;
class ProjectTabs;

// The cover of a novel (root path, title): the uploaded image, the stored
// preset or the automatic cover; none when there is nothing to show.
using CoverLoader = std::function<QCoro::Task<std::optional<QImage>>(QString rootPath, QString title)>;

// A 27 × 36 portrait of the cover; without one, the title's first character,
// or a plus sign without a title. Loads again whenever the novel's files
// change; a load that finishes after a newer one started is dropped.
class ProjectCoverThumb : public QWidget {
  Q_OBJECT
 public:
  ProjectCoverThumb(CoverLoader loader, ProjectFilesSignal* filesSignal, QWidget* parent = nullptr);
  ~ProjectCoverThumb() override;

  void setInputs(std::optional<QString> title, std::optional<QString> rootPath);
  const std::optional<QImage>& cover() const { return cover_; }
  const std::optional<QString>& loadKey() const { return loadKey_; }
  // What is drawn without a cover.
  QString placeholderText() const;

 Q_SIGNALS:
  void coverChanged();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void load();
  QCoro::Task<void> loadFor(QString key, QString rootPath, QString title);

  CoverLoader loader_;
  ScreenScope scope_;
  std::optional<QString> title_;
  std::optional<QString> rootPath_;
  std::optional<QString> loadKey_;
  std::optional<QImage> cover_;
};

class ProjectSwitcherHeader : public QWidget {
  Q_OBJECT
 public:
  explicit ProjectSwitcherHeader(CoverLoader loader = {}, ProjectFilesSignal* filesSignal = nullptr,
                                 QWidget* parent = nullptr);
  ~ProjectSwitcherHeader() override;

  // The open novel's title and folder (none: no novel open).
  void setInputs(std::optional<QString> title, std::optional<QString> rootPath);
  // Follows the active novel tab from now on.
  void follow(ProjectTabs* tabs);
  QString shownName() const;
  ProjectCoverThumb* coverThumb() const { return cover_; }

  std::function<void()> onSwitchProject;

 private:
  void switchProject();

  ScreenScope scope_;
  ProjectCoverThumb* cover_;
  class ProjectNameLabel* name_;
  std::optional<QString> title_;
};

}  // namespace pnd
