/*
 * Wraps the chat groups panel in an application dialog with a title and a close button. The
 * coroutine hands a builder for the content to showAppDialogValue() and finishes when that task
 * does.
 */
#include "service_info/ui/community_groups_dialog.h"

#include "service_info/ui/community_groups_panel.h"
#include "shell/ui/glyph_tile.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

QCoro::Task<void> showCommunityGroupsDialog(CommunityApiConfig config, QWidget* context, ExternalUrlOpener opener) {
  // Config and opener are captured by value, so the builder does not depend on the caller's
  // objects.
  auto builder = [config, opener](AppDialog& dialog) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("community-dialog"));
    content->setFixedWidth(420);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new GlyphTile(Glyph::community, 28, content));
    auto* title = plainLabel(QStringLiteral("加入群聊"), content);
    title->setProperty("pndSize", QStringLiteral("17"));
    title->setProperty("pndWeight", QStringLiteral("600"));
    header->addWidget(title, 1);
    auto* close = new QPushButton(QStringLiteral("关闭"), content);
    close->setObjectName(QStringLiteral("community-dialog-close"));
    close->setCursor(Qt::PointingHandCursor);
    // The click handler reaches the dialog through a guarded pointer and does nothing once the
    // dialog is gone.
    QPointer<AppDialog> guard(&dialog);
    QObject::connect(close, &QPushButton::clicked, content, [guard] {
      if (guard) guard->close();
    });
    header->addWidget(close);
    col->addLayout(header);
    col->addWidget(new CommunityGroupsPanel(config, content, opener));
    return content;
  };
  auto shown = showAppDialogValue(builder, context);
  // Waiting here also keeps the builder alive, as it is a local of this coroutine.
  co_await std::move(shown);
}

}  // namespace pnd
