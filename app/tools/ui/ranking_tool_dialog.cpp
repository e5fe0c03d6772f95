/*
 * Shows an index of ranking data fetched from a server, with example questions that can be passed
 * to the assistant's input. The state is enabled_, loading_, meta_, errorText_ and noticeText_;
 * each change is followed by render(), which sets the fixed widgets and lets renderIndex() rebuild
 * the index card. loadMeta() starts after the first show, when the switch is turned on, or from
 * the retry button. counter_ ties a reply to the load that asked for it, so a reply that was
 * overtaken or switched off is dropped. A question closes the dialog first and is handed on
 * afterwards.
 */
#include "tools/ui/ranking_tool_dialog.h"

#include "assistant/ui/flow_row.h"
#include "assistant/ui/lists/list_widgets.h"
#include "core/error_hooks.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"
#include "tools/ui/tool_widgets.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace pnd {
namespace {

// With an empty key the label gets no object name, as for the group titles of the example
// questions.
QLabel* boldLabel(const QString& text, const QString& key, QWidget* parent) {
  QLabel* l = plainLabel(text, parent);
  if (!key.isEmpty()) l->setObjectName(key);
  l->setProperty("pndWeight", QStringLiteral("700"));
  l->setWordWrap(true);
  return l;
}

QLabel* wrapped(const QString& text, const QString& key, QWidget* parent) {
  QLabel* l = plainLabel(text, parent);
  if (!key.isEmpty()) l->setObjectName(key);
  l->setWordWrap(true);
  return l;
}

// A question in a thin pill that wraps instead of cutting.
class QuestionChip : public QLabel {
 public:
  QuestionChip(const QString& text, const QString& key, std::function<void()> tap, QWidget* parent)
      : QLabel(text, parent), tap_(std::move(tap)) {
    setObjectName(key);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setCursor(Qt::PointingHandCursor);
    setMaximumWidth(560);
    // The border colour is written into the style sheet, so it has to be set again whenever the
    // theme changes.
    followTheme(this, [this] {
      setSheetIfChanged(this, QStringLiteral("QLabel{border:1px solid %1;border-radius:12px;padding:3px 10px;font-size:12px;}")
                                  .arg(cssColor(AppPalette::of(this).border)));
    });
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    QLabel::mouseReleaseEvent(e);
    // Comes last because the tap closes the dialog this chip belongs to; nothing of the chip is
    // used afterwards.
    if (tap_) tap_();
  }

 private:
  std::function<void()> tap_;
};

}  // namespace

