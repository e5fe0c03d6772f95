/*
 * Asks the user the questions that tie a world line to a novel: which existing book to bind,
 * whether to bind the open one, what to do when a binding already exists, and the title and style
 * for a new book. The four functions at the end are coroutines that build a dialog, suspend until
 * it closes and turn the answer into a typed result, with dismissal mapped to nothing chosen,
 * false or cancel. ScreenDialogs offers them behind the WorldNovelDialogs interface with a fixed
 * context widget and lister. BindNovelBody is the one stateful part, since its book list arrives
 * while its dialog is open.
 */
#include "world/ui/world_novel_dialogs.h"

#include "shell/ui/controls.h"
#include "core/error_hooks.h"
#include "core/text.h"
#include "library/ui/shelf_dialogs.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/markup_text.h"
#include "shell/ui/workspace/window_frame.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

// The key becomes the object name, which stylesheets and findChild can select on. A button is
// either marked primary through a dynamic property or made flat, not both.
QPushButton* textButton(const QString& label, const QString& key, QWidget* parent, bool filled = false) {
  auto* b = new QPushButton(label, parent);
  b->setObjectName(key);
  if (filled) b->setProperty("pndRole", QStringLiteral("primary"));
  else b->setFlat(true);
  return b;
}

// Wrapping makes the label's height depend on its width, so a caller that needs the height up
// front must fix the width first, as the setup dialog does with its 520 pixels.
QLabel* wrapped(const QString& text, QWidget* parent, const char* tone = nullptr) {
  QLabel* l = plainText(text, parent, tone);
  l->setWordWrap(true);
  return l;
}

// The picker's body: it lists the novels root when it opens and again on
// 重试, and shows loading, the rows, the empty note or the failure.
class BindNovelBody : public QWidget {
 public:
  // Builds the layout but doesn't load anything: the owner must call list() once the body exists.
  // The book reference is trimmed here because row() compares it exactly with the project ids.
  BindNovelBody(QString bookRef, QString root, WorldNovelLister lister, std::function<void(const Project&)> pick,
                QWidget* parent)
      : QWidget(parent), bookRef_(trimmed(bookRef)), root_(std::move(root)), lister_(std::move(lister)), pick_(std::move(pick)) {
    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(0, 0, 0, 0);
    col_->setSpacing(6);
    refresh();
  }

  // Runs one load from start to finish: it marks the body as loading, awaits the lister, stores
  // either the novels or the error text, and repaints. It may be called again on the same body, as
  // the retry button does. The dialog can be closed while the lister is still working, hence the
  // guard pointer taken before the first suspension.
  QCoro::Task<void> list() {
    QPointer<BindNovelBody> self(this);
    loading_ = true;
    refresh();
    // Starts out as a failure, so a body without a lister ends in the error view instead of
    // loading forever.
    MutationResult<NovelListing> listed = MutationResult<NovelListing>::failure(MutationError(QStringLiteral("小说目录读不了")));
    if (lister_) {
      auto listing = lister_(root_);
      listed = co_await std::move(listing);
    }
    // After the suspension the body may have been destroyed with its dialog. Members may be
    // touched again only once this check has passed; the local result is unaffected because it
    // lives in the coroutine frame.
    if (!self) co_return;
    loading_ = false;
    // A failure leaves novels_ as it was, so rows from an earlier successful load would stay. A
    // success replaces the list and clears the old error.
    if (const auto* e = listed.errorOrNull()) {
      error_ = QStringLiteral("读取小说目录失败：") + e->message();
    } else {
      novels_ = listed.value().novels;
      error_.clear();
    }
    refresh();
  }

