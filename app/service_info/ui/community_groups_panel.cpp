/*
 * Fetches the list of chat groups, shows it, and leads the user through joining one. The
 * constructor draws the first state and starts load(), which records its outcome in loading_,
 * error_ and groups_ and then calls rebuild(). That replaces the whole state box, and fillState()
 * chooses what to draw from those members and fullExpanded_. A join button runs joinGroup(), which
 * checks the link, asks for confirmation and opens the browser. The panel can be destroyed while a
 * coroutine waits, so load() and joinGroup() test a guarded pointer before touching it again.
 */
#include "service_info/ui/community_groups_panel.h"
#include "core/error_hooks.h"
#include "core/server_api.h"
#include "core/ui/dialog_parts.h"

#include "service_info/service_helpers.h"
#include "service_info/ui/widget_helpers.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

// Hands a dialog's answer to a waiting coroutine exactly once, also when the
// dialog is destroyed unanswered (its panel went away), so no coroutine is
// left waiting for ever.
class AnswerRelay : public QObject {
  Q_OBJECT
 public:
  // A dialog that closes normally sends finished and later destroyed; the first one counts and
  // deliver() drops the second. The relay is not a child of the dialog, so it outlives it.
  explicit AnswerRelay(QDialog* dialog) {
    connect(dialog, &QDialog::finished, this, &AnswerRelay::deliver);
    connect(dialog, &QObject::destroyed, this, [this]() { deliver(QDialog::Rejected); });
  }
  bool hasAnswer() const { return answered_; }
  int answer() const { return answer_; }

 Q_SIGNALS:
  void answered(int result);

 private:
  void deliver(int result) {
    if (answered_) return;
    // The answer is stored before the signal goes out, because the waiting coroutine reads it on
    // resuming. Nothing is touched after the emit, since that coroutine owns the relay and may
    // end.
    answered_ = true;
    answer_ = result;
    Q_EMIT answered(result);
  }
  bool answered_ = false;
  int answer_ = QDialog::Rejected;
};

// A row's two lines in the sizes and tones of the settings rows; the
// second line is the subdued one.
QLabel* rowTitle(const QString& text, QWidget* parent) {
  auto* label = wrappedPlainLabel(text, parent);
  label->setProperty("pndSize", QStringLiteral("14"));
  label->setProperty("pndWeight", QStringLiteral("600"));
  return label;
}

QLabel* rowDetail(const QString& text, QWidget* parent) {
  auto* label = wrappedPlainLabel(text, parent);
  label->setProperty("pndSize", QStringLiteral("12"));
  label->setProperty("pndTone", QStringLiteral("tertiary"));
  return label;
}

}  // namespace

// The order matters: rebuild() adds to content_, so the layout comes first, and a state is on
// screen before load() starts.
CommunityGroupsPanel::CommunityGroupsPanel(CommunityApiConfig config, QWidget* parent, UrlOpener opener)
    : QWidget(parent), config_(std::move(config)), opener_(std::move(opener)) {
  setObjectName(QStringLiteral("community-groups-panel"));
  content_ = new QVBoxLayout(this);
  auto* note = wrappedPlainLabel(QStringLiteral("群聊在站外（QQ），本站不承载群内内容、不提供发言功能"), this);
  note->setObjectName(QStringLiteral("community-offsite-note"));
  useSmallType(note, 0.85);
  content_->addWidget(note);
  rebuild();
  spawnGuarded(load(), QStringLiteral("community groups"));
}

CommunityGroupsPanel::~CommunityGroupsPanel() = default;

QCoro::Task<void> CommunityGroupsPanel::load() {
  // On a retry this clears the old error and shows the loading row again. When the panel is
  // already in the loading state, the redraw is skipped.
  if (!loading_ || error_) {
    loading_ = true;
    error_.reset();
    rebuild();
  }
  if (!client_) client_ = std::make_shared<CommunityApiClient>(config_);
  // The local copy keeps the client alive during the request even if the panel is destroyed. For
  // the same reason the results go into locals and not into members.
  const std::shared_ptr<CommunityApiClient> client = client_;
  const QPointer<CommunityGroupsPanel> self(this);
  std::optional<CommunityGroups> groups;
  std::optional<QString> error;
  try {
    groups = co_await client->fetchGroups();
  } catch (const CommunityApiError& e) {
    error = e.message();
  } catch (...) {
    error = QStringLiteral("群列表暂时拿不到，请稍后再试。");
  }
  if (!self) co_return;
  // A failed fetch leaves the earlier groups in place, but fillState() looks at the error first
  // and does not show them.
  if (groups) self->groups_ = std::move(groups);
  self->error_ = error;
  self->loading_ = false;
  self->rebuild();
}

