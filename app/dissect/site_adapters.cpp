/*
 * Searches two novel sites, lists a book's chapters and extracts a chapter's text. search() yields
 * hits with addresses, chapters() takes a hit and yields chapter references, and chapterText()
 * takes one of those. ShapedSite holds what the sites share, driven by a SiteShape of addresses,
 * link patterns and text markers, while the two subclasses add their own parsing and cleaning.
 * Pages are fetched through siteGet(), which applies the robots check, decodes the page and turns
 * failed responses into exceptions with a message for the user.
 */
#include "dissect/site_adapters.h"

#include "core/text.h"
#include "dissect/dissect_error.h"
#include "dissect/site_scrape.h"
#include "dissect/site_text.h"
#include "web/robots.h"
#include "web/web_http.h"

#include <QSet>

namespace pnd {

namespace {

// How the two sites differ: the addresses of their pages and where a
// chapter's text sits in its page.
struct SiteShape {
  // searchAddress() joins the path and the key into "<origin><path>?<key>=<keyword>".
  QString searchPath;
  QString searchKey;
  // Both patterns are tested on the href as written in the page, before it is resolved. Each
  // site's patterns begin with "^/", so a link with a full address does not match.
  QRegularExpression bookLink;
  QRegularExpression chapterLink;
  bool lastContent = false;  // the last id="content", else the first
  // Markers that may follow the text; the earliest one found ends it.
  QStringList contentEnds;
};

// Formats without needless decimals: 15000 ms gives "15" and 1500 ms gives "1.5".
QString seconds(std::chrono::milliseconds limit) { return QString::number(double(limit.count()) / 1000.0); }

QStringList nonEmptyTrimmedLines(const QString& text) {
  QStringList lines;
  for (const QString& line : text.split(u'\n')) {
    const QString t = trimmed(line);
    if (!t.isEmpty()) lines << t;
  }
  return lines;
}

// The common base of the two sites. A subclass supplies search(), chapters(), clean() for the
// site's own boilerplate and emptyChapter() for the message when nothing is left.
class ShapedSite : public SiteAdapter {
 public:
  ShapedSite(QString name, QUrl origin, std::shared_ptr<WebHttp> http, std::chrono::milliseconds timeout,
             SiteShape shape)
      : SiteAdapter(std::move(name), std::move(origin), std::move(http), timeout), shape_(std::move(shape)) {}

  // The reference is taken by value, so the coroutine has its own copy while it waits for the
  // page.
  QCoro::Task<QString> chapterText(WebNovelChapterRef chapter) override {
    if (trimmed(chapter.url).isEmpty()) throw DissectError(name_ + QStringLiteral("：这一章没有地址，取不到正文。"));
    const QString page = co_await siteGet(QUrl(trimmed(chapter.url)));
    const QString text = clean(extractChapterText(contentOf(page)));
    // A page without the content marker and a page that held nothing but boilerplate both end
    // here.
    if (text.isEmpty()) throw DissectError(emptyChapter());
    co_return text;
  }

 protected:
  // Percent-encoding keeps the keyword from breaking the query: "a&b" is sent as "a%26b". The
  // address is put together in encoded form and parsed strictly, so that encoding is kept.
  QUrl searchAddress(const QString& keyword) const {
    return QUrl::fromEncoded(origin_.toEncoded(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment) +
                                 shape_.searchPath.toUtf8() + '?' + shape_.searchKey.toUtf8() + '=' +
                                 QUrl::toPercentEncoding(keyword),
                             QUrl::StrictMode);
  }
  bool isBookLink(const QString& href) const { return shape_.bookLink.match(href).hasMatch(); }
  // The chapter links of a page part, resolved and without repeats.
  QList<WebNovelChapterRef> chapterLinks(const QString& html, const QUrl& base) const {
    QList<WebNovelChapterRef> refs;
    QSet<QString> seen;
    for (const PageLink& link : scrapePageLinks(html)) {
      if (!shape_.chapterLink.match(link.href).hasMatch() || link.text.isEmpty()) continue;
      const QString url = base.resolved(QUrl(link.href)).toString();
      // Compared after resolving, so two spellings of one address count as one. The first link
      // wins and the page's order is kept.
      if (seen.contains(url)) continue;
      seen.insert(url);
      refs.append({link.text, url});
    }
    return refs;
  }
  QString host() const { return origin_.host(); }
  virtual QString clean(const QString& text) const = 0;
  virtual QString emptyChapter() const = 0;

