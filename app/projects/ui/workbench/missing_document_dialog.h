#pragma once

#include "projects/store/project_document.h"

#include <QCoro/QCoroTask>
#include <optional>

class QWidget;

namespace pnd {

// What the writer chose for the tab of a document that is no longer where
// it was: leave the tab as it is, let it follow to the file found in its
// place, or close it.
enum class MissingDocumentAnswer { keep, follow, close };

// The "文档已不在原位置" dialog over the window of `context`. `candidate` is
// the one file of the same name found in the novel: only then is following
// offered. None when the dialog was dismissed.
QCoro::Task<std::optional<MissingDocumentAnswer>> askMissingDocument(ProjectDocument document,
                                                                     std::optional<ProjectDocument> candidate,
                                                                     QWidget* context);

}  // namespace pnd
