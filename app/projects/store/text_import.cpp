/*
 * Brings outside text files into a novel's folder as Markdown files. importTextFiles first reads
 * and decodes the whole batch on a worker thread, then picks a free name for each text and writes
 * them one after another. A source that fails adds a line to failures and the loop goes on, so one
 * bad file does not stop the rest. When something was written and a document service is given, the
 * index is refreshed once at the end and the matching documents are returned.
 */
#include "projects/store/text_import.h"

#include "core/paths.h"
#include "projects/store/document_service.h"
#include "projects/store/tree_path_guard.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QtConcurrent/QtConcurrentRun>

namespace pnd {

namespace {

// Text files stay small; a larger file is almost surely not a manuscript.
constexpr qint64 kImportMaxBytes = 64 * 1024 * 1024;

// Carries one source from the worker thread to the coroutine: either text is set, or error says
// why not. An empty file still has a text, so the test is on the optional and not on its length.
struct ReadSource {
  QString fileName;
  std::optional<QString> text;
  QString error;
};

ReadSource readSource(const QString& path) {
  ReadSource out;
  const QFileInfo info(path);
  out.fileName = info.fileName();
  if (!info.isFile()) {
    out.error = QStringLiteral("源文件不存在");
    return out;
  }
  // Tested before readAll, which would take the whole file into memory. A file of exactly 67108864
  // bytes still passes.
  if (info.size() > kImportMaxBytes) {
    out.error = QStringLiteral("文件太大了，不像是一份稿子");
    return out;
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    out.error = QStringLiteral("读不了这个文件：") + f.errorString();
    return out;
  }
  out.text = decodeImportedText(f.readAll());
  if (!out.text) out.error = QStringLiteral("读不出来（既不是 UTF-8 也不是 GBK 编码的文本）");
  return out;
}

QString markdownName(const QString& fileName) {
  // Other endings are kept in front of the new one: "a.txt" becomes "a.txt.md", while "A.MD" stays
  // as it is.
  return fileName.toLower().endsWith(QStringLiteral(".md")) ? fileName : fileName + QStringLiteral(".md");
}

}  // namespace

std::optional<QString> decodeImportedText(const QByteArray& bytes) {
  const auto strict = [&](QStringDecoder decoder, qsizetype skip) -> std::optional<QString> {
    // An encoding looked up by name may be unavailable in the Qt build; the decoder is then
    // invalid and the text counts as unreadable.
    if (!decoder.isValid()) return std::nullopt;
    QString text = decoder(QByteArrayView(bytes).sliced(skip));
    if (decoder.hasError()) return std::nullopt;
    return text;
  };
  if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
  // UTF-16 only when the text gives back its very bytes: an odd byte or a
  // lone surrogate is no text.
  for (const auto& [mark, encoding] : {std::pair{QByteArrayView("\xFF\xFE"), QStringConverter::Utf16LE},
                                       std::pair{QByteArrayView("\xFE\xFF"), QStringConverter::Utf16BE}}) {
    if (!bytes.startsWith(mark)) continue;
    std::optional<QString> text = strict(QStringDecoder(encoding), 2);
    if (text && QByteArray(QStringEncoder(encoding)(*text)) == QByteArrayView(bytes).sliced(2)) return text;
    return std::nullopt;
  }
  // UTF-8 has to be tried before GB18030, because many UTF-8 byte sequences also decode as
  // GB18030, into the wrong characters.
  if (auto text = strict(QStringDecoder(QStringDecoder::Utf8), 0)) return text;
  return strict(QStringDecoder("GB18030"), 0);
}

std::optional<QString> importedFileName(const QString& name, const std::function<bool(const QString&)>& taken,
                                        qint64 nowMillis) {
  // With "a.md" taken at 1700000000000 the answer is "1700000000000_a.md"; if that is taken too
  // there is no name, and the caller reports a failure.
  if (!taken(name)) return name;
  // Never over a file of the writer's, even one made in the same millisecond.
  const QString stamped = QString::number(nowMillis) + u'_' + name;
  if (!taken(stamped)) return stamped;
  return std::nullopt;
}

bool isImportableTextFile(const QString& path) {
  // Judged by the ending alone, in either case; importTextFiles does not ask this itself, so the
  // choice lies with its caller.
  const QString lower = path.toLower();
  return lower.endsWith(QStringLiteral(".md")) || lower.endsWith(QStringLiteral(".txt")) ||
         lower.endsWith(QStringLiteral(".markdown"));
}

bool isWordFile(const QString& path) {
  const QString lower = path.toLower();
  return lower.endsWith(QStringLiteral(".docx")) || lower.endsWith(QStringLiteral(".doc"));
}

// The arguments are taken by value because the coroutine outlives the call's temporaries across
// its suspensions. documents is a bare pointer and must stay valid until the task ends.
QCoro::Task<TextImportOutcome> importTextFiles(TextImportTarget target, QStringList sources,
                                               std::shared_ptr<AtomicFileStore> files, DocumentService* documents,
                                               std::function<qint64()> nowMillis) {
  if (!files) files = std::make_shared<AtomicFileStore>();
  if (!nowMillis) nowMillis = [] { return QDateTime::currentMSecsSinceEpoch(); };
  TextImportOutcome out;
  auto reading = QtConcurrent::run([sources] {
    QList<ReadSource> read;
    for (const QString& s : sources) read << readSource(s);
    return read;
  });
  const QList<ReadSource> read = co_await std::move(reading);
  const QString realRoot = resolvedNovelRoot(target.root);
  QString targetFolder;
  // Worked out once for the batch. When it comes out empty, each readable source gets its own
  // failure line in the loop.
  const std::optional<QString> folder =
      realRoot.isEmpty() || checkTreeRelative(target.folder, true, &targetFolder) != TreePathProblem::none
          ? std::nullopt
          : makeConfinedFolder(realRoot, targetFolder);
  QStringList written;
  for (const ReadSource& source : read) {
    auto fail = [&](const QString& why) { out.failures << source.fileName + QStringLiteral("：") + why; };
    if (!source.text) {
      fail(source.error);
      continue;
    }
    if (realRoot.isEmpty()) {
      fail(QStringLiteral("小说的文件夹不在了"));
      continue;
    }
    if (!folder) {
      fail(QStringLiteral("这个位置不在小说的文件夹里"));
      continue;
    }
    const auto taken = [&](const QString& name) {
      // A name that cannot be placed counts as free here, so it reaches the check on place and is
      // reported as unusable, not as taken.
      const std::optional<QString> at = confinedTreeEntry(realRoot, joinRelativePath(targetFolder, name));
      return at && treeEntryExists(*at);
    };
    const std::optional<QString> name = importedFileName(markdownName(source.fileName), taken, nowMillis());
    if (!name) {
      fail(kImportNameTaken);
      continue;
    }
    const QString relative = joinRelativePath(targetFolder, *name);
    const std::optional<QString> place = confinedTreeEntry(realRoot, relative);
    if (!place) {
      fail(QStringLiteral("文件名不能用"));
      continue;
    }
    auto writing = files->createText(*place, *source.text);
    // Awaited before the next source picks its name, so two sources both called "a.txt" do not
    // collide: the second one finds "a.txt.md" taken and gets the stamped name.
    const VoidResult done = co_await std::move(writing);
    if (const MutationError* e = done.errorOrNull()) {
      // The name can be taken between the check and the write; createText's own code for that
      // leads to the same message.
      fail(e->code() == QString::fromLatin1(AtomicFileStore::kTargetTakenCode) ? kImportNameTaken : e->message());
      continue;
    }
    out.imported << relative;
    // Built on target.root, not realRoot, since refreshIndex is given target.root and these paths
    // are compared with its documents below.
    written << QDir::cleanPath(joinPath(target.root, relative));
  }
  if (!documents || target.projectId.isEmpty() || out.imported.isEmpty()) co_return out;
  auto refreshing = documents->refreshIndex(target.root, target.projectId);
  const MutationResult<QList<ProjectDocument>> refreshed = co_await std::move(refreshing);
  // The files are already written, so a failed refresh is reported apart from failures and
  // imported stays filled.
  if (const MutationError* e = refreshed.errorOrNull()) {
    out.indexError = e->message();
    co_return out;
  }
  // Follows the order of writing. A file the index does not list is left out of documents but
  // remains in imported.
  for (const QString& path : written)
    for (const ProjectDocument& d : refreshed.value())
      if (QDir::cleanPath(d.filePath) == path) out.documents << d;
  co_return out;
}

}  // namespace pnd
