/*
 * Ties number fields, a switch, a combo box and two sliders to one AiContextPrefs object in both
 * directions. A user's edit goes to a setter of the preferences, and their changed signal leads to
 * refresh(), which writes the stored values back into the controls and summaries. The number
 * fields are linked by index: a position in fields_ selects the getter, the setter and the row.
 * The constructor therefore fills fields_ first, then builds the widgets, and only after that
 * refreshes and subscribes.
 */
#include "model_settings/ui/params_page.h"

#include "ai/ai_context_prefs.h"
#include "model_settings/param_values.h"
#include "model_settings/ui/page_parts.h"
#include "shell/ui/controls.h"
#include "shell/ui/settings_rows.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

namespace pnd {

namespace {

QLabel* helpLabel(const QString& text, QWidget* parent) {
  auto* l = plainLabel(text, parent);
  l->setWordWrap(true);
  l->setProperty("pndSize", QStringLiteral("12"));
  l->setProperty("pndTone", QStringLiteral("tertiary"));
  return l;
}

constexpr double kTemperatureMin = 0.0, kTemperatureStep = 0.1;
constexpr double kTopPMin = 0.5, kTopPStep = 0.05;
// Counts the slider steps from the minimum up to 1.0, the upper end of both settings. Temperature
// gives (1.0 - 0.0) / 0.1 = 10 and top-p gives (1.0 - 0.5) / 0.05 = 10. The rounding matters
// because a binary fraction can land just below the whole number, and truncation would then drop
// the last step.
int divisions(double minimum, double step) { return int(std::lround((1.0 - minimum) / step)); }

}  // namespace

ParamsPage::ParamsPage(AiContextPrefs* prefs, QWidget* parent) : QWidget(parent), prefs_(prefs) {
  setObjectName(QStringLiteral("params-page"));
  setProperty("pndRole", QStringLiteral("page"));
  setAttribute(Qt::WA_StyledBackground);
  // After this return fields_ is empty, the control pointers are still null and changed is not
  // connected, so refresh() never runs on such a page. It also does not fill itself in once the
  // preferences have loaded; a new page has to be made.
  if (!prefs || !prefs->isLoaded()) {
    showNotLoaded(this, QStringLiteral("params-not-loaded"));
    return;
  }
  // Each entry holds key, default, minimum and maximum. The order is a contract: storedValue(),
  // store() and the addNumberRow() calls in build() use the same indexes 0 to 4. The edit pointers
  // stay null until build() creates the rows.
  fields_ = {{QStringLiteral("params-window"), 1000, 20, 10000},
             {QStringLiteral("params-max-output"), 128, 1, 512},
             {QStringLiteral("params-reserve"), 128, 0, 256},
             {QStringLiteral("params-tool-result-cap"), 24, 8, 48},
             {QStringLiteral("params-agent-iterations"), 16, 4, 60}};
  build();
  for (int i = 0; i < fields_.size(); ++i) fields_[i].edit->setText(QString::number(storedValue(i)));
  // Called by hand once because changed is connected only afterwards. It dereferences every
  // control, so build() has to come before it.
  refresh();
  // The connection goes with the page, so closing the page unsubscribes.
  connect(prefs, &AiContextPrefs::changed, this, &ParamsPage::refresh);
}

// Searches by the key that also serves as the edit's object name. Returns null for an unknown key,
// and for every key on a page that was not loaded, where fields_ is empty.
QLineEdit* ParamsPage::field(const QString& key) const {
  for (const auto& f : fields_)
    if (f.key == key) return f.edit;
  return nullptr;
}

// Neither this nor store() checks prefs_; the callers have done so. Index 4, the agent iterations,
// is served by the default branch, so a sixth field needs a case of its own in both functions or
// it would share that value.
int ParamsPage::storedValue(int index) const {
  switch (index) {
    case 0: return prefs_->windowK();
    case 1: return prefs_->maxOutputK();
    case 2: return prefs_->reserveK();
    case 3: return prefs_->toolResultCapK();
    default: return prefs_->agentIterations();
  }
}

void ParamsPage::store(int index, int value) {
  switch (index) {
    case 0: prefs_->setWindowK(value); break;
    case 1: prefs_->setMaxOutputK(value); break;
    case 2: prefs_->setReserveK(value); break;
    case 3: prefs_->setToolResultCapK(value); break;
    default: prefs_->setAgentIterations(value); break;
  }
}

// Runs when editing of one field ends. The preferences may have been destroyed while the page was
// open, in which case the QPointer is null and the text is dropped. Otherwise the text goes
// through readParamField() together with the field's default and limits, and the result is stored.
void ParamsPage::takeField(int index) {
  if (!prefs_) return;
  const NumberField& f = fields_[index];
  store(index, readParamField(f.edit->text(), f.defaultValue, f.minimum, f.maximum));
  // A cleared field shows the stored default again even when the value did
  // not change (and so nothing notified).
  if (f.edit->text().trimmed().isEmpty()) f.edit->setText(QString::number(storedValue(index)));
}

void ParamsPage::addNumberRow(SettingsSectionCard* card, int index, const QString& label, const QString& help,
                              const QString& suffix) {
  auto* box = new QWidget(card);
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(4);
  auto* edit = new QLineEdit(box);
  edit->setObjectName(fields_[index].key);
  edit->setFixedWidth(96);
  edit->setAlignment(Qt::AlignRight);
  edit->setPlaceholderText(QString::number(fields_[index].defaultValue));
  // The pattern admits digits and also the empty text. The empty text has to be acceptable because
  // QLineEdit holds back editingFinished while its validator rejects the content, and clearing a
  // field is how the default is brought back. The limits are not checked while typing; takeField()
  // passes them on.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), edit));
  auto* unit = plainLabel(suffix, box);
  unit->setProperty("pndTone", QStringLiteral("secondary"));
  unit->setFixedWidth(16);
  h->addWidget(edit);
  h->addWidget(unit);
  // From here on field(), takeField() and refresh() can reach the widget through fields_.
  fields_[index].edit = edit;
  // Enter and leaving the field both end the editing.
  connect(edit, &QLineEdit::editingFinished, this, [this, index] { takeField(index); });
  card->body()->addWidget(new SettingsRow(label, help, box, nullptr, false, card));
}

// Creates the controls and their connections, leaving the stored values to the constructor and
// refresh(). It needs fields_ to be filled already, since addNumberRow() reads the key and default
// from it.
void ParamsPage::build() {
  QVBoxLayout* col = scrollingPageColumn(this, QStringLiteral("params-scroll"));
  QWidget* content = col->parentWidget();

  auto* title = plainLabel(QStringLiteral("参数"), content);
  title->setProperty("pndSize", QStringLiteral("20"));
  title->setProperty("pndWeight", QStringLiteral("600"));
  col->addWidget(title);
  col->addWidget(helpLabel(QStringLiteral("这些设置对所有 AI 模型生效。"), content));

  // Card 1: automatic compaction.
  auto* compact = new SettingsSectionCard(QStringLiteral("⇲"), QStringLiteral("上下文自动压缩"),
                                          QStringLiteral("params-compact-card"), content);
  compact->body()->addWidget(helpLabel(QStringLiteral("对话变长时自动压缩较早的内容，最近的部分原样保留。"), compact));
  {
    autoCompact_ = new ToggleSwitch(QStringLiteral("params-auto-compact"), compact);
    connect(autoCompact_, &QAbstractButton::toggled, this, [this](bool on) {
      if (prefs_) prefs_->setAutoCompact(on);
    });
    auto* row = new SettingsRow(QStringLiteral("是否启用自动压缩"), QString(), autoCompact_, nullptr, false, compact);
    compactStatus_ = helpLabel(QString(), row);
    compactStatus_->setObjectName(QStringLiteral("params-auto-compact-status"));
    row->setSubtitleElement(compactStatus_);
    compact->body()->addWidget(row);
  }
  addNumberRow(compact, 0, QStringLiteral("上下文窗口(K)"),
               QStringLiteral("AI 一次能读到的内容上限，超出就自动压缩。留空 = 1000K，范围 20–10000。除通义千问 Long "
                              "这类特殊的长上下文模型之外，绝大多数模型的上限是 1000K —— "
                              "填得比模型的真实上限还大，历史会一路涨到模型那边被拒，而自动压缩来不及触发。"),
               QStringLiteral("K"));
  addNumberRow(compact, 1, QStringLiteral("最大输出(K)"),
               QStringLiteral("写长章节被截断时调大。官方 / 公益模型不用管这里"
                              "；这一项只影响「你自己填接口地址+密钥」的自定义接入。留空 = 128K，范围 1–512。"),
               QStringLiteral("K"));
  {
    outputField_ = new QComboBox(compact);
    outputField_->setObjectName(QStringLiteral("params-output-tokens-field"));
    outputField_->setFixedWidth(220);
    outputField_->addItems({QStringLiteral("max_tokens"), QStringLiteral("max_completion_tokens")});
    // textActivated is emitted for a choice made by the user and not for setCurrentText(), so only
    // a real choice is stored.
    connect(outputField_, &QComboBox::textActivated, this, [this](const QString& text) {
      if (prefs_ && !text.isEmpty()) prefs_->setOutputTokensField(text);
    });
    compact->body()->addWidget(new SettingsRow(
        QStringLiteral("输出上限字段"),
        QStringLiteral("自定义接入时这个数用哪个字段名发出去。标准网关选 max_tokens；只认新键名的（Kimi / MiniMax / "
                       "小米 MiMo 这类）选 max_completion_tokens。"),
        outputField_, nullptr, false, compact));
  }
  addNumberRow(compact, 2, QStringLiteral("输出预留(K)"),
               QStringLiteral("给 AI 回复预留的空间，从上下文窗口里扣。留空 = 128K。"), QStringLiteral("K"));
  addNumberRow(compact, 3, QStringLiteral("工具结果上限(K)"),
               QStringLiteral("AI 读一份资料的长度上限，超出会掐掉中间。24K ≈ 8~10 章，范围 8–48。"), QStringLiteral("K"));
  addNumberRow(compact, 4, QStringLiteral("工具循环上限(步)"),
               QStringLiteral("一轮对话里 AI 最多执行几步，快到上限时会先收尾。留空 = 16，范围 4–60。"), QStringLiteral("步"));
  {
    auto* frame = new QFrame(compact);
    frame->setObjectName(QStringLiteral("params-summary"));
    frame->setProperty("pndRole", QStringLiteral("card"));
    frame->setAttribute(Qt::WA_StyledBackground);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setHorizontalSpacing(24);
    // Only the labels are needed here, so empty input will do; refresh() supplies the values. The
    // value labels are kept in row order, because refresh() matches them to the computed rows by
    // position.
    const auto rows = effectiveSummary({});
    for (int i = 0; i < int(rows.size()); ++i) {
      auto* l = plainLabel(rows[i].label, frame);
      l->setProperty("pndTone", QStringLiteral("secondary"));
      auto* v = plainLabel(QString(), frame);
      v->setObjectName(QStringLiteral("params-summary-%1").arg(i));
      grid->addWidget(l, i, 0);
      grid->addWidget(v, i, 1);
      summaryValues_ << v;
    }
    grid->setColumnStretch(1, 1);
    compact->body()->addSpacing(8);
    compact->body()->addWidget(frame);
  }
  col->addWidget(compact);

  // Card 2: sampling.
  auto* sampling = new SettingsSectionCard(QStringLiteral("≋"), QStringLiteral("随机性与创造性"),
                                           QStringLiteral("params-sampling-card"), content);
  sampling->body()->addWidget(helpLabel(QStringLiteral("越低越稳定，越高越有变化。"), sampling));
  sampling->body()->addWidget(helpLabel(QStringLiteral("两项都随每次生成生效，默认值适合大多数写法。"), sampling));
  // Builds one slider row for either setting. The new slider and value label are handed back
  // through the two pointer arguments into the page's members, and setter is a pointer to the
  // AiContextPrefs member function that stores the value. Capturing by reference is fine for this
  // lambda because it is called only inside build().
  const auto sliderRow = [&](const QString& label, const QString& key, const QString& help, double minimum,
                             double step, QSlider** slider, QLabel** value, auto setter) {
    auto* box = new QWidget(sampling);
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    *value = plainLabel(QString(), box);
    (*value)->setObjectName(key + QStringLiteral("-value"));
    (*value)->setFixedWidth(40);
    (*value)->setProperty("pndWeight", QStringLiteral("600"));
    *slider = new QSlider(Qt::Horizontal, box);
    (*slider)->setObjectName(key);
    (*slider)->setFixedWidth(180);
    (*slider)->setRange(0, divisions(minimum, step));
    h->addWidget(*value);
    h->addWidget(*slider);
    // The slider works in whole steps, and this turns a position into a value: position 7 is 0.0 +
    // 7 * 0.1 = 0.7 for temperature and 0.5 + 7 * 0.05 = 0.85 for top-p. The captures are copies
    // because the handler outlives build().
    connect(*slider, &QSlider::valueChanged, this, [this, minimum, step, setter](int pos) {
      if (prefs_) (prefs_.data()->*setter)(minimum + pos * step);
    });
    sampling->body()->addWidget(new SettingsRow(label, help, box, nullptr, false, sampling));
  };
  sliderRow(QStringLiteral("Temperature（温度）"), QStringLiteral("params-temperature"),
            QStringLiteral("默认 0.8 · 范围 0–1 · 步长 0.1。"), kTemperatureMin, kTemperatureStep, &temperature_,
            &temperatureValue_, &AiContextPrefs::setTemperature);
  sliderRow(QStringLiteral("Top-p（核采样）"), QStringLiteral("params-top-p"),
            QStringLiteral("默认 1 · 范围 0.5–1 · 步长 0.05。1 相当于不筛选。"), kTopPMin, kTopPStep, &topP_,
            &topPValue_, &AiContextPrefs::setTopP);
  {
    auto* frame = new QFrame(sampling);
    frame->setObjectName(QStringLiteral("params-sampling-summary"));
    frame->setProperty("pndRole", QStringLiteral("card"));
    frame->setAttribute(Qt::WA_StyledBackground);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setHorizontalSpacing(24);
    // Places a caption in column 0 and an already created label in column 1. The two value labels
    // are members that refresh() fills, while the third row is fixed text.
    const auto addRow = [&](int r, const QString& label, QLabel* value) {
      auto* l = plainLabel(label, frame);
      l->setProperty("pndTone", QStringLiteral("secondary"));
      grid->addWidget(l, r, 0);
      grid->addWidget(value, r, 1);
    };
    samplingTemperature_ = plainLabel(QString(), frame);
    samplingTemperature_->setObjectName(QStringLiteral("params-sampling-temperature"));
    samplingTopP_ = plainLabel(QString(), frame);
    samplingTopP_->setObjectName(QStringLiteral("params-sampling-top-p"));
    auto* who = plainLabel(QStringLiteral("AI 助手、章节生成、编辑器里的 AI 动作都会用；压缩对话时固定用 0.2。"), frame);
    who->setWordWrap(true);
    addRow(0, QStringLiteral("temperature"), samplingTemperature_);
    addRow(1, QStringLiteral("top_p"), samplingTopP_);
    addRow(2, QStringLiteral("谁在用"), who);
    grid->setColumnStretch(1, 1);
    sampling->body()->addSpacing(8);
    sampling->body()->addWidget(frame);
  }
  col->addWidget(sampling);
  // Takes up the spare height, so the cards stay at the top of a tall window.
  col->addStretch(1);
}

// Copies the preferences into the controls, also after changes that began in this page's own
// controls. The counter leaves out calls that find the preferences gone.
void ParamsPage::refresh() {
  if (!prefs_) return;
  ++refreshes_;
  // Only blank fields are filled, and spaces count as blank. A field with text is left alone, so a
  // change made through another control cannot overwrite digits that are still being typed.
  for (int i = 0; i < fields_.size(); ++i)
    if (fields_[i].edit->text().trimmed().isEmpty()) fields_[i].edit->setText(QString::number(storedValue(i)));
  {
    // Without the blocker setChecked() would emit toggled, and the handler from build() would
    // write the value back into the preferences in the middle of a refresh.
    const QSignalBlocker b(autoCompact_);
    autoCompact_->setChecked(prefs_->autoCompact());
  }
  compactStatus_->setText(compactionStatus(prefs_->autoCompact(), prefs_->windowK(), prefs_->reserveK()));
  {
    const QSignalBlocker b(outputField_);
    // The combo box is not editable, so a stored name that is not in its list leaves the current
    // choice unchanged.
    outputField_->setCurrentText(prefs_->outputTokensField());
  }
  // The order is window, reserve, output, tool cap, iterations. This differs from fields_, where
  // output comes before reserve, and a swap of two plain numbers would compile unnoticed.
  const auto rows = effectiveSummary({prefs_->windowK(), prefs_->reserveK(), prefs_->maxOutputK(),
                                      prefs_->toolResultCapK(), prefs_->agentIterations()});
  for (int i = 0; i < int(rows.size()) && i < summaryValues_.size(); ++i) summaryValues_[i]->setText(rows[i].value);
  const double t = prefs_->temperature(), p = prefs_->topP();
  {
    // The inverse of the conversion in build(): a top-p of 0.85 gives 0.35 / 0.05, rounded to
    // position 7. Signals are blocked because a stored value between two steps would otherwise be
    // overwritten: a temperature of 0.72 also rounds to position 7, and the handler would store
    // 0.7.
    const QSignalBlocker b1(temperature_), b2(topP_);
    temperature_->setValue(int(std::lround((t - kTemperatureMin) / kTemperatureStep)));
    topP_->setValue(int(std::lround((p - kTopPMin) / kTopPStep)));
  }
  // The texts are made from the stored numbers and not from the slider positions, which may have
  // been rounded.
  temperatureValue_->setText(temperatureText(t));
  temperature_->setToolTip(temperatureText(t));
  topPValue_->setText(topPText(p));
  topP_->setToolTip(topPText(p));
  samplingTemperature_->setText(temperatureText(t));
  samplingTopP_->setText(topPSummary(p));
}

}  // namespace pnd