 private:
  // Cuts out the raw HTML between the tag with id="content" and the nearest end marker. A missing
  // marker or an unclosed tag gives an empty string, which chapterText() reports as an empty
  // chapter.
  QString contentOf(const QString& page) const {
    const QString marker = QStringLiteral("id=\"content\"");
    const qsizetype at = shape_.lastContent ? page.lastIndexOf(marker) : page.indexOf(marker);
    if (at < 0) return QString();
    // The id may be followed by more attributes, so the text starts after the tag's closing
    // bracket.
    const qsizetype gt = page.indexOf(u'>', at + marker.size());
    if (gt < 0) return QString();
    const qsizetype start = gt + 1;
    // Without an end marker the text runs to the end of the page.
    qsizetype end = page.size();
    for (const QString& m : shape_.contentEnds) {
      const qsizetype e = page.indexOf(m, start + 1);
      // With markers at 900 and 700 the end becomes 700, whatever their order in the list.
      if (e >= 0) end = std::min(end, e);
    }
    return page.mid(start, end - start);
  }

  SiteShape shape_;
};

// A site whose book links look like "/12_345/" and chapter links like "/12_345/678.html", with the
// text at the first content marker.
class AiquSite : public ShapedSite {
 public:
  AiquSite(QUrl origin, std::shared_ptr<WebHttp> http, std::chrono::milliseconds timeout)
      : ShapedSite(kAiquName, std::move(origin), std::move(http), timeout,
                   {QStringLiteral("/search.html"), QStringLiteral("name"), ecmaRegex(QStringLiteral("^/\\d+_\\d+/$")),
                    ecmaRegex(QStringLiteral("^/\\d+_\\d+/\\d+\\.html$")), false,
                    {QStringLiteral("<div align=\"center\""), QStringLiteral("<div class=\"bottem"),
                     QStringLiteral("<div class=\"footer")}}) {}

  // Reads hits straight from the page's links that match the book pattern. The author stays empty
  // because a link does not carry one.
  QCoro::Task<QList<WebNovelHit>> search(QString keyword) override {
    const QUrl address = searchAddress(keyword);
    const QString page = co_await siteGet(address);
    QList<WebNovelHit> hits;
    QSet<QString> seen;
    for (const PageLink& link : scrapePageLinks(page)) {
      if (!isBookLink(link.href)) continue;
      const QString title = cleanSiteTitle(link.text);
      if (title.isEmpty()) continue;
      const QString url = address.resolved(QUrl(link.href)).toString();
      // A book may be linked more than once, for example by cover and by title. A link without a
      // usable title is skipped before this point, so it does not block a later one that has a
      // title.
      if (seen.contains(url)) continue;
      seen.insert(url);
      hits.append({title, QString(), name_, url, titleMatchScore(keyword, title)});
    }
    co_return hits;
  }

  // Narrows the page to its full chapter list, collects the links there and puts them in number
  // order. An empty result is an error, as a book page is expected to have chapters.
  QCoro::Task<QList<WebNovelChapterRef>> chapters(WebNovelHit hit) override {
    const QUrl book(hit.url);
    const QString page = co_await siteGet(book);
    // The full list: from id="list" on, and past a short block of the
    // latest chapters that some pages put before it.
    const qsizetype list = page.indexOf(QLatin1String("id=\"list\""));
    const QString block = list >= 0 ? page.mid(list) : page;
    // The last heading of the list opens the full run of chapters; links before it belong to
    // earlier blocks.
    const qsizetype dt = block.lastIndexOf(QLatin1String("<dt"));
    const bool cut = dt > 0;
    QList<WebNovelChapterRef> refs = chapterLinks(cut ? block.mid(dt) : block, book);
    // If nothing follows the last heading, the whole block is read instead of giving up.
    if (refs.isEmpty() && cut) refs = chapterLinks(block, book);
    refs = orderChaptersByNumber(refs);
    if (refs.isEmpty())
      throw DissectError(QStringLiteral("爱曲小说：这个目录页没解析出章节（站点可能改版了），换一本或过一阵再试。"));
    co_return refs;
  }

