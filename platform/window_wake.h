#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QWindow;

namespace pnd::platform {

// A second instance finds the first through a per-user local socket named
// after the window title: the owner of the window listens, a newcomer
// connects and asks it to come to the front. Only the one fixed wake message
// is understood, only peers of the same user are heard, and anything else is
// dropped without effect.

// The folder of the wake sockets: $XDG_RUNTIME_DIR, or a private folder of
// ours in the temporary folder; none when neither is safe to use.
std::optional<QString> wakeSocketFolder();
std::optional<QString> wakeSocketPathForTitle(const QString& title);

inline constexpr char kWakeMessage[] = "pendraleth-wake\n";
inline constexpr char kWakeReply[] = "ok\n";
inline constexpr int kWakeMaxRequestBytes = 64;

class WindowWakeListener : public QObject {
  Q_OBJECT
 public:
  // Wakes `window` when a request arrives on the socket of `title`.
  WindowWakeListener(QWindow* window, QString title, QObject* parent = nullptr);
  ~WindowWakeListener() override;

  // Starts listening. False when the socket cannot be made, or when another
  // live listener already owns the name (that one is never displaced).
  bool listen();
  bool isListening() const;
  QString socketPath() const;

 Q_SIGNALS:
  void woken();

 private:
  void onNewConnection();
  void handleReadable(QLocalSocket* socket);

  QPointer<QWindow> window_;
  QString title_;
  QString path_;
  QLocalServer* server_ = nullptr;
};

// Restores a minimised window, raises it and asks for the focus.
void bringWindowToFront(QWindow* window);

// Connects to the listener of `title`, sends the wake message and waits for
// the answer (at most timeoutMs). True when the window answered. `error` gets
// a text only for failures other than "no such window".
bool wakeWindowByTitle(const QString& title, QString* error = nullptr, int timeoutMs = 1500);

}  // namespace pnd::platform
