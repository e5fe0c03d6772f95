/*
 * Lets one process ask another of the same user to show its window, with a local socket as the
 * only link. Both sides get the socket path from wakeSocketPathForTitle, so equal titles meet at
 * one path and nothing else needs to be agreed. On the listening side control runs from listen()
 * to onNewConnection(), which filters peers, then to handleReadable(), which checks the request,
 * calls bringWindowToFront() and replies. wakeWindowByTitle() is the calling side and blocks while
 * it waits.
 */
#include "platform/window_wake.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWindow>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pnd::platform {
namespace {

// lstat judges a symbolic link itself, not its target, so a link fails the directory test. The
// mask 077 covers all group and other bits: mode 0700 passes, while 0750 leaves 050 and fails.
bool isPrivateFolderOfOurs(const QString& path) {
  struct stat st {};
  const QByteArray native = QFile::encodeName(path);
  if (::lstat(native.constData(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0;
}

// The peer of a local socket must be this same user.
bool peerIsSameUser(QLocalSocket* socket) {
  const qintptr fd = socket->socketDescriptor();
  if (fd < 0) return false;
  // The kernel records these credentials for the connection; the peer does not send them as data.
  // A failed query counts as a foreign user.
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

}  // namespace

std::optional<QString> wakeSocketFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolderOfOurs(runtime)) return runtime;
  // The result of mkdir is not looked at, because from the second start on the folder normally
  // exists. The check after it decides, whoever made the folder.
  const QString fallback = QDir::tempPath() + QStringLiteral("/pendraleth-") + QString::number(::geteuid());
  const QByteArray native = QFile::encodeName(fallback);
  ::mkdir(native.constData(), 0700);
  if (isPrivateFolderOfOurs(fallback)) return fallback;
  return std::nullopt;
}

std::optional<QString> wakeSocketPathForTitle(const QString& title) {
  const auto folder = wakeSocketFolder();
  if (!folder) return std::nullopt;
  // Sixteen hex digits, 64 bits of the hash, keep the file name at one length for any title. That
  // matters because a socket path has a small system limit, and a slash in the title cannot reach
  // the path.
  const QByteArray digest = QCryptographicHash::hash(title.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return *folder + QStringLiteral("/pendraleth-window-") + QString::fromLatin1(digest) + QStringLiteral(".sock");
}

WindowWakeListener::WindowWakeListener(QWindow* window, QString title, QObject* parent)
    : QObject(parent), window_(window), title_(std::move(title)) {}

WindowWakeListener::~WindowWakeListener() {
  if (server_) server_->close();  // removes the socket file
}

bool WindowWakeListener::isListening() const { return server_ && server_->isListening(); }
QString WindowWakeListener::socketPath() const { return path_; }

bool WindowWakeListener::listen() {
  if (isListening()) return true;
  const auto path = wakeSocketPathForTitle(title_);
  if (!path) return false;
  path_ = *path;
  if (!server_) {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(4);
    connect(server_, &QLocalServer::newConnection, this, &WindowWakeListener::onNewConnection);
  }
  // A socket file of that name may exist. When something still answers on
  // it, another instance owns the name and is never displaced; otherwise it
  // is left over from a process that died, and is removed.
  if (QFileInfo::exists(path_) || QFileInfo(path_).isSymLink()) {
    QLocalSocket probe;
    probe.connectToServer(path_);
    // The kernel can complete a connection before the owner's event loop accepts it, so a busy
    // owner still counts as alive.
    if (probe.waitForConnected(200)) {
      probe.abort();
      return false;
    }
    QLocalServer::removeServer(path_);
  }
  return server_->listen(path_);
}

void WindowWakeListener::onNewConnection() {
  // One signal may stand for several waiting connections, so the queue is drained. The user check
  // comes before any byte is read.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!peerIsSameUser(socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Aborted and finished connections both end here. The timer below has the socket as its
    // context and so dies with it.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { handleReadable(socket); });
    // A peer that says nothing useful is not kept waiting on.
    QTimer::singleShot(2000, socket, [socket] { socket->abort(); });
    // Bytes that came before readyRead was connected may bring no further signal, so they are
    // looked at once here.
    if (socket->bytesAvailable() > 0) handleReadable(socket);
  }
}

void WindowWakeListener::handleReadable(QLocalSocket* socket) {
  const qsizetype expected = qsizetype(sizeof(kWakeMessage) - 1);
  if (socket->bytesAvailable() > kWakeMaxRequestBytes) {
    socket->abort();
    return;
  }
  // Peeking leaves an incomplete request in the buffer for the next readyRead. The message has 16
  // bytes with its newline: 10 bytes without one wait for more, 16 without one are dropped.
  const QByteArray pending = socket->peek(kWakeMaxRequestBytes + 1);
  const qsizetype newline = pending.indexOf('\n');
  if (newline < 0) {
    if (pending.size() >= expected) socket->abort();  // too long without an end
    return;
  }
  const QByteArray request = socket->read(newline + 1);
  if (request != QByteArray(kWakeMessage)) {
    socket->abort();
    return;
  }
  bringWindowToFront(window_);
  socket->write(kWakeReply);
  socket->flush();
  socket->disconnectFromServer();
  Q_EMIT woken();
}

void bringWindowToFront(QWindow* window) {
  if (!window) return;
  const Qt::WindowStates states = window->windowStates();
  if (states & Qt::WindowMinimized) {
    // Only the minimised bit is cleared, so a window that was also maximised comes back maximised.
    window->setWindowStates(states & ~Qt::WindowMinimized);
  }
  if (!window->isVisible()) window->setVisible(true);
  window->raise();
  window->requestActivate();
}

bool wakeWindowByTitle(const QString& title, QString* error, int timeoutMs) {
  const auto path = wakeSocketPathForTitle(title);
  if (!path || !QFileInfo::exists(*path)) return false;
  QLocalSocket socket;
  socket.connectToServer(*path);
  QElapsedTimer clock;
  clock.start();
  if (!socket.waitForConnected(timeoutMs)) return false;  // nobody there: no such window
  socket.write(kWakeMessage);
  // One clock covers writing and reading: if 200 of 1500 ms are gone, 1300 are left. The floor of
  // 1 matters because a negative timeout would mean waiting without end.
  if (!socket.waitForBytesWritten(std::max<qint64>(1, timeoutMs - clock.elapsed()))) {
    if (error) *error = socket.errorString();
    return false;
  }
  QByteArray answer;
  // The three reply bytes may arrive in pieces. The loop also ends when time runs out or the peer
  // closes, and what came by then is judged below.
  while (answer.size() < qsizetype(sizeof(kWakeReply) - 1)) {
    const qint64 left = timeoutMs - clock.elapsed();
    if (left <= 0 || (!socket.bytesAvailable() && !socket.waitForReadyRead(int(left)))) break;
    answer += socket.read(16);
  }
  if (answer.startsWith(kWakeReply)) return true;
  if (error) *error = answer.isEmpty() ? QStringLiteral("已有窗口没有回应") : QStringLiteral("已有窗口的回应无法识别");
  return false;
}

}  // namespace pnd::platform
