#include "tools/ui/idea_tool_dialog.h"

#include "ai/ai_exception.h"
#include "assistant/ui/lists/list_widgets.h"
#include "core/error_hooks.h"
#include "core/text.h"
#include "projects/store/memo_store.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "tools/quick_tool.h"
#include "tools/ui/quick_tool_skill_picker.h"
#include "tools/ui/tool_widgets.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace pnd {

IdeaToolDialog::IdeaToolDialog(IdeaToolDeps deps, AppDialog* dialog, QWidget* parent)
    : QFrame(parent), deps_(std::move(deps)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  frame_ = new ToolDialogFrame(QStringLiteral("quick-tool-dialog-idea"), Glyph::sparkle, QStringLiteral("脑洞"),
                               QStringLiteral("quick-tool-dialog-close-idea"), dialog, this);
  outer->addWidget(frame_);
  frame_->setHeaderExtra(new QuickToolSkillPicker(
      QuickTool::idea, [this](const QString& t) { frame_->notice(t); }, frame_));
  auto* tabs = new QHBoxLayout;
  tabGenerate_ = chipButton(QStringLiteral("生成"), QStringLiteral("idea-tab-generate"), frame_);
  tabHistory_ = chipButton(QStringLiteral("历史 (0)"), QStringLiteral("idea-tab-history"), frame_);
  connect(tabGenerate_, &QPushButton::clicked, this, [this] { showTab(false); });
  connect(tabHistory_, &QPushButton::clicked, this, [this] { showTab(true); });
  tabs->addWidget(tabGenerate_);
  tabs->addWidget(tabHistory_);
  tabs->addStretch(1);
  frame_->body()->addLayout(tabs);
  pages_ = new QStackedWidget(frame_);
  pages_->setFixedSize(windowSpan(parent, true, 120, 320, 780), windowSpan(parent, false, 160 + 150, 320, 560));
  frame_->body()->addWidget(pages_);

  QVBoxLayout* col;
  pages_->addWidget(scrollPage(pages_, &col, QStringLiteral("idea-generate-scroll")));
  QWidget* host = col->parentWidget();
  col->addWidget(fieldLabel(QStringLiteral("频段"), host));
  channels_ = new ChoiceChips(ideaChannels(), QStringLiteral("idea-frequency-"), host);
  channels_->onPick = [this](const QString& c) {
    channel_ = c;
    render();
  };
  col->addWidget(channels_);
  col->addWidget(fieldLabel(QStringLiteral("题材"), host));
  genres_ = new ChoiceChips(ideaGenres(), QStringLiteral("idea-genre-"), host);
  genres_->onPick = [this](const QString& g) {
    genre_ = g;
    render();
  };
  col->addWidget(genres_);
  extra_ = new QPlainTextEdit(host);
  extra_->setObjectName(QStringLiteral("idea-extra-input"));
  extra_->setPlaceholderText(QStringLiteral("补充要求：风格 / 元素 / 雷点（可不填）"));
  extra_->setFixedHeight(60);
  connect(extra_, &QPlainTextEdit::textChanged, this, [this] {
    if (!errorText_) return;
    errorText_.reset();
    render();
  });
  col->addWidget(extra_);
  auto* trendRow = new QHBoxLayout;
  trendRow->addWidget(plainLabel(QStringLiteral("参考市场趋势（带上扫榜数据）"), host));
  trendRow->addStretch(1);
  trendSwitch_ = new ToggleSwitch(QStringLiteral("idea-trend-switch"), host);
  trendSwitch_->setCheckable(true);
  connect(trendSwitch_, &ToggleSwitch::toggled, this, [this](bool on) { useTrend_ = on; });
  trendRow->addWidget(trendSwitch_);
  col->addLayout(trendRow);
  trendNote_ = mutedLabel(QString(), host);
  trendNote_->setObjectName(QStringLiteral("idea-trend-note"));
  trendNote_->setWordWrap(true);
  col->addWidget(trendNote_);
  error_ = errorLine(QStringLiteral("idea-error"), host);
  col->addWidget(error_);
  auto* buttonRow = new QHBoxLayout;
  indicator_ = new BusySpinner(host);
  indicator_->setObjectName(QStringLiteral("idea-generating-indicator"));
  generateButton_ = listButton(QStringLiteral("生成脑洞"), QStringLiteral("idea-generate-button"), ButtonLook::filled, host);
  connect(generateButton_, &QPushButton::clicked, this, [this] { spawnGuarded(generate(false), QStringLiteral("idea run")); });
  buttonRow->addWidget(indicator_);
  buttonRow->addWidget(generateButton_, 1);
  col->addLayout(buttonRow);
  auto* replyHost = new QWidget(host);
  replyBox_ = new QVBoxLayout(replyHost);
  replyBox_->setContentsMargins(0, 0, 0, 0);
  replyBox_->setSpacing(8);
  col->addWidget(replyHost);
  col->addStretch(1);

  pages_->addWidget(scrollPage(pages_, &historyBox_, QStringLiteral("idea-history-page")));

  // The history opens with the dialog; a failure leaves it closed, so runs
  // are shown but not stored.
  if (deps_.historyPath) {
    history_ = std::make_unique<IdeaHistory>(*deps_.historyPath);
    history_->load();
    runs_ = history_->runs();
    historyError_ = history_->errorMessage();
  } else {
    historyError_ = QStringLiteral("历史存档读不出来。生成照样能用，旧记录也还在。");
  }
  render();
}

