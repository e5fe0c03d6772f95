#pragma once

// "加入群聊": the official chat groups panel in a dialog, opened from the
// navigation rail's "QQ群" entry.

#include "service_info/community_api_client.h"
#include "service_info/service_helpers.h"

#include <QCoro/QCoroTask>

class QWidget;

namespace pnd {

// Opens the dialog over the window of `context` (element key
// "community-dialog", 420 wide) and completes when it closes.
QCoro::Task<void> showCommunityGroupsDialog(CommunityApiConfig config, QWidget* context, ExternalUrlOpener opener = {});

}  // namespace pnd
