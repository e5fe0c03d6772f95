/*
 * Fetches the client notices, keeps the latest list with its load state, and answers what is
 * unread, new or worth highlighting. startOnce loads the read state and then fetches; fetchOnce
 * lets one fetch run at a time, refresh moves the load state and fetchNotices does the exchange
 * and parsing. The object may be destroyed while a coroutine waits, so a QPointer is checked
 * before members are touched again. Being read and being acknowledged are separate: the first
 * lives in NoticeReadState, the second in a set of ids held here.
 */
#include "service_info/notice_center.h"

#include "service_info/service_helpers.h"

#include "core/api_url.h"
#include "core/error_hooks.h"
#include "core/exception_text.h"
#include "core/log.h"
#include "core/server_api.h"
#include "core/server_call.h"
#include "core/server_time.h"
#include "core/text.h"
#include "core/version.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>

namespace pnd {

namespace {

// A value as text: a text as it is, any other scalar in its JSON form.
QString textOf(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_string()) return trimmed(fromStd(it->get<std::string>()));
  if (it->is_object() || it->is_array()) return {};
  // Numbers and booleans come through as JSON text, so an id sent as 12 becomes "12".
  return trimmed(fromStd(it->dump()));
}

}  // namespace

std::optional<ClientNotice> ClientNotice::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  ClientNotice n;
  n.id = textOf(value, "id");
  // The id is the one required field, since duplicates and read marks go by it; every other field
  // has a fallback.
  if (n.id.isEmpty()) return std::nullopt;
  n.title = textOf(value, "title");
  n.body = textOf(value, "body");
  const QString level = textOf(value, "level").toLower();
  n.level = level == QLatin1String("critical") ? NoticeLevel::critical
            : level == QLatin1String("warning") ? NoticeLevel::warning
                                                : NoticeLevel::info;
  n.kind = textOf(value, "kind").toLower() == QLatin1String("update") ? NoticeKind::update : NoticeKind::notice;
  const auto t = value.find("targeted");
  // Strict on purpose of type: the text "true" or the number 1 does not count as targeted.
  n.targeted = t != value.end() && t->is_boolean() && t->get<bool>();
  n.publishedAt = textOf(value, "publishedAt");
  return n;
}

std::optional<QDateTime> ClientNotice::publishedAtBeijing() const { return parseServerTimeAsBeijing(publishedAt); }

QList<ClientNotice> sortNoticesNewestFirst(const QList<ClientNotice>& notices) {
  // Each time is parsed once, up front, and paired with its index, so the comparison does no
  // parsing.
  QList<QPair<std::optional<QDateTime>, qsizetype>> keys;
  for (qsizetype i = 0; i < notices.size(); ++i) keys.append({notices[i].publishedAtBeijing(), i});
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    // Notices without a readable time go last; equal or missing times keep the order of the input.
    if (!a.first && !b.first) return a.second < b.second;
    if (!a.first) return false;
    if (!b.first) return true;
    if (*a.first != *b.first) return *a.first > *b.first;
    return a.second < b.second;
  });
  QList<ClientNotice> out;
  for (const auto& k : keys) out.append(notices[k.second]);
  return out;
}

QList<ClientNotice> parseNotices(const Json& data) {
  QList<ClientNotice> out;
  QSet<QString> seen;
  // Expects an array, which fetchNotices has checked. Of items sharing an id, the first in the
  // server's order stays, even if a later one is newer.
  for (const Json& item : data) {
    auto n = ClientNotice::fromJson(item);
    if (!n || seen.contains(n->id)) continue;
    seen.insert(n->id);
    out.append(*n);
  }
  return sortNoticesNewestFirst(out);
}

QString noticeRelativeTime(const QString& publishedAt, const QDateTime& nowUtc) {
  const auto t = parseServerTimeAsBeijing(publishedAt);
  if (!t) return QStringLiteral("—");
  // The current time is moved to the Beijing clock to match t. For example, 16:30 UTC becomes
  // 00:30 of the next day, which also decides what "yesterday" is below.
  const QDateTime now = nowUtc.toUTC().addSecs(8 * 3600);
  const qint64 ms = t->msecsTo(now);
  const qint64 seconds = ms / 1000;
  // A publishing time in the future gives a negative number and also lands here. Further down the
  // division drops the remainder: 150 seconds read as 2 minutes.
  if (seconds < 60) return QStringLiteral("刚刚");
  if (seconds < 3600) return QString::number(seconds / 60) + QStringLiteral(" 分钟前");
  if (seconds < 86400) return QString::number(seconds / 3600) + QStringLiteral(" 小时前");
  // Reached only from 24 hours on. Monday 10:00 seen on Tuesday at 09:00 is still "23 hours ago";
  // at 15:00 it is "yesterday".
  if (t->date() == now.addDays(-1).date()) return QStringLiteral("昨天");
  return formatBeijingDate(publishedAt);
}

