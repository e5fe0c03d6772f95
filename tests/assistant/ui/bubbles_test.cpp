// The bubbles' pure rules and their widgets: safe Markdown, the failure
// tail, the context figure, the step rows, the question controls and a
// reply of one megabyte.
#include "shell/ui/markdown_view.h"
#include "assistant/ui/live_step_list.h"
#include "assistant/ui/message_bubbles.h"
#include "assistant/ui/welcome_view.h"
#include "qt_wait.h"


#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// Checks what a reader would see of Markdown, failure lines, live steps, questions and replies,
// first through the plain functions and then through built widgets. render() reduces a document to
// its links, images and text, while QuestionHost builds one question item and records the answers
// it sends back through BubbleActions. Widgets are looked up by object name, so those names are
// part of what the tests hold fixed. The bubble context only points at the actions, so both have
// to live as long as the item is in use.
struct Rendered {
  QStringList anchors;
  int images = 0;
  QString text;
};

// Links and images are character formats on fragments and do not show in the plain text, so each
// fragment of each block is visited. A link made of several fragments would be listed once for
// each.
Rendered render(const QString& markdown) {
  SafeTextDocument doc;
  setSafeMarkdown(&doc, markdown);
  Rendered r;
  r.text = doc.toPlainText();
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      // Two separate checks, because an image inside a link is both.
      if (f.isImageFormat()) ++r.images;
      if (f.isAnchor()) r.anchors << f.anchorHref();
    }
  return r;
}

}  // namespace

TEST(SafeMarkdown, NothingLoadsOrRuns) {
  struct Case {
    const char* markdown;
    QStringList anchors;
    const char* shows;  // a piece of text that must be visible
  };
  // Images, remote or local, turn into text beginning "[图片：". Raw HTML stays visible as typed. Of
  // the links only the https one keeps its target; javascript, file and data links keep just their
  // label, hence the empty anchor lists.
  const QList<Case> cases{
      {"![远程图](https://example.com/a.png)", {}, "[图片："},
      {"![本地图](file:///etc/passwd)", {}, "[图片："},
      {"<img src=\"https://example.com/x.png\">", {}, "<img"},
      {"<script>alert(1)</script> 正文", {}, "<script>"},
      {"<b>粗</b>", {}, "<b>"},
      {"[点我](javascript:alert(1))", {}, "点我"},
      {"[本地](file:///home/a.md)", {}, "本地"},
      {"[数据](data:text/html,hi)", {}, "数据"},
      {"[网页](https://example.com/page)", {"https://example.com/page"}, "网页"},
      {"# 第一章\n\n**加粗** 与 `<i>代码</i>`", {}, "<i>代码</i>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    const Rendered r = render(QString::fromUtf8(c.markdown));
    EXPECT_EQ(r.images, 0);
    EXPECT_EQ(r.anchors, c.anchors);
    EXPECT_TRUE(r.text.contains(QString::fromUtf8(c.shows))) << r.text.toStdString();
  }
  // The document never hands out a resource, whatever is asked.
  SafeTextDocument doc;
  // Asks the document directly, as text layout does for an image; an invalid value means there is
  // nothing to draw.
  EXPECT_FALSE(doc.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("file:///etc/hostname"))).isValid());
}

TEST(MarkdownView, LinksDoNotOpen) {
  MarkdownView view;
  // Off, a click does not make the browser load the target in place of the reply.
  EXPECT_FALSE(view.openLinks());
  EXPECT_FALSE(view.openExternalLinks());
  // Without this flag the mouse does not activate links at all.
  EXPECT_FALSE(view.textInteractionFlags() & Qt::LinksAccessibleByMouse);
}

TEST(ReplyFailure, LinesAndSplit) {
  // The failure words count only at the start of a line; here they stand in the middle of the
  // second.
  EXPECT_FALSE(failureLineIndex(QStringLiteral("正常\n中间有这一步没做完：不算")));
  // Line numbers start at 0, and leading spaces before the failure words are ignored.
  EXPECT_EQ(failureLineIndex(QStringLiteral("第一行\n  这次回复中断了：超时")), 1);
  // The tail runs from the failure line to the end, details included; the newline between the
  // parts belongs to neither.
  const auto [head, tail] = splitFailureTail(QStringLiteral("第一行\n这次回复中断了：超时\n细节"));
  EXPECT_EQ(head, QStringLiteral("第一行"));
  EXPECT_EQ(tail, QStringLiteral("这次回复中断了：超时\n细节"));
  EXPECT_EQ(splitFailureTail(QStringLiteral("没事")).second, QString());
}

