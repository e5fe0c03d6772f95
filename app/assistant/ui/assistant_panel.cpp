#include "assistant/ui/assistant_panel.h"
#include "assistant/ui/flow_row.h"
#include "shell/ui/chat/quick_tool_pill.h"

#include "agent/context_compaction.h"
#include "assistant/history_window.h"
#include "assistant/ui/action_chips.h"
#include "assistant/ui/conversation_overlay.h"
#include "assistant/ui/panel_style.h"
#include "assistant/ui/welcome_view.h"
#include "core/error_hooks.h"
#include "model_settings/ui/model_menu.h"
#include "projects/workspace/pending_edits_store.h"
#include "shell/ui/chat/measured_block.h"
#include "shell/ui/chat/chat_input_bar.h"
#include "shell/ui/chat/chat_transcript_view.h"
#include "shell/ui/chat/follow_latest_scroller.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace pnd {

namespace {

const QString kNotReady = QStringLiteral("这一版还没接上这项功能，暂时不能用。");
// Streamed updates arrive every 150 ms at most; rebuilds are coalesced to
// one per this interval.
constexpr int kRebuildIntervalMs = 33;
// Apart by about a frame, so that each of them comes between two.
constexpr int kPrepareStepMs = 20;

struct QuickTool {
  const char* id;
  const char* icon;
  const char* label;
  const char* tooltip;
  bool built;  // its dialog exists
};
const QuickTool kQuickTools[] = {
    {"naming", "✎", "起名", "起名：给人物 / 地点 / 门派 / 招式起名字", true},
    {"style-distill", "⚗", "蒸馏", "蒸馏：从一段范文里把写作风格提出来，变成能复用的技能", true},
    {"book-dissect", "☷", "拆书", "拆书：把一本参考书拆成结构、人物与爽点，看它为什么好看", true},
    {"ranking", "☰", "扫榜", "扫榜：扫各站榜单，看现在什么题材、什么写法吃香", true},
    {"idea", "☼", "脑洞", "脑洞：从一个念头开出一串能写的点子", true},
    {"blurb", "✉", "简介", "简介：写书简介 / 一句话卖点", true},
};

bool sameText(const QString& a, const QString& b) {
  return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// Whether a bubble drawn from `a` shows `b` unchanged.
bool sameMessage(const ThreadMessage& a, const ThreadMessage& b) {
  return a.isUser == b.isUser && a.pending == b.pending && a.working == b.working && a.isQuestion == b.isQuestion &&
         a.answered == b.answered && a.contextTokens == b.contextTokens && a.truncatedByLength == b.truncatedByLength &&
         a.stopped == b.stopped &&
         sameText(a.content, b.content) && sameText(a.processContent, b.processContent) &&
         sameText(a.question, b.question) && a.options == b.options && a.toolSteps == b.toolSteps;
}

}  // namespace

QString AiAssistantPanel::panelSheet() const {
  const AppPalette p = AppPalette::of(this);
  return QStringLiteral("#ai-panel{background:%1;border-left:1px solid %2;}"
                        "#ai-message-column{background:transparent;}")
      .arg(cssColor(p.surface), cssColor(p.border));
}

AiAssistantPanel::AiAssistantPanel(AssistantPanelViewInputs view, AssistantSession& session, QWidget* parent)
    : QFrame(parent), view_(std::move(view)), session_(&session) {
  setObjectName(QStringLiteral("ai-panel"));
  setAccessibleName(QStringLiteral("AI 助手面板"));
  const bool hasNovel = view_.projectId && !view_.projectId->isEmpty();
  model_ = std::make_unique<ComposerModel>(session, &view_.hooks, hasNovel);

  MessageActionsDeps deps = view_.actionOverrides;
  deps.session = session_;
  deps.toast = [this](const QString& t) { showToast(t); };
  deps.openDocument = view_.hooks.openProjectDocument;
  actions_ = std::make_unique<MessageActions>(std::move(deps), this);
  bubbleActions_.copy = [this](int i) { actions_->copy(i); };
  bubbleActions_.remove = [this](int i) { actions_->remove(i); };
  bubbleActions_.rewind = [this](int i) { spawnGuarded(actions_->rewind(i), QStringLiteral("assistant rewind")); };
  bubbleActions_.regenerate = [this](int i) {
    if (session_->thread().running || !prepareClient()) return;
    scroller_->setFollowing(true);
    spawnGuarded(actions_->regenerate(i), QStringLiteral("assistant regenerate"));
  };
  bubbleActions_.saveAsDocument = [this](int i) {
    spawnGuarded(actions_->saveAsDocument(i), QStringLiteral("assistant save reply"));
  };
  bubbleActions_.answer = [this](int i, QString text) { session_->turns().answerQuestion(i, text); };

  // The panel's own sheet before any child exists: set after them, it
  // would make the toolkit style the whole panel a second time.
  setStyleSheet(panelSheet());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  column->addWidget(buildQuickTools());

  body_ = new QStackedWidget(this);
  welcome_ = new WelcomeView([this](QString text) { sendText(text); }, &view_.hooks, hasNovel, body_);
  body_->addWidget(welcome_);
  list_ = new QScrollArea(body_);
  list_->setObjectName(QStringLiteral("ai-message-list"));
  list_->setWidgetResizable(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The bar's room is kept while nothing scrolls: a bar that comes and goes
  // changes the column's width, and a long settled answer would be laid out
  // again at the new width while the writer types.
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->verticalScrollBar()->setEnabled(false);
  list_->viewport()->setAutoFillBackground(false);
  listContent_ = new QWidget;
  listContent_->setObjectName(QStringLiteral("ai-message-column"));
  listLayout_ = new QVBoxLayout(listContent_);
  listLayout_->setContentsMargins(12, 12, 12, 12);
  listLayout_->setSpacing(12);
  loadMore_ = new QPushButton(listContent_);
  loadMore_->setObjectName(QStringLiteral("ai-load-more"));
  loadMore_->hide();
  connect(loadMore_, &QPushButton::clicked, this, [this] {
    earliestShownOverride_ = std::max(0, firstShownIndex() - kWindow);
    rebuildNow();
  });
  listLayout_->addWidget(loadMore_, 0, Qt::AlignHCenter);
  listLayout_->addStretch(1);
  list_->setWidget(listContent_);
  body_->addWidget(list_);
  column->addWidget(body_, 1);
  scroller_ = new FollowLatestScroller(list_, this);
  jumps_ = new ChatTranscriptView(list_, scroller_, QStringLiteral("ai"), body_);
  // The round jump buttons lie over the list's bottom right, where a settled
  // answer keeps its badge and its actions: while they show, the list ends
  // below them, so the last answer's own controls scroll clear of them.
  connect(scroller_, &FollowLatestScroller::showJumpChanged, this, [this](bool shown) {
    const int bottom = shown ? 12 + jumps_->sizeHint().height() + 12 : 12;
    if (listLayout_->contentsMargins().bottom() != bottom) listLayout_->setContentsMargins(12, 12, 12, bottom);
  });

  column->addWidget(buildBanner());

  composer_ = new ChatInputBar(false, this);
  chips_ = new ActionChips(model_.get(), &view_.hooks, [this](const QString& t) { showToast(t); }, composer_);
  composer_->setLeading(chips_);
  composer_->onSend = [this] { send(); };
  composer_->onStop = [this] { session_->turns().stopGeneration(); };
  // What the writer typed and left unsent waits in the session.
  composer_->setText(session_->thread().choices.composerText);
  column->addWidget(composer_);
  connect(composer_->field(), &QPlainTextEdit::textChanged, this, [this] {
    if (!composer_->field()->document()->isEmpty()) prepareBubbles();
  });

  toast_ = new SnackBar(this);

  followTheme(this, [this] {
    setSheetIfChanged(this, panelSheet());
    // The bubbles carry the colours they were made with: a theme switch
    // makes them anew.
    restyleBubbles_ = true;
    bubblesPrepared_ = false;
    scheduleRebuild();
  });

  // Bubbles come into sight as the list scrolls or grows.
  buildShownTimer_.setSingleShot(true);
  buildShownTimer_.setInterval(0);
  connect(&buildShownTimer_, &QTimer::timeout, this, [this] {
    if (buildShownSlots() > 0 && scroller_->following()) scroller_->keepAtEnd();
  });
  // Away from the end, the bubble at the top of the view stays where it is
  // while bubbles above it are built and measured.
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (!holdingAnchor_) noteAnchor();
    scheduleBuildShown();
  });
  connect(list_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int min, int max) {
    list_->verticalScrollBar()->setEnabled(max > min);
    keepAnchor();
    scheduleBuildShown();
  });

  rebuildTimer_.setSingleShot(true);
  rebuildTimer_.setInterval(kRebuildIntervalMs);
  connect(&rebuildTimer_, &QTimer::timeout, this, [this] { rebuild(true); });
  // Running steps show their elapsed seconds.
  tick_.setInterval(1000);
  connect(&tick_, &QTimer::timeout, this, [this] {
    if (session_->thread().running) scheduleRebuild();
  });
  tick_.start();
  connect(session_, &AssistantSession::changed, this, [this] { scheduleRebuild(); });
  connect(session_, &AssistantSession::toast, this, [this](const QString& t) { showToast(t); });
  // A text put in by the program (a prefill) reaches the composer the
  // writer sees; the session alone only holds it.
  connect(session_, &AssistantSession::composerTextReplaced, this,
          [this] { composer_->setText(session_->thread().choices.composerText); });
  if (view_.pendingEdits)
    connect(view_.pendingEdits, &PendingEditsStore::changed, this, [this] { scheduleRebuild(); });
  session_->attachView();
  rebuildNow();
}

