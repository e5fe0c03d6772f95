// The records a start repairs from are input like any other file: a record
// that a restore of this program did not write, or one that names a path
// outside the places a restore puts files, changes nothing anywhere; a
// roll-back that cannot put a text back never throws it away; a torn record
// still gives the writer's texts back; two records are undone newest first.
// And no backup, package or archive brings such a record in.
#include "transfer/interrupted_work.h"
#include "transfer/local_backup.h"
#include "transfer/project_package.h"
#include "transfer/zip_writer.h"

#include "restore_homes.h"
#include "temp_home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace restore_record_input_test {

using namespace pnd;
using namespace pnd::test;

namespace {

using namespace pnd::test::restore_homes;

// Every file and link below `root` (links as their target text, never
// followed), but for the paths that start with one in `skip`.
QMap<QString, QByteArray> everything(const QString& root, const QStringList& skip) {
  QMap<QString, QByteArray> out;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    bool skipped = false;
    for (const QString& s : skip)
      if (path.startsWith(s)) skipped = true;
    if (skipped) continue;
    const QFileInfo info(path);
    if (info.isSymLink()) out.insert(path, "link:" + info.symLinkTarget().toUtf8());
    else if (info.isFile()) out.insert(path, bytesOf(path));
    else out.insert(path, "folder");
  }
  return out;
}


QString chapterPath(const LocalDataFolders& f, int n) { return f.works + QStringLiteral("/长夜/章节内容/第%1章.md").arg(n); }
QByteArray backupText(int n) { return QStringLiteral("备份里的第%1章").arg(n).toUtf8(); }
QByteArray writerText(int n) { return QStringLiteral("作者后来改过的第%1章").arg(n).toUtf8(); }

// A backup of eight chapters, the writer's later texts in their place, and
// a restore of it killed before the fifth chapter's second move.
void restoreKilledAtTheFifth(const LocalDataFolders& f, const QString& out) {
  for (int n = 1; n <= 8; ++n) put(chapterPath(f, n), backupText(n));
  const LocalDataResult backup = exportAllData(f, out);
  ASSERT_TRUE(backup.ok);
  for (int n = 1; n <= 8; ++n) put(chapterPath(f, n), writerText(n));
  ASSERT_TRUE(killedInChild([&] {
    RestoreOptions o;
    int placed = 0;
    o.beforePlace = [&](const QString&) {
      if (++placed == 5) dieNow();
    };
    restoreBackup(f, backup.path, o);
  }));
}

// Every place below `root`, outside hidden folders, whose bytes are `bytes`.
QStringList visibleHolding(const QString& root, const QByteArray& bytes) {
  QStringList found;
  QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.mid(root.size()).contains(QStringLiteral("/."))) continue;
    if (bytesOf(path) == bytes) found << path;
  }
  return found;
}

}  // namespace

