// The shared chat controls on real themed widgets: the failure card tinted
// by its recovery action with that action's icon, the quick-tool pill's
// hover, press and focus states, and the relative path join.
#include "core/enum_names.h"
#include "core/settings_service.h"
#include "projects/store/tree_path_guard.h"
#include "ai/ui/ai_error_card.h"
#include "shell/ui/chat/quick_tool_pill.h"
#include "shell/ui/theme_controller.h"

#include "qt_wait.h"
#include "temp_home.h"
#include "ui_shots.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <map>

using namespace pnd;

namespace {

// Builds settings in a temporary home, applies the light or dark theme to root and leaves a test
// to fill root with widgets. The order of the members matters: they go in reverse, so the theme
// controller goes before the settings it was given, and the settings before the registry they
// point to.
struct Themed {
  test::TempHome home;
  EndpointList registry;
  std::unique_ptr<SettingsService> settings;
  std::unique_ptr<AppThemeController> theme;
  QWidget root;
  explicit Themed(bool dark = false, int width = 1024) {
    settings = std::make_unique<SettingsService>(&registry, nullptr);
    // The load runs to its end first, so the mode set next is applied on top of whatever was
    // loaded.
    test::runTask(settings->load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
    settings->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    theme = std::make_unique<AppThemeController>(settings.get());
    // A fixed answer keeps the machine's own light or dark setting out of the result.
    theme->setSystemDarkProvider([] { return false; });
    theme->setTarget(&root);
    // Comes after the mode and the target are set, so root has its theme before a test reads a
    // palette from it.
    theme->refresh();
    root.resize(width, 420);
  }
  void shoot(const QString& name) {
    QCoreApplication::processEvents();
    // A failed ASSERT leaves shoot alone; the calling test goes on.
    ASSERT_TRUE(root.grab().save(test::screenshotFolder(QStringLiteral("assistant_chat_controls")) + u'/' + name + QStringLiteral(".png")));
  }
};

// Makes a failure whose hint follows from its action, while retryable and partial are chosen
// freely, so a test can pair them as it likes.
ErrorDisplay displayFor(RecoveryAction action, bool retryable, bool partial = false) {
  ErrorDisplay d;
  d.title = QStringLiteral("这次没有发出去：") + valueName(action);
  d.detail = QStringLiteral("服务器返回 503");
  d.hint = recoveryHint(action);
  d.retryable = retryable;
  d.partialOutputKept = partial;
  d.action = action;
  return d;
}

// What the pill shows once its colour change has run its course.
void settle(QuickToolPill& pill) {
  // Waits for text and fill together, since both move towards their targets over time. Call it
  // after each change of state and before reading a shown colour. A timeout is recorded as a
  // failure, but the caller carries on.
  ASSERT_TRUE(test::waitUntil([&] {
    return pill.shownForeground() == pill.targetForeground() && pill.shownFill() == pill.targetFill();
  }));
}

}  // namespace

TEST(AiErrorHintColors, EveryActionHasItsPair) {
  Themed t;
  const AppPalette p = AppPalette::of(&t.root);
  // Groups the actions by text colour, so the expectations below check which actions share a tint
  // and not the exact shades.
  std::map<QRgb, std::vector<RecoveryAction>> byForeground;
  for (RecoveryAction a : enumValues<RecoveryAction>()) {
    const HintColors c = aiErrorHintColors(a, p);
    EXPECT_NE(c.background, c.foreground) << valueName(a).toStdString();
    // Actions are added in the order enumValues gives them, and the lists below have to be written
    // in that order. A new action ends up in some group and fails the test until it is listed.
    byForeground[c.foreground].push_back(a);
  }
  // The key; the waits and retries; the rest.
  using R = RecoveryAction;
  // Checked before the lookups, because operator[] on the map adds an empty group for a colour it
  // does not know.
  EXPECT_EQ(byForeground.size(), 3u);
  EXPECT_EQ(byForeground[aiErrorHintColors(R::checkApiKey, p).foreground], std::vector<R>{R::checkApiKey});
  EXPECT_EQ(byForeground[aiErrorHintColors(R::retry, p).foreground],
            (std::vector<R>{R::retryLater, R::checkNetwork, R::retry}));
  EXPECT_EQ(byForeground[aiErrorHintColors(R::switchProvider, p).foreground],
            (std::vector<R>{R::switchProvider, R::checkStorage, R::manualIntervention}));
  EXPECT_EQ(aiErrorHintColors(R::checkApiKey, p).foreground, StatusColors::error);
}

TEST(AiErrorCard, TintIconTextsAndButtons) {
  Themed t;
  auto* col = new QVBoxLayout(&t.root);
  int retried = 0, closed = 0;
  // Both cards add to the same two counters, so a callback fired by the wrong button shows up in
  // the totals.
  auto* keyCard = new AiErrorCard(displayFor(RecoveryAction::checkApiKey, false), [&] { ++retried; }, [&] { ++closed; });
  auto* waitCard = new AiErrorCard(displayFor(RecoveryAction::retryLater, true, true), [&] { ++retried; }, [&] { ++closed; });
  col->addWidget(keyCard);
  col->addWidget(waitCard);
  // The stretch takes the spare height, so the cards are not pulled tall.
  col->addStretch(1);
  t.root.show();
  QCoreApplication::processEvents();

  // Each card is filled and framed in its own hint's colours.
  const AppPalette p = AppPalette::of(&t.root);
  EXPECT_EQ(keyCard->colors().background, aiErrorHintColors(RecoveryAction::checkApiKey, p).background);
  EXPECT_EQ(waitCard->colors().background, aiErrorHintColors(RecoveryAction::retryLater, p).background);
  const QImage keyShot = keyCard->grab().toImage();
  const QImage waitShot = waitCard->grab().toImage();
  // Halfway down and 6 px in from the right edge, past the frame, where the plain fill is
  // expected.
  const QPoint inside(keyCard->width() - 6, keyCard->height() / 2);
  // Alpha is forced to opaque on both sides, so just red, green and blue are compared.
  EXPECT_EQ(keyShot.pixel(inside) | 0xFF000000, keyCard->colors().background | 0xFF000000);
  EXPECT_EQ(waitShot.pixel(QPoint(waitCard->width() - 6, waitCard->height() / 2)) | 0xFF000000,
            waitCard->colors().background | 0xFF000000);
  EXPECT_NE(keyShot.pixel(inside), waitShot.pixel(QPoint(waitCard->width() - 6, waitCard->height() / 2)));

  // The recovery action's icon.
  EXPECT_TRUE(keyCard->findChild<QLabel*>(QStringLiteral("ai-error-card-icon-checkApiKey")));
  // The icon label's name ends in the action's name, so finding it shows which action the card was
  // drawn for.
  EXPECT_TRUE(waitCard->findChild<QLabel*>(QStringLiteral("ai-error-card-icon-retryLater")));
  // The kept-output line only when the output was kept; the hint in italics.
  EXPECT_TRUE(keyCard->findChild<QLabel*>(QStringLiteral("ai-error-card-partial"))->text().isEmpty());
  // The label exists on both cards and is empty on the first; the retry button, by contrast, is
  // absent where it does not apply.
  EXPECT_EQ(waitCard->findChild<QLabel*>(QStringLiteral("ai-error-card-partial"))->text(),
            QStringLiteral("已经写出来的部分都留在上面了。"));
  EXPECT_TRUE(waitCard->findChild<QLabel*>(QStringLiteral("ai-error-card-hint"))->font().italic());
  // Retry only on a retryable failure; close on both.
  EXPECT_FALSE(keyCard->findChild<QPushButton*>(QStringLiteral("ai-error-card-retry")));
  auto* retry = waitCard->findChild<QPushButton*>(QStringLiteral("ai-error-card-retry"));
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->text(), QStringLiteral("重试"));
  EXPECT_FALSE(retry->icon().isNull());
  test::click(retry);
  test::click(keyCard->findChild<QToolButton*>(QStringLiteral("ai-error-card-close")));
  // Retry was clicked on one card and close on the other, so 1 and 1 means neither click ran the
  // other callback.
  EXPECT_EQ(retried, 1);
  EXPECT_EQ(closed, 1);
}

