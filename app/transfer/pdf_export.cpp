#include "transfer/pdf_export.h"

#include "core/atomic_write.h"
#include "core/enum_names.h"
#include "core/http_exchange.h"
#include "core/log.h"
#include "core/paths.h"
#include "transfer/document_exporter.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QPageLayout>
#include <QPdfWriter>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <dlfcn.h>
#include <qpdf/qpdf-c.h>

namespace pnd {

namespace {

QStringList& candidateOverride() {
  static QStringList list;
  return list;
}

QString& cachedFamily() {
  static QString family;
  return family;
}

bool& installedFamiliesOn() {
  static bool on = true;
  return on;
}

std::function<QStringList()>& importedFontFiles() {
  static std::function<QStringList()> files;
  return files;
}

bool carriesChinese(const QString& family) {
  return QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese);
}

}  // namespace

QString pdfFontCachePath() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) return {};
  return joinPath(base, QStringLiteral("com.pendraleth/Pendraleth"), QStringLiteral("fonts/NotoSerifSC-Regular.otf"));
}

namespace {

// A collection holds several faces; the simplified-Chinese one is wanted.
QString pickFamily(const QStringList& families) {
  for (const QString& f : families)
    if (f.contains(QLatin1String(" SC"))) return f;
  for (const QString& f : families)
    if (!f.contains(QLatin1String("Mono"))) return f;
  return families.value(0);
}

// Qt's PDF writer takes two buffers of ten million bytes for every page it
// finishes (reading the page back and compressing it) and frees them
// again. glibc serves blocks that large by mapping fresh memory, and
// frees them by unmapping it, until a freed block above its threshold
// raises the threshold to that block's size: as Qt's blocks are all of the
// same size, that never happens for them, and a 3,000-page export spent a
// third of its time mapping, faulting in and unmapping memory. One larger
// block, freed once, raises glibc's own threshold above them (and the trim
// threshold with it), so their memory is reused from page to page.
void raiseAllocatorThresholdForPages() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* block = std::malloc(24 * 1024 * 1024);
    // Keeps the compiler from dropping the pair as having no effect.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
  });
}

}  // namespace

QString pdfFontUnavailableMessage() { return kPdfNeedsChineseFontMessage; }

QStringList pdfFontCandidates() {
  if (!candidateOverride().isEmpty()) return candidateOverride();
  QStringList list{
      QStringLiteral("C:\\Windows\\Fonts\\simhei.ttf"),
      QStringLiteral("C:\\Windows\\Fonts\\simkai.ttf"),
      QStringLiteral("C:\\Windows\\Fonts\\simfang.ttf"),
      QStringLiteral("C:\\Windows\\Fonts\\Deng.ttf"),
      QStringLiteral("/system/fonts/DroidSansFallback.ttf"),
      QStringLiteral("/system/fonts/NotoSansCJK-Regular.ttc"),
      QStringLiteral("/system/fonts/NotoSansSC-Regular.otf"),
      QStringLiteral("/System/Library/Fonts/PingFang.ttc"),
      QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"),
      QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"),
      QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"),
      QStringLiteral("/usr/share/fonts/truetype/arphic/uming.ttc"),
  };
  const QString cache = pdfFontCachePath();
  if (!cache.isEmpty()) list << cache;
  return list;
}

void setPdfFontCandidatesForTesting(QStringList candidates, bool installedFamilies) {
  installedFamiliesOn() = candidates.isEmpty() || installedFamilies;
  candidateOverride() = std::move(candidates);
  cachedFamily().clear();
}

void setPdfImportedFontFiles(std::function<QStringList()> files) { importedFontFiles() = std::move(files); }

namespace {

// The family of a font file, registered with the font database; empty for a
// missing, empty or unreadable file or bytes that are no font.
QString familyOfFile(const QString& path, bool* notAFont) {
  QFile file(path);
  if (!QFileInfo(path).isFile() || file.size() == 0 || !file.open(QIODevice::ReadOnly)) return {};
  const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
  const QString family = id < 0 ? QString() : pickFamily(QFontDatabase::applicationFontFamilies(id));
  if (family.isEmpty()) *notAFont = true;
  return family;
}

}  // namespace