// A record in a restore's staging folder that names a place outside what a
// restore touches (absolute, climbing out, through a link, another novel as
// its staging, another novel's chapter as its own file), or that no restore
// of this program noted: the start changes nothing anywhere, keeps the
// record, and tells the writer once.
TEST(RestoreRecord, ARecordNamingAPlaceOutsideChangesNothingAnywhere) {
  struct Case {
    const char* name;
    // Fills the record's one move and its staging list; `record` is the
    // record's folder, `outside` a folder outside every root.
    std::function<void(RestoreJournal&, const LocalDataFolders&, const QString& record, const QString& outside)> fill;
    bool noted = true;
  };
  const auto move = [](const QString& target, const QString& staged, const QString& aside) {
    RestoreMove m;
    m.target = target;
    m.staged = staged;
    m.aside = aside;
    return m;
  };
  const Case cases[] = {
      {"a target outside every root, absolute",
       [&](RestoreJournal& j, const LocalDataFolders&, const QString& record, const QString& outside) {
         j.moves << move(outside + QStringLiteral("/私人日记.txt"), record + QStringLiteral("/0.part"), QString());
       }},
      {"a target that climbs out",
       [&](RestoreJournal& j, const LocalDataFolders& f, const QString& record, const QString&) {
         j.moves << move(f.works + QStringLiteral("/长夜/../../../别处/私人日记.txt"), record + QStringLiteral("/0.part"), QString());
       }},
      {"a target reached through a link",
       [&](RestoreJournal& j, const LocalDataFolders& f, const QString& record, const QString&) {
         j.moves << move(f.works + QStringLiteral("/链接/私人日记.txt"), record + QStringLiteral("/0.part"), QString());
       }},
      {"another novel's chapter as its aside file",
       [&](RestoreJournal& j, const LocalDataFolders& f, const QString& record, const QString&) {
         j.moves << move(f.works + QStringLiteral("/旧书/第1章.md"), record + QStringLiteral("/0.part"),
                         f.works + QStringLiteral("/长夜/章节内容/第1章.md"));
       }},
      {"a staged file outside its folder",
       [&](RestoreJournal& j, const LocalDataFolders& f, const QString&, const QString& outside) {
         j.moves << move(f.works + QStringLiteral("/旧书/第1章.md"), outside + QStringLiteral("/私人日记.txt"), QString());
       }},
      {"another novel as a staging folder",
       [&](RestoreJournal& j, const LocalDataFolders& f, const QString& record, const QString&) {
         j.stagingFolders << f.works + QStringLiteral("/长夜");
         j.moves << move(f.works + QStringLiteral("/旧书/新章.md"), record + QStringLiteral("/0.part"), QString());
       }},
      {"a novel named like staging as a staging folder",
       [&](RestoreJournal& j, const LocalDataFolders& f, const QString& record, const QString&) {
         j.stagingFolders << f.works + QStringLiteral("/.pendraleth-restore-书");
         j.moves << move(f.works + QStringLiteral("/旧书/新章.md"), record + QStringLiteral("/0.part"), QString());
       }},
      {"a record no restore of this program noted",
       [&](RestoreJournal& j, const LocalDataFolders& f, const QString& record, const QString&) {
         j.moves << move(f.works + QStringLiteral("/长夜/章节内容/第1章.md"), record + QStringLiteral("/0.part"), QString());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const LocalDataFolders f = homeFolders(home);
    const QString outside = home.home() + QStringLiteral("/别处");
    put(outside + QStringLiteral("/私人日记.txt"), "谁也不该动的日记");
    put(f.works + QStringLiteral("/长夜/章节内容/第1章.md"), "长夜的第一章");
    put(f.works + QStringLiteral("/旧书/第1章.md"), "旧书的第一章");
    put(f.works + QStringLiteral("/.pendraleth-restore-书/第1章.md"), "一本名字像临时文件夹的书");
    QDir().mkpath(f.skills);
    QDir().mkpath(f.dataFolder);
    ASSERT_TRUE(QFile::link(outside, f.works + QStringLiteral("/链接")));
    const QString record = f.works + QStringLiteral("/.pendraleth-restore-planted");
    QDir().mkpath(record);
    RestoreJournal j;
    j.stagingFolders << record;
    c.fill(j, f, record, outside);
    ASSERT_EQ(writeRestoreJournal(record + QStringLiteral("/journal.json"), j), std::nullopt);
    if (c.noted) {
      ASSERT_TRUE(noteStagingFolder(f.supportFolder, record));
    }
    const QStringList skip = {record, stagingPlacesFile(f.supportFolder)};
    const QMap<QString, QByteArray> before = everything(home.root(), skip);

    const QStringList lines = recoverInterruptedWork(f);
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("上次恢复留下的记录不对劲，没有照着做："))) << lines.first().toStdString();
    EXPECT_EQ(everything(home.root(), skip), before);
    // Kept where it was, and named once.
    const QStringList kept = QDir(record).entryList({QStringLiteral("journal.json*")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(kept.size(), 1);
    // The line names the record where it is now.
    EXPECT_TRUE(lines.first().contains(QStringLiteral("记录原样留在 ") + record + u'/' + kept.first() + u'。'))
        << lines.first().toStdString();
    EXPECT_EQ(recoverInterruptedWork(f), QStringList());
    EXPECT_EQ(everything(home.root(), skip), before);
  }
}

// A restore killed halfway, and the novel renamed or deleted before the next
// start: the texts that cannot take their old place go to a visible folder
// ("恢复前的文件"), never away with the staging, and the line says how many
// and where.
TEST(RestoreRecord, TextsThatCannotGoBackLandInAVisibleFolder) {
  struct Case {
    const char* name;
    bool deleted;
  };
  for (const Case& c : {Case{"novel renamed", false}, Case{"novel deleted", true}}) {
    SCOPED_TRACE(c.name);
    TempHome home;
    QTemporaryDir out;
    const LocalDataFolders f = homeFolders(home);
    restoreKilledAtTheFifth(f, out.path());
    const QString novel = f.works + QStringLiteral("/长夜");
    const bool changed = c.deleted ? QDir(novel).removeRecursively() : QDir().rename(novel, f.works + QStringLiteral("/长夜（改名）"));
    ASSERT_TRUE(changed);

    const QStringList lines = recoverInterruptedWork(f);
    ASSERT_EQ(lines.size(), 1);
    const QString visible = f.works + QStringLiteral("/恢复前的文件");
    EXPECT_TRUE(lines.first().contains(QStringLiteral("5 个文件放不回原处，放进了 "))) << lines.first().toStdString();
    EXPECT_TRUE(lines.first().contains(visible)) << lines.first().toStdString();
    // The five texts moved aside before the kill, each under its own path.
    for (int n = 1; n <= 5; ++n)
      EXPECT_EQ(bytesOf(visible + QStringLiteral("/长夜/章节内容/第%1章.md").arg(n)), writerText(n))
          << n << everything(f.works, {}).keys().join(u' ').toStdString();
    EXPECT_EQ(recoverInterruptedWork(f), QStringList());
  }
}

// A record cut in half (a power cut while it was written): the start still
// puts back what it can read, moves every other text of the writer's it
// holds to the visible folder, and says so; no text is left hidden.
TEST(RestoreRecord, ATornRecordStillGivesEveryTextBack) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataFolders f = homeFolders(home);
  restoreKilledAtTheFifth(f, out.path());
  QStringList records;
  QDirIterator it(f.works, {QStringLiteral("journal.json")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) records << it.next();
  ASSERT_EQ(records.size(), 1);
  QByteArray whole = bytesOf(records.first());
  whole.truncate(whole.size() / 2);
  put(records.first(), whole);

  const QStringList lines = recoverInterruptedWork(f);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines.first().startsWith(QStringLiteral("上次恢复的记录读不完整："))) << lines.first().toStdString();
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(visibleHolding(f.works, writerText(n)).size(), 1) << n;
  // The ones the half record names are back in their place.
  EXPECT_EQ(bytesOf(chapterPath(f, 1)), writerText(1));
  EXPECT_TRUE(lines.first().contains(QStringLiteral("放回恢复前的样子"))) << lines.first().toStdString();
  // Said once.
  EXPECT_EQ(recoverInterruptedWork(f), QStringList());
}

// Two records over the same chapter (an older run's roll-back kept for
// later, a newer run killed after it): undone newest first, whatever order
// their random names give, so the writer's own text ends in its place.
TEST(RestoreRecord, TwoRecordsAreUndoneNewestFirst) {
  struct Case {
    const char* older;
    const char* newer;
  };
  for (const Case& c : {Case{"a", "b"}, Case{"b", "a"}}) {
    SCOPED_TRACE(c.older);
    TempHome home;
    const LocalDataFolders f = homeFolders(home);
    const QString chapter = f.works + QStringLiteral("/长夜/章节内容/第1章.md");
    const QString olderFolder = f.works + QStringLiteral("/.pendraleth-restore-") + QLatin1String(c.older);
    const QString newerFolder = f.works + QStringLiteral("/.pendraleth-restore-") + QLatin1String(c.newer);
    // The older run put the writer's text aside and its own in; the newer
    // put that aside and its own in.
    put(olderFolder + QStringLiteral("/0.part.replaced"), "作者自己的第一章");
    put(newerFolder + QStringLiteral("/0.part.replaced"), "较早那次恢复带来的第一章");
    put(chapter, "较晚那次恢复带来的第一章");
    const auto record = [&](const QString& folder, qint64 at) {
      RestoreJournal j;
      j.startedAt = at;
      j.stagingFolders << folder;
      RestoreMove m;
      m.target = chapter;
      m.staged = folder + QStringLiteral("/0.part");
      m.aside = m.staged + QStringLiteral(".replaced");
      j.moves << m;
      ASSERT_EQ(writeRestoreJournal(folder + QStringLiteral("/journal.json"), j), std::nullopt);
      ASSERT_TRUE(noteStagingFolder(f.supportFolder, folder));
    };
    record(olderFolder, 1'700'000'000'000);
    record(newerFolder, 1'700'000'100'000);

    const QStringList lines = recoverInterruptedWork(f);
    EXPECT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_EQ(bytesOf(chapter), QStringLiteral("作者自己的第一章").toUtf8());
  }
}

// A backup that carries a record or a folder in a staging form (under the
// works or the skills folder, or a novel of that name): those entries are
// skipped and counted, never written, and the next start finds nothing to
// act on.
TEST(RestoreRecord, ABackupCarryingARecordRestoresNoneOfIt) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataFolders f = homeFolders(home);
  put(f.works + QStringLiteral("/旧书/第1章.md"), "旧书的第一章");
  RestoreJournal j;
  RestoreMove m;
  m.target = f.works + QStringLiteral("/旧书/第1章.md");
  m.staged = f.works + QStringLiteral("/.pendraleth-restore-x/0.part");
  j.moves << m;
  j.stagingFolders << f.works + QStringLiteral("/.pendraleth-restore-x");
  const QString recordFile = out.path() + QStringLiteral("/journal.json");
  ASSERT_EQ(writeRestoreJournal(recordFile, j), std::nullopt);
  const QByteArray record = bytesOf(recordFile);
  const QString backup = out.path() + QStringLiteral("/带记录的备份.zip");
  ASSERT_EQ(writeZipFile(backup, {{QStringLiteral("works/.pendraleth-restore-x/journal.json"), record},
                                  {QStringLiteral("works/.pendraleth-restore-x/0.part"), "x"},
                                  {QStringLiteral("skills/.pendraleth-restore-y/journal.json"), record},
                                  {QStringLiteral("works/.x.importing-0a/第1章.md"), "像临时文件夹的书"},
                                  {QStringLiteral("works/长夜/.y.importing-1/a.md"), "像临时文件夹"},
                                  {QStringLiteral("works/长夜/章节内容/第1章.md"), "长夜的第一章"},
                                  {QStringLiteral("manifest.json"), "{}"}}),
            std::nullopt);
  const LocalDataResult r = restoreBackup(f, backup);
  ASSERT_TRUE(r.ok) << r.message.toStdString();
  EXPECT_TRUE(r.message.startsWith(QStringLiteral("已恢复 1 个文件"))) << r.message.toStdString();
  EXPECT_TRUE(r.message.contains(QStringLiteral("跳过 5 条不安全的条目"))) << r.message.toStdString();
  EXPECT_FALSE(QFileInfo::exists(f.works + QStringLiteral("/.pendraleth-restore-x")));
  EXPECT_FALSE(QFileInfo::exists(f.skills + QStringLiteral("/.pendraleth-restore-y")));
  EXPECT_FALSE(QFileInfo::exists(f.works + QStringLiteral("/.x.importing-0a")));
  EXPECT_EQ(recoverInterruptedWork(f), QStringList());
  EXPECT_EQ(bytesOf(f.works + QStringLiteral("/旧书/第1章.md")), QStringLiteral("旧书的第一章").toUtf8());
}