QWidget* CommunityGroupsPanel::messageRow(const QString& title, const QString& detail) {
  auto* row = new QWidget(stateBox_);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->addWidget(rowTitle(title, row));
  layout->addWidget(rowDetail(detail, row));
  return row;
}

QWidget* CommunityGroupsPanel::groupRow(const CommunityGroup& group) {
  auto* row = new QWidget(stateBox_);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  auto* texts = new QVBoxLayout;
  texts->addWidget(rowTitle(group.title, row));
  const QString status = group.full ? QStringLiteral("已满") : QStringLiteral("可加入");
  const QString number = group.qqNumber.trimmed();
  // An open group with number 123456 reads 群 123456 · 可加入; with a blank number the status stands
  // alone.
  texts->addWidget(rowDetail(number.isEmpty() ? status : QStringLiteral("群 ") + number + QStringLiteral(" · ") + status, row));
  layout->addLayout(texts, 1);
  if (group.full) {
    auto* full = wrappedPlainLabel(QStringLiteral("已满"), row);
    full->setObjectName(QStringLiteral("community-full-") + group.id);
    layout->addWidget(full);
    row->setEnabled(false);  // the subdued look
  } else {
    auto* join = new QPushButton(QStringLiteral("加入"), row);
    join->setObjectName(QStringLiteral("community-join-") + group.id);
    // The group is captured by value, because a later load may replace groups_ while this row or
    // its join is still active.
    connect(join, &QPushButton::clicked, this, [this, group]() { spawnGuarded(joinGroup(group), QStringLiteral("community group join")); });
    layout->addWidget(join);
  }
  return row;
}

// Can run from a click on a button inside the old box (retry or the toggle), so that box has to
// survive until the handler returns. The new box is assigned before fillState() because the rows
// take it as their parent.
void CommunityGroupsPanel::rebuild() {
  retireWidget(stateBox_);
  stateBox_ = new QWidget(this);
  auto* layout = new QVBoxLayout(stateBox_);
  layout->setContentsMargins(0, 0, 0, 0);
  content_->addWidget(stateBox_);
  fillState(layout);
  // Rows added to a shown panel would only appear on the next event round.
  stateBox_->show();
}

// The checks run in order of priority: loading, no server, another error, no groups, then the
// list. Each of the first four returns, so one state is drawn at a time.
void CommunityGroupsPanel::fillState(QVBoxLayout* layout) {

  if (loading_) {
    layout->addWidget(messageRow(QStringLiteral("正在获取群列表…"), QStringLiteral("马上就好")));
    auto* ring = new QProgressBar(stateBox_);
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
    ring->setRange(0, 0);
    ring->setTextVisible(false);
    ring->setMaximumHeight(4);
    layout->addWidget(ring);
    return;
  }
  if (error_ && *error_ == kNoServerConfigured) {
    // Nothing to try again: the build names no server. Said once.
    layout->addWidget(messageRow(kNoServerConfigured, QStringLiteral("这个版本看不到群列表")));
    return;
  }
  if (error_) {
    layout->addWidget(messageRow(QStringLiteral("群列表没拉到"), *error_));
    auto* retry = new QPushButton(QStringLiteral("重试"), stateBox_);
    retry->setObjectName(QStringLiteral("community-retry"));
    connect(retry, &QPushButton::clicked, this, [this]() { spawnGuarded(load(), QStringLiteral("community groups")); });
    layout->addWidget(retry);
    return;
  }
  if (!groups_ || groups_->isEmpty()) {
    layout->addWidget(messageRow(QStringLiteral("还没配置群，稍后再看"), QStringLiteral("群建好之后会出现在这里")));
    return;
  }
  // Open groups come first and full ones after them, whatever the server's order: with A full, B
  // open and C full, the panel shows B, then A and C if expanded, then the toggle.
  bool anyOpen = false;
  bool anyFull = false;
  for (const CommunityGroup& g : groups_->groups) {
    if (g.full) {
      anyFull = true;
      continue;
    }
    anyOpen = true;
    layout->addWidget(groupRow(g));
  }
  if (!anyOpen) layout->addWidget(messageRow(QStringLiteral("暂时没有可加入的群"), QStringLiteral("可以展开看看已满的群")));
  if (fullExpanded_) {
    for (const CommunityGroup& g : groups_->groups) {
      if (g.full) layout->addWidget(groupRow(g));
    }
  }
  if (anyFull) {
    auto* toggle = new QPushButton(fullExpanded_ ? QStringLiteral("收起已满群 ▲") : QStringLiteral("展开已满群 ▼"), stateBox_);
    toggle->setObjectName(QStringLiteral("community-toggle-full"));
    toggle->setFlat(true);
    connect(toggle, &QPushButton::clicked, this, [this]() {
      // The choice is a member and not part of the box, so it survives this redraw and later
      // loads.
      fullExpanded_ = !fullExpanded_;
      rebuild();
    });
    layout->addWidget(toggle);
  }
}