// ---- the centre ----

NoticeCenterService::NoticeCenterService(Config config, QObject* parent)
    : QObject(parent), config_(std::move(config)), network_(std::make_unique<QNetworkAccessManager>()) {
  if (config_.clientVersion.isEmpty()) config_.clientVersion = QString::fromLatin1(kAppVersion);
}

NoticeCenterService::~NoticeCenterService() = default;

namespace {
// A function-local static, so the slot exists by the time either function below first uses it.
std::unique_ptr<NoticeCenterService>& slot() {
  static std::unique_ptr<NoticeCenterService> s;
  return s;
}
}  // namespace

NoticeCenterService& NoticeCenterService::instance() {
  if (!slot()) slot() = std::make_unique<NoticeCenterService>(Config{});
  return *slot();
}

void NoticeCenterService::configureInstance(Config config) {
  // An existing centre keeps its identity, its notices and its read state; only the configuration
  // is swapped. A read-state path given after loadReadState has run is therefore not picked up.
  if (slot()) {
    slot()->config_ = std::move(config);
    if (slot()->config_.clientVersion.isEmpty()) slot()->config_.clientVersion = QString::fromLatin1(kAppVersion);
    return;
  }
  slot() = std::make_unique<NoticeCenterService>(std::move(config));
}

QString NoticeCenterService::baseUrl() const {
  return trimTrailingSlashes(trimmed(config_.apiBase ? config_.apiBase() : currentApiBase()));
}

QCoro::Task<void> NoticeCenterService::startOnce() {
  if (started_) co_return;
  // Set before the await, so a second call during the first load returns at once and does not wait
  // for it.
  started_ = true;
  co_await loadAll();
}

QCoro::Task<void> NoticeCenterService::loadAll() {
  loadReadState();
  co_await fetchOnce();
}

void NoticeCenterService::loadReadState() {
  if (readStateLoaded_) return;
  readStateLoaded_ = true;
  // The configured path wins, then the default one if there is a documents folder. With neither,
  // the store stays empty and read marks last only as long as this object.
  std::optional<NoticeReadStore> store;
  const bool documents = !QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).isEmpty();
  if (config_.readStatePath) store = NoticeReadStore(*config_.readStatePath);
  else if (documents) store = NoticeReadStore(NoticeReadStore::defaultPath());
  else
    logLine(QStringLiteral("NoticeCenterService: "), QStringLiteral("拿不到本地数据目录，已读状态只记在内存里"),
            QStringLiteral("Documents"));
  // The callback holds a QPointer, so a call after the service has gone does nothing.
  QPointer<NoticeCenterService> self(this);
  readState_ = std::make_unique<NoticeReadState>(std::move(store), [self] {
    if (self) Q_EMIT self->changed();
  });
  if (!readState_->readIds().isEmpty()) Q_EMIT changed();
}

QCoro::Task<void> NoticeCenterService::fetchOnce() {
  QPointer<NoticeCenterService> self(this);
  // A caller that comes during a fetch starts no second one; it waits for the running fetch to
  // finish and shares its result.
  if (fetching_) {
    co_await qCoro(this, &NoticeCenterService::fetchFinished);
    co_return;
  }
  fetching_ = true;
  try {
    co_await refresh();
  } catch (...) {
    recordCurrentException(QStringLiteral("zone"), QStringLiteral("notice fetch"));
  }
  if (!self) co_return;
  // Cleared before the signal, so a caller woken by it can start a new fetch.
  fetching_ = false;
  Q_EMIT fetchFinished();
}

QCoro::Task<void> NoticeCenterService::refresh() {
  QPointer<NoticeCenterService> self(this);
  // Once through the event loop first: a caller that starts the fetch sees
  // no change of state inside its own call.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  if (!self) co_return;
  loadState_ = NoticeLoadState::loading;
  lastError_.reset();
  Q_EMIT changed();
  std::optional<QString> token;
  if (config_.server && !baseUrl().isEmpty()) {
    try {
      auto asking = config_.server->accessTokenOrNull();
      // A token that cannot be had is no error: the notices are then asked for without one.
      token = co_await std::move(asking);
    } catch (...) {
    }
  }
  if (!self) co_return;
  try {
    auto fetching = fetchNotices(token);
    QList<ClientNotice> list = co_await std::move(fetching);
    if (!self) co_return;
    // Replaced only on success; after a failed fetch the previous list stays in place beside the
    // error.
    notices_ = std::move(list);
    loadState_ = NoticeLoadState::ready;
  } catch (const NoticeFetchError& e) {
    if (!self) co_return;
    lastError_ = e.message;
    loadState_ = NoticeLoadState::failed;
  } catch (...) {
    if (!self) co_return;
    lastError_ = QStringLiteral("读取通知失败：") + exceptionText(std::current_exception());
    loadState_ = NoticeLoadState::failed;
  }
  Q_EMIT changed();
}