 private:
  // Rebuilds the whole content from loading_, error_ and novels_, so those three must be set
  // before the call. No pointer to a child widget may be kept across calls, since the layout is
  // emptied each time.
  void refresh() {
    clearLayout(col_);
    const AppPalette pal = AppPalette::of(this);
    // Loading is tested before the error, so a retry shows the bar although error_ still holds the
    // last message. Once there are rows, they stay visible during a reload instead of the bar.
    if (loading_ && novels_.isEmpty()) {
      auto* busy = new QProgressBar(this);
      busy->setObjectName(QStringLiteral("world-book-picker-loading"));
      // Equal minimum and maximum put a QProgressBar into its busy state, as the lister reports no
      // progress.
      busy->setRange(0, 0);
      busy->setTextVisible(false);
      busy->setFixedHeight(4);
      col_->addWidget(busy);
    } else if (error_.isEmpty() || !novels_.isEmpty()) {
      // Reached without an error, or with rows left from an earlier load. The failure view below
      // therefore needs both an error and an empty list.
      if (novels_.isEmpty()) {
        auto* empty = wrapped(QStringLiteral("小说库里还没有可以绑定的书。先去建一本，再回来绑。"), this, "secondary");
        empty->setObjectName(QStringLiteral("world-book-picker-empty"));
        col_->addWidget(empty);
      }
      for (const Project& p : novels_) col_->addWidget(row(p, pal));
    } else {
      auto* error = wrapped(error_, this);
      error->setObjectName(QStringLiteral("world-book-picker-error"));
      error->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(StatusColors::error)));
      col_->addWidget(error);
      auto* retry = textButton(QStringLiteral("重试"), QStringLiteral("world-book-picker-retry"), this);
      QPointer<BindNovelBody> self(this);
      connect(retry, &QPushButton::clicked, this, [self] {
        if (self) spawnGuarded(self->list(), QStringLiteral("world book picker"));
      });
      col_->addWidget(retry, 0, Qt::AlignLeft);
    }
    // The scroll area stretches the body to its own height; this takes up the spare space so that
    // a few rows stay at the top at their natural height.
    col_->addStretch(1);
  }

  // Makes one book a single large button with an icon, the name and possibly a note laid out
  // inside it. An empty book reference marks no row as current, even if a project had an empty id.
  QWidget* row(const Project& p, const AppPalette& pal) {
    const bool current = !bookRef_.isEmpty() && p.id == bookRef_;
    auto* button = new QPushButton(this);
    button->setObjectName(QStringLiteral("world-book-") + p.id);
    button->setCursor(Qt::PointingHandCursor);
    // The selector names this one button, so the border and background don't spread to the labels
    // inside it. The chained arg() calls fill the lowest numbers left: first %1 in both rules,
    // then the border width, then the three colours as %3 to %5.
    button->setStyleSheet(QStringLiteral("QPushButton#%1 { text-align: left; border: %2px solid %3; border-radius: 8px; padding: 8px 10px; background: %4; }"
                                         " QPushButton#%1:hover { background: %5; }")
                              .arg(button->objectName())
                              .arg(current ? 2 : 1)
                              .arg(cssColor(current ? pal.accent : pal.border), cssColor(pal.surfaceAlt),
                                   cssColor(withAlpha(pal.accent, 0.10))));
    auto* line = new QHBoxLayout(button);
    line->setContentsMargins(10, 6, 10, 6);
    line->setSpacing(8);
    auto* icon = new QLabel(button);
    icon->setPixmap(glyphIcon(Glyph::book, qcolor(pal.accent), 16).pixmap(16, 16));
    // The labels lie on top of the button and would otherwise take the hover and clicks meant for
    // it; the name and the note get the same attribute.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(icon);
    auto* name = plainText(QString(), button);
    name->setObjectName(QStringLiteral("world-book-name-") + p.id);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    name->setMinimumWidth(40);
    // The label is created empty first so that its own font can measure the text. A name wider
    // than 300 pixels ends in an ellipsis, and the tooltip carries it in full.
    name->setText(name->fontMetrics().elidedText(p.name, Qt::ElideRight, 300));
    name->setToolTip(plainToolTip(p.name));
    line->addWidget(name, 1);
    if (current) {
      auto* note = plainText(QStringLiteral("现在绑的就是它"), button, "accent", "12");
      note->setObjectName(QStringLiteral("world-book-current-") + p.id);
      note->setAttribute(Qt::WA_TransparentForMouseEvents);
      line->addWidget(note);
    }
    // A QPushButton takes its size hint from its own text and icon, which are empty here, not from
    // the layout inside it. Without this minimum the row could be squeezed below its labels.
    button->setMinimumHeight(40);
    // A copy, because p refers into novels_, which a later list() replaces while the click handler
    // may still be connected.
    const Project chosen = p;
    connect(button, &QPushButton::clicked, this, [this, chosen] { pick_(chosen); });
    return button;
  }

  QString bookRef_;
  QString root_;
  WorldNovelLister lister_;
  std::function<void(const Project&)> pick_;
  QVBoxLayout* col_;
  bool loading_ = false;
  // Text of the last failed load; empty before the first one finishes and after a success.
  QString error_;
  QList<Project> novels_;
};