AiAssistantPanel::~AiAssistantPanel() {
  scroller_->release();
  session_->thread().choices.composerText = composer_->text();
  session_->detachView();
  session_->conversations().saveIfChanged();
}

QWidget* AiAssistantPanel::buildHeader() {
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("ai-panel-header"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  auto* titleBlock = new QVBoxLayout;
  titleBlock->setSpacing(2);
  QLabel* title = plainLabel(QStringLiteral("✦ AI 助手"), header);
  title->setObjectName(QStringLiteral("ai-panel-title"));
  setTextRole(title, "titleSmall");
  titleBlock->addWidget(title);
  if (view_.projectId && !view_.projectId->isEmpty()) {
    QLabel* pill = plainLabel(QStringLiteral("Agent 模式"), header);
    pill->setObjectName(QStringLiteral("ai-agent-mode-pill"));
    pill->setProperty("pndSize", QStringLiteral("11"));
    followTheme(pill, [pill] {
      const AppPalette p = AppPalette::of(pill);
      pill->setStyleSheet(QStringLiteral("color:%1;background:%2;border:1px solid %3;border-radius:8px;padding:0 6px;")
                              .arg(cssColor(p.accent), cssColor(withAlpha(p.accent, 0.10)), cssColor(withAlpha(p.accent, 0.25))));
    });
    titleBlock->addWidget(pill, 0, Qt::AlignLeft);
  }
  row->addLayout(titleBlock, 1);
  auto* model = new QWidget(header);
  model->setObjectName(QStringLiteral("ai-action-model"));
  auto* modelRow = new QHBoxLayout(model);
  modelRow->setContentsMargins(0, 0, 0, 0);
  if (view_.channels) {
    modelRow->addWidget(new ModelSelectorChip(*view_.channels, true, model));
    // The borderless chip sits on a pill of the header's own.
    model->setAttribute(Qt::WA_StyledBackground);
    followTheme(model, [model] {
      const AppPalette p = AppPalette::of(model);
      setSheetIfChanged(model, QStringLiteral("#ai-action-model{border:1px solid %1;border-radius:13px;background:%2;}")
                                   .arg(cssColor(p.border), cssColor(withAlpha(p.surfaceAlt, 0.9))));
    });
  } else {
    auto* none = new QPushButton(QStringLiteral("◈ 模型"), model);
    markNotReady(none, QStringLiteral("模型服务没有启动，暂时不能切换模型。"));
    modelRow->addWidget(none);
  }
  row->addWidget(model, 0);
  auto* toggle = new QPushButton(QStringLiteral("☰ 对话列表"), header);
  toggle->setObjectName(QStringLiteral("ai-conversations-toggle"));
  toggle->setCursor(Qt::PointingHandCursor);
  followTheme(toggle, [toggle] { applyConversationToggleLook(toggle, toggle->property("listOpen").toBool()); });
  if (view_.hooks.openConversationList) {
    applyConversationToggleLook(toggle, false);
    connect(toggle, &QPushButton::clicked, this, [this] { view_.hooks.openConversationList(this); });
  } else {
    markNotReady(toggle, kNotReady);
  }
  row->addWidget(toggle, 0, Qt::AlignRight);
  return header;
}

QWidget* AiAssistantPanel::buildQuickTools() {
  // The pills wrap onto a second line where the panel is narrow: every tool
  // stays whole and reachable, none hides past the edge.
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("ai-quick-tools-bar"));
  bar->setAttribute(Qt::WA_StyledBackground);
  auto* row = new FlowRow(bar, 6, 6);
  row->setContentsMargins(12, 4, 12, 6);
  for (const QuickTool& tool : kQuickTools) {
    const QString id = QString::fromUtf8(tool.id);
    const bool ready = view_.hooks.runQuickTool && tool.built;
    auto* pill = new QuickToolPill(QString::fromUtf8(tool.icon), QString::fromUtf8(tool.label),
                                   QString::fromUtf8(tool.tooltip), QStringLiteral("ai-quick-tool-") + id,
                                   ready ? std::function<void()>([this, id] { openQuickTool(id); }) : nullptr, bar);
    if (!ready) markNotReady(pill, QString::fromUtf8(tool.tooltip) + QStringLiteral("（") + kNotReady + QStringLiteral("）"));
    row->addWidget(pill);
  }
  bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  followTheme(bar, [bar] {
    setSheetIfChanged(bar, QStringLiteral("#ai-quick-tools-bar{background:transparent;border-bottom:1px solid %1;}")
                               .arg(cssColor(AppPalette::of(bar).border)));
  });
  return bar;
}

