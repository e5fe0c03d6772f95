// The full backup and its merge restore, the data reset and the folder move
// on real files in a temporary home: a second home gets the works back,
// links never carry a read or a write outside, a chapter that grows during
// the backup is stored whole, moves onto another file system copy links as
// links.
#include "transfer/data_reset.h"
#include "transfer/folder_move.h"
#include "transfer/local_backup.h"
#include "transfer/zip_reader.h"

#include "core/json.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace local_data_test {

using namespace pnd;
using namespace pnd::test;

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

bool isLink(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

LocalDataFolders foldersIn(const TempHome& home) {
  LocalDataFolders f;
  f.works = home.documents() + QStringLiteral("/Pendraleth");
  f.skills = home.documents() + QStringLiteral("/pendraleth_skills");
  f.supportFolder = home.appSupport();
  f.dataFolder = home.documents() + QStringLiteral("/pendraleth_data");
  f.settingsFile = home.documents() + QStringLiteral("/pendraleth_data/settings.json");
  return f;
}

// A zip made by python3's zipfile from (name, content) pairs, names as given.
QString hostileZip(const QString& folder, const QList<QPair<QString, QByteArray>>& entries) {
  const QString path = folder + QStringLiteral("/hostile.zip");
  QString script = QStringLiteral("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n");
  for (const auto& [name, content] : entries)
    script += QStringLiteral("z.writestr(%1, %2)\n")
                  .arg(QString::fromLatin1("bytes.fromhex('" + name.toUtf8().toHex() + "').decode()"),
                       QString::fromLatin1("bytes.fromhex('" + content.toHex() + "')"));
  script += QStringLiteral("z.close()\n");
  QProcess p;
  p.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, path});
  p.waitForFinished();
  return path;
}

}  // namespace

TEST(LocalBackup, AFullBackupRestoredInASecondHomeBringsTheWorksBack) {
  QTemporaryDir out;
  QString backup;
  QByteArray manifest;
  {
    TempHome first;
    const LocalDataFolders f = foldersIn(first);
    writeFile(f.works + QStringLiteral("/长夜/章节内容/第1章.md"), "第一章的正文");
    writeFile(f.works + QStringLiteral("/长夜/.pendraleth/snapshots/1.json"), "{}");
    writeFile(f.works + QStringLiteral("/.回收站/旧书/x.md"), "旧");
    writeFile(f.skills + QStringLiteral("/润色/SKILL.md"), "---\nname: 润色\n---\n");
    writeFile(f.conversationsFile(), R"({"conversations":[]})");
    writeFile(f.memosFile(), R"({"groups":[],"cards":[]})");
    writeFile(f.settingsFile, R"({"themeMode":"light"})");
    BackupOptions o;
    o.now = QDateTime(QDate(2026, 3, 7), QTime(9, 15));
    const LocalDataResult r = exportAllData(f, out.path() + QStringLiteral("/备份"), o);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.count, 6);
    EXPECT_EQ(r.message, QStringLiteral("已导出 6 个文件"));
    EXPECT_EQ(QFileInfo(r.path).fileName(), QStringLiteral("Pendraleth备份-20260307-0915.zip"));
    backup = r.path;
    ZipReader zip(readAll(backup));
    QStringList names;
    for (const ZipEntry& e : zip.entries()) names << e.name;
    EXPECT_EQ(names.last(), QStringLiteral("manifest.json"));
    EXPECT_TRUE(names.contains(QStringLiteral("works/长夜/.pendraleth/snapshots/1.json")));
    EXPECT_TRUE(names.contains(QStringLiteral("appdata/memos.json")));
    for (const QString& n : names) EXPECT_FALSE(n.contains(QStringLiteral("settings"))) << n.toStdString();
    manifest = *zip.read(QStringLiteral("manifest.json"));
    // No fixed-name file was left in the shared temporary folder.
    EXPECT_FALSE(QFileInfo::exists(QDir::tempPath() + QStringLiteral("/pnd_backup_manifest.json")));
  }
  const std::optional<Json> m = parseJson(manifest);
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["kind"], "pendraleth-backup");
  EXPECT_EQ((*m)["version"], 1);
  EXPECT_TRUE(QString::fromStdString((*m)["exportedAt"].get<std::string>()).endsWith(u'Z'));
  EXPECT_EQ(manifest.left(2), "{\n");

  TempHome second;
  const LocalDataFolders g = foldersIn(second);
  writeFile(g.works + QStringLiteral("/本机的书/a.md"), "只在这台机器上");
  writeFile(g.works + QStringLiteral("/长夜/章节内容/第1章.md"), "旧的");
  for (int round = 0; round < 2; ++round) {
    const LocalDataResult r = restoreBackup(g, backup);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    // The chapter this machine had is kept in its history first; the
    // second round replaces it with the same text and keeps nothing.
    EXPECT_EQ(r.message, round == 0 ? QStringLiteral("已恢复 6 个文件（同名文件已覆盖，其余保留）；1 章的现有内容先存进了修改记录")
                                    : QStringLiteral("已恢复 6 个文件（同名文件已覆盖，其余保留）"));
  }
  EXPECT_EQ(readAll(g.works + QStringLiteral("/长夜/章节内容/第1章.md")), "第一章的正文");
  EXPECT_EQ(readAll(g.works + QStringLiteral("/本机的书/a.md")), "只在这台机器上");
  EXPECT_EQ(readAll(g.skills + QStringLiteral("/润色/SKILL.md")), "---\nname: 润色\n---\n");
  EXPECT_EQ(readAll(g.memosFile()), R"({"groups":[],"cards":[]})");
  EXPECT_FALSE(QFileInfo::exists(g.settingsFile));
  // No temporary file stays beside what came back.
  const QStringList left = QDir(g.works + QStringLiteral("/长夜/章节内容")).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(left, QStringList{QStringLiteral("第1章.md")});
}