// Enter in the title moves on to the style field.
class NextOnEnter : public QObject {
 public:
  NextOnEnter(QWidget* next, QObject* parent) : QObject(parent), next_(next) {}
  // Handles the main Return key and the keypad's Enter alike. Returning true swallows the key, so
  // neither the line edit nor the dialog around it sees it; other events pass through untouched.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && next_) {
        next_->setFocus(Qt::TabFocusReason);
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<QWidget> next_;
};

// Binds the free functions below to one context widget and lister. The pnd:: prefix in each method
// is needed: the member has the same name and would hide the free function. The context is a
// guarded pointer, so a dialog asked for after that widget is gone gets null instead of a dangling
// address.
class ScreenDialogs : public WorldNovelDialogs {
 public:
  ScreenDialogs(QWidget* context, WorldNovelLister lister) : context_(context), lister_(std::move(lister)) {}
  QCoro::Task<std::optional<Project>> showBindNovelDialog(QString bookRef, QString root) override {
    return pnd::showBindNovelDialog(context_, std::move(bookRef), std::move(root), lister_);
  }
  QCoro::Task<bool> showContinueBindConfirm(Project open) override {
    return pnd::showContinueBindConfirm(context_, std::move(open));
  }
  QCoro::Task<WorldRebindChoice> showRebindChoiceDialog(QString name, bool found) override {
    return pnd::showRebindChoiceDialog(context_, std::move(name), found);
  }
  QCoro::Task<std::optional<WorldNovelDialogResult>> showWorldNovelSetupDialog(QString card, QString title,
                                                                               QString defaultTitle) override {
    return pnd::showWorldNovelSetupDialog(context_, std::move(card), std::move(title), std::move(defaultTitle));
  }

 private:
  QPointer<QWidget> context_;
  WorldNovelLister lister_;
};

}  // namespace

// The directory object lives in this coroutine's frame and the listing is awaited here, so it
// outlasts the work started on it. Returning the inner task directly would destroy it too early.
static QCoro::Task<MutationResult<NovelListing>> listNovels(ProjectRepository* repository, QString root) {
  ProjectDirectory directory(repository);
  auto listing = directory.listProjects(std::move(root));
  co_return co_await std::move(listing);
}

// The lister keeps the bare repository pointer, so the repository must outlive every copy of the
// returned function and any listing still running.
WorldNovelLister directoryLister(ProjectRepository* repository) {
  return [repository](QString root) { return listNovels(repository, std::move(root)); };
}

std::shared_ptr<WorldNovelDialogs> screenWorldNovelDialogs(QWidget* context, WorldNovelLister lister) {
  return std::make_shared<ScreenDialogs>(context, std::move(lister));
}

