#pragma once

// The small texts of the lobby and the saves page: the opening message of
// a new line, the month-day time, a line's label and a save's shown name.

#include "core/json.h"
#include "core/micro_time.h"
#include "world/world_card.h"
#include "world/world_records.h"

#include <QString>

namespace pnd {

// "【开局设定】", the rendered values (or "（这一次没有填写角色信息）") and
// "请从这一刻开始第一回合。", one a line.
QString buildOpeningMessage(const Json& values, const QList<OpeningField>& fields);
// Local "MM-dd HH:mm".
QString formatMonthDayTime(const MicroTime& time);
// The trimmed title (or "未命名世界线"), " · " and the update time.
QString worldLineLabel(const WorldLine& line);
// The trimmed name, else "自动存档" or "手动存档" by kind.
QString saveDisplayName(const WorldSave& save);

}  // namespace pnd