TEST(LocalBackup, AnEmptyHomeBacksUpOnlyTheManifest) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataResult r = exportAllData(foldersIn(home), out.path());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.message, QStringLiteral("已导出 0 个文件"));
  ZipReader zip(readAll(r.path));
  ASSERT_EQ(zip.entries().size(), 1);
  EXPECT_EQ(zip.entries()[0].name, QStringLiteral("manifest.json"));
  // Such a file has nothing to restore.
  const LocalDataResult back = restoreBackup(foldersIn(home), r.path);
  EXPECT_FALSE(back.ok);
  EXPECT_EQ(back.message, QStringLiteral("这个文件里没有可恢复的数据，请选「导出全部数据」生成的备份"));
}

// A link in the works folder to content outside it: the backup stores the
// link's own files only (neither the link nor what it points to), and a
// restore never writes through a link it finds in the folder.
TEST(LocalBackup, LinksInTheWorksFolderCarryNothingInOrOut) {
  TempHome home;
  QTemporaryDir outside, out;
  const LocalDataFolders f = foldersIn(home);
  writeFile(outside.path() + QStringLiteral("/secret.txt"), "not the writer's");
  writeFile(f.works + QStringLiteral("/书/第1章.md"), "正文");
  ASSERT_TRUE(QFile::link(outside.path(), f.works + QStringLiteral("/外面")));
  ASSERT_TRUE(QFile::link(outside.path() + QStringLiteral("/secret.txt"), f.works + QStringLiteral("/书/秘密.md")));
  const LocalDataResult r = exportAllData(f, out.path());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.count, 1);
  ZipReader zip(readAll(r.path));
  QStringList names;
  for (const ZipEntry& e : zip.entries()) names << e.name;
  EXPECT_EQ(names, (QStringList{QStringLiteral("works/书/第1章.md"), QStringLiteral("manifest.json")}));

  // A backup that names a file below the link: skipped as unsafe, the
  // outside folder untouched.
  const QString zipPath = hostileZip(out.path(), {{QStringLiteral("works/外面/secret.txt"), "overwritten"},
                                                  {QStringLiteral("works/外面/new.txt"), "planted"},
                                                  {QStringLiteral("works/书/第1章.md"), "新正文"}});
  const LocalDataResult back = restoreBackup(f, zipPath);
  ASSERT_TRUE(back.ok) << back.message.toStdString();
  EXPECT_EQ(back.count, 1);
  EXPECT_TRUE(back.message.contains(QStringLiteral("跳过 2 条不安全的条目：works/外面/secret.txt、works/外面/new.txt")))
      << back.message.toStdString();
  EXPECT_EQ(readAll(outside.path() + QStringLiteral("/secret.txt")), "not the writer's");
  EXPECT_FALSE(QFileInfo::exists(outside.path() + QStringLiteral("/new.txt")));
  EXPECT_EQ(readAll(f.works + QStringLiteral("/书/第1章.md")), "新正文");
}

