// A streamed reply is shown in pieces cut where Markdown blocks end: an
// update touches the last piece only, the bubble stays the same widget, and
// the settled answer is parsed as Markdown once, never again by a later
// update of the same reply.
#include "assistant/ui/reply_text.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/ui/theme_controller.h"
#include "panel_rig.h"
#include "qt_wait.h"
#include "shell/ui/markdown_view.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Paragraphs of about 200 characters, one heading every ten.
QString longAnswer(int paragraphs) {
  QString s;
  for (int i = 0; i < paragraphs; ++i) {
    if (i % 10 == 0) s += QStringLiteral("## 第%1节\n\n").arg(i / 10 + 1);
    s += QString(190, u'雨') + QStringLiteral("**灯还亮着**。\n\n");
  }
  return s;
}

bool allMarkdown(const ReplyText* text) {
  for (int i = 0; i < text->pieceCount(); ++i)
    if (!qobject_cast<MarkdownView*>(text->pieceWidget(i))) return false;
  return true;
}

}  // namespace

TEST(ReplyPieces, CutsWhereABlockEndsAndKeepThemAsTheTextGrows) {
  struct Case {
    const char* name;
    QString text;
    QList<qsizetype> ends;
  };
  const QString a(10, u'甲');
  const QString fence = QStringLiteral("```\n") + a + QStringLiteral("\n\n") + a + QStringLiteral("\n```\n");
  const QList<Case> cases{
      {"blank line then text at the margin", a + QStringLiteral("\n\n") + a, {12}},
      {"several blank lines", a + QStringLiteral("\n\n\n") + a, {13}},
      {"text too short for a piece", QStringLiteral("一\n\n二"), {}},
      {"no cut inside a fenced block", fence + QStringLiteral("\n") + a, {qsizetype(fence.size() + 1)}},
      {"an indented continuation stays with its list item",
       QStringLiteral("- ") + a + QStringLiteral("\n\n    ") + a + QStringLiteral("\n\n") + a,
       {qsizetype(2 + 10 + 2 + 4 + 10 + 2)}},
      {"no cut before the first character after it is known", a + QStringLiteral("\n\n"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replyPieceEnds(c.text, 10), c.ends);
  }
  // The cuts of a text are the first cuts of every longer text that begins
  // with it: a streamed answer never moves a piece already shown.
  const QString answer = longAnswer(60);
  const QList<qsizetype> whole = replyPieceEnds(answer, 1000);
  ASSERT_GT(whole.size(), 5);
  for (qsizetype n = 0; n < answer.size(); n += 97) {
    const QList<qsizetype> part = replyPieceEnds(answer.left(n), 1000);
    ASSERT_LE(part.size(), whole.size());
    EXPECT_EQ(part, whole.mid(0, part.size())) << n;
  }
}

TEST(ReplyPieces, AStreamedAppendTouchesOnlyTheLastPieceAndSettlesIntoMarkdownOnce) {
  QWidget host;
  host.resize(500, 800);
  auto* column = new QVBoxLayout(&host);
  auto* text = new ReplyText(column, &host, {}, QStringLiteral("ai-reply-markdown"), false);
  host.show();
  const QString answer = longAnswer(200);
  const qsizetype half = answer.size() / 2;
  text->setText(answer.left(half), true);
  ASSERT_GT(text->pieceCount(), 3);
  QList<QPointer<QWidget>> earlier;
  for (int i = 0; i + 1 < text->pieceCount(); ++i) earlier << text->pieceWidget(i);
  // Pieces of the stream arrive: the widgets before the last stay; the
  // last piece is drawn again, and a piece that a new cut closes.
  for (qsizetype n = half + 30; n < half + 3000; n += 30) {
    const int drawn = text->piecesDrawn();
    const int pieces = text->pieceCount();
    text->setText(answer.left(n), true);
    for (int i = 0; i < earlier.size(); ++i) ASSERT_EQ(text->pieceWidget(i), earlier[i].data()) << i;
    EXPECT_EQ(text->piecesDrawn(), drawn + 1 + (text->pieceCount() - pieces)) << n;
  }
  auto* last = qobject_cast<QLabel*>(text->pieceWidget(text->pieceCount() - 1));
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->text().endsWith(QStringLiteral(" ▍")));
  // The whole answer, then settled: one Markdown view, the cursor mark gone.
  text->setText(answer, true);
  text->setText(answer, false);
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return text->finished();
  }));
  EXPECT_TRUE(allMarkdown(text));
  QString shown;
  for (int i = 0; i < text->pieceCount(); ++i)
    shown += static_cast<MarkdownView*>(text->pieceWidget(i))->document()->toPlainText();
  EXPECT_TRUE(shown.contains(QStringLiteral("灯还亮着")));
  EXPECT_FALSE(shown.contains(QStringLiteral("**")));
  EXPECT_FALSE(shown.contains(QStringLiteral("▍")));
  // The same text again (a later update of the reply) parses nothing.
  const int settled = text->piecesDrawn();
  text->setText(answer, false);
  EXPECT_EQ(text->piecesDrawn(), settled);
  // Another text starts over.
  text->setText(QStringLiteral("别的回答"), false);
  EXPECT_EQ(text->pieceCount(), 1);
}

