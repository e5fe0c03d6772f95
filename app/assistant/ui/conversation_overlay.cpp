#include "assistant/ui/conversation_overlay.h"

#include "assistant/assistant_sessions.h"
#include "assistant/ui/assistant_panel.h"
#include "assistant/ui/lists/conversation_list_view.h"
#include "assistant/ui/panel_style.h"
#include "core/error_hooks.h"

#include "shell/app_palette.h"
#include "shell/ui/theme_controller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

namespace pnd {
namespace {

constexpr auto kOverlayName = "ai-conversations-overlay";
constexpr int kHandleWidth = 6;
constexpr int kNarrowest = 150;
// What a widened list leaves of the panel beside it.
constexpr int kPanelLeft = 160;

// The list's width while it is open: half the panel when it opens, then
// what the writer drags it to.
int openingWidth(int panelWidth) { return std::clamp(panelWidth / 2, kNarrowest, std::max(panelWidth, kNarrowest)); }
int draggedWidth(int width, int dx, int panelWidth) {
  return std::clamp(width - dx, kNarrowest, std::max(kNarrowest, panelWidth - kPanelLeft));
}

// Keeps the list pinned to the panel's top, right and bottom edges with its
// drag handle at its left edge, and closes it on a press anywhere else in
// the panel's window (the toggle excepted: it closes the list itself).
class OverlayPlacement : public QObject {
 public:
  OverlayPlacement(QWidget* panel, ConversationListView* overlay, std::function<void()> close)
      : QObject(overlay), panel_(panel), overlay_(overlay), close_(std::move(close)) {
    width_ = openingWidth(panel->width());
    handle_ = new QWidget(panel);
    handle_->setObjectName(QStringLiteral("ai-conversations-divider"));
    handle_->setCursor(Qt::SplitHCursor);
    handle_->setToolTip(QStringLiteral("拖动调整对话列表的宽度"));
    handle_->setAttribute(Qt::WA_StyledBackground, true);
    followTheme(handle_, [h = handle_.data()] {
      setSheetIfChanged(h, QStringLiteral("#ai-conversations-divider{background:transparent;border-right:1px solid %1;}")
                               .arg(cssColor(AppPalette::of(h).border)));
    });
    handle_->installEventFilter(this);
    panel->installEventFilter(this);
    qApp->installEventFilter(this);
    place();
    handle_->show();
  }
  ~OverlayPlacement() override {
    qApp->removeEventFilter(this);
    delete handle_.data();
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == panel_ && event->type() == QEvent::Resize) place();
    if (watched == handle_) return dragEvent(event);
    if (event->type() == QEvent::MouseButtonPress) pressedSomewhere(watched);
    return false;
  }

 private:
  bool dragEvent(QEvent* event) {
    auto* mouse = dynamic_cast<QMouseEvent*>(event);
    if (!mouse) return false;
    if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
      dragFrom_ = mouse->globalPosition().x();
      return true;
    }
    if (event->type() == QEvent::MouseMove && dragFrom_) {
      const qreal x = mouse->globalPosition().x();
      const int dx = int(std::lround(x - *dragFrom_));
      if (dx != 0) {
        width_ = draggedWidth(width_, dx, panel_->width());
        dragFrom_ = x;
        place();
      }
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
      dragFrom_.reset();
      return true;
    }
    return false;
  }
  void pressedSomewhere(QObject* watched) {
    auto* w = qobject_cast<QWidget*>(watched);
    // A dialog or menu the list opened (rename, delete, a row's menu) is
    // not a press beside the list.
    if (!w || QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
    if (w->window() != panel_->window()) return;
    for (QWidget* p = w; p; p = p->parentWidget())
      if (p == overlay_ || p == handle_ || p->objectName() == QLatin1String("ai-conversations-toggle")) return;
    // Deferred: the press goes on to what it hit first.
    QTimer::singleShot(0, overlay_, close_);
  }
  void place() {
    const int p = panel_->width();
    width_ = std::clamp(width_, kNarrowest, std::max(kNarrowest, p));
    overlay_->setGeometry(p - width_, 0, width_, panel_->height());
    overlay_->setListWidth(width_);
    handle_->setGeometry(p - width_ - kHandleWidth, 0, kHandleWidth, panel_->height());
    handle_->raise();
  }
  QWidget* panel_;
  ConversationListView* overlay_;
  std::function<void()> close_;
  QPointer<QWidget> handle_;
  int width_ = kNarrowest;
  std::optional<qreal> dragFrom_;
};

QCoro::Task<void> renameOne(QPointer<ConversationSession> c, QPointer<QWidget> context, AiConversation conv) {
  auto asking = askConversationTitle(conv.title, context.data());
  const std::optional<QString> title = co_await std::move(asking);
  if (c && title) c->renameConversation(conv.id, *title);
}

QCoro::Task<bool> deleteSome(QPointer<ConversationSession> c, QPointer<QWidget> context,
                             QList<AiConversation> convs, bool single) {
  auto asking = confirmConversationDeletion(convs, single, context.data());
  const bool yes = co_await std::move(asking);
  if (yes && c) c->removeConversations(convs);
  co_return yes && c;
}

QCoro::Task<void> deleteOne(QPointer<ConversationSession> c, QPointer<QWidget> context, AiConversation conv) {
  auto deleting = deleteSome(std::move(c), std::move(context), {std::move(conv)}, true);
  co_await std::move(deleting);
}

QAbstractButton* listToggleOf(QWidget* panel) {
  return panel->findChild<QAbstractButton*>(QStringLiteral("ai-conversations-toggle"));
}

}  // namespace

