/*
 * Marks exported text and PDF data as AI content in a form that can be recognised again.
 * aiContentMetadata is the one source of the key and value pairs; the TXT, YAML, HTML comment and
 * PDF builders write the same pairs in their own syntax. labelPlainText and labelMarkdown put the
 * metadata in first, then append the banner, and skip either part when the text already has it, so
 * labelling twice adds nothing.
 */
#include "transfer/ai_content_label.h"

#include "core/text.h"

#include <QCryptographicHash>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace pnd {

namespace {

const QString kProduct = QStringLiteral("Pendraleth");
// Both written into the banner and searched for by hasAiBanner. If the wording changes, files with
// the old rule are recognised by kBannerMark alone.
const QString kBannerRule =
    QString(12, QChar(0x2014)) + QStringLiteral(" AI 生成内容标识 ") + QString(12, QChar(0x2014));
const QString kBannerMark = QStringLiteral("【AI 生成】");

QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

}  // namespace

QString formatDateTimeSeconds(const ExportTime& t) {
  const QDate d = t.local.date();
  const QTime c = t.local.time();
  return QString::number(d.year()) + u'-' + two(d.month()) + u'-' + two(d.day()) + u' ' + two(c.hour()) + u':' +
         two(c.minute()) + u':' + two(c.second());
}

QString compactTimestamp(const ExportTime& t) {
  const QDate d = t.local.date();
  const QTime c = t.local.time();
  return QString::number(d.year()) + two(d.month()) + two(d.day()) + two(c.hour()) + two(c.minute()) +
         two(c.second());
}

QString exportIsoText(const ExportTime& t) {
  QString text = t.local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  // The digits continue the milliseconds, so they need padding to three: .123 and 45 extra
  // microseconds read .123045. Zero keeps the short form.
  if (t.extraMicros != 0) text += QStringLiteral("%1").arg(t.extraMicros, 3, 10, QLatin1Char('0'));
  return text;
}

QString makeProduceId(const ExportTime& t, const QString& seed) {
  // The hash takes in the fraction of a second and the seed, which the visible timestamp lacks, to
  // tell apart exports made in the same second. Twelve hex digits keep 48 bits of it; equal inputs
  // give an equal id.
  const QByteArray digest =
      QCryptographicHash::hash((seed + u'|' + exportIsoText(t)).toUtf8(), QCryptographicHash::Sha256).toHex();
  return QStringLiteral("PN-") + compactTimestamp(t) + u'-' + QString::fromLatin1(digest.left(12));
}

AiMetadata aiContentMetadata(const QString& produceId) {
  return {{QStringLiteral("Label"), QStringLiteral("1")},
          {QStringLiteral("ContentProducer"), kProduct},
          {QStringLiteral("ProduceID"), produceId},
          {QStringLiteral("ReservedCode1"), QString()}};
}

QString aiContentBanner(const ExportTime& t) {
  return kBannerRule + u'\n' + kBannerMark +
         QStringLiteral("本文件使用 AI 辅助创作工具生成或编辑，可能包含人工智能生成内容。导出时间：") +
         formatDateTimeSeconds(t);
}

bool hasAiBanner(const QString& text) { return text.contains(kBannerRule) || text.contains(kBannerMark); }

bool hasAiMetadata(const QString& text) {
  return text.contains(QLatin1String("AIGC")) && text.contains(QLatin1String("ContentProducer"));
}

QString appendAiBanner(const QString& text, const ExportTime& t) {
  if (hasAiBanner(text)) return text;
  return trimmedEnd(text) + QStringLiteral("\n\n") + aiContentBanner(t) + u'\n';
}

QString aiMetadataTxtBlock(const QString& produceId) {
  QString out = QStringLiteral("[AIGC-Metadata]\n");
  for (const auto& [key, value] : aiContentMetadata(produceId)) out += key + u'=' + value + u'\n';
  return out + QStringLiteral("[/AIGC-Metadata]\n");
}

QString aiMetadataYaml(const QString& produceId) {
  QString out = QStringLiteral("---\nAIGC:\n");
  for (const auto& [key, value] : aiContentMetadata(produceId)) {
    QString escaped = value;
    escaped.replace(u'"', QStringLiteral("\\\""));
    out += QStringLiteral("  ") + key + QStringLiteral(": \"") + escaped + QStringLiteral("\"\n");
  }
  return out + QStringLiteral("---\n");
}

QString aiMetadataHtmlComment(const QString& produceId) {
  nlohmann::ordered_json meta = nlohmann::ordered_json::object();
  // The ordered object keeps the list's key order, where a plain nlohmann object would sort the
  // keys. The dump with indent -1 stays on one line.
  for (const auto& [key, value] : aiContentMetadata(produceId)) meta[key.toStdString()] = value.toStdString();
  nlohmann::ordered_json wrapper = nlohmann::ordered_json::object();
  wrapper["AIGC"] = meta;
  return QStringLiteral("<!-- ") + QString::fromStdString(wrapper.dump(-1, ' ', false)) + QStringLiteral(" -->\n");
}

QString labelPlainText(const QString& text, const QString& produceId, const ExportTime& t) {
  const QString body = hasAiMetadata(text) ? text : aiMetadataTxtBlock(produceId) + text;
  return appendAiBanner(body, t);
}

QString labelMarkdown(const QString& text, const QString& produceId, const ExportTime& t) {
  QString body = text;
  if (!hasAiMetadata(text)) {
    if (text.startsWith(QLatin1String("---"))) {
      // The writer's own front matter stays as it is; the label goes on the
      // line after its closing rule.
      qsizetype insertAt = 0;
      // Searching from 3 skips the opening rule. In "---\ntitle: a\n---\nbody" close is 12, the
      // feed after the closing rule is 16, and the comment goes in at 17, right before the body.
      const qsizetype close = text.indexOf(QLatin1String("\n---"), 3);
      if (close >= 0) {
        const qsizetype feed = text.indexOf(u'\n', close + 1);
        insertAt = feed >= 0 ? feed + 1 : 0;
      } else {
        // Without a closing rule the dashes are just a first line, and the comment goes below it.
        const qsizetype feed = text.indexOf(u'\n');
        insertAt = feed >= 0 ? feed + 1 : 0;
      }
      body.insert(insertAt, aiMetadataHtmlComment(produceId));
    } else {
      // The text has no leading dashes, so the label can itself be the front matter, which has to
      // stand at the very top.
      body = aiMetadataYaml(produceId) + text;
    }
  }
  return appendAiBanner(body, t);
}

PdfDocumentInfo buildPdfDocumentInfo(const QString& produceId, const ExportTime& t, const QString& title) {
  QStringList kept;
  // Pairs without a value are left out here, while the text forms write them too.
  for (const auto& [key, value] : aiContentMetadata(produceId))
    if (!value.isEmpty()) kept << key + u'=' + value;
  PdfDocumentInfo info;
  info.title = title;
  info.author = info.creator = info.producer = kProduct;
  info.subject = QStringLiteral("AIGC: ") + kept.join(QStringLiteral("; "));
  QStringList keywords{QStringLiteral("AIGC"), QStringLiteral("AI生成"), QStringLiteral("人工智能生成合成内容")};
  keywords << kept << QStringLiteral("ProducedAt=") + exportIsoText(t);
  info.keywords = keywords.join(QStringLiteral(", "));
  return info;
}

}  // namespace pnd
