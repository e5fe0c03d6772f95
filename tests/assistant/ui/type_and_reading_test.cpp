// The chat's own type and the reading style of the assistant's replies:
// "聊天字体" scales the panel's bubbles, composer and labels live, and a
// reply's quotes, code and tables read in the program's Markdown style.
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "panel_rig.h"
#include "ui_shots.h"
#include "shell/app_palette.h"
#include "assistant/ui/conversation_overlay.h"
#include "shell/ui/markdown_view.h"
#include "shell/ui/theme_controller.h"
#include "shell/workspace/workspace_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QLabel>
#include <QTextBlock>
#include <QTextLayout>
#include <cmath>
#include <QTextTable>

using namespace pnd;
using namespace pnd::test;

namespace {

// Both an input and a search key: userLabel() finds the bubble by this exact text.
const QString kChatUserText = QStringLiteral("雨夜那段再紧一点。");
// Holds one quote, one code block and one table. The tests find the reply by "改好了" and its code
// block by "删去", so those words must stay, each in its place.
const QString kChatReply = QStringLiteral(
    "改好了，要点如下：\n\n> 门外忽然传来三声急促的敲门声。\n\n```\n删去：天气的重复描写\n```\n\n"
    "| 段落 | 改动 |\n|---|---|\n| 第一段 | 删掉重复 |\n| 第二段 | 敲门声提前 |\n");

// A panel with one finished exchange, in the theme of real settings.
struct ChatTypeRig {
  // The order of the members matters: the settings load from a folder in the rig's world and keep
  // the registry's address, and the theme points at both the settings and the rig's host. Declared
  // last, the theme is destroyed first, while all of these still exist.
  PanelRig rig;
  EndpointList registry;
  SettingsService settings{&registry, nullptr};
  std::unique_ptr<AppThemeController> theme;