 protected:
  // Removes the site's fixed phrases wherever they stand, even inside a line, then drops blank
  // lines and trims the rest.
  QString clean(const QString& extracted) const override {
    QString text = extracted;
    const QString site = origin_.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment) + u'/';
    const QString pieces[] = {
        QStringLiteral(" "),
        site + QStringLiteral("最快更新！无广告！"),
        QStringLiteral("天才一秒记住本站地址：[爱曲小说]"),
        QStringLiteral("最新网址：") + host(),
        QStringLiteral("章节错误,点此报送(免注册)"),
        QStringLiteral("报送后维护人员会在两分钟内校正章节内容,请耐心等待。"),
        QString(50, u'-'),
        QStringLiteral("爱曲小说全文字更新,牢记网址:") + host(),
        QStringLiteral("：，，"),
    };
    for (const QString& p : pieces) text.remove(p);
    // Everything from the first mention of this name on is cut, including any text after it.
    const qsizetype other = text.indexOf(QStringLiteral("笔趣阁"));
    if (other >= 0) text.truncate(other);
    return trimmed(nonEmptyTrimmedLines(text).join(u'\n'));
  }
  QString emptyChapter() const override { return QStringLiteral("爱曲小说：这一章的正文没抓到（可能被限流或改版）。"); }
};

// A site whose book links look like "/book/12/" and chapter links like "/book/12/345.html". The
// text sits at the last content marker of the page, not the first.
class ShukugeSite : public ShapedSite {
 public:
  ShukugeSite(QUrl origin, std::shared_ptr<WebHttp> http, std::chrono::milliseconds timeout)
      : ShapedSite(kShukugeName, std::move(origin), std::move(http), timeout,
                   {QStringLiteral("/Search"), QStringLiteral("wd"), ecmaRegex(QStringLiteral("^/book/\\d+/$")),
                    ecmaRegex(QStringLiteral("^/book/\\d+/\\d+\\.html$")), true,
                    {QStringLiteral("<div class=\"bottem1\""), QStringLiteral("<div class=\"likes\""),
                     QStringLiteral("<div class=\"footer")}}) {}

  // Reads the result blocks first, since they carry heading and author. If they give no hit, it
  // falls back to the page's plain book links.
  QCoro::Task<QList<WebNovelHit>> search(QString keyword) override {
    const QUrl address = searchAddress(keyword);
    QString page;
    try {
      page = co_await siteGet(address);
    } catch (const DissectError& e) {
      // Keeps the original message and adds a note on this site's http-only entry, which may
      // explain the failed connection.
      throw DissectError(e.message() + QStringLiteral("（书酷阁只有 http 入口 —— 它的 https 证书跟域名对不上且已过期；"
                                                      "手机端若禁明文流量就抓不到，桌面端不受影响）"));
    }
    QList<WebNovelHit> hits;
    QSet<QString> seen;
    // Shared by both passes, so titles, duplicates and scores are handled alike. `shortOnly`
    // limits titles to 2 to 40 characters, which keeps stray link texts out of the fallback.
    const auto add = [&](const QString& candidate, const QString& href, const QString& author, bool shortOnly) {
      const QString title = cleanSiteTitle(candidate);
      if (title.isEmpty() || (shortOnly && (title.size() < 2 || title.size() > 40))) return;
      const QString url = address.resolved(QUrl(href)).toString();
      if (seen.contains(url)) return;
      seen.insert(url);
      hits.append({title, author, name_, url, titleMatchScore(keyword, title)});
    };
    const QString marker = QStringLiteral("class=\"listitem");
    for (qsizetype at = page.indexOf(marker); at >= 0;) {
      const qsizetype next = page.indexOf(marker, at + marker.size());
      // A block runs up to the next marker. For the last one `next` is -1, so mid() takes the rest
      // of the page and the loop then stops.
      const QString block = page.mid(at, next < 0 ? -1 : next - at);
      at = next;
      const QList<PageLink> links = scrapePageLinks(block);
      const auto link = std::find_if(links.begin(), links.end(), [this](const PageLink& l) { return isBookLink(l.href); });
      if (link == links.end()) continue;
      // The heading is preferred, then the link's title attribute, then its text.
      QString candidate = headingText(block);
      if (candidate.isEmpty()) candidate = link->title.value_or(QString());
      if (candidate.isEmpty()) candidate = link->text;
      add(candidate, link->href, authorOf(block), false);
    }
    if (hits.isEmpty()) {
      for (const PageLink& link : scrapePageLinks(page)) {
        if (!isBookLink(link.href)) continue;
        const QString candidate = link.title && !link.title->isEmpty() ? *link.title : link.text;
        add(candidate, link.href, QString(), true);
      }
    }
    // No hits on a page that still shows one of these signs counts as a search without results and
    // returns an empty list. With none of them present the layout is taken as changed.
    if (hits.isEmpty() && !page.contains(QLatin1String("listitem")) && !page.contains(QLatin1String("bookdesc")) &&
        !page.contains(QStringLiteral("相关小说")))
      throw DissectError(QStringLiteral("书酷阁：搜索结果页没解析出内容（站点可能改版了），换一本或过一阵再试。"));
    co_return hits;
  }

