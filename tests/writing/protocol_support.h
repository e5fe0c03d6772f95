#pragma once

// Shared pieces of the protocol tests: a registry of novels held in memory,
// the raw lines of a journal, the independent audit of its chain, and the
// test program re-run as a child process that is killed at a chosen point.

#include "writing/protocol/project_root_resolver.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <memory>
#include <optional>

namespace pnd::test {

class FakeRegistry : public ProjectRegistryReader {
 public:
  QList<RegisteredProjectEntry> entries;
  bool listFails = false;
  int listCalls = 0;

  void add(const QString& id, const QString& root) { entries.append({id, root, std::nullopt}); }

  MutationResult<QList<RegisteredProjectEntry>> listProjects() override {
    ++listCalls;
    if (listFails)
      return MutationResult<QList<RegisteredProjectEntry>>::failure(MutationError(QStringLiteral("store closed")));
    return MutationResult<QList<RegisteredProjectEntry>>::success(entries);
  }
  MutationResult<std::optional<RegisteredProjectEntry>> findProject(const QString& id) override {
    for (const auto& e : entries)
      if (e.id == id && !e.readError) return MutationResult<std::optional<RegisteredProjectEntry>>::success(e);
    return MutationResult<std::optional<RegisteredProjectEntry>>::success(std::nullopt);
  }
};

inline QByteArray readBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

inline void writeBytes(const QString& path, const QByteArray& bytes, bool append = false) {
  QFile f(path);
  ASSERT_TRUE(f.open(append ? QIODevice::Append : (QIODevice::WriteOnly | QIODevice::Truncate)));
  f.write(bytes);
}

// The journal's complete lines, without their line feeds.
inline QList<QByteArray> journalLines(const QString& path) {
  QList<QByteArray> lines = readBytes(path).split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

inline QByteArray sha256(const QByteArray& b) {
  return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex();
}

// Audits the journal from its raw bytes: every line is one object, the file
// ends with a line feed, sequences count 1, 2, 3, …, every
// previous_event_hash is the SHA-256 of the line before (64 zeros first) and
// every payload_hash the SHA-256 of the payload's text as the line holds it.
inline ::testing::AssertionResult chainIsValid(const QString& path) {
  const QByteArray all = readBytes(path);
  if (!all.isEmpty() && !all.endsWith('\n')) return ::testing::AssertionFailure() << "journal does not end with LF";
  QByteArray previous(64, '0');
  int64_t expected = 1;
  for (const QByteArray& line : journalLines(path)) {
    nlohmann::ordered_json j;
    try {
      j = nlohmann::ordered_json::parse(line.toStdString());
    } catch (...) {
      return ::testing::AssertionFailure() << "undecodable line " << expected << ": " << line.left(80).toStdString();
    }
    if (j.value("sequence", int64_t(-1)) != expected)
      return ::testing::AssertionFailure() << "sequence " << j.value("sequence", int64_t(-1)) << " at line " << expected;
    if (QByteArray::fromStdString(j.value("previous_event_hash", std::string())) != previous)
      return ::testing::AssertionFailure() << "previous_event_hash breaks at line " << expected;
    const qsizetype at = line.indexOf("\"payload\":{");
    if (at < 0 || !line.endsWith('}')) return ::testing::AssertionFailure() << "no payload at line " << expected;
    const QByteArray payloadText = line.mid(at + 10, line.size() - (at + 10) - 1);
    if (QByteArray::fromStdString(j.value("payload_hash", std::string())) != sha256(payloadText))
      return ::testing::AssertionFailure() << "payload_hash wrong at line " << expected;
    previous = sha256(line);
    ++expected;
  }
  return ::testing::AssertionSuccess();
}

// The test program itself, started as a child that runs only
// ProtocolChild.Run with the given mode and values in its environment.
class ChildProcess {
 public:
  explicit ChildProcess(const QString& mode, const QHash<QString, QString>& values = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PND_PROTOCOL_CHILD"), mode);
    for (auto it = values.begin(); it != values.end(); ++it) env.insert(it.key(), it.value());
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=ProtocolChild.Run"), QStringLiteral("--gtest_brief=1")});
  }
  ~ChildProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  // Waits for the child's "READY" line (it then holds still until killed).
  bool waitReady(int ms = 20000) {
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.contains("READY") && t.elapsed() < ms) {
      if (process_.state() == QProcess::NotRunning) return false;
      process_.waitForReadyRead(100);
      out += process_.readAllStandardOutput();
    }
    return out.contains("READY");
  }
  void killNow() {
    process_.kill();  // SIGKILL
    process_.waitForFinished(5000);
  }
  bool finishedOk(int ms = 60000) {
    return process_.waitForFinished(ms) && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
  }
  QProcess& process() { return process_; }

 private:
  QProcess process_;
};

}  // namespace pnd::test

#include "writing/protocol/mutation_event_log.h"
#include "writing/protocol/protocol_primitives.h"

namespace pnd::test {

// Writes a chained journal of `count` events straight to the file, built by
// hand (no fsync per line): proposals, approvals, intents and receipts of
// count/4 changes, each proposal carrying `contentSize` characters of text.
inline void writeSyntheticJournal(const QString& path, int count, int contentSize = 200) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QByteArray previous(64, '0');
  const QByteArray content = QString(contentSize, QChar(u'字')).toUtf8();
  QByteArray buffer;
  for (int i = 0; i < count; ++i) {
    const QByteArray n = QByteArray::number(i / 4);
    const QByteArray cand = "cand-synthetic-" + n;
    const QByteArray key = "idem-synthetic-" + n;
    QByteArray type, id, payload, keyPart;
    switch (i % 4) {
      case 0:
        type = "candidate_proposed";
        id = "evt-propose-" + cand;
        payload = "{\"schema_version\":1,\"id\":\"" + cand + "\",\"content\":\"" + content + "\"}";
        break;
      case 1:
        type = "candidate_approved";
        id = "evt-decide-appr-synthetic-" + n;
        payload = "{\"schema_version\":1,\"id\":\"appr-synthetic-" + n + "\"}";
        break;
      case 2:
        type = "commit_intent";
        id = "evt-intent-intent-synthetic-" + n;
        keyPart = ",\"idempotency_key\":\"" + key + "\"";
        payload = "{\"schema_version\":1,\"id\":\"intent-synthetic-" + n + "\",\"idempotency_key\":\"" + key + "\"}";
        break;
      default:
        type = "candidate_committed";
        id = "evt-commit-rcpt-synthetic-" + n;
        keyPart = ",\"idempotency_key\":\"" + key + "\"";
        payload = "{\"schema_version\":1,\"id\":\"rcpt-synthetic-" + n + "\",\"candidate_id\":\"" + cand +
                  "\",\"idempotency_key\":\"" + key + "\",\"affected_paths\":[\"章节内容/第1章.md\"]}";
        break;
    }
    const QByteArray line = "{\"schema_version\":1,\"sequence\":" + QByteArray::number(i + 1) + ",\"event_id\":\"" + id +
                            "\",\"event_type\":\"" + type + "\",\"aggregate_id\":\"" + cand +
                            "\",\"timestamp\":\"2026-03-01T08:15:30.123456Z\",\"payload_hash\":\"" + sha256(payload) +
                            "\",\"previous_event_hash\":\"" + previous + "\"" + keyPart + ",\"payload\":" + payload + "}";
    previous = sha256(line);
    buffer += line;
    buffer += '\n';
    if (buffer.size() > (1 << 20)) {
      f.write(buffer);
      buffer.clear();
    }
  }
  f.write(buffer);
}

}  // namespace pnd::test
