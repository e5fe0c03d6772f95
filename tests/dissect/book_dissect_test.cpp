// 小说拆解's request: the per-chapter cap, the prompts of one chapter and of
// a batch, the summary lines, and the one request through the runner.

#include "dissect/book_dissect.h"
#include "dissect/dissect_error.h"
#include "dissect_fixture.h"

#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

TEST(DissectLimits, CapAndBudgetByBatchSize) {
  // Each row is chapters, character cap per chapter, output budget. One chapter gets 8000, and
  // batches of 2 to 16 get a flat 2500. Above that the cap follows 40000 / n rounded down: 40000 /
  // 17 gives 2352 and 40000 / 20 gives 2000. The two rules meet at 16, where 40000 / 16 is exactly
  // 2500.
  const QList<std::array<int, 3>> rows{{1, 8000, 3072}, {2, 2500, 8192}, {16, 2500, 8192}, {17, 2352, 8192},
                                       {18, 2222, 8192}, {19, 2105, 8192}, {20, 2000, 8192}};
  for (const auto& [n, cap, budget] : rows) {
    EXPECT_EQ(dissectChapterCap(n), cap) << n;
    EXPECT_EQ(dissectOutputBudget(n), budget) << n;
  }
}

TEST(DissectMaterial, CutToTheCapAndCounted) {
  // 9965 ordinary characters and 35 private-use ones make 10000. The 35 sit at the end, past the
  // 8000 cut, so counting them shows that the whole chapter is scanned and not just the part used.
  QString text = QString(9965, u'字') + QString::fromUcs4(U"\uE000", 1).repeated(35);
  // The added spaces and newline would make 10003; they are trimmed before the length is taken.
  const auto [m, s] = dissectMaterial(1, QStringLiteral("第一章"), QStringLiteral("  ") + text + QStringLiteral("\n"), 8000);
  EXPECT_EQ(m.fullLength, 10000);
  EXPECT_TRUE(m.truncated);
  EXPECT_EQ(m.text, text.left(8000));
  EXPECT_EQ(s.usedLength, 8000);
  EXPECT_EQ(s.privateUseCount, 35);
  EXPECT_EQ(dissectTruncatedLine({s}, 8000),
            QStringLiteral("第 1 章原文 10000 字，只用了前 8000 字（这一批每章最多喂 8000 字，后面没喂给模型）。"));
  EXPECT_EQ(dissectPrivateUseLine({s}), QStringLiteral("第 1 章 35 个是混淆字体，没能还原（已原样保留，没丢字）。"));
  EXPECT_EQ(dissectSummaryLine({s}), QStringLiteral("拆了 1 章（每章正文：第 1 章 10000 字）—— 正文不显示、也不保存。"));
  try {
    // Text that is only whitespace counts as a chapter that was not fetched and throws, so the
    // next line runs only if it did not.
    dissectMaterial(2, QStringLiteral("全文"), QStringLiteral(" \n "), 8000);
    ADD_FAILURE();
  } catch (const DissectError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("第 2 章「全文」的正文没抓到（站点可能限流或改版），换一章或过会儿再试。"));
  }
  const auto [short_, shortStats] = dissectMaterial(1, QStringLiteral("x"), QStringLiteral("短"), 8000);
  EXPECT_FALSE(shortStats.truncated);
  // With nothing cut and nothing private-use there is no line at all, so the caller has nothing to
  // show.
  EXPECT_FALSE(dissectTruncatedLine({shortStats}, 8000));
  EXPECT_FALSE(dissectPrivateUseLine({shortStats}));
}

