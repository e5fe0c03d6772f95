#pragma once

// Two background helpers that keep the maker's channels usable without the
// writer doing anything. FreeChannelBootstrap gives a signed-in writer who
// has configured no model the free channel's higher tier as the selected
// endpoint. RelayKeySync copies the account's current access token into the
// key of the two channel endpoints whenever it changes. Both run on start
// and on every account change the composition root forwards, and only log
// their failures.

#include "ai/channel_server.h"
#include "ai/shared_run.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace pnd {

class EndpointSettings;
class LlmClientRegistry;

inline const QString kFreeProTier = QStringLiteral("free_pro");
// "free" -> "普通公益模型", "free_pro" -> "高级公益模型", else the id.
QString freeTierName(const QString& tier);

class FreeChannelBootstrap : public QObject {
  Q_OBJECT
 public:
  FreeChannelBootstrap(ChannelAccount account, EndpointSettings& settings, QObject* parent = nullptr);

  // The first call runs once; later ones do nothing.
  void start();
  // Shares the running run; a new one otherwise. Never fails.
  QCoro::Task<void> runOnce();
  // What an account change notification calls.
  void accountChanged();

 private:
  QCoro::Task<void> run();
  bool writerHasModel() const;

  ChannelAccount account_;
  EndpointSettings& settings_;
  std::shared_ptr<SharedRun<void>> running_;
  bool started_ = false;
};

class RelayKeySync : public QObject {
  Q_OBJECT
 public:
  RelayKeySync(ChannelAccount account, LlmClientRegistry& registry, QObject* parent = nullptr);

  void start();
  // Never fails.
  QCoro::Task<void> run();
  void accountChanged();
  const std::optional<QString>& lastToken() const { return lastToken_; }

 private:
  ChannelAccount account_;
  LlmClientRegistry& registry_;
  std::optional<QString> lastToken_;
  bool started_ = false;
};

}  // namespace pnd
