#pragma once
// PDF output of an export: A4, one embedded Chinese font, the banner at the
// end and the label in the document information.
#include "projects/store/atomic_file_store.h"
#include "transfer/ai_content_label.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <QStringList>
#include <functional>

class QNetworkAccessManager;

namespace pnd {

struct PdfPart {
  QString text;
  QString title;
};

// The line the wizard shows when no Chinese font can be had.
QString pdfFontUnavailableMessage();

// Where a Chinese font is looked for, in order: the usual files of the
// systems, WenQuanYi first on Linux (Qt's writer maps the shared glyphs of
// Noto CJK back to Kangxi radicals, so a PDF made with it extracts wrongly),
// then the copy kept in the application's "fonts" folder.
QStringList pdfFontCandidates();
// Tests point the lookup elsewhere; an empty list restores the default.
// `installedFamilies` says whether the fonts the system has installed
// (asked of the font database) are tried after the files.
void setPdfFontCandidatesForTesting(QStringList candidates, bool installedFamilies = false);

// The copy kept in the application's "fonts" folder.
QString pdfFontCachePath();

// The files of the fonts the writer imported on the appearance page, asked
// on the interface thread at each export (the composition root binds it to
// the settings).
void setPdfImportedFontFiles(std::function<QStringList()> files);

// The family of the loaded font (process-wide cache; a failed lookup leaves
// it empty so the next export tries again). Tried in order: the imported
// fonts that carry Chinese, the candidate files, then any installed family
// that carries Chinese. A kept copy that is no font is removed. Throws
// ExportError with pdfFontUnavailableMessage() when none is found. Any
// thread; an export calls it on its worker.
QString loadPdfCjkFont(const QStringList& importedFiles);
QString loadPdfCjkFont();

// Where the Chinese font is fetched when none is at hand: the subset Noto
// Serif SC of the noto-cjk project on a public CDN. Set for tests (empty:
// that address again).
QUrl pdfFontDownloadUrl();
void setPdfFontDownloadUrl(QUrl url);

// Bytes of a font file registered for the PDF writer: its family. Throws
// ExportError for bytes that are empty, no font, or a font without Chinese.
QString pdfFontFromBytes(const QByteArray& bytes);

// The kept copy when it is not empty; otherwise the font fetched from
// pdfFontDownloadUrl(), checked (status 200, not empty, below 64 MB, a font
// that carries Chinese) and kept durably for later starts (a copy that
// cannot be kept fails nothing). Throws ExportError "下载中文字体失败…".
QCoro::Task<QByteArray> downloadPdfCjkFont(QNetworkAccessManager* network);

// Lays out the parts and writes the file durably to `path`, both on one
// worker thread: the file's bytes are made, written and freed there, never
// on the interface thread. Throws ExportError.
QCoro::Task<void> writeExportPdf(AtomicFileStore files, QString path, QString title, QList<PdfPart> parts,
                                 QString banner, PdfDocumentInfo info);

// The rendering itself, blocking (the benchmark compares it with a bare
// print of the same text).
QByteArray renderPdfNow(const QString& family, const QString& title, const QList<PdfPart>& parts,
                        const QString& banner, const PdfDocumentInfo& info);

// Writes /Author, /Subject, /Keywords, /Producer and /CreationDate into a
// finished PDF (Qt's writer sets only /Title and /Creator). Throws
// ExportError on a file it cannot read.
QByteArray withPdfDocumentInfo(const QByteArray& pdf, const PdfDocumentInfo& info, const QString& producedBy);

}  // namespace pnd
