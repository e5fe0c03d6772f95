#pragma once
// What 小说拆解 sends and shows: the per-chapter cap, the one request of a
// batch (its prompts, budget and temperature) and the summary lines of a run.
#include "dissect/txt_book.h"
#include "dissect/web_novel_sources.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace pnd {

inline constexpr int kMaxDissectChapters = 20;

// A book opened for dissection or sampling: a web book or an uploaded TXT.
struct DissectBook {
  QString title;
  QString sourceName;  // a site name, or "本地上传"
  QList<WebNovelChapterRef> chapters;
  std::function<QCoro::Task<QString>(int index)> fetch;
};
DissectBook dissectBookFromTxt(const TxtBook& txt);
QString txtUploadNotice(const TxtBook& txt);

struct DissectChapterMaterial {
  int position = 0;  // 1-based place in the batch
  QString title;
  QString text;  // trimmed, cut to the cap
  qsizetype fullLength = 0;
  bool truncated = false;
};

struct DissectChapterStats {
  int position = 0;
  qsizetype fullLength = 0;
  qsizetype usedLength = 0;
  bool truncated = false;
  int privateUseCount = 0;
};

// 8,000 for one chapter, else min(40,000 ÷ n, 2,500).
int dissectChapterCap(int chapters);
int dissectOutputBudget(int chapters);
inline constexpr double kDissectTemperature = 0.6;
int countPrivateUse(const QString& text);
// The material and stats of one fetched chapter (empty text throws the
// 正文没抓到 DissectError).
std::pair<DissectChapterMaterial, DissectChapterStats> dissectMaterial(int position, const QString& title,
                                                                        const QString& fetched, int cap);

QString dissectSystemPrompt();
QString buildChapterDissectPrompt(const QString& text, qsizetype fullLength, const QString& bookTitle,
                                  const QString& chapterTitle, const QString& sourceName, bool truncated,
                                  const QString& myBook);
QString buildBatchDissectPrompt(const QString& bookTitle, const QList<DissectChapterMaterial>& materials,
                                const QString& sourceName, const QString& myBook);
QString emptyChapterMessage(int position, const QString& title);

QString dissectSummaryLine(const QList<DissectChapterStats>& stats);
std::optional<QString> dissectTruncatedLine(const QList<DissectChapterStats>& stats, int cap);
std::optional<QString> dissectPrivateUseLine(const QList<DissectChapterStats>& stats);
QString dissectCopyText(int batchSize, const QString& result);

}  // namespace pnd
