// Project packages on real folders and real archives: what an export
// packs and how, a round trip into an empty folder, and packages built by
// python3's zipfile to hurt (paths that climb out, links, duplicates, a
// zero bomb, wrong digests and sizes), none of which writes a byte.
#include "transfer/project_package.h"

#include "core/json.h"
#include "store_world.h"
#include "temp_home.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <unistd.h>

namespace pnd {
namespace {

using test::readAt;
using test::writeAt;

// Helpers every archive script starts with: `package(files, listed=None,
// schema=1)` writes the entries and a manifest that lists them truly unless
// told otherwise.
const char* kPython = R"PY(
import hashlib, json, stat, sys, zipfile
out = sys.argv[1]
def entry(path, data, size=None, digest=None):
    return {"path": path, "sha256": digest or hashlib.sha256(data).hexdigest(),
            "size": len(data) if size is None else size, "category": "documents"}
def manifest(files, schema=1):
    return json.dumps({"schemaVersion": schema, "exportedAt": "2026-12-17T02:00:00.000Z", "files": files},
                      ensure_ascii=False).encode()
def package(files, listed=None, schema=1, links=()):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for n, d in files:
            z.writestr(n, d)
        for n, target in links:
            info = zipfile.ZipInfo(n)
            info.create_system = 3
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(info, target)
        z.writestr("pendraleth-manifest.json",
                   manifest([entry(n, d) for n, d in files] if listed is None else listed, schema))
)PY";

QString runPython(const QString& script, const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), QString::fromUtf8(kPython) + script} + args);
  p.waitForFinished(120000);
  return QString::fromUtf8(p.readAllStandardError()) + QString::fromUtf8(p.readAllStandardOutput());
}

QString makePackage(const QString& path, const QString& script) {
  const QString output = runPython(script, {path});
  EXPECT_TRUE(QFile::exists(path)) << output.toStdString();
  return path;
}

QStringList entriesOf(const QString& folder) {
  QStringList out;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
  out.sort();
  return out;
}

QString importRefusal(const QString& package, const QString& destination) {
  try {
    importPackageNow(package, destination);
  } catch (const ProjectPackageError& e) {
    return e.message();
  }
  return QStringLiteral("<imported>");
}

TEST(PackagePaths, CheckTable) {
  for (const char* ok : {"章节内容/第1章.md", "./章节内容/第1章.md", ".pendraleth/project.json", "a\\b.md", "第1章:上.md"})
    EXPECT_NO_THROW(checkPackagePath(QString::fromUtf8(ok))) << ok;
  const QList<QPair<QString, QString>> refused = {
      {QString(), QStringLiteral("Empty package path")},
      {QStringLiteral("a\tb.md"), QStringLiteral("Control characters in package path: a\tb.md")},
      {QStringLiteral("a\\b/c.md"), QStringLiteral("Mixed separators in package path: a\\b/c.md")},
      {QStringLiteral("/abs.md"), QStringLiteral("Absolute package path: /abs.md")},
      {QStringLiteral("\\abs.md"), QStringLiteral("Absolute package path: \\abs.md")},
      {QStringLiteral("x:/y.md"), QStringLiteral("Absolute package path: x:/y.md")},
      {QStringLiteral("a/../../x.md"), QStringLiteral("Traversal in package path: a/../../x.md")},
      {QStringLiteral("..\\x.md"), QStringLiteral("Traversal in package path: ..\\x.md")},
      {QStringLiteral("C:x.md"), QStringLiteral("Drive-qualified package path: C:x.md")},
      {QStringLiteral("./."), QStringLiteral("Unsafe package path: ./.")},
  };
  for (const auto& [path, text] : refused) {
    try {
      checkPackagePath(path);
      ADD_FAILURE() << "accepted " << path.toStdString();
    } catch (const ProjectPackageError& e) {
      EXPECT_EQ(e.kind(), ProjectPackageError::Kind::format);
      EXPECT_EQ(e.message(), text);
    }
  }
}