// Every action draws an icon of its own.
TEST(AiErrorCard, RecoveryIconsDiffer) {
  QList<QImage> seen;
  for (RecoveryAction a : enumValues<RecoveryAction>()) {
    // Everything but the action is the same on each pass, so two images can differ just by the
    // drawing. contains compares the pixels.
    const QImage img = recoveryActionIcon(a, 0xFF000000, 16, 1).toImage();
    EXPECT_FALSE(seen.contains(img)) << valueName(a).toStdString();
    seen << img;
  }
}

TEST(QuickToolPill, HoverPressAndFocusStates) {
  Themed t;
  auto* row = new QHBoxLayout(&t.root);
  int taps = 0;
  auto* pill = new QuickToolPill(QStringLiteral("✎"), QStringLiteral("起名"), QStringLiteral("给角色起名"),
                                 QStringLiteral("ai-quick-tool-naming"), [&] { ++taps; });
  // Somewhere else for the focus to go, so the pill can be seen without it.
  auto* other = new QPushButton(QStringLiteral("别处"));
  row->addWidget(pill);
  row->addWidget(other);
  row->addStretch(1);
  t.root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.root));
  // Qt gives the keyboard focus to a widget in the active window, so the focus checks need this
  // one to be active.
  QApplication::setActiveWindow(&t.root);
  // The window hands its first focus to the pill; the test starts elsewhere.
  other->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(test::waitUntil([&] { return other->hasFocus() && !pill->focused(); }));
  const AppPalette p = AppPalette::of(pill);
  settle(*pill);
  EXPECT_EQ(pill->shownForeground(), p.textSecondary);
  // Kept to compare with at the end, when the pill must return to exactly this fill.
  const QRgb restingFill = pill->shownFill();
  EXPECT_EQ(pill->toolTip(), QStringLiteral("给角色起名"));
  EXPECT_EQ(pill->cursor().shape(), Qt::PointingHandCursor);

  // The event is made by hand, so the result does not hang on where the real pointer is.
  QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), pill->mapToGlobal(QPointF(4, 4)));
  QApplication::sendEvent(pill, &enter);
  EXPECT_TRUE(pill->hovered());
  // hovered() changes at once while the colours take time, so the flag is checked before the wait
  // and the colours after it.
  settle(*pill);
  EXPECT_EQ(pill->shownForeground(), p.accent);
  const QRgb hoverFill = pill->shownFill();
  EXPECT_NE(hoverFill, restingFill);

  QTest::mousePress(pill, Qt::LeftButton, Qt::NoModifier, pill->rect().center());
  EXPECT_TRUE(pill->pressed());
  // The pointer is still over the pill, so this fill is pressed on top of hovered; its strength is
  // judged by alpha.
  settle(*pill);
  // Pressed is the strongest fill.
  EXPECT_GT(qAlpha(pill->shownFill()), qAlpha(hoverFill));
  QTest::mouseRelease(pill, Qt::LeftButton, Qt::NoModifier, pill->rect().center());
  EXPECT_FALSE(pill->pressed());
  // Press and release inside the pill make one tap, not one for each event.
  EXPECT_EQ(taps, 1);

  // The click gave it the focus: it stays lit when the pointer leaves, and
  // rests once the focus goes elsewhere.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(pill, &leave);
  EXPECT_FALSE(pill->hovered());
  EXPECT_TRUE(pill->focused());
  settle(*pill);
  EXPECT_EQ(pill->shownForeground(), p.accent);
  other->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(test::waitUntil([&] { return !pill->focused(); }));
  settle(*pill);
  EXPECT_EQ(pill->shownForeground(), p.textSecondary);
  EXPECT_EQ(pill->shownFill(), restingFill);

  pill->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(test::waitUntil([&] { return pill->focused(); }));
  settle(*pill);
  EXPECT_EQ(pill->shownForeground(), p.accent);
  // Focus from the keyboard looks the same as hovering, in fill as well as in text colour.
  EXPECT_EQ(pill->shownFill(), hoverFill);
  other->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(test::waitUntil([&] { return !pill->focused(); }));
  settle(*pill);
  EXPECT_EQ(pill->shownFill(), restingFill);
}

