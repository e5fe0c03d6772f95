/*
 * Turns the ranking server's loosely typed JSON into plain structs and keeps the current day's
 * index on disk. fetchMeta looks for a cache file written under today's cycle key and goes through
 * getJson to the server only when that misses; fetchBoard goes to the server on each call. Both
 * hand the received object to a fromJson that replaces missing or mistyped fields with empty
 * texts, zeros or empty lists instead of failing. Request errors reported as ApiError leave here
 * as RankingsApiError.
 */
#include "web/rankings.h"

#include "core/atomic_write.h"
#include "core/paths.h"
#include "core/text.h"
#include "web/web_http.h"

#include <QFile>
#include <cmath>

namespace pnd {
namespace {

// Returns a reference into `obj`, or to one shared null, so `obj` must outlive the result. A
// non-object also gives null, which lets lookups be chained without checks in between.
const Json& field(const Json& obj, const char* key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  const auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

QString text(const Json& obj, const char* key) { return looseText(field(obj, key)); }

// Items that are not objects are dropped, so the result can be shorter than the server's array; a
// missing or non-array value gives an empty list.
template <typename T, typename Read>
QList<T> objects(const Json& obj, const char* key, Read read) {
  QList<T> out;
  const Json& list = field(obj, key);
  if (!list.is_array()) return out;
  for (const Json& item : list)
    if (item.is_object()) out.append(read(item));
  return out;
}

}  // namespace

QString looseText(const Json& value) {
  if (value.is_string()) return trimmed(fromStd(value.get<std::string>()));
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  if (value.is_number()) return fromStd(value.dump());
  // Null, arrays and objects end here as an empty text, which callers read as "absent".
  return {};
}

std::optional<int64_t> parseIntText(const QString& raw) {
  QString t = trimmed(raw);
  bool negative = false;
  // The sign comes off before the base is chosen, so "-0x1F" gives -31. A second sign, as in
  // "+-5", then fails the digit check.
  if (t.startsWith(u'+') || t.startsWith(u'-')) {
    negative = t.startsWith(u'-');
    t = t.mid(1);
  }
  if (t.isEmpty()) return std::nullopt;
  bool ok = false;
  qlonglong v = 0;
  if (t.startsWith(QLatin1String("0x")) || t.startsWith(QLatin1String("0X"))) {
    const QString digits = t.mid(2);
    for (const QChar c : digits)
      if (!c.isDigit() && !QStringLiteral("abcdefABCDEF").contains(c)) return std::nullopt;
    v = digits.toLongLong(&ok, 16);
  } else {
    // Checked by hand because toLongLong alone would accept another sign or surrounding blanks.
    for (const QChar c : t)
      if (c.unicode() < u'0' || c.unicode() > u'9') return std::nullopt;
    v = t.toLongLong(&ok, 10);
  }
  // Covers overflow and a bare "0x". The magnitude parsed is at most the largest int64_t, so
  // negating it cannot overflow.
  if (!ok) return std::nullopt;
  return negative ? -v : v;
}

std::optional<int64_t> parseRankingInt(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Casting a NaN, an infinity or an out-of-range double to int64_t is undefined behaviour;
    // 9.0e18 lies just below the limit of about 9.22e18.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
    return static_cast<int64_t>(std::trunc(d));
  }
  if (value.is_string()) return parseIntText(fromStd(value.get<std::string>()));
  return std::nullopt;
}

// An unreadable value and a real 0 look the same afterwards. Where the difference matters, as for
// positionDiff, parseRankingInt is used directly.
int64_t coerceToInt(const Json& value) { return parseRankingInt(value).value_or(0); }

RankingsMeta RankingsMeta::fromJson(const Json& data) {
  RankingsMeta m;
  m.dispatch = text(data, "dispatch");
  m.sourceNote = text(data, "sourceNote");
  m.platforms = objects<RankingPlatform>(data, "platforms", [](const Json& o) {
    return RankingPlatform{text(o, "key"), text(o, "label")};
  });
  m.boards = objects<RankingBoard>(data, "boards", [](const Json& o) {
    return RankingBoard{text(o, "platform"), text(o, "boardKey"), text(o, "boardTitle"), text(o, "gender")};
  });
  m.categories = objects<RankingCategory>(data, "categories", [](const Json& o) {
    return RankingCategory{text(o, "platform"), text(o, "boardKey"), text(o, "categoryId"), text(o, "categoryName"),
                           text(o, "gender")};
  });
  // An explicit latestDate wins; otherwise the first non-empty item of "dates" is taken in the
  // order sent, without sorting. ["", "B", "A"] gives "B".
  const QString latest = text(data, "latestDate");
  if (!latest.isEmpty()) {
    m.latestDate = latest;
  } else if (const Json& dates = field(data, "dates"); dates.is_array()) {
    for (const Json& d : dates) {
      const QString t = looseText(d);
      if (t.isEmpty()) continue;
      m.latestDate = t;
      break;
    }
  }
  // An empty object leaves latestStats unset, so that zero counts are not shown as if the server
  // had reported them.
  if (const Json& s = field(data, "latestStats"); s.is_object() && !s.empty())
    m.latestStats = RankingDayStats{text(s, "date"), coerceToInt(field(s, "snapshots")), coerceToInt(field(s, "entries"))};
  return m;
}

QList<RankingCategory> RankingsMeta::categoriesOf(const RankingBoard& board) const {
  QList<RankingCategory> out;
  // Both fields must match: a boardKey alone is not treated as unique across platforms. Gender is
  // not compared.
  for (const RankingCategory& c : categories)
    if (c.platform == board.platform && c.boardKey == board.boardKey) out.append(c);
  return out;
}

QString RankingsMeta::sourceNotice() const {
  QStringList parts{QStringLiteral("数据来源：我们的服务器（榜单数据每天更新一次）")};
  if (latestDate) parts.append(QStringLiteral("数据更新时间 ") + *latestDate);
  if (!sourceNote.isEmpty()) parts.append(sourceNote);
  if (dispatch == QLatin1String("summary")) parts.append(QStringLiteral("服务端当前只下发统计（不含书名）"));
  return parts.join(u'；');
}

RankingBoardSnapshot RankingBoardSnapshot::fromJson(const Json& data) {
  RankingBoardSnapshot s;
  s.dispatch = text(data, "dispatch");
  // The header stays unset unless "snapshot" is an object, which keeps "no snapshot" apart from a
  // snapshot with empty fields.
  if (const Json& h = field(data, "snapshot"); h.is_object())
    s.header = RankingSnapshotHeader{text(h, "platform"),     text(h, "platformLabel"), text(h, "boardTitle"),
                                     text(h, "categoryName"), text(h, "snapshotDate"),  text(h, "fetchedAt")};
  s.entries = objects<RankingEntry>(data, "entries", [](const Json& o) {
    return RankingEntry{coerceToInt(field(o, "position")), text(o, "title"),  text(o, "author"),
                        text(o, "category"),               text(o, "metric"), text(o, "words"),
                        parseRankingInt(field(o, "positionDiff"))};
  });
  // May be null here; field() then yields null again and both counts become 0.
  const Json& stats = field(data, "stats");
  s.stats = RankingBoardStats{coerceToInt(field(stats, "boards")), coerceToInt(field(stats, "entries"))};
  return s;
}

QString rankingsCycleKey(const QDateTime& time) {
  // Starts from UTC, so the machine's time zone has no effect. 18:30 UTC on 1 May becomes 02:30 on
  // 2 May, before three, and so still counts as 1 May; 19:00 UTC becomes 03:00 and opens 2 May.
  QDateTime china = time.toUTC().addSecs(8 * 3600);
  QDate day = china.date();
  if (china.time().hour() < 3) day = day.addDays(-1);
  return QStringLiteral("%1-%2-%3")
      .arg(day.year(), 4, 10, QLatin1Char('0'))
      .arg(day.month(), 2, 10, QLatin1Char('0'))
      .arg(day.day(), 2, 10, QLatin1Char('0'));
}

QString rankingPlatformLabel(const QString& key, const QString& label) {
  // The two known keys override whatever label the server sends; other keys use the label, or the
  // key itself when the label is blank.
  const QString k = trimmed(key);
  if (k == QLatin1String("fanqie")) return QStringLiteral("番茄小说");
  if (k == QLatin1String("qidian")) return QStringLiteral("起点中文网");
  const QString l = trimmed(label);
  return l.isEmpty() ? k : l;
}

QString friendlyErrorText(const QString& errorText) {
  QString t = errorText;
  const qsizetype at = t.indexOf(QLatin1String("Exception: "));
  // 11 is the length of the marker; text in front of it is kept.
  if (at >= 0) t.remove(at, 11);
  t = trimmed(t);
  return t.isEmpty() ? QStringLiteral("这次没成功，再试一次试试。") : t;
}

// `api` is held as a plain pointer and not owned, so it must outlive the client. It may be null:
// getJson then throws before any request.
RankingsClient::RankingsClient(ServerApi* api, std::optional<QString> cacheFolder, Clock now)
    : api_(api), cacheFolder_(std::move(cacheFolder)), now_(now ? std::move(now) : Clock(&QDateTime::currentDateTime)) {}

std::optional<QString> RankingsClient::cacheFile() const {
  // Without a folder the cache is off for both reading and writing, and each fetchMeta call asks
  // the server.
  if (!cacheFolder_ || cacheFolder_->isEmpty()) return std::nullopt;
  return joinPath(*cacheFolder_, QStringLiteral("rankings_meta.json"));
}

QCoro::Task<Json> RankingsClient::getJson(QString path, QList<QPair<QString, QString>> query) {
  // Said as the other screens say it: nothing was tried, so nothing "failed
  // to connect".
  if (!api_) throw RankingsApiError(QStringLiteral("未配置账号服务器"));
  ServerRequest request;
  request.method = QStringLiteral("GET");
  request.path = path;
  if (!query.isEmpty()) request.path += u'?' + QString::fromLatin1(formEncode(query));
  Json data;
  try {
    data = co_await api_->request(request);
  } catch (const ApiError& e) {
    throw RankingsApiError(e.message);
  }
  // A reply that is not an object becomes an empty one, so the parsers return empty results rather
  // than meet an unexpected type.
  co_return data.is_object() ? data : Json::object();
}

// An unreadable file, broken JSON or another day's cycle all count as a miss, never as an error.
std::optional<Json> RankingsClient::cachedData(const QString& cycle) const {
  const auto file = cacheFile();
  if (!file) return std::nullopt;
  QFile f(*file);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const auto parsed = parseJson(f.readAll());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& c = field(*parsed, "cycle");
  const Json& data = field(*parsed, "data");
  if (!c.is_string() || fromStd(c.get<std::string>()) != cycle || !data.is_object()) return std::nullopt;
  return data;
}

QCoro::Task<RankingsMeta> RankingsClient::fetchMeta() {
  // Taken once, before the request. A reply that arrives after 03:00 is still filed under the
  // cycle it was asked in, so the next call misses and fetches the new day.
  const QString cycle = rankingsCycleKey(now_());
  if (const auto data = cachedData(cycle)) co_return RankingsMeta::fromJson(*data);
  const Json data = co_await getJson(QStringLiteral("/rankings/meta"));
  if (const auto file = cacheFile()) {
    Json content = Json::object();
    content["cycle"] = toStd(cycle);
    content["fetchedAt"] = toStd(now_().toLocalTime().toString(Qt::ISODateWithMs));
    // The raw reply is stored, not the struct, so cached and fresh data pass through the same
    // fromJson.
    content["data"] = data;
    DurableWriteOptions options;
    options.backup = BackupStep::none;
    writeFileDurably(*file, dumpJson(content), options);  // a failed write only costs a later request
  }
  co_return RankingsMeta::fromJson(data);
}

QCoro::Task<RankingBoardSnapshot> RankingsClient::fetchBoard(QString platform, QString board, QString category,
                                                             std::optional<QString> date) {
  QList<QPair<QString, QString>> query{
      {QStringLiteral("platform"), platform}, {QStringLiteral("board"), board}, {QStringLiteral("category"), category}};
  // Without a date the parameter is left out and the server picks the day.
  if (date && !date->isEmpty()) query.append({QStringLiteral("date"), *date});
  co_return RankingBoardSnapshot::fromJson(co_await getJson(QStringLiteral("/rankings"), query));
}

}  // namespace pnd
