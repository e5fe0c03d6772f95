/*
 * Fills a scroll area with a title block and action buttons, and replaces the whole content when
 * its shape or colours change instead of editing it in place. The constructor, resizeEvent() and
 * the rebuild_ timer all end in build(), which takes the layout from compact_ and tier_ and the
 * set of buttons from hasOpenNovel_. Buttons come from button(), which lists them in buttons_ so
 * that setRunning() can switch them without a rebuild. Clicks end in send_ or in a function of
 * hooks_.
 */
#include "assistant/ui/welcome_view.h"

#include "shell/app_palette.h"
#include "shell/ui/theme_controller.h"
#include "shell/ui/controls.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

namespace pnd {

namespace {
const QString kWelcomeNotReady = QStringLiteral("这一版还没接上这项功能，暂时不能用。");

// A small pill after the button's label.
void addBadge(QPushButton* button, QRgb titleColor, const QString& text, const QString& key, QRgb color, QRgb fill) {
  // The label moves from the button into a child QLabel, because a QPushButton paints its own text
  // as one run and could not set a pill beside it. The button's text is empty afterwards.
  const QString label = button->text();
  button->setText(QString());
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(16, 6, 16, 6);
  row->setSpacing(6);
  row->addStretch(1);
  QLabel* title = plainLabel(label, button);
  // Without this the labels would take the mouse presses and the button beneath would not be
  // clicked.
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  title->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(cssColor(titleColor)));
  row->addWidget(title);
  QLabel* badge = plainLabel(text, button);
  badge->setObjectName(key);
  badge->setAttribute(Qt::WA_TransparentForMouseEvents);
  badge->setProperty("pndSize", QStringLiteral("11"));
  badge->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:8px;padding:0 6px;")
                           .arg(cssColor(color), cssColor(fill)));
  row->addWidget(badge);
  row->addStretch(1);
  // A push button's own size hint ignores a layout placed inside it, so the row's size is imposed
  // as a minimum. The height only grows: the 36 set by button() stays when the row is lower.
  button->setMinimumHeight(std::max(button->minimumHeight(), row->sizeHint().height()));
  button->setMinimumWidth(row->sizeHint().width());
}

}  // namespace

