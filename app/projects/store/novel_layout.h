#pragma once
// How a novel folder is laid out: the writer's two folders, the
// application's hidden folder and its files, and how chapter files are
// named. Every module that builds or reads such a path names it here, so a
// folder is spelled once. Paths are relative to the novel folder, with "/"
// separators; join them to a root with joinPath.

#include <QString>
#include <optional>

namespace pnd::layout {

// The writer's folders.
inline QString chaptersFolder() { return QStringLiteral("章节内容"); }
inline QString materialsFolder() { return QStringLiteral("小说资料"); }

// The material files the program reads and writes by name, inside
// materialsFolder().
inline QString worldFileName() { return QStringLiteral("世界观.md"); }
inline QString charactersFileName() { return QStringLiteral("人物库.md"); }
inline QString outlineFileName() { return QStringLiteral("故事大纲.md"); }
inline QString chapterOutlineFileName() { return QStringLiteral("每章细纲.md"); }
inline QString chapterSummariesFileName() { return QStringLiteral("章节摘要.md"); }
// "小说资料/<name>".
inline QString materialFile(const QString& name) { return materialsFolder() + u'/' + name; }

// The application's own records of a novel.
inline QString appFolder() { return QStringLiteral(".pendraleth"); }
// "<appFolder>/<name>".
inline QString appFile(const QString& name) { return appFolder() + u'/' + name; }
inline QString projectRecordFile() { return appFile(QStringLiteral("project.json")); }
// The document index of earlier versions, read once to carry it over.
inline QString legacyDocumentsFile() { return appFile(QStringLiteral("documents.json")); }
inline QString sessionFile() { return appFile(QStringLiteral("session.json")); }
inline QString pendingEditsFile() { return appFile(QStringLiteral("pending_edits.json")); }
inline QString writingStatsFile() { return appFile(QStringLiteral("writing_stats.jsonl")); }
inline QString memosFile() { return appFile(QStringLiteral("memos.json")); }
inline QString trashFolder() { return appFile(QStringLiteral("trash")); }
inline QString versionsFolder() { return appFile(QStringLiteral("versions")); }
inline QString assetsFolder() { return appFile(QStringLiteral("assets")); }
inline QString agentRunsFolder() { return appFile(QStringLiteral("agent_runs")); }
inline QString mutationsFolder() { return appFile(QStringLiteral("mutations")); }

// "第<n>章.md", n in Arabic digits.
QString chapterFileName(qint64 n);
// "章节内容/第<n>章.md".
QString chapterFilePath(qint64 n);

// The chapter number of a file name or path: its last segment (split at
// "/" and "\"), the extension cut from the last "." unless that "." comes
// first, matched as a whole against "^第\s*(\d+)\s*章$" (case-sensitive, so
// "第 3 章.md" is chapter 3 and "第3章 风起.md" is none). Nothing when it does
// not match or the digits do not fit.
std::optional<qint64> chapterNumberOf(const QString& name);

// Whether a novel folder's name that arrives from outside (a backup, a
// project package, a sync listing, a peer) may be written under the works
// root. A name that starts with a dot is refused: the recycle bin
// ".回收站", a restore's staging folder ".pendraleth-restore-*" and an
// import's ".<name>.importing-*" all do, and the start-up repair acts on
// those by name, so a novel planted under such a name could make it move or
// delete the writer's files. Empty names, "." and "..", and names holding a
// separator or a control character are refused too.
bool isAcceptableArrivingNovelName(const QString& name);

}  // namespace pnd::layout