// In the panel: the streamed updates of a reply show in the bubble drawn
// first, not in a bubble made anew, and the settled reply keeps its
// Markdown when the thread changes around it.
TEST(ReplyPieces, ThePanelShowsAStreamedReplyInItsOwnBubble) {
  PanelRig rig({.withNovel = false});
  rig.thread().messages << ThreadMessage::user(QStringLiteral("写长一点"));
  ThreadMessage reply;
  reply.pending = true;
  reply.working = false;
  rig.thread().messages << reply;
  rig.thread().running = true;
  rig.panel->session().notifyChanged();
  rig.settle();
  QPointer<QWidget> item = rig.find<QWidget>("ai-message-1");
  ASSERT_TRUE(item);
  const QString answer = longAnswer(80);
  QPointer<QWidget> firstPiece;
  for (qsizetype n = 400; n <= answer.size(); n += 700) {
    rig.thread().messages.last().content = answer.left(n);
    rig.panel->session().notifyChanged();
    rig.settle();
    ASSERT_EQ(rig.find<QWidget>("ai-message-1"), item.data()) << n;
    EXPECT_EQ(rig.panel->lastRenderedCount(), 0);
    auto* text = item->findChild<ReplyText*>();
    ASSERT_TRUE(text);
    if (!firstPiece) firstPiece = text->pieceWidget(0);
    EXPECT_EQ(text->pieceWidget(0), firstPiece.data()) << n;
  }
  // The turn ends: the same bubble settles, with its context line and
  // actions, and its pieces become Markdown.
  rig.thread().messages.last().content = answer;
  rig.thread().messages.last().pending = false;
  rig.thread().running = false;
  rig.panel->session().notifyChanged();
  rig.settle();
  ASSERT_EQ(rig.find<QWidget>("ai-message-1"), item.data());
  EXPECT_TRUE(item->findChild<QWidget*>(QStringLiteral("ai-context-length")));
  EXPECT_TRUE(item->findChild<QWidget*>(QStringLiteral("ai-action-复制")));
  auto* text = item->findChild<ReplyText*>();
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return text->finished();
  }));
  EXPECT_TRUE(allMarkdown(text));
  EXPECT_FALSE(item->findChild<QWidget*>(QStringLiteral("ai-reply-progress")));
  // A new message below changes the reply's context estimate: the figure
  // changes in place, the Markdown is not parsed again.
  const int drawn = text->piecesDrawn();
  rig.thread().messages << ThreadMessage::user(QStringLiteral("再来一段"));
  rig.panel->session().notifyChanged();
  rig.settle();
  ASSERT_EQ(rig.find<QWidget>("ai-message-1"), item.data());
  EXPECT_EQ(text->piecesDrawn(), drawn);
}

// A long reply streaming and settled, at both widths, light and dark (for
// the lead to look at; the checks are above).
TEST(ReplyPieces, PicturesOfALongReply) {
  const QString dir = qEnvironmentVariable("PND_BUILD_DIR", ".") + QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      PanelRig rig({.withNovel = false});
      EndpointList registry;
      SettingsService settings(&registry, nullptr);
      runTask(settings.load(rig.world.home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
      settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      QWidget window;
      AppThemeController theme(&settings);
      theme.setSystemDarkProvider([] { return false; });
      theme.setTarget(&window);
      theme.refresh();
      auto* row = new QHBoxLayout(&window);
      row->setContentsMargins(0, 0, 0, 0);
      auto* page = new QLabel(QStringLiteral("（章节编辑区）"), &window);
      page->setAlignment(Qt::AlignCenter);
      row->addWidget(page, 1);
      rig.panel->setParent(&window);
      rig.panel->setFixedWidth(width == 1024 ? 420 : 560);
      row->addWidget(rig.panel);
      window.resize(width, width == 1024 ? 700 : 900);
      window.show();
      rig.thread().messages << ThreadMessage::user(QStringLiteral("写长一点"));
      ThreadMessage reply;
      reply.pending = true;
      reply.content = longAnswer(40);
      rig.thread().messages << reply;
      rig.thread().running = true;
      const QString suffix = QStringLiteral("-%1-%2.png").arg(width).arg(dark ? "dark" : "light");
      const auto shoot = [&](const QString& name) {
        rig.panel->session().notifyChanged();
        rig.settle();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/panel-long-reply-") + name + suffix));
      };
      shoot(QStringLiteral("streaming"));
      rig.thread().messages.last().pending = false;
      rig.thread().running = false;
      shoot(QStringLiteral("settled"));
      rig.panel->setParent(&rig.host);  // the rig deletes it
    }
  }
}
