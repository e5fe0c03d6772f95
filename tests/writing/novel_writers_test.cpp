// Every way the program changes a file, searched for in its own sources,
// with the reason each place may. A chapter or material text reaches the
// disk through the manuscript store (the door) only; the other writers are
// the version and JSON stores of a novel (each through the one confinement
// check), new empty files, rescue copies, and files outside every novel.
// A new route fails here until it is listed with its reason, or, when it
// writes a novel's document texts, brought to the door instead.
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

struct Route {
  const char* name;
  const char* pattern;
};

// The ways a file changes.
const Route kRoutes[] = {
    {"writeText", R"(\bwriteText(?:Now|IfUnchanged)?\s*\()"},
    {"writeBytes", R"(\bwriteBytes(?:Now)?\s*\()"},
    {"writeFileDurably", R"(\bwriteFileDurably\s*\()"},
    {"appendLineDurably", R"(\bappendLineDurably\s*\()"},
    {"QSaveFile", R"(\bQSaveFile\b)"},
    {"openForWriting", R"(QIODevice::(?:WriteOnly|ReadWrite|Append))"},
    {"fstream", R"(std::o?fstream)"},
    {"rename", R"((?:::rename\s*\(|\.rename\s*\(|\brenameat\b))"},
    {"createDocument", R"(\bcreateDocument\s*\()"},
    {"createText", R"(\bcreateText\s*\()"},
    {"copy", R"(QFile::copy\s*\()"},
    {"posixOpen", R"(\bO_(?:WRONLY|RDWR|CREAT)\b)"},
};

struct Allowed {
  const char* file;  // below app/
  const char* route;
  int count;         // at most this many
  const char* why;
};

