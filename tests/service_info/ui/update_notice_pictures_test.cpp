// Pictures of the update dialogs, 通知中心 (list, empty, failed), the
// start-up announcements and the bell's dot, at 1024 and 1440 wide, light
// and dark; each also checked for clipped texts.
#include "account_fake.h"
#include "qt_wait.h"
#include "temp_home.h"
#include "ui_shots.h"

#include "core/api_url.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "service_info/notice_center.h"
#include "service_info/ui/notice_screens.h"
#include "service_info/ui/update_flow.h"
#include "shell/ui/theme_controller.h"
#include "shell/ui/workspace/window_frame.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <sodium.h>

using namespace pnd;
using pnd::test::AccountFake;
using pnd::test::HttpRequest;
using pnd::test::HttpResponse;

namespace {

// No label shows less than its text needs.
void expectNothingClipped(QWidget* root, const std::string& where) {
  // Wrapped labels are measured by height and single-line ones by width, each with one pixel of
  // slack for rounding. Hidden, empty and picture labels are skipped, and so are unwrapped labels
  // with line breaks, because the advance of the whole text says nothing about its longest line.
  for (QLabel* l : root->findChildren<QLabel*>()) {
    if (!l->isVisible() || l->text().isEmpty() || !l->pixmap().isNull()) continue;
    if (l->wordWrap()) {
      EXPECT_GE(l->height() + 1, l->heightForWidth(l->width())) << where << " " << l->text().toStdString();
    } else if (!l->text().contains(u'\n')) {
      EXPECT_GE(l->width() + 1, l->fontMetrics().horizontalAdvance(l->text())) << where << " " << l->text().toStdString();
    }
  }
}

// Four notices that differ in layout: a long warning marked as targeted, an update, a plain one,
// and one with an empty title that must still be readable by its body.
std::string noticeItems() {
  return R"({"ok":true,"data":[
    {"id":"m1","title":"服务器维护通知","body":"本周六凌晨 2:00 至 4:00 服务器维护，期间 AI 生成暂停使用，本地写作不受影响。维护结束后自动恢复，无需任何操作。给大家带来不便，敬请谅解。","level":"warning","publishedAt":"2026-03-06T12:00:00Z","targeted":true},
    {"id":"m2","title":"新版本 v2.0.0 发布","body":"章节流水线提速，拆书更准。","kind":"update","publishedAt":"2026-03-05T08:00:00Z"},
    {"id":"m3","title":"春季征文活动开始了","body":"投稿截止到四月底。","publishedAt":"2026-03-04T08:00:00Z"},
    {"id":"m4","title":"","body":"一条没有标题的速览。","publishedAt":"2026-03-03T08:00:00Z"}
  ]})";
}

}  // namespace

