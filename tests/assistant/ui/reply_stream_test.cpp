// A streamed reply is shown in pieces cut where Markdown blocks end: an
// update touches the last piece only, the bubble stays the same widget, and
// the settled answer is parsed as Markdown once, never again by a later
// update of the same reply.
#include "ui_shots.h"
#include "assistant/ui/reply_text.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/ui/theme_controller.h"
#include "panel_rig.h"
#include "themed_panel_window.h"
#include "qt_wait.h"
#include "shell/ui/markdown_view.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextList>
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
      {"no cut before a list item", a + QStringLiteral("\n\n- ") + a, {}},
      {"no cut before a numbered item", a + QStringLiteral("\n\n12. ") + a, {}},
      {"no cut before what may still become an item", a + QStringLiteral("\n\n12"), {}},
      {"a number that is not an item", a + QStringLiteral("\n\n12\n"), {12}},
      {"no cut before a rule", a + QStringLiteral("\n\n---\n\n") + a, {17}},
      {"no cut before what may still become a rule", a + QStringLiteral("\n\n--"), {}},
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

namespace {

// Every kind of block an answer holds, some of them long: lists (loose,
// nested, numbered) that a cut must not split, quotes, fenced code with
// blank lines, a table, a rule, and inline marks.
QString richAnswer(int sections) {
  QString s;
  for (int i = 0; i < sections; ++i) {
    s += QStringLiteral("## 第%1节 风起\n\n").arg(i + 1);
    s += QString(150, u'雨') + QStringLiteral("**灯还亮着**，*她没回头*，`玉佩`在[这里](https://example.com/%1)。\n\n").arg(i);
    s += QStringLiteral("1. 伏笔") + QString(120, u'甲') + QStringLiteral("\n\n2. 冲突") + QString(120, u'乙') +
         QStringLiteral("\n\n3. 转折\n   - 细节一\n   - 细节二\n\n");
    s += QStringLiteral("- 人物：林舟\n- 地点：城门\n\n");
    s += QStringLiteral("> 她说：“别回头。”\n> ") + QString(80, u'风') + QStringLiteral("\n\n");
    if (i % 3 == 1) s += QStringLiteral("```\n第一行\n\n第三行\n```\n\n");
    if (i % 4 == 2) s += QStringLiteral("| 人物 | 身份 |\n|---|---|\n| 林舟 | 捕快 |\n\n");
    if (i % 5 == 3) s += QStringLiteral("---\n\n");
    s += QString(200, u'夜') + QStringLiteral("。\n\n");
  }
  return s;
}

// What a document shows, block by block: the text, the block's format (but
// the index of its list, which differs between documents), the list's style
// and the item's number, and each run of text with its format.
QStringList blocksOf(QTextDocument* d) {
  QStringList out;
  for (QTextBlock b = d->begin(); b.isValid(); b = b.next()) {
    QTextBlockFormat f = b.blockFormat();
    f.clearProperty(QTextFormat::ObjectIndex);
    QString line = b.text() + u'|';
    const auto props = f.properties();
    for (auto it = props.cbegin(); it != props.cend(); ++it)
      line += QString::number(it.key(), 16) + u'=' + it.value().toString() + u',';
    if (QTextList* list = b.textList())
      line += QStringLiteral("|list %1 %2 %3").arg(list->format().style()).arg(list->format().indent()).arg(list->itemNumber(b));
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment fr = it.fragment();
      line += QStringLiteral("|[") + fr.text() + u' ';
      const auto chars = fr.charFormat().properties();
      for (auto c = chars.cbegin(); c != chars.cend(); ++c)
        line += QString::number(c.key(), 16) + u'=' + c.value().toString() + u';';
      line += u']';
    }
    out << line;
  }
  return out;
}

// The same blocks, told by the first that differs (a whole answer printed
// would drown the report).
void expectSameBlocks(const QStringList& got, const QStringList& want) {
  EXPECT_EQ(got.size(), want.size());
  for (int i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (got[i] != want[i]) {
      ADD_FAILURE() << "block " << i << ": " << got[i].left(120).toStdString() << " / " << want[i].left(120).toStdString();
      return;
    }
  }
}

}  // namespace