TEST(ReplyFailure, ContextFigures) {
  // 12345 / 1000 is 12.345, shown with one decimal. A first member of false puts 约 in front.
  EXPECT_EQ(formatContextLength({true, 12345}), QStringLiteral("12.3K"));
  EXPECT_EQ(formatContextLength({false, 150400}), QStringLiteral("约 150K"));
  EXPECT_EQ(formatContextLength({true, 0}), QStringLiteral("0.0K"));
}

TEST(LiveSteps, RowTexts) {
  const MicroTime now = MicroTime::fromMillis(100000);
  auto step = [](const char* kind, const QString& text) {
    TimelineStep s;
    s.kind = QString::fromLatin1(kind);
    s.text = text;
    return s;
  };
  // Exactly 80 characters still fit. One more drops the first character and adds an ellipsis, so
  // the newest text stays in view.
  const QString s80(80, u'字');
  EXPECT_EQ(liveStepRowText(step("stream", s80), now), QStringLiteral("正在写：") + s80);
  EXPECT_EQ(liveStepRowText(step("stream", QStringLiteral("起") + s80), now), QStringLiteral("正在写：…") + s80);
  // Trailing newlines are removed before counting: 82 characters, but no ellipsis.
  EXPECT_EQ(liveStepRowText(step("stream", s80 + QStringLiteral("\n\n")), now), QStringLiteral("正在写：") + s80);
  // Thinking text has a longer limit, 140: of 141 characters the first is cut.
  const QString s141(141, u'想');
  EXPECT_EQ(liveStepRowText(step("stream_thinking", s141), now), QStringLiteral("深度思考：…") + s141.mid(1));
  TimelineStep running = step("running", QStringLiteral("读取 第1章.md"));
  EXPECT_EQ(liveStepRowText(running, now), QStringLiteral("读取 第1章.md"));
  // 100000 - 93500 is 6500 ms, shown as 6 whole seconds. The same step without a start time,
  // above, shows no elapsed time.
  running.startedAt = MicroTime::fromMillis(93500);
  EXPECT_EQ(liveStepRowText(running, now), QStringLiteral("读取 第1章.md（已 6 秒）"));
  // The signature changes when only the last text grows.
  QList<TimelineStep> steps{step("stream", QStringLiteral("一"))};
  const QString before = liveStepSignature(steps);
  steps[0].text += QStringLiteral("二");
  // Kind and number of steps are unchanged here, so a signature made of those alone would miss
  // text that is still streaming in.
  EXPECT_NE(liveStepSignature(steps), before);
}

TEST(LiveSteps, SpinnersOnlyWhileLive) {
  QList<TimelineStep> steps;
  // One step of each of four kinds; only two of them get a spinner while the list is live.
  for (const char* kind : {"tool", "running", "stream", "error"}) {
    TimelineStep s;
    s.kind = QString::fromLatin1(kind);
    s.text = QStringLiteral("步骤");
    steps << s;
  }
  LiveStepList list;
  list.setSteps(steps, true);
  EXPECT_EQ(list.findChildren<QLabel*>(QStringLiteral("ai-step-spinner")).size(), 2);
  list.setSteps(steps, false);
  EXPECT_EQ(list.rowCount(), 4);
  // No event loop runs after the second setSteps, so the old spinners must already be gone from
  // the child tree; a deferred delete alone would still leave them to be found.
  EXPECT_EQ(list.findChildren<QLabel*>(QStringLiteral("ai-step-spinner")).size(), 0);
}

