#pragma once

#include "core/mutation_result.h"
#include "projects/store/document_service.h"
#include "projects/store/project_repository.h"
#include "projects/workspace/pending_edits_store.h"
#include "projects/workspace/project_session.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace pnd {

// The session file of a novel: "<novel>/.pendraleth/session.json".
class ProjectSessionFile {
 public:
  static QString pathOf(const Project& project);
  // The open documents recorded for the novel: only documents of this novel
  // whose files exist inside its folder (outside the hidden folder); each
  // path is rebuilt from its part relative to the folder, so a session file
  // from elsewhere cannot point the workspace outside the novel. Entries that
  // cannot be read are skipped.
  static QList<ProjectDocument> readOpenDocuments(const Project& project);
  static std::optional<QString> readActiveDocumentId(const Project& project);
  // The selected document recorded for the novel, under the same rules.
  static std::optional<ProjectDocument> readSelectedDocument(const Project& project);
  // A document of the session file made safe for this novel, or nothing.
  static std::optional<ProjectDocument> confine(const Project& project, ProjectDocument document);
};

// The one application-wide controller of the open workspace: the open
// novels, the current session, the document tabs, the session file of each
// novel and the list of recently opened novel folders.
class WorkspaceController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRecentLimit = 5;

  // The services outlive the controller; the pending-edit store is optional.
  WorkspaceController(DocumentService* documents, ProjectRepository* repository, QString recentListPath,
                      PendingEditsStore* pendingEdits = nullptr, QObject* parent = nullptr);
  // Waits for the session write on its worker: it never lands after the
  // controller went (into a novel closed or a home removed meanwhile).
  ~WorkspaceController() override;

  // Opens a novel folder and makes it current. A failure is also told: its
  // sentence is logged, kept as lastOpenFailure() and sent with openFailed.
  QCoro::Task<MutationResult<ProjectSession>> openProject(QString folder);
  QCoro::Task<MutationResult<ProjectSession>> setCurrentProject(QList<ProjectDocument> documents, Project project,
                                                                std::optional<ProjectDocument> selected);
  QCoro::Task<VoidResult> selectDocument(ProjectDocument document,
                                         std::optional<QList<ProjectDocument>> documents = std::nullopt);
  QCoro::Task<MutationResult<ProjectDocument>> selectDefaultDocument();
  // Opens the first folder of the recent list that still exists; its
  // failure is told like that of openProject.
  QCoro::Task<MutationResult<std::optional<ProjectSession>>> restoreMostRecent();
  // Why the last open or restore failed, as one Chinese sentence for the
  // screen (which novel, what is wrong with it); empty after a success.
  QString lastOpenFailure() const { return lastOpenFailure_; }

  QList<ProjectDocument> listDocuments() const { return openDocuments_; }
  std::optional<QString> activeDocumentId() const { return activeDocumentId_; }
  std::optional<ProjectSession> currentSession() const { return current_; }
  // The documents the current session of that novel was opened with (the
  // index's rows, word counts included); none for another novel.
  QList<ProjectDocument> sessionDocuments(const QString& projectId) const {
    return current_ && current_->project.id == projectId ? current_->documents : QList<ProjectDocument>();
  }
  std::optional<QString> activeProjectId() const { return activeEntry_; }
  QStringList openProjectIds() const { return openEntries_; }

  void loadSessionTabs(const Project& project);
  std::optional<ProjectDocument> readSession(const Project& project) const;

  // Saves the session file: marks the session changed and answers the flush
  // that is running, starting one when none runs. Changes that arrive during
  // a write cause exactly one further write.
  QCoro::Task<void> requestSessionSave();
  QCoro::Task<void> flushSession();
  // Builds and writes the current state (never fails; failures are logged).
  QCoro::Task<void> writeSession();

  QCoro::Task<VoidResult> rememberRecentProject(QString folder);
  MutationResult<QStringList> readRecentProjects() const;

  // The workspace screen's document tabs changed.
  QCoro::Task<void> replaceDocuments(QList<ProjectDocument> documents, std::optional<QString> activeId);
  std::optional<QString> activateProject(const QString& projectId);
  void forgetProject(const QString& projectId);
  void closeAll();

  int sessionWriteCount() const { return sessionWrites_; }

 Q_SIGNALS:
  void changed();
  // An open or restore failed; `reason` is the sentence of lastOpenFailure().
  void openFailed(const QString& reason);

 private:
  // `duplicateOf` receives the sentence that names the registered novel when
  // the folder turns out to be a copy of it.
  QCoro::Task<MutationResult<ProjectSession>> openProjectSteps(QString folder, std::shared_ptr<QString> duplicateOf);
  void reportOpenFailure(const QString& reason);
  QCoro::Task<void> runFlush(std::shared_ptr<QPromise<void>> promise);

  DocumentService* documents_;
  ProjectRepository* repository_;
  QString recentListPath_;
  PendingEditsStore* pendingEdits_;

  QStringList openEntries_;
  std::optional<QString> activeEntry_;
  QHash<QString, ProjectSession> sessions_;
  std::optional<ProjectSession> current_;
  QList<ProjectDocument> openDocuments_;
  std::optional<QString> activeDocumentId_;

  bool sessionChanged_ = false;
  bool flushRunning_ = false;
  QFuture<void> runningFlush_;
  QFuture<void> sessionWrite_;  // the write on its worker, if one runs
  int sessionWrites_ = 0;
  int tempCounter_ = 0;

  QString lastOpenFailure_;
};

}  // namespace pnd