// The dialog's int answer merely says that something was picked; the project itself travels
// through picked, which the row callback and this coroutine share. The shared pointer keeps it
// valid for whichever of the two ends last.
QCoro::Task<std::optional<Project>> showBindNovelDialog(QWidget* context, QString bookRef, QString root,
                                                        WorldNovelLister lister) {
  auto picked = std::make_shared<std::optional<Project>>();
  auto showing = showAppDialog<int>(
      [bookRef, root, lister, picked, context](AppDialog& d) -> QWidget* {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("world-book-picker"));
        box->setMaximumWidth(480);
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 16, 20, 14);
        col->setSpacing(10);
        col->addLayout(dialogTitleRow(Glyph::folder, QStringLiteral("绑定小说"), QStringLiteral("world-book-picker-close"), box,
                                      [&d] { d.close(); }));
        if (auto* close = box->findChild<QToolButton*>(QStringLiteral("world-book-picker-close")))
          close->setToolTip(QStringLiteral("取消"));
        col->addWidget(wrapped(QStringLiteral("把这条世界线绑到一本已经写着的书上：之后「基于本对话章节」就知道该落进哪本书。"), box,
                               "secondary"));
        auto* scroll = new QScrollArea(box);
        scroll->setObjectName(QStringLiteral("world-book-picker-list"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* body = new BindNovelBody(bookRef, root, lister,
                                       [&d, picked](const Project& p) {
                                         *picked = p;
                                         // The project is stored before closing, so it is in place
                                         // when the awaiting coroutine resumes.
                                         d.close(QVariant(1));
                                       },
                                       scroll);
        scroll->setWidget(body);
        const int windowHeight = context && context->window() ? context->window()->height() : 800;
        scroll->setMinimumWidth(420);
        scroll->setMinimumHeight(120);
        // Leaves room for the title, hint and buttons: a window 900 high allows 720 - 150 = 570,
        // while one 300 high would give 90 and is raised to 120, matching the minimum. Without a
        // context the height counts as 800, giving 490.
        scroll->setMaximumHeight(std::max(120, int(windowHeight * 0.8) - 150));
        col->addWidget(scroll, 1);
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        auto* cancel = textButton(QStringLiteral("取消"), QStringLiteral("world-book-picker-cancel"), box);
        QObject::connect(cancel, &QPushButton::clicked, &d, [&d] { d.close(); });
        actions->addWidget(cancel);
        col->addLayout(actions);
        // Started once the body sits in the scroll area, and not awaited, so the dialog can open
        // while the books are still being read.
        spawnGuarded(body->list(), QStringLiteral("world book picker"));
        return box;
      },
      context);
  const std::optional<int> answer = co_await std::move(showing);
  if (!answer) co_return std::nullopt;
  co_return *picked;
}

// Completes with true when the user confirms. The open novel's name goes into the question twice,
// as the book to continue and as the book to bind.
QCoro::Task<bool> showContinueBindConfirm(QWidget* context, Project open) {
  ConfirmRequest ask;
  ask.title = QStringLiteral("这条世界线还没绑定小说");
  ask.text = QStringLiteral("这条世界线还没绑定小说。要用当前打开的《") + open.name + QStringLiteral("》续写，并把它绑到《") + open.name +
             QStringLiteral("》上吗？");
  ask.confirmLabel = QStringLiteral("绑上并续写");
  ask.confirmKey = QStringLiteral("world-continue-bind-confirm");
  ask.cancelKey = QStringLiteral("world-continue-bind-cancel");
  ask.dialogKey = QStringLiteral("world-continue-bind");
  ask.body = [](const QString& text, QWidget* parent) {
    QLabel* body = plainText(text, parent);
    body->setObjectName(QStringLiteral("world-continue-bind-body"));
    return body;
  };
  auto asking = askConfirm(std::move(ask), context);
  co_return co_await std::move(asking);
}

