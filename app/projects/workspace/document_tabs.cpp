/*
 * Holds the open documents of one project in tab order, with the index of the active one and the
 * ids whose files are missing. Methods that alter the row emit changed() once they are done, so a
 * listener sees list and index in step. Calls with an index out of range change nothing.
 */
#include "projects/workspace/document_tabs.h"

#include <algorithm>

namespace pnd {

std::optional<ProjectDocument> DocumentTabs::activeDocument() const {
  if (active_ < 0 || active_ >= documents_.size()) return std::nullopt;
  return documents_[active_];
}

int DocumentTabs::indexOf(const QString& id) const {
  for (int i = 0; i < documents_.size(); ++i)
    if (documents_[i].id == id) return i;
  return -1;
}

void DocumentTabs::openOrActivate(const ProjectDocument& document) {
  // The row belongs to one project: a document from another one closes all tabs first.
  if (projectId_ && *projectId_ != document.projectId) {
    documents_.clear();
    active_ = -1;
  }
  projectId_ = document.projectId;
  missing_.remove(document.id);
  const int at = indexOf(document.id);
  if (at >= 0) {
    // An open document keeps its place but takes the new data, such as a changed title.
    documents_[at] = document;
    active_ = at;
  } else {
    documents_.append(document);
    active_ = int(documents_.size()) - 1;
  }
  Q_EMIT changed();
}

void DocumentTabs::select(int index) {
  if (index < 0 || index >= documents_.size() || index == active_) return;
  active_ = index;
  Q_EMIT changed();
}

void DocumentTabs::replaceAt(int index, const ProjectDocument& document) {
  if (index < 0 || index >= documents_.size()) return;
  missing_.remove(documents_[index].id);
  documents_[index] = document;
  // The replaced tab becomes active even if another one was.
  active_ = index;
  Q_EMIT changed();
}

std::optional<ProjectDocument> DocumentTabs::closeAt(int index) {
  if (index < 0 || index >= documents_.size()) return activeDocument();
  missing_.remove(documents_[index].id);
  documents_.removeAt(index);
  // Closing a tab left of the active one shifts the index so the same document stays active.
  // Closing the active B in A B C leaves index 1, now C; closing an active C falls back to B.
  const int count = int(documents_.size());
  if (count == 0) {
    active_ = -1;
  } else if (index < active_) {
    --active_;
  } else if (active_ >= count) {
    active_ = count - 1;
  }
  Q_EMIT changed();
  return activeDocument();
}

void DocumentTabs::move(int from, int to) {
  const int count = int(documents_.size());
  if (from < 0 || from >= count) return;
  // With the target clamped, moving the first tab left ends as 0 to 0 and emits nothing.
  to = std::clamp(to, 0, count - 1);
  if (to == from) return;
  const std::optional<ProjectDocument> active = activeDocument();
  documents_.move(from, to);
  // Found again by id, since the move shifts indexes: with B active in A B C, moving 0 to 2 gives
  // B C A and B goes from 1 to 0.
  if (active) active_ = indexOf(active->id);
  Q_EMIT changed();
}

void DocumentTabs::clear() {
  if (documents_.isEmpty()) return;
  documents_.clear();
  missing_.clear();
  active_ = -1;
  projectId_.reset();
  Q_EMIT changed();
}

QList<ProjectDocument> DocumentTabs::refreshMissing(const std::function<bool(const ProjectDocument&)>& exists) {
  QList<ProjectDocument> found;
  for (const ProjectDocument& d : documents_) {
    if (exists(d)) {
      missing_.remove(d.id);
    } else if (!missing_.contains(d.id)) {
      missing_.insert(d.id);
      // Only newly missing documents are returned, so repeated checks report a loss once.
      found.append(d);
    }
  }
  if (!found.isEmpty()) Q_EMIT changed();
  return found;
}

QString baseNameOf(const QString& path) {
  // Accepts both separators. Without one the cut is -1 and the whole path remains; "a\Ch1.TXT"
  // gives "ch1.txt".
  const int cut = int(std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')));
  return path.mid(cut + 1).toLower();
}

}  // namespace pnd