TEST(LocalBackup, UnsafeAndUnknownNamesAreSkipped) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataFolders f = foldersIn(home);
  struct Case {
    QString name;
    bool unsafe;
  };
  const QList<Case> cases = {{QStringLiteral("works/../x"), true},      {QStringLiteral("works/C:/x"), true},
                             {QStringLiteral("/works/x"), true},        {QStringLiteral("works/a/../../x"), true},
                             {QStringLiteral("C:x"), true},             {QStringLiteral("works\\..\\y"), true},
                             {QStringLiteral("works/."), false},
                             {QStringLiteral("Works/a.md"), false},     {QStringLiteral("notes.txt"), false},
                             {QStringLiteral("appdata/other.json"), false}};
  QList<QPair<QString, QByteArray>> entries;
  QStringList unsafe;
  for (const Case& c : cases) {
    entries << qMakePair(c.name, QByteArray("x"));
    if (c.unsafe) unsafe << c.name;
  }
  const LocalDataResult r = restoreBackup(f, hostileZip(out.path(), entries));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, QStringLiteral("这个备份里 6 条记录的名字不安全（") + summarizeNames(unsafe) +
                           QStringLiteral("），一条都没有恢复。"));
  EXPECT_TRUE(r.message.contains(QStringLiteral(" 等")));
  EXPECT_FALSE(QFileInfo::exists(home.documents() + QStringLiteral("/x")));
  EXPECT_FALSE(QFileInfo::exists(f.works + QStringLiteral("/a.md")));

  for (const QString& bad : {QStringLiteral("a/../b"), QStringLiteral("x:y"), QStringLiteral("/a"), QString(),
                             QStringLiteral("./."), QStringLiteral("works/a\x01")})
    EXPECT_EQ(safeBackupSegments(bad), std::nullopt) << bad.toStdString();
  EXPECT_EQ(safeBackupSegments(QStringLiteral("a//./b")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(resolveInsideRoot(QStringLiteral("/w"), QStringLiteral(".")), std::nullopt);
  EXPECT_EQ(resolveInsideRoot(QStringLiteral("/w"), QStringLiteral("a/b")), QStringLiteral("/w/a/b"));
}

// A restore lands whole or changes nothing: the move of the third file
// into place fails (the disk refuses it) after two files were moved in,
// and those are taken back: the replaced chapter has its own text again,
// the new file is gone, and no staged file stays.
TEST(LocalBackup, ARestoreThatFailsChangesNoFile) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataFolders f = foldersIn(home);
  writeFile(f.works + QStringLiteral("/书/第1章.md"), "本机的正文");
  const QString longName = QString(80, QChar(0x5B57)) + QStringLiteral(".md");  // 243 bytes of UTF-8
  RestoreOptions o;
  o.beforePlace = [&](const QString& target) {
    if (target.endsWith(longName)) throw LocalDataFailure(QStringLiteral("写不进 ") + target);
  };
  const LocalDataResult r =
      restoreBackup(f,
                    hostileZip(out.path(), {{QStringLiteral("works/书/第1章.md"), "备份里的正文"},
                                            {QStringLiteral("works/书/新的.md"), "新的"},
                                            {QStringLiteral("works/书/") + longName, "写不下"}}),
                    o);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.message.startsWith(QStringLiteral("恢复失败："))) << r.message.toStdString();
  EXPECT_EQ(readAll(f.works + QStringLiteral("/书/第1章.md")), "本机的正文");
  EXPECT_EQ(QDir(f.works + QStringLiteral("/书")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("第1章.md")});
  EXPECT_EQ(QDir(f.works).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("书")});
  // A name that long is a name the folder takes: without the failure it lands.
  const LocalDataResult again = restoreBackup(f, out.path() + QStringLiteral("/hostile.zip"));
  ASSERT_TRUE(again.ok) << again.message.toStdString();
  EXPECT_EQ(readAll(f.works + QStringLiteral("/书/") + longName), "写不下");
}

