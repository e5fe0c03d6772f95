// The row naming the model in use, against real settings and a real client
// registry: its name and window for each kind of selection, its redraw when
// the selection or the catalogue of official names changes, and its place
// in the chapter page's tool strip.
#include "ai/endpoint_settings.h"
#include "ai/model_catalog.h"
#include "ai/server_model_lists.h"
#include "ai/model_channels.h"
#include "model_settings/ui/active_model_label.h"
#include "model_settings/ui/model_menu.h"
#include "screens_rig.h"
#include "store_world.h"
#include "writing/ui/chapter_editor_page.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

struct LabelRig : ChannelsRig {
  explicit LabelRig(bool dark = false, int width = 1440) : ChannelsRig(dark, width) {
    OfficialModelCatalogCache::instance().resetForTest();
    auto& eps = channels->settings();
    eps.addEndpoint(customEndpoint(QStringLiteral("deepseek"), server.base(QStringLiteral("/v1")), QStringLiteral("deepseek-chat")));
    eps.addEndpoint(customEndpoint(QStringLiteral("custom-2"), server.base(QStringLiteral("/v1")), QStringLiteral("qwen-max")));
    EndpointConfig official;
    official.id = kOfficialChannelId;
    official.name = QStringLiteral("Pendraleth 官方");
    official.baseUrl = server.base(QStringLiteral("/v1"));
    official.apiKey = QStringLiteral("tok-1");
    official.modelId = QStringLiteral("o1");
    eps.upsertChannelEndpoint(official);
    select(QStringLiteral("deepseek"), QStringLiteral("deepseek-chat"));
  }
  ~LabelRig() { OfficialModelCatalogCache::instance().resetForTest(); }
  void select(const QString& provider, const QString& model) {
    auto& eps = channels->settings();
    eps.setActiveProvider(provider);
    eps.setModelFor(provider, model);
    QCoreApplication::processEvents();
  }
  static void nameOfficial(const QString& id, const QString& name) {
    ServerModelLists lists;
    ServerModel m;
    m.id = id;
    m.displayName = name;
    lists.official.models = {m};
    OfficialModelCatalogCache::instance().updateFromLists(lists);
  }
};

}  // namespace

// Read from the shown texts only: every change must reach them by itself.
TEST(ActiveModelLabel, NameAndWindowFollowTheSelectionAndTheCatalogue) {
  LabelRig t;
  ActiveModelLabel label(*t.rig.registry, *t.rig.settings);
  auto* window = byKey<QLabel>(&label, QStringLiteral("active-model-window"));
  ASSERT_TRUE(window);
  const PresetModel preset = *ModelCatalog::instance().findPresetModel(QStringLiteral("deepseek-chat"), QStringLiteral("deepseek"));
  ASSERT_FALSE(preset.displayName.isEmpty());
  struct Case {
    QString provider, model, name, window;
  };
  const std::vector<Case> cases{
      // A catalogue model: its display name and its window.
      {QStringLiteral("deepseek"), QStringLiteral("deepseek-chat"), preset.displayName, formatContextWindow(preset.contextWindow)},
      // A model the catalogue does not hold for that provider: the id alone.
      {QStringLiteral("custom-2"), QStringLiteral("qwen-max"), QStringLiteral("qwen-max"), QString()},
      {QStringLiteral("deepseek"), QStringLiteral("not-in-catalogue"), QStringLiteral("not-in-catalogue"), QString()},
      // An official model before its name is known.
      {kOfficialChannelId, QStringLiteral("o1"), QStringLiteral("o1"), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider.toStdString() + " " + c.model.toStdString());
    t.select(c.provider, c.model);
    EXPECT_EQ(label.name(), c.name);
    EXPECT_EQ(label.window(), c.window);
    EXPECT_EQ(!window->isHidden(), !c.window.isEmpty());
    EXPECT_EQ(activeModelName(*t.rig.registry), c.name);
  }
  EXPECT_EQ(formatContextWindow(preset.contextWindow), QStringLiteral("65K"));
  // The official name arrives with the catalogue, and the row redraws.
  LabelRig::nameOfficial(QStringLiteral("o1"), QStringLiteral("官方一号"));
  EXPECT_EQ(label.name(), QStringLiteral("官方一号"));
  EXPECT_TRUE(label.window().isEmpty());
  EXPECT_TRUE(label.toolTip().contains(QStringLiteral("官方一号")));
  // An official model the catalogue gave no name for shows its id.
  t.select(kOfficialChannelId, QStringLiteral("o2"));
  EXPECT_EQ(label.name(), QStringLiteral("o2"));
}

