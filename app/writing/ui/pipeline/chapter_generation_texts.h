#pragma once

// What the AI writing box's parts say and share: the log tag, the failure
// lines and the helper that keeps a growing text in view.

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>
#include <QTimer>

namespace pnd::generation_panel {

inline const QString kLog = QStringLiteral("ChapterGeneration");
inline const QString kNoModel = QStringLiteral("还没有配置模型：去「设置 → AI 提供商 → 自定义接入」添加并选中一个模型，AI 写作才能用。");
inline const QString kGenerationFailed = QStringLiteral(
    "这一章没生成出来。再点一次「开始生成」；要是还不行，去「设置 → AI 提供商」点一下「测试连接」看哪里不通。");
inline const QString kNextFailed = QStringLiteral(
    "没续写出下一章。再点一次「AI 续写下一章」；要是还不行，去「设置 → AI 提供商」点一下「测试连接」看哪里不通。");
inline const QString kCommitFailed = QStringLiteral(
    "这一章没能写进文件。再点一次「采纳」；要是还不行，检查一下这本书的文件夹是不是只读、磁盘还有没有空间。");
inline const QString kFirstChapterWorking = QStringLiteral("AI 正在创作第一章...");

inline void keepAtEnd(QScrollArea* area) {
  QTimer::singleShot(0, area, [a = QPointer<QScrollArea>(area)] {
    if (a) a->verticalScrollBar()->setValue(a->verticalScrollBar()->maximum());
  });
}

}  // namespace pnd::generation_panel