QString loadPdfCjkFont() {
  const QStringList imported = importedFontFiles() ? importedFontFiles()() : QStringList();
  return loadPdfCjkFont(imported);
}

namespace {

QMutex& fontLookup() {
  static QMutex lookup;
  return lookup;
}

// The font from the imported files, the candidate files or the installed
// families; empty when none of them has one.
QString findPdfCjkFont(const QStringList& importedFiles) {
  // Exports may look for the font from worker threads; one looks at a time.
  const QMutexLocker locked(&fontLookup());
  if (!cachedFamily().isEmpty()) return cachedFamily();
  const auto found = [](const QString& family) {
    cachedFamily() = family;
    return family;
  };
  // An imported font may be a Latin one: only one that carries Chinese.
  for (const QString& path : importedFiles) {
    bool notAFont = false;
    const QString family = familyOfFile(path, &notAFont);
    if (!family.isEmpty() && carriesChinese(family)) return found(family);
  }
  const QString cache = pdfFontCachePath();
  for (const QString& path : pdfFontCandidates()) {
    bool notAFont = false;
    const QString family = familyOfFile(path, &notAFont);
    if (!family.isEmpty()) return found(family);
    // A damaged kept copy would be skipped at every export; removed, it
    // stops standing where a good one belongs.
    if (notAFont && !cache.isEmpty() && path == cache) {
      QFile::remove(path);
      logLine(QStringLiteral("PdfExport"), QStringLiteral("PDF 中文字体：保存的字体文件已损坏，已删除"));
    }
  }
  if (installedFamiliesOn()) {
    QStringList chinese;
    for (const QString& family : QFontDatabase::families(QFontDatabase::SimplifiedChinese))
      if (!QFontDatabase::isPrivateFamily(family)) chinese << family;
    if (const QString family = pickFamily(chinese); !family.isEmpty()) return found(family);
  }
  return {};
}

void giveUpOnTheFont(const QString& why) {
  logLine(QStringLiteral("PdfExport"), QStringLiteral("PDF 中文字体：系统字体与在线下载都取不到（") + why + u'）');
  throw ExportError(pdfFontUnavailableMessage());
}

QUrl& downloadUrlSlot() {
  static QUrl url;
  return url;
}

constexpr qint64 kMaxFontBytes = 64LL * 1024 * 1024;

}  // namespace

QString loadPdfCjkFont(const QStringList& importedFiles) {
  const QString family = findPdfCjkFont(importedFiles);
  if (family.isEmpty()) giveUpOnTheFont(QStringLiteral("没有可用的中文字体，也没有下载"));
  return family;
}

QUrl pdfFontDownloadUrl() {
  if (!downloadUrlSlot().isEmpty()) return downloadUrlSlot();
  return QUrl(QStringLiteral("https://cdn.jsdelivr.net/gh/notofonts/noto-cjk@main/Serif/SubsetOTF/SC/NotoSerifSC-Regular.otf"));
}

void setPdfFontDownloadUrl(QUrl url) { downloadUrlSlot() = std::move(url); }

QString pdfFontFromBytes(const QByteArray& bytes) {
  if (bytes.isEmpty()) throw ExportError(QStringLiteral("字体文件是空的"));
  // The download checks its bytes and the export then uses them: one
  // registration of megabytes per distinct file, not one per look.
  static QMutex registering;
  static QHash<QByteArray, QString> registered;
  const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
  const QMutexLocker locked(&registering);
  if (const auto it = registered.constFind(digest); it != registered.cend()) return *it;
  const int id = QFontDatabase::addApplicationFontFromData(bytes);
  const QString family = id < 0 ? QString() : pickFamily(QFontDatabase::applicationFontFamilies(id));
  if (family.isEmpty()) throw ExportError(QStringLiteral("下载到的文件不是字体"));
  if (!carriesChinese(family)) {
    QFontDatabase::removeApplicationFont(id);
    throw ExportError(QStringLiteral("下载到的字体没有中文字形"));
  }
  registered.insert(digest, family);
  return family;
}

