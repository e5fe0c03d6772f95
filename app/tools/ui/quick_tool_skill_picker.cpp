/*
 * Shows on a button which skill supplies a tool's system prompt, and lets the user bind another
 * one. The binding itself lives in QuickToolSkillBinding; the button only mirrors it in boundId_,
 * summary_ and loading_, which load() alone writes. A click runs pick(), which awaits the option
 * dialog, stores the answer through bind() and then calls load() again to refresh the mirror. Each
 * coroutine checks after a wait that the button still exists. The option dialog reports its answer
 * by closing with a value.
 */
#include "tools/ui/quick_tool_skill_picker.h"

#include "assistant/ui/lists/list_widgets.h"
#include "core/error_hooks.h"
#include "core/text.h"
#include "core/ui/clamped_label.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pnd {

// Only sets up the look and the signals. The button starts disabled, since loading_ is true until
// the first load() finishes.
QuickToolSkillPicker::QuickToolSkillPicker(QuickTool tool, std::function<void(QString)> notice, QWidget* parent)
    : QToolButton(parent), tool_(tool), notice_(std::move(notice)) {
  setObjectName(QStringLiteral("quick-tool-skill-open-") + quickToolKey(tool));
  setAutoRaise(true);
  setCursor(Qt::PointingHandCursor);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setIconSize(QSize(16, 16));
  setMaximumWidth(220);
  connect(this, &QToolButton::clicked, this, [this] { spawnGuarded(pick(), QStringLiteral("quick tool skill pick")); });
  // The icon and text colours are computed from the palette in render(), so a theme change needs a
  // new call.
  followTheme(this, [this] { render(); });
  render();
}

// Loading waits for the first show. Later shows come here too, but started_ makes startLoad()
// return.
void QuickToolSkillPicker::showEvent(QShowEvent* e) {
  QToolButton::showEvent(e);
  startLoad();
}

void QuickToolSkillPicker::resizeEvent(QResizeEvent* e) {
  QToolButton::resizeEvent(e);
  // The choice between icon and text depends on the window's width, so it is made again on a
  // resize.
  render();
}

void QuickToolSkillPicker::startLoad() {
  if (started_) return;
  started_ = true;
  spawnGuarded(load(), QStringLiteral("quick tool skill row"));
}

// Reads the binding and looks up its summary, collecting both in locals and writing the members
// together at the end. A half-finished load therefore never shows.
QCoro::Task<void> QuickToolSkillPicker::load() {
  QPointer<QuickToolSkillPicker> alive(this);
  // Numbers the load so that only the newest may write. If loads 1 and 2 overlap, generation_ is
  // 2, and load 1 leaves without a change even when it finishes last.
  const int mine = ++generation_;
  auto loading = QuickToolSkillBinding::instance().ensureLoaded();
  co_await std::move(loading);
  if (!alive) co_return;
  const std::optional<QString> id = QuickToolSkillBinding::instance().skillIdFor(tool_);
  // Stays empty when the bound id isn't in the listing; render() then shows the bare id marked as
  // unreadable.
  std::optional<LocalSkillSummary> found;
  if (id) {
    auto listing = listLocalSkillSummaries(quickToolEnv().skills);
    const QList<LocalSkillSummary> skills = co_await std::move(listing);
    if (!alive) co_return;
    for (const LocalSkillSummary& s : skills)
      if (s.id == *id) {
        found = s;
        break;
      }
  }
  if (mine != generation_) co_return;
  boundId_ = id;
  summary_ = found;
  loading_ = false;
  render();
}