// Backups made by python3's zipfile to hurt the restore, which inflates
// each entry straight into its staged file: a good entry comes first, so a
// file of it is already on the disk under its temporary name when the bad
// one stops the restore. None of them changes or leaves a file.
TEST(LocalBackup, HostileBackupsChangeNoFile) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataFolders f = foldersIn(home);
  writeFile(f.works + QStringLiteral("/书/第1章.md"), "本机的正文");
  struct Case {
    const char* script;  // writes the archive `out` with ZipFile `z` open
    QString message;     // how the result begins
    QString contains;
  };
  const QList<Case> cases = {
      // Two entries of one name: the second would silently win.
      {"z.writestr('works/书/新的.md', 'new')\nz.writestr('works/书/第1章.md', 'a')\nz.writestr('works/书/第1章.md', 'b')",
       QStringLiteral("恢复失败："), QStringLiteral("File already exists")},
      // A link entry in the chapter's place.
      {"i = zipfile.ZipInfo('works/书/第1章.md'); i.create_system = 3; i.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
       "z.writestr(i, '/etc/passwd')",
       QStringLiteral("这个备份里 1 条记录的名字不安全"), QStringLiteral("works/书/第1章.md")},
      // 64 MB of zeros in 64 KB: stopped at the ratio cap past 1 MB.
      {"z.writestr('works/书/新的.md', 'new')\n"
       "i = zipfile.ZipInfo('works/书/第1章.md'); i.compress_type = zipfile.ZIP_DEFLATED\n"
       "with z.open(i, 'w') as w:\n"
       "    for k in range(64): w.write(bytes(1 << 20))",
       QStringLiteral("恢复失败："), QStringLiteral("太大")},
      // The stored bytes changed after the CRC was taken.
      {"z.writestr('works/书/新的.md', 'new')\nz.writestr('works/书/第1章.md', 'DAMAGED-HERE', zipfile.ZIP_STORED)\n"
       "z.close(); b = open(out, 'rb').read().replace(b'DAMAGED-HERE', b'DAMAGED-HEXE'); open(out, 'wb').write(b)",
       QStringLiteral("恢复失败："), QStringLiteral("损坏")},
  };
  QString script = QStringLiteral("import stat, sys, zipfile\n");
  for (int i = 0; i < cases.size(); ++i)
    script += QStringLiteral("out = sys.argv[1] + '/h%1.zip'\nz = zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED)\n%2\n"
                             "z.close()\n")
                  .arg(i)
                  .arg(QString::fromUtf8(cases[i].script));
  QProcess python;
  python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, out.path()});
  ASSERT_TRUE(python.waitForFinished(120000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  for (int i = 0; i < cases.size(); ++i) {
    const LocalDataResult r = restoreBackup(f, out.path() + QStringLiteral("/h%1.zip").arg(i));
    EXPECT_FALSE(r.ok) << cases[i].script;
    EXPECT_TRUE(r.message.startsWith(cases[i].message) && r.message.contains(cases[i].contains))
        << cases[i].script << " → " << r.message.toStdString();
    EXPECT_EQ(readAll(f.works + QStringLiteral("/书/第1章.md")), "本机的正文") << cases[i].script;
    EXPECT_EQ(QDir(f.works + QStringLiteral("/书")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("第1章.md")})
        << cases[i].script;
  }
}

// A backup that cannot be read says so and changes nothing.
TEST(LocalBackup, AMissingOrForeignBackupFileIsRefused) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataFolders f = foldersIn(home);
  writeFile(out.path() + QStringLiteral("/not.zip"), "PK\x03\x04 cut short");
  EXPECT_TRUE(restoreBackup(f, out.path() + QStringLiteral("/gone.zip"))
                  .message.startsWith(QStringLiteral("恢复失败：备份文件打不开（")));
  EXPECT_TRUE(restoreBackup(f, out.path() + QStringLiteral("/not.zip"))
                  .message.startsWith(QStringLiteral("恢复失败：不是有效的 ZIP 文件")));
  EXPECT_FALSE(QFileInfo::exists(f.works));
}

// The chapter grows between the listing and its read (libzip's own file
// source would keep the length it saw at the add and cut the chapter).
TEST(LocalBackup, AChapterGrowingDuringTheBackupIsStoredWhole) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataFolders f = foldersIn(home);
  const QString chapter = f.works + QStringLiteral("/书/第1章.md");
  writeFile(chapter, "开头");
  BackupOptions o;
  o.beforeRead = [&](const QString& path) {
    if (path != chapter) return;
    QFile grow(chapter);
    ASSERT_TRUE(grow.open(QIODevice::Append));
    grow.write(QByteArray("，然后写了很多很多。").repeated(5000));
  };
  const LocalDataResult r = exportAllData(f, out.path(), o);
  ASSERT_TRUE(r.ok) << r.message.toStdString();
  ZipReader zip(readAll(r.path));
  EXPECT_EQ(zip.read(QStringLiteral("works/书/第1章.md")), readAll(chapter));
}

// A file that vanished before its read fails the export: no partial
// archive appears, and an older backup of the same name stays whole.
TEST(LocalBackup, AFailedExportLeavesTheOlderBackupWhole) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataFolders f = foldersIn(home);
  writeFile(f.works + QStringLiteral("/书/第1章.md"), "正文");
  BackupOptions o;
  o.now = QDateTime(QDate(2026, 3, 7), QTime(9, 15));
  const LocalDataResult good = exportAllData(f, out.path(), o);
  ASSERT_TRUE(good.ok);
  const QByteArray before = readAll(good.path);
  writeFile(f.works + QStringLiteral("/书/第2章.md"), "会被删掉");
  o.beforeRead = [&](const QString& path) {
    if (path.endsWith(QStringLiteral("第2章.md"))) QFile::remove(path);
  };
  const LocalDataResult bad = exportAllData(f, out.path(), o);
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.message.startsWith(QStringLiteral("导出失败："))) << bad.message.toStdString();
  EXPECT_EQ(readAll(good.path), before);
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(good.path).fileName()});
}