QCoro::Task<QList<ClientNotice>> NoticeCenterService::fetchNotices(std::optional<QString> token) {
  const QString base = baseUrl();
  // Nothing is asked of a server that is not there.
  if (base.isEmpty()) throw NoticeFetchError(kNoServerConfigured);
  ServerCallRequest req;
  req.base = base;
  QUrlQuery q;
  q.addQueryItem(QStringLiteral("version"), config_.clientVersion);
  // The query is part of the path, fully encoded so that special characters in the version cannot
  // break it.
  req.path = QStringLiteral("/client/notices?") + q.toString(QUrl::FullyEncoded);
  if (token && !token->isEmpty()) req.bearer = *token;
  req.deadline = config_.timeout;
  ServerReply reply;
  try {
    auto sending = sendServerCall(network_.get(), req);
    reply = co_await std::move(sending);
  } catch (const ApiError& e) {
    // The call's own sentence already names the failure ("连不上服务器：…").
    throw NoticeFetchError(e.message);
  }
  // Checked before the envelope is read, so a server message counts only in an answer with status
  // 200.
  if (reply.status != 200) throw NoticeFetchError(QStringLiteral("服务器返回了 HTTP ") + QString::number(reply.status));
  const auto env = ServerEnvelope::read(reply);
  switch (env.shape) {
    case ServerEnvelope::Shape::unreadable: throw NoticeFetchError(env.unreadableText());
    case ServerEnvelope::Shape::notObject: throw NoticeFetchError(env.notObjectText());
    case ServerEnvelope::Shape::refused: {
      const QString m = trimmed(env.message.value_or(QString()));
      throw NoticeFetchError(m.isEmpty() ? env.requestFailedText() : m, env.code);
    }
    case ServerEnvelope::Shape::ok: break;
  }
  // Missing or null data is a valid answer without notices and ends in the ready state, not in an
  // error.
  if (!env.data || env.data->is_null()) co_return {};
  // Iterating a JSON object would visit its values as if they were notices, so only an array goes
  // on.
  if (!env.data->is_array()) throw NoticeFetchError(QStringLiteral("服务器返回的通知数据不是列表"));
  co_return parseNotices(*env.data);
}

int NoticeCenterService::unreadCount() const {
  int n = 0;
  for (const auto& notice : notices_)
    if (!isRead(notice)) ++n;
  return n;
}

void NoticeCenterService::markRead(const QString& id) {
  // Creates readState_ if nothing has loaded it yet; the next line dereferences it.
  loadReadState();
  readState_->markRead(id);
}

void NoticeCenterService::markAllRead() {
  loadReadState();
  QStringList ids;
  for (const auto& n : notices_) ids << n.id;
  readState_->markAllRead(ids);
}

QList<ClientNotice> NoticeCenterService::announcementOrder() const { return sortNoticesNewestFirst(notices_); }

std::optional<ClientNotice> NoticeCenterService::highlight() const {
  // The newest important notice wins, read or not. It is returned as a copy because the sorted
  // list is a temporary.
  for (const auto& n : announcementOrder())
    if (n.important()) return n;
  return std::nullopt;
}

// With fewer than five notices, mid returns what there is.
QList<ClientNotice> NoticeCenterService::latestAnnouncements() const { return announcementOrder().mid(0, 5); }

bool NoticeCenterService::newArrivals() const {
  for (const auto& n : notices_)
    if (!isRead(n) && !acknowledged_.contains(n.id)) return true;
  return false;
}

void NoticeCenterService::acknowledgeArrivals() {
  // Silences newArrivals for the notices held now without marking them read. A later notice with a
  // new id counts as an arrival again.
  for (const auto& n : notices_) acknowledged_.insert(n.id);
  Q_EMIT changed();
}

void NoticeCenterService::dismissStartup() {
  // Repeated calls stop here, so changed is sent only for the first dismissal.
  if (startupDismissed_) return;
  startupDismissed_ = true;
  Q_EMIT changed();
}

}  // namespace pnd