bool IdeaToolDialog::open() const { return frame_->isOpen(); }

void IdeaToolDialog::showTab(bool history) {
  historyTab_ = history;
  render();
}

QCoro::Task<void> IdeaToolDialog::generate(bool keep) {
  if (busy_) co_return;
  const QString requirements = extra_->toPlainText();
  if (const auto problem = ideaInputProblem(requirements, useTrend_, genre_)) {
    errorText_ = problem;
    reply_.reset();
    render();
    co_return;
  }
  const QString channel = channel_, genre = genre_;
  busy_ = true;
  errorText_.reset();
  trendNoteText_.reset();
  if (!keep) reply_.reset();
  QPointer<IdeaToolDialog> alive(this);
  std::optional<QString> trend;
  if (useTrend_) {
    trendNoteText_ = QStringLiteral("正在取扫榜数据…");
    render();
    try {
      if (deps_.trend) {
        auto fetching = deps_.trend(channel, genre);
        const QString text = trimmed(co_await std::move(fetching));
        if (!text.isEmpty()) trend = text;
      }
      if (!alive || !open()) co_return;
      trendNoteText_ = trend ? QStringLiteral("这次参考了扫榜数据。") : QStringLiteral("这次没取到榜单数据，按频段和题材照常生成。");
    } catch (const std::exception& e) {
      if (!alive || !open()) co_return;
      trendNoteText_ = QStringLiteral("这次没取到榜单数据（") + ideaFailureText(QString::fromUtf8(e.what()), false) +
                       QStringLiteral("），按频段和题材照常生成。");
    }
  }
  render();
  const int count = parseIdeaCount(requirements);
  std::exception_ptr failure;
  QString text;
  try {
    auto asking = runQuickTool(4096, ideaSystemPrompt(), QuickTool::idea,
                               buildIdeaPrompt(count, requirements, channel, genre, deps_.title, trend), 0.95,
                               requests_);
    text = co_await std::move(asking);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive || !open()) co_return;
  busy_ = false;
  if (failure) {
    if (!isFreeChannelRefusal(failure)) errorText_ = ideaFailureText(errorText(failure), isTimeoutFailure(failure));
    render();
    co_return;
  }
  if (history_) {
    IdeaRun run;
    run.id = generateShortId();
    run.createdAt = MicroTime::now();
    run.frequency = channel;
    run.genre = genre;
    run.extra = trimmed(requirements);
    run.usedTrend = trend.has_value();
    run.content = text;
    runs_.prepend(run);
    while (runs_.size() > 50) runs_.removeLast();
    saveRuns();
  }
  reply_ = parseIdeaReply(text);
  render();
  if (history_ && historyError_) frame_->notice(*historyError_);
}

