/*
 * Cleans a path, builds a short list of ways to show it and tries them in order until one works.
 * Revealing asks the file manager over D-Bus first and falls back to xdg-open; opening a folder
 * goes the other way round. Both ways are functions that return nothing on success and an error
 * text on failure, so tests can pass their own and the outcome can carry every failed attempt's
 * text.
 */
#include "platform/path_revealer.h"
#include "platform/session_bus.h"

#include "platform/child_process.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace pnd::platform {
namespace {

struct Attempt {
  QString label;
  std::function<std::optional<QString>()> action;
};

// An empty result means that an attempt succeeded, and the errors of earlier ones are dropped. An
// empty list of attempts would read as success too, so callers pass at least one. An exception
// becomes an error text, which lets the next attempt still run.
QStringList runAttempts(const QList<Attempt>& attempts) {
  QStringList errors;
  for (const Attempt& a : attempts) {
    std::optional<QString> error;
    try {
      error = a.action();
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    } catch (...) {
      error = QStringLiteral("未知错误");
    }
    if (!error) return {};
    errors.append(a.label + QStringLiteral("：") + *error);
  }
  return errors;
}

// Keeps a leading pair of separators (a network path) while cleaning.
QString normalizePathKeepingUncPrefix(const QString& path) {
  const QString p = QDir::fromNativeSeparators(path.trimmed());
  const bool unc = p.startsWith(QStringLiteral("//"));
  QString clean = QDir::cleanPath(p);
  // If cleaning folded the pair into one separator, the other is put back: "/host/share" becomes
  // "//host/share" again.
  if (unc && !clean.startsWith(QStringLiteral("//"))) clean.prepend(u'/');
  return clean;
}

std::optional<QString> defaultRunner(const QString& program, const QStringList& args) {
  QString error;
  if (startDetachedProcess(program, args, &error)) return std::nullopt;
  return error.isEmpty() ? QStringLiteral("无法启动 ") + program : error;
}

std::optional<QString> defaultFileManagerCall(const QString& method, const QStringList& uris) {
  if (!sessionBusReachable()) return QStringLiteral("没有桌面会话总线");
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return QStringLiteral("没有桌面会话总线");
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"), method);
  // The second argument is the startup id that these methods expect, left empty here.
  call << uris << QString();
  // Blocks for at most 3 seconds; anything but a proper reply counts as a failure, which moves on
  // to the next attempt.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return std::nullopt;
  return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

QString fileUri(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

QString xdgOpen() {
  const QString found = findProgram({QStringLiteral("xdg-open")});
  // Falls back to the bare name, so the runner is never given an empty program.
  return found.isEmpty() ? QStringLiteral("xdg-open") : found;
}

}  // namespace

QString RevealOutcome::toString() const {
  switch (status) {
    case RevealStatus::success: return QStringLiteral("RevealOutcome.success()");
    case RevealStatus::unsupported: return QStringLiteral("RevealOutcome.unsupported(") + message + u')';
    case RevealStatus::failed: break;
  }
  return QStringLiteral("RevealOutcome.failed(") + message + QStringLiteral(", attempts: ") +
         QString::number(attemptErrors.size()) + u')';
}

PathRevealer::PathRevealer() : PathRevealer(defaultRunner, defaultFileManagerCall) {}

PathRevealer::PathRevealer(ProcessRunner runner, FileManagerCall fileManager)
    : runner_(std::move(runner)), fileManager_(std::move(fileManager)) {}

RevealOutcome PathRevealer::reveal(const QString& rawPath) const {
  if (rawPath.trimmed().isEmpty()) return {RevealStatus::failed, QStringLiteral("没有要显示的路径。"), {}};
  const QString path = normalizePathKeepingUncPrefix(rawPath);
  // A path that does not exist is not a folder either and is treated like a file. For a file
  // xdg-open gets the parent, "/home/a" for "/home/a/b.txt", because opening the file itself would
  // start its application.
  const bool isFolder = QFileInfo(path).isDir();
  const QString parent = QFileInfo(path).absolutePath();
  // The actions capture the locals by reference, which holds because they run before this method
  // returns.
  const QList<Attempt> attempts = {
      {QStringLiteral("在文件管理器中显示"),
       [&]() { return fileManager_(isFolder ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"), {fileUri(path)}); }},
      {QStringLiteral("打开所在文件夹"), [&]() { return runner_(xdgOpen(), {isFolder ? path : parent}); }},
  };
  const QStringList errors = runAttempts(attempts);
  if (errors.isEmpty()) return {};
  return {RevealStatus::failed,
          QStringLiteral("打不开文件管理器（%1 种方式都失败）。文件在：").arg(errors.size()) + path + u'\n' + errors.first(),
          errors};
}

RevealOutcome PathRevealer::openFolder(const QString& rawPath) const {
  if (rawPath.trimmed().isEmpty()) return {RevealStatus::failed, QStringLiteral("没有要打开的目录。"), {}};
  const QString path = normalizePathKeepingUncPrefix(rawPath);
  const QList<Attempt> attempts = {
      {QStringLiteral("打开目录"), [&]() { return runner_(xdgOpen(), {path}); }},
      {QStringLiteral("经文件管理器打开"), [&]() { return fileManager_(QStringLiteral("ShowFolders"), {fileUri(path)}); }},
  };
  const QStringList errors = runAttempts(attempts);
  if (errors.isEmpty()) return {};
  return {RevealStatus::failed, QStringLiteral("打不开目录：") + path + u'\n' + errors.first(), errors};
}

bool revealPath(const QString& path) {
  // Catches what is thrown outside the attempts, which handle their own exceptions.
  try {
    return PathRevealer().reveal(path).status == RevealStatus::success;
  } catch (...) {
    return false;
  }
}

}  // namespace pnd::platform