// The last model call's text arrives as a thinking step and again as the
// final step; the bubble shows it as the answer, so the list keeps only the
// final step's short end mark. A thinking step of other text stays.
TEST(LiveSteps, TheFinalAnswerIsNotRepeatedInTheList) {
  const auto step = [](const char* kind, const QString& text) {
    TimelineStep s;
    s.kind = QString::fromLatin1(kind);
    s.text = text;
    return s;
  };
  const QString answer = QStringLiteral("改好了，等你确认。");
  // The repeated thinking step ends in a newline the final step lacks, so the comparison has to
  // ignore outer whitespace.
  const QList<TimelineStep> steps{step("thinking", QStringLiteral("先读第一章")), step("tool", QStringLiteral("读取 第1章.md")),
                                  step("thinking", answer + QStringLiteral("\n")), step("final", answer)};
  const QList<TimelineStep> shown = shownLiveSteps(steps);
  // Four steps become three: the repeat at index 2 is dropped and the final step moves into its
  // place.
  ASSERT_EQ(shown.size(), 3);
  EXPECT_EQ(shown[0].text, QStringLiteral("先读第一章"));
  EXPECT_EQ(shown[2].kind, QStringLiteral("final"));
  EXPECT_EQ(liveStepRowText(shown[2], MicroTime::now()), QStringLiteral("写完了，回答在下面"));
  LiveStepList list;
  list.setSteps(steps, false);
  EXPECT_EQ(list.rowCount(), 3);
  for (QLabel* l : list.findChildren<QLabel*>(QStringLiteral("ai-step-text"))) EXPECT_FALSE(l->text().contains(answer));
}

namespace {

// Holds a question item together with all it points to. The answer callback captures `this` and
// the context points at a member, so an instance must stay where it was built.
struct QuestionHost {
  QuestionHost(QStringList options, bool answered = false) {
    m.isQuestion = true;
    m.question = QStringLiteral("主角叫什么？");
    m.options = std::move(options);
    m.answered = answered;
    actions.answer = [this](int i, QString t) { answers << qMakePair(i, t); };
    ctx.actions = &actions;
    // 3 is the message's index in the thread, and it comes back as the first half of each recorded
    // answer.
    item = buildMessageItem(m, 3, ctx, &host);
    host.show();
  }
  // Null when no such widget exists, which lets the tests check absence as well as presence.
  template <typename T>
  T* find(const char* key) {
    return host.findChild<T*>(QString::fromLatin1(key));
  }
  QWidget host;
  ThreadMessage m;
  BubbleActions actions;
  BubbleContext ctx;
  // Built with `host` as its parent, which also deletes it.
  QWidget* item;
  QList<QPair<int, QString>> answers;
};

}  // namespace

TEST(QuestionBubble, OptionsCustomAnswerAndSkip) {
  QuestionHost q({QStringLiteral("林舟"), QStringLiteral("沈烈")});
  EXPECT_TRUE(q.find<QPushButton>("ai-question-custom"));
  EXPECT_TRUE(q.find<QPushButton>("ai-question-skip"));
  // The reply box does not exist until the custom button is clicked.
  EXPECT_FALSE(q.find<QWidget>("ai-question-reply-box"));
  // Button numbers start at 0, so this one sends the second option. The message is not marked
  // answered and the item is not rebuilt, so the later clicks still count.
  q.find<QPushButton>("ai-question-option-1")->click();
  q.find<QPushButton>("ai-question-custom")->click();
  ASSERT_TRUE(q.find<QWidget>("ai-question-reply-box"));
  EXPECT_FALSE(q.find<QPushButton>("ai-question-reply-skip"));  // the chip row has it
  auto* field = q.find<QLineEdit>("ai-question-reply-field");
  // Only blanks: the send button reports nothing, which is why three answers are expected and not
  // four.
  field->setText(QStringLiteral("   "));
  q.find<QPushButton>("ai-question-reply-send")->click();
  field->setText(QStringLiteral("  叶青  "));
  // Return sends like the button, and the text arrives without its outer spaces.
  QTest::keyClick(field, Qt::Key_Return);
  q.find<QPushButton>("ai-question-skip")->click();
  const QList<QPair<int, QString>> expected{{3, QStringLiteral("沈烈")}, {3, QStringLiteral("叶青")}, {3, QStringLiteral("跳过")}};
  EXPECT_EQ(q.answers, expected);
}