void IdeaToolDialog::saveRuns() {
  if (!history_) return;
  // The store keeps a file it could not read aside before replacing it, and
  // writes durably with a backup; a failure keeps the runs in memory.
  if (history_->save(runs_).isFailure())
    historyError_ = QStringLiteral("历史没保存成功。再试一次；还不行就检查一下磁盘还有没有空间。");
  else
    historyError_.reset();
}

void IdeaToolDialog::deleteRun(const QString& id) {
  if (!history_) return;
  runs_.erase(std::remove_if(runs_.begin(), runs_.end(), [&](const IdeaRun& r) { return r.id == id; }), runs_.end());
  expanded_.remove(id);
  saveRuns();
  frame_->notice(QStringLiteral("已删掉这条脑洞记录"));
  render();
}

QCoro::Task<void> IdeaToolDialog::clearHistory() {
  if (!history_ || runs_.isEmpty()) co_return;
  const qsizetype n = runs_.size();
  QPointer<IdeaToolDialog> alive(this);
  ConfirmRequest ask;
  ask.title = QStringLiteral("清空脑洞历史");
  ask.text = QStringLiteral("这 %1 条会全部删掉，无法恢复。").arg(n);
  ask.confirmLabel = QStringLiteral("清空");
  ask.confirmKey = QStringLiteral("idea-history-clear-ok");
  ask.cancelKey = QStringLiteral("idea-history-clear-cancel");
  ask.cancelLabel = QStringLiteral("再想想");
  ask.dialogKey = QStringLiteral("idea-history-clear-confirm");
  auto asking = askConfirm(ask, this);
  const bool yes = co_await std::move(asking);
  if (!yes || !alive || !open()) co_return;
  runs_.clear();
  expanded_.clear();
  saveRuns();
  frame_->notice(QStringLiteral("已清空 %1 条脑洞历史").arg(n));
  render();
}

void IdeaToolDialog::render() {
  setChipActive(tabGenerate_, !historyTab_);
  setChipActive(tabHistory_, historyTab_);
  tabHistory_->setText(QStringLiteral("历史 (%1)").arg(history_ ? runs_.size() : 0));
  pages_->setCurrentIndex(historyTab_ ? 1 : 0);
  channels_->setSelected(channel_);
  genres_->setSelected(genre_);
  trendSwitch_->setEnabled(!busy_);
  trendSwitch_->setChecked(useTrend_);
  trendNote_->setVisible(trendNoteText_.has_value());
  trendNote_->setText(trendNoteText_.value_or(QString()));
  showError(error_, errorText_.value_or(QString()));
  indicator_->setVisible(busy_);
  generateButton_->setEnabled(!busy_);
  generateButton_->setText(busy_ ? QStringLiteral("生成中…") : QStringLiteral("生成脑洞"));
  renderReply();
  renderHistory();
}