const Allowed kAllowed[] = {
    {"account/account_view.cpp", "writeFileDurably", 1, "app data: the account records, outside every novel"},
    {"account/client_config_service.cpp", "writeFileDurably", 1, "app data: the account records, outside every novel"},
    {"account/consent_stores.cpp", "writeFileDurably", 2, "app data: the account records, outside every novel"},
    {"account/identity_store.cpp", "writeFileDurably", 2, "app data: the account records, outside every novel"},
    {"agent/agent_run_journal.cpp", "appendLineDurably", 1, "the agent run journal, through the one confinement check"},
    {"agent/agent_run_journal.cpp", "writeFileDurably", 1, "the agent run journal, through the one confinement check"},
    {"ai/ai_context_prefs.cpp", "writeFileDurably", 1, "app data: the model context settings"},
    {"app_services.cpp", "writeText", 2, "the protocol writer, which refuses chapters and materials"},
    {"assistant/conversation_store.cpp", "writeFileDurably", 4, "app data: assistant conversations and their backup, on the interface thread or, for a long one, the store's own"},
    {"assistant/conversation_text_index.cpp", "writeFileDurably", 1, "app data: the conversations' search index"},
    {"core/atomic_write.cpp", "appendLineDurably", 1, "the durable write primitive every store builds on"},
    {"core/atomic_write.cpp", "copy", 1, "the durable write primitive every store builds on"},
    {"core/atomic_write.cpp", "posixOpen", 5, "the durable write primitive every store builds on"},
    {"core/atomic_write.cpp", "rename", 7, "the durable write primitive every store builds on"},
    {"core/atomic_write.cpp", "writeFileDurably", 1, "the durable write primitive every store builds on"},
    {"core/atomic_write.h", "appendLineDurably", 1, "the durable write primitive every store builds on"},
    {"core/atomic_write.h", "writeFileDurably", 1, "the durable write primitive every store builds on"},
    {"core/brand_migration.cpp", "rename", 1, "app data: the support folder moved at first start"},
    {"core/crash_log_store.cpp", "appendLineDurably", 1, "app data: the crash log"},
    {"core/diagnostics_journal.cpp", "appendLineDurably", 1, "app data: the diagnostics journal"},
    {"core/diagnostics_journal.cpp", "writeFileDurably", 2, "app data: the diagnostics journal"},
    {"core/settings_secrets.cpp", "writeFileDurably", 1, "app data: settings"},
    {"core/settings_service.cpp", "writeFileDurably", 2, "app data: settings"},
    {"core/single_instance.cpp", "posixOpen", 2, "app data: the instance lock"},
    {"core/storage_service.cpp", "writeFileDurably", 1, "app data: the collections"},
    {"library/novel_scaffold.cpp", "openForWriting", 1, "new empty files of a new novel, created exclusively"},
    {"library/novel_shelf.cpp", "rename", 2, "the shelf: project records, whole novel folders renamed or binned"},
    {"library/novel_shelf.cpp", "writeText", 1, "the shelf: project records, whole novel folders renamed or binned"},
    {"library/project_brief_repository.cpp", "rename", 1, "the project record, kept aside when damaged"},
    {"library/ui/novel_library_actions.cpp", "rename", 1, "a whole novel folder renamed"},
    {"library/ui/novel_switcher_dialog.cpp", "rename", 1, "a whole novel folder renamed"},
    {"library/writing_stats.cpp", "appendLineDurably", 1, "the writing statistics journal, through the one confinement check"},
    {"projects/store/atomic_file_store.cpp", "writeBytes", 2, "the atomic file store every store builds on"},
    {"projects/store/atomic_file_store.cpp", "createText", 1, "the atomic file store every store builds on"},
    {"projects/store/atomic_file_store.cpp", "writeFileDurably", 2, "the atomic file store every store builds on"},
    {"projects/store/atomic_file_store.cpp", "writeText", 3, "the atomic file store every store builds on"},
    {"projects/store/atomic_file_store.h", "createText", 1, "the atomic file store every store builds on"},
    {"projects/store/atomic_file_store.h", "writeBytes", 2, "the atomic file store every store builds on"},
    {"projects/store/atomic_file_store.h", "writeText", 3, "the atomic file store every store builds on"},
    {"projects/store/cover_store.cpp", "writeBytes", 1, "the cover image and its record"},
    {"projects/store/cover_store.cpp", "writeText", 1, "the cover image and its record"},
    {"projects/store/document_service.cpp", "createDocument", 1, "the door: the editor save and new empty documents"},
    {"projects/store/document_service.cpp", "createText", 1, "the door: new documents, created exclusively"},
    {"projects/store/document_service.cpp", "writeText", 2, "the door: the editor save and new empty documents"},
    {"projects/store/document_service.h", "createDocument", 1, "the door: the editor save and new empty documents"},
    {"projects/store/generation_history.cpp", "writeFileDurably", 1, "the generation history records"},
    {"projects/store/memo_store.cpp", "writeFileDurably", 2, "the memo board store"},
    {"projects/store/project_file_manager.cpp", "rename", 1, "the novel file operations (move, rename, trash)"},
    {"projects/store/project_file_manager.cpp", "writeText", 1, "the novel file operations (move, rename, trash)"},
    {"projects/store/project_trash.cpp", "writeText", 1, "the trash index"},
    {"projects/store/rescue_copy_finder.cpp", "openForWriting", 1, "rescue copies"},
    {"projects/store/text_import.cpp", "createText", 1, "the text import: new files, created exclusively"},
    {"projects/store/version_history_store.cpp", "writeText", 3, "the version history store"},
    {"projects/ui/cover_painter.cpp", "openForWriting", 1, "a picture saved where the writer picks"},
    {"projects/workspace/pending_edits_store.cpp", "copy", 2, "the pending edits store"},
    {"projects/workspace/pending_edits_store.cpp", "writeText", 1, "the pending edits store"},
    {"projects/workspace/rescue_copy.cpp", "writeFileDurably", 1, "rescue copies, whole or not at all"},
    {"projects/workspace/workspace_controller.cpp", "createDocument", 1, "the session file, the recent list, a new empty document"},
    {"projects/workspace/workspace_controller.cpp", "writeFileDurably", 2, "the session file, the recent list, a new empty document"},
    {"service_info/notice_read_state.cpp", "writeFileDurably", 1, "app data: service records"},
    {"service_info/support_qr.cpp", "writeFileDurably", 1, "app data: service records"},
    {"service_info/telemetry.cpp", "writeFileDurably", 1, "app data: service records"},
    {"service_info/updater.cpp", "openForWriting", 1, "app data: service records"},
    {"service_info/updater.cpp", "writeFileDurably", 1, "app data: service records"},
    {"shell/font_download.cpp", "openForWriting", 1, "app data: a downloaded font"},
    {"shell/font_download.cpp", "writeFileDurably", 1, "app data: a downloaded font"},
    {"skills/skill_folder_transfer.cpp", "rename", 1, "the skills folder, outside every novel"},
    {"skills/skill_library_install.cpp", "rename", 1, "the skills folder, outside every novel"},
    {"skills/skill_paths.cpp", "writeFileDurably", 1, "the skills folder, outside every novel"},
    {"skills/skill_store.cpp", "rename", 1, "the skills folder, outside every novel"},
    {"sync/incoming_files.cpp", "writeFileDurably", 2, "sync records and incoming files"},
    {"sync/lan_sync_prefs.cpp", "writeFileDurably", 1, "sync records and incoming files"},
    {"sync/sync_state_store.cpp", "writeFileDurably", 2, "sync records and incoming files"},
    {"sync/sync_state_store.cpp", "appendLineDurably", 1, "the stamp of each file a sync run landed, outside every novel"},
    {"sync/sync_state_store.cpp", "rename", 1, "app data: a sync record refused whole, moved aside as it was"},
    {"tools/quick_tool.cpp", "writeFileDurably", 1, "app data: quick tools"},
    {"transfer/document_exporter.cpp", "writeText", 2, "exports, where the writer picks"},
    {"transfer/document_import.cpp", "createDocument", 1, "the document import: a new document, through the manuscript store's create"},
    {"transfer/folder_move.cpp", "posixOpen", 2, "the works folder moved as a whole"},
    {"transfer/folder_move.cpp", "rename", 1, "the works folder moved as a whole"},
    {"transfer/local_backup.cpp", "posixOpen", 2, "backups, outside the novel"},
    {"transfer/pdf_export.cpp", "writeFileDurably", 1, "the fetched PDF font, in the application support folder"},
    {"transfer/interrupted_work.cpp", "writeFileDurably", 4,
     "a restore's record of its moves, the support folder's list of staging folders, and a text that could not go back "
     "copied whole into the visible folder"},
    {"transfer/interrupted_work.cpp", "appendLineDurably", 1,
     "the support folder's note of where an import stages its files, outside every novel"},
    {"transfer/interrupted_work.cpp", "rename", 1,
     "a cut-off restore finished or undone: staged files moved in whole, or the writer's own files put back"},
    {"transfer/local_backup.cpp", "rename", 3, "backups, outside the novel; a restore's staged files moved in whole"},
    {"transfer/pdf_export.cpp", "openForWriting", 1, "exports, where the writer picks"},
    {"transfer/pdf_export.cpp", "writeBytes", 1, "exports, where the writer picks"},
    {"transfer/project_package.cpp", "posixOpen", 2, "packages, outside the novel; a package unpacked as a new novel"},
    {"transfer/project_package.cpp", "rename", 1, "packages, outside the novel; a package unpacked as a new novel"},
    {"transfer/project_package.cpp", "writeBytes", 1, "packages, outside the novel; a package unpacked as a new novel"},
    {"transfer/zip_writer.cpp", "writeFileDurably", 1, "packages, outside the novel"},
    {"web/rankings.cpp", "writeFileDurably", 1, "app data: the rankings cache"},
    {"world/world_chat_file.cpp", "writeFileDurably", 2, "app data: the world simulation, and the copy of a file that did not read kept aside"},
    {"world/world_export.cpp", "QSaveFile", 2, "exports, where the writer picks"},
    {"world/world_export.cpp", "openForWriting", 1, "exports, where the writer picks"},
    {"world/world_prefs.cpp", "writeFileDurably", 1, "app data: the world simulation"},
    {"writing/manuscript_store.cpp", "createDocument", 2, "the door: new documents with a text"},
    {"writing/manuscript_store.cpp", "writeText", 1, "the door: program texts"},
    {"writing/manuscript_store.h", "createDocument", 1, "the door: new documents with a text"},
    {"writing/pipeline/pipeline_stores.cpp", "posixOpen", 2, "the pipeline stores (candidates, state, lock), through the one confinement check"},
    {"writing/pipeline/pipeline_stores.cpp", "writeFileDurably", 1, "the pipeline stores (candidates, state, lock), through the one confinement check"},
    {"writing/protocol/canonical_file_store.cpp", "writeFileDurably", 1, "the mutation protocol: structured files and its journal"},
    {"writing/protocol/canonical_file_store.cpp", "writeText", 2, "the mutation protocol: structured files and its journal"},
    {"writing/protocol/canonical_file_store.h", "writeText", 2, "the mutation protocol: structured files and its journal"},
    {"writing/protocol/mutation_event_log.cpp", "appendLineDurably", 2, "the mutation protocol: structured files and its journal"},
    {"writing/protocol/mutation_event_log.cpp", "posixOpen", 3, "the mutation protocol: structured files and its journal"},
    {"writing/protocol/mutation_event_log.cpp", "writeFileDurably", 1, "the mutation protocol: structured files and its journal"},
    {"writing/protocol/project_assets.cpp", "rename", 2, "the mutation protocol: structured files and its journal"},
};

