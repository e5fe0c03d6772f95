/*
 * Stands in for both sites so that search, contents and chapter reading can be exercised without a
 * network. The constructor registers each route, then starts the two servers; options() hands the
 * code under test their base addresses and a client factory that reaches both. Handlers share the
 * chapter count, the delay and a few atomic flags with the test, which sets failures through them
 * and reads back what arrived. A test checks `started` first, and the fake has to outlive whatever
 * was built from its options.
 */
#pragma once

// 爱曲小说 and 书酷阁 as two loopback servers speaking plain HTTP: search
// pages, tables of contents and chapter pages in the sites' own markup,
// robots.txt forbidding /secret/, and the pages that go wrong (redirects to
// private addresses, a page too large, an endless body, 503, silence).

#include "dissect/web_novel_sources.h"
#include "http_fake.h"
#include "web/robots.h"
#include "web_fixture.h"

#include <QStringEncoder>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace pnd::test {

inline std::string utf8(const QString& s) { return s.toStdString(); }
// GB18030 extends GBK, so these bytes suit pages declared as gbk too. A new encoder per call means
// no state passes from one page to the next.
inline std::string gbk(const QString& s) {
  QStringEncoder encoder("GB18030");
  const QByteArray bytes = encoder.encode(s);
  return bytes.toStdString();
}

// The handlers capture `this`, so the object must stay where it was built for as long as the
// servers run.
class NovelSitesFake {
 public:
  // `chapters` entries in each book's contents; chapter pages answer after
  // `chapterDelay`.
  explicit NovelSitesFake(int chapters = 35, std::chrono::milliseconds chapterDelay = {})
      : chapters_(chapters), delay_(chapterDelay) {
    // Routes are registered before either server starts, so the first request already finds them
    // all.
    setUpAiqu();
    setUpShukuge();
    // The && stops at the first failure: when aiqu does not start, shukuge is not tried and
    // `started` stays false.
    started = aiqu.start() && shukuge.start();
    // Forget the rules of earlier servers that had the same port.
    setRobotsFetchSettingsForTests({});
  }
  // The flags, chapters_ and delay_ are declared after the servers and so are destroyed before
  // them. Stopping both here keeps a late handler from reading members that are gone.
  ~NovelSitesFake() {
    aiqu.stop();
    shukuge.stop();
  }

