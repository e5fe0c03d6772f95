// The export wizard sent to the works folder, the novel's own parent: the
// run is refused with its line on the page and the novel keeps every byte.
// With the pictures of that line.
#include "transfer/ui/export_wizard.h"

#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/ui/theme_controller.h"
#include "store_world.h"
#include "ui_shots.h"

#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace pnd {
namespace {

// Drives the export wizard through a refused run four times, light and dark at widths 1024 and
// 1440, each pass with its own novel, settings and window. Selection, target and step are set
// before the start; the error label then marks the end of the run, after which the chapter is
// compared and the page pictured.
TEST(ExportRefusal, TheWorksFolderAsTargetIsRefusedOnThePageAndTheNovelStaysAsItWas) {
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      test::StoreWorld w;
      const QString folder = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"),
                                         {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
      const QByteArray chapter = test::readAt(folder + QStringLiteral("/章节内容/第1章.md"));
      EndpointList registry;
      SettingsService settings(&registry, nullptr);
      test::runTask(settings.load(w.home.root() + QStringLiteral("/settings.json")));
      settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      // Declared before the theme controller that targets it, so it is destroyed after it; the
      // wizard, its child, goes with it.
      QWidget top;
      AppThemeController theme(&settings);
      theme.setSystemDarkProvider([] { return false; });
      theme.setTarget(&top);
      theme.refresh();
      auto* layout = new QVBoxLayout(&top);
      top.resize(width, 800);
      ExportWizardInputs in;
      in.novelTitle = QStringLiteral("长夜");
      in.novelFolder = folder;
      auto* wizard = new ExportWizard(std::move(in), &top);
      layout->addWidget(wizard);
      top.show();
      wizard->setSelection({QStringLiteral("章节内容/第1章.md"), QStringLiteral("章节内容/第2章.md")});
      // An export folder named after the novel would land here on the novel's own folder.
      wizard->setTargetFolder(w.worksRoot);
      wizard->goToStep(3);
      wizard->startExport();
      // Fatal on timeout, because the next check dereferences the label.
      ASSERT_TRUE(test::waitUntil([] { return test::shown<QLabel>(QStringLiteral("export-error-text")) != nullptr; }));
      EXPECT_EQ(test::shown<QLabel>(QStringLiteral("export-error-text"))->text(),
                QStringLiteral("导出失败：导出会写进「长夜」这个文件夹，它就是这本小说自己：请换一个文件夹（比如桌面或新建一个「导出」文件夹）"));
      EXPECT_EQ(test::readAt(folder + QStringLiteral("/章节内容/第1章.md")), chapter);
      // Equal bytes alone would not reveal a rewrite with the same text; a backup beside the
      // chapter would.
      EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/章节内容/第1章.md.bak")));
      // The condition never holds, so the full 200 passes before the picture.
      test::waitUntil([] { return false; }, 200);
      EXPECT_TRUE(top.grab().save(test::screenshotFolder(QStringLiteral("transfer")) +
                                  QStringLiteral("/export-into-novel-refused-%1-%2.png").arg(width).arg(dark ? "dark" : "light")));
    }
  }
}

}  // namespace
}  // namespace pnd
