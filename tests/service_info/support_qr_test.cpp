// The customer-service card against a loopback server: a card with an image,
// a disabled service, broken image bytes and a "data" that is no object.
#include "http_fake.h"
#include "qt_wait.h"
#include "service_info/support_qr.h"
#include "service_info/ui/support_qr_dialog.h"
#include "temp_home.h"
#include "ui_shots.h"

#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/app_palette.h"
#include "shell/ui/theme_controller.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::HttpRequest;
using pnd::test::HttpResponse;

namespace {

// Called once for the server's reply and again for the expected value, so the same picture has to
// encode to the same bytes each time.
QByteArray pngBytes() {
  QImage img(20, 20, QImage::Format_RGB32);
  img.fill(Qt::black);
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out;
}

// The request handlers capture this, so a rig must stay where it was built. Members are destroyed
// in reverse order: the service goes first, while the fake server and the temporary home it uses
// still exist.
struct Rig {
  test::TempHome home;
  test::HttpFake fake;
  std::string info;
  std::string image;
  std::unique_ptr<SupportQrService> service;

  // Must run before service is used, which is null until then. It returns void because ASSERT_TRUE
  // cannot be used in a function that returns a value. The handlers read info and image when a
  // request arrives, not when they are registered.
  void start() {
    fake.onGet("/api/v1/support/info", [this](const HttpRequest&, HttpResponse& res) {
      res.setContent(info, "application/json");
    });
    fake.onGet("/api/v1/support/qr", [this](const HttpRequest&, HttpResponse& res) {
      res.setContent(image, "image/png");
    });
    ASSERT_TRUE(fake.start());
    // No fallback picture is configured, so a card that gets none from the server or the cache has
    // no image at all.
    SupportQrService::Config config;
    const QString base = fake.baseUrl().toString();
    config.client.apiBase = [base] { return base; };
    config.client.timeout = std::chrono::milliseconds(3000);
    const QString folder = home.appSupport() + "/support";
    config.cacheFolder = [folder] { return folder; };
    service = std::make_unique<SupportQrService>(config);
  }
};

}  // namespace

TEST(SupportQr, ServerCardWithImageIsCachedAndShown) {
  Rig rig;
  // The blanks around the caption and the size given as text are deliberate: the card must show
  // the trimmed caption and the cache must hold the number 2048.
  rig.info = R"({"ok":true,"data":{"enabled":true,"caption":" 加客服 ","hasImage":true,"updatedAt":"v1","qrSizeBytes":"2048"}})";
  rig.image = pngBytes().toStdString();
  rig.start();
  const SupportQrCard card = test::runTask(rig.service->load());
  EXPECT_EQ(card.caption, "加客服");
  EXPECT_EQ(card.source, SupportQrSource::server);
  ASSERT_TRUE(card.image);
  EXPECT_EQ(*card.image, pngBytes());
  // A second cache object on the same folder can only know what load() wrote to disk, so this
  // checks the files and not the service's memory.
  const auto cached = SupportQrCache([&] { return QString(rig.home.appSupport() + "/support"); }, [] {
                        return QDateTime::currentDateTimeUtc();
                      }).read();
  // Read just to put the file's content into the failure message below.
  QFile raw(rig.home.appSupport() + "/support/info.json");
  raw.open(QIODevice::ReadOnly);
  ASSERT_TRUE(cached) << raw.readAll().toStdString() << rig.home.appSupport().toStdString();
  EXPECT_EQ(cached->info.qrSizeBytes, 2048);

  // The dialog is not loaded here: it takes the card the service already holds, so the picture is
  // there from construction.
  SupportQrDialog dialog(*rig.service);
  EXPECT_EQ(dialog.boxState(), "image");
  EXPECT_EQ(dialog.caption()->text(), "加客服");
}

TEST(SupportQr, DisabledBrokenAndMalformed) {
  {
    Rig rig;
    rig.info = R"({"ok":true,"data":{"enabled":false,"caption":"<b>x</b>","hasImage":true}})";
    // These bytes would reach the service only if it asked for the picture, which the request
    // count below rules out.
    rig.image = "not a picture";
    rig.start();
    SupportQrDialog dialog(*rig.service);
    // No card has been loaded yet, so the box waits instead of calling the picture missing.
    EXPECT_EQ(dialog.boxState(), "spinner");
    test::runTask(dialog.load());
    EXPECT_FALSE(rig.service->current()->enabled);
    EXPECT_EQ(dialog.boxState(), "missing");
    // The caption comes from the server, so markup in it has to appear as typed and not be
    // rendered.
    EXPECT_EQ(dialog.caption()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.caption()->text(), "<b>x</b>");
    // A switched-off contact asks for no picture and keeps the old one on disk.
    int pictures = 0;
    for (const auto& r : rig.fake.requests())
      if (r.path == "/api/v1/support/qr") ++pictures;
    EXPECT_EQ(pictures, 0);
  }
  {
    Rig rig;
    // An array is valid JSON but no card. It is treated like absent data: the contact stays
    // enabled under the default caption.
    rig.info = R"({"ok":true,"data":[1,2]})";
    rig.start();
    const SupportQrCard card = test::runTask(rig.service->load());
    EXPECT_TRUE(card.enabled);
    EXPECT_EQ(card.caption, kDefaultSupportCaption);
    EXPECT_FALSE(card.image);
  }
  {
    // The text "false" is not a boolean, so enabled keeps its default of true. The size is cut
    // toward zero, from 2048.7 to 2048.
    const Json j = parseJson(R"({"enabled":"false","qrSizeBytes":2048.7})").value();
    const SupportQrInfo info = SupportQrInfo::fromJson(j);
    EXPECT_TRUE(info.enabled);
    EXPECT_EQ(info.qrSizeBytes, 2048);
  }
  // The base ends in a slash and the path begins with one; the joined address must have a single
  // slash there.
  EXPECT_EQ(supportQrImageUrl("https://h/api/v1/", "/support/qr").toString(), "https://h/api/v1/support/qr");
}

