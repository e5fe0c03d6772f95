#pragma once

// The one owner of the world simulation's state: every world line and save,
// the line being played, the known world cards and the narrator turn that
// runs. It is the only writer of world_chat.json. The world screens read
// its fields, call its operations and rebuild on changed(); they never
// change its data themselves.
//
// A turn:
//   sendPlayerTurn(text)  appends the player's message and runs the turn;
//                         a failed turn removes that message again
//   stop()                keeps what has streamed as a stopped reply
//   regenerate(index)     replaces the narrator reply at index in place
// While a turn runs, streamingProse/Thinking/StatusBars show the reply so
// far; statusText holds the last refusal or failure.
//
// Everything runs on the interface thread.

#include "core/endpoint_config.h"
#include "world/world_card.h"
#include "world/world_chat_file.h"
#include "world/world_records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>

namespace pnd {

class AiContextPrefs;
class LlmClient;
class LlmClientRegistry;
class ServerApi;
class SettingsService;
class WorldCardClient;
class WorldPrefs;
template <class T>
class EventStream;

class WorldChatController : public QObject {
  Q_OBJECT
 public:
  // What the controller reaches of the rest of the program. Null services
  // read as "not there yet" and the turn refuses with its Chinese line.
  struct Services {
    SettingsService* settings = nullptr;
    LlmClientRegistry* registry = nullptr;
    AiContextPrefs* aiPrefs = nullptr;
    // The maker's API base (currentApiBase by default).
    std::function<QString()> apiBase;
    // Builds the relay client of a turn (createLlmClient over the
    // registry's model access by default).
    std::function<std::shared_ptr<LlmClient>(const EndpointConfig&)> makeClient;
    // The maker's server, for the card list (with the account's token).
    ServerApi* server = nullptr;
    // How long the card list may take (tests: shorter).
    std::chrono::milliseconds cardTimeout{30000};
  };

  // A stream that sends nothing for this long fails the turn.
  static constexpr std::chrono::milliseconds kSilenceLimit{60000};
  static constexpr int kAutoSavesPerLine = 5;
  // How long after opening a line the file learns of it.
  static constexpr std::chrono::milliseconds kHeldWriteDelay{2000};

  // Reads world_chat.json and follows the channel's history depth.
  WorldChatController(WorldPrefs* prefs, WorldChatFile file, Services services, QObject* parent = nullptr);
  ~WorldChatController() override;

  // ---- loading and writing ----
  // Whether a current line was restored. A file that yields nothing
  // (missing, broken) leaves memory as it is.
  bool reloadFromDisk();
  // Writes the whole document off the interface thread (a copy of the
  // records as they are now; writes land in call order, the last state
  // wins); persistFailed follows the outcome when it arrives. Over a file
  // that could not be read nothing is written until its bytes are kept
  // aside (persistFailed at once).
  void persist();
  // Blocks until the writes asked for have landed and their outcome is in
  // persistFailed.
  void waitForPersist();
  // Whether the file is yet to learn which line is open: opening a line
  // changes nothing else, so it does not rewrite the whole file while the
  // line is being built. The next write of a real change carries it; a
  // quiet moment after the open (kHeldWriteDelay) or closing writes it.
  bool holdsWrite() const { return heldWrite_; }
  void writeHeldBack();
  // At close: the held-back write, then every write asked for lands.
  void flushBeforeClose();

  // ---- the turn ----
  QCoro::Task<bool> sendPlayerTurn(QString text, bool keepRollbackCopy = true);
  QCoro::Task<bool> runTurn(int playerIndex, QString playerText, std::optional<int> insertAt = std::nullopt);
  QCoro::Task<bool> regenerate(int index);
  QCoro::Task<void> stop();

  // ---- channel and depth ----
  QString currentChannel() const;
  std::optional<EndpointConfig> channelEndpoint(const QString& channelId) const;
  int historyRowsFor(const QString& channelId) const;
  void setHistoryRows(int64_t rows);
  void watchSettings();
  void syncHistoryRowsToChannel();

  // ---- line operations (also for the lobby, saves and novel flows) ----
  void upsertLine(const WorldLine& line);
  void restoreLine(const WorldLine& copy);
  void touchCurrentLine();
  void insertNarratorMessage(const WorldMessage& message, std::optional<int> position = std::nullopt);
  void clearStreamBuffers();
  const WorldCard* findCard(const QString& cardId) const;
  QString newId();
  void autoSave();
  void pruneAutoSaves(const QString& lineId);

  // ---- cards ----
  // Fetches the card list once; again only with force. One fetch at a time.
  QCoro::Task<void> loadCards(bool force = false);
  bool cardsLoading() const { return cardsLoading_; }
  bool cardsLoaded() const { return cardsLoaded_; }
  const QString& cardsError() const { return cardsError_; }
  void rememberCard(const WorldCard& card);

