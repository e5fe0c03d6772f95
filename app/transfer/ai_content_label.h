#pragma once
// The label every exported file carries: a visible two-line banner at the
// end and machine-readable metadata (a TXT block, YAML front matter or an
// HTML comment, a PDF's subject and keywords). Pure text functions; the
// exporter passes the one export time of its run to each of them.
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

namespace pnd {

// A local date-time to the microsecond: QDateTime keeps milliseconds only,
// the rest rides along.
struct ExportTime {
  QDateTime local;      // local time, milliseconds
  int extraMicros = 0;  // 0..999, the microseconds beyond `local`
};

// 2026-03-07 09:05:01
QString formatDateTimeSeconds(const ExportTime& t);
// 20260307090501
QString compactTimestamp(const ExportTime& t);
// 2026-03-07T09:05:01.123 or, with microseconds, 2026-03-07T09:05:01.123456
QString exportIsoText(const ExportTime& t);

// "PN-<compact time>-<12 hex of sha256(seed|iso time)>"
QString makeProduceId(const ExportTime& t, const QString& seed);
using AiMetadata = QList<QPair<QString, QString>>;
AiMetadata aiContentMetadata(const QString& produceId);

QString aiContentBanner(const ExportTime& t);
bool hasAiBanner(const QString& text);
bool hasAiMetadata(const QString& text);
QString appendAiBanner(const QString& text, const ExportTime& t);

QString aiMetadataTxtBlock(const QString& produceId);
QString aiMetadataYaml(const QString& produceId);
QString aiMetadataHtmlComment(const QString& produceId);

QString labelPlainText(const QString& text, const QString& produceId, const ExportTime& t);
QString labelMarkdown(const QString& text, const QString& produceId, const ExportTime& t);

struct PdfDocumentInfo {
  QString title, author, creator, producer, subject, keywords;
};
PdfDocumentInfo buildPdfDocumentInfo(const QString& produceId, const ExportTime& t, const QString& title);

}  // namespace pnd
