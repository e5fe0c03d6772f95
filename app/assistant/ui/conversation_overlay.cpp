#include "assistant/ui/conversation_overlay.h"

#include "assistant/assistant_sessions.h"
#include "assistant/ui/assistant_panel.h"
#include "assistant/ui/lists/conversation_list_view.h"
#include "core/error_hooks.h"

#include <QEvent>
#include <QPointer>

#include <algorithm>

namespace pnd {
namespace {

constexpr auto kOverlayName = "ai-conversations-overlay";

// Keeps the list pinned to the panel's top, right and bottom edges, half
// the panel wide (at least 150 px).
class OverlayPlacement : public QObject {
 public:
  OverlayPlacement(QWidget* panel, QWidget* overlay) : QObject(overlay), panel_(panel), overlay_(overlay) {
    panel->installEventFilter(this);
    place();
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == panel_ && event->type() == QEvent::Resize) place();
    return false;
  }

 private:
  void place() {
    const int p = panel_->width();
    const int w = std::clamp(p / 2, 150, std::max(p, 150));
    overlay_->setGeometry(p - w, 0, w, panel_->height());
    if (auto* list = qobject_cast<ConversationListView*>(overlay_)) list->setListWidth(w);
  }
  QWidget* panel_;
  QWidget* overlay_;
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

}  // namespace

void toggleConversationOverlay(AiAssistantPanel* panel) {
  if (!panel) return;
  if (auto* open = panel->findChild<ConversationListView*>(QLatin1String(kOverlayName), Qt::FindDirectChildrenOnly)) {
    open->deleteLater();
    return;
  }
  QPointer<ConversationSession> c(&panel->session().conversations());
  auto view = std::make_shared<QPointer<ConversationListView>>();
  const auto close = [view] {
    if (*view) (*view)->deleteLater();
  };
  ConversationListCallbacks calls;
  calls.onSelect = [c, close](QString id) {
    if (c) c->switchConversation(id);
    close();
  };
  calls.onNew = [c, close] {
    if (c) c->newConversation();
    close();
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
  const auto refresh = [c, list] {
    if (c) list->setConversations(c->conversations(), c->activeConversationId());
  };
  // Every change of the session: a finished turn retitles its conversation.
  QObject::connect(&panel->session(), &AssistantSession::changed, list, refresh);
  refresh();
  new OverlayPlacement(panel, list);
  list->show();
  list->raise();
}

}  // namespace pnd