// `hooks` is kept as a plain pointer and read in every build(), so it must be non-null and outlive
// the view. `send` is called unchecked, so it must be callable when a novel is open.
WelcomeView::WelcomeView(std::function<void(QString)> send, const AssistantPanelHooks* hooks, bool hasOpenNovel,
                         QWidget* parent)
    : QScrollArea(parent), send_(std::move(send)), hooks_(hooks), hasOpenNovel_(hasOpenNovel) {
  setObjectName(QStringLiteral("ai-welcome"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  viewport()->setAutoFillBackground(false);
  // The type selector keeps the transparent background off the buttons and labels inside, which
  // would inherit a bare rule.
  setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  build();
  // Its buttons carry the palette's colours: a theme switch makes them anew.
  // Not at once: the style change arrives while the application polishes
  // every widget again, the old buttons among them.
  rebuild_.setSingleShot(true);
  // Zero delay runs build() on the next pass of the event loop; several starts before then
  // collapse into one rebuild.
  rebuild_.setInterval(0);
  connect(&rebuild_, &QTimer::timeout, this, [this] { build(); });
  // The first notice is swallowed because build() has just run with the current palette. The
  // lambda is mutable so that its own copy of the flag survives between calls.
  bool first = true;
  followTheme(this, [this, first]() mutable {
    if (!first) rebuild_.start();
    first = false;
  });
}

void WelcomeView::setRunning(bool running) {
  running_ = running;
  // A button whose hook is missing stays disabled when the run ends; pndAvailable remembers that
  // from its creation.
  for (QPushButton* b : buttons_) b->setEnabled(!running && b->property("pndAvailable").toBool());
}

void WelcomeView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  const int h = event->size().height();
  // With no novel open, a height of 149 gives tier 0, 150 gives 1 and 280 gives 2. With a novel
  // open, 149 gives 1, so the row is never used. As tier_ starts at -1, the first resize always
  // rebuilds.
  const int tier = !hasOpenNovel_ && h < 150 ? 0 : h < 280 ? 1 : 2;
  if (tier != tier_) {
    tier_ = tier;
    compact_ = tier == 0;
    build();
  }
}

QPushButton* WelcomeView::button(const QString& key, const QString& icon, const QString& label,
                                 std::function<void()> run, bool available, QWidget* parent) {
  auto* b = new QPushButton((compact_ || icon.isEmpty() ? QString() : icon + u' ') + label, parent);
  if (!key.isEmpty()) b->setObjectName(key);
  b->setProperty("pndAvailable", available);
  // Taking running_ into account here keeps a rebuild in the middle of a run from bringing back
  // clickable buttons.
  b->setEnabled(available && !running_);
  b->setCursor(Qt::PointingHandCursor);
  b->setMinimumHeight(36);
  if (!available) b->setToolTip(kWelcomeNotReady);
  connect(b, &QPushButton::clicked, this, [run] {
    if (run) run();
  });
  buttons_.append(b);
  return b;
}

void WelcomeView::build() {
  // Cleared first because the old buttons die with the old content in setWidget() below; a pointer
  // left here would dangle in setRunning().
  buttons_.clear();
  const AppPalette p = AppPalette::of(this);
  // Made where it shows (moving it there would style it all again).
  auto* content = new QWidget(viewport());
  content->setAutoFillBackground(false);
  QBoxLayout* box = compact_ ? static_cast<QBoxLayout*>(new QHBoxLayout(content)) : new QVBoxLayout(content);
  box->setContentsMargins(24, 16, 24, 16);
  box->setSpacing(compact_ ? 8 : 10);
  if (!compact_) {
    box->addStretch(1);
    // Also true for the initial tier of -1, so the constructor's build shows the icon.
    if (tier_ != 1) {
      auto* icon = new QLabel(QStringLiteral("✦"), content);
      icon->setAlignment(Qt::AlignCenter);
      icon->setStyleSheet(QStringLiteral("color:%1;font-size:34px;").arg(cssColor(p.accent)));
      box->addWidget(icon);
    }
    QLabel* title = plainLabel(QStringLiteral("Pendraleth - AI创作助手"), content);
    title->setObjectName(QStringLiteral("ai-empty-title"));
    title->setAlignment(Qt::AlignCenter);
    setTextRole(title, "titleMedium");
    box->addWidget(title);
  }
  QLabel* subtitle = plainLabel(QStringLiteral("对AI发起指令，书写你的故事"), content);
  subtitle->setAlignment(Qt::AlignCenter);
  subtitle->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(p.textSecondary)));
  box->addWidget(subtitle);
  if (!compact_) box->addSpacing(8);
  const QString filled = QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:10px;padding:8px 16px;}"
                                        "QPushButton:disabled{background:%3;}")
                             .arg(cssColor(p.accent), cssColor(contrastingTextColor(p.accent)),
                                  cssColor(withAlpha(p.accent, 0.35)));
  // Captures the local palette by reference, so it may only be used inside build().
  auto outlined = [&p](QRgb tint) {
    return QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:10px;padding:8px 16px;}"
                          "QPushButton:disabled{color:%4;}")
        .arg(cssColor(tint), cssColor(p.textPrimary), cssColor(p.border), cssColor(p.textTertiary));
  };
  if (!hasOpenNovel_) {
    // The hook is copied into the button and its presence decides availability, both at build
    // time. A hook set later shows only after the next build().
    QPushButton* chat = button(QStringLiteral("ai-create-novel-by-chat-btn"), QStringLiteral("✦"),
                               QStringLiteral("与AI交互创建新小说"),
                               hooks_->createChatFirstNovel, bool(hooks_->createChatFirstNovel), content);
    chat->setStyleSheet(filled);
    addBadge(chat, contrastingTextColor(p.accent), QStringLiteral("新人推荐"), QStringLiteral("ai-create-novel-recommend"), contrastingTextColor(p.accent),
             withAlpha(contrastingTextColor(p.accent), 0.14));
    box->addWidget(chat);
    QPushButton* form = button(QStringLiteral("ai-create-novel-btn"), QStringLiteral("✎"), QStringLiteral("填写设定让AI创建新小说"),
                               hooks_->createNovelFromTemplate, bool(hooks_->createNovelFromTemplate), content);
    form->setStyleSheet(outlined(withAlpha(p.accent, 0.06)));
    box->addWidget(form);
    QPushButton* world = button(QStringLiteral("ai-create-novel-world-card-btn"), QStringLiteral("◎"),
                                QStringLiteral("从世界卡开始人生模拟"), hooks_->showWorldPanel,
                                bool(hooks_->showWorldPanel), content);
    world->setStyleSheet(outlined(withAlpha(p.alert, 0.10)));
    addBadge(world, p.textPrimary, QStringLiteral("新人强推"), QStringLiteral("ai-create-novel-world-hot"), p.alert, withAlpha(p.alert, 0.16));
    box->addWidget(world);
  } else {
    // A local copy lets the click handler own the function instead of reaching through the view.
    auto send = send_;
    QPushButton* ask = button({}, QStringLiteral("☰"), QStringLiteral("让 AI 先问我几个关键问题"),
                              [send] { send(QStringLiteral("请先用提问工具向我提问，确认本章目标、冲突和开场，再开始写作。")); },
                              true, content);
    ask->setObjectName(QStringLiteral("ai-ask-questions-first"));
    ask->setStyleSheet(outlined(0x00000000));
    box->addWidget(ask);
    // Unlike the creation hooks, this one is looked up through the pointer at click time, and it
    // receives the view as its argument.
    const AssistantPanelHooks* hooks = hooks_;
    QWidget* self = this;
    QPushButton* next = button(QStringLiteral("ai-write-next-chapter"), QStringLiteral("✍"), QStringLiteral("让 AI 直接写下一章"),
                               [hooks, self] { hooks->continueNextChapter(self); }, bool(hooks_->continueNextChapter),
                               content);
    next->setStyleSheet(outlined(0x00000000));
    box->addWidget(next);
  }
  box->addStretch(1);
  // QScrollArea takes ownership of the new content and deletes the previous one, along with its
  // buttons, at once.
  setWidget(content);
}

}  // namespace pnd
