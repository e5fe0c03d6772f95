#pragma once
// The side list of the assistant panel: the saved conversations, a search
// over their titles and message texts, and the actions on one conversation
// (row menu) or on several (selection mode). The view keeps only its own
// state (search, selection); every change to the conversations goes out
// through a callback, and the panel answers by handing the view the new
// list.
#include "assistant/conversation_store.h"
#include "assistant/conversation_text_index.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QRgb>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace pnd {

// The texts a query is matched against, lower-cased once, so that typing
// into the search over a thousand conversations costs one pass of
// `contains` per keystroke. The lower-cased texts are made on the first
// search and kept for conversations that did not change, since the panel
// hands over a new list after every save.
class ConversationSearchIndex {
 public:
  void reset(const QList<AiConversation>& conversations);
  // Indices into the list, in its order: every one for a blank query, else
  // those whose title or one message's content or thinking text contains
  // the trimmed, lower-cased query.
  QList<int> matches(const QString& query);
  // The query as matched: trimmed and lower-cased.
  static QString normalize(const QString& query);
  // Reads the messages of a conversation that keeps them in its file (the
  // first search reads them; none: such a conversation matches by title).
  std::function<QList<StoredMessage>(const AiConversation&)> readMessages;
  // The search texts kept beside the conversations: the first search of a
  // run takes them from there instead of reading every conversation.
  ConversationTextIndex* stored = nullptr;

 private:
  struct Entry {
    QString title;
    MicroTime updatedAt;
    qsizetype messages = 0;
    qsizetype length = 0;
    QString text;  // ConversationTextIndex::searchTextOf
    bool made = false;
  };
  const Entry& entryFor(const AiConversation& c);

  QList<AiConversation> conversations_;
  QHash<QString, Entry> entries_;
};

struct ConversationListCallbacks {
  std::function<void(QString id)> onSelect;
  std::function<void()> onNew;
  std::function<void(AiConversation)> onRename;
  std::function<void(AiConversation)> onDelete;
  std::function<void(AiConversation)> onTogglePin;
  std::function<void(AiConversation)> onDuplicate;
  // Completes with true when the conversations were deleted.
  std::function<QCoro::Task<bool>(QList<AiConversation>)> onDeleteMany;
  std::function<void()> onClose;
};

class ConversationListRow;

class ConversationListView : public QWidget {
  Q_OBJECT
 public:
  explicit ConversationListView(ConversationListCallbacks callbacks, QWidget* parent = nullptr);
  ~ConversationListView() override;

  // The list to show, in the panel's order, and the open conversation.
  void setConversations(QList<AiConversation> conversations, std::optional<QString> activeId);
  // How the search reads the messages a conversation keeps in its file.
  void setMessageReader(std::function<QList<StoredMessage>(const AiConversation&)> read) {
    index_.readMessages = std::move(read);
  }
  void setTextIndex(ConversationTextIndex* stored) { index_.stored = stored; }
  // The width the panel keeps for the list.
  void setListWidth(int width);

  // View state, for the panel and for tests.
  bool searching() const { return searching_; }
  QString query() const { return query_; }
  bool selectionMode() const { return selectionMode_; }
  const QSet<QString>& selectedIds() const { return selected_; }
  QStringList visibleIds() const;

  // The header's actions (the buttons call these).
  void openSearch();
  void clearSearch();
  void enterSelectionMode();
  void leaveSelectionMode();
  void toggleSelectAll();
  QCoro::Task<void> deleteSelected();
  void toggleSelected(const QString& id);

 private:
  void buildHeader();
  void rebuildRows(bool reuse = false);
  // Makes the rows of the matching conversations in and near the view,
  // places them, and lets go of the rest.
  void placeRows();
  ConversationListRow* makeRow(const AiConversation& c, bool active, const QString& look);
  void dropRow(ConversationListRow* row);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void applyQuery();
  void refreshHeader();
  void showRowMenu(const AiConversation& conversation, QToolButton* anchor);
  void activateRow(const QString& id);

  ConversationListCallbacks cb_;
  QList<AiConversation> conversations_;
  std::optional<QString> activeId_;
  ConversationSearchIndex index_;
  QList<int> visible_;

  bool searching_ = false;
  QString query_;
  bool selectionMode_ = false;
  QSet<QString> selected_;

  QWidget* normalHeader_ = nullptr;
  QWidget* selectionHeader_ = nullptr;
  QLabel* title_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  QLabel* count_ = nullptr;
  QToolButton* clear_ = nullptr;
  QLabel* selectedCount_ = nullptr;
  QPushButton* selectAll_ = nullptr;
  QPushButton* deleteSelected_ = nullptr;
  QLabel* empty_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* rowsHost_ = nullptr;
  // The rows made, by conversation id.
  QHash<QString, ConversationListRow*> rows_;
  QIcon menuIcon_;
  QRgb rowIconColour_ = 0;
};

// The confirmation before conversations are deleted: one conversation by
// its title ("删除这段对话？"), several by their number. True only when
// "删除" was pressed; a tap beside the dialog counts as no. An empty list
// asks nothing and answers false.
QCoro::Task<bool> confirmConversationDeletion(QList<AiConversation> conversations, bool single, QWidget* context);

// The new title of a conversation ("给这段对话起个名字", the current title
// filled in): the trimmed text, or none when cancelled or left empty.
QCoro::Task<std::optional<QString>> askConversationTitle(QString currentTitle, QWidget* context);

}  // namespace pnd