// Builds the fixed parts once: status card, index card, question groups, notice and hint. Their
// changing texts are left to render() at the end.
RankingToolDialog::RankingToolDialog(RankingToolDeps deps, AppDialog* dialog, QWidget* parent)
    : QFrame(parent), deps_(std::move(deps)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  frame_ = new ToolDialogFrame(QStringLiteral("quick-tool-dialog-ranking"), Glyph::library,
                               QStringLiteral("网文扫榜数据索引目录"), QStringLiteral("quick-tool-dialog-close-ranking"),
                               dialog, this);
  outer->addWidget(frame_);
  QScrollArea* scroll = plainScrollArea(Qt::Vertical, frame_);
  scroll->setObjectName(QStringLiteral("ranking-scroll"));
  scroll->setFixedSize(windowSpan(parent, true, 120, 320, 780), windowSpan(parent, false, 160 + 110, 320, 620));
  auto* host = new QWidget;
  auto* col = new QVBoxLayout(host);
  col->setContentsMargins(0, 0, 8, 0);
  col->setSpacing(10);

  auto* status = new QFrame(host);
  status->setObjectName(QStringLiteral("ranking-status-card"));
  status->setFrameShape(QFrame::StyledPanel);
  auto* srow = new QHBoxLayout(status);
  auto* stexts = new QVBoxLayout;
  enabledTitle_ = boldLabel(QString(), QStringLiteral("ranking-enabled-title"), status);
  enabledSubtitle_ = mutedLabel(QString(), status);
  enabledSubtitle_->setObjectName(QStringLiteral("ranking-enabled-subtitle"));
  enabledSubtitle_->setWordWrap(true);
  stexts->addWidget(enabledTitle_);
  stexts->addWidget(enabledSubtitle_);
  srow->addLayout(stexts, 1);
  switch_ = new ToggleSwitch(QStringLiteral("ranking-enabled-switch"), status);
  switch_->setCheckable(true);
  // Set before toggled is connected. Otherwise the start value could run setEnabledSwitch(), and
  // through it render(), while notice_ and indexBox_ don't exist yet.
  switch_->setChecked(true);
  connect(switch_, &ToggleSwitch::toggled, this, [this](bool on) { setEnabledSwitch(on); });
  srow->addWidget(switch_, 0, Qt::AlignVCenter);
  col->addWidget(status);

  auto* index = new QFrame(host);
  index->setObjectName(QStringLiteral("ranking-index-card"));
  index->setFrameShape(QFrame::StyledPanel);
  auto* icol = new QVBoxLayout(index);
  icol->addWidget(wrapped(QStringLiteral("这是榜单数据的索引目录：有哪些平台、哪些榜、哪些分类；每次都从我们的服务器拉，数据每天更新一次。"),
                          QStringLiteral("ranking-index-description"), index));
  auto* indexHost = new QWidget(index);
  // Only this inner layout is emptied and refilled by renderIndex(); the description above it lies
  // outside and stays.
  indexBox_ = new QVBoxLayout(indexHost);
  indexBox_->setContentsMargins(0, 0, 0, 0);
  indexBox_->setSpacing(6);
  icol->addWidget(indexHost);
  col->addWidget(index);

  const QList<RankingQuestionGroup>& groups = rankingExampleQuestions();
  for (qsizetype g = 0; g < groups.size(); ++g) {
    col->addWidget(boldLabel(groups[g].title, QString(), host));
    auto* chips = new QWidget(host);
    auto* flow = new FlowRow(chips, 6, 6);
    for (qsizetype q = 0; q < groups[g].questions.size(); ++q) {
      // A copy for the click handler, which runs long after this loop has ended.
      const QString question = groups[g].questions[q];
      flow->addWidget(new QuestionChip(question, QStringLiteral("ranking-question-%1-%2").arg(g).arg(q),
                                       [this, question] { askQuestion(question); }, chips));
    }
    col->addWidget(chips);
  }
  notice_ = wrapped(QString(), QStringLiteral("ranking-notice"), host);
  notice_->setStyleSheet(QStringLiteral("color:#B45309;"));
  col->addWidget(notice_);
  QLabel* hint = mutedLabel(QStringLiteral("点上面任意一条示例问题：会把它送进右边 AI 助手的输入框（不会自动发送），你在那儿补一句再自己发。"), host);
  hint->setObjectName(QStringLiteral("ranking-empty-hint"));
  hint->setWordWrap(true);
  col->addWidget(hint);
  col->addStretch(1);
  scroll->setWidget(host);
  frame_->body()->addWidget(scroll);
  render();
}

// Starts the first load once. If the switch is off by the time the timer fires, nothing is
// fetched, and turning it on loads instead.
void RankingToolDialog::showEvent(QShowEvent* e) {
  QFrame::showEvent(e);
  if (firstShown_) return;
  firstShown_ = true;
  // After the first frame, while the dialog is still open and on.
  QPointer<RankingToolDialog> alive(this);
  QTimer::singleShot(0, this, [this, alive] {
    if (alive && frame_->isOpen() && enabled_) spawnGuarded(loadMeta(), QStringLiteral("ranking index"));
  });
}