QCoro::Task<QByteArray> downloadPdfCjkFont(QNetworkAccessManager* network) {
  const QString cache = pdfFontCachePath();
  if (!cache.isEmpty()) {
    QFile kept(cache);
    if (kept.size() > 0 && kept.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = kept.readAll();
      if (!bytes.isEmpty()) co_return bytes;
    }
  }
  std::unique_ptr<QNetworkAccessManager> own;
  if (!network) {
    own = std::make_unique<QNetworkAccessManager>();
    network = own.get();
  }
  HttpExchange::Request request;
  request.url = pdfFontDownloadUrl();
  // The CDN may send the file from a mirror; no credential travels here.
  request.redirects = QNetworkRequest::NoLessSafeRedirectPolicy;
  request.maxRedirects = 5;
  request.readBufferSize = 1024 * 1024;
  const std::shared_ptr<HttpExchange> exchange = HttpExchange::start(network, request);
  using namespace std::chrono_literals;
  // No deadline of its own (a font is megabytes on a slow line), but a
  // silence of a minute ends it.
  if (co_await exchange->waitForHead(60s) != HttpExchange::Wait::ready || exchange->status() == 0) {
    const QString why = exchange->transportError().value_or(QStringLiteral("服务器没有回应"));
    exchange->cancel();
    throw ExportError(QStringLiteral("下载中文字体失败：") + why);
  }
  const int status = exchange->status();
  if (const auto length = exchange->declaredLength(); length && *length > kMaxFontBytes) {
    exchange->cancel();
    throw ExportError(QStringLiteral("下载中文字体失败：文件大得不像字体（%1 字节）").arg(*length));
  }
  QByteArray bytes;
  while (!exchange->atEnd()) {
    if (co_await exchange->waitForData(60s) != HttpExchange::Wait::ready) {
      exchange->cancel();
      throw ExportError(QStringLiteral("下载中文字体失败：连接中断"));
    }
    bytes += exchange->readAvailable();
    if (bytes.size() > kMaxFontBytes) {
      exchange->cancel();
      throw ExportError(QStringLiteral("下载中文字体失败：文件大得不像字体"));
    }
  }
  if (const auto broken = exchange->transportError()) throw ExportError(QStringLiteral("下载中文字体失败：") + *broken);
  if (status != 200 || bytes.isEmpty())
    throw ExportError(QStringLiteral("下载中文字体失败（HTTP %1）").arg(status));
  // Only a font that carries Chinese is kept: a captive portal's page or a
  // truncated file must not stand in the font's place at every export.
  (void)pdfFontFromBytes(bytes);
  if (!cache.isEmpty() && QDir().mkpath(QFileInfo(cache).path())) {
    DurableWriteOptions options;
    options.backup = BackupStep::none;
    if (const auto failure = writeFileDurably(cache, bytes, options))
      logLine(QStringLiteral("PdfExport"), QStringLiteral("PDF 中文字体：下载的字体没能留存"), failure->text());
  }
  co_return bytes;
}