  QCoro::Task<QList<WebNovelChapterRef>> chapters(WebNovelHit hit) override {
    const QUrl book(hit.url);
    // The trailing slash that the book pattern demands matters here: "/book/12/" gives
    // "/book/12/index.html", while "/book/12" would give "/book/index.html".
    const QUrl index = book.resolved(QUrl(QStringLiteral("index.html")));
    QString page;
    try {
      page = co_await siteGet(index);
    } catch (const DissectError&) {
      // No separate contents page: the book's own page may hold the list.
    }
    QList<WebNovelChapterRef> refs;
    if (!page.isEmpty()) refs = orderChaptersByNumber(chapterLinks(page, index));
    // Reached when the contents page failed or held no chapter links. This second request is not
    // caught, so its failure goes to the caller.
    if (refs.isEmpty()) {
      const QString bookPage = co_await siteGet(book);
      refs = orderChaptersByNumber(chapterLinks(bookPage, book));
    }
    if (refs.isEmpty())
      throw DissectError(QStringLiteral("书酷阁：这个目录页没解析出章节（站点可能改版了），换一本或过一阵再试。"));
    co_return refs;
  }

 protected:
  // Drops a whole line if it contains one of the phrases, unlike the other site, where just the
  // phrase is removed.
  QString clean(const QString& extracted) const override {
    const QString pieces[] = {QStringLiteral("365小说网全文字更新"), QStringLiteral("牢记网址"), host(),
                              QStringLiteral("正在手打中"), QStringLiteral("请稍等片刻")};
    QStringList kept;
    for (const QString& line : nonEmptyTrimmedLines(extracted)) {
      bool drop = false;
      // Every string contains the empty string, so without the isEmpty() test an empty host would
      // drop the entire chapter.
      for (const QString& p : pieces) drop = drop || (!p.isEmpty() && line.contains(p));
      if (!drop) kept << line;
    }
    return trimmed(kept.join(u'\n'));
  }
  QString emptyChapter() const override { return QStringLiteral("书酷阁：这一章的正文没抓到。"); }

 private:
  // The text of a block's first <h2>, made plain.
  static QString headingText(const QString& block) {
    qsizetype at = 0;
    while ((at = block.indexOf(QLatin1String("<h2"), at, Qt::CaseInsensitive)) >= 0) {
      const qsizetype after = at + 3;
      // A letter, digit or underscore after "<h2" means a longer tag name such as "<h2x", so the
      // search goes on behind it.
      if (after < block.size() && (block[after].isLetterOrNumber() || block[after] == u'_')) {
        at = after;
        continue;
      }
      const qsizetype gt = block.indexOf(u'>', after);
      if (gt < 0) return QString();
      static const QRegularExpression kClose = ecmaRegex(QStringLiteral("</h2\\s*>"), true);
      const auto m = kClose.match(block, gt + 1);
      // A heading that is not closed runs to the end of the block.
      const qsizetype end = m.hasMatch() ? m.capturedStart() : block.size();
      return plainLinkText(block.mid(gt + 1, end - gt - 1));
    }
    return QString();
  }
  // Takes the text after the author label in a span, with either kind of colon. No match gives an
  // empty author, which does not stop the hit from being added.
  static QString authorOf(const QString& block) {
    static const QRegularExpression kAuthor(QStringLiteral("<span>[^<]*作者[：:]\\s*([^<]*)</span>"));
    const auto m = kAuthor.match(block);
    if (!m.hasMatch()) return QString();
    // The pattern consumes one colon; any further ones are stripped below, so "作者：：某某" still gives
    // "某某".
    QString author = trimmed(m.captured(1));
    while (author.startsWith(u'：') || author.startsWith(u':')) author = trimmed(author.mid(1));
    return author;
  }
};

}  // namespace

