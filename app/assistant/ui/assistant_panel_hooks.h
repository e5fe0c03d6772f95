#pragma once

// What the assistant panel asks of screens built elsewhere (the
// conversation list, the pickers, the draft pick, the quick tools, the
// next-chapter run). A hook left empty disables its control with a Chinese
// tooltip instead of leaving it dead.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace pnd {

struct AssistantPanelHooks {
  // Opens the conversation list over the panel.
  std::function<void(QWidget* panel)> openConversationList;
  // The project files to send with the next message (none: cancelled).
  std::function<QCoro::Task<std::optional<QStringList>>(QWidget* panel, QStringList current)> pickContextFiles;
  // The skills for the next message (none: cancelled).
  std::function<QCoro::Task<std::optional<QStringList>>(QWidget* panel, QStringList current)> pickSkill;
  // Runs the three-lane draft pick of an instruction.
  std::function<void(QWidget* panel, QString instruction)> pickDraft;
  // "让 AI 直接写下一章".
  std::function<void(QWidget* panel)> continueNextChapter;
  // Opens one of the quick tools by its id ("naming", "blurb" …).
  std::function<void(QWidget* panel, QString toolId)> runQuickTool;
  // The welcome view's ways to a new novel.
  std::function<void()> createChatFirstNovel;
  std::function<void()> createNovelFromTemplate;
  std::function<void()> showWorldPanel;
  // Opens a project document by its relative path.
  std::function<void(QString relativePath)> openProjectDocument;
};

}  // namespace pnd