void AiAssistantPanel::openQuickTool(const QString& id) {
  if (id == QStringLiteral("blurb") && (!view_.projectId || view_.projectId->isEmpty())) {
    const QString notice = QStringLiteral("简介要参考这本书的作品名与资料：先在总览打开一本小说，再回来点「简介」。");
    toast_->show(notice, 4000);
    Q_EMIT toastShown(notice);
    return;
  }
  if (view_.hooks.runQuickTool) view_.hooks.runQuickTool(this, id);
}

QWidget* AiAssistantPanel::buildBanner() {
  banner_ = new QFrame(this);
  banner_->setObjectName(QStringLiteral("ai-pending-edit-banner"));
  auto* row = new QHBoxLayout(banner_);
  row->setContentsMargins(12, 6, 12, 6);
  row->setSpacing(8);
  row->addWidget(plainLabel(QStringLiteral("⚑"), banner_), 0, Qt::AlignTop);
  bannerText_ = plainLabel(QString(), banner_);
  bannerText_->setObjectName(QStringLiteral("ai-pending-edit-text"));
  bannerText_->setWordWrap(true);
  bannerText_->setMaximumHeight(bannerText_->fontMetrics().lineSpacing() * 2 + 2);
  row->addWidget(bannerText_, 1);
  auto* go = new QPushButton(QStringLiteral("去看"), banner_);
  go->setObjectName(QStringLiteral("ai-open-pending-edit"));
  go->setFlat(true);
  go->setCursor(Qt::PointingHandCursor);
  connect(go, &QPushButton::clicked, this, [this] {
    const QString root = session_->inputs().projectRoot;
    if (root.isEmpty() || !view_.pendingEdits) return;
    const QList<PendingEdit> edits = view_.pendingEdits->pendingEditsForProject(root);
    if (edits.isEmpty()) return;
    // A file the agent wrote that is not on disk yet has no document to
    // open: its review is the way to it.
    if (!QFileInfo(root + u'/' + edits.first().relativePath).isFile()) {
      spawnGuarded(session_->turns().reviewPendingEdit(edits.first()), QStringLiteral("assistant pending review"));
      return;
    }
    if (view_.hooks.openProjectDocument) view_.hooks.openProjectDocument(edits.first().relativePath);
  });
  if (!view_.hooks.openProjectDocument) markNotReady(go, kNotReady);
  row->addWidget(go, 0, Qt::AlignTop);
  followTheme(banner_, [this] {
    const AppPalette p = AppPalette::of(banner_);
    setSheetIfChanged(banner_, QStringLiteral("#ai-pending-edit-banner{background:%1;border-top:1px solid %2;}")
                                   .arg(cssColor(withAlpha(p.accent, 0.08)), cssColor(p.border)));
  });
  banner_->hide();
  return banner_;
}

