// The settings frame: the section list, the clamped start, the selection
// that follows new requests only, and a picture of it.
#include "ui_shots.h"
#include "shell/ui/settings/settings_frame.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace pnd;

TEST(SettingsFrameTest, ClampsAndFollowsOnlyNewRequests) {
  int backs = 0;
  // The last of the eight sections has index 7, so 99 is pulled down to it, as −3 is raised to 0
  // below.
  SettingsFrame frame(SettingsFrameInputs{[&] { ++backs; }, 99, {}, nullptr});
  EXPECT_EQ(frame.selectedSection(), 7);
  SettingsFrame first(SettingsFrameInputs{{}, -3, {}, nullptr});
  EXPECT_EQ(first.selectedSection(), 0);

  SettingsFrame f(SettingsFrameInputs{{}, 0, {}, nullptr});
  f.select(3);                  // the writer picks 参数
  // A request is compared with the previous request, not with the current selection. Here 2
  // differs from the initial 0, so the frame moves; the second 2 changes nothing and the writer's
  // 3 stays.
  f.setInitialSection(2);       // the rail's skills destination
  EXPECT_EQ(f.selectedSection(), 2);
  f.select(3);
  f.setInitialSection(2);       // the same request again: the choice stays
  EXPECT_EQ(f.selectedSection(), 3);
  EXPECT_TRUE(f.entry(3)->isSelected());
  EXPECT_FALSE(f.entry(2)->isSelected());

  // The button is found by its object name, so renaming it breaks this lookup.
  frame.findChild<QPushButton*>("settings-back")->click();
  EXPECT_EQ(backs, 1);
}

TEST(SettingsFrameTest, PagesFromTheFactoryOrPlaceholders) {
  QStringList titles;
  for (const auto& s : settingsSections()) titles << s.title;
  // The order matters as much as the words, because sections are addressed by index here and in
  // the frame.
  EXPECT_EQ(titles, (QStringList{"AI 提供商", "我的账号", "skill技能管理", "参数", "外观", "云同步", "本地数据",
                                 "关于本软件"}));
  // The account and About entries carry a second line.
  EXPECT_EQ(settingsSections()[1].subtitle, "昵称头像、密码与账号安全");
  EXPECT_EQ(settingsSections()[5].subtitle, "WebDAV 备份与恢复");
  EXPECT_EQ(settingsSections()[6].subtitle, "作品与 skill 放在哪、缓存怎么清");
  for (int i : {0, 2, 3, 4}) EXPECT_TRUE(settingsSections()[i].subtitle.isEmpty()) << i;
  EXPECT_EQ(settingsSections()[7].subtitle, "版本、更新与联系方式");
  SettingsFrameInputs inputs{{}, 1, [](int index, QWidget* parent) -> QWidget* {
                               // Returning null means the factory has no page for that section,
                               // and the frame then shows its placeholder.
                               if (index != 1) return nullptr;
                               auto* page = new QLabel("account page", parent);
                               page->setObjectName("account-page");
                               return page;
                             }, nullptr};
  SettingsFrame frame(inputs);
  EXPECT_EQ(frame.currentPage()->objectName(), "account-page");
  frame.select(5);
  EXPECT_EQ(frame.currentPage()->objectName(), "settings-placeholder");
  // Index 8 lies past the last section and gives a bare QWidget instead of a placeholder. It has
  // no parent, so the test deletes it.
  QWidget* empty = settingsPageFor(8, inputs, nullptr);
  EXPECT_EQ(empty->metaObject()->className(), QByteArray("QWidget"));
  delete empty;
}

TEST(SettingsFrameTest, Screenshot) {
  SettingsFrame frame(SettingsFrameInputs{{}, 4, {}, nullptr});
  frame.resize(900, 560);
  frame.show();
  const QString out = pnd::test::testBuildFolder() + "/sidebar-settings-frame.png";
  // Checks that the picture can be saved, not what it shows.
  EXPECT_TRUE(frame.grab().save(out));
}
