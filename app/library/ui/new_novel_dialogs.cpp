/*
 * Builds two dialogs for starting a novel: one asks how to begin, the other presents a prompt to
 * paste into the AI assistant. Both are coroutines that pass a content builder to showAppDialog
 * and wait for the dialog to close. In the chooser, a choice closes the dialog with an integer
 * that is turned back into NewNovelChoice, and closing without a value yields nullopt. The prompt
 * dialog returns nothing; its copy button fills the clipboard and leaves the dialog open. The
 * helpers above them build the pills, wide buttons, numbered steps and tinted boxes.
 */
#include "library/ui/new_novel_dialogs.h"

#include "library/ui/shelf_dialogs.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/workspace/window_frame.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {
namespace {

constexpr int kNoticeMs = 5000;

// A small pill: the text in a theme colour on a light tint of it.
QLabel* pill(const QString& text, QRgb colour, const QString& key, QWidget* parent) {
  auto* badge = new QLabel(text, parent);
  badge->setObjectName(key);
  badge->setTextFormat(Qt::PlainText);
  // Text and background come from the same colour, the background at 0.14 alpha, so the pill
  // follows whichever theme colour it is given.
  badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 1px 8px; font-size: 11px; }")
                           .arg(cssColor(colour), cssColor(withAlpha(colour, 0.14))));
  return badge;
}

// A pill on a button filled with `fill`: solid in the colour that reads on
// the fill, its text dark or light against that (a tint of the fill would
// put light text on light gold).
QLabel* pillOnFill(const QString& text, QRgb fill, const QString& key, QWidget* parent) {
  auto* badge = new QLabel(text, parent);
  badge->setObjectName(key);
  badge->setTextFormat(Qt::PlainText);
  // The contrast function is applied in a chain: first to the button's fill to get the pill's
  // background, then to that background to get the text colour. Using the fill both times would
  // make text and background identical.
  const QRgb background = contrastingTextColor(fill);
  badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 1px 8px; font-size: 11px; }")
                           .arg(cssColor(contrastingTextColor(background)), cssColor(background)));
  return badge;
}

// A full-width choice: icon, label, optional pill.
QPushButton* choiceButton(Glyph glyph, const QString& label, const QString& key, bool primary, QLabel* badge,
                          QWidget* parent) {
  // The label, icon and pill are child widgets in a layout on the button, because a QPushButton by
  // itself draws just one icon and one text and has no room for a separate pill.
  const AppPalette pal = AppPalette::of(parent);
  auto* button = new QPushButton(parent);
  button->setObjectName(key);
  button->setMinimumHeight(44);
  if (primary) button->setProperty("pndRole", QStringLiteral("primary"));
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(14, 6, 14, 6);
  row->setSpacing(8);
  auto* icon = new QLabel(button);
  // A primary button is drawn on the accent colour, so its icon and text take the contrasting
  // colour; on the others the icon itself carries the accent.
  icon->setPixmap(glyphIcon(glyph, qcolor(primary ? contrastingTextColor(pal.accent) : pal.accent), 16).pixmap(16, 16));
  // Without this the child label would receive the mouse press over its area instead of the
  // button. The text and the pill are set the same way for the same reason.
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(icon);
  auto* text = new QLabel(label, button);
  text->setTextFormat(Qt::PlainText);
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  if (primary) text->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(contrastingTextColor(pal.accent))));
  row->addWidget(text);
  if (badge) {
    // The pill arrives with the caller's parent; from here the button owns it and deletes it.
    badge->setParent(button);
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(badge);
  }
  row->addStretch(1);
  return button;
}

QWidget* numberedStep(int n, const QString& text, QWidget* parent) {
  const AppPalette pal = AppPalette::of(parent);
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* dot = new QLabel(QString::number(n), line);
  dot->setFixedSize(20, 20);
  dot->setAlignment(Qt::AlignCenter);
  // A radius of 10 on the fixed 20 by 20 label turns the square into a circle.
  dot->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 10px; font-weight: bold; font-size: 11pt; }")
                         .arg(cssColor(pal.accent)));
  // Top alignment keeps the number beside the first line when the text wraps.
  row->addWidget(dot, 0, Qt::AlignTop);
  auto* label = plainText(text, line);
  label->setWordWrap(true);
  row->addWidget(label, 1);
  return line;
}