void IdeaToolDialog::renderReply() {
  clearLayout(replyBox_);
  QWidget* host = replyBox_->parentWidget();
  if (!reply_) {
    if (busy_) return;
    QLabel* l = mutedLabel(QStringLiteral("选好频段和题材，点「生成脑洞」——一次给你 3~5 个能直接开写的点子。"), host);
    l->setObjectName(QStringLiteral("idea-empty-hint"));
    l->setWordWrap(true);
    replyBox_->addWidget(l);
    return;
  }
  if (reply_->cards.isEmpty()) {
    QLabel* l = plainLabel(QStringLiteral("这次什么也没回，再点一次「重新生成」。"), host);
    l->setObjectName(QStringLiteral("idea-empty-reply"));
    l->setStyleSheet(QStringLiteral("color:#DC2626;"));
    replyBox_->addWidget(l);
    return;
  }
  auto* result = new QWidget(host);
  result->setObjectName(QStringLiteral("idea-result"));
  auto* col = new QVBoxLayout(result);
  col->setContentsMargins(0, 0, 0, 0);
  auto* head = new QHBoxLayout;
  head->addWidget(plainLabel(QStringLiteral("本次结果（%1 个）").arg(reply_->cards.size()), result));
  head->addStretch(1);
  QPushButton* copyAll = listButton(QStringLiteral("复制全部"), QStringLiteral("idea-copy-all"), ButtonLook::text, result);
  const QList<IdeaCard> cards = reply_->cards;
  connect(copyAll, &QPushButton::clicked, this, [this, cards] {
    putOnClipboard(ideaCardsCopyText(cards));
    frame_->notice(QStringLiteral("已复制全部 %1 个脑洞").arg(cards.size()), 2000);
  });
  head->addWidget(copyAll);
  QPushButton* again = listButton(QStringLiteral("重新生成"), QStringLiteral("idea-regenerate"), ButtonLook::tonal, result);
  again->setEnabled(!busy_);
  connect(again, &QPushButton::clicked, this, [this] { spawnGuarded(generate(true), QStringLiteral("idea run")); });
  head->addWidget(again);
  col->addLayout(head);
  if (!reply_->formatted) {
    QLabel* l = mutedLabel(QStringLiteral("这次没按格式回，下面是原文（一个字都没丢）。"), result);
    l->setObjectName(QStringLiteral("idea-format-fallback"));
    col->addWidget(l);
  }
  for (const IdeaCard& card : cards) {
    auto* frame = new QFrame(result);
    frame->setObjectName(QStringLiteral("idea-card-%1").arg(card.number));
    frame->setFrameShape(QFrame::StyledPanel);
    auto* c = new QVBoxLayout(frame);
    auto* h = new QHBoxLayout;
    QLabel* title = plainLabel(QStringLiteral("【脑洞 %1】").arg(card.number) + card.title, frame);
    title->setProperty("pndWeight", QStringLiteral("700"));
    h->addWidget(title, 1);
    QPushButton* copy = listButton(QStringLiteral("复制"), QStringLiteral("idea-card-copy-%1").arg(card.number), ButtonLook::text, frame);
    connect(copy, &QPushButton::clicked, this, [this, card] {
      putOnClipboard(ideaCardCopyText(card));
      frame_->notice(QStringLiteral("已复制「") + card.title + QStringLiteral("」"), 2000);
    });
    h->addWidget(copy);
    c->addLayout(h);
    if (!card.body.isEmpty()) c->addWidget(selectableText(card.body, QStringLiteral("idea-card-text-%1").arg(card.number), frame));
    col->addWidget(frame);
  }
  replyBox_->addWidget(result);
}