// Fetches the index and stores either the data or an error text. Everything up to the wait runs at
// once, so the busy state is drawn before the request goes out.
QCoro::Task<void> RankingToolDialog::loadMeta() {
  if (!enabled_) co_return;
  // Marks this load as the newest. If it took number 1 and the switch goes off and on meanwhile,
  // the counter moves to 2 and then 3, and reply 1 is dropped.
  const int mine = ++counter_;
  loading_ = true;
  errorText_.reset();
  render();
  QPointer<RankingToolDialog> alive(this);
  std::optional<RankingsMeta> meta;
  QString failure;
  try {
    // The client is owned by this block, so it lives through the wait and is destroyed when the
    // block is left, by success or by exception. An unset makeClient counts as having no client.
    std::unique_ptr<RankingsClient> client = deps_.makeClient ? deps_.makeClient() : nullptr;
    // Thrown so that a missing client takes the same path as a failed fetch. renderIndex()
    // compares errorText_ with this same wording to leave out the retry button, so both strings
    // must change together.
    if (!client) throw RankingsApiError(QStringLiteral("未配置账号服务器"));
    auto fetching = client->fetchMeta();
    meta = co_await std::move(fetching);
  } catch (const RankingsApiError& e) {
    failure = e.message;
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  // alive is tested first, since frame_ and counter_ belong to this object. An outdated load
  // leaves loading_ alone too, because that flag now belongs to whoever raised the counter.
  if (!alive || !frame_->isOpen() || counter_ != mine) co_return;
  loading_ = false;
  if (meta) meta_ = std::move(meta);
  else {
    // renderIndex() shows an error only when there is no data, so both are set together.
    meta_.reset();
    errorText_ = friendlyErrorText(failure);
  }
  render();
}

// The early return ends the loop between switch and state: render() may call setChecked(), which
// emits toggled and comes back here with the value already stored.
void RankingToolDialog::setEnabledSwitch(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  noticeText_.reset();
  errorText_.reset();
  if (!on) {
    // Raising the counter makes a running fetch drop its reply. That fetch will then no longer
    // clear loading_, so it is done here.
    ++counter_;
    loading_ = false;
    meta_.reset();
    render();
  } else {
    render();
    spawnGuarded(loadMeta(), QStringLiteral("ranking index"));
  }
}

// Blank text is ignored. While the switch is off the question isn't passed on; a notice asks for
// the switch to be turned on, and the dialog stays open.
void RankingToolDialog::askQuestion(const QString& text) {
  const QString question = text.trimmed();
  if (question.isEmpty()) return;
  if (!enabled_) {
    noticeText_ = QStringLiteral("扫榜已关闭：先打开上面的开关，我才能把这条问题送进 AI 助手。");
    render();
    return;
  }
  // The callback is copied out of deps_ before the dialog closes, as closing can end this object's
  // life. The last line uses only the two locals, and an unset callback just means the dialog
  // closes.
  std::function<void(QString)> fill = deps_.fillAssistantInput;
  frame_->closeDialog();
  if (fill) fill(question);
}

void RankingToolDialog::render() {
  enabledTitle_->setText(enabled_ ? QStringLiteral("扫榜已开启") : QStringLiteral("扫榜已关闭"));
  enabledSubtitle_->setText(enabled_ ? QStringLiteral("打开时才会去服务器拉索引目录；示例问题可直接送进 AI 助手")
                                     : QStringLiteral("关掉时不向服务器拉目录，示例问题也不发送"));
  // Brings the switch in line when enabled_ was changed by something other than a click on it.
  if (switch_->isChecked() != enabled_) switch_->setChecked(enabled_);
  notice_->setVisible(noticeText_.has_value());
  notice_->setText(noticeText_.value_or(QString()));
  renderIndex();
}

// Rebuilds the card from nothing and shows the first state that applies: switched off, failed, no
// data yet, or the directory. The order matters, since being off must win over leftover data or
// errors.
void RankingToolDialog::renderIndex() {
  clearLayout(indexBox_);
  QWidget* host = indexBox_->parentWidget();
  if (!enabled_) {
    indexBox_->addWidget(wrapped(QStringLiteral("扫榜已关闭：打开上面的开关，我再去服务器拉目录。"),
                                 QStringLiteral("ranking-index-disabled"), host));
    return;
  }
  if (!meta_ && errorText_) {
    indexBox_->addWidget(wrapped(*errorText_, QStringLiteral("ranking-index-error"), host));
    // Without a server in this build another try changes nothing.
    if (*errorText_ == QStringLiteral("未配置账号服务器")) return;
    QPushButton* retry = listButton(QStringLiteral("重试"), QStringLiteral("ranking-index-retry"), ButtonLook::tonal, host);
    retry->setIcon(glyphIcon(Glyph::refresh, QColor::fromRgba(AppPalette::of(host).accent), 14, devicePixelRatioF()));
    retry->setEnabled(!loading_);
    connect(retry, &QPushButton::clicked, this, [this] { spawnGuarded(loadMeta(), QStringLiteral("ranking index")); });
    auto* row = new QHBoxLayout;
    row->addWidget(retry);
    row->addStretch(1);
    indexBox_->addLayout(row);
    return;
  }
  // Covers two cases: a fetch under way, with a spinner, and the short time before the first load
  // has begun, without one.
  if (!meta_) {
    auto* row = new QHBoxLayout;
    if (loading_) {
      auto* spin = new BusySpinner(host);
      spin->setObjectName(QStringLiteral("ranking-index-busy"));
      row->addWidget(spin);
    }
    QLabel* s = mutedLabel(loading_ ? QStringLiteral("正在从服务器拉索引目录…") : QStringLiteral("还没有拉到索引目录。"), host);
    s->setObjectName(QStringLiteral("ranking-index-status"));
    row->addWidget(s);
    row->addStretch(1);
    indexBox_->addLayout(row);
    return;
  }
  indexBox_->addWidget(wrapped(rankingUpdateLine(*meta_), QStringLiteral("ranking-index-update"), host));
  if (!meta_->sourceNote.isEmpty()) {
    QLabel* note = mutedLabel(meta_->sourceNote, host);
    note->setObjectName(QStringLiteral("ranking-index-source-note"));
    note->setWordWrap(true);
    indexBox_->addWidget(note);
  }
  auto* directory = new QWidget(host);
  directory->setObjectName(QStringLiteral("ranking-index-directory"));
  auto* dcol = new QVBoxLayout(directory);
  dcol->setContentsMargins(0, 0, 0, 0);
  dcol->setSpacing(12);
  // Derived from meta_ on each redraw and not stored, so it can't differ from the data it came
  // from.
  const QList<RankingDirectoryPlatform> platforms = buildRankingDirectory(*meta_);
  if (platforms.isEmpty())
    dcol->addWidget(wrapped(QStringLiteral("服务器上还没有榜单目录：榜单数据每天更新一次，稍后再看。"),
                            QStringLiteral("ranking-index-empty-data"), directory));
  for (qsizetype p = 0; p < platforms.size(); ++p) {
    const RankingDirectoryPlatform& platform = platforms[p];
    const QString pk = QStringLiteral("ranking-index-platform-%1").arg(p);
    auto* section = new QWidget(directory);
    section->setObjectName(pk);
    auto* scol = new QVBoxLayout(section);
    scol->setContentsMargins(0, 0, 0, 0);
    scol->setSpacing(4);
    scol->addWidget(boldLabel(platform.label, pk + QStringLiteral("-label"), section));
    // One group with categories is enough to give the whole platform the detailed layout. Without
    // any, the board titles of all groups are joined into one line: groups with 2, 1 and 1 titles
    // give four names and a count of 4.
    bool anyCategories = false;
    for (const RankingDirectoryGroup& g : platform.groups) anyCategories = anyCategories || !g.genderCategories.isEmpty();
    if (!anyCategories) {
      QStringList titles;
      for (const RankingDirectoryGroup& g : platform.groups) titles << g.boardTitles;
      scol->addWidget(wrapped(titles.join(QStringLiteral("、")), pk + QStringLiteral("-names"), section));
      QLabel* count = mutedLabel(QStringLiteral("%1 个榜").arg(titles.size()), section);
      count->setObjectName(pk + QStringLiteral("-count"));
      scol->addWidget(count);
    } else {
      for (qsizetype g = 0; g < platform.groups.size(); ++g) {
        const RankingDirectoryGroup& group = platform.groups[g];
        const QString gk = QStringLiteral("ranking-index-board-%1-%2").arg(p).arg(g);
        scol->addWidget(boldLabel(group.title, gk + QStringLiteral("-title"), section));
        // One part per gender entry: 男 with 12 names and 女 with 9 give "男 12 个分类 / 女 9 个分类". An
        // entry with an empty gender shows just its number.
        QStringList counts;
        for (const RankingGenderCategories& e : group.genderCategories)
          counts << (e.gender.isEmpty() ? QString() : e.gender + u' ') + QStringLiteral("%1 个分类").arg(e.names.size());
        if (!counts.isEmpty()) {
          QLabel* c = mutedLabel(counts.join(QStringLiteral(" / ")), section);
          c->setObjectName(gk + QStringLiteral("-counts"));
          scol->addWidget(c);
        }
        // Below the counts each entry gets its own wrapping line, with the gender and a colon in
        // front only if there is one.
        for (qsizetype j = 0; j < group.genderCategories.size(); ++j) {
          const RankingGenderCategories& e = group.genderCategories[j];
          scol->addWidget(wrapped((e.gender.isEmpty() ? QString() : e.gender + QStringLiteral("：")) +
                                      e.names.join(QStringLiteral("、")),
                                  gk + QStringLiteral("-names-%1").arg(j), section));
        }
        // A board without categories can stand beside others that have them; it lists its board
        // titles, so that its heading isn't left bare.
        if (group.genderCategories.isEmpty() && !group.boardTitles.isEmpty())
          scol->addWidget(wrapped(group.boardTitles.join(QStringLiteral("、")), gk + QStringLiteral("-names"), section));
      }
    }
    dcol->addWidget(section);
  }
  indexBox_->addWidget(directory);
}

// deps is copied into the factory and again into the dialog, so the dialog keeps its own
// callbacks.
QCoro::Task<void> showRankingToolDialog(QWidget* context, RankingToolDeps deps) {
  auto showing = showAppDialogValue(
      [deps](AppDialog& d) -> QWidget* { return new RankingToolDialog(deps, &d, d.box()); }, context);
  co_await std::move(showing);
}

}  // namespace pnd