// The text goes through emphasisLabel, so callers may mark emphasis with ** pairs as the prompt
// dialog does. An empty key leaves the box without an object name.
QWidget* tintedBox(const QString& markupText, const QString& key, QWidget* parent) {
  const AppPalette pal = AppPalette::of(parent);
  auto* box = new QFrame(parent);
  if (!key.isEmpty()) box->setObjectName(key);
  box->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: 8px; }").arg(cssColor(withAlpha(pal.accent, 0.08))));
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(12, 10, 12, 10);
  auto* label = emphasisLabel(markupText, box);
  label->setWordWrap(true);
  col->addWidget(label);
  return box;
}

}  // namespace

// Yields the chosen way to start, or nullopt when the dialog closes without a value, as the cancel
// and title-row close buttons do. Callers must treat nullopt as "do nothing", not as a default
// choice.
QCoro::Task<std::optional<NewNovelChoice>> showNewNovelStartChooser(QWidget* context, bool worldCardReady) {
  auto asking = showAppDialog<int>(
      [worldCardReady](AppDialog& d) -> QWidget* {
        const AppPalette pal = AppPalette::of(&d);
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("new-novel-choice"));
        box->setFixedWidth(440);
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 18, 20, 16);
        col->setSpacing(12);
        col->addLayout(dialogTitleRow(Glyph::book, QStringLiteral("新建小说"), QStringLiteral("new-novel-choice-close"), box,
                                      [&d] { d.close(); }));
        // dialogTitleRow hands back a layout, so its close button is looked up by the object name
        // passed just above; the two strings must stay equal. If no such button is found, the
        // tooltip is skipped.
        if (auto* close = box->findChild<QToolButton*>(QStringLiteral("new-novel-choice-close"))) close->setToolTip(QStringLiteral("取消"));
        auto* line = plainText(QStringLiteral("挑一种开局方式，之后随时可以再改设定。"), box, "secondary");
        line->setWordWrap(true);
        col->addWidget(line);
        // Makes a click handler for one choice. The handler keeps a reference to the dialog and
        // its own copy of the choice, not of this local helper, which is gone by the time a button
        // is clicked. The dialog is also the connections' context, so they end with it.
        auto answer = [&d](NewNovelChoice c) { return [&d, c] { d.close(QVariant(static_cast<int>(c))); }; };
        auto* chat = choiceButton(Glyph::sparkle, QStringLiteral("与AI交互创建新小说"), QStringLiteral("new-novel-choice-chat"), true,
                                  pillOnFill(QStringLiteral("新人推荐"), pal.accent, QStringLiteral("new-novel-choice-recommend"), box), box);
        QObject::connect(chat, &QPushButton::clicked, &d, answer(NewNovelChoice::byChat));
        col->addWidget(chat);
        auto* settings = choiceButton(Glyph::note, QStringLiteral("填写设定让AI创建新小说"), QStringLiteral("new-novel-choice-settings"),
                                      false, nullptr, box);
        QObject::connect(settings, &QPushButton::clicked, &d, answer(NewNovelChoice::bySettings));
        col->addWidget(settings);
        auto* world = choiceButton(Glyph::simulator, QStringLiteral("从世界卡开始人生模拟"), QStringLiteral("new-novel-choice-world-card"),
                                   false, pill(QStringLiteral("新人强推"), pal.alert, QStringLiteral("new-novel-choice-world-hot"), box), box);
        // When world cards are not ready no click handler is connected, so this button cannot
        // return byWorldCard; markNotReady gets the text giving the reason.
        if (worldCardReady) QObject::connect(world, &QPushButton::clicked, &d, answer(NewNovelChoice::byWorldCard));
        else markNotReady(world, QString::fromUtf16(kWorldCardNotReady));
        col->addWidget(world);
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        auto* cancel = new QPushButton(QStringLiteral("取消"), box);
        cancel->setObjectName(QStringLiteral("new-novel-choice-cancel"));
        cancel->setFlat(true);
        QObject::connect(cancel, &QPushButton::clicked, &d, [&d] { d.close(); });
        actions->addWidget(cancel);
        col->addLayout(actions);
        return box;
      },
      context, true);
  const std::optional<int> picked = co_await std::move(asking);
  // The optional must be tested before the cast, since an absent answer has no enum value. The
  // cast mirrors the one in the answer helper, so both ends must keep using int.
  if (!picked) co_return std::nullopt;
  co_return static_cast<NewNovelChoice>(*picked);
}

