#pragma once

// A real account service over the loopback fake, in a temporary home, with
// a saved login the fake accepts: the starting point of the account page's
// operations and screens.

#include "account/account_service.h"

#include "account_fake.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

namespace pnd::test {

struct SignedInRig {
  TempHome home;
  AccountFake fake;
  MemoryStorage memory;
  platform::ProtectedStoragePlugin* storage = &memory;
  QString folder = home.appSupport();
  std::unique_ptr<AccountService> service;

  // A service with the given server (none: the default build without one).
  AccountService& make(bool withServer = true) {
    AccountService::Options o;
    o.secure = storage;
    const QString base = withServer ? fake.base() : QString();
    o.api.base = [base] { return base; };
    o.deviceLabel = [] { return QStringLiteral("test-host"); };
    service = std::make_unique<AccountService>(std::move(o));
    return *service;
  }
  // This machine's login as the fake knows it, then the start.
  AccountService& signedIn(bool withServer = true) {
    writeLogin();
    AccountService& s = make(withServer);
    runTask(s.start(folder));
    return s;
  }
  void writeLogin() {
    Json f = Json::object();
    f["username"] = "user_fake";
    f["deviceHash"] = "dev_00000000000000000001";
    writeAt(folder + QStringLiteral("/account.json"), QByteArray::fromStdString(f.dump()));
    runTask(storage->write(kSessionKey, QString::fromStdString(sessionJson("user_fake", "access-0", "rt").dump())));
  }
  static void writeAt(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
  }
};

}  // namespace pnd::test
