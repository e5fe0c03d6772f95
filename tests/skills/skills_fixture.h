/*
 * Gives the skill tests a throwaway home and records what the code under test logs. SetUp directs
 * log lines into a list that a test searches with logged() or clears between steps, and TearDown
 * detaches it. The default root, the look-up and makeStore derive from one Documents path, so
 * files laid out by a test are the ones the store sees.
 */
#pragma once

// A temporary home with its Documents folder, a skills root inside it, the
// log lines captured, and small helpers to lay out skill folders.

#include "core/log.h"
#include "skills/skill_store.h"

#include "qt_wait.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>

namespace pnd::test {

class SkillsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogSink([this](const QString& line) { logs << line; });
  }
  // The sink holds this fixture's address, so it must go before the fixture does.
  void TearDown() override { setLogSink({}); }

  QString documents() const { return home.documents(); }
  QString root() const { return home.documents() + QStringLiteral("/pendraleth_skills"); }
  DocumentsLookup lookup() const {
    const QString docs = documents();
    return [docs] { return std::optional<QString>(docs); };
  }
  std::unique_ptr<SkillStore> makeStore(std::optional<QString> configured = std::nullopt, SkillStore::Options options = {}) {
    // Fills in the look-up only where the test gave none, so failing look-ups survive.
    if (!options.documents) options.documents = lookup();
    return std::make_unique<SkillStore>(std::move(configured), std::move(options));
  }

  // Writes <folder>/<relative> (folders made); returns its path.
  static QString put(const QString& folder, const QString& relative, const QByteArray& bytes) {
    const QString path = folder + u'/' + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
    return path;
  }
  QString putSkill(const QString& id, const QByteArray& skillMd) const { return put(root() + u'/' + id, QStringLiteral("SKILL.md"), skillMd); }
  static QByteArray read(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads like an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static void link(const QString& target, const QString& linkPath) {
    QDir().mkpath(QFileInfo(linkPath).absolutePath());
    ASSERT_TRUE(QFile::link(target, linkPath)) << linkPath.toStdString();
  }
  bool logged(const QString& part) const {
    for (const QString& l : logs)
      if (l.contains(part)) return true;
    return false;
  }

  TempHome home;
  QStringList logs;
};

}  // namespace pnd::test
