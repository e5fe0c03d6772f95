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
#include <unistd.h>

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
  // Returns once the port refuses connections: the signal alone leaves
  // Apache answering for a moment.
  void stopApache() {
    QFile pid(QFileInfo(dir).absolutePath() + QStringLiteral("/run/httpd.pid"));
    if (pid.open(QIODevice::ReadOnly)) QProcess::execute(QStringLiteral("kill"), {QString::fromLatin1(pid.readAll().trimmed())});
    for (int i = 0; i < 200; ++i) {
      QTcpSocket s;
      s.connectToHost(QHostAddress::LocalHost, quint16(port));
      if (!s.waitForConnected(200)) return;
      s.abort();
      QThread::msleep(50);
    }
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

// A third kind: nginx's own WebDAV module with the dav-ext module for the
// listings (packages nginx, libnginx-mod-http-dav-ext), from a private
// configuration on 127.0.0.1 at a free port, Basic authentication. nginx
// answers 409 to a collection named without its trailing slash and has no
// COPY of folders, so the snapshot takes its other ways.
class NginxWebDavServer {
 public:
  NginxWebDavServer() {
    if (!tmp_.isValid()) return;
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    const QString module = QStringLiteral("/usr/lib/nginx/modules/ngx_http_dav_ext_module.so");
    if (nginx.isEmpty() || !QFileInfo::exists(module)) return;
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    port = probe.serverPort();
    probe.close();
    pass = QStringLiteral("pnd-") + QString::number(QRandomGenerator::system()->generate(), 16);
    const QString root = tmp_.path();
    QDir().mkpath(root + QStringLiteral("/dav"));
    QDir().mkpath(root + QStringLiteral("/tmp"));
    QProcess::execute(QStringLiteral("htpasswd"), {QStringLiteral("-bc"), root + QStringLiteral("/htpasswd"), user, pass});
    QFile conf(root + QStringLiteral("/nginx.conf"));
    if (!conf.open(QIODevice::WriteOnly)) return;
    const QByteArray r = root.toUtf8();
    QByteArray text = R"(load_module MODULE;
USER
worker_processes 1;
daemon off;
pid ROOT/nginx.pid;
error_log ROOT/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path ROOT/tmp;
  server {
    listen 127.0.0.1:PORT;
    location / {
      root ROOT/dav;
      dav_methods PUT DELETE MKCOL COPY MOVE;
      dav_ext_methods PROPFIND OPTIONS;
      create_full_put_path on;
      dav_access user:rw group:rw all:r;
      auth_basic "dav";
      auth_basic_user_file ROOT/htpasswd;
    }
  }
}
)";
    text.replace("MODULE", module.toUtf8()).replace("ROOT", root.toUtf8()).replace("PORT", QByteArray::number(port));
    text.replace("USER", geteuid() == 0 ? QByteArray("user root;") : QByteArray());
    conf.write(text);
    conf.close();
    proc_.setProgram(nginx);
    proc_.setArguments({QStringLiteral("-p"), root, QStringLiteral("-c"), root + QStringLiteral("/nginx.conf"), QStringLiteral("-e"),
                        root + QStringLiteral("/error.log")});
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
      if (proc_.state() == QProcess::NotRunning) return;
      QThread::msleep(50);
    }
  }
  ~NginxWebDavServer() {
    if (proc_.state() != QProcess::NotRunning) {
      proc_.terminate();
      proc_.waitForFinished(10000);
    }
  }
  bool ok() const { return !url.isEmpty(); }
  QString log() const {
    QFile f(tmp_.path() + QStringLiteral("/error.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  WebDavSettings settings(const QString& remotePath = QStringLiteral("/Pendraleth/")) const {
    WebDavSettings s;
    s.serverUrl = url;
    s.username = user;
    s.password = pass;
    s.remotePath = remotePath;
    s.enabled = true;
    return s;
  }
  QString file(const QString& rel) const { return tmp_.path() + QStringLiteral("/dav/") + rel; }
  QByteArray read(const QString& rel) const {
    QFile f(file(rel));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QString url, user = QStringLiteral("pnd"), pass;
  int port = 0;

 private:
  QTemporaryDir tmp_;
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