void AiAssistantPanel::refreshBanner() {
  const QString root = session_->inputs().projectRoot;
  const QList<PendingEdit> edits =
      root.isEmpty() || !view_.pendingEdits ? QList<PendingEdit>() : view_.pendingEdits->pendingEditsForProject(root);
  banner_->setVisible(!edits.isEmpty());
  if (edits.isEmpty()) return;
  bannerText_->setText(pendingBannerText(edits));
}

QString pendingBannerText(const QList<PendingEdit>& edits) {
  // Each version by where it came from; a long list is cut to its first
  // names, so the line fits the banner's two lines.
  constexpr int kNamed = 3;
  qsizetype fromSync = 0;
  QStringList names;
  for (const PendingEdit& e : edits) {
    if (e.fromSync()) ++fromSync;
    const QString name = e.relativePath.section(u'/', -1);
    if (!names.contains(name)) names << name;
  }
  const qsizetype fromAi = edits.size() - fromSync;
  QStringList who;
  if (fromAi > 0) who << QStringLiteral("AI 写了 %1 份改动").arg(fromAi);
  if (fromSync > 0) who << QStringLiteral("云同步带来了 %1 章新版本").arg(fromSync);
  QString listed = names.mid(0, kNamed).join(QStringLiteral("、"));
  if (names.size() > kNamed) listed += QStringLiteral(" 等 %1 章").arg(names.size());
  return who.join(QStringLiteral("，")) + QStringLiteral("，等你打开对照确认：") + listed;
}

void AiAssistantPanel::showToast(const QString& text) {
  toast_->show(text, 2000);
  Q_EMIT toastShown(text);
}

void AiAssistantPanel::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // The model chip takes at most the header's width less 200, none below.
  if (auto* model = findChild<QWidget*>(QStringLiteral("ai-action-model")))
    model->setMaximumWidth(std::max(0, event->size().width() - 200));
}