// open() returns at once, so callers do not wait for the notice to be read.
void CommunityGroupsPanel::showMessage(const QString& text) {
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("community-notice"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(wrappedPlainLabel(text, dialog));
  auto* ok = new QPushButton(QStringLiteral("知道了"), dialog);
  ok->setObjectName(QStringLiteral("community-notice-ok"));
  connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignRight);
  dialog->open();
}

// If the panel goes away during the wait, its child dialog goes too, and the relay reports a
// refusal. After resuming, just the relay, a local, is read.
QCoro::Task<bool> CommunityGroupsPanel::confirmJoin(QString host) {
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("community-join-confirm"));
  dialog->setWindowTitle(QStringLiteral("加入群聊"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(wrappedPlainLabel(QStringLiteral("将在浏览器中打开加群页面，确定继续？"), dialog));
  // The writer sees where the link leads before agreeing.
  auto* where = wrappedPlainLabel(QStringLiteral("将打开的网站：") + host, dialog);
  where->setObjectName(QStringLiteral("community-join-host"));
  layout->addWidget(where);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
  cancel->setObjectName(QStringLiteral("community-join-cancel"));
  auto* yes = new QPushButton(QStringLiteral("确定"), dialog);
  yes->setObjectName(QStringLiteral("community-join-confirm-yes"));
  buttons->addWidget(cancel);
  buttons->addWidget(yes);
  layout->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);

  AnswerRelay relay(dialog);
  dialog->open();
  // An answer that arrived before this line would not be signalled again, so waiting for it would
  // never end.
  if (!relay.hasAnswer()) co_await qCoro(&relay, &AnswerRelay::answered);
  co_return relay.answer() == QDialog::Accepted;
}

// The group is taken by value so that it lives in the coroutine for the whole wait. An empty or
// malformed link ends with a notice before any question is asked.
QCoro::Task<void> CommunityGroupsPanel::joinGroup(CommunityGroup group) {
  const JoinLinkCheck check = checkJoinLink(group.joinUrl);
  if (check.verdict == JoinLinkCheck::Verdict::empty) {
    showMessage(QStringLiteral("这个群还没配置加群链接，请稍后再试。"));
    co_return;
  }
  if (check.verdict == JoinLinkCheck::Verdict::malformed) {
    showMessage(QStringLiteral("加群链接不对，请手动访问：") + check.link);
    co_return;
  }
  const QPointer<CommunityGroupsPanel> self(this);
  const bool yes = co_await confirmJoin(check.host);
  // A refusal and a vanished panel end the same way, without a message.
  if (!yes || !self) co_return;
  const bool opened = self->opener_ ? self->opener_(check.url) : openInExternalBrowser(check.url);
  // The panel is checked again because the opener may be outside code that runs for a while. The
  // link is shown for copying by hand when opening failed.
  if (opened || !self) co_return;
  self->showMessage(QStringLiteral("没能打开浏览器，请手动访问：") + check.link);
}

}  // namespace pnd

#include "community_groups_panel.moc"
