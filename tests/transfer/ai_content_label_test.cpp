// The label's text forms at a fixed export time.
#include "transfer/ai_content_label.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace pnd {
namespace {

// QTime stops at milliseconds, so the microseconds travel beside it: .123 and 456 together read
// .123456. The one-digit month, day, hour, minute and second show whether each field is padded
// with a zero.
ExportTime labelTime(int micros = 456) {
  return {QDateTime(QDate(2026, 3, 7), QTime(9, 5, 1, 123)), micros};
}

TEST(AiContentLabel, TimesAndProduceId) {
  EXPECT_EQ(formatDateTimeSeconds(labelTime()), QStringLiteral("2026-03-07 09:05:01"));
  EXPECT_EQ(compactTimestamp(labelTime()), QStringLiteral("20260307090501"));
  EXPECT_EQ(exportIsoText(labelTime()), QStringLiteral("2026-03-07T09:05:01.123456"));
  // With no microseconds the fraction keeps three digits instead of ending in 000.
  EXPECT_EQ(exportIsoText(labelTime(0)), QStringLiteral("2026-03-07T09:05:01.123"));
  const QString id = makeProduceId(labelTime(), QStringLiteral("书名/章节内容/第1章.md"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^PN-20260307090501-[0-9a-f]{12}$")).match(id).hasMatch()) << id.toStdString();
  // Thirty is 3 for "PN-", 14 for the timestamp, 1 for the dash and 12 for the hash.
  EXPECT_EQ(id.size(), 30);
  // Same time, other seed: the same timestamp, another hash; same seed at
  // another moment (even a microsecond later): another id.
  const QString other = makeProduceId(labelTime(), QStringLiteral("书名/章节内容/第2章.md"));
  // The first 18 characters are "PN-", the timestamp and the second dash, so only the hash may
  // differ.
  EXPECT_EQ(other.left(18), id.left(18));
  EXPECT_NE(other, id);
  EXPECT_NE(makeProduceId(labelTime(457), QStringLiteral("书名/章节内容/第1章.md")), id);
}

TEST(AiContentLabel, PlainTextBlockAndBanner) {
  // The metadata block goes before the text and the banner after it, while the text between them
  // keeps its own trailing blank lines.
  const QString out = labelPlainText(QStringLiteral("他来了。\n\n"), QStringLiteral("PN-X"), labelTime());
  const QString banner = QString(12, QChar(0x2014)) + QStringLiteral(" AI 生成内容标识 ") + QString(12, QChar(0x2014));
  EXPECT_EQ(out, QStringLiteral("[AIGC-Metadata]\nLabel=1\nContentProducer=Pendraleth\nProduceID=PN-X\nReservedCode1=\n"
                                "[/AIGC-Metadata]\n他来了。\n\n") +
                     banner +
                     QStringLiteral("\n【AI 生成】本文件使用 AI 辅助创作工具生成或编辑，可能包含人工智能生成内容。"
                                    "导出时间：2026-03-07 09:05:01\n"));
  // Exported once and imported back: no second label, the end untouched.
  EXPECT_EQ(labelPlainText(out + QStringLiteral("  "), QStringLiteral("PN-Y"), labelTime()), out + QStringLiteral("  "));
}

TEST(AiContentLabel, MarkdownFrontMatterForms) {
  struct Case {
    QString text;
    QString expectedStart;
  };
  // The quote in the ID has to be escaped, or it would end the YAML string early.
  const QString yaml = QStringLiteral(
      "---\nAIGC:\n  Label: \"1\"\n  ContentProducer: \"Pendraleth\"\n  ProduceID: \"PN-\\\"q\"\n  ReservedCode1: \"\"\n---\n");
  const QString comment = QStringLiteral(
      "<!-- {\"AIGC\":{\"Label\":\"1\",\"ContentProducer\":\"Pendraleth\",\"ProduceID\":\"PN-\\\"q\",\"ReservedCode1\":\"\"}} -->\n");
  // Text without front matter gets a YAML block of its own. Closed front matter is left as it is
  // and followed by an HTML comment. An opening --- that is never closed counts as one line, and
  // the comment goes right after it.
  const QList<Case> cases = {
      {QStringLiteral("正文"), yaml + QStringLiteral("正文")},
      {QStringLiteral("---\ntitle: x\n---\n正文"), QStringLiteral("---\ntitle: x\n---\n") + comment + QStringLiteral("正文")},
      {QStringLiteral("---\n没有结尾\n正文"), QStringLiteral("---\n") + comment + QStringLiteral("没有结尾\n正文")},
  };
  for (const Case& c : cases) {
    const QString out = labelMarkdown(c.text, QStringLiteral("PN-\"q"), labelTime());
    EXPECT_TRUE(out.startsWith(c.expectedStart)) << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("导出时间：2026-03-07 09:05:01\n")));
  }
}

TEST(AiContentLabel, PdfInformation) {
  // The export time stands only in the keywords, with its microseconds; the subject stops at the
  // ID.
  const PdfDocumentInfo info = buildPdfDocumentInfo(QStringLiteral("PN-1"), labelTime(), QStringLiteral("书"));
  EXPECT_EQ(info.subject, QStringLiteral("AIGC: Label=1; ContentProducer=Pendraleth; ProduceID=PN-1"));
  EXPECT_EQ(info.keywords, QStringLiteral("AIGC, AI生成, 人工智能生成合成内容, Label=1, ContentProducer=Pendraleth, "
                                          "ProduceID=PN-1, ProducedAt=2026-03-07T09:05:01.123456"));
  EXPECT_EQ(info.author, QStringLiteral("Pendraleth"));
  EXPECT_EQ(info.title, QStringLiteral("书"));
}

}  // namespace
}  // namespace pnd