void AiAssistantPanel::send() {
  const QString text = composer_->text();
  const ComposerModel::Route route = model_->routeFor(text, ChatInputBar::kMessageLimit);
  if (route == ComposerModel::Route::none) return;
  if (text.size() <= ChatInputBar::kMessageLimit && !prepareClient()) return;
  if (route == ComposerModel::Route::draftPick) {
    composer_->clear();
    view_.hooks.pickDraft(this, text.trimmed());
    return;
  }
  TurnChoices& choices = model_->choices();
  choices.composerText = text;
  scroller_->setFollowing(true);
  pacingSend_ = true;
  spawnGuarded(session_->turns().sendMessage(), QStringLiteral("assistant send"));
  // The runner takes the text only when it starts the turn.
  if (choices.composerText.isEmpty()) composer_->clear();
  chips_->refresh();
}

bool AiAssistantPanel::prepareClient() {
  if (!view_.activeClient) return bool(session_->inputs().client);
  std::shared_ptr<LlmClient> client = view_.activeClient();
  if (!client) {
    showToast(QStringLiteral("还没有可用的模型：先到设置的「AI 提供商」里添加并选用一个。"));
    return false;
  }
  session_->turns().setClient(std::move(client));
  return true;
}

void AiAssistantPanel::sendText(const QString& text) {
  if (session_->thread().running || !prepareClient()) return;
  scroller_->setFollowing(true);
  pacingSend_ = true;
  spawnGuarded(session_->turns().sendMessage(text), QStringLiteral("assistant send"));
}

int AiAssistantPanel::firstShownIndex() const {
  const int n = int(session_->thread().messages.size());
  const int def = n <= kWindow ? 0 : n - kWindow;
  if (earliestShownOverride_ && *earliestShownOverride_ <= def) return std::max(0, *earliestShownOverride_);
  return def;
}

// The first send makes the first bubbles of their kinds: their styles,
// the fonts and fallbacks of their marks and labels and the glyphs they
// draw were made then, in the way of the keys typed just after it (17-28 ms
// on one frame). They are made while the writer types the question instead:
// a question's bubble and a working reply's are made, laid out and drawn
// once out of sight, each step a frame apart, and thrown away.
void AiAssistantPanel::prepareBubbles() {
  if (bubblesPrepared_ || !preparing_.isEmpty() || !shown_.isEmpty() || !isVisible()) return;
  bubblesPrepared_ = true;
  ThreadMessage reply;
  reply.pending = true;
  reply.working = true;
  TimelineStep running;
  running.kind = QStringLiteral("running");
  running.text = QStringLiteral("调用模型");
  running.startedAt = MicroTime::now();
  TimelineStep stream;
  stream.kind = QStringLiteral("stream");
  stream.text = QStringLiteral("雨夜里，他推开那扇门");
  reply.toolSteps = {running, stream};
  preparing_ = {ThreadMessage::user(composer_->text().left(200)), reply};
  prepareStep(0);
}