void applyConversationToggleLook(QAbstractButton* toggle, bool open) {
  if (!toggle) return;
  toggle->setProperty("listOpen", open);
  setSheetIfChanged(toggle, pillCss(QStringLiteral("QPushButton"), AppPalette::of(toggle), open));
  if (toggle->isEnabled())
    toggle->setToolTip(open ? QStringLiteral("收起对话列表") : QStringLiteral("打开对话列表：切换 / 新建 / 改名 / 复制"));
}

void toggleConversationList(AiAssistantPanel* panel) {
  if (!panel) return;
  if (auto* open = panel->findChild<ConversationListView*>(QLatin1String(kOverlayName), Qt::FindDirectChildrenOnly)) {
    // Closed at once to the eye: the list itself goes on the next turn.
    applyConversationToggleLook(listToggleOf(panel), false);
    open->deleteLater();
    return;
  }
  QPointer<ConversationSession> c(&panel->session().conversations());
  auto view = std::make_shared<QPointer<ConversationListView>>();
  const auto close = [view, toggle = QPointer<QAbstractButton>(listToggleOf(panel))] {
    applyConversationToggleLook(toggle, false);
    if (*view) (*view)->deleteLater();
  };
  ConversationListCallbacks calls;
  calls.onSelect = [c, close](QString id) {
    if (c) c->switchConversation(id);
    close();
  };
  // A new conversation leaves the list open, showing it at the top.
  calls.onNew = [c] {
    if (c) c->newConversation();
  };
  calls.onRename = [c, view](AiConversation conv) {
    spawnGuarded(renameOne(c, view->data(), std::move(conv)), QStringLiteral("conversation rename"));
  };
  calls.onDelete = [c, view](AiConversation conv) {
    spawnGuarded(deleteOne(c, view->data(), std::move(conv)), QStringLiteral("conversation delete"));
  };
  calls.onTogglePin = [c](AiConversation conv) {
    if (c) c->togglePinned(conv);
  };
  calls.onDuplicate = [c](AiConversation conv) {
    if (c) c->copyConversation(conv);
  };
  calls.onDeleteMany = [c, view](QList<AiConversation> convs) -> QCoro::Task<bool> {
    auto deleting = deleteSome(c, view->data(), std::move(convs), false);
    co_return co_await std::move(deleting);
  };
  calls.onClose = close;
  auto* list = new ConversationListView(std::move(calls), panel);
  list->setObjectName(QLatin1String(kOverlayName));
  // A raised sheet over the panel: opaque, so nothing of the panel's
  // header shows through.
  list->setAttribute(Qt::WA_StyledBackground, true);
  list->setAutoFillBackground(true);
  list->setBackgroundRole(QPalette::Window);
  *view = list;
  // The search reads the conversations not opened yet from their file.
  list->setMessageReader([c](const AiConversation& conv) { return c ? c->messagesOf(conv) : QList<StoredMessage>(); });
  list->setTextIndex(c ? c->textIndex() : nullptr);
  const auto refresh = [c, list] {
    if (c) list->setConversations(c->conversations(), c->activeConversationId());
  };
  // Every change of the session: a finished turn retitles its conversation.
  QObject::connect(&panel->session(), &AssistantSession::changed, list, refresh);
  refresh();
  new OverlayPlacement(panel, list, close);
  list->show();
  list->raise();
  // However the list goes (the toggle, its close button, a press beside it,
  // a pick), the toggle returns to its closed look with it.
  const QPointer<QAbstractButton> toggle(listToggleOf(panel));
  applyConversationToggleLook(toggle, true);
  QObject::connect(list, &QObject::destroyed, toggle, [toggle] { applyConversationToggleLook(toggle, false); });
}

}  // namespace pnd