QByteArray renderPdfNow(const QString& family, const QString& title, const QList<PdfPart>& parts,
                        const QString& banner, const PdfDocumentInfo& info) {
  raiseAllocatorThresholdForPages();
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setTitle(info.title);
    writer.setCreator(info.creator);
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(36, 36, 36, 36),
                                     QPageLayout::Point));
    QFont base(family);
    base.setPointSizeF(12);
    QTextDocument doc;
    doc.documentLayout()->setPaintDevice(&writer);
    doc.setDefaultFont(base);
    const QRectF page = writer.pageLayout().paintRectPixels(writer.resolution());
    doc.setPageSize(page.size());
    QTextFrameFormat root = doc.rootFrame()->frameFormat();
    root.setMargin(0);
    doc.rootFrame()->setFrameFormat(root);

    const double pxPerPt = writer.resolution() / 72.0;
    QTextCursor c(&doc);
    // One edit for the whole text: the layout hears of it once, instead of
    // laying out again after each of the tens of thousands of blocks.
    c.beginEditBlock();
    auto charFormat = [&](double points, bool bold) {
      QTextCharFormat f;
      f.setFontFamilies({family});
      f.setFontPointSize(points);
      f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
      return f;
    };
    auto rule = [&](double widthPt, double belowMm) {
      QTextBlockFormat b;
      b.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
      b.setTopMargin(1.0 / 25.4 * 72 * pxPerPt);
      b.setBottomMargin(belowMm / 25.4 * 72 * pxPerPt);
      QTextCharFormat tiny = charFormat(widthPt, false);
      c.insertBlock(b, tiny);
    };
    bool first = true;
    auto block = [&](const QTextBlockFormat& b, const QTextCharFormat& f, const QString& text) {
      if (first) {
        c.setBlockFormat(b);
        c.setBlockCharFormat(f);
        first = false;
      } else {
        c.insertBlock(b, f);
      }
      c.insertText(text, f);
    };
    QTextBlockFormat h0;
    h0.setHeadingLevel(1);
    block(h0, charFormat(22, true), title);
    rule(1, 5);
    QTextBlockFormat gap;
    gap.setBottomMargin(12 * pxPerPt);
    block(gap, charFormat(2, false), QString());
    for (qsizetype j = 0; j < parts.size(); ++j) {
      const bool heading = parts.size() > 1 || parts[j].title != title;
      QTextBlockFormat start;
      if (j > 0) start.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
      if (heading) {
        QTextBlockFormat h1 = start;
        h1.setHeadingLevel(2);
        h1.setTopMargin(3 / 25.4 * 72 * pxPerPt);
        block(h1, charFormat(16, true), parts[j].title);
        rule(0.2, 5);
        start = QTextBlockFormat();
        start.setBottomMargin(8 * pxPerPt);
        block(start, charFormat(2, false), QString());
        start = QTextBlockFormat();
      }
      // One block per line: the line feeds of the text break lines, and the
      // paragraph flows across pages.
      const QStringList lines = stripMarkdown(parts[j].text).split(u'\n');
      for (qsizetype k = 0; k < lines.size(); ++k) {
        QTextBlockFormat p = k == 0 ? start : QTextBlockFormat();
        p.setAlignment(Qt::AlignJustify);
        p.setLineHeight(1.6 * pxPerPt, QTextBlockFormat::LineDistanceHeight);
        if (k + 1 == lines.size()) p.setBottomMargin(14.17 * pxPerPt);
        block(p, charFormat(12, false), lines[k]);
      }
    }
    QTextBlockFormat bannerGap;
    bannerGap.setTopMargin(24 * pxPerPt);
    bannerGap.setLineHeight(1.5 * pxPerPt, QTextBlockFormat::LineDistanceHeight);
    const QStringList bannerLines = banner.split(u'\n');
    for (qsizetype k = 0; k < bannerLines.size(); ++k) {
      QTextBlockFormat b = k == 0 ? bannerGap : QTextBlockFormat();
      b.setLineHeight(1.5 * pxPerPt, QTextBlockFormat::LineDistanceHeight);
      block(b, charFormat(10, false), bannerLines[k]);
    }
    c.endEditBlock();
    // A page size of our own keeps print() from adding page numbers.
    doc.print(&writer);
  }
  return withPdfDocumentInfo(buffer.data(), info, QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion())));
}