// The box stays white in both modes, so the words for a missing picture are
// dark in both, also after a live switch of the theme.
TEST(SupportQr, TheMissingPictureWordsReadOnTheWhiteBox) {
  Rig rig;
  rig.info = R"({"ok":true,"data":{"enabled":false,"caption":"加客服","hasImage":false}})";
  rig.start();
  EndpointList registry;
  SettingsService settings(&registry, nullptr);
  test::runTask(settings.load(rig.home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
  AppThemeController theme(&settings);
  // A fixed answer keeps the desktop's own light or dark mode out of the result.
  theme.setSystemDarkProvider([] { return false; });
  QWidget window;
  theme.setTarget(&window);
  auto* outer = new QVBoxLayout(&window);
  outer->setContentsMargins(0, 0, 0, 0);
  // The dialog's own surface, as the application's dialog box gives it.
  auto* surface = new QFrame(&window);
  // The name lets the style sheet below select this frame alone. QLabel derives from QFrame, so a
  // bare QFrame rule would also repaint the labels inside the dialog.
  surface->setObjectName(QStringLiteral("qr-surface"));
  outer->addWidget(surface);
  auto* layout = new QVBoxLayout(surface);
  auto* dialog = new SupportQrDialog(*rig.service, surface);
  layout->addWidget(dialog, 0, Qt::AlignCenter);
  test::runTask(dialog->load());
  ASSERT_EQ(dialog->boxState(), "missing");
  window.show();
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    settings.setThemeMode(mode);
    theme.refresh();
    // Set again for each mode, after refresh(), because the colour is written into the sheet as
    // text and would not follow the palette.
    surface->setStyleSheet(QStringLiteral("QFrame#qr-surface { background: %1; }").arg(cssColor(AppPalette::of(&window).surface)));
    for (int width : {1024, 1440}) {
      window.resize(width, width == 1024 ? 768 : 900);
      // Lets the resize and the new layout take effect before the label's position is mapped and
      // grabbed.
      QApplication::processEvents();
      auto* missing = dialog->findChild<QLabel*>("support-qr-missing");
      ASSERT_TRUE(missing && missing->isVisible());
      // As drawn in the window: the label's own grab has no background.
      const QImage words = window.grab(QRect(missing->mapTo(&window, QPoint(0, 0)), missing->size())).toImage();
      // Starts at white, and the loop keeps the lowest lightness found. The bare box stays near
      // 255, so a result under 110 needs dark letter strokes; pale words on white would fail.
      int darkest = 255;
      for (int y = 0; y < words.height(); ++y)
        for (int x = 0; x < words.width(); ++x) darkest = std::min(darkest, words.pixelColor(x, y).lightness());
      EXPECT_LT(darkest, 110) << valueName(mode).toStdString();
      window.grab().save(test::screenshotFolder(QStringLiteral("service_info")) +
                         QStringLiteral("/support-qr-missing-%1-%2.png").arg(width).arg(valueName(mode)));
    }
  }
  // The application style sheet and the installed palette belong to the whole process, so both are
  // reset for the tests that run after this one.
  qApp->setStyleSheet(QString());
  setInstalledPalette(std::nullopt);
}

// Without an account server the dialog says so instead of asking the writer
// to try again later; with one whose card has no picture it still says to
// try again.
TEST(SupportQr, WithoutAServerTheDialogSaysThereIsNone) {
  struct Case {
    const char* name;
    bool server;
    QString words;
  };
  const Case cases[] = {
      {"no server", false, QStringLiteral("未配置账号服务器，客服二维码显示不出来。")},
      {"a server without a picture", true, QStringLiteral("二维码暂时显示不出来，请稍后再试。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.info = R"({"ok":true,"data":{"enabled":false,"caption":"加客服","hasImage":false}})";
    rig.start();
    // The rig's service is replaced by one with an empty base address, which is what makes
    // hasServer() false. The cache folder stays the same.
    if (!c.server) {
      SupportQrService::Config config;
      config.client.apiBase = [] { return QString(); };
      const QString folder = rig.home.appSupport() + "/support";
      config.cacheFolder = [folder] { return folder; };
      rig.service = std::make_unique<SupportQrService>(config);
    }
    EXPECT_EQ(rig.service->hasServer(), c.server);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* dialog = new SupportQrDialog(*rig.service, &window);
    layout->addWidget(dialog);
    test::runTask(dialog->load());
    // Both cases end in the same box state; the wording alone tells them apart.
    ASSERT_EQ(dialog->boxState(), "missing");
    EXPECT_EQ(dialog->findChild<QLabel*>("support-qr-missing")->text(), c.words);
  }
}