TEST(DataReset, DeletesSettingsConversationsAndSkillsButNeverFollowsALink) {
  {
    TempHome fresh;
    const LocalDataResult r = resetLocalData(foldersIn(fresh));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("没有需要清理的数据"));
  }
  TempHome home;
  QTemporaryDir elsewhere;
  const LocalDataFolders f = foldersIn(home);
  writeFile(f.settingsFile, "{}");
  writeFile(f.conversationsFile(), "{}");
  writeFile(f.memosFile(), "{}");
  writeFile(f.works + QStringLiteral("/书/第1章.md"), "正文");
  writeFile(f.skills + QStringLiteral("/润色/SKILL.md"), "x");
  writeFile(f.skills + QStringLiteral("/.润色.staging/SKILL.md"), "x");
  // The writer may point the skills folder at one holding other things:
  // what is no skill stays.
  writeFile(f.skills + QStringLiteral("/notes.txt"), "mine");
  writeFile(f.skills + QStringLiteral("/作品/第1章.md"), "正文");
  writeFile(elsewhere.path() + QStringLiteral("/linked-skill/SKILL.md"), "kept");
  ASSERT_TRUE(QFile::link(elsewhere.path() + QStringLiteral("/linked-skill"), f.skills + QStringLiteral("/链接的")));
  const LocalDataResult r = resetLocalData(f);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, QStringLiteral("已清除：软件配置、聊天记录、用户 skill"));
  EXPECT_FALSE(QFileInfo::exists(f.settingsFile));
  EXPECT_FALSE(QFileInfo::exists(f.conversationsFile()));
  EXPECT_TRUE(QFileInfo(f.skills).isDir());
  EXPECT_EQ(QDir(f.skills).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
            (QStringList{QStringLiteral("notes.txt"), QStringLiteral("作品")}));
  EXPECT_EQ(readAll(f.skills + QStringLiteral("/notes.txt")), "mine");
  EXPECT_EQ(readAll(f.skills + QStringLiteral("/作品/第1章.md")), "正文");
  EXPECT_EQ(readAll(elsewhere.path() + QStringLiteral("/linked-skill/SKILL.md")), "kept");
  EXPECT_EQ(readAll(f.memosFile()), "{}");
  EXPECT_EQ(readAll(f.works + QStringLiteral("/书/第1章.md")), "正文");
  // An empty skills folder still counts.
  EXPECT_EQ(resetLocalData(f).message, QStringLiteral("已清除：用户 skill"));
}