  explicit ChatTypeRig(bool dark = false) {
    runTask(settings.load(rig.world.home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    theme = std::make_unique<AppThemeController>(&settings);
    // A fixed answer keeps the dark mode of the machine that runs the tests out of the result.
    theme->setSystemDarkProvider([] { return false; });
    theme->setTarget(&rig.host);
    theme->refresh();
    rig.thread().messages << ThreadMessage::user(kChatUserText);
    ThreadMessage reply;
    reply.content = kChatReply;
    reply.contextTokens = 2048;
    rig.thread().messages << reply;
    // The messages were written straight into the thread, so the session has to be told before the
    // panel can be expected to show them.
    rig.panel->session().notifyChanged();
    rig.settle();
  }
  // Searches afresh on each call, because a theme switch makes the bubbles anew and a kept pointer
  // would go stale. Returns null while no visible view holds the reply, so a caller that polls
  // must allow for that.
  MarkdownView* reply() const {
    for (MarkdownView* v : rig.panel->findChildren<MarkdownView*>())
      if (v->isVisible() && v->toPlainText().contains(QStringLiteral("改好了"))) return v;
    return nullptr;
  }
  QLabel* userLabel() const {
    for (QLabel* l : rig.panel->findChildren<QLabel*>())
      if (l->isVisible() && l->text() == kChatUserText) return l;
    return nullptr;
  }
};

// QFontInfo tells the pixel size of the font really used, also where the font was set in points
// and QFont::pixelSize() would give -1. A missing widget gives 0, which the checks on sizes then
// catch.
int pixelsOf(const QWidget* w) { return w ? QFontInfo(w->font()).pixelSize() : 0; }

// Sizes in pixels at one moment; 0 means that the part was not found or not laid out.
struct ChatSizes {
  int reply = 0, user = 0, composer = 0, context = 0;
  // The code block's text as laid out.
  int code = 0;
  // A compact reply's table text (0 when the reply reads wide).
  int table = 0;
};

ChatSizes chatSizesOf(ChatTypeRig& r) {
  r.rig.settle();
  ChatSizes s;
  if (MarkdownView* v = r.reply()) {
    s.reply = QFontInfo(v->document()->defaultFont()).pixelSize();
    // The code's size is measured from its laid-out line, ascent plus descent, so it is a line
    // height and not a font size: 14.5 and 4.0 give 19. Without the check on lineCount() a block
    // not yet laid out would be asked for a line it lacks.
    for (QTextBlock b = v->document()->begin(); b.isValid(); b = b.next())
      if (b.text().contains(QStringLiteral("删去")) && b.layout()->lineCount() > 0)
        s.code = int(std::lround(b.layout()->lineAt(0).ascent() + b.layout()->lineAt(0).descent()));
    // Row 1 is the first below the header. A format without the pixel size property gives 0.
    for (QTextFrame* f : v->document()->rootFrame()->childFrames())
      if (auto* t = qobject_cast<QTextTable*>(f); t && v->readsCompact())
        s.table = t->cellAt(1, 0).firstCursorPosition().charFormat().intProperty(QTextFormat::FontPixelSize);
  }
  s.user = pixelsOf(r.userLabel());
  s.composer = pixelsOf(r.rig.composer()->field());
  s.context = pixelsOf(r.rig.find<QLabel>(QStringLiteral("ai-context-length")));
  return s;
}

// The text of the first row of the conversation list, opened if it is not.
int conversationRowPixels(ChatTypeRig& r) {
  // The call is a toggle, so with the list already open it would close it. That lets the test
  // measure the same open list again after a change of size.
  if (!r.rig.panel->findChild<QWidget*>(QStringLiteral("ai-conversations-overlay"))) toggleConversationList(r.rig.panel);
  QLabel* title = nullptr;
  // The result of the wait is not checked here: if no row appears in time, title stays null and
  // the function returns 0. The overlay itself is not taken for a row, as
  // "ai-conversations-overlay" has an "s" where the prefix has its last hyphen.
  waitUntil([&] {
    for (QWidget* row : r.rig.panel->findChildren<QWidget*>())
      if (row->objectName().startsWith(QStringLiteral("ai-conversation-")) && row->isVisible())
        if ((title = row->findChild<QLabel*>())) return true;
    return false;
  });
  return pixelsOf(title);
}

void closeConversationList(ChatTypeRig& r) {
  if (r.rig.panel->findChild<QWidget*>(QStringLiteral("ai-conversations-overlay"))) toggleConversationList(r.rig.panel);
  // Carries out deletions that are still posted, so that a later findChild() can't come upon an
  // overlay that is closed but not yet gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

// Measures every part at the default size, at 22, at 11 and at 16 again, on one panel that lives
// through all the changes, so a size that is only set when a widget is made would show.
TEST(AssistantChatType, TheChatFontSizeScalesTheWholePanelLive) {
  ChatTypeRig r;
  EXPECT_DOUBLE_EQ(chatTextScale(r.settings.appearance()), 1.0);
  const ChatSizes plain = chatSizesOf(r);
  const int plainRow = conversationRowPixels(r);
  closeConversationList(r);
  // A 0 here is a part that was not found, and the comparisons below would mean nothing. The
  // table's size also needs the reply to read compact at the rig's starting width.
  for (const int px : {plain.reply, plain.user, plain.composer, plain.context, plain.table, plain.code, plainRow}) ASSERT_GT(px, 0);

  // As the workspace does when the appearance page changes "聊天字体".
  const auto scaleTo = [&r](double size) {
    // Changes a copy: the stored appearance keeps its size, and only the scale set on the host
    // differs.
    AppearanceSettings a = r.settings.appearance();
    a.chatFontSize = size;
    setChatTextScale(&r.rig.host, chatTextScale(a));
  };
  scaleTo(22);
  const ChatSizes large = chatSizesOf(r);
  // The bubbles are made anew at a theme switch, and a new exchange gets
  // bubbles of its own: both in the chat's size too.
  r.settings.setThemeMode(ThemeMode::dark);
  ASSERT_TRUE(waitUntil([&] { return r.theme->isDark(); }));
  r.rig.thread().messages << ThreadMessage::user(QStringLiteral("再来一段。"));
  r.rig.panel->session().notifyChanged();
  const ChatSizes remade = chatSizesOf(r);
  int newUser = 0;
  // userLabel() knows the first message only, so the new one is searched for by its own text. If
  // it is missing, newUser stays 0 and differs from large.user below.
  for (QLabel* l : r.rig.panel->findChildren<QLabel*>())
    if (l->isVisible() && l->text() == QStringLiteral("再来一段。")) newUser = pixelsOf(l);
  const int largeRow = conversationRowPixels(r);
  // The list open while the size changes follows too.
  scaleTo(11);
  // The list is still open from the measurement before, so this reads rows that were on screen
  // when the size changed.
  const int littleRow = conversationRowPixels(r);
  closeConversationList(r);
  const ChatSizes little = chatSizesOf(r);

  // A missing part gives 0.0, which fails the check against 2.0 instead of dividing by zero.
  const auto ratio = [](int a, int b) { return b > 0 ? double(a) / b : 0.0; };
  for (const auto& [what, l, s, p] :
       {std::tuple{"reply", large.reply, little.reply, plain.reply},
        std::tuple{"user", large.user, little.user, plain.user},
        std::tuple{"composer", large.composer, little.composer, plain.composer},
        std::tuple{"context", large.context, little.context, plain.context},
        std::tuple{"table", large.table, little.table, plain.table},
        std::tuple{"code", large.code, little.code, plain.code},
        std::tuple{"conversation row", largeRow, littleRow, plainRow}}) {
    SCOPED_TRACE(what);
    // 22 over 11 is 2, and the margin leaves room for whole pixels: 17 over 8 is 2.125 and passes,
    // 18 over 8 is 2.25 and is at the edge. The two checks after it make sure that the default
    // lies strictly between, which the ratio alone doesn't tell.
    EXPECT_NEAR(ratio(l, s), 2.0, 0.25) << l << " / " << s;
    EXPECT_GT(l, p);
    EXPECT_LT(s, p);
  }
  EXPECT_EQ(remade.reply, large.reply);
  EXPECT_EQ(remade.user, large.user);
  EXPECT_EQ(remade.context, large.context);
  EXPECT_EQ(newUser, large.user);
  // Back to 16: the sizes it had.
  scaleTo(16);
  const ChatSizes back = chatSizesOf(r);
  EXPECT_EQ(back.reply, plain.reply);
  EXPECT_EQ(back.user, plain.user);
  EXPECT_EQ(back.composer, plain.composer);
  EXPECT_EQ(back.context, plain.context);

  // Pictures at the largest chat size, light and then dark after a live
  // switch, at two widths.
  scaleTo(22);
  for (const bool dark : {false, true}) {
    r.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    ASSERT_TRUE(waitUntil([&] { return r.theme->isDark() == dark; }));
    for (const int width : {1024, 1440}) {
      r.rig.host.resize(width, 860);
      r.rig.settle();
      // After a resize the text wraps anew; the picture waits until each message block has the
      // height its content asks for.
      EXPECT_TRUE(waitUntil([&] {
        for (QWidget* block : r.rig.panel->findChildren<QWidget*>(QStringLiteral("ai-message-block")))
          if (block->height() != block->sizeHint().height()) return false;
        return true;
      }));
      EXPECT_GT(chatSizesOf(r).user, plain.user);
      EXPECT_TRUE(r.rig.host.grab().save(screenshotFolder(QStringLiteral("assistant")) +
                                         QStringLiteral("/chat-size-22-%1-%2.png").arg(width).arg(dark ? "dark" : "light")));
    }
  }
}

// Each pass builds its own rig in the opposite mode and switches it, so the colours checked are
// those of a live change, not of a first drawing.
TEST(AssistantReplyReading, QuotesCodeAndTablesReadInTheProgramsStyle) {
  for (const bool dark : {false, true}) {
    for (const int width : {420, 1024, 1440}) {
      SCOPED_TRACE(testing::Message() << (dark ? "dark " : "light ") << width);
      // Started in the other mode and switched while shown.
      ChatTypeRig r(!dark);
      r.rig.host.resize(width, 860);
      r.rig.settle();
      r.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      ASSERT_TRUE(waitUntil([&] { return r.theme->isDark() == dark; }));
      // The reply is drawn anew in the new colours.
      const QRgb codeNow = editorTextStyles(AppPalette::of(&r.rig.host)).codeBackground;
      // During the switch the old reply may still be there, or none at all, so each poll fetches
      // the view again and waits for the code block's background to match the new palette.
      ASSERT_TRUE(waitUntil([&] {
        const MarkdownView* v = r.reply();
        if (!v) return false;
        for (QTextBlock b = v->document()->begin(); b.isValid(); b = b.next())
          if (b.text().contains(QStringLiteral("删去"))) return b.blockFormat().background().color().rgba() == codeNow;
        return false;
      }));
      r.rig.settle();
      // Taken only after the wait above, when the view drawn in the new colours is in place.
      MarkdownView* view = r.reply();
      ASSERT_NE(view, nullptr);
      // The compact reading follows the view's own width, not the window's, and the limit is
      // exclusive: a view exactly kCompactMarkdownWidth wide reads wide. The checks on cells below
      // depend on this having settled.
      ASSERT_TRUE(waitUntil([&] { return view->width() > 0 && view->readsCompact() == (view->width() < kCompactMarkdownWidth); }));
      EXPECT_TRUE(view->readingStyle());
      const MarkdownStyle style = editorTextStyles(AppPalette::of(view));
      QTextDocument* doc = view->document();
      bool quote = false, code = false;
      for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) > 0) quote = true;
        if (b.text().contains(QStringLiteral("删去"))) {
          code = true;
          EXPECT_EQ(b.blockFormat().background().color().rgba(), style.codeBackground);
        }
      }
      EXPECT_TRUE(quote);
      EXPECT_TRUE(code);
      QTextTable* table = nullptr;
      for (QTextFrame* f : doc->rootFrame()->childFrames())
        if (auto* t = qobject_cast<QTextTable*>(f)) table = t;
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(table->format().border(), 1);
      EXPECT_EQ(table->format().borderBrush().color().rgba(), style.tableBorder);
      // The header's cells hold their text alone and side by side: after a
      // code block the first one sat a line lower than the second.
      const auto firstLineTop = [&](int row, int col) {
        const QTextTableCell c = table->cellAt(row, col);
        const QTextBlock b = doc->findBlock(c.firstPosition());
        // First and last position in the same block mean that the cell holds a single paragraph;
        // an empty one before the text would put them in two.
        EXPECT_EQ(doc->findBlock(c.lastPosition()), b) << "cell " << row << "," << col << " holds more than one line";
        EXPECT_FALSE(b.text().isEmpty());
        // The block's top in the document plus the line's offset within the block, so cells of one
        // row can be compared.
        return doc->documentLayout()->blockBoundingRect(b).top() + b.layout()->lineAt(0).y();
      };
      for (const int row : {0, 1}) EXPECT_NEAR(firstLineTop(row, 0), firstLineTop(row, 1), 0.5) << "row " << row;
      const QTextCharFormat cell = table->cellAt(1, 0).firstCursorPosition().charFormat();
      // The size of 13 holds at the default chat size, which this test leaves alone.
      if (view->readsCompact()) {
        EXPECT_EQ(cell.intProperty(QTextFormat::FontPixelSize), 13);
        EXPECT_GE(table->cellAt(0, 0).firstCursorPosition().charFormat().fontWeight(), QFont::DemiBold);
      }
      // The quote's stripe is drawn left of its text.
      for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) <= 0) continue;
        const QRectF rect = doc->documentLayout()->blockBoundingRect(b);
        // The document's y serves directly as the picture's y, which needs a view that is not
        // scrolled and a picture with one pixel to the unit. Column 1 lies within the stripe at
        // the left edge.
        const QImage shot = view->viewport()->grab().toImage();
        const QColor at = shot.pixelColor(QPoint(1, int(rect.center().y())));
        const QColor stripe = QColor::fromRgba(style.quoteStripe);
        EXPECT_GT(at.alpha(), 0);
        // Compares the hue alone, within 12 degrees, so a stripe blended lighter or darker still
        // passes. The first quoted block is enough, hence the break.
        EXPECT_NEAR(at.hue(), stripe.hue(), 12) << at.name().toStdString();
        break;
      }
      // The list has taken the remade bubbles' heights.
      EXPECT_TRUE(waitUntil([&] {
        for (QWidget* block : r.rig.panel->findChildren<QWidget*>(QStringLiteral("ai-message-block")))
          if (block->height() != block->sizeHint().height()) return false;
        return true;
      }));
      const QString dir = screenshotFolder(QStringLiteral("assistant"));
      EXPECT_TRUE(r.rig.host.grab().save(
          dir + QStringLiteral("/reply-reading-%1-%2.png").arg(width).arg(dark ? "dark" : "light")));
    }
  }
}