  // The factory lambda holds `this`, so the options must not be used after the fake is destroyed.
  // Pass a timeout below 1200 ms to make /stalled and /silent fail; the default of 3 s outlasts
  // both.
  WebNovelSourcesOptions options(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const {
    WebNovelSourcesOptions o;
    // Ports are known only once the servers have started, so the addresses are read here and not
    // at registration.
    o.sites = {{kAiquName, aiqu.baseUrl().toString()}, {kShukugeName, shukuge.baseUrl().toString()}};
    o.makeHttp = [this] { return httpReaching({&aiqu, &shukuge}); };
    o.timeout = timeout;
    return o;
  }

  // Requests the fake saw for a path (robots.txt included).
  static int count(const HttpFake& fake, const std::string& path) {
    int n = 0;
    // The whole path must match: "/1_1/" counts the contents page but none of its chapters.
    for (const RecordedRequest& r : fake.requests()) n += r.path == path;
    return n;
  }
  static int countPrefix(const HttpFake& fake, const std::string& prefix) {
    int n = 0;
    // rfind with start 0 can match only at the beginning, so "/1_1/" here counts the contents page
    // and every chapter below it.
    for (const RecordedRequest& r : fake.requests()) n += r.path.rfind(prefix, 0) == 0;
    return n;
  }

  HttpFake aiqu;
  HttpFake shukuge;
  bool started = false;
  std::atomic<bool> shukugeDown{false};  // its search answers 503
  // Nothing in the fake sets this back to false, so only the first round of searches really waits
  // for the other site.
  std::atomic<bool> searchSeen{false};   // 书酷阁's search has arrived
  std::atomic<bool> overlapped{false};   // …while 爱曲小说's was being answered

 private:
  void setUpAiqu() {
    aiqu.onGet("/robots.txt", [](const HttpRequest&, HttpResponse& res) {
      res.setContent("User-agent: *\nDisallow: /secret/\n", "text/plain");
    });
    aiqu.onGet("/search.html", [this](const HttpRequest&, HttpResponse& res) {
      // Waits a moment for 书酷阁's search: both are under way at once.
      for (int i = 0; i < 150 && !searchSeen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      QString page = QStringLiteral("<html><body><div class=\"search\">");
      // The hits a parser has to sort out: a title in 《》 with a suffix, the same link twice, a
      // title broken up by tags and &nbsp;, a book that does not match, and a link to another
      // host.
      page += QStringLiteral("<a href=\"/1_1/\">《斗破苍穹最新章节》</a>");
      page += QStringLiteral("<a href=\"/1_1/\">斗破苍穹（重复）</a>");
      page += QStringLiteral("<a href=\"/2_2/\"><b>斗破</b>&nbsp;无弹窗</a>");
      page += QStringLiteral("<a href=\"/3_3/\">凡人修仙传</a>");
      page += QStringLiteral("<a href=\"https://elsewhere.example/4_4/\">斗破苍穹外站</a>");
      overlapped = searchSeen.load();
      page += QStringLiteral("</div></body></html>");
      res.setContent(gbk(page), "text/html; charset=gbk");
    });
    aiqu.onGet("/(\\d+)_(\\d+)/", [this](const HttpRequest&, HttpResponse& res) {
      QString page = QStringLiteral("<div id=\"list\"><dl><dt>最新章节</dt>");
      page += QStringLiteral("<dd><a href=\"/1_1/%1.html\">%1、最新一章</a></dd>").arg(chapters_);
      page += QStringLiteral("<dt>正文</dt>");
      // Written out of order: the numbers put them right.
      for (int i = chapters_; i >= 1; --i) page += QStringLiteral("<dd><a href=\"/1_1/%1.html\">%1、风起第%1</a></dd>").arg(i);
      page += QStringLiteral("</dl></div>");
      res.setContent(utf8(page), "text/html; charset=utf-8");
    });
    aiqu.onGet("/1_1/(\\d+)\\.html", [this](const HttpRequest& req, HttpResponse& res) {
      if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
      // Cuts off "/1_1/" (5 characters) and ".html" (5): "/1_1/12.html" has 12 characters, so 12 -
      // 10 = 2 are taken from index 5, giving "12".
      const QString n = QString::fromStdString(req.path.substr(5, req.path.size() - 10));
      const QString origin = aiqu.baseUrl().toString();
      // Story text mixed with what has to be removed: slogans, a script, a row of dashes and the
      // server's own address, whose port changes from run to run. The navigation stands outside
      // the content div.
      QString page = QStringLiteral("<div id=\"content\">天才一秒记住本站地址：[爱曲小说]<br/>第") + n +
                     QStringLiteral("章 萧炎站在 山崖上。<br><br>&ldquo;三十年河东&rdquo;&hellip;<script>var ad=1;</script><br/>") +
                     origin + QStringLiteral("/最快更新！无广告！<p>他转身离去。</p>") + QString(50, u'-') +
                     QStringLiteral("<p>请记住笔趣阁的网址</p></div><div align=\"center\">上一章 下一章</div>");
      res.setContent(utf8(page), "text/html");
    });
    aiqu.onGet("/enc/(.*)", [](const HttpRequest& req, HttpResponse& res) {
      const QString text = QStringLiteral("<div id=\"content\">萧炎睁开眼，丂字在此。</div>");
      // Unlike 丂 above, these characters all exist in GB2312, so the page can be read by the
      // fallback used when no charset is declared.
      const QString plain = QStringLiteral("<div id=\"content\">萧炎睁开眼，四周一片寂静，远处传来钟声。</div>");
      // Any other name under /enc/ gets 4000 bytes of 0xFF, which begin no character in UTF-8 or
      // in the GB encodings.
      if (req.path == "/enc/gbk.html") res.setContent(gbk(text), "text/html; charset=GBK");
      else if (req.path == "/enc/gb-nocharset.html") res.setContent(gbk(plain), "text/html");
      else if (req.path == "/enc/utf8.html") res.setContent(utf8(text), "text/html");
      else res.setContent(std::string(4000, '\xff'), "text/html");
    });
    // A readable chapter on purpose: a client that ignored robots.txt would succeed here and be
    // noticed.
    aiqu.onGet("/secret/(.*)", [](const HttpRequest&, HttpResponse& res) { res.setContent("<div id=\"content\">不该来</div>", "text/html"); });
    aiqu.onGet("/redirect/private", [](const HttpRequest&, HttpResponse& res) { res.setRedirect("http://10.0.0.1/1_1/1.html"); });
    aiqu.onGet("/redirect/loopback", [this](const HttpRequest&, HttpResponse& res) {
      res.setRedirect("http://127.0.0.1:" + std::to_string(closedPort()) + "/1_1/1.html");
    });
    // The target is forbidden by the other server's robots.txt, so the rules have to be asked
    // again after a redirect. Its address is built per request because shukuge starts after this
    // route is registered.
    aiqu.onGet("/redirect/elsewhere", [this](const HttpRequest&, HttpResponse& res) {
      res.setRedirect(utf8(shukuge.url(QStringLiteral("/secret/1.html"))));
    });
    // The two big bodies go out as they are: the fake compresses text types,
    // and Qt 6.4's brotli reader hands over only the first 4 MiB of a body
    // it decompresses, with no error, so a text page could never pass 5 MiB.
    aiqu.onGet("/huge", [](const HttpRequest&, HttpResponse& res) {
      // 6 << 20 is 6 MiB, one more than the 5 MiB limit.
      res.setContent(std::string(6 << 20, 'a'), "application/octet-stream");
    });
    aiqu.onGet("/endless", [](const HttpRequest&, HttpResponse& res) {
      // The provider never calls done(), so the body ends only when a write fails because the
      // client has gone.
      res.setChunkedContent("application/octet-stream", [](size_t, HttpSink& sink) {
        static const std::string piece(64 * 1024, 'a');
        return sink.write(piece.data(), piece.size());
      });
    });
    // A whole page in the end, but only after a silence in its middle.
    aiqu.onGet("/stalled", [](const HttpRequest&, HttpResponse& res) {
      // The first call has offset 0 and sends the opening; the next finds offset > 0, sleeps, and
      // ends the body.
      res.setChunkedContent("text/html", [](size_t offset, HttpSink& sink) {
        if (offset > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1200));
          sink.done();
          return true;
        }
        static const std::string head = "<div id=\"content\">第一章的开头";
        return sink.write(head.data(), head.size());
      });
    });
    aiqu.onGet("/busy", [](const HttpRequest&, HttpResponse& res) { res.status = 503; });
    // Here even the headers wait 1.2 s, whereas /stalled has already sent part of its body.
    aiqu.onGet("/silent", [](const HttpRequest&, HttpResponse& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      res.setContent("<div id=\"content\">迟到</div>", "text/html");
    });
  }