// A dialog closed without a choice ends here with the binding untouched. An empty answer is a
// choice and goes to bind() like an id.
QCoro::Task<void> QuickToolSkillPicker::pick() {
  QPointer<QuickToolSkillPicker> alive(this);
  auto asking = showQuickToolSkillPickerDialog(this, boundId_, tool_);
  const std::optional<QString> result = co_await std::move(asking);
  if (!result || !alive) co_return;
  auto binding = QuickToolSkillBinding::instance().bind(tool_, *result);
  co_await std::move(binding);
  if (!alive) co_return;
  // The reload comes before the notice, because the notice takes the skill's name from summary_.
  // If the skill isn't found, the id stands in.
  auto reloading = load();
  co_await std::move(reloading);
  if (!alive) co_return;
  if (notice_)
    notice_(result->isEmpty() ? QStringLiteral("已用回系统内置提示词")
                              : QStringLiteral("已加载 skill：") + (summary_ ? summary_->name : *result));
}

// Draws one of three states: nothing bound, bound with a summary, or bound to an id without one.
void QuickToolSkillPicker::render() {
  const AppPalette p = AppPalette::of(this);
  const bool bound = boundId_.has_value();
  const QString name = summary_ ? summary_->name : boundId_.value_or(QString());
  QString label;
  if (bound) label = QStringLiteral("提示词：") + name + (summary_ ? QString() : QStringLiteral("（读不到）"));
  else label = QStringLiteral("加载 skill");
  setToolTip(bound ? QStringLiteral("这个工具现在用「") + name +
                         QStringLiteral("」这个 skill 当系统提示词（点开可以换一个，或换回系统内置）")
                   : QStringLiteral("把这个工具的系统提示词换成某个 skill"));
  setIcon(glyphIcon(Glyph::skills, QColor::fromRgba(bound ? p.accent : p.textTertiary), 16, devicePixelRatioF()));
  QWidget* w = window();
  // In a window of 379 pixels the button shows its icon alone, at 380 the text as well. The
  // tooltip names the skill in both cases.
  const bool iconOnly = w && w->width() < 380;
  setToolButtonStyle(iconOnly ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
  // Of the 220 pixels the button may take, 190 go to the text, which leaves 30 for the 16 pixel
  // icon, gap and padding.
  setText(fontMetrics().elidedText(label, Qt::ElideRight, 190));
  setSheetIfChanged(this, QStringLiteral("QToolButton{border:none;font-size:13px;color:%1;padding:2px 4px;}")
                              .arg(cssColor(bound ? p.accent : p.textSecondary)));
  setEnabled(!loading_);
}

// Builds one row for the built-in prompt and one per skill. A click on a row closes the dialog
// with that row's answer, so there is no separate confirm step.
QuickToolSkillPickerDialog::QuickToolSkillPickerDialog(QuickTool tool, QList<LocalSkillSummary> skills,
                                                       std::optional<QString> current, AppDialog* dialog,
                                                       QWidget* parent)
    : QFrame(parent) {
  setObjectName(QStringLiteral("quick-tool-skill-picker"));
  setFixedWidth(560);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 18, 20, 16);
  col->setSpacing(10);
  col->addWidget(sheetTitle(Glyph::skills, QStringLiteral("加载 skill"), this));
  QLabel* explain = mutedLabel(QStringLiteral("选一个 skill 当「") + quickToolLabel(tool) +
                                   QStringLiteral("」的提示词 —— 选了之后这个工具的系统内置提示词**不起作用**（整段换成这个 skill 的 "
                                                  "SKILL.md）；你自己填的那一部分（资料 / 要求）照旧发出去。"),
                               this);
  explain->setWordWrap(true);
  col->addWidget(explain);
  QScrollArea* scroll = plainScrollArea(Qt::Vertical, this);
  // The list takes the window height less 260, kept within 200 to 520: a height of 600 gives 340,
  // 400 gives 200 and 900 gives 520. Without a parent window 720 is assumed, which gives 460.
  scroll->setFixedHeight(std::clamp((parent && parent->window() ? parent->window()->height() : 720) - 260, 200, 520));
  auto* host = new QWidget;
  auto* list = new QVBoxLayout(host);
  list->setContentsMargins(0, 0, 6, 0);
  list->setSpacing(2);
  // Captures by reference, which holds only because it is called within this constructor. The
  // click handler inside runs later and so copies dialog and answer.
  auto option = [&](const QString& key, const QString& title, const QString& badge, const QString& description,
                    bool selected, const QString& answer) {
    auto* row = new TintedRow(host);
    row->setObjectName(key);
    row->setTinted(selected);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 6, 8, 6);
    h->setSpacing(8);
    auto* radio = new QRadioButton(row);
    radio->setChecked(selected);
    // Lets clicks on the mark pass through to the row, which holds the handler. The radio button
    // only displays the state.
    radio->setAttribute(Qt::WA_TransparentForMouseEvents);
    h->addWidget(radio, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* top = new QHBoxLayout;
    QLabel* name = plainLabel(title, row);
    name->setProperty("pndWeight", QStringLiteral("600"));
    top->addWidget(name);
    if (!badge.isEmpty()) {
      QLabel* b = mutedLabel(badge, row);
      top->addWidget(b);
    }
    top->addStretch(1);
    texts->addLayout(top);
    if (!trimmed(description).isEmpty()) {
      auto* d = new ClampedLabel(description, 2, row);
      setTextRole(d, "bodySmall");
      setStyleProperty(d, "pndTone", QStringLiteral("tertiary"));
      texts->addWidget(d);
    }
    h->addLayout(texts, 1);
    row->onClick = [dialog, answer] { closeDialogWith(dialog, std::optional<QString>(answer)); };
    list->addWidget(row);
  };
  // Its answer is an optional that holds an empty string, unlike the empty optional that the
  // cancel button sends.
  option(QStringLiteral("quick-tool-skill-none"), QStringLiteral("不用 skill（用系统内置提示词）"), QString(),
         QStringLiteral("这是默认那一份，工具原本的提示词。"), !current, QString());
  for (const LocalSkillSummary& s : skills) {
    // A built-in skill shows only that badge, even when it is disabled. Disabled skills stay in
    // the list and can be chosen.
    const QString badge = s.builtIn ? QStringLiteral("随包") : (!s.enabled ? QStringLiteral("已关闭") : QString());
    // If current names a skill that is gone from the list, no row is marked, not even the built-in
    // one.
    option(QStringLiteral("quick-tool-skill-option-") + s.id, s.name, badge, s.description, current == s.id, s.id);
  }
  if (skills.isEmpty()) {
    QLabel* empty = mutedLabel(QStringLiteral("本机一个 skill 都没有 —— 先在「技能管理」里导入，或从 skill技能库装一个，再回来加载。"), host);
    empty->setObjectName(QStringLiteral("quick-tool-skill-empty"));
    empty->setWordWrap(true);
    list->addWidget(empty);
  }
  list->addStretch(1);
  scroll->setWidget(host);
  col->addWidget(scroll, 1);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  QPushButton* cancel = listButton(QStringLiteral("取消"), QStringLiteral("quick-tool-skill-picker-close"), ButtonLook::text, this);
  connect(cancel, &QPushButton::clicked, this, [dialog] { closeDialogWith(dialog, std::optional<QString>()); });
  actions->addWidget(cancel);
  col->addLayout(actions);
}

// Reads the skills before opening the dialog. If context is destroyed during that wait, no dialog
// opens and the caller gets the same answer as after a cancel.
QCoro::Task<std::optional<QString>> showQuickToolSkillPickerDialog(QWidget* context, std::optional<QString> current,
                                                                   QuickTool tool) {
  QPointer<QWidget> alive(context);
  auto listing = listLocalSkillSummaries(quickToolEnv().skills);
  const QList<LocalSkillSummary> skills = co_await std::move(listing);
  if (!alive) co_return std::nullopt;
  auto showing = showAppDialog<QString>(
      [tool, skills, current](AppDialog& d) -> QWidget* {
        return new QuickToolSkillPickerDialog(tool, skills, current, &d, d.box());
      },
      context);
  co_return co_await std::move(showing);
}

}  // namespace pnd