// The settled answer made while it streamed shows what one Markdown view of
// the whole answer shows, block by block, and settling lays out only the
// last piece: the view that takes the plain pieces' place already held the
// others.
TEST(ReplyPieces, TheSettledAnswerMadeWhileStreamingIsTheWholeAnswersMarkdown) {
  QWidget host;
  host.resize(520, 800);
  auto* column = new QVBoxLayout(&host);
  auto* text = new ReplyText(column, &host, {}, QStringLiteral("ai-reply-markdown"), false);
  host.show();
  const QString answer = richAnswer(24);
  ASSERT_GT(answer.size(), 12000);
  for (qsizetype n = 37; n < answer.size(); n += 97) {
    text->setText(answer.left(n), true);
    // Nothing of the view made out of sight is drawn within the bubble.
    if (QWidget* ready = host.findChild<QWidget*>(QStringLiteral("ai-reply-markdown-ready"))) {
      ASSERT_FALSE(host.rect().intersects(ready->geometry())) << n;
    }
  }
  text->setText(answer, true);
  const int pieces = text->pieceCount();
  ASSERT_GT(pieces, 3);
  // Every closed piece is in the settled view already.
  QPointer<MarkdownView> ready = host.findChild<MarkdownView*>(QStringLiteral("ai-reply-markdown-ready"));
  ASSERT_TRUE(ready);
  MarkdownView closed(&host);
  closed.setReadingStyle(true);  // as a reply reads
  closed.setMarkdownText(answer.left(replyPieceEnds(answer, ReplyText::kReadyPieceSize).last()));
  EXPECT_EQ(ready->document()->toPlainText(), closed.document()->toPlainText());
  // No piece begins with a list item.
  const QRegularExpression listItem(QStringLiteral("^([-*+]|\\d+[.)])( |\n)"));
  for (const qsizetype size : {ReplyText::kPieceSize, ReplyText::kReadyPieceSize})
    for (const qsizetype end : replyPieceEnds(answer, size))
      EXPECT_FALSE(listItem.match(answer.mid(end, 12)).hasMatch()) << answer.mid(end, 12).toStdString();
  text->setText(answer, false);
  ASSERT_TRUE(text->finished());
  ASSERT_EQ(text->pieceCount(), 1);
  auto* settled = qobject_cast<MarkdownView*>(text->pieceWidget(0));
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled, ready.data());
  EXPECT_EQ(settled->objectName(), QStringLiteral("ai-reply-markdown"));
  EXPECT_EQ(host.findChildren<QLabel*>().size(), 0);
  EXPECT_EQ(host.findChild<QWidget*>(QStringLiteral("ai-reply-markdown-ready")), nullptr);

  MarkdownView whole(&host);
  whole.setReadingStyle(true);
  whole.setMarkdownText(answer);
  expectSameBlocks(blocksOf(settled->document()), blocksOf(whole.document()));
  EXPECT_EQ(settled->document()->toPlainText(), whole.document()->toPlainText());
  // In the layout, where the pieces were, at its full height.
  QCoreApplication::processEvents();
  EXPECT_EQ(column->indexOf(settled), 0);
  EXPECT_GE(settled->x(), 0);
  EXPECT_EQ(settled->height(), settled->heightForWidth(settled->width()));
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

