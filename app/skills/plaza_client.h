#pragma once

// The client of the online skill library ("skill技能库") on the maker's
// server: the records it sends, read strictly (a field of the wrong type
// fails the whole reply), the calls with their exact paths and our own
// query encoding, and the file list a submission carries. Every call goes
// through the account's ServerApi with its token; without a configured
// server each fails at once with "未配置账号服务器" and sends nothing.

#include "core/json.h"
#include "core/server_api.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace pnd {

// A reply whose data does not fit the records.
class PlazaFormatError : public std::runtime_error {
 public:
  explicit PlazaFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

struct PlazaFileInfo {
  QString path;
  qint64 sizeBytes = 0;
};

struct PlazaSkill {
  QString id, slug, name, summary, author;
  QStringList tags;
  QString status;
  qint64 downloads = 0;
  double rating = 0;
  qint64 ratingCount = 0;
  qint64 sizeBytes = 0;
  bool desktopOnly = false;
  qint64 version = 1;
  QString updatedAt;
  qint64 fileCount = 0;
  QList<PlazaFileInfo> files;
  std::optional<QString> reviewNote;
  qint64 myStars = 0;
  bool downloaded = false;
  QString contributor;
  QString source = QStringLiteral("official");
  qint64 usefulCount = 0;
  qint64 notUsefulCount = 0;
  qint64 myFeedback = 0;

  static PlazaSkill fromJson(const Json& json);
};

struct PlazaPage {
  QList<PlazaSkill> items;
  qint64 total = 0;
  static PlazaPage fromJson(const Json& json);
};

struct PlazaLimits {
  QStringList tags;
  qint64 fileBytes = 204800;
  qint64 summaryChars = 200;
  qint64 nameChars = 48;
  qint64 maxTags = 3;
  qint64 uploadPerDay = 3;
  qint64 downloadPerDay = 100;
  static PlazaLimits fromJson(const Json& json);
};

struct PlazaDownloadFile {
  QString path;
  QString content;
};

// Relative path → text, in insertion order.
using PlazaFileMap = QList<QPair<QString, QString>>;

struct PlazaDownload {
  QString slug, name, content;
  QList<PlazaDownloadFile> files;
  static PlazaDownload fromJson(const Json& json);
  // The files to install: each with a path, a later one replacing an
  // earlier one of the same path; `content` as SKILL.md when none came.
  PlazaFileMap fileMap() const;
};

struct PlazaFeedbackResult {
  qint64 usefulCount = 0;
  qint64 notUsefulCount = 0;
  qint64 myFeedback = 0;
  static PlazaFeedbackResult fromJson(const Json& json);
};

struct PlazaQuery {
  QString text;
  QString by;  // "name" or "summary"
  std::optional<QString> tag;
  QString sort;  // "useful", "new" or "hot"
  int offset = 0;
  std::optional<int> days;
};

// The percent-encoding of a query value (UTF-8, space as "+") and of a path
// segment (UTF-8, "/" as %2F).
QString encodeQueryValue(const QString& value);
QString encodePathSegment(const QString& value);
QString plazaPagePath(const PlazaQuery& query);
// SKILL.md first, then by UTF-16 code units; objects with path and content.
Json buildPlazaFileList(const QMap<QString, QString>& files);

class PlazaClient {
 public:
  explicit PlazaClient(ServerApi* api) : api_(api) {}

  QCoro::Task<PlazaPage> fetchPage(PlazaQuery query);
  QCoro::Task<PlazaLimits> fetchTags();
  QCoro::Task<QList<PlazaSkill>> fetchMine();
  QCoro::Task<PlazaSkill> fetchSkill(QString id);
  QCoro::Task<PlazaDownload> download(QString id);
  QCoro::Task<PlazaFeedbackResult> sendFeedback(QString id, int value);
  QCoro::Task<PlazaSkill> publish(QMap<QString, QString> files, QString name, QString slug, QString summary, QStringList tags);
  QCoro::Task<PlazaSkill> update(QMap<QString, QString> files, QString name, QString slug, QString summary, QStringList tags);
  QCoro::Task<void> remove(QString id);

 private:
  QCoro::Task<Json> call(ServerRequest request);
  ServerApi* api_;
};

}  // namespace pnd
