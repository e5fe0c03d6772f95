#pragma once
// The memo tab of the workspace: the groups on a rail, the memos of the
// chosen group as cards (searchable across groups, reordered by dragging
// after a long press), and an editor for one memo. The board is the same
// whichever novel is open.
#include "projects/store/memo_store.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace pnd {

class SnackBar;

class MemoPanel : public QWidget {
  Q_OBJECT
 public:
  // `store` null: the panel makes and owns one on `ownPath`.
  MemoPanel(MemoStore* store, QString ownPath, std::optional<QString> worksRoot, QWidget* parent = nullptr);
  ~MemoPanel() override;

  MemoStore* store() const { return store_; }
  QString selectedGroupId() const { return selected_; }
  std::optional<QString> editingMemoId() const { return editing_; }
  bool dirty() const { return dirty_; }
  QString lastNotice() const { return lastNotice_; }
  // The cards shown now, in order.
  QList<Memo> shownMemos() const;
  bool canReorder() const;

  void selectGroup(const QString& id);
  void openMemo(const QString& id);
  void saveEditor(bool close);
  void newMemo();
  // Moves the dragged card to the place of the card it was dropped on.
  void dropCard(const QString& draggedId, const QString& targetId);

  QCoro::Task<void> createGroup();
  QCoro::Task<void> renameGroup(QString id);
  QCoro::Task<void> confirmDeleteGroup(QString id);
  QCoro::Task<void> confirmDeleteMemo(QString id);

  static constexpr int kLongPressMs = 500;

 private:
  void rebuild();
  QWidget* buildRail();
  QWidget* buildMain();
  QWidget* buildCards();
  QWidget* buildEditor(const Memo& memo);
  void notice(const QString& text);
  QCoro::Task<bool> confirm(QString title, QString message);
  QCoro::Task<std::optional<QString>> promptName(QString initial, QString title);

  std::unique_ptr<MemoStore> owned_;
  MemoStore* store_ = nullptr;
  QString selected_ = QString::fromLatin1(MemoStore::kAllGroups);
  std::optional<QString> editing_;
  QString editorText_;
  QString search_;
  bool dirty_ = false;
  QString lastNotice_;
  QWidget* body_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  SnackBar* toast_ = nullptr;
  bool searchHadFocus_ = false;
};

}  // namespace pnd