void AiAssistantPanel::prepareStep(int step) {
  enum { kMake, kLayOut, kDraw, kStages };
  const int k = step / kStages;
  // A thread drawn already has its bubbles' styles.
  if (!shown_.isEmpty() || k >= preparing_.size()) {
    delete prepared_;
    preparing_.clear();
    return;
  }
  switch (step % kStages) {
    case kMake: {
      BubbleContext ctx;
      ctx.threadRunning = true;
      // Under the column, for the column's sheet; never shown.
      prepared_ = new QWidget(listContent_);
      auto* v = new QVBoxLayout(prepared_);
      v->setContentsMargins(0, 0, 0, 0);
      QWidget* item = buildMessageItem(preparing_[k], k, ctx, prepared_);
      // Not one of the thread's items by its name.
      item->setObjectName(QStringLiteral("ai-prepared-message"));
      v->addWidget(item);
      prepared_->ensurePolished();
      break;
    }
    case kLayOut: {
      if (!prepared_) return;
      QLayout* v = prepared_->layout();
      const int width = columnWidth();
      prepared_->resize(width, std::max(1, v->hasHeightForWidth() ? v->totalHeightForWidth(width) : v->totalSizeHint().height()));
      v->activate();
      break;
    }
    case kDraw: {
      if (!prepared_) return;
      QImage image(prepared_->size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(devicePixelRatio());
      prepared_->render(&image);
      delete prepared_;
      break;
    }
  }
  QTimer::singleShot(kPrepareStepMs, this, [this, step] { prepareStep(step + 1); });
}

void AiAssistantPanel::scheduleRebuild() {
  if (!rebuildTimer_.isActive()) rebuildTimer_.start();
}

void AiAssistantPanel::rebuildNow() {
  rebuildTimer_.stop();
  rebuild();
}

void AiAssistantPanel::rebuild(bool paced) {
  const AssistantThread& t = session_->thread();
  const bool empty = t.messages.isEmpty();
  body_->setCurrentWidget(empty ? static_cast<QWidget*>(welcome_) : list_);
  welcome_->setRunning(t.running);
  jumps_->setVisible(!empty && scroller_->showJump());
  syncMessages(paced);
  refreshBanner();
  composer_->setBusy(t.running);
  composer_->setLiveMetrics(t.statistics.rounds > 0 || t.statistics.modelCalls > 0 ? t.statistics.summaryLine() : QString());
  chips_->refresh();
}

int64_t AiAssistantPanel::contextEstimate() const {
  if (estimateFresh_) return estimate_;
  const AssistantThread& t = session_->thread();
  const int64_t budget = historyCharBudget(session_->inputs().aiPrefs);
  // The next request: the system prompt and tool definitions of the last
  // run, and the history window it would send.
  QString key = QString::number(t.requestTokenEstimate) + u'/' + QString::number(budget) +
                (t.memoryless ? QStringLiteral("m") : QStringLiteral("h"));
  for (const ThreadMessage& m : t.messages) {
    if (m.pending || m.isQuestion) continue;
    key += QString::number(m.content.size()) + u'.' + QString::number(m.processContent.size());
    for (const ToolExchange& x : m.toolExchanges)
      key += u',' + QString::number(x.arguments.size()) + u'.' + QString::number(x.result.size());
    key += u';';
  }
  if (key == estimateKey_) return estimate_;
  const QList<ChatMessage> history =
      t.memoryless ? QList<ChatMessage>() : selectHistoryWindow(t.messages, budget, true);
  estimateKey_ = key;
  estimate_ = t.requestTokenEstimate + estimateRequestTokens({}, history);
  return estimate_;
}

ContextLengthInfo AiAssistantPanel::contextFor(const ThreadMessage& m) const {
  if (m.contextTokens >= 1) return {true, m.contextTokens};
  return {false, contextEstimate()};
}

QString AiAssistantPanel::bubbleExtra(const ThreadMessage& m, int) const {
  if (m.isUser || m.isQuestion) return {};
  const bool streaming = m.pending && session_->thread().running;
  if (!streaming) return QStringLiteral("s:") + formatContextLength(contextFor(m));
  for (const TimelineStep& s : m.toolSteps)
    if (s.kind == QStringLiteral("running") && s.startedAt)
      return QStringLiteral("l:") + QString::number(MicroTime::now().micros() / 1000000);
  return QStringLiteral("l");
}

QVBoxLayout* AiAssistantPanel::blockFor(int k) {
  const int b = k / kBlock;
  while (blocks_.size() <= b) {
    auto* block = new MeasuredBlock(listContent_);
    block->setObjectName(QStringLiteral("ai-message-block"));
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    v->setSizeConstraint(QLayout::SetNoConstraint);
    listLayout_->insertWidget(1 + int(blocks_.size()), block);
    blocks_.append(block);
  }
  return static_cast<QVBoxLayout*>(blocks_[b]->layout());
}

void AiAssistantPanel::trimBlocks() {
  const qsizetype needed = (shown_.size() + kBlock - 1) / kBlock;
  while (blocks_.size() > needed) delete blocks_.takeLast();
}

int AiAssistantPanel::builtCount() const {
  return int(std::count_if(shown_.begin(), shown_.end(), [](const ShownItem& s) { return s.widget != nullptr; }));
}

int AiAssistantPanel::columnWidth() const {
  const QMargins m = listLayout_->contentsMargins();
  return std::max(120, list_->viewport()->width() - m.left() - m.right());
}

int AiAssistantPanel::slotHeight(int k) {
  ShownItem& s = shown_[k];
  if (!s.widget) return s.estimate + listLayout_->spacing();
  const int width = columnWidth();
  if (s.height < 0 || s.heightWidth != width) {
    s.height = s.widget->hasHeightForWidth() ? s.widget->heightForWidth(width) : s.widget->sizeHint().height();
    s.height = std::max(s.height, s.widget->minimumSizeHint().height());
    s.heightWidth = width;
  }
  return s.height + listLayout_->spacing();
}

void AiAssistantPanel::placeSlot(int k, QWidget* w) {
  QVBoxLayout* block = blockFor(k);
  const int pos = k % kBlock;
  ShownItem& s = shown_[k];
  QWidget* old = s.widget;
  // A spacer holds no widget: it leaves the layout by hand.
  if (!old && pos < block->count()) delete block->takeAt(pos);
  if (w) {
    block->insertWidget(pos, w);
  } else {
    // Spacers take no spacing of the layout: theirs is in their height.
    block->insertSpacerItem(pos, new QSpacerItem(0, s.estimate + block->spacing(), QSizePolicy::Minimum, QSizePolicy::Fixed));
  }
  delete old;
  s.widget = w;
  s.height = -1;
}

QWidget* AiAssistantPanel::buildSlot(int k, const BubbleContext& base) {
  const ShownItem& s = shown_[k];
  BubbleContext ctx = base;
  ctx.context = contextFor(s.message);
  ctx.now = MicroTime::now();
  // Made in the block that holds it: made elsewhere and moved there, the
  // bubble and everything in it were polished a second time, and its steps'
  // scroll area laid out all their text again, at every send.
  QWidget* w = buildMessageItem(s.message, shownFrom_ + k, ctx, blockFor(k)->parentWidget());
  // Measured with the style it is drawn with.
  w->ensurePolished();
  return w;
}

void AiAssistantPanel::syncMessages(bool paced) {
  const AssistantThread& t = session_->thread();
  // Only the bubbles of this panel's own send are paced: a panel made for a
  // running turn, or a thread shown at rest, shows everything at once.
  paced = paced && pacingSend_;
  auto dropAll = [this] {
    // Rebuilds run from the panel's timer, never inside a bubble's own
    // handler, so a bubble can go at once.
    shown_.clear();
    qDeleteAll(blocks_);
    blocks_.clear();
  };
  if (restyleBubbles_) {
    restyleBubbles_ = false;
    dropAll();
  }
  if (t.activeConversationId != shownConversation_) {
    // Another conversation: the newest window, following again.
    shownConversation_ = t.activeConversationId;
    earliestShownOverride_.reset();
    dropAll();
    scroller_->resume();
  }
  const int n = int(t.messages.size());
  const int from = firstShownIndex();
  if (from != shownFrom_) {
    dropAll();
    shownFrom_ = from;
  }
  loadMore_->setVisible(from > 0);
  if (from > 0)
    loadMore_->setText(QStringLiteral("⌃ 加载更早的 ") + QString::number(std::min(from, kWindow)) + QStringLiteral(" 条"));
  // One estimate for the whole pass (its key reads every message).
  estimateKey_.clear();
  (void)contextEstimate();
  estimateFresh_ = true;
  BubbleContext ctx;
  ctx.threadRunning = t.running;
  ctx.actions = &bubbleActions_;
  // A short thread is built whole; a long one only where the writer looks.
  const bool lazy = n - from > kBuiltWhole;
  const QFont font = listContent_->font();
  const int width = columnWidth();
  int rendered = 0;
  int refreshed = 0;
  int added = 0;
  bool deferred = false;
  for (int i = from; i < n; ++i) {
    const int k = i - from;
    const ThreadMessage& m = t.messages[i];
    const QString extra = bubbleExtra(m, i);
    if (k < shown_.size() && shown_[k].extra == extra && sameMessage(shown_[k].message, m)) continue;
    const bool fresh = k >= shown_.size();
    // While a turn runs the writer may be typing in the chapter: a send's
    // question and its reply come a rebuild apart, so that no frame waits
    // for the making of both (each is a few milliseconds the first time).
    if (paced && fresh && t.running && added > 0) {
      scheduleRebuild();
      deferred = true;
      break;
    }
    if (fresh) {
      shown_.append(ShownItem{});
      ++added;
    }
    // A newer state of a reply drawn already is shown in its bubble: a
    // streamed piece touches only the end of the text.
    if (!fresh && shown_[k].widget) {
      BubbleContext in = ctx;
      in.context = contextFor(m);
      in.now = MicroTime::now();
      if (refreshMessageItem(shown_[k].widget, m, i, in)) {
        shown_[k].message = m;
        shown_[k].extra = extra;
        shown_[k].estimate = estimatedItemHeight(m, width, font);
        shown_[k].height = -1;
        ++refreshed;
        continue;
      }
    }
    // A newer state of the same reply keeps the writer's folds and place.
    ctx.place = !fresh && shown_[k].message.isUser == m.isUser && shown_[k].message.isQuestion == m.isQuestion
                    ? bubblePlaceOf(shown_[k].widget)
                    : BubblePlace{};
    const bool build = !lazy || (!fresh && shown_[k].widget);
    shown_[k].message = m;
    shown_[k].extra = extra;
    shown_[k].estimate = estimatedItemHeight(m, width, font);
    QWidget* w = nullptr;
    if (build) {
      w = buildSlot(k, ctx);
      ++rendered;
    }
    placeSlot(k, w);
  }
  while (shown_.size() > n - from) {
    const int k = int(shown_.size()) - 1;
    const ShownItem gone = shown_.takeLast();
    if (gone.widget) {
      delete gone.widget;
    } else if (k / kBlock < blocks_.size()) {
      delete blocks_[k / kBlock]->layout()->takeAt(k % kBlock);
    }
  }
  trimBlocks();
  if (!deferred && added > 0) pacingSend_ = false;
  lastRendered_ = rendered;
  lastRefreshed_ = refreshed;
  estimateFresh_ = false;
  if (lazy) lastRendered_ += buildShownSlots();
  if (lastRendered_ + refreshed > 0 && scroller_->following()) QTimer::singleShot(0, scroller_, [s = QPointer<FollowLatestScroller>(scroller_)] {
    if (s) s->keepAtEnd();
  });
}

void AiAssistantPanel::scheduleBuildShown() {
  if (!buildShownTimer_.isActive() && builtCount() < shown_.size()) buildShownTimer_.start();
}

int AiAssistantPanel::buildShownSlots() {
  buildShownTimer_.stop();
  if (shown_.isEmpty() || body_->currentWidget() != list_) return 0;
  const AssistantThread& t = session_->thread();
  BubbleContext ctx;
  ctx.threadRunning = t.running;
  ctx.actions = &bubbleActions_;
  estimateFresh_ = false;
  (void)contextEstimate();
  estimateFresh_ = true;
  QScrollBar* bar = list_->verticalScrollBar();
  const int view = std::max(1, list_->viewport()->height());
  const int top = listLayout_->contentsMargins().top() +
                  (loadMore_->isVisibleTo(listContent_) ? loadMore_->sizeHint().height() + listLayout_->spacing() : 0);
  // Following and at the end (a programmatic jump away has left it).
  const bool atEnd = scroller_->following() && FollowLatestScroller::withinFollowDistance(bar->maximum(), bar->value());
  int built = 0;
  // Built bubbles are seldom as tall as guessed: a few passes fill the view.
  for (int pass = 0; pass < 4; ++pass) {
    QList<int> tops;
    tops.reserve(shown_.size());
    int y = top;
    for (int k = 0; k < shown_.size(); ++k) {
      tops.append(y);
      y += slotHeight(k);
    }
    const int offset = atEnd ? std::max(0, y + listLayout_->contentsMargins().bottom() - view) : bar->value();
    const int lo = offset - view;
    const int hi = offset + 2 * view;
    bool any = false;
    for (int k = 0; k < shown_.size(); ++k) {
      if (shown_[k].widget || tops[k] + slotHeight(k) < lo || tops[k] > hi) continue;
      placeSlot(k, buildSlot(k, ctx));
      ++built;
      any = true;
    }
    if (!any) break;
  }
  dropFarSlots(atEnd, view);
  estimateFresh_ = false;
  return built;
}

void AiAssistantPanel::dropFarSlots(bool atEnd, int view) {
  if (shown_.size() <= kBuiltWhole) return;
  QScrollBar* bar = list_->verticalScrollBar();
  int y = listLayout_->contentsMargins().top() +
          (loadMore_->isVisibleTo(listContent_) ? loadMore_->sizeHint().height() + listLayout_->spacing() : 0);
  QList<int> tops;
  tops.reserve(shown_.size());
  for (int k = 0; k < shown_.size(); ++k) {
    tops.append(y);
    y += slotHeight(k);
  }
  const int offset = atEnd ? std::max(0, y + listLayout_->contentsMargins().bottom() - view) : bar->value();
  // Bubbles more than a few screens away go; a spacer of the height they
  // had holds their place, so nothing in sight moves.
  const int lo = offset - kKeptScreens * view;
  const int hi = offset + (kKeptScreens + 1) * view;
  for (int k = 0; k < shown_.size(); ++k) {
    ShownItem& s = shown_[k];
    if (!s.widget || (tops[k] + slotHeight(k) >= lo && tops[k] <= hi) || s.widget == anchor_) continue;
    s.estimate = std::max(0, slotHeight(k) - listLayout_->spacing());
    placeSlot(k, nullptr);
  }
}

void AiAssistantPanel::noteAnchor() {
  if (anchor_) anchor_->removeEventFilter(this);
  anchor_.clear();
  if (scroller_->following() || shown_.size() <= kBuiltWhole) return;
  const int top = list_->verticalScrollBar()->value();
  for (const ShownItem& s : shown_)
    if (s.widget && s.widget->isVisible()) {
      const int y = s.widget->mapTo(listContent_, QPoint(0, 0)).y();
      if (y + s.widget->height() > top) {
        anchor_ = s.widget;
        anchorOffset_ = y - top;
        anchor_->installEventFilter(this);
        return;
      }
    }
}

bool AiAssistantPanel::eventFilter(QObject* watched, QEvent* event) {
  // The bubble at the top of the view can move with the scroll range as it
  // was (a bubble above it growing while one below shrinks by as much).
  if (watched == anchor_ && event->type() == QEvent::Move && !holdingAnchor_) keepAnchor();
  return QFrame::eventFilter(watched, event);
}

void AiAssistantPanel::keepAnchor() {
  if (!anchor_ || scroller_->following()) return;
  QScrollBar* bar = list_->verticalScrollBar();
  const int want = anchor_->mapTo(listContent_, QPoint(0, 0)).y() - anchorOffset_;
  if (want == bar->value()) return;
  holdingAnchor_ = true;
  bar->setValue(want);
  holdingAnchor_ = false;
}

}  // namespace pnd