TEST(DissectPrompts, OneChapterAndABatch) {
  // The text passed is 2 characters long while the full length is given as 10000, which is where
  // the header's two numbers come from.
  const QString one = buildChapterDissectPrompt(QStringLiteral("正文"), 10000, QStringLiteral("参考书"), QStringLiteral("第一章"),
                                                QStringLiteral("本地上传"), true, QString());
  EXPECT_TRUE(one.startsWith(QStringLiteral("【要拆的书】《参考书》（来源：本地上传）\n【这一章】第一章\n"
                                            "【正文（原文共 10000 字，已截断，只用了前 2 字）】\n正文\n\n请严格按")));
  EXPECT_FALSE(one.contains(QStringLiteral("【我手头的书】")));
  EXPECT_TRUE(one.endsWith(QStringLiteral("## 这几章的走向与伏笔\n（这几章把故事推到了哪一步、埋了什么、回收了什么 —— 只写这几章的范围）")));

  QList<DissectChapterMaterial> batch;
  // Position and title number differ on purpose: position 2 carries the title 第20章, so the
  // headings below prove that numbering follows the position.
  for (int p = 1; p <= 2; ++p) batch.append({p, QStringLiteral("第%1章").arg(p * 10), QStringLiteral("文%1").arg(p), 2, false});
  const QString many = buildBatchDissectPrompt(QStringLiteral("参考书"), batch, QStringLiteral("书酷阁"), QStringLiteral("我的书"));
  EXPECT_TRUE(many.contains(QStringLiteral("【这一批】这本书的 2 章 —— 一次拆完：这 2 章的细纲")));
  EXPECT_TRUE(many.contains(QStringLiteral("\n\n## 第 2 章 · 第20章\n【正文（共 2 字）】\n文2\n\n【我手头的书】《我的书》")));
  EXPECT_TRUE(many.contains(QStringLiteral("## 第 1 章 · 第10章\n- 一句话：")));
  EXPECT_TRUE(dissectSystemPrompt().startsWith(QStringLiteral("你是资深网文编辑，专门做\"拆书\"")));
  EXPECT_EQ(dissectSystemPrompt().count(u'\n'), 7);
  EXPECT_TRUE(dissectCopyText(3, QStringLiteral("结果")).startsWith(QStringLiteral("拆书结果：拆了 3 章 + 一份世界观（一次请求出的）\n\n结果")));
}

TEST(DissectUpload, ATxtBookBecomesADissectBook) {
  TxtBook txt = splitTxtChapters(QStringLiteral("书.txt"), QStringLiteral("第一章\n甲\n第二章\n乙"));
  EXPECT_EQ(txtUploadNotice(txt), QStringLiteral("已从「书.txt」里认出 2 章。"));
  const DissectBook book = dissectBookFromTxt(txt);
  EXPECT_EQ(book.sourceName, QStringLiteral("本地上传"));
  ASSERT_EQ(book.chapters.size(), 2);
  EXPECT_EQ(book.chapters[1].title, QStringLiteral("第二章"));
  EXPECT_TRUE(book.chapters[1].url.isEmpty());
  // The index counts from zero, so 1 fetches the second chapter.
  EXPECT_EQ(runTask(book.fetch(1)), QStringLiteral("乙"));
  EXPECT_EQ(txtUploadNotice(splitTxtChapters(QStringLiteral("a.txt"), QStringLiteral("无章节"))),
            QStringLiteral("没认出章节标题，整篇当一章拆。想按章拆，先把「第 X 章」这类章头补上。"));
}

TEST(DissectSources, UnconfiguredSitesAreSkippedWithTheirLine) {
  WebNovelSources sources;
  const WebNovelSearchResult r = runTask(sources.search(QStringLiteral("斗破苍穹")));
  EXPECT_TRUE(r.hits.isEmpty());
  // A site without an address adds a notice instead of failing the whole search.
  EXPECT_EQ(r.notices, (QStringList{QStringLiteral("爱曲小说：没有配置站点地址，这个源先跳过。"),
                                    QStringLiteral("书酷阁：没有配置站点地址，这个源先跳过。")}));
  EXPECT_EQ(sources.sourceNamed(QStringLiteral("书酷阁")), nullptr);
}

}  // namespace
