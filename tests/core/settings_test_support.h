#pragma once

#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "platform/plugins.h"

#include "core_test_util.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QCoro/QCoroTimer>
#include <QDirIterator>
#include <QMap>
#include <QSet>
#include <memory>

namespace pnd::test {

// Protected storage in memory, with switchable failures. With holdReads a
// read answers only once the test sets it back to false (a keyring that is
// slow to answer, or a missing session bus timing out).
class MemoryKeyring : public platform::ProtectedStoragePlugin {
 public:
  QMap<QString, QString> entries;
  bool failReads = false;
  QSet<QString> failWrites;  // keys whose writes fail
  int writes = 0;
  bool holdReads = false;
  int readsAsked = 0;
  int readsAnswered = 0;

  QCoro::Task<platform::ProtectedRead> read(QString key) override {
    ++readsAsked;
    while (holdReads) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    ++readsAnswered;
    platform::ProtectedRead r;
    if (failReads) {
      r.status = platform::ProtectedRead::Status::failed;
      r.error = QStringLiteral("keyring locked");
    } else if (entries.contains(key)) {
      r.status = platform::ProtectedRead::Status::found;
      r.value = entries.value(key);
    }
    co_return r;
  }
  QCoro::Task<std::optional<QString>> write(QString key, QString value) override {
    ++writes;
    if (failWrites.contains(key)) co_return QStringLiteral("write refused");
    entries.insert(key, value);
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> remove(QString key) override {
    entries.remove(key);
    co_return std::nullopt;
  }
};

// A settings service over a temp home, restartable like the program.
struct SettingsRig {
  TempHome home;
  std::unique_ptr<EndpointList> registry;
  MemoryKeyring keyring;
  platform::ProtectedStoragePlugin* secure = &keyring;
  QMap<QString, QString> env;
  std::unique_ptr<SettingsService> service;

  QString file() const { return home.documents() + QStringLiteral("/pendraleth_data/settings.json"); }
  QString folder() const { return home.documents() + QStringLiteral("/pendraleth_data"); }
  void writeSettings(const QByteArray& bytes) const { home.writeFile(QStringLiteral("Documents/pendraleth_data/settings.json"), bytes); }
  Json fileJson() const { return parseJson(readAll(file())).value_or(Json()); }

  SettingsService& start() {
    service.reset();
    registry = std::make_unique<EndpointList>();
    service = std::make_unique<SettingsService>(registry.get(), secure);
    service->setEnvReader([this](const char* v) { return env.value(QString::fromLatin1(v)); });
    runTask(service->load());
    return *service;
  }
  void flush() { runTask(service->flush()); }

  // Every file below the home whose bytes contain `needle`.
  QStringList filesContaining(const QString& needle) const {
    QStringList out;
    QDirIterator it(home.root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString p = it.next();
      if (readAll(p).contains(needle.toUtf8())) out << p;
    }
    return out;
  }
};

inline QStringList keysOf(const Json& obj) {
  QStringList out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out << QString::fromStdString(it.key());
  return out;
}

}  // namespace pnd::test