TEST(PackagePaths, Categories) {
  const QList<QPair<const char*, const char*>> table = {
      {".pendraleth/project.json", "brief"},     {".pendraleth/assetsX/a.png", "assets"},
      {".pendraleth/canon/a.json", "canon"},     {".pendraleth/candidates/1.json", "candidates"},
      {".pendraleth/versions/v", "versions"},    {".pendraleth/memos/m.json", "memos"},
      {".pendraleth/skills/s.md", "skills"},     {"章节内容/第1章.MD", "documents"},
      {".pendraleth/session.json", "project-data"}, {"封面.png", "project-data"},
  };
  for (const auto& [path, kind] : table)
    EXPECT_EQ(categorizePackagePath(QString::fromUtf8(path)), QString::fromUtf8(kind)) << path;
  EXPECT_EQ(packageFileName(QStringLiteral("长夜")), QStringLiteral("长夜.pendraleth.zip"));
  EXPECT_EQ(packageFileName(QStringLiteral("..")), QStringLiteral("未命名小说.pendraleth.zip"));
}

TEST(PackageExport, WhatIsPackedAndHow) {
  test::TempHome home;
  const QString novel = home.root() + QStringLiteral("/长夜");
  writeAt(novel + QStringLiteral("/.pendraleth/project.json"), R"({"id":"n1","name":"长夜"})");
  writeAt(novel + QStringLiteral("/章节内容/第1章.MD"), "# 第1章\n\n雨。");
  writeAt(novel + QStringLiteral("/小说资料/大纲.md"), "大纲");
  writeAt(novel + QStringLiteral("/a.tmp"), "x");
  writeAt(novel + QStringLiteral("/b.bak"), "x");
  writeAt(novel + QStringLiteral("/notes.BAK"), "kept");
  writeAt(novel + QStringLiteral("/pendraleth-manifest.json"), "{}");
  writeAt(novel + QStringLiteral("/sub/pendraleth-manifest.json"), "{}");
  // Links lead outside the novel: neither the file nor the folder is packed.
  writeAt(home.root() + QStringLiteral("/secret/key.txt"), "secret");
  ASSERT_EQ(::symlink(QFile::encodeName(home.root() + QStringLiteral("/secret/key.txt")).constData(),
                      QFile::encodeName(novel + QStringLiteral("/key.txt")).constData()), 0);
  ASSERT_EQ(::symlink(QFile::encodeName(home.root() + QStringLiteral("/secret")).constData(),
                      QFile::encodeName(novel + QStringLiteral("/小说资料/secret")).constData()), 0);

  const QString target = home.root() + QStringLiteral("/out/长夜.pendraleth.zip");
  const ProjectPackageManifest m = exportProjectNow(novel, target, AtomicFileStore());
  QStringList paths;
  for (const auto& f : m.files) paths << f.path;
  EXPECT_EQ(paths, (QStringList{QStringLiteral(".pendraleth/project.json"), QStringLiteral("notes.BAK"),
                                QStringLiteral("sub/pendraleth-manifest.json"), QStringLiteral("小说资料/大纲.md"),
                                QStringLiteral("章节内容/第1章.MD")}));
  EXPECT_EQ(m.files[0].category, QStringLiteral("brief"));
  EXPECT_EQ(m.files[4].category, QStringLiteral("documents"));
  EXPECT_EQ(m.files[4].size, QByteArray("# 第1章\n\n雨。").size());
  EXPECT_EQ(m.files[4].sha256,
            QString::fromLatin1(QCryptographicHash::hash("# 第1章\n\n雨。", QCryptographicHash::Sha256).toHex()));
  const QString exportedAt = m.exportedAt.toText();
  EXPECT_TRUE(exportedAt.endsWith(u'Z')) << exportedAt.toStdString();

  // The archive as another tool reads it: no folder entries, each a 0644
  // file, the manifest last with its keys in order.
  const QString listing = runPython(QStringLiteral(R"PY(
z = zipfile.ZipFile(out)
for i in z.infolist():
    print(i.filename, oct((i.external_attr >> 16) & 0o7777))
m = json.loads(z.read("pendraleth-manifest.json"))
print(list(m.keys()), list(m["files"][0].keys()))
)PY"),
                                    {target});
  const QStringList lines = listing.trimmed().split(u'\n');
  ASSERT_EQ(lines.size(), 7) << listing.toStdString();
  EXPECT_EQ(lines[5], QStringLiteral("pendraleth-manifest.json 0o644"));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(lines[i].endsWith(QStringLiteral(" 0o644"))) << lines[i].toStdString();
  EXPECT_EQ(lines[6], QStringLiteral("['schemaVersion', 'exportedAt', 'files'] ['path', 'sha256', 'size', 'category']"));

  // Exporting again keeps the earlier package as the backup.
  exportProjectNow(novel, target, AtomicFileStore());
  EXPECT_TRUE(QFile::exists(target + QStringLiteral(".bak")));
  try {
    exportProjectNow(home.root() + QStringLiteral("/gone"), target, AtomicFileStore());
    ADD_FAILURE();
  } catch (const ProjectPackageError& e) {
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("Project directory does not exist")));
  }
}