  // ---- lobby, saves and message operations ----
  // Lines by updatedAt, then createdAt, then id, newest (greatest) first.
  QList<WorldLine> linesByRecent() const;
  QList<WorldSave> savesByRecent() const;
  // Creates and opens the line, writes it, then starts its first turn
  // with the opening message without waiting for the reply.
  bool startLine(const WorldCard& card, const Json& values, const QString& title);
  bool openLine(const QString& id);
  bool renameLine(const QString& id, const QString& title);
  // Refused for the current line while its turn runs.
  bool deleteLine(const QString& id);
  // Removes message `index` and every later one of the current line, and
  // the line's automatic saves that held more. Refused while a turn runs
  // on the line: its reply would land beside a removed message.
  bool deleteMessagesFrom(int index);
  // A blank name stores "手动存档 · MM-dd HH:mm".
  bool saveManual(const QString& name = {});
  bool loadSave(const QString& id);
  bool renameSave(const QString& id, const QString& name);
  bool deleteSave(const QString& id);
  // ---- the line's novel ----
  // Binds the line to the novel with that project id, or unbinds it (none
  // or blank); false when there is no such line. A running turn does not
  // block it, and the novel is not looked for.
  bool setBookRef(const QString& lineId, const std::optional<QString>& bookRef);
  // Whether the current line has a reply with text to carry into a novel.
  bool hasWritableContent() const;

  // The suggestions of the newest narrator reply that has any.
  QStringList latestSuggestions() const;

  // ---- reads for the screens ----
  const QList<WorldLine>& lines() const { return lines_; }
  const QList<WorldSave>& saves() const { return saves_; }
  const WorldLine* currentLine() const;
  const QString& currentLineId() const { return currentLineId_; }
  const QList<WorldCard>& cards() const { return cards_; }
  void setCards(QList<WorldCard> cards);
  Json currentState() const;
  QList<OpeningField> openingFieldsFor(const WorldLine& line) const;
  const QString& streamingProse() const { return streamingProse_; }
  const QString& streamingThinking() const { return streamingThinking_; }
  const QList<WorldStatusBar>& streamingStatusBars() const { return streamingStatusBars_; }
  const QString& statusText() const { return statusText_; }
  bool turnRunning() const { return turnRunning_; }
  bool persistFailed() const { return persistFailed_; }
  // The name of the copy a broken world_chat.json was kept aside as, empty
  // when none was: the lobby tells the writer where their lines went.
  QString brokenFileCopyName() const;
  // Why world_chat.json could not be read, empty when it could: until a
  // copy of it is kept, nothing is written over it.
  const QString& unreadableFileReason() const { return file_.unreadableReason(); }
  bool stoppedByUser() const { return stoppedByUser_; }
  bool stopping() const { return stopping_; }
  WorldPrefs* prefs() const { return prefs_; }
  const WorldChatFile& file() const { return file_; }

  // Tests: a shorter silence limit.
  void setSilenceLimit(std::chrono::milliseconds limit) { silenceLimit_ = limit; }

 Q_SIGNALS:
  void changed();

 private:
  void notify() { Q_EMIT changed(); }
  void setStatusText(const QString& text);
  void handleChunk(const QString& chunk);
  WorldLine* lineById(const QString& id);
  int64_t outputBudget() const;
  QString selectedProviderId() const;
  QString turnErrorText(std::exception_ptr error) const;
  // The relay client of a turn on this line, or null with the refusal in
  // statusText (not yet notified).
  std::shared_ptr<LlmClient> turnClientFor(const WorldLine& line);
  QCoro::Task<bool> runTurnWith(std::shared_ptr<LlmClient> client, int playerIndex, QString playerText,
                                std::optional<int> insertAt = std::nullopt);

  WorldPrefs* prefs_;
  WorldChatFile file_;
  Services services_;
  std::mt19937 random_;

  QList<WorldCard> cards_;
  std::shared_ptr<WorldCardClient> cardClient_;  // made at the first load
  bool cardsLoading_ = false;
  bool cardsLoaded_ = false;
  QString cardsError_;
  QString currentLineId_;
  QList<WorldLine> lines_;
  QList<WorldSave> saves_;

  QString streamingProse_;
  QString streamingThinking_;
  QList<WorldStatusBar> streamingStatusBars_;
  QString statusText_;
  bool turnRunning_ = false;
  bool persistFailed_ = false;
  bool heldWrite_ = false;
  QTimer heldWriteTimer_;
  bool stoppedByUser_ = false;
  bool stopping_ = false;
  QString replyBuffer_;
  std::shared_ptr<LlmClient> activeClient_;
  std::weak_ptr<EventStream<QString>> activeStream_;
  // The running turn's place: its line and where its reply goes. A reply
  // whose line is gone meanwhile is dropped, never put into another line.
  QString turnLineId_;
  std::optional<int> turnInsertAt_;
  SettingsService* watchedSettings_ = nullptr;
  QTimer silence_;
  bool silenced_ = false;
  std::chrono::milliseconds silenceLimit_ = kSilenceLimit;
};

}  // namespace pnd