TEST(QuestionBubble, WithoutOptionsAndAfterTheAnswer) {
  QuestionHost bare({});
  // With no options to choose from, the box is open from the start and carries its own skip
  // button.
  EXPECT_TRUE(bare.find<QWidget>("ai-question-reply-box"));
  EXPECT_TRUE(bare.find<QPushButton>("ai-question-reply-skip"));
  bare.find<QPushButton>("ai-question-reply-skip")->click();
  // value(0) gives an empty pair if nothing was recorded, so a missing answer fails the comparison
  // and does not crash.
  EXPECT_EQ(bare.answers.value(0).second, QStringLiteral("跳过"));

  // An answered question keeps its options on view but loses the custom button.
  QuestionHost done({QStringLiteral("林舟")}, true);
  EXPECT_FALSE(done.find<QPushButton>("ai-question-custom"));
  ASSERT_TRUE(done.find<QPushButton>("ai-question-option-0"));
  done.find<QPushButton>("ai-question-option-0")->click();  // muted and inert
  EXPECT_TRUE(done.answers.isEmpty());
}

TEST(ReplyBubble, StreamingSettledFailedAndHuge) {
  QWidget host;
  BubbleActions actions;
  BubbleContext ctx;
  ctx.actions = &actions;
  ThreadMessage m;
  m.pending = true;
  m.working = true;
  // The progress label needs the running thread as well as the message's own flags; the next block
  // clears only this one.
  ctx.threadRunning = true;
  {
    QWidget* item = buildMessageItem(m, 1, ctx, &host);
    auto* progress = item->findChild<QLabel*>(QStringLiteral("ai-reply-progress"));
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->text().contains(QStringLiteral("思考中…")));
    EXPECT_FALSE(item->findChild<QWidget*>(QStringLiteral("ai-context-length")));
    delete item;
  }
  // A pending reply of a thread no longer running is drawn settled.
  ctx.threadRunning = false;
  // The second line is a failure line, so the bubble takes its error form and shows the failure in
  // a widget of its own, with the copy and save buttons present.
  m.content = QStringLiteral("前半段\n这次回复中断了：连接断开");
  {
    QWidget* item = buildMessageItem(m, 1, ctx, &host);
    EXPECT_TRUE(item->findChild<QWidget*>(QStringLiteral("ai-message-bubble-error")));
    EXPECT_TRUE(item->findChild<QWidget*>(QStringLiteral("ai-reply-failure")));
    EXPECT_TRUE(item->findChild<QWidget*>(QStringLiteral("ai-action-复制")));
    EXPECT_TRUE(item->findChild<QWidget*>(QStringLiteral("ai-action-单独保存为文档")));
    delete item;
  }
  // One megabyte of Markdown settles into one view.
  m.pending = false;
  // size() counts UTF-16 units, so the loop stops just past 1,048,576 of them. Each heading is
  // numbered with the length so far, which makes them all different.
  QString huge;
  while (huge.size() < 1024 * 1024) huge += QStringLiteral("## 第%1节\n雨夜里，他推开那扇门，**灯**还亮着。\n\n").arg(huge.size());
  m.content = huge;
  ctx.context = {true, 12345};
  QWidget* item = buildMessageItem(m, 1, ctx, &host);
  auto* view = item->findChild<MarkdownView*>(QStringLiteral("ai-reply-markdown"));
  ASSERT_TRUE(view);
  // The source has "**灯**还亮着"; finding it without the asterisks shows that the Markdown was parsed
  // and not shown raw.
  EXPECT_TRUE(view->document()->toPlainText().contains(QStringLiteral("灯还亮着")));
  EXPECT_EQ(item->findChild<QLabel*>(QStringLiteral("ai-context-length"))->text(), QStringLiteral("当前上下文总长度 12.3K"));
}

TEST(WelcomeView, TheLayoutFollowsTheHeight) {
  // Declared before the view, which is given its address and so must be destroyed first.
  AssistantPanelHooks hooks;
  struct Case {
    bool novel;
    int height;
    bool row;
  };
  // Without a novel, 120 pixels give the one-row layout and 400 the column. With a novel the
  // column stays even at 120.
  for (const Case c : {Case{false, 120, true}, Case{false, 400, false}, Case{true, 120, false}}) {
    SCOPED_TRACE(c.height);
    WelcomeView view([](QString) {}, &hooks, c.novel);
    view.resize(420, c.height);
    view.show();
    // Lets the resize and show events arrive before the layout is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(view.compactRow(), c.row);
    // The title stands only in the column.
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("ai-empty-title")) != nullptr, !c.row);
    // Checked in each case, so the buttons of both layouts are covered.
    view.setRunning(true);
    for (QPushButton* b : view.findChildren<QPushButton*>()) EXPECT_FALSE(b->isEnabled());
  }
}