// The found flag governs the sentence about opening the bound novel and its button together, so
// the text never mentions a button that isn't there. Closing the dialog without a button counts as
// cancel.
QCoro::Task<WorldRebindChoice> showRebindChoiceDialog(QWidget* context, QString name, bool found) {
  const QString n = trimmed(name);
  // Three phrasings of the same book for three places in the text. With the name 甲 they are 《甲》,
  // 《甲》 and 打开《甲》; a blank name falls back to generic wording, in brackets where it directly
  // follows 小说. The third also labels the open button, so text and button agree.
  const QString a = n.isEmpty() ? QStringLiteral("（绑定的那本小说）") : QStringLiteral("《") + n + QStringLiteral("》");
  const QString b = n.isEmpty() ? QStringLiteral("绑定的那本小说") : QStringLiteral("《") + n + QStringLiteral("》");
  const QString c = n.isEmpty() ? QStringLiteral("打开绑定的那本") : QStringLiteral("打开《") + n + QStringLiteral("》");
  const QString rest = QStringLiteral("「仍然新建一本」会新建一本、并把绑定改到新书上（原来那本不会被改动）；「只生成提示词」不新建、也不改绑定，只把完整对话放进") +
                       b + QStringLiteral("的「小说资料」，再给你一段可复制的提示词 —— 那段提示词你可以自己改。");
  const QString text = QStringLiteral("这条世界线已经绑定了一本小说") + a + QStringLiteral("。") +
                       (found ? QStringLiteral("「") + c + QStringLiteral("」切过去看那本；") : QString()) + rest;
  auto showing = showAppDialog<int>(
      [text, c, found](AppDialog& d) -> QWidget* {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("world-novel-rebind"));
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 16, 20, 14);
        col->setSpacing(12);
        col->addLayout(dialogTitleRow(Glyph::book, QStringLiteral("这条世界线已经绑定了一本小说"),
                                      QStringLiteral("world-novel-rebind-close"), box, [&d] { d.close(); }));
        QLabel* body = wrapped(text, box);
        body->setObjectName(QStringLiteral("world-novel-rebind-body"));
        body->setMinimumWidth(420);
        body->setMaximumWidth(520);
        col->addWidget(body);
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        auto add = [&](const QString& label, const QString& key, WorldRebindChoice choice, bool filled) {
          QPushButton* b = textButton(label, key, box, filled);
          QObject::connect(b, &QPushButton::clicked, &d, [&d, choice] { d.close(QVariant(int(choice))); });
          actions->addWidget(b);
        };
        if (found) add(c, QStringLiteral("world-novel-rebind-open"), WorldRebindChoice::openBound, false);
        add(QStringLiteral("取消"), QStringLiteral("world-novel-rebind-cancel"), WorldRebindChoice::cancel, false);
        add(QStringLiteral("只生成提示词"), QStringLiteral("world-novel-rebind-prompt-only"), WorldRebindChoice::promptOnly, false);
        add(QStringLiteral("仍然新建一本"), QStringLiteral("world-novel-rebind-new"), WorldRebindChoice::createNew, true);
        col->addLayout(actions);
        return box;
      },
      context);
  const std::optional<int> answer = co_await std::move(showing);
  // The answer is a plain integer, so it is checked against the range from 0 to promptOnly before
  // the cast. Reordering or extending WorldRebindChoice must keep promptOnly as the highest value,
  // or newer choices would turn into cancel.
  if (!answer || *answer < 0 || *answer > int(WorldRebindChoice::promptOnly)) co_return WorldRebindChoice::cancel;
  co_return WorldRebindChoice(*answer);
}