// On the chapter page the row sits in the tool strip, before the word count,
// and follows a switch while the chapter is open.
TEST(ActiveModelLabel, OnTheChapterPageToolStrip) {
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      SCOPED_TRACE(std::to_string(width) + (dark ? " dark" : " light"));
      LabelRig t(dark, width);
      StoreWorld world;
      const QString root = world.novel(QStringLiteral("长夜"));
      const QString path = root + QStringLiteral("/章节内容/第1章.md");
      writeAt(path, QStringLiteral("# 第1章\n\n雨下得很急，青石板路上积起了一层薄薄的水光。").toUtf8());
      ChapterEditorInputs in;
      in.documents = &world.s().documents;
      in.document.id = QStringLiteral("doc:novel-1:章节内容/第1章.md");
      in.document.title = QStringLiteral("第1章");
      in.document.filePath = path;
      in.projectId = QStringLiteral("novel-1");
      in.projectRoot = root;
      in.pendingEdits = &world.s().pendingEdits;
      ChapterPageServices services;
      LlmClientRegistry* registry = t.rig.registry.get();
      SettingsService* settings = t.rig.settings.get();
      services.modelLabel = [registry, settings](QWidget* parent) -> QWidget* {
        return new ActiveModelLabel(*registry, *settings, parent);
      };
      auto* page = new ChapterEditorPage(in, std::move(services));
      t.window->host(page);
      ASSERT_TRUE(waitUntil([&] { return page->loaded() && page->isVisible(); }));
      auto* label = page->findChild<ActiveModelLabel*>(QStringLiteral("active-model-label"));
      ASSERT_TRUE(label);
      QWidget* toolbar = byKey(page, QStringLiteral("editor-toolbar"));
      ASSERT_TRUE(toolbar);
      EXPECT_TRUE(toolbar->isAncestorOf(label));
      EXPECT_TRUE(label->isVisible());
      auto* count = byKey<QLabel>(page, QStringLiteral("editor-word-count"));
      ASSERT_TRUE(count);
      EXPECT_LT(label->mapTo(toolbar, QPoint(label->width(), 0)).x(), count->mapTo(toolbar, QPoint(0, 0)).x());
      // The whole name shows beside the count and the save button.
      auto* name = byKey<QLabel>(label, QStringLiteral("active-model-name"));
      EXPECT_GE(name->width(), name->sizeHint().width());
      const QString suffix = QStringLiteral("-%1-%2").arg(width).arg(dark ? "dark" : "light");
      EXPECT_TRUE(t.window->shoot(QStringLiteral("chapter-model-label") + suffix, QStringLiteral("models2")));
      t.select(QStringLiteral("custom-2"), QStringLiteral("qwen-max"));
      EXPECT_EQ(label->name(), QStringLiteral("qwen-max"));
      LabelRig::nameOfficial(QStringLiteral("o1"), QStringLiteral("官方一号"));
      t.select(kOfficialChannelId, QStringLiteral("o1"));
      EXPECT_EQ(label->name(), QStringLiteral("官方一号"));
      EXPECT_TRUE(t.window->shoot(QStringLiteral("chapter-model-label-official") + suffix, QStringLiteral("models2")));
      delete page;
      QCoreApplication::processEvents();
    }
  }
}

// A fresh home chooses no model: the row beside the robot and the menu's
// header say so in Chinese, never the provider's id ("free").
TEST(ActiveModelLabel, WithNoModelChosenTheRowAndTheMenuSaySoInChinese) {
  ChannelsRig t;
  ASSERT_TRUE(t.rig.registry->activeModelId().isEmpty());
  ActiveModelLabel label(*t.rig.registry, *t.rig.settings);
  auto* name = byKey<QLabel>(&label, QStringLiteral("active-model-name"));
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), QStringLiteral("未选择模型"));
  EXPECT_TRUE(label.window().isEmpty());
  EXPECT_TRUE(label.toolTip().contains(QStringLiteral("设置 → AI 提供商 → 自定义接入"))) << label.toolTip().toStdString();
  auto* menu = new ModelMenuDialog(*t.channels, std::nullopt);
  t.window->host(menu);
  EXPECT_EQ(byKey<QLabel>(menu, QStringLiteral("model-menu-current"))->text(), QStringLiteral("当前：未选择模型"));
}