TEST(UpdateNoticePictures, PicturesOfTheDialogsAndTheNoticeCentre) {
  test::TempHome home;
  AccountFake api;
  ASSERT_TRUE(api.started());
  // Copied into the provider by value, so the provider does not refer back to the fake.
  const QString base = api.base();
  setApiBaseOverrideProvider([base] { return base; });
  EndpointList registry;
  SettingsService settings(&registry, nullptr);
  test::runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
  AppThemeController theme(&settings);
  theme.setSystemDarkProvider([] { return false; });
  const QString folder = test::screenshotFolder(QStringLiteral("service_info"));

  // A package in the cache for the installer-path dialog.
  const QString updates = home.appSupport() + "/updates";
  QDir().mkpath(updates);
  const QByteArray bytes("a package");
  {
    QFile f(updates + "/Pendraleth-2.0.0-linux.deb");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // The package fields describe the file just written: digest, name and size come from the same
  // bytes. They are filled in before the signature is made, since the signed text is built from
  // them.
  UpdateRelease release = UpdateRelease::empty("1.0.0");
  release.latest = "2.0.0";
  release.updateAvailable = true;
  release.notes = "· 章节流水线提速\n· 拆书结果更准确\n· 修复了导出 PDF 时偶尔缺字的问题";
  release.publishedAt = "2026-03-05T08:00:00Z";
  release.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  release.fileName = "Pendraleth-2.0.0-linux.deb";
  release.sizeBytes = bytes.size();
  // Signed with a key of this test: no package reaches the installer
  // without a release key and a signature it verifies.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  ASSERT_GE(sodium_init(), 0);
  crypto_sign_keypair(pk, sk);
  {
    const QByteArray text = releaseSignatureText(release).toUtf8();
    // An Ed25519 signature of 64 bytes, written as 128 hex digits.
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.constData()), text.size(), sk);
    release.signature = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(sig), 64).toHex());
  }
  // The matching public key has 32 bytes, so 64 hex digits.
  const QString releaseKey = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(pk), 32).toHex());
  // The download the progress dialog shows: a first piece, then a trickle.
  api.handle("/client/download", [](const HttpRequest&, HttpResponse& res) {
    res.setChunkedContent("application/octet-stream", [](size_t offset, test::HttpSink& sink) {
      // Keeps the body going long enough for the picture and the cancel: after the first 1536 KB,
      // 32 KB follow every 100 ms, so reaching 8 MB takes about 21 seconds.
      if (offset > 8 * 1024 * 1024) return false;
      if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Static, so it is built once, on the first call, where offset is 0 and the size is 1536 KB.
      // Later calls write the first 32 KB of the same string.
      static const std::string piece(offset == 0 ? 1536 * 1024 : 32 * 1024, 'd');
      return sink.write(piece.data(), offset == 0 ? 1536 * 1024 : 32 * 1024);
    });
  });

  // Every dialog is shown for each of the four pairs of theme and width, in a window made anew for
  // the pair; the tag keeps their pictures apart.
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    settings.setThemeMode(mode);
    theme.refresh();
    for (int width : {1024, 1440}) {
      const QString tag = QStringLiteral("%1-%2").arg(width).arg(valueName(mode));
      QWidget window;
      window.setObjectName("picture-window");
      window.setAutoFillBackground(true);
      window.resize(width, width == 1024 ? 768 : 900);
      window.show();
      // Pending events are handled first, so the picture shows the finished layout and not the
      // state before it.
      auto save = [&](const QString& name) {
        QApplication::processEvents();
        EXPECT_TRUE(window.grab().save(folder + u'/' + name + u'-' + tag + ".png"));
      };
      // 发现新版本
      auto asking = showUpdateAvailableDialog(&window, release);
      QWidget* available = test::waitShown<QWidget>("update-available-dialog");
      ASSERT_TRUE(available);
      expectNothingClipped(available, "available");
      save("update-available");
      // Putting the update off ends the question with false, which the awaited task returns.
      test::click(test::shown<QPushButton>("update-later"));
      EXPECT_FALSE(test::runTask(std::move(asking)));

      // 正在下载 v2.0.0…
      UpdaterConfig config;
      // A folder of its own, so the package cached for the installer dialog cannot be picked up in
      // place of a download.
      config.supportFolder = home.root() + "/other-support";
      // A key has to be present or the download is refused before any request. Neither it nor the
      // digest below is meant to match, since the download is cancelled before the package is
      // complete.
      config.signingKeyHex = QString(64, u'a');
      Updater updater(config);
      UpdateRelease fresh = release;
      fresh.sha256 = QString(64, u'b');
      QStringList notices;
      UpdateScreen screen{&window, [&](const QString& t) { notices << t; }};
      auto downloading = downloadWithProgress(screen, &updater, fresh);
      auto* text = test::waitShown<QLabel>("update-download-progress-text");
      ASSERT_TRUE(text);
      // The amount appears once the first piece has arrived, so the picture shows a download under
      // way and not an empty bar.
      ASSERT_TRUE(test::waitUntil([&] { return text->text().contains("MB"); }));
      expectNothingClipped(test::shown<QWidget>("update-download-dialog"), "progress");
      save("update-download");
      test::click(test::shown<QPushButton>("update-download-cancel"));
      EXPECT_FALSE(test::runTask(std::move(downloading)));
      // Cancelling must remove the partial file too.
      EXPECT_FALSE(QFileInfo::exists(config.supportFolder + "/updates/Pendraleth-2.0.0-linux.deb.part"));

      // 今天的下载次数用完了
      auto limit = showUpdateError(screen, UpdateError("今天的下载次数已达上限，请到官方文档里的下载地址手动下载。", 429));
      // Status 429 selects the dialog for the daily limit.
      ASSERT_TRUE(test::waitShown<QWidget>("update-download-limit-dialog"));
      save("update-download-limit");
      test::click(test::shown<QPushButton>("update-download-limit-ok"));
      test::runTask(std::move(limit));

      // 安装包已下载
      UpdaterConfig cacheConfig;
      // The folder with the signed package. Key, digest and signature all fit here, because the
      // package is verified before the launcher is called.
      cacheConfig.supportFolder = home.appSupport();
      cacheConfig.signingKeyHex = releaseKey;
      Updater cached(cacheConfig);
      auto launching = launchInstaller(screen, &cached, {updates + "/Pendraleth-2.0.0-linux.deb", true}, release,
                                       [](const QString&, QString* error) {
                                         *error = "找不到 xdg-open";
                                         // A launcher that fails and gives a reason leads to the
                                         // dialog with the package's path, so the writer can open
                                         // it by hand.
                                         return false;
                                       });
      QWidget* pathDialog = test::waitShown<QWidget>("update-installer-path-dialog");
      ASSERT_TRUE(pathDialog);
      expectNothingClipped(pathDialog, "installer path");
      save("update-installer-path");
      test::click(test::shown<QPushButton>("update-installer-path-ok"));
      test::runTask(std::move(launching));

      // 通知中心: the list, empty, failed.
      struct State {
        const char* name;
        int status;
        std::string body;
        const char* shows;
      };
      for (const State& st : {State{"notice-center-list", 200, noticeItems(), "notice-list"},
                              State{"notice-center-empty", 200, R"({"ok":true,"data":[]})", "notice-empty"},
                              State{"notice-center-failed", 500, "{}", "notice-failed"}}) {
        // A new service for each state, so a list loaded in one state cannot show through in the
        // next.
        NoticeCenterService::Config c;
        c.apiBase = [base] { return base; };
        c.readStatePath = home.documents() + "/pendraleth_data/notice_read_state.json";
        NoticeCenterService centre(c);
        // The answer is scripted twice, once for this load and once for the fetch that the dialog
        // starts when it opens.
        api.script("/client/notices", {st.status, st.body});
        test::runTask(centre.loadAll());
        // One notice is read and the others are not, so the list shows both kinds and the bell
        // still has a reason for its dot.
        centre.markRead("m3");
        api.script("/client/notices", {st.status, st.body});
        // The first load has already been counted, so only a request beyond this number proves
        // that the dialog made its own.
        const int asked = api.count("/client/notices");
        auto showing = showNoticeCenterDialog(&centre, {}, &window);
        QWidget* dialog = test::waitShown<QWidget>("notice-center-dialog");
        ASSERT_TRUE(dialog);
        // The fetch the opening starts has ended.
        ASSERT_TRUE(test::waitUntil([&] {
          return api.count("/client/notices") > asked && centre.loadState() != NoticeLoadState::loading &&
                 test::shown<QWidget>(st.shows) != nullptr;
        })) << st.name;
        QApplication::processEvents();
        expectNothingClipped(dialog, st.name);
        save(st.name);
        test::click(test::shown<QAbstractButton>("notice-close"));
        test::runTask(std::move(showing));

        // The overlay and the bell need notices to show, so they are taken in the list state
        // alone.
        if (st.status == 200 && std::string(st.name) == "notice-center-list") {
          // 公告 over the workspace, and the bell's dot in a title bar.
          StartupNoticesDialog overlay(&centre, {}, &window);
          overlay.setGeometry(window.rect());
          overlay.show();
          // The card enters with an animation; a picture or a measurement before its end would
          // catch it halfway.
          ASSERT_TRUE(test::waitUntil([&] { return overlay.entranceProgress() >= 1.0; }));
          ASSERT_TRUE(overlay.card());
          EXPECT_LE(overlay.card()->width(), 600);
          expectNothingClipped(overlay.card(), "overlay");
          save("notice-startup");
          // Hidden before the title bar is made, so it does not cover the bell in the next
          // picture.
          overlay.hide();
          WindowFrameInputs fi;
          fi.openNotices = [] {};
          fi.decorateBell = [&centre](QWidget* bell) { new NoticeBellDot(&centre, bell); };
          WindowFrame frame(fi, &window);
          frame.setGeometry(0, 0, window.width(), frame.height());
          frame.show();
          QApplication::processEvents();
          auto* dot = frame.findChild<QWidget*>("notice-bell-dot");
          ASSERT_TRUE(dot);
          EXPECT_TRUE(dot->isVisible());
          save("notice-bell-dot");
        }
      }
    }
  }
  // Style sheet, palette and address override belong to the whole process, so they are put back
  // for the tests that run after this one.
  qApp->setStyleSheet(QString());
  setInstalledPalette(std::nullopt);
  setApiBaseOverrideProvider({});
}