TEST(JoinRelativePath, TopLevelAndNested) {
  // An empty folder must not leave a slash in front of the name.
  EXPECT_EQ(joinRelativePath(QString(), QStringLiteral("第1章.md")), QStringLiteral("第1章.md"));
  EXPECT_EQ(joinRelativePath(QStringLiteral("章节内容"), QStringLiteral("第1章.md")), QStringLiteral("章节内容/第1章.md"));
  EXPECT_EQ(joinRelativePath(QStringLiteral("资料/人物"), QStringLiteral("主角.md")), QStringLiteral("资料/人物/主角.md"));
}

TEST(ChatControls, Screenshots) {
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      // The theme and width are fixed when Themed is built, so each of the four pictures gets a
      // new one.
      Themed t(dark, width);
      auto* col = new QVBoxLayout(&t.root);
      col->addWidget(new AiErrorCard(displayFor(RecoveryAction::checkApiKey, false), {}, {}));
      col->addWidget(new AiErrorCard(displayFor(RecoveryAction::retryLater, true, true), {}, {}));
      col->addWidget(new AiErrorCard(displayFor(RecoveryAction::switchProvider, true), {}, {}));
      auto* row = new QHBoxLayout;
      auto* rest = new QuickToolPill(QStringLiteral("✎"), QStringLiteral("起名"), {}, QStringLiteral("p1"), {});
      auto* hovered = new QuickToolPill(QStringLiteral("⚗"), QStringLiteral("蒸馏"), {}, QStringLiteral("p2"), {});
      auto* focused = new QuickToolPill(QStringLiteral("✂"), QStringLiteral("拆书"), {}, QStringLiteral("p3"), {});
      auto* pressed = new QuickToolPill(QStringLiteral("☰"), QStringLiteral("扫榜"), {}, QStringLiteral("p4"), {});
      for (auto* pill : {rest, hovered, focused, pressed}) row->addWidget(pill);
      row->addStretch(1);
      // The row was made without a parent; adding it here hands it to col.
      col->addLayout(row);
      col->addStretch(1);
      t.root.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.root));
      QApplication::setActiveWindow(&t.root);
      QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), hovered->mapToGlobal(QPointF(4, 4)));
      QApplication::sendEvent(hovered, &enter);
      focused->setFocus(Qt::TabFocusReason);
      QTest::mousePress(pressed, Qt::LeftButton, Qt::NoModifier, pressed->rect().center());
      // All four pills must have finished changing colour, or the picture could catch one halfway.
      for (auto* pill : {rest, hovered, focused, pressed}) settle(*pill);
      // Width and theme are both in the name, as in chat-controls-1024-light, so the four pictures
      // do not overwrite each other.
      t.shoot(QStringLiteral("chat-controls-%1-%2").arg(width).arg(dark ? "dark" : "light"));
      // Let go after the picture is taken, so no mouse button is still held when the next window
      // is built.
      QTest::mouseRelease(pressed, Qt::LeftButton, Qt::NoModifier, pressed->rect().center());
    }
  }
}
