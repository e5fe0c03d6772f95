#pragma once

// The lenient readers of the world files: every world file is read so that
// odd values fall back instead of failing (camelCase keys with snake_case
// fallbacks, numbers as text and the other way round).

#include "core/json.h"
#include "core/micro_time.h"

#include <QString>
#include <initializer_list>
#include <optional>

namespace pnd {

// The value under the first key present and not null; null Json when none.
const Json& worldField(const Json& obj, std::initializer_list<const char*> keys);

// A text unchanged, a number or boolean as its decimal text ("3", "2.5",
// "3.0", "true"); anything else the fallback.
QString asText(const Json& value, const QString& fallback = {});
// An object as a new object (every key is already text in JSON); anything
// else an empty object.
Json asMap(const Json& value);
// An integer unchanged, another number truncated toward zero, a text
// trimmed and parsed as a decimal integer (0 when it does not parse),
// anything else 0.
int64_t worldIntOf(const Json& value);
// A time read from text (ISO-8601); none for an empty or unparsable text.
std::optional<MicroTime> asTime(const Json& value);
// The time field of world_chat.json: text as ISO-8601, a number as
// milliseconds since the epoch; anything unreadable gives `fallback`.
MicroTime timeField(const Json& value, MicroTime fallback);

// "2026-03-01T08:15:30.123Z", with three more digits only when the
// microsecond part is not zero.
QString worldTimeText(const MicroTime& time);

}  // namespace pnd
