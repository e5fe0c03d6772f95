#pragma once

// A real Apache WebDAV server for the sync tests, started through
// tests/support/with-webdav on 127.0.0.1 at a free port and stopped with the
// rig; plus the small helpers the tests share.

#include "core/settings_records.h"
#include "sync/webdav_client.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QRegularExpression>
#include <QString>
#include <gtest/gtest.h>
#include <memory>

#ifndef PND_SOURCE_DIR
#error PND_SOURCE_DIR names the source tree
#endif

namespace pnd::test {

class WebDavServer {
 public:
  WebDavServer() {
    proc_.setProgram(QStringLiteral(PND_SOURCE_DIR "/tests/support/with-webdav"));
    proc_.setProcessChannelMode(QProcess::SeparateChannels);
    proc_.start();
    if (!proc_.waitForStarted(10000)) return;
    QByteArray out;
    while (!out.contains('\n') && proc_.waitForReadyRead(30000)) out += proc_.readAllStandardOutput();
    const QString line = QString::fromUtf8(out);
    static const QRegularExpression re(QStringLiteral("WebDAV 地址：(\\S+)\\s+用户名：(\\S+)\\s+密码：(\\S+)"));
    const auto m = re.match(line);
    if (!m.hasMatch()) return;
    url = m.captured(1);
    user = m.captured(2);
    pass = m.captured(3);
    const QUrl u(url);
    port = u.port();
    // The served folder: the one folder of /tmp named after the script
    // whose Apache listens on our port.
    for (const QString& d : QDir(QStringLiteral("/tmp")).entryList({QStringLiteral("pnd-webdav-*")}, QDir::Dirs)) {
      QFile conf(QStringLiteral("/tmp/") + d + QStringLiteral("/httpd.conf"));
      if (conf.open(QIODevice::ReadOnly) && conf.readAll().contains(QByteArray(QByteArray("Listen 127.0.0.1:") + QByteArray::number(port) + '\n')))
        dir = QStringLiteral("/tmp/") + d + QStringLiteral("/dav");
    }
  }
  ~WebDavServer() {
    if (proc_.state() != QProcess::NotRunning) {
      proc_.terminate();
      proc_.waitForFinished(10000);
    }
  }
  bool ok() const { return !url.isEmpty() && !dir.isEmpty(); }

  WebDavSettings settings(const QString& remotePath = QStringLiteral("/Pendraleth/")) const {
    WebDavSettings s;
    s.serverUrl = url;
    s.username = user;
    s.password = pass;
    s.remotePath = remotePath;
    s.enabled = true;
    return s;
  }
  // Apache's own process, to cut the server off mid-run.
  void stopApache() {
    QFile pid(QFileInfo(dir).absolutePath() + QStringLiteral("/run/httpd.pid"));
    if (pid.open(QIODevice::ReadOnly)) QProcess::execute(QStringLiteral("kill"), {QString::fromLatin1(pid.readAll().trimmed())});
  }
  QString file(const QString& rel) const { return dir + u'/' + rel; }
  QByteArray read(const QString& rel) const {
    QFile f(file(rel));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QString url, user, pass, dir;
  int port = 0;

 private:
  QProcess proc_;
};

// A second kind of real server: `rclone serve webdav` (package rclone) on
// 127.0.0.1 at a free port with Basic authentication, serving a throw-away
// folder. It answers listings, COPY and MOVE in forms of its own.
class RcloneWebDavServer {
 public:
  RcloneWebDavServer() {
    if (!dir_.isValid()) return;
    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    if (rclone.isEmpty()) return;
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    port = probe.serverPort();
    probe.close();
    pass = QStringLiteral("pnd-") + QString::number(QRandomGenerator::system()->generate(), 16);
    proc_.setProgram(rclone);
    proc_.setArguments({QStringLiteral("serve"), QStringLiteral("webdav"), dir_.path(), QStringLiteral("--addr"),
                        QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--user"), user, QStringLiteral("--pass"), pass,
                        QStringLiteral("--config"), QStringLiteral("/dev/null")});
    proc_.setProcessChannelMode(QProcess::MergedChannels);
    proc_.start();
    if (!proc_.waitForStarted(10000)) return;
    for (int i = 0; i < 200; ++i) {
      QTcpSocket s;
      s.connectToHost(QHostAddress::LocalHost, quint16(port));
      if (s.waitForConnected(100)) {
        url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        return;
      }
      QThread::msleep(50);
    }
  }
  ~RcloneWebDavServer() {
    if (proc_.state() != QProcess::NotRunning) {
      proc_.terminate();
      proc_.waitForFinished(10000);
    }
  }
  bool ok() const { return !url.isEmpty(); }
  WebDavSettings settings(const QString& remotePath = QStringLiteral("/Pendraleth/")) const {
    WebDavSettings s;
    s.serverUrl = url;
    s.username = user;
    s.password = pass;
    s.remotePath = remotePath;
    s.enabled = true;
    return s;
  }
  QString file(const QString& rel) const { return dir_.path() + u'/' + rel; }
  QByteArray read(const QString& rel) const {
    QFile f(file(rel));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QString url, user = QStringLiteral("pnd"), pass;
  int port = 0;

 private:
  QTemporaryDir dir_;
  QProcess proc_;
};

// No real waits in tests: pacing and retries are recorded and skipped.
inline void quickClient(WebDavClient& c, std::vector<int>* waits = nullptr) {
  c.setSleep([waits](int ms) -> QCoro::Task<void> {
    if (waits) waits->push_back(ms);
    co_return;
  });
}

}  // namespace pnd::test