namespace {

// A PDF text string: UTF-16BE behind its byte order mark, in hex, so that no
// character of the text needs escaping.
QByteArray pdfHexText(const QString& text) {
  QByteArray out("<FEFF");
  out.reserve(6 + text.size() * 4);
  for (const QChar c : text) out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
  out += '>';
  return out;
}

struct InfoEntries {
  QString title, author, creator, subject, keywords, producer;
  QString creationDate;
};

InfoEntries infoEntries(const PdfDocumentInfo& info, const QString& producedBy) {
  return {info.title,
          info.author,
          info.creator,
          info.subject,
          info.keywords,
          info.producer + QStringLiteral(" (") + producedBy + u')',
          QStringLiteral("D:") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")) + u'Z'};
}

// The number after `key` in a trailer dictionary ("/Size 812"), or -1.
qint64 trailerNumber(QByteArrayView dict, QByteArrayView key, qsizetype* end = nullptr) {
  const qsizetype at = dict.indexOf(key);
  if (at < 0) return -1;
  qsizetype i = at + key.size();
  while (i < dict.size() && (dict[i] == ' ' || dict[i] == '\n' || dict[i] == '\r')) ++i;
  const qsizetype digits = i;
  while (i < dict.size() && dict[i] >= '0' && dict[i] <= '9' && i - digits < 12) ++i;
  if (i == digits) return -1;
  if (end) *end = i;
  return dict.sliced(digits, i - digits).toLongLong();
}

// Qt's writer ends its file with a classic cross-reference table and a
// trailer without an /ID. The information then goes on as an incremental
// update: one new dictionary, a cross-reference section for it alone and a
// trailer that points back to Qt's (/Prev). A whole rewrite instead made an
// object for each of a long novel's tens of thousands, and freeing them all
// at the end held the allocator's lock long enough to stall the interface
// thread. Returns nothing for a file of any other shape.
std::optional<QByteArray> appendedDocumentInfo(const QByteArray& pdf, const InfoEntries& e) {
  const qsizetype startxref = pdf.lastIndexOf("startxref");
  if (startxref < 0 || pdf.size() - startxref > 64) return std::nullopt;
  const qsizetype trailer = pdf.lastIndexOf("trailer", startxref);
  if (trailer < 0) return std::nullopt;
  const QByteArrayView dict = QByteArrayView(pdf).sliced(trailer, startxref - trailer);
  if (dict.contains("/ID") || dict.contains("/Encrypt") || dict.contains("/Prev")) return std::nullopt;
  const qint64 size = trailerNumber(dict, "/Size");
  qsizetype rootEnd = 0;
  const qint64 root = trailerNumber(dict, "/Root", &rootEnd);
  const qint64 previous = trailerNumber(QByteArrayView(pdf).sliced(startxref), "startxref");
  if (size <= 0 || root <= 0 || previous <= 0 || previous >= trailer) return std::nullopt;
  if (!dict.sliced(rootEnd).startsWith(" 0 R")) return std::nullopt;
  if (!QByteArrayView(pdf).sliced(qsizetype(previous)).startsWith("xref")) return std::nullopt;

  QByteArray out;
  out.reserve(pdf.size() + 1024);
  out += pdf;
  if (!out.endsWith('\n')) out += '\n';
  const qsizetype object = out.size();
  const QByteArray number = QByteArray::number(size);
  out += number + " 0 obj\n<<\n";
  out += "/Title " + pdfHexText(e.title) + '\n';
  out += "/Author " + pdfHexText(e.author) + '\n';
  out += "/Creator " + pdfHexText(e.creator) + '\n';
  out += "/Subject " + pdfHexText(e.subject) + '\n';
  out += "/Keywords " + pdfHexText(e.keywords) + '\n';
  out += "/Producer " + pdfHexText(e.producer) + '\n';
  out += "/CreationDate (" + e.creationDate.toLatin1() + ")\n";
  out += ">>\nendobj\n";
  const qsizetype xref = out.size();
  out += "xref\n" + number + " 1\n" + QByteArray::number(object).rightJustified(10, '0') + " 00000 n \n";
  out += "trailer\n<<\n/Size " + QByteArray::number(size + 1) + "\n/Root " + QByteArray::number(root) + " 0 R\n/Info " +
         number + " 0 R\n/Prev " + QByteArray::number(previous) + "\n>>\nstartxref\n" + QByteArray::number(xref) +
         "\n%%EOF\n";
  return out;
}

}  // namespace

namespace {

// qpdf through its C interface, loaded the first time a file needs it: Qt's
// own files never do, and linking it would make every start load it and
// the dozen libraries under it.
struct Qpdf {
  qpdf_data (*init)();
  void (*cleanup)(qpdf_data*);
  QPDF_BOOL (*hasError)(qpdf_data);
  qpdf_error (*getError)(qpdf_data);
  char const* (*errorText)(qpdf_data, qpdf_error);
  void (*suppressWarnings)(qpdf_data, QPDF_BOOL);
  QPDF_ERROR_CODE (*readMemory)(qpdf_data, char const*, char const*, unsigned long long, char const*);
  qpdf_oh (*trailer)(qpdf_data);
  qpdf_oh (*newDictionary)(qpdf_data);
  qpdf_oh (*newUnicodeString)(qpdf_data, char const*);
  qpdf_oh (*newString)(qpdf_data, char const*);
  void (*replaceKey)(qpdf_data, qpdf_oh, char const*, qpdf_oh);
  qpdf_oh (*makeIndirect)(qpdf_data, qpdf_oh);
  QPDF_ERROR_CODE (*initWriteMemory)(qpdf_data);
  void (*deterministicId)(qpdf_data, QPDF_BOOL);
  QPDF_ERROR_CODE (*write)(qpdf_data);
  size_t (*bufferLength)(qpdf_data);
  unsigned char const* (*buffer)(qpdf_data);
};

template <typename F>
bool bindSymbol(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}

// The loaded library, or why it could not be loaded.
const Qpdf* loadedQpdf(QString* why) {
  static const std::pair<std::optional<Qpdf>, QString> loaded = []() -> std::pair<std::optional<Qpdf>, QString> {
    void* library = nullptr;
    for (const char* name : {"libqpdf.so.29", "libqpdf.so"})
      if ((library = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    if (!library) return {std::nullopt, QStringLiteral("找不到 qpdf 库（libqpdf29）")};
    Qpdf q{};
    const bool all = bindSymbol(library, "qpdf_init", q.init) && bindSymbol(library, "qpdf_cleanup", q.cleanup) &&
                     bindSymbol(library, "qpdf_has_error", q.hasError) && bindSymbol(library, "qpdf_get_error", q.getError) &&
                     bindSymbol(library, "qpdf_get_error_full_text", q.errorText) &&
                     bindSymbol(library, "qpdf_set_suppress_warnings", q.suppressWarnings) &&
                     bindSymbol(library, "qpdf_read_memory", q.readMemory) && bindSymbol(library, "qpdf_get_trailer", q.trailer) &&
                     bindSymbol(library, "qpdf_oh_new_dictionary", q.newDictionary) &&
                     bindSymbol(library, "qpdf_oh_new_unicode_string", q.newUnicodeString) &&
                     bindSymbol(library, "qpdf_oh_new_string", q.newString) &&
                     bindSymbol(library, "qpdf_oh_replace_key", q.replaceKey) &&
                     bindSymbol(library, "qpdf_make_indirect_object", q.makeIndirect) &&
                     bindSymbol(library, "qpdf_init_write_memory", q.initWriteMemory) &&
                     bindSymbol(library, "qpdf_set_deterministic_ID", q.deterministicId) && bindSymbol(library, "qpdf_write", q.write) &&
                     bindSymbol(library, "qpdf_get_buffer_length", q.bufferLength) &&
                     bindSymbol(library, "qpdf_get_buffer", q.buffer);
    if (!all) return {std::nullopt, QStringLiteral("qpdf 库的版本不对")};
    return {q, QString()};
  }();
  if (!loaded.first && why) *why = loaded.second;
  return loaded.first ? &*loaded.first : nullptr;
}

QByteArray rewrittenByQpdf(const QByteArray& pdf, const InfoEntries& entries) {
  const QString failed = QStringLiteral("PDF 写入文档信息失败：");
  QString why;
  const Qpdf* q = loadedQpdf(&why);
  if (!q) throw ExportError(failed + why);
  qpdf_data data = q->init();
  const auto cleanup = qScopeGuard([q, &data] { q->cleanup(&data); });
  const auto check = [&] {
    if (q->hasError(data)) throw ExportError(failed + QString::fromUtf8(q->errorText(data, q->getError(data))));
  };
  q->suppressWarnings(data, QPDF_TRUE);
  q->readMemory(data, "export.pdf", pdf.constData(), static_cast<unsigned long long>(pdf.size()), nullptr);
  check();
  const qpdf_oh dict = q->newDictionary(data);
  const auto text = [&](const char* key, const QString& value) {
    q->replaceKey(data, dict, key, q->newUnicodeString(data, value.toUtf8().constData()));
  };
  text("/Title", entries.title);
  text("/Author", entries.author);
  text("/Creator", entries.creator);
  text("/Subject", entries.subject);
  text("/Keywords", entries.keywords);
  text("/Producer", entries.producer);
  q->replaceKey(data, dict, "/CreationDate", q->newString(data, entries.creationDate.toUtf8().constData()));
  q->replaceKey(data, q->trailer(data), "/Info", q->makeIndirect(data, dict));
  check();
  q->initWriteMemory(data);
  q->deterministicId(data, QPDF_TRUE);
  q->write(data);
  check();
  return QByteArray(reinterpret_cast<const char*>(q->buffer(data)), qsizetype(q->bufferLength(data)));
}

}  // namespace

QByteArray withPdfDocumentInfo(const QByteArray& pdf, const PdfDocumentInfo& info, const QString& producedBy) {
  const InfoEntries entries = infoEntries(info, producedBy);
  if (std::optional<QByteArray> appended = appendedDocumentInfo(pdf, entries)) return *std::move(appended);
  // Any other file (a cross-reference stream, an encrypted one) is written
  // anew by qpdf.
  return rewrittenByQpdf(pdf, entries);
}

QCoro::Task<void> writeExportPdf(AtomicFileStore files, QString path, QString title, QList<PdfPart> parts,
                                 QString banner, PdfDocumentInfo info) {
  // The layout of a long novel takes seconds, and the font's first load a
  // fifth of one (the face of a collection is parsed): both off the
  // interface thread (the font database may be used from any thread). The
  // file is written by the same worker, which also frees its bytes: they
  // were allocated last, above the hundreds of megabytes the layout freed,
  // and the thread that frees them has glibc hand all of that back to the
  // system, which on the interface thread took tens of milliseconds.
  auto error = std::make_shared<QString>();
  const QStringList imported = importedFontFiles() ? importedFontFiles()() : QStringList();
  auto family = std::make_shared<QString>();
  QFuture<void> lookup = QtConcurrent::run([family, imported] { *family = findPdfCjkFont(imported); });
  co_await lookup;
  if (family->isEmpty()) {
    // No font on this machine: fetched once and kept for later starts.
    QString why;
    try {
      auto downloading = downloadPdfCjkFont(nullptr);
      const QByteArray bytes = co_await std::move(downloading);
      const QString got = pdfFontFromBytes(bytes);
      const QMutexLocker locked(&fontLookup());
      if (cachedFamily().isEmpty()) cachedFamily() = got;
      *family = cachedFamily();
    } catch (const ExportError& e) {
      why = e.message();
    } catch (const std::exception& e) {
      why = QString::fromUtf8(e.what());
    }
    if (family->isEmpty()) giveUpOnTheFont(why);
  }
  QFuture<void> work = QtConcurrent::run([files, path, title, parts, banner, info, error, family] {
    try {
      const QByteArray bytes = renderPdfNow(*family, title, parts, banner, info);
      const VoidResult written = files.writeBytesNow(path, bytes);
      if (const auto* e = written.errorOrNull()) *error = e->message();
    } catch (const ExportError& e) {
      *error = e.message();
    }
  });
  co_await work;
  if (!error->isEmpty()) throw ExportError(*error);
}

}  // namespace pnd