  void setUpShukuge() {
    shukuge.onGet("/robots.txt", [](const HttpRequest&, HttpResponse& res) {
      res.setContent("User-agent: *\nDisallow: /secret/\n", "text/plain");
    });
    shukuge.onGet("/Search", [this](const HttpRequest&, HttpResponse& res) {
      // Set before the 503 check, so a failing search also releases the one waiting on the other
      // server.
      searchSeen = true;
      if (shukugeDown) {
        res.status = 503;
        return;
      }
      QString page = QStringLiteral("<ul>");
      // The link's own text is only 封面; the title is in the attribute and the h2. The next entry
      // has neither, so there the link text is the title, and its author follows a half-width
      // colon.
      page += QStringLiteral("<li class=\"listitem\"><a href=\"/book/7/\" title=\"斗破苍穹\">封面</a><h2 class=\"t\">斗破苍穹</h2>"
                             "<span>作者：天蚕土豆</span></li>");
      page += QStringLiteral("<li class=\"listitem\"><a href=\"/book/8/\">斗破苍穹之无上之境</a><span>作者: 三少</span></li>");
      page += QStringLiteral("<li class=\"listitem\"><a href=\"/about\">不是书</a></li></ul>");
      res.setContent(utf8(page), "text/html; charset=utf-8");
    });
    // The contents exist only at /book/N/, so a reader that tries index.html first has to go on to
    // that address.
    shukuge.onGet("/book/(\\d+)/index\\.html", [](const HttpRequest&, HttpResponse& res) { res.status = 404; });
    shukuge.onGet("/book/(\\d+)/", [this](const HttpRequest&, HttpResponse& res) {
      QString page = QStringLiteral("<div class=\"listmain\">");
      for (int i = 1; i <= chapters_; ++i) page += QStringLiteral("<a href=\"/book/7/%1.html\">第%1章 三十年</a>").arg(i);
      res.setContent(utf8(page + QStringLiteral("</div>")), "text/html");
    });
    shukuge.onGet("/book/7/(\\d+)\\.html", [this](const HttpRequest&, HttpResponse& res) {
      if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
      const QString host = shukuge.baseUrl().host();
      // Two divs share the id: the first holds only navigation, the second the chapter with
      // advertising lines between its paragraphs.
      const QString page = QStringLiteral("<div id=\"content\">导航</div><div id=\"content\">  萧炎笑了。 <br>请记住 ") + host +
                           QStringLiteral("<br>365小说网全文字更新<br>  药老叹气。</div><div class=\"bottem1\">下一章</div>");
      res.setContent(utf8(page), "text/html");
    });
    shukuge.onGet("/secret/(.*)", [](const HttpRequest&, HttpResponse& res) { res.setContent("<div id=\"content\">不该来</div>", "text/html"); });
  }

  // A port nothing listens on.
  static int closedPort() {
    // Runs once per process: a server takes a free port and gives it up, and later calls return
    // the same number.
    static const int port = [] {
      HttpFake probe;
      probe.start();
      const int p = probe.port();
      probe.stop();
      return p;
    }();
    return port;
  }

  int chapters_;
  std::chrono::milliseconds delay_;
};

}  // namespace pnd::test