namespace {

struct MoveRig {
  TempHome home;
  QString old = home.root() + QStringLiteral("/旧");
  QTemporaryDir outside;
  MoveRig() {
    writeFile(old + QStringLiteral("/长夜/章节内容/第1章.md"), "正文");
    writeFile(old + QStringLiteral("/长夜/.pendraleth/a.json"), "{}");
    writeFile(old + QStringLiteral("/散页.md"), "散");
    writeFile(outside.path() + QStringLiteral("/big/data.bin"), "outside content");
    QFile::link(outside.path() + QStringLiteral("/big"), old + QStringLiteral("/外链"));
    QFile::link(outside.path() + QStringLiteral("/big"), old + QStringLiteral("/长夜/里面的链接"));
  }
  void expectMovedTo(const QString& to) const {
    EXPECT_EQ(readAll(to + QStringLiteral("/长夜/章节内容/第1章.md")), "正文");
    EXPECT_EQ(readAll(to + QStringLiteral("/散页.md")), "散");
    // Links arrive as links to the same place; what they point to stays
    // where it was, one copy.
    EXPECT_TRUE(isLink(to + QStringLiteral("/外链")));
    EXPECT_TRUE(isLink(to + QStringLiteral("/长夜/里面的链接")));
    EXPECT_EQ(QFile::symLinkTarget(to + QStringLiteral("/外链")), outside.path() + QStringLiteral("/big"));
    EXPECT_EQ(readAll(outside.path() + QStringLiteral("/big/data.bin")), "outside content");
    EXPECT_TRUE(QDir(old).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
  }
};

}  // namespace

TEST(FolderMove, AcrossFileSystemsEntriesAreCopiedAndLinksRecreated) {
  // A real second file system when the machine has one (/dev/shm is a
  // tmpfs), and always the same through an injected EXDEV.
  struct stat here, shm;
  const bool tmpfs = ::stat("/dev/shm", &shm) == 0 && ::stat(QFile::encodeName(QDir::tempPath()).constData(), &here) == 0 &&
                     here.st_dev != shm.st_dev && QFileInfo(QStringLiteral("/dev/shm")).isWritable();
  for (const bool injected : {false, true}) {
    if (!injected && !tmpfs) continue;
    SCOPED_TRACE(injected ? "injected EXDEV" : "tmpfs");
    MoveRig rig;
    QTemporaryDir shmDir(QStringLiteral("/dev/shm/pnd-move-XXXXXX"));
    const QString to = injected ? rig.home.root() + QStringLiteral("/新") : shmDir.path() + QStringLiteral("/新");
    int renames = 0;
    EntryRename exdev = [&](const QString&, const QString&) {
      ++renames;
      return std::make_error_code(std::errc::cross_device_link);
    };
    QList<QPair<int, int>> progress;
    const MigrationResult r = moveFolderContents(rig.old, to, false,
                                                 [&](int h, int t) { progress << qMakePair(h, t); },
                                                 injected ? exdev : EntryRename{});
    EXPECT_EQ(r.moved, 3);
    EXPECT_EQ(r.failed, 0) << r.firstError.value_or(QString()).toStdString();
    EXPECT_EQ(r.report(), QStringLiteral("迁移完成：3 项已搬到新目录"));
    EXPECT_EQ(progress, (QList<QPair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    if (injected) {
      EXPECT_EQ(renames, 3);
    }
    rig.expectMovedTo(to);
  }
}

TEST(FolderMove, NamesDifferingInCaseAreDifferentFolders) {
  MoveRig rig;
  const QString upper = rig.home.root() + QStringLiteral("/Works");
  const QString lower = rig.home.root() + QStringLiteral("/works");
  EXPECT_FALSE(isSameFolder(upper, lower));
  EXPECT_TRUE(isSameFolder(upper, upper + QStringLiteral("/")));
  EXPECT_FALSE(isSameOrInsideFolder(lower + QStringLiteral("/a"), upper));
  EXPECT_TRUE(isSameOrInsideFolder(upper + QStringLiteral("/a"), upper));
  EXPECT_FALSE(isSameOrInsideFolder(upper + QStringLiteral("x"), upper));
  // A move into a folder that differs only in case really moves.
  writeFile(upper + QStringLiteral("/a.md"), "A");
  const MigrationResult again = moveFolderContents(upper, lower, false);
  EXPECT_EQ(again.moved, 1);
  EXPECT_EQ(readAll(lower + QStringLiteral("/a.md")), "A");
}

TEST(FolderMove, ReportsWhatItSkippedAndWhatFailed) {
  MoveRig rig;
  const QString to = rig.home.root() + QStringLiteral("/新");
  writeFile(to + QStringLiteral("/散页.md"), "新目录里的");
  QDir().mkpath(to + QStringLiteral("/长夜"));
  const MigrationResult r = moveFolderContents(rig.old, to, false);
  EXPECT_EQ(r.report(), QStringLiteral("迁移完成：1 项已搬到新目录，2 项没搬（新目录里已有同名，原样留在旧目录）"));
  EXPECT_EQ(readAll(to + QStringLiteral("/散页.md")), "新目录里的");
  EXPECT_EQ(readAll(rig.old + QStringLiteral("/散页.md")), "散");

  EXPECT_EQ(moveFolderContents(rig.home.root() + QStringLiteral("/没有"), to, false).report(),
            QStringLiteral("迁移完成：旧目录里没有东西要搬"));
  // The default folder inside the custom one: that entry stays.
  const QString custom = rig.home.root() + QStringLiteral("/自定义");
  writeFile(custom + QStringLiteral("/Documents/x.md"), "x");
  writeFile(custom + QStringLiteral("/书.md"), "书");
  const MigrationResult back = moveFolderContents(custom, custom + QStringLiteral("/Documents/Pendraleth"), false);
  EXPECT_EQ(back.moved, 1);
  EXPECT_EQ(back.skipped, 1);
  // A new folder that cannot be made.
  writeFile(rig.home.root() + QStringLiteral("/文件"), "a file");
  const MigrationResult blocked = moveFolderContents(to, rig.home.root() + QStringLiteral("/文件/新"), false);
  EXPECT_EQ(blocked.failed, 1);
  EXPECT_TRUE(blocked.report().startsWith(QStringLiteral("迁移完成：1 项失败。第一条失败：新目录建不出来（")))
      << blocked.report().toStdString();

  EXPECT_TRUE(probeFolderWritable(rig.home.root() + QStringLiteral("/探/新")));
  EXPECT_FALSE(QFileInfo::exists(rig.home.root() + QStringLiteral("/探/新/.pnd_write_test")));
  EXPECT_FALSE(probeFolderWritable(rig.home.root() + QStringLiteral("/文件/x")));
}

}  // namespace local_data_test

namespace local_data_test {
namespace {

// One valid file for each store a full backup holds.
QByteArray storeBytes(const QString& entry) {
  const QString name = entry.section(u'/', -1);
  if (name == QStringLiteral("ai_conversations.json")) return R"({"conversations":[{"id":"c1","title":"第一次"}]})";
  if (name == QStringLiteral("memos.json")) return R"({"groups":[],"cards":[{"id":"m1","content":"记一笔"}]})";
  if (name == QStringLiteral("world_chat.json")) return R"({"version":1,"lines":[{"id":"w1","title":"雨夜"}]})";
  if (name == QStringLiteral("world_prefs.json")) return R"({"historyRows":7,"savesCache":[{"id":"s1","name":"存档一"}]})";
  if (name == QStringLiteral("idea_history.json")) return R"({"version":1,"entries":[{"id":"i1","content":"一个点子"}]})";
  return R"({"version":1,"entries":[{"id":"b1","blurbs":[{"style":"短","text":"一句简介"}]}]})";
}

// Every store the writer fills goes into the full backup, the manifest
// names them, and a second home gets each back, listed as rewritten so
// the running stores read it again.
TEST(LocalBackup, AFullBackupHoldsEveryStore) {
  QTemporaryDir out;
  TempHome first;
  const LocalDataFolders f = foldersIn(first);
  const QList<AppDataFile> stores = f.appDataFiles();
  ASSERT_EQ(stores.size(), 6);
  for (const AppDataFile& s : stores) writeFile(s.path, storeBytes(s.entry));
  const LocalDataResult r = exportAllData(f, out.path());
  ASSERT_TRUE(r.ok) << r.message.toStdString();
  EXPECT_EQ(r.count, 6);
  ZipReader zip(readAll(r.path));
  const std::optional<Json> manifest = parseJson(*zip.read(QStringLiteral("manifest.json")));
  ASSERT_TRUE(manifest);
  QStringList listed;
  for (const Json& e : (*manifest)["appData"]) listed << QString::fromStdString(e.get<std::string>());
  for (const AppDataFile& s : stores) {
    EXPECT_TRUE(listed.contains(s.entry)) << s.entry.toStdString();
    EXPECT_TRUE(zip.hasFile(s.entry)) << s.entry.toStdString();
  }
  EXPECT_TRUE(QString::fromStdString((*manifest)["contains"].dump()).contains(QStringLiteral("世界线")));

  TempHome second;
  const LocalDataFolders g = foldersIn(second);
  const LocalDataResult back = restoreBackup(g, r.path);
  ASSERT_TRUE(back.ok) << back.message.toStdString();
  QStringList expected;
  for (const AppDataFile& s : g.appDataFiles()) {
    EXPECT_EQ(readAll(s.path), storeBytes(s.entry)) << s.entry.toStdString();
    expected << s.path;
  }
  EXPECT_EQ(back.rewritten, expected);
}

// A backup made before the world and history stores were in it (only the
// conversations and memos, a manifest without "appData") still restores,
// and leaves the stores it does not hold as they are.
TEST(LocalBackup, AnOlderBackupWithoutTheNewStoresStillRestores) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataFolders f = foldersIn(home);
  const QString world = f.supportFolder + QStringLiteral("/world_chat.json");
  writeFile(world, R"({"version":1,"lines":[]})");
  const LocalDataResult r = restoreBackup(
      f, hostileZip(out.path(), {{QStringLiteral("works/旧书/第1章.md"), "旧的正文"},
                                 {QStringLiteral("appdata/memos.json"), R"({"groups":[],"cards":[]})"},
                                 {QStringLiteral("appdata/ai_conversations.json"), R"({"conversations":[]})"},
                                 {QStringLiteral("manifest.json"),
                                  R"({"app":"Pendraleth","kind":"pendraleth-backup","version":1,"contains":["备忘录","会话记录"]})"}}));
  ASSERT_TRUE(r.ok) << r.message.toStdString();
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(readAll(f.works + QStringLiteral("/旧书/第1章.md")), "旧的正文");
  EXPECT_EQ(readAll(f.memosFile()), R"({"groups":[],"cards":[]})");
  EXPECT_EQ(readAll(world), R"({"version":1,"lines":[]})");
  EXPECT_EQ(r.rewritten, (QStringList{f.memosFile(), f.conversationsFile()}));
}

// A store file in a backup that its store would not read (not JSON, not
// UTF-8, nested past the reader's depth, the wrong shape) replaces nothing
// and is named; one that it would read replaces the writer's, which is
// kept beside it.
TEST(LocalBackup, StoreFilesTheirStoreWouldNotReadReplaceNothing) {
  QTemporaryDir out;
  const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
  const QList<QPair<QString, QByteArray>> refused = {
      {QStringLiteral("appdata/memos.json"), "this is not json"},
      {QStringLiteral("appdata/memos.json"), deep},
      {QStringLiteral("appdata/memos.json"), R"({"groups":{},"cards":[]})"},
      {QStringLiteral("appdata/ai_conversations.json"), "[1,2,3]"},
      {QStringLiteral("appdata/ai_conversations.json"), "{\"conversations\":[\"\xc4\xe3\xba\xc3\"]}"},
      {QStringLiteral("appdata/world_chat.json"), R"({"lines":[)"},
      {QStringLiteral("appdata/idea_history.json"), R"({"entries":"no"})"},
  };
  for (const auto& [entry, bytes] : refused) {
    TempHome home;
    const LocalDataFolders f = foldersIn(home);
    QString path;
    for (const AppDataFile& s : f.appDataFiles())
      if (s.entry == entry) path = s.path;
    ASSERT_FALSE(path.isEmpty());
    writeFile(path, storeBytes(entry));
    const LocalDataResult r = restoreBackup(
        f, hostileZip(out.path(), {{QStringLiteral("works/书/第1章.md"), "正文"}, {entry, bytes}}));
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.count, 1) << entry.toStdString();
    EXPECT_TRUE(r.message.contains(QStringLiteral("1 个数据文件读不出来，没有恢复，现有的保持原样：") + entry.section(u'/', -1)))
        << r.message.toStdString();
    EXPECT_EQ(readAll(path), storeBytes(entry)) << entry.toStdString();
    EXPECT_TRUE(r.rewritten.isEmpty());
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList({QFileInfo(path).fileName() + QStringLiteral(".*")}, QDir::Files),
              QStringList())
        << entry.toStdString();
  }
  // A readable one replaces the writer's file, kept aside first.
  TempHome home;
  const LocalDataFolders f = foldersIn(home);
  writeFile(f.memosFile(), storeBytes(QStringLiteral("memos.json")));
  const LocalDataResult r =
      restoreBackup(f, hostileZip(out.path(), {{QStringLiteral("appdata/memos.json"), R"({"groups":[],"cards":[]})"}}));
  ASSERT_TRUE(r.ok) << r.message.toStdString();
  EXPECT_EQ(readAll(f.memosFile()), R"({"groups":[],"cards":[]})");
  const QStringList aside = QDir(f.supportFolder).entryList({QStringLiteral("memos.json.before-restore-*")}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(readAll(f.supportFolder + u'/' + aside[0]), storeBytes(QStringLiteral("memos.json")));
  EXPECT_TRUE(r.message.contains(aside[0])) << r.message.toStdString();
}

// Backups that fail part-way or are refused change nothing: a file where
// another entry needs a folder is skipped rather than failing after the
// others landed; a refused archive leaves no novel folder (nor works
// folder) it would have made; a failure while moving in takes back what
// had moved; a long outside name is quoted short.
TEST(LocalBackup, ARestoreLandsWholeOrChangesNothing) {
  QTemporaryDir out;
  {
    TempHome home;
    const LocalDataFolders f = foldersIn(home);
    writeFile(f.works + QStringLiteral("/书/第1章.md"), "本机的正文");
    const LocalDataResult r = restoreBackup(
        f, hostileZip(out.path(), {{QStringLiteral("works/书/第1章.md"), "备份的正文"},
                                   {QStringLiteral("works/书/x"), "一个文件"},
                                   {QStringLiteral("works/书/x/y.md"), "要 x 是文件夹"}}));
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.count, 2);
    EXPECT_TRUE(r.message.contains(QStringLiteral("跳过 1 条不安全的条目：works/书/x/y.md"))) << r.message.toStdString();
    EXPECT_EQ(readAll(f.works + QStringLiteral("/书/第1章.md")), "备份的正文");
    EXPECT_EQ(readAll(f.works + QStringLiteral("/书/x")), "一个文件");
  }
  {
    // 20 MB of zeros after a good entry: refused by ratio, nothing made.
    TempHome home;
    const LocalDataFolders f = foldersIn(home);
    const QString bomb = out.path() + QStringLiteral("/bomb.zip");
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                 "z.writestr('works/新书/第1章.md', '正文')\nz.writestr('works/新书/第2章.md', bytes(20 << 20))\n"
                                 "z.close()\n"),
                  bomb});
    ASSERT_TRUE(python.waitForFinished(60000));
    const LocalDataResult r = restoreBackup(f, bomb);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.contains(QStringLiteral("太大"))) << r.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(f.works + QStringLiteral("/新书")));
    EXPECT_FALSE(QFileInfo::exists(f.works));
  }
  {
    // The second file's move fails: the first is taken back.
    TempHome home;
    const LocalDataFolders f = foldersIn(home);
    writeFile(f.works + QStringLiteral("/书/第1章.md"), "本机的正文");
    writeFile(f.memosFile(), storeBytes(QStringLiteral("memos.json")));
    RestoreOptions o;
    int placed = 0;
    o.beforePlace = [&](const QString&) {
      if (++placed == 3) throw LocalDataFailure(QStringLiteral("磁盘满了"));
    };
    const LocalDataResult r = restoreBackup(
        f,
        hostileZip(out.path(), {{QStringLiteral("works/书/第1章.md"), "备份的正文"},
                                {QStringLiteral("appdata/memos.json"), R"({"groups":[],"cards":[]})"},
                                {QStringLiteral("works/新书/章节内容/第1章.md"), "新书"}}),
        o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("恢复失败：磁盘满了。什么都没有改动。"));
    EXPECT_EQ(readAll(f.works + QStringLiteral("/书/第1章.md")), "本机的正文");
    EXPECT_EQ(readAll(f.memosFile()), storeBytes(QStringLiteral("memos.json")));
    EXPECT_FALSE(QFileInfo::exists(f.works + QStringLiteral("/新书")));
    EXPECT_EQ(QDir(f.works).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("书")});
    EXPECT_EQ(QDir(f.supportFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("memos.json")});
  }
  {
    TempHome home;
    const QString name = QStringLiteral("works/../") + QString(15000, u'长');
    const LocalDataResult r = restoreBackup(foldersIn(home), hostileZip(out.path(), {{name, "x"}}));
    EXPECT_FALSE(r.ok);
    EXPECT_LT(r.message.size(), 200) << r.message.size();
    EXPECT_TRUE(r.message.contains(QStringLiteral("…")));
  }
}

}  // namespace
}  // namespace local_data_test