TEST(PackageImport, RoundTripIntoAnEmptyFolder) {
  test::StoreWorld w;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"),
                                    {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  writeAt(novel + QStringLiteral("/小说资料/人物.md"), "林舟");
  const QString package = w.home.root() + QStringLiteral("/长夜.pendraleth.zip");
  exportProjectNow(novel, package, AtomicFileStore());
  const PackageCheckResult check = verifyPackageNow(package);
  ASSERT_TRUE(check.ok) << check.error.toStdString();

  // A folder that does not exist yet is made; one that exists empty is used.
  const QStringList destinations = {w.home.root() + QStringLiteral("/恢复/长夜"), w.home.root() + QStringLiteral("/空")};
  for (const QString& dest : destinations) {
    if (dest.endsWith(QStringLiteral("空"))) QDir().mkpath(dest);
    const ProjectPackageManifest m = importPackageNow(package, dest);
    EXPECT_EQ(m.files.size(), check.manifest->files.size());
    EXPECT_EQ(entriesOf(dest).filter(QStringLiteral(".md")), entriesOf(novel).filter(QStringLiteral(".md")));
    for (const auto& f : m.files) EXPECT_EQ(readAt(dest + u'/' + f.path), readAt(novel + u'/' + f.path)) << f.path.toStdString();
    // Nothing of the work is left beside it.
    EXPECT_TRUE(QDir(QFileInfo(dest).absolutePath()).entryList({QStringLiteral(".*importing*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
  }
  // The restored folder opens as the novel.
  auto opened = test::runTask(w.s().repository.open(w.home.root() + QStringLiteral("/恢复/长夜")));
  ASSERT_TRUE(opened.isSuccess()) << opened.errorOrNull()->message().toStdString();
  EXPECT_EQ(opened.value().project.name, QStringLiteral("长夜"));
  EXPECT_GE(opened.value().documents.size(), 2);

  // A folder holding one hidden file is refused, and keeps only that file.
  const QString taken = w.home.root() + QStringLiteral("/占用");
  writeAt(taken + QStringLiteral("/.hidden"), "x");
  try {
    importPackageNow(package, taken);
    ADD_FAILURE();
  } catch (const ProjectPackageError& e) {
    EXPECT_EQ(e.kind(), ProjectPackageError::Kind::destination);
    EXPECT_EQ(e.message(), QStringLiteral("Import destination must be empty"));
  }
  EXPECT_EQ(entriesOf(taken), QStringList{QStringLiteral(".hidden")});

  // An empty novel: a package of the manifest alone, restored as an empty folder.
  QDir().mkpath(w.home.root() + QStringLiteral("/空书"));
  exportProjectNow(w.home.root() + QStringLiteral("/空书"), w.home.root() + QStringLiteral("/空书.zip"), AtomicFileStore());
  EXPECT_TRUE(importPackageNow(w.home.root() + QStringLiteral("/空书.zip"), w.home.root() + QStringLiteral("/空书2")).files.isEmpty());
  EXPECT_TRUE(QFileInfo(w.home.root() + QStringLiteral("/空书2")).isDir());
}

TEST(PackageImport, HostileArchivesAreRefusedWhole) {
  test::TempHome home;
  const QString work = home.root() + QStringLiteral("/work");
  QDir().mkpath(work);
  const QList<QPair<QString, QString>> cases = {
      {QStringLiteral("package([('../x', b'x')])"), QStringLiteral("Traversal in package path: ../x")},
      {QStringLiteral("package([('/abs', b'x')])"), QStringLiteral("Absolute package path: /abs")},
      {QStringLiteral("package([('C:x', b'x')])"), QStringLiteral("Drive-qualified package path: C:x")},
      {QStringLiteral("package([('a\\\\b/c.md', b'x')])"), QStringLiteral("Mixed separators in package path: a\\b/c.md")},
      {QStringLiteral("package([('a\\x01b.md', b'x')])"), QStringLiteral("Control characters in package path: a")},
      {QStringLiteral("package([('a.md', b'one'), ('a.md', b'two')], listed=[entry('a.md', b'one')])"),
       QStringLiteral("不是有效的 ZIP 文件：File already exists")},
      {QStringLiteral("package([('a.md', b'x')], links=[('章节内容/link.md', '../../../etc/passwd')], "
                      "listed=[entry('a.md', b'x'), entry('章节内容/link.md', b'../../../etc/passwd')])"),
       QStringLiteral("Link entry in package: 章节内容/link.md")},
      {QStringLiteral("package([('章节内容/第1章.md', b'rain')], listed=[entry('章节内容/第1章.md', b'rain', digest='0'*64)])"),
       QStringLiteral("Checksum mismatch: 章节内容/第1章.md")},
      {QStringLiteral("package([('章节内容/第1章.md', b'rain')], listed=[entry('章节内容/第1章.md', b'rain', size=5)])"),
       QStringLiteral("Checksum mismatch: 章节内容/第1章.md")},
      {QStringLiteral("package([('a.md', b'x'), ('./a.md', b'x')])"), QStringLiteral("Duplicate path in manifest: ./a.md")},
      {QStringLiteral("package([('a', b'x'), ('a/b.md', b'x')])"), QStringLiteral("Duplicate path in manifest: a/b.md")},
      {QStringLiteral("package([('a.md', b'x')], listed=[entry('a.md', b'x'), entry('b.md', b'x')])"),
       QStringLiteral("Missing b.md")},
      {QStringLiteral("package([('a.md', b'x')], schema=2)"), QStringLiteral("Unsupported package schema")},
      {QStringLiteral("zipfile.ZipFile(out, 'w').writestr('a.md', 'x')"), QStringLiteral("Missing manifest")},
      {QStringLiteral("z = zipfile.ZipFile(out, 'w'); z.writestr('pendraleth-manifest.json', '{\"schemaVersion\": \"1\"}'); z.close()"),
       QStringLiteral("项目包清单")},
      {QStringLiteral("open(out, 'wb').write(b'PK\\x03\\x04 cut short')"), QStringLiteral("不是有效的 ZIP 文件")},
  };
  // One run of python3 makes them all (its start is slow on a busy machine).
  QString all;
  for (int i = 0; i < cases.size(); ++i)
    all += QStringLiteral("\nout = sys.argv[1] + '/p%1.zip'\n").arg(i + 1) + cases[i].first + u'\n';
  const QString output = runPython(all, {work});
  int n = 0;
  for (const auto& [script, text] : cases) {
    const QString package = work + QStringLiteral("/p%1.zip").arg(++n);
    ASSERT_TRUE(QFile::exists(package)) << script.toStdString() << output.toStdString();
    const PackageCheckResult check = verifyPackageNow(package);
    EXPECT_FALSE(check.ok) << script.toStdString();
    EXPECT_TRUE(check.error.startsWith(text)) << script.toStdString() << " → " << check.error.toStdString();
    const QString dest = work + QStringLiteral("/dest%1").arg(n);
    EXPECT_TRUE(importRefusal(package, dest).startsWith(text)) << script.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dest));
  }
  // Nothing was written anywhere: only the packages stand in the home.
  for (const QString& e : entriesOf(work)) EXPECT_TRUE(e.endsWith(QStringLiteral(".zip"))) << e.toStdString();
}

// A manifest field of megabytes is refused with a short quote of it: the
// notice that shows the refusal never carries the field whole, and nothing
// is written.
TEST(PackageImport, AManifestFieldOfMegabytesIsQuotedShort) {
  test::TempHome home;
  const QString work = home.root() + QStringLiteral("/work");
  QDir().mkpath(work);
  // Stored, not deflated: a field of one repeated character would
  // otherwise be refused as a bomb before its manifest is read.
  const QString stored = QStringLiteral(
      "def stored(manifest_bytes):\n"
      "    with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as z:\n"
      "        z.writestr('a.md', b'x')\n"
      "        z.writestr('pendraleth-manifest.json', manifest_bytes)\n");
  const QList<QPair<QString, QString>> cases = {
      {QStringLiteral("stored(manifest([entry('a.md', b'x'), entry('章' * 3000000 + '.md', b'x')]))"),
       QStringLiteral("Missing 章")},
      {QStringLiteral("stored(manifest([entry('../' + 'x' * 4000000, b'x')]))"),
       QStringLiteral("Traversal in package path: ../x")},
      {QStringLiteral("stored(json.dumps({'schemaVersion': 1, 'exportedAt': '2026-' + '9' * 5000000, 'files': []}).encode())"),
       QStringLiteral("项目包清单")},
  };
  QString all = stored;
  for (int i = 0; i < cases.size(); ++i)
    all += QStringLiteral("\nout = sys.argv[1] + '/big%1.zip'\n").arg(i + 1) + cases[i].first + u'\n';
  const QString output = runPython(all, {work});
  int n = 0;
  for (const auto& [script, start] : cases) {
    const QString package = work + QStringLiteral("/big%1.zip").arg(++n);
    ASSERT_TRUE(QFile::exists(package)) << output.toStdString();
    ASSERT_GT(QFileInfo(package).size(), 0);
    const PackageCheckResult check = verifyPackageNow(package);
    EXPECT_FALSE(check.ok);
    const QString dest = work + QStringLiteral("/dest%1").arg(n);
    for (const QString& message : {check.error, importRefusal(package, dest)}) {
      EXPECT_TRUE(message.startsWith(start)) << message.left(80).toStdString();
      EXPECT_LE(message.size(), 120) << n;
    }
    EXPECT_FALSE(QFileInfo::exists(dest));
  }
  for (const QString& e : entriesOf(work)) EXPECT_TRUE(e.endsWith(QStringLiteral(".zip"))) << e.toStdString();
}

TEST(PackageImport, ZeroBombStopsAtTheCap) {
  test::TempHome home;
  // 2 GB of zeros deflate to about 2 MB; the reader stops past 1 MB at the
  // ratio cap, long before the memory fills.
  const QString package = makePackage(home.root() + QStringLiteral("/bomb.zip"), QStringLiteral(R"PY(
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    info = zipfile.ZipInfo("章节内容/第1章.md")
    info.compress_type = zipfile.ZIP_DEFLATED
    with z.open(info, "w", force_zip64=True) as f:
        chunk = bytes(1 << 24)
        for i in range(128):
            f.write(chunk)
    z.writestr("pendraleth-manifest.json", manifest([entry("章节内容/第1章.md", b"", size=128 << 24, digest="0" * 64)]))
)PY"));
  const PackageCheckResult check = verifyPackageNow(package);
  EXPECT_FALSE(check.ok);
  EXPECT_TRUE(check.error.contains(QStringLiteral("太大"))) << check.error.toStdString();
  EXPECT_TRUE(importRefusal(package, home.root() + QStringLiteral("/dest")).contains(QStringLiteral("太大")));
  EXPECT_FALSE(QFileInfo::exists(home.root() + QStringLiteral("/dest")));
}

TEST(PackageImport, UnlistedEntriesAndAFailedWriteLeaveNothingBehind) {
  test::TempHome home;
  // An entry the manifest does not list is neither checked nor written.
  const QString extra = makePackage(home.root() + QStringLiteral("/extra.zip"),
                                    QStringLiteral("package([('a.md', b'x'), ('evil.sh', b'rm')], listed=[entry('a.md', b'x')])"));
  importPackageNow(extra, home.root() + QStringLiteral("/one"));
  EXPECT_EQ(entriesOf(home.root() + QStringLiteral("/one")), QStringList{QStringLiteral("a.md")});

  // The second file's name is too long for the file system: the first one,
  // already written, goes with the rest; the destination never appears.
  const QString longName = QString(300, u'x') + QStringLiteral(".md");
  const QString failing = makePackage(home.root() + QStringLiteral("/long.zip"),
                                      QStringLiteral("package([('a.md', b'x'), ('%1', b'y')])").arg(longName));
  try {
    importPackageNow(failing, home.root() + QStringLiteral("/two"));
    ADD_FAILURE();
  } catch (const ProjectPackageError& e) {
    EXPECT_EQ(e.kind(), ProjectPackageError::Kind::file);
  }
  EXPECT_FALSE(QFileInfo::exists(home.root() + QStringLiteral("/two")));
  EXPECT_TRUE(QDir(home.root()).entryList({QStringLiteral(".*importing*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

}  // namespace
}  // namespace pnd
