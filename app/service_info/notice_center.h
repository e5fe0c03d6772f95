#pragma once

// The maker's announcements for this client version: fetched at start-up,
// when the notification centre opens and on "重试"; kept newest first with
// the read set of notice_read_state.json. The bell, the start-up overlay
// and the notification centre follow its changed() signal.

#include "service_info/notice_read_state.h"
#include "service_info/service_info_enums.h"

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QNetworkAccessManager;

namespace pnd {

class ServerApi;

struct ClientNotice {
  QString id;
  QString title;
  QString body;
  NoticeLevel level = NoticeLevel::info;
  NoticeKind kind = NoticeKind::notice;
  bool targeted = false;
  QString publishedAt;

  static std::optional<ClientNotice> fromJson(const Json& value);
  std::optional<QDateTime> publishedAtBeijing() const;
  bool important() const { return level != NoticeLevel::info; }
};

// Newest first by the parsed time; unreadable times after all others;
// ties keep the order received.
QList<ClientNotice> sortNoticesNewestFirst(const QList<ClientNotice>& notices);
// The elements of an envelope's `data`: the first of each id wins.
QList<ClientNotice> parseNotices(const Json& data);

struct NoticeFetchError : std::exception {
  QString message;
  std::optional<QString> code;
  explicit NoticeFetchError(QString m, std::optional<QString> c = std::nullopt)
      : message(std::move(m)), code(std::move(c)), utf8_(message.toStdString()) {}
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  std::string utf8_;
};

// "刚刚", "5 分钟前", "3 小时前", "昨天" or the date; "—" for no time.
QString noticeRelativeTime(const QString& publishedAt, const QDateTime& nowUtc = QDateTime::currentDateTimeUtc());

class NoticeCenterService : public QObject {
  Q_OBJECT
 public:
  struct Config {
    ServerApi* server = nullptr;            // the bearer token; none: requests go without one
    std::function<QString()> apiBase;       // empty: the current API base
    std::optional<QString> readStatePath;   // none: Documents/pendraleth_data/notice_read_state.json
    std::chrono::milliseconds timeout{10000};
    QString clientVersion;                  // empty: the built-in version
  };

  explicit NoticeCenterService(Config config, QObject* parent = nullptr);
  ~NoticeCenterService() override;

  // The one centre of the program, configured by the composition root.
  static NoticeCenterService& instance();
  static void configureInstance(Config config);

  QCoro::Task<void> startOnce();
  QCoro::Task<void> loadAll();
  void loadReadState();
  // Joins the running fetch, else starts one.
  QCoro::Task<void> fetchOnce();
  QCoro::Task<QList<ClientNotice>> fetchNotices(std::optional<QString> token);

  QList<ClientNotice> notices() const { return notices_; }
  int unreadCount() const;
  bool isRead(const ClientNotice& n) const { return readState_ && readState_->isRead(n.id); }
  NoticeLoadState loadState() const { return loadState_; }
  std::optional<QString> lastError() const { return lastError_; }
  bool started() const { return started_; }
  void markRead(const QString& id);
  void markAllRead();

  // The overlay's order: by parsed time (a text order would put "…Z" and
  // "…+08:00" wrongly), then the centre's order.
  QList<ClientNotice> announcementOrder() const;
  std::optional<ClientNotice> highlight() const;
  QList<ClientNotice> latestAnnouncements() const;

  // The bell's pulse: unread ids that came in since the bell was last opened.
  bool newArrivals() const;
  void acknowledgeArrivals();

  // The overlay was closed in this run.
  bool startupDismissed() const { return startupDismissed_; }
  void dismissStartup();

 Q_SIGNALS:
  void changed();
  void fetchFinished();

 private:
  QCoro::Task<void> refresh();
  QString baseUrl() const;

  Config config_;
  std::unique_ptr<QNetworkAccessManager> network_;
  std::unique_ptr<NoticeReadState> readState_;
  QList<ClientNotice> notices_;
  NoticeLoadState loadState_ = NoticeLoadState::idle;
  std::optional<QString> lastError_;
  bool started_ = false;
  bool readStateLoaded_ = false;
  bool fetching_ = false;
  bool startupDismissed_ = false;
  QSet<QString> acknowledged_;
};

}  // namespace pnd
