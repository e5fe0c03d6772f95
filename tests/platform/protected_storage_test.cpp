/*
 * Drives the protected storage plugin through writing, reading, overwriting and removing values,
 * and checks that keys do not mix. Each task is run to its end before the next begins, because
 * later expectations rest on what earlier calls stored.
 */
#include "platform/plugins.h"

#include "qt_wait.h"

#include <gtest/gtest.h>

using namespace pnd::platform;
using pnd::test::runTask;

// Runs inside with-keyring: a private session bus with an unlocked
// gnome-keyring, so these are real Secret Service round trips.
TEST(ProtectedStorage, WriteReadOverwriteRemove) {
  auto storage = makeProtectedStoragePlugin(QStringLiteral("PendralethTest"));
  const QString key = QStringLiteral("api_key_deepseek");

  // Needs a keyring without this key; the removal further down leaves it that way again.
  ProtectedRead missing = runTask(storage->read(key));
  EXPECT_EQ(missing.status, ProtectedRead::Status::missing) << missing.error.toStdString();

  // Writes and removals return an optional error, so nullopt means success.
  EXPECT_EQ(runTask(storage->write(key, QStringLiteral("sk-测试-1"))), std::nullopt);
  ProtectedRead first = runTask(storage->read(key));
  ASSERT_EQ(first.status, ProtectedRead::Status::found) << first.error.toStdString();
  EXPECT_EQ(first.value, QStringLiteral("sk-测试-1"));

  EXPECT_EQ(runTask(storage->write(key, QStringLiteral("sk-2"))), std::nullopt);
  EXPECT_EQ(runTask(storage->read(key)).value, QStringLiteral("sk-2"));

  EXPECT_EQ(runTask(storage->remove(key)), std::nullopt);
  EXPECT_EQ(runTask(storage->read(key)).status, ProtectedRead::Status::missing);
  // Removing what is not there is no failure.
  EXPECT_EQ(runTask(storage->remove(key)), std::nullopt);
}

TEST(ProtectedStorage, KeysAreSeparate) {
  auto storage = makeProtectedStoragePlugin(QStringLiteral("PendralethTest"));
  // Both values are written before either is read: if the keys shared one entry, the first read
  // would give B.
  runTask(storage->write(QStringLiteral("endpoint_key_a"), QStringLiteral("A")));
  runTask(storage->write(QStringLiteral("endpoint_key_b"), QStringLiteral("B")));
  EXPECT_EQ(runTask(storage->read(QStringLiteral("endpoint_key_a"))).value, QStringLiteral("A"));
  EXPECT_EQ(runTask(storage->read(QStringLiteral("endpoint_key_b"))).value, QStringLiteral("B"));
}
