/*
 * Writes a selection of one novel's documents to a folder outside that novel, as one merged file
 * or as one file per document. collectExportDocuments reads the texts and sorts them, and the list
 * it returns is what DocumentExporter::exportDocuments takes. That coroutine first asks
 * exportTargetRefusal about the place, then creates folders, builds each body with the join and
 * strip helpers, labels it and awaits the write. One clock reading serves the whole run, so each
 * label and produce id carries the same time. Refusals, folder failures and failed text writes end
 * in an ExportError.
 */
#include "transfer/document_exporter.h"

#include "core/paths.h"
#include "core/text.h"
#include "projects/store/project_directory.h"
#include "projects/store/project_paths.h"
#include "transfer/pdf_export.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>

namespace pnd {

QString exportFormatLabel(ExportFormat f) {
  switch (f) {
    case ExportFormat::md: return QStringLiteral("Markdown");
    case ExportFormat::txt: return QStringLiteral("纯文本");
    case ExportFormat::pdf: return QStringLiteral("PDF");
  }
  // A format with no case above ends here with an empty string. Leaving out a default label lets
  // the compiler warn when an enumerator has no case.
  return {};
}

// Without the dot: the callers put it between name and extension themselves.
QString exportFormatExtension(ExportFormat f) {
  switch (f) {
    case ExportFormat::md: return QStringLiteral("md");
    case ExportFormat::txt: return QStringLiteral("txt");
    case ExportFormat::pdf: return QStringLiteral("pdf");
  }
  return {};
}

QString exportFormatDescription(ExportFormat f) {
  switch (f) {
    case ExportFormat::md: return QStringLiteral("保留标题、加粗等标记，适合再编辑");
    case ExportFormat::txt: return QStringLiteral("去掉标记的纯文字，适合发给别人看");
    case ExportFormat::pdf: return QStringLiteral("排版固定、自带中文字体，适合打印或投稿");
  }
  return {};
}

QString exportLayoutLabel(ExportLayout l) {
  // Any value other than perChapter reads as the merged layout.
  return l == ExportLayout::perChapter ? QStringLiteral("分章节导出") : QStringLiteral("合并导出");
}

QString exportLayoutDescription(ExportLayout l) {
  return l == ExportLayout::perChapter ? QStringLiteral("每篇一个文件，保留原来的文件夹结构")
                                       : QStringLiteral("全部合成一个文件，按顺序接在一起");
}

namespace {

// The name without its extension, unless the only dot is the first
// character (".md" keeps its whole name).
QString cutExtension(const QString& name) {
  // Only the last dot counts: "a.b.md" gives "a.b". A name without a dot gives -1 and comes back
  // unchanged.
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot > 0 ? name.left(dot) : name;
}

}  // namespace

// Sorts a copy, so the order of the caller's list has no effect on the output. Each path ends up
// in exactly one of the two lists, and one bad path does not stop the rest.
CollectedDocuments collectExportDocuments(const QString& novelFolder, const QStringList& selected) {
  QStringList order = selected;
  std::sort(order.begin(), order.end(), [](const QString& a, const QString& b) { return compareNatural(a, b) < 0; });
  CollectedDocuments out;
  for (const QString& rel : order) {
    // The selection comes from the scope tree, but a stale or hand-made one
    // must still not read outside the novel.
    const std::optional<QString> full = resolveProjectFile(novelFolder, rel);
    // isFile() also turns away a folder, not just a path that does not exist.
    if (!full || !QFileInfo(*full).isFile()) {
      out.skipped << rel;
      continue;
    }
    const std::optional<QString> text = readUtf8File(*full);
    if (!text) {
      out.skipped << rel;
      continue;
    }
    // The title comes from the last segment alone, while the whole path is kept for the
    // per-chapter layout: "卷一/第1章.md" gets the title "第1章".
    out.documents.append({rel, cutExtension(rel.section(u'/', -1)), *text});
  }
  return out;
}

// Trimmed after the sanitising, so blanks it leaves at either end go as well.
QString exportFileTitle(const QString& title) { return trimmed(sanitizeFileName(title)); }

QString exportNovelFileTitle(const QString& novelTitle) {
  QString title = trimmed(novelTitle);
  if (title.isEmpty()) title = QStringLiteral("未命名小说");
  QString file = exportFileTitle(title);
  // The first check saw the title as given, this one sees what sanitising made of it. As the name
  // of a per-chapter folder, ".." would mean the parent of the target.
  if (file.isEmpty() || file == QLatin1String(".") || file == QLatin1String("..")) file = QStringLiteral("未命名小说");
  return file;
}

// Swaps the extension in the last segment only and keeps the folders: "卷一/第1章.md" with "pdf" gives
// "卷一/第1章.pdf". split() returns at least one segment even for an empty path, so last() is valid.
QString perChapterOutputPath(const QString& relativePath, const QString& extension) {
  QStringList segments = relativePath.split(u'/');
  segments.last() = cutExtension(segments.last()) + u'.' + extension;
  return segments.join(u'/');
}

QString joinDocumentsAsText(const QList<ExportDocument>& docs) {
  const QString separator(20, QChar(0x2014));
  QString out;
  for (qsizetype i = 0; i < docs.size(); ++i) {
    // The document before already ended in two newlines, so the line of dashes stands after two
    // blank lines and before one.
    if (i > 0) out += u'\n' + separator + QStringLiteral("\n\n");
    out += docs[i].title + QStringLiteral("\n\n") + stripMarkdown(docs[i].text) + QStringLiteral("\n\n");
  }
  return out;
}

QString joinDocumentsAsMarkdown(const QList<ExportDocument>& docs) {
  QString out;
  for (qsizetype i = 0; i < docs.size(); ++i) {
    // The blank line before "---" matters: directly under a line of text, Markdown would read it
    // as the underline of a heading. trimmedEnd below keeps that gap the same whatever blanks a
    // document ends in.
    if (i > 0) out += QStringLiteral("\n---\n\n");
    out += QStringLiteral("# ") + docs[i].title + QStringLiteral("\n\n") + trimmedEnd(docs[i].text) +
           QStringLiteral("\n\n");
  }
  return out;
}

// Applies the steps one after another to the whole text, each working on what the one before left.
// "## **第一章**" loses its hashes, then its stars, and becomes "第一章"; a link keeps its words and
// loses its address. Code, fenced or inline, goes together with its content.
QString stripMarkdown(const QString& text) {
  struct Step {
    QRegularExpression re;
    // Empty deletes the match; "\\1" puts back the first captured group.
    QString with;
  };
  // Images before links: the link rule would otherwise leave "!" and the
  // image's alt text behind.
  static const QList<Step> steps = {
      {ecmaRegex(QStringLiteral("^#{1,6}\\s+"), false, true), {}},
      {ecmaRegex(QStringLiteral("\\*{1,3}|_{1,3}")), {}},
      {ecmaRegex(QStringLiteral("```[\\s\\S]*?```")), {}},
      {ecmaRegex(QStringLiteral("`[^`]+`")), {}},
      {ecmaRegex(QStringLiteral("!\\[([^\\]]*)\\]\\([^)]+\\)")), {}},
      {ecmaRegex(QStringLiteral("\\[([^\\]]+)\\]\\([^)]+\\)")), QStringLiteral("\\1")},
      {ecmaRegex(QStringLiteral("^[\\s]*[-*+]\\s+"), false, true), {}},
      {ecmaRegex(QStringLiteral("^\\s*\\d+\\.\\s+"), false, true), {}},
      {ecmaRegex(QStringLiteral("^>\\s+"), false, true), {}},
      {ecmaRegex(QStringLiteral("^[-*_]{3,}\\s*$"), false, true), {}},
      {ecmaRegex(QStringLiteral("\\n{3,}")), QStringLiteral("\n\n")},
  };
  QString out = text;
  // Fences must go before inline code: on a fence the inline rule would take one backtick from
  // each side and leave the other two standing.
  for (const Step& s : steps) out.replace(s.re, s.with);
  return trimmed(out);
}

ExportTime exportTimeOf(const MicroTime& t) {
  const int64_t micros = t.micros();
  const int64_t millis = t.millis();
  // The date and time hold whole milliseconds, and the second value holds the microseconds beyond
  // them: 5123456 micros with 5123 millis leaves 456.
  return {QDateTime::fromMSecsSinceEpoch(millis).toLocalTime(), int(micros - millis * 1000)};
}

namespace {

// Shared by the check before the run and the one before each per-chapter file. Only the folder's
// own name is shown, not its full path.
QString insideNovelLine(const QString& novel) {
  return QStringLiteral("导出地址不能选在小说的文件夹里面（「") + QFileInfo(novel).fileName() +
         QStringLiteral("」是一本小说，导出会改写它自己的文件），请换一个文件夹");
}

}  // namespace

// Asks about the novel being exported first, so its more exact message wins over the general one
// for other novels. The layout is not known here, so the child folder is tested for a merged
// export too.
std::optional<QString> exportTargetRefusal(const QString& targetFolder, const QString& fileTitle,
                                           const QString& novelFolder) {
  const QString target = resolvedPathAsItWillBe(targetFolder);
  // Without a novel folder only the general checks below apply.
  if (!novelFolder.isEmpty()) {
    const QString novel = resolvedPathAsItWillBe(novelFolder);
    if (isPathInside(novel, target)) return QStringLiteral("导出地址不能选在这本小说的文件夹里面，请换一个文件夹");
    // The output folder "<target>/<title>" would be the novel itself.
    if (samePath(resolvedPathAsItWillBe(joinPath(targetFolder, fileTitle)), novel))
      return QStringLiteral("导出会写进「") + fileTitle +
             QStringLiteral("」这个文件夹，它就是这本小说自己：请换一个文件夹（比如桌面或新建一个「导出」文件夹）");
  }
  if (const std::optional<QString> novel = enclosingNovelFolder(target)) return insideNovelLine(*novel);
  // The target itself may be harmless while the child is not: with a novel at "D:/书/长夜", the
  // target "D:/书" and the title "长夜" lead straight back into a novel.
  const QString child = joinPath(targetFolder, fileTitle);
  if (isNovelFolder(resolvedPathAsItWillBe(child)))
    return QStringLiteral("导出会写进「") + fileTitle +
           QStringLiteral("」这个文件夹，它是一本小说：请换一个文件夹（比如桌面或新建一个「导出」文件夹）");
  return std::nullopt;
}

DocumentExporter::DocumentExporter(std::shared_ptr<AtomicFileStore> files, Clock clock)
    : files_(std::move(files)), clock_(clock ? std::move(clock) : Clock([] { return MicroTime::now(); })) {}

namespace {

void makeFolder(const QString& path) {
  // mkpath creates missing parents too and succeeds when the folder is already there, so a
  // repeated export passes.
  if (!QDir().mkpath(path)) throw ExportError(QStringLiteral("无法创建文件夹：") + path);
}

// Turns the store's returned error into the exception this class reports with, keeping its
// message.
void check(const VoidResult& r) {
  if (const auto* e = r.errorOrNull()) throw ExportError(e->message());
}

}  // namespace

// The arguments are taken by value because the coroutine goes on using them after it has been
// suspended, when the caller's own may be gone.
QCoro::Task<ExportResult> DocumentExporter::exportDocuments(ExportFormat format, QList<ExportDocument> documents,
                                                            ExportLayout layout, Progress progress,
                                                            QString targetFolder, QString novelTitle,
                                                            QString novelFolder) const {
  if (documents.isEmpty()) throw ExportError(QStringLiteral("没有选中任何文件"));
  const QString fileTitle = exportNovelFileTitle(novelTitle);
  // Asked before the first makeFolder, so a refused export leaves no folder behind.
  if (const std::optional<QString> refused = exportTargetRefusal(targetFolder, fileTitle, novelFolder))
    throw ExportError(*refused);
  const auto report = [&progress](int done, int total, const QString& name) {
    if (progress) progress(done, total, name);
  };
  makeFolder(targetFolder);
  // Read once: files of one run must not differ in their time.
  const ExportTime when = exportTimeOf(clock_());
  const QString ext = exportFormatExtension(format);
  const int total = int(documents.size());
  // This copy keeps the store alive while a write is suspended. After the first co_await the code
  // uses only locals and arguments, no member.
  std::shared_ptr<AtomicFileStore> files = files_;

  if (layout == ExportLayout::merged) {
    const QString name = fileTitle + u'.' + ext;
    const QString output = joinPath(targetFolder, name);
    // A merged export reports only its start and its end, with nothing in between.
    report(0, total, name);
    const QString produceId = makeProduceId(when, fileTitle);
    if (format == ExportFormat::pdf) {
      QList<PdfPart> parts;
      for (const ExportDocument& d : documents) parts.append({d.text, d.title});
      auto writing = writeExportPdf(*files, output, fileTitle, parts, aiContentBanner(when),
                                    buildPdfDocumentInfo(produceId, when, fileTitle));
      co_await std::move(writing);
    } else {
      // The label goes on after joining, so the merged file carries one and not one per document.
      const QString body = format == ExportFormat::txt
                               ? labelPlainText(joinDocumentsAsText(documents), produceId, when)
                               : labelMarkdown(joinDocumentsAsMarkdown(documents), produceId, when);
      auto writing = files->writeText(output, body);
      check(co_await std::move(writing));
    }
    report(total, total, name);
    ExportResult merged;
    merged.outputPath = output;
    merged.files.append(output);
    co_return merged;
  }

  const QString folder = joinPath(targetFolder, fileTitle);
  makeFolder(folder);
  ExportResult result;
  result.outputPath = folder;
  int done = 0;
  for (const ExportDocument& d : documents) {
    const QString rel = perChapterOutputPath(d.relativePath, ext);
    const QString output = joinPath(folder, rel);
    // A folder of an earlier export may have been swapped for a link into a
    // novel since: each file's place is checked as it is written.
    if (const std::optional<QString> novel = enclosingNovelFolder(QFileInfo(output).path()))
      throw ExportError(insideNovelLine(*novel));
    // Comes after the check above, so no folder is created inside a novel.
    makeFolder(QFileInfo(output).path());
    // Time and novel title are the same for each file of the run, so the document's path is added
    // to tell the ids apart.
    const QString seed = d.relativePath.isEmpty() ? fileTitle : fileTitle + u'/' + d.relativePath;
    const QString produceId = makeProduceId(when, seed);
    if (format == ExportFormat::pdf) {
      // Tasks are made first and then awaited: g++ 12 mishandles the
      // temporaries of a call inside a co_await expression.
      QList<PdfPart> one;
      one.append(PdfPart{d.text, d.title});
      auto writing =
          writeExportPdf(*files, output, d.title, one, aiContentBanner(when), buildPdfDocumentInfo(produceId, when, d.title));
      co_await std::move(writing);
    } else {
      // The title is not written into the text here, unlike in the joined forms: the file name
      // already carries it.
      const QString body = format == ExportFormat::txt ? labelPlainText(stripMarkdown(d.text), produceId, when)
                                                       : labelMarkdown(d.text, produceId, when);
      auto writing = files->writeText(output, body);
      check(co_await std::move(writing));
    }
    // Reached only after the write succeeded, so the list and the progress count hold finished
    // files.
    result.files << output;
    report(++done, total, rel);
    // One turn of the event loop, so the screen repaints between files.
    auto pause = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(pause);
  }
  co_return result;
}

}  // namespace pnd
