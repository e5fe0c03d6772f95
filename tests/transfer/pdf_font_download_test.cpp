// The Chinese font of a PDF export fetched when the machine has none: from
// a loopback server standing in for the CDN, checked before it is kept, and
// read from the kept copy afterwards; with the font installed nothing is
// fetched at all.
#include "projects/store/atomic_file_store.h"
#include "transfer/document_exporter.h"
#include "transfer/pdf_export.h"

#include "http_fake.h"
#include "log_capture.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using namespace pnd;
using pnd::test::HttpRequest;
using pnd::test::HttpResponse;

namespace {

const QString kInstalledCjkFont = QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");

QByteArray installedFontBytes() {
  QFile f(kInstalledCjkFont);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The CDN: what it answers is set per test; every request is counted.
struct FontCdn {
  test::HttpFake http;
  std::mutex mutex;
  int status = 200;
  std::string body;
  std::atomic<int> requests{0};

  FontCdn() {
    http.onGet("/gh/notofonts/noto-cjk@main/Serif/SubsetOTF/SC/NotoSerifSC-Regular.otf",
               [this](const HttpRequest&, HttpResponse& res) {
                 ++requests;
                 std::lock_guard lock(mutex);
                 res.status = status;
                 res.setContent(body, "font/otf");
               });
    EXPECT_TRUE(http.start());
    setPdfFontDownloadUrl(http.url(QStringLiteral("/gh/notofonts/noto-cjk@main/Serif/SubsetOTF/SC/NotoSerifSC-Regular.otf")));
  }
  ~FontCdn() {
    setPdfFontDownloadUrl({});
    setPdfFontCandidatesForTesting({});
  }
  void answer(int s, std::string b) {
    std::lock_guard lock(mutex);
    status = s;
    body = std::move(b);
  }
};

QString failureOfFontDownload(QNetworkAccessManager* network) {
  return test::runTask([](QNetworkAccessManager* n) -> QCoro::Task<QString> {
    try {
      auto downloading = downloadPdfCjkFont(n);
      co_await std::move(downloading);
    } catch (const ExportError& e) {
      co_return e.message();
    }
    co_return QString();
  }(network));
}

// A PDF of one short text, as an export writes it; the failure text or "".
QString exportOnePdf(const QString& path) {
  return test::runTask([](QString out) -> QCoro::Task<QString> {
    try {
      PdfDocumentInfo info;
      info.title = QStringLiteral("长夜");
      auto writing = writeExportPdf(AtomicFileStore(), out, QStringLiteral("长夜"),
                                    {PdfPart{QStringLiteral("他推开门。"), QStringLiteral("第一章")}},
                                    QStringLiteral("本文含 AI 生成内容"), info);
      co_await std::move(writing);
    } catch (const ExportError& e) {
      co_return e.message();
    }
    co_return QString();
  }(path), 120000);
}

}  // namespace

TEST(PdfFontDownload, FetchesChecksAndKeepsTheFont) {
  ASSERT_TRUE(QFileInfo::exists(kInstalledCjkFont)) << "the set-up installs WenQuanYi Micro Hei";
  test::TempHome home;
  FontCdn cdn;
  QNetworkAccessManager network;
  const QString kept = pdfFontCachePath();
  ASSERT_TRUE(kept.startsWith(home.root())) << kept.toStdString();

  // Refusals and bytes that are no Chinese font: a failure each, nothing kept.
  const struct {
    const char* name;
    int status;
    std::string body;
    const char* failure;
  } refused[] = {
      {"not found", 404, "missing", "下载中文字体失败（HTTP 404）"},
      {"empty", 200, "", "下载中文字体失败（HTTP 200）"},
      {"a web page", 200, "<html>登录后继续</html>", "下载到的文件不是字体"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    cdn.answer(c.status, c.body);
    const QString failure = failureOfFontDownload(&network);
    EXPECT_TRUE(failure.contains(QString::fromUtf8(c.failure))) << failure.toStdString();
    EXPECT_FALSE(QFileInfo::exists(kept));
  }

  // A font: returned and kept; the next call reads the kept copy.
  const QByteArray font = installedFontBytes();
  cdn.answer(200, font.toStdString());
  const int before = cdn.requests;
  EXPECT_EQ(test::runTask(downloadPdfCjkFont(&network)), font);
  EXPECT_EQ(cdn.requests, before + 1);
  QFile copy(kept);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), font);
  copy.close();
  EXPECT_EQ(test::runTask(downloadPdfCjkFont(&network)), font);
  EXPECT_EQ(cdn.requests, before + 1);
  EXPECT_FALSE(pdfFontFromBytes(font).isEmpty());

  // An empty kept copy counts as none: fetched again.
  ASSERT_TRUE(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
  copy.close();
  EXPECT_EQ(test::runTask(downloadPdfCjkFont(&network)), font);
  EXPECT_EQ(cdn.requests, before + 2);

  // No server at all.
  {
    test::HttpFake gone;
    ASSERT_TRUE(gone.start());
    setPdfFontDownloadUrl(gone.url(QStringLiteral("/font.otf")));
    gone.stop();
  }
  QFile::remove(kept);
  EXPECT_TRUE(failureOfFontDownload(&network).startsWith(QStringLiteral("下载中文字体失败：")));
}

// An export on a machine without a Chinese font fetches it once; a machine
// with the font installed never asks the network; offline without any font
// the export says what to do.
TEST(PdfFontDownload, AnExportFetchesOnlyWhenNoFontIsInstalled) {
  ASSERT_TRUE(QFileInfo::exists(kInstalledCjkFont)) << "the set-up installs WenQuanYi Micro Hei";
  test::TempHome home;
  FontCdn cdn;
  cdn.answer(200, installedFontBytes().toStdString());

  // The font installed, as the project's set-up does: nothing is fetched.
  setPdfFontCandidatesForTesting({kInstalledCjkFont});
  EXPECT_EQ(exportOnePdf(home.root() + QStringLiteral("/a.pdf")), QString());
  EXPECT_EQ(cdn.requests, 0);

  // None on the machine: fetched, embedded, kept.
  setPdfFontCandidatesForTesting({home.root() + QStringLiteral("/none.ttf")});
  test::LogCapture logs;
  EXPECT_EQ(exportOnePdf(home.root() + QStringLiteral("/b.pdf")), QString());
  EXPECT_EQ(cdn.requests, 1);
  EXPECT_TRUE(QFileInfo(pdfFontCachePath()).size() > 0);
  QProcess text;
  text.start(QStringLiteral("pdftotext"), {home.root() + QStringLiteral("/b.pdf"), QStringLiteral("-")});
  ASSERT_TRUE(text.waitForFinished(60000));
  EXPECT_TRUE(QString::fromUtf8(text.readAllStandardOutput()).contains(QStringLiteral("他推开门。")));

  // Offline, no font and no kept copy: the message, and the line saying why.
  QFile::remove(pdfFontCachePath());
  setPdfFontCandidatesForTesting({home.root() + QStringLiteral("/none.ttf")});
  cdn.answer(503, "busy");
  EXPECT_EQ(exportOnePdf(home.root() + QStringLiteral("/c.pdf")),
            QStringLiteral("导出 PDF 需要一份中文字体：请先联网一次，或到「设置 → 外观 → 应用字体」里下载 / 导入一款字体，然后再导出。"));
  EXPECT_TRUE(logs.contains(QStringLiteral("PDF 中文字体：系统字体与在线下载都取不到（下载中文字体失败（HTTP 503）") ));
  EXPECT_FALSE(QFileInfo::exists(home.root() + QStringLiteral("/c.pdf")));
}