// An agent's answer streams into the step list and shows only once settled:
// the bubble makes its settled view meanwhile, out of sight, and settling
// puts that view in place, showing what a view of the whole answer shows.
TEST(ReplyPieces, AnAnswerStreamedIntoTheStepsIsMadeWhileItStreams) {
  PanelRig rig({.withNovel = false});
  rig.thread().messages << ThreadMessage::user(QStringLiteral("写长一点"));
  ThreadMessage reply;
  reply.pending = true;
  reply.working = false;
  TimelineStep stream;
  stream.kind = QStringLiteral("stream");
  reply.toolSteps << stream;
  rig.thread().messages << reply;
  rig.thread().running = true;
  rig.panel->session().notifyChanged();
  rig.settle();
  QPointer<QWidget> item = rig.find<QWidget>("ai-message-1");
  ASSERT_TRUE(item);
  const QString answer = richAnswer(16);
  for (qsizetype n = 300; n < answer.size(); n += 900) {
    rig.thread().messages.last().toolSteps.last().text = answer.left(n);
    rig.panel->session().notifyChanged();
    rig.settle();
    ASSERT_EQ(rig.find<QWidget>("ai-message-1"), item.data()) << n;
    // Nothing of the answer shows while it streams.
    EXPECT_FALSE(item->findChild<QWidget*>(QStringLiteral("ai-reply-markdown"))) << n;
    EXPECT_FALSE(item->findChild<QWidget*>(QStringLiteral("ai-reply-live-text"))) << n;
  }
  rig.thread().messages.last().toolSteps.last().text = answer;
  rig.panel->session().notifyChanged();
  rig.settle();
  QPointer<MarkdownView> ready = item->findChild<MarkdownView*>(QStringLiteral("ai-reply-markdown-ready"));
  ASSERT_TRUE(ready);
  auto* text = item->findChild<ReplyText*>();
  ASSERT_TRUE(text);
  EXPECT_GT(ready->document()->characterCount(), answer.size() / 2);
  EXPECT_FALSE(ready->geometry().intersects(ready->parentWidget()->rect()));
  QScrollBar* bar = rig.find<QScrollArea>("ai-message-list")->verticalScrollBar();
  EXPECT_EQ(bar->maximum(), 0) << "the thread scrolls before the answer shows";
  const int laidOut = ready->widthsLaidOut();

  // The final step brings the answer while the turn still runs (its last
  // steps): the settled view shows it, not live pieces of the whole answer
  // that every later update would lay out again.
  ThreadMessage& settled = rig.thread().messages.last();
  settled.content = answer;
  settled.toolSteps.last().kind = QStringLiteral("final");
  for (const QString& later : {QStringLiteral("收尾中"), QStringLiteral("收尾中…")}) {
    TimelineStep running;
    running.kind = QStringLiteral("running");
    running.text = later;
    if (settled.toolSteps.last().kind == running.kind) settled.toolSteps.last() = running;
    else settled.toolSteps << running;
    rig.panel->session().notifyChanged();
    rig.settle();
    ASSERT_EQ(rig.find<QWidget>("ai-message-1"), item.data());
    EXPECT_FALSE(item->findChild<QWidget*>(QStringLiteral("ai-reply-live-text")));
    EXPECT_EQ(item->findChild<MarkdownView*>(QStringLiteral("ai-reply-markdown")), ready.data());
  }
  settled.pending = false;
  rig.thread().running = false;
  rig.panel->session().notifyChanged();
  rig.settle();
  ASSERT_EQ(rig.find<QWidget>("ai-message-1"), item.data());
  auto* shown = item->findChild<MarkdownView*>(QStringLiteral("ai-reply-markdown"));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown, ready.data());
  EXPECT_TRUE(text->finished());
  MarkdownView whole;
  whole.resize(shown->width(), 100);  // the reply's width, and with it its style
  whole.setReadingStyle(true);
  whole.setMarkdownText(answer);
  expectSameBlocks(blocksOf(shown->document()), blocksOf(whole.document()));
  EXPECT_TRUE(shown->isVisibleTo(item));
  EXPECT_TRUE(shown->parentWidget()->rect().contains(shown->geometry().topLeft() + QPoint(1, 1)));
  // Settling lays out only the last piece: neither the bubble's frame nor
  // the thread's bar, now that the thread scrolls, asks the whole answer
  // at another width.
  EXPECT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return bar->maximum() > 0;
  }));
  EXPECT_EQ(shown->widthsLaidOut(), laidOut);
}

// A long reply streaming and settled, at both widths, light and dark (for
// the lead to look at; the checks are above).
TEST(ReplyPieces, PicturesOfALongReply) {
  const QString dir = pnd::test::testBuildFolder() + QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      PanelRig rig({.withNovel = false});
      pnd::test::ThemedPanelWindow themed(rig, dark ? ThemeMode::dark : ThemeMode::light,
                                          QSize(width, width == 1024 ? 700 : 900), width == 1024 ? 420 : 560);
      QWidget& window = themed.window;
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
    }
  }
}