// Returns the trimmed title and style, or nothing when the dialog is dismissed. An emptied title
// comes back as an empty string, not as defaultTitle, so the caller has to handle that case apart
// from a cancel.
QCoro::Task<std::optional<WorldNovelDialogResult>> showWorldNovelSetupDialog(QWidget* context, QString cardName,
                                                                             QString lineTitle, QString defaultTitle) {
  QStringList parts;
  // Blank names are left out rather than shown as empty brackets. Title 甲 and card 乙 give 世界线《甲》 ·
  // 世界卡《乙》 before the dash; with neither, the sentence stands without a dash.
  if (const QString t = trimmed(lineTitle); !t.isEmpty()) parts << QStringLiteral("世界线《") + t + QStringLiteral("》");
  if (const QString c = trimmed(cardName); !c.isEmpty()) parts << QStringLiteral("世界卡《") + c + QStringLiteral("》");
  const QString intro = parts.isEmpty() ? QStringLiteral("会新开一本书（书架上多一本）。")
                                        : parts.join(QStringLiteral(" · ")) + QStringLiteral(" —— 会新开一本书（书架上多一本）。");
  auto showing = showAppDialog<QStringList>(
      [intro, defaultTitle](AppDialog& d) -> QWidget* {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("world-novel-setup"));
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 16, 20, 14);
        col->setSpacing(10);
        col->addLayout(dialogTitleRow(Glyph::book, QStringLiteral("为这条世界线建一本新小说"),
                                      QStringLiteral("world-novel-setup-close"), box, [&d] { d.close(); }));
        auto* scroll = new QScrollArea(box);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* content = new QWidget(scroll);
        // The fixed width settles where the wrapped labels break, which the height calculation
        // further down depends on.
        content->setFixedWidth(520);
        auto* c = new QVBoxLayout(content);
        c->setContentsMargins(0, 0, 0, 0);
        c->setSpacing(8);
        QLabel* introLabel = wrapped(intro, content, "secondary");
        introLabel->setObjectName(QStringLiteral("world-novel-setup-intro"));
        c->addWidget(introLabel);
        c->addWidget(plainText(QStringLiteral("书名"), content));
        auto* title = new QLineEdit(content);
        title->setObjectName(QStringLiteral("world-novel-setup-title"));
        title->setText(defaultTitle);
        title->setPlaceholderText(QStringLiteral("书名（留空就用默认名，重名会自动避让）"));
        c->addWidget(title);
        c->addWidget(plainText(QStringLiteral("写作风格 / 要求"), content));
        auto* style = new QPlainTextEdit(content);
        style->setObjectName(QStringLiteral("world-novel-setup-style"));
        style->setPlaceholderText(QStringLiteral("想要什么风格、主角视角、每章多长、忌什么（可以留空）"));
        // Tab moves on to the next control instead of typing a tab character, so the form can be
        // worked through by keyboard.
        style->setTabChangesFocus(true);
        const int line = style->fontMetrics().lineSpacing();
        // Between three and six lines of text plus 16 pixels: with a line spacing of 20 the field
        // may be 76 to 136 high, and longer text scrolls inside it.
        style->setMinimumHeight(line * 3 + 16);
        style->setMaximumHeight(line * 6 + 16);
        c->addWidget(style);
        // The filter is a child of the title field and is destroyed with it.
        title->installEventFilter(new NextOnEnter(style, title));
        c->addWidget(wrapped(QStringLiteral("这段要求会一字不改地写进要交给 AI 助手的提示词里；留空也可以，助手会按这条世界线本来的气质来定。"),
                             content, "secondary"));
        scroll->setWidget(content);
        // Adds the width of the vertical scroll bar, so that its appearance doesn't cover the
        // right edge of the content, which can't be scrolled sideways.
        scroll->setFixedWidth(520 + scroll->verticalScrollBar()->sizeHint().width() + 4);
        // Makes the layout compute its sizes now; the dialog hasn't been shown yet, and the next
        // line reads them.
        content->layout()->activate();
        // heightForWidth() gives -1 when the layout has no width-dependent items, in which case
        // the size hint wins. The area then asks for the content plus 8, up to 480: 300 becomes
        // 308, while 600 stays at 480 and scrolls.
        const int contentHeight = std::max(content->sizeHint().height(), content->heightForWidth(520));
        scroll->setMinimumHeight(std::min(480, contentHeight + 8));
        col->addWidget(scroll, 1);
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        auto* cancel = textButton(QStringLiteral("取消"), QStringLiteral("world-novel-setup-cancel"), box);
        QObject::connect(cancel, &QPushButton::clicked, &d, [&d] { d.close(); });
        actions->addWidget(cancel);
        auto* confirm = textButton(QStringLiteral("建这本小说"), QStringLiteral("world-novel-setup-confirm"), box, true);
        QObject::connect(confirm, &QPushButton::clicked, &d, [&d, title, style] {
          // The order matters: title first, style second, read back by position after the await.
          d.close(QVariant(QStringList{trimmed(title->text()), trimmed(style->toPlainText())}));
        });
        actions->addWidget(confirm);
        col->addLayout(actions);
        title->setFocus();
        return box;
      },
      context);
  const std::optional<QStringList> answer = co_await std::move(showing);
  // Cancel and the close button close without a value and end here. The size check protects the
  // two at() calls below.
  if (!answer || answer->size() != 2) co_return std::nullopt;
  co_return WorldNovelDialogResult{answer->at(0), answer->at(1)};
}

}  // namespace pnd
