#pragma once

#include "projects/store/project_document.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace pnd {

// The open documents of the current novel, in tab order, and which one is
// active. Documents whose files vanished are kept and marked missing.
class DocumentTabs : public QObject {
  Q_OBJECT
 public:
  explicit DocumentTabs(QObject* parent = nullptr) : QObject(parent) {}

  const QList<ProjectDocument>& documents() const { return documents_; }
  int activeIndex() const { return active_; }
  std::optional<ProjectDocument> activeDocument() const;
  const std::optional<QString>& projectId() const { return projectId_; }
  const QSet<QString>& missingIds() const { return missing_; }
  bool containsId(const QString& id) const { return missing_.contains(id); }
  int indexOf(const QString& id) const;

  // A document of another novel empties the tabs first.
  void openOrActivate(const ProjectDocument& document);
  void select(int index);
  void replaceAt(int index, const ProjectDocument& document);
  // The active document afterwards.
  std::optional<ProjectDocument> closeAt(int index);
  void move(int from, int to);
  void clear();
  // Marks documents whose test fails; answers those newly found missing.
  QList<ProjectDocument> refreshMissing(const std::function<bool(const ProjectDocument&)>& exists);

 Q_SIGNALS:
  void changed();

 private:
  QList<ProjectDocument> documents_;
  int active_ = -1;
  std::optional<QString> projectId_;
  QSet<QString> missing_;
};

// The last part of a path after "/" or "\", lower-cased.
QString baseNameOf(const QString& path);

}  // namespace pnd