// A package import never names a novel's folder in a hidden or staging
// form; what a start would take for its own is refused before anything is
// written.
TEST(RestoreRecord, APackageIsNeverImportedUnderAStagingName) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataFolders f = homeFolders(home);
  put(f.works + QStringLiteral("/长夜/章节内容/第1章.md"), "长夜的第一章");
  const QString package = out.path() + QStringLiteral("/长夜.pendraleth.zip");
  exportProjectNow(f.works + QStringLiteral("/长夜"), package, AtomicFileStore());
  for (const char* name : {".pendraleth-restore-P21", ".x.importing-0a", ".回收站", "."}) {
    SCOPED_TRACE(name);
    const QString destination = f.works + u'/' + QString::fromUtf8(name);
    EXPECT_THROW(importPackageNow(package, destination), ProjectPackageError);
  }
  EXPECT_FALSE(QFileInfo::exists(f.works + QStringLiteral("/.pendraleth-restore-P21")));
  EXPECT_FALSE(QFileInfo::exists(f.works + QStringLiteral("/.x.importing-0a")));
  EXPECT_FALSE(QFileInfo::exists(f.works + QStringLiteral("/.回收站")));
}

namespace {

quint32 crc32Of(const QByteArray& bytes) {
  quint32 c = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    c ^= quint8(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void add16(QByteArray& b, quint32 v) {
  b += char(v & 0xff);
  b += char((v >> 8) & 0xff);
}
void add32(QByteArray& b, quint32 v) {
  add16(b, v & 0xffff);
  add16(b, v >> 16);
}

// An archive of `files` entries whose data overlap: each entry's deflate
// stream quotes the next entry's local header in a stored block and runs on
// into it, so every stream ends in one shared run of compressed zeros. Each
// header is honest about its own entry (names, CRC, sizes), as a checker of
// header consistency sees it.
QByteArray overlappingArchive(int files, int zeros) {
  // The shared kernel: the raw deflate stream of the zeros, as libzip writes it.
  const std::optional<QByteArray> one = encodeZipArchive({{QStringLiteral("k"), QByteArray(zeros, '\0')}});
  if (!one) return {};
  const auto u16 = [&](qsizetype at) { return quint32(quint8((*one)[at]) | quint8((*one)[at + 1]) << 8); };
  const quint32 kernelSize = u16(18) | u16(20) << 16;
  const QByteArray kernel = one->mid(30 + u16(26) + u16(28), kernelSize);
  QList<QByteArray> names;
  for (int i = 0; i < files; ++i) names << QStringLiteral("works/长夜/第%1章.md").arg(i).toUtf8();
  const auto header = [&](int i, quint32 crc, quint32 stored, quint32 size) {
    QByteArray h;
    add32(h, 0x04034b50);
    add16(h, 20);
    add16(h, 0x0800);
    add16(h, 8);
    add16(h, 0);
    add16(h, 0x21);
    add32(h, crc);
    add32(h, stored);
    add32(h, size);
    add16(h, quint32(names[i].size()));
    add16(h, 0);
    h += names[i];
    return h;
  };
  // From the last entry back: each entry's inflated text is every later
  // header and then the zeros.
  QList<QByteArray> headers(files);
  QList<quint32> crcs(files), storedSizes(files), sizes(files);
  QByteArray tailText(zeros, '\0');
  quint32 tailStored = quint32(kernel.size());
  for (int i = files - 1; i >= 0; --i) {
    crcs[i] = crc32Of(tailText);
    storedSizes[i] = tailStored;
    sizes[i] = quint32(tailText.size());
    headers[i] = header(i, crcs[i], storedSizes[i], sizes[i]);
    tailText.prepend(headers[i]);
    tailStored += 5 + quint32(headers[i].size());
  }
  QByteArray out;
  QList<quint32> offsets;
  for (int i = 0; i < files; ++i) {
    offsets << quint32(out.size());
    out += headers[i];
    if (i + 1 < files) {
      // A stored block quoting the next header, which follows.
      const quint32 len = quint32(headers[i + 1].size());
      out += char(0);
      add16(out, len);
      add16(out, ~len & 0xffff);
    }
  }
  out += kernel;
  const quint32 cdOffset = quint32(out.size());
  QByteArray cd;
  for (int i = 0; i < files; ++i) {
    add32(cd, 0x02014b50);
    add16(cd, 0x031e);
    add16(cd, 20);
    add16(cd, 0x0800);
    add16(cd, 8);
    add16(cd, 0);
    add16(cd, 0x21);
    add32(cd, crcs[i]);
    add32(cd, storedSizes[i]);
    add32(cd, sizes[i]);
    add16(cd, quint32(names[i].size()));
    add16(cd, 0);
    add16(cd, 0);
    add16(cd, 0);
    add16(cd, 0);
    add32(cd, 0100644u << 16);
    add32(cd, offsets[i]);
    cd += names[i];
  }
  out += cd;
  add32(out, 0x06054b50);
  add16(out, 0);
  add16(out, 0);
  add16(out, quint32(files));
  add16(out, quint32(files));
  add32(out, quint32(cd.size()));
  add32(out, cdOffset);
  add16(out, 0);
  return out;
}

}  // namespace

// A backup whose entries all point at one stored stream, and one whose
// entries each stay small but together inflate far past the archive's own
// size: refused before anything is written, and the line says nothing
// changed.
TEST(RestoreRecord, AnArchiveThatInflatesFarPastItsSizeChangesNothing) {
  struct Case {
    const char* name;
    std::function<QByteArray()> archive;
    const char* why;
  };
  const Case cases[] = {
      {"five hundred entries over one stream", [] { return overlappingArchive(500, 8 * 1024); },
       "重叠"},
      {"many small entries of zeros",
       [] {
         QList<ZipWriteEntry> entries;
         for (int i = 0; i < 100; ++i)
           entries << ZipWriteEntry{QStringLiteral("works/长夜/第%1章.md").arg(i), QByteArray(1000 * 1024, '\0')};
         return encodeZipArchive(entries).value_or(QByteArray());
       },
       "太大"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    QTemporaryDir out;
    const LocalDataFolders f = homeFolders(home);
    put(f.works + QStringLiteral("/旧书/第1章.md"), "旧书的第一章");
    put(f.memosFile(), R"({"groups":[],"cards":[]})");
    const QByteArray bytes = c.archive();
    ASSERT_FALSE(bytes.isEmpty());
    const QString backup = out.path() + QStringLiteral("/炸弹.zip");
    put(backup, bytes);
    const QMap<QString, QByteArray> before = everything(home.root(), {});
    const LocalDataResult r = restoreBackup(f, backup);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.startsWith(QStringLiteral("恢复失败："))) << r.message.toStdString();
    EXPECT_TRUE(r.message.endsWith(QStringLiteral("。什么都没有改动。"))) << r.message.toStdString();
    EXPECT_FALSE(r.message.contains(QStringLiteral("。。"))) << r.message.toStdString();
    EXPECT_TRUE(r.message.contains(QString::fromUtf8(c.why))) << r.message.toStdString();
    EXPECT_EQ(everything(home.root(), {}), before);
  }
}

}  // namespace restore_record_input_test

namespace restore_record_input_test {

// The list of staging folders is input too: a line that names no staging
// folder (a folder outside, a novel, a relative path) refuses the whole
// list, which is kept and named; a staging folder that is a link is never
// followed. Nothing anywhere is removed.
TEST(RestoreRecord, AStagingListNamingOtherFoldersRemovesNothing) {
  struct Case {
    const char* name;
    std::function<QString(const LocalDataFolders&, const QString& outside)> line;
    bool refused;
  };
  const Case cases[] = {
      {"a folder outside", [](const LocalDataFolders&, const QString& outside) { return outside; }, true},
      {"a novel", [](const LocalDataFolders& f, const QString&) { return f.works + QStringLiteral("/长夜"); }, true},
      {"relative", [](const LocalDataFolders&, const QString&) { return QStringLiteral("别处/.日记.importing-0a"); }, true},
      {"a staging name that is a link",
       [](const LocalDataFolders& f, const QString& outside) {
         const QString link = f.works + QStringLiteral("/.长夜.importing-1f");
         EXPECT_TRUE(QFile::link(outside, link));
         return link;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const LocalDataFolders f = homeFolders(home);
    const QString outside = home.home() + QStringLiteral("/别处");
    put(outside + QStringLiteral("/.日记.importing-0a/第1章.md"), "谁也不该动的");
    put(outside + QStringLiteral("/日记.md"), "谁也不该动的日记");
    put(f.works + QStringLiteral("/长夜/章节内容/第1章.md"), "长夜的第一章");
    put(f.works + QStringLiteral("/长夜/.x.importing-2b/a.md"), "像临时文件夹的资料");
    QDir().mkpath(f.supportFolder);
    const QString list = stagingPlacesFile(f.supportFolder);
    put(list, c.line(f, outside).toUtf8() + '\n');
    const QMap<QString, QByteArray> before = everything(home.root(), {list});
    const QStringList lines = recoverInterruptedWork(f);
    EXPECT_EQ(everything(home.root(), {list}), before);
    if (c.refused) {
      ASSERT_EQ(lines.size(), 1);
      EXPECT_TRUE(lines.first().startsWith(QStringLiteral("上次留下的临时文件夹清单不对劲，没有照着做："))) << lines.first().toStdString();
      EXPECT_EQ(QDir(f.supportFolder).entryList({QStringLiteral("staging_places.txt*")}, QDir::Files).size(), 1);
      EXPECT_EQ(recoverInterruptedWork(f), QStringList());
    } else {
      EXPECT_EQ(lines, QStringList());
    }
  }
}

}  // namespace restore_record_input_test
