#pragma once
// The folders of a test home as a restore sees them, and the two file steps
// the restore tests plant and read their homes with.

#include "transfer/local_data.h"

#include "temp_home.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

namespace pnd::test::restore_homes {

// A file's bytes, or "<missing>" where there is none to read.
inline QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Writes `bytes` at `path`, its folders made first.
inline void put(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// The works, skills, support and data folders of `home`, where the program
// puts them by default.
inline LocalDataFolders homeFolders(const TempHome& home) {
  LocalDataFolders f;
  f.works = home.documents() + QStringLiteral("/Pendraleth");
  f.skills = home.documents() + QStringLiteral("/pendraleth_skills");
  f.supportFolder = home.appSupport();
  f.dataFolder = home.documents() + QStringLiteral("/pendraleth_data");
  f.settingsFile = f.dataFolder + QStringLiteral("/settings.json");
  return f;
}

}  // namespace pnd::test::restore_homes