// Gives TLS, socket and interrupted failures a fixed phrase. Other failures keep their own text
// without "Exception: ", or a phrase for an unknown cause if nothing remains.
QString describeNetworkError(WebFailure failure, const QString& text) {
  switch (failure) {
    case WebFailure::tls:
      return QStringLiteral("证书不受信任");
    case WebFailure::socket:
      return QStringLiteral("域名解析不了或网络不通");
    case WebFailure::interrupted:
      return QStringLiteral("连接被中断");
    default:
      break;
  }
  QString t = text;
  t.remove(QStringLiteral("Exception: "));
  t = trimmed(t);
  return t.isEmpty() ? QStringLiteral("原因不明") : t;
}

SiteAdapter::SiteAdapter(QString name, QUrl origin, std::shared_ptr<WebHttp> http, std::chrono::milliseconds timeout)
    : name_(std::move(name)), origin_(std::move(origin)), http_(std::move(http)), timeout_(timeout) {}

// The client is closed with the adapter even if others still hold the shared pointer, so a client
// given to an adapter should not be relied on after the adapter is gone.
SiteAdapter::~SiteAdapter() {
  if (http_) http_->close();
}

// Fetches one page and returns its decoded, non-blank text, or throws. Messages start with the
// site's name where the failure is tied to the request, so the user can tell which source was
// skipped.
QCoro::Task<QString> SiteAdapter::siteGet(QUrl address) {
  // The site's own client asks robots.txt too, so the rules come through
  // the same guard as the page.
  co_await ensureRobotsAllowed(address.toString(), http_);
  WebGetOptions options;
  options.headers = browserHeaders(true);
  options.timeout = timeout_;
  options.textOnly = false;
  // A redirect can lead to another origin, which has robots rules of its own.
  options.robotsOnNewOrigins = true;
  const WebResponse r = co_await http_->get(address, options);
  if (!r.ok()) {
    switch (r.failure) {
      case WebFailure::timedOut:
        throw DissectError(name_ + QStringLiteral("：请求超时（超过 ") + seconds(timeout_) +
                           QStringLiteral(" 秒没回）—— 站点可能正忙，这次跳过。"));
      case WebFailure::robots:
        // Thrown as its own type, so a caller can tell a refusal by the rules from a failed
        // connection.
        throw RobotsDisallowedError(r.error);
      case WebFailure::blocked:
        throw DissectError(name_ + QStringLiteral("：没有抓这一页（") + r.error + QStringLiteral("），这次跳过。"));
      case WebFailure::tooLarge:
        throw DissectError(name_ + QStringLiteral("：页面太大（超过 5 MB），这次跳过。"));
      default:
        throw DissectError(name_ + QStringLiteral("：连不上（") + describeNetworkError(r.failure, r.error) +
                           QStringLiteral("），这次跳过。"));
    }
  }
  // ok() does not settle the HTTP status, so it is tested separately, and anything but 200 is
  // refused.
  if (r.status != 200)
    throw DissectError(name_ + QStringLiteral("：返回 HTTP %1，这一页打不开，这次跳过。").arg(r.status));
  QString problem;
  // The content type goes along with the raw bytes so that the decoder can use a charset named
  // there. A filled `problem` means the text is not to be used.
  const QString text = decodeSitePage(r.contentType.toUtf8(), r.body, &problem);
  if (!problem.isEmpty()) throw DissectError(name_ + QStringLiteral("：") + problem + QStringLiteral("，这次跳过。"));
  if (trimmed(text).isEmpty()) throw DissectError(QStringLiteral("这个页面没有可用内容（编码不认识或站点改版了）。"));
  co_return text;
}

// Returns the site behind the common interface, as the concrete classes are private to this code.
// The timeout applies to each page request, not to a whole search or chapter listing.
std::shared_ptr<WebNovelSource> makeAiquSource(QUrl origin, std::shared_ptr<WebHttp> http,
                                               std::chrono::milliseconds timeout) {
  return std::make_shared<AiquSite>(std::move(origin), std::move(http), timeout);
}

std::shared_ptr<WebNovelSource> makeShukugeSource(QUrl origin, std::shared_ptr<WebHttp> http,
                                                  std::chrono::milliseconds timeout) {
  return std::make_shared<ShukugeSite>(std::move(origin), std::move(http), timeout);
}

}  // namespace pnd