// The strings are taken by value and copied again into the builder, because the coroutine and the
// click handlers can outlive the caller's arguments.
QCoro::Task<void> showKickoffPromptDialog(QWidget* context, QString title, QString prompt, QString note) {
  auto showing = showAppDialog<int>(
      [title, prompt, note](AppDialog& d) -> QWidget* {
        const AppPalette pal = AppPalette::of(&d);
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("novel-kickoff-dialog"));
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 18, 20, 16);
        col->setSpacing(12);
        col->addLayout(dialogTitleRow(Glyph::sparkle, QStringLiteral("下一步：把这段提示词交给 AI 助手"),
                                      QStringLiteral("novel-kickoff-close"), box, [&d] { d.close(); }));
        auto* scroll = new QScrollArea(box);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* content = new QWidget(scroll);
        // The content is fixed at 620 px and the scroll area is at least 640 px wide, which leaves
        // 20 px for a vertical scroll bar without forcing a horizontal one.
        content->setFixedWidth(620);
        auto* c = new QVBoxLayout(content);
        c->setContentsMargins(0, 0, 0, 0);
        c->setSpacing(10);
        auto* intro = plainText(QStringLiteral("《") + title + QStringLiteral("》已经建好了，下面是给 AI 的开局指令。"), content);
        intro->setWordWrap(true);
        c->addWidget(intro);
        c->addWidget(numberedStep(1, QStringLiteral("点下面的「复制提示词」。"), content));
        c->addWidget(numberedStep(2, QStringLiteral("确认「AI 助手」已经打开（不同设备的入口位置不一样，找到「AI 助手」就行）。"), content));
        c->addWidget(numberedStep(3, QStringLiteral("把提示词粘贴到 AI 助手的输入框里，然后发送。"), content));
        c->addWidget(tintedBox(QStringLiteral("这段提示词**可以改**：想加风格要求（比如\"多写对话、少写景\"）、想删掉不喜欢的部分，直接在输入框里改就行。你填的资料有限，剩下的细节 AI 会边写边跟你确认。"),
                               QString(), content));
        c->addWidget(plainText(QStringLiteral("提示词预览（也可以手动全选复制）"), content, "secondary"));
        auto* preview = new QPlainTextEdit(content);
        preview->setObjectName(QStringLiteral("novel-kickoff-preview"));
        preview->setReadOnly(true);
        preview->setPlainText(prompt);
        // A long prompt scrolls inside the preview instead of pushing the rest of the dialog down.
        preview->setMaximumHeight(240);
        preview->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; }").arg(cssColor(pal.border)));
        c->addWidget(preview);
        // An empty note adds no box at all, rather than an empty tinted one.
        if (!note.isEmpty()) c->addWidget(tintedBox(note, QStringLiteral("novel-kickoff-editable-hint"), content));
        scroll->setWidget(content);
        scroll->setMinimumWidth(640);
        // Measured after the last widget is added, because an earlier size hint would miss part of
        // the content. Content 400 px high gives a minimum of 400; content 700 px high is held to
        // 560 and scrolls.
        scroll->setMinimumHeight(std::min(560, content->sizeHint().height()));
        col->addWidget(scroll, 1);
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        auto* later = new QPushButton(QStringLiteral("先不用，关闭"), box);
        later->setObjectName(QStringLiteral("novel-kickoff-later"));
        later->setFlat(true);
        QObject::connect(later, &QPushButton::clicked, &d, [&d] { d.close(); });
        actions->addWidget(later);
        auto* copy = new QPushButton(QStringLiteral("复制提示词"), box);
        copy->setObjectName(QStringLiteral("novel-kickoff-copy"));
        copy->setProperty("pndRole", QStringLiteral("primary"));
        copy->setIcon(glyphIcon(Glyph::note, qcolor(contrastingTextColor(pal.accent)), 14));
        auto* snack = new SnackBar(box);
        QPointer<QWidget> view(box);
        // Copies the captured prompt itself instead of reading the preview back. The handler does
        // not close the dialog, so the notice can be seen and the prompt copied again. The raw
        // snack pointer is used only while the box still exists.
        QObject::connect(copy, &QPushButton::clicked, box, [prompt, snack, view] {
          QApplication::clipboard()->setText(prompt);
          if (view) snack->show(QStringLiteral("提示词已复制 —— 粘贴到 AI 助手的输入框里再发送"), kNoticeMs);
        });
        actions->addWidget(copy);
        col->addLayout(actions);
        return box;
      },
      context, false);
  // The result is dropped on purpose: the buttons close the dialog without a value, so waiting
  // just tells the caller that it has ended.
  co_await std::move(showing);
}

}  // namespace pnd
