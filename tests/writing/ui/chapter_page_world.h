#pragma once
// One chapter page on a real document service in a themed host, with the
// small helpers the chapter page tests share.
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "manuscript_rig.h"
#include "page_support.h"
#include "projects/workspace/project_files_signal.h"
#include "shell/ui/theme_controller.h"
#include "store_world.h"
#include "writing/ui/chapter_editor_page.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QTextCursor>
#include <QVBoxLayout>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace pnd::test {

using namespace std::chrono_literals;


// How many pixels of the picture are within a small distance of `colour`
// (anti-aliased text and icons blend at their edges).
inline int pixelsNear(const QImage& image, QRgb colour) {
  int n = 0;
  const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb p = rgb.pixel(x, y);
      if (qAlpha(p) > 200 && std::abs(qRed(p) - qRed(colour)) < 24 && std::abs(qGreen(p) - qGreen(colour)) < 24 &&
          std::abs(qBlue(p) - qBlue(colour)) < 24)
        ++n;
    }
  return n;
}

inline QString longChapter() {
  QStringList paragraphs{QStringLiteral("# 第一章 雨夜来客")};
  const QStringList lines{
      QStringLiteral("　　雨下得很急，青石板路上积起了一层薄薄的水光。林晚撑着伞站在客栈门口，看着远处的灯火一盏一盏熄灭。"),
      QStringLiteral("　　“掌柜的，还有空房吗？”门外传来一个沙哑的声音。来人披着蓑衣，斗笠压得很低，看不清面容。"),
      QStringLiteral("　　掌柜抬起头，目光在那人腰间的长剑上停了一瞬，随即堆起笑容：“有，有，客官里边请。”"),
      QStringLiteral("　　林晚没有回头。她听见那人的脚步声从身边经过，带着一股若有若无的药草味，像是从很远的山里来。"),
  };
  for (int i = 0; i < 60; ++i) paragraphs << lines[i % lines.size()];
  return paragraphs.join(QStringLiteral("\n\n"));
}

// Key presses carrying Chinese text, as an input method delivers them.
inline void typeText(QWidget* target, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(target, &release);
  }
}

// A themed host, a real document service and a page on one chapter.
struct PageWorld {
  test::StoreWorld world;
  EndpointList registry;
  SettingsService settings{&registry, nullptr};
  QWidget host;
  AppThemeController* theme = nullptr;
  ProjectFilesSignal files;
  QString root = world.novel(QStringLiteral("长夜"));
  QString path = root + QStringLiteral("/章节内容/第1章.md");
  std::unique_ptr<test::ManuscriptRig> rig;
  ChapterEditorPage* page = nullptr;
  QStringList notices;

  explicit PageWorld(const QString& text = QStringLiteral("# 第1章\n\n原来的正文"), ChapterPageServices extra = {}) {
    runTask(settings.load(world.dataFolder + QStringLiteral("/settings.json")));
    settings.setThemeMode(ThemeMode::light);
    theme = new AppThemeController(&settings, &host);
    theme->setSystemDarkProvider([] { return false; });
    theme->setTarget(&host);
    theme->refresh();
    writeAt(path, text.toUtf8());
    build(std::move(extra));
  }
  ~PageWorld() { dropPage(); }
  void dropPage() { test::closeChapterPage(page); }
  void build(ChapterPageServices extra = {}) {
    dropPage();
    extra.filesSignal = &files;
    ChapterEditorInputs in;
    in.documents = &world.s().documents;
    in.document.id = QStringLiteral("doc:novel-1:章节内容/第1章.md");
    in.document.title = QStringLiteral("第1章");
    in.document.filePath = path;
    in.projectId = QStringLiteral("novel-1");
    in.projectRoot = root;
    in.pendingEdits = &world.s().pendingEdits;
    page = new ChapterEditorPage(in, std::move(extra), &host);
    page->setNoticeSink([this](const QString& t) { notices << t; });
    if (!host.layout()) new QVBoxLayout(&host);
    host.layout()->setContentsMargins(0, 0, 0, 0);
    host.layout()->addWidget(page);
    host.resize(1024, 720);
    host.show();
    // A page added to a host already on screen is shown by a queued call;
    // notices only reach the sink while the page is shown.
    EXPECT_TRUE(waitUntil([&] { return page->loaded() && page->isVisible(); }));
    page->setAutosaveDelay(1h);
  }
  // The page over the program's owner of open chapters, whose landing the
  // review and the assistant write through.
  void buildShared(ChapterPageServices extra = {}) {
    if (!rig) rig = std::make_unique<test::ManuscriptRig>(&world.s().documents, world.s().files, &files);
    extra.chapters = &rig->chapters;
    build(std::move(extra));
  }
  MutationResult<QString> land(const QString& text, const QString& reason = QStringLiteral("AI 改动确认前")) {
    return runTask(rig->land()({root, QStringLiteral("章节内容/第1章.md"), text, reason, std::nullopt, std::nullopt}));
  }
  QString status() const { return page->findChild<QLabel*>(QStringLiteral("editor-save-state"))->text(); }
  QString counter() const { return page->findChild<QLabel*>(QStringLiteral("editor-search-count"))->text(); }
  QWidget* child(const char* key) const { return page->findChild<QWidget*>(QString::fromLatin1(key)); }
  QString docText() const { return page->textArea()->toPlainText(); }
  void caretTo(int position) {
    QTextCursor c = page->textArea()->textCursor();
    c.setPosition(position);
    page->textArea()->setTextCursor(c);
  }
};


}  // namespace pnd::test
