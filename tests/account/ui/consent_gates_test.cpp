/*
 * Runs the update dialog for changed agreements and the age check against a fake server, with real
 * widgets in an offscreen window. Each test starts from the rig, brings the account or theme into
 * the needed state, builds the dialog as a child of the rig's window and then clicks through it.
 * Results are read from the widgets, from the account service and from the consent stores, which
 * keep their record apart from the server's answer. Documents have to be loaded before the update
 * dialog is built, and theme changes to the whole application have to be undone afterwards.
 */
#include "account/account_service.h"
#include "account/consent_stores.h"
#include "account/ui/consent_gates.h"
#include "core/server_time.h"
#include "shell/app_palette.h"
#include "shell/ui/theme_controller.h"

#include "ui_rig.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {
using GateRig = AccountScreenRig;
}  // namespace

TEST(AgreementUpdate, BothDueThenConfirmedAndRefusedConfirmationShowsTheSentence) {
  GateRig rig;
  rig.fake.setAgreement("", agreementDoc("u4", "用户协议", "新版正文"));
  rig.fake.setAgreement("privacy", agreementDoc("p8", "隐私政策", "新版隐私正文"));
  rig.fake.setNeedsConfirmation(true);
  // Before the start there is no identity folder: nothing is created.
  EXPECT_FALSE(runTask(rig.service->createFirstAccount(std::nullopt)));
  runTask(rig.service->start(rig.folder));
  runTask(rig.service->createFirstAccount(std::nullopt));
  // The policy arrives after the account is created. The dialog is built only once it is there, so
  // that both documents are due and the subtitle has two lines.
  ASSERT_TRUE(waitUntil([&] { return rig.service->privacyPolicy().has_value(); }));
  AppThemeController theme(nullptr);
  theme.setTarget(&rig.window);
  theme.refresh();
  auto* dialog = new AgreementUpdateDialog(rig.service.get(), &rig.window);
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->findChild<QLabel*>("agreement-title")->text(), QStringLiteral("协议与政策更新"));
  EXPECT_EQ(dialog->findChild<QLabel*>("agreement-subtitle")->text(),
            QStringLiteral("用户协议　版本 u4　·　发布 2026-03-07\n隐私政策　版本 p8　·　发布 2026-03-07"));
  rig.shoot(QStringLiteral("agreement-update"));

  // This refusal serves one request: the first click meets it, and the second click gets the
  // fake's normal answer and closes the dialog.
  rig.fake.script("/me/agreements/confirm", {500, envelopeFail("服务器忙，请稍后", "50000")});
  QTest::mouseClick(dialog->findChild<QPushButton*>("agreement-accept-btn"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return rig.service->statusMessage() == QStringLiteral("服务器忙，请稍后"); }));
  // The privacy consent is stored locally even though the confirmation failed. Only the user
  // agreement is then still due, so the title narrows to it and the next click need not ask for
  // both.
  EXPECT_TRUE(PrivacyConsentStore::instance().hasAgreedPrivacy(QStringLiteral("p8")));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->findChild<QLabel*>("agreement-title")->text(), QStringLiteral("用户协议"));
  EXPECT_TRUE(dialog->findChild<QLabel*>("agreement-error")->isVisible());
  EXPECT_TRUE(dialog->findChild<QPushButton*>("agreement-accept-btn")->isEnabled());

  QTest::mouseClick(dialog->findChild<QPushButton*>("agreement-accept-btn"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
  // A missing time gives a dash. A time without an offset is read as UTC, so 16:30 becomes 00:30
  // on the 7th, while the same clock time marked +08:00 stays on the 6th.
  EXPECT_EQ(formatBeijingDate(QString()), QStringLiteral("—"));
  EXPECT_EQ(formatBeijingDate(QStringLiteral("2026-03-06T16:30:00")), QStringLiteral("2026-03-07"));
  EXPECT_EQ(formatBeijingDate(QStringLiteral("2026-03-06T16:30:00+08:00")), QStringLiteral("2026-03-06"));
}

TEST(AgeGate, ContinueNeedsTheTickAndTheRecordLasts) {
  GateRig rig;
  // The whole application on the dark fallback theme, as the program runs:
  // the toolkit's controls take their colours from it.
  AppThemeController theme(nullptr);
  theme.refresh();
  // The theme has no target here and styles the whole application, so it would leak into later
  // tests. A destructor does the clean-up because a failed ASSERT returns early.
  struct Restore {
    ~Restore() {
      qApp->setStyleSheet(QString());
      qApp->setPalette(QPalette());
      setInstalledPalette(std::nullopt);
    }
  } restore;
  auto* gate = new AgeGate(rig.service.get(), {}, &rig.window);
  ASSERT_TRUE(gate->isVisible());
  auto* go = gate->findChild<QPushButton*>("age-gate-continue");
  EXPECT_FALSE(go->isEnabled());
  EXPECT_EQ(go->toolTip(), QStringLiteral("先勾选「我已年满 18 周岁」才能继续"));
  rig.shoot(QStringLiteral("age-gate"));
  // On the dark card the box stands out: its outline is at least 3:1 against
  // the card behind it, unticked and ticked.
  auto* box = gate->findChild<QCheckBox*>("age-gate-checkbox");
  // Takes the best contrast of any pixel in the box's area against the card colour, as (lighter +
  // 0.05) / (darker + 0.05). Equal luminances give 1; 0.25 on 0.05 gives 0.30 / 0.10 = 3, the
  // limit used below. Grabbing from the window keeps the background that is painted behind the
  // box.
  const auto boxContrast = [&] {
    const QImage shot = rig.window.grab(QRect(box->mapTo(&rig.window, QPoint(0, 0)), box->size())).toImage();
    const double card = relativeLuminance(AppPalette::of(box).surface);
    double best = 1;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const double l = relativeLuminance(shot.pixel(x, y));
        best = std::max(best, (std::max(l, card) + 0.05) / (std::min(l, card) + 0.05));
      }
    return best;
  };
  // Light text implies a dark theme. Without this guard the contrast checks could pass on a light
  // card and say nothing about the dark one.
  ASSERT_TRUE(AppPalette::of(box).textPrimary > 0xFF808080u) << "the gate is on the dark theme";
  EXPECT_GE(boxContrast(), 3.0);
  // Clicks well to the right of the box, so it is the row that has to pass the tick on.
  QTest::mouseClick(gate->findChild<QWidget*>("age-gate-check-row"), Qt::LeftButton, {}, QPoint(200, 8));
  EXPECT_GE(boxContrast(), 3.0);
  shootThemed(rig.window, rig.home.documents() + QStringLiteral("/pendraleth_data/settings.json"),
              QStringLiteral("age-gate-ticked"));
  QTest::mouseClick(gate->findChild<QWidget*>("age-gate-check-row"), Qt::LeftButton, {}, QPoint(200, 8));
  EXPECT_FALSE(box->isChecked());
  // Now the box itself is clicked. It must end up ticked, so the box and its row must not both
  // toggle on one click, which would cancel out.
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_TRUE(gate->findChild<QCheckBox*>("age-gate-checkbox")->isChecked());
  ASSERT_TRUE(go->isEnabled());
  EXPECT_TRUE(go->toolTip().isEmpty());
  QTest::mouseClick(go, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !gate->isVisible(); }));
  EXPECT_TRUE(QFile::exists(rig.folder + QStringLiteral("/age_confirmation.json")));
  // Loaded from the file's path again, so the answer rests on what was written to disk and not on
  // the dialog's state.
  EXPECT_TRUE(runTask(AgeConfirmationStore::load(rig.folder + QStringLiteral("/age_confirmation.json")))->confirmed());
}