// The source without its line comments, which may name a route in words.
QString codeOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QString text = QString::fromUtf8(f.readAll());
  static const QRegularExpression comment(QStringLiteral("//[^\\n]*"));
  text.remove(comment);
  return text;
}

}  // namespace

TEST(NovelWriters, EveryWayAFileChangesIsAListedWriter) {
  const QString app = QStringLiteral(PND_SOURCE_ROOT "/app");
  QHash<QString, int> allowed;
  for (const Allowed& a : kAllowed) allowed.insert(QString::fromUtf8(a.file) + u'|' + QString::fromUtf8(a.route), a.count);
  QStringList offenders;
  int files = 0;
  QDirIterator it(app, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString rel = path.mid(app.size() + 1);
    const QString code = codeOf(path);
    ++files;
    for (const Route& r : kRoutes) {
      const QRegularExpression pattern(QString::fromUtf8(r.pattern));
      int n = 0;
      for (auto m = pattern.globalMatch(code); m.hasNext(); m.next()) ++n;
      const int limit = allowed.value(rel + u'|' + QString::fromUtf8(r.name), 0);
      if (n > limit)
        offenders << QStringLiteral("%1: %2 ×%3 (listed %4)").arg(rel, QString::fromUtf8(r.name)).arg(n).arg(limit);
    }
  }
  ASSERT_GT(files, 100) << "the sources were not found under " << app.toStdString();
  EXPECT_TRUE(offenders.isEmpty()) << "writers not listed with their reason:\n" << offenders.join(u'\n').toStdString();
}