void IdeaToolDialog::renderHistory() {
  clearLayout(historyBox_);
  QWidget* host = historyBox_->parentWidget();
  if (historyError_) {
    QLabel* e = plainLabel(*historyError_, host);
    e->setObjectName(QStringLiteral("idea-history-error"));
    e->setWordWrap(true);
    e->setStyleSheet(QStringLiteral("color:#DC2626;"));
    historyBox_->addWidget(e);
    historyBox_->addWidget(mutedLabel(QStringLiteral("历史读不出来不影响生成，「生成」页照常能用。"), host));
  }
  if (!history_) {
    historyBox_->addStretch(1);
    return;
  }
  if (runs_.isEmpty()) {
    QLabel* l = mutedLabel(QStringLiteral("还没生成过脑洞。生成过的会存在这里，只存在本机。"), host);
    l->setObjectName(QStringLiteral("idea-history-empty"));
    historyBox_->addWidget(l);
    historyBox_->addStretch(1);
    return;
  }
  auto* head = new QHBoxLayout;
  head->addWidget(plainLabel(QStringLiteral("最近 %1 次生成").arg(runs_.size()), host));
  head->addStretch(1);
  QPushButton* clear = listButton(QStringLiteral("清空历史"), QStringLiteral("idea-history-clear"), ButtonLook::text, host);
  connect(clear, &QPushButton::clicked, this, [this] { spawnGuarded(clearHistory(), QStringLiteral("idea clear")); });
  head->addWidget(clear);
  historyBox_->addLayout(head);
  auto* list = new QWidget(host);
  list->setObjectName(QStringLiteral("idea-history-scroll"));
  auto* lcol = new QVBoxLayout(list);
  lcol->setContentsMargins(0, 0, 0, 0);
  for (const IdeaRun& run : runs_) {
    auto* card = new QFrame(list);
    card->setObjectName(QStringLiteral("idea-history-") + run.id);
    card->setFrameShape(QFrame::StyledPanel);
    auto* c = new QVBoxLayout(card);
    QString line = QDateTime::fromMSecsSinceEpoch(run.createdAt.millis()).toString(QStringLiteral("MM-dd HH:mm")) + QStringLiteral(" · ") + run.frequency +
                   QStringLiteral(" · ") + run.genre;
    if (run.usedTrend) line += QStringLiteral(" · 参考榜单");
    c->addWidget(mutedLabel(line, card));
    const IdeaReply parsed = parseIdeaReply(run.content);
    QLabel* title = plainLabel(parsed.formatted ? parsed.cards.first().title : run.frequency + QStringLiteral(" · ") + run.genre, card);
    title->setProperty("pndWeight", QStringLiteral("700"));
    c->addWidget(title);
    if (!run.extra.isEmpty()) {
      QLabel* extra = mutedLabel(QStringLiteral("补充要求：") + run.extra, card);
      extra->setWordWrap(true);
      c->addWidget(extra);
    }
    auto* actions = new QHBoxLayout;
    const QString id = run.id;
    const bool unfolded = expanded_.contains(id);
    QPushButton* toggle = listButton(unfolded ? QStringLiteral("收起") : QStringLiteral("展开看全文"),
                                     QStringLiteral("idea-history-toggle-") + id, ButtonLook::text, card);
    connect(toggle, &QPushButton::clicked, this, [this, id] {
      if (!expanded_.remove(id)) expanded_.insert(id);
      render();
    });
    QPushButton* copy = listButton(QStringLiteral("复制"), QStringLiteral("idea-history-copy-") + id, ButtonLook::text, card);
    const QString content = run.content;
    connect(copy, &QPushButton::clicked, this, [this, content] {
      putOnClipboard(content);
      frame_->notice(QStringLiteral("已复制这次的脑洞原文"), 2000);
    });
    QPushButton* remove = listButton(QStringLiteral("删除"), QStringLiteral("idea-history-delete-") + id, ButtonLook::text, card);
    connect(remove, &QPushButton::clicked, this, [this, id] { deleteRun(id); });
    actions->addWidget(toggle);
    actions->addWidget(copy);
    actions->addWidget(remove);
    actions->addStretch(1);
    c->addLayout(actions);
    if (unfolded) c->addWidget(selectableText(run.content, QStringLiteral("idea-history-text-") + id, card));
    lcol->addWidget(card);
  }
  historyBox_->addWidget(list);
  historyBox_->addStretch(1);
}

QCoro::Task<void> showIdeaToolDialog(QWidget* context, IdeaToolDeps deps) {
  auto showing = showAppDialogValue(
      [deps](AppDialog& d) -> QWidget* { return new IdeaToolDialog(deps, &d, d.box()); }, context);
  co_await std::move(showing);
}

}  // namespace pnd
