#pragma once

// The pure functions of a world turn: the world state of a line, the prompt
// sent to the world relay, the relay's address, and the parsers that turn a
// narrator reply into prose, thinking, status modules and state changes.

#include "ai/chat_types.h"
#include "core/endpoint_config.h"
#include "world/world_card.h"
#include "world/world_records.h"

#include <QList>
#include <QString>
#include <optional>

namespace pnd {

inline constexpr double kWorldTemperature = 0.8;
inline constexpr int64_t kWorldFallbackOutputTokens = 4000;
inline const QString kWorldPurpose = QStringLiteral("world");

// The reminder of the reply format sent with every turn, as it stands.
QString worldFormatReminder();

// The card's opening fields, or fields made from the line's stored values
// when the card is not known.
QList<OpeningField> openingFieldsFor(const WorldLine& line, const WorldCard* card);
// Card defaults, then the opening values, then every narrator patch in
// order (null removes a key, nested maps are replaced whole).
Json worldStateOf(const WorldLine& line, const WorldCard* card);

// "```json\n{state_patch, suggestions, summary}\n```" of a narrator message.
QString stateBlockOf(const WorldMessage& message);
QString stripOpeningInstruction(const QString& text);
QString renderOpeningValues(const Json& values, const QList<OpeningField>& fields);
QList<ChatMessage> buildWorldPrompt(const Json& values, const QList<OpeningField>& fields,
                                    const QList<WorldMessage>& history, int depth, const QString& playerText,
                                    const QString& memory);

// Why a card id from the server may not enter the relay's path ("", ".",
// "..", a "/", "\", "?", "#", "%", blank or control character), or nothing.
std::optional<QString> refuseWorldCardId(const QString& cardId);
// <base without "/api/v1">/api/v1/world/<card id as one segment>/v1/relay/v1
QString worldRelayBaseUrl(const QString& apiBase, const QString& cardId);
EndpointConfig relayEndpointFor(const QString& apiBase, const EndpointConfig& channel, const QString& cardId);

// A finished reply; never fails.
WorldReply parseWorldReply(const QString& text);

// What to show while a reply streams in.
struct StreamingReply {
  QString prose;
  QString thinking;
  QList<WorldStatusBar> statusBars;
};
StreamingReply parseStreamingReply(const QString& text);

}  // namespace pnd
