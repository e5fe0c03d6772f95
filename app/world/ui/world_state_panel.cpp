/*
 * Turns a JSON state object into a column of section widgets. The panel's constructor hands each
 * section to sectionView, which picks the section's keys out of the state, turns their values into
 * text and lays them out by the section's kind. A section that yields no widget is skipped.
 * Everything is built once, in the constructor, and nothing here updates it afterwards, so a
 * changed state needs a new panel.
 */
#include "world/ui/world_state_panel.h"

#include "shell/ui/markup_text.h"
#include "world/ui/world_text.h"

#include "shell/app_palette.h"
#include "world/world_json.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace pnd {

namespace {

// Pixel width shared by the key labels of all row kinds, so that the values beside them start at
// the same x.
constexpr int kLabelColumn = 64;

// Built on the first call and kept for the rest of the run. Different keys may share a label, as
// skill and skills do, so a label cannot be turned back into its key.
const QHash<QString, QString>& labels() {
  static const QHash<QString, QString> table = [] {
    const char16_t* pairs[][2] = {
        {u"name", u"姓名"},       {u"gender", u"性别"},     {u"age", u"年龄"},        {u"era", u"时间"},
        {u"dynasty", u"朝代"},    {u"title", u"身份"},      {u"location", u"位置"},   {u"origin", u"出身"},
        {u"office", u"官职"},     {u"faction", u"势力"},    {u"troops", u"兵力"},     {u"grain", u"粮草"},
        {u"morale", u"士气"},     {u"fame", u"名声"},       {u"money", u"钱财"},      {u"hp", u"身体"},
        {u"wu", u"武勇"},         {u"tong", u"统率"},       {u"zhi", u"智略"},        {u"de", u"德望"},
        {u"mei", u"魅力"},        {u"city", u"城市"},       {u"job", u"职业"},        {u"personality", u"性格"},
        {u"appearance", u"外貌"}, {u"skills", u"技能"},     {u"skill", u"技能"},      {u"health", u"健康"},
        {u"mood", u"心情"},       {u"debt", u"负债"},       {u"goal", u"目标"},       {u"date", u"日期"},
        {u"major", u"院系"},      {u"gpa", u"绩点"},        {u"term", u"学期"},       {u"week", u"周次"},
        {u"credits", u"学分"},    {u"mental", u"精神"},     {u"charm", u"魅力"},      {u"bond", u"羁绊"},
        {u"weather", u"天气"},    {u"company", u"公司"},    {u"project", u"项目"},    {u"identity", u"身份"},
        {u"route", u"路线"},      {u"network", u"人脉"},    {u"reputation", u"声望"}, {u"stress", u"压力"},
        {u"heat", u"热度"},       {u"fans", u"粉丝"},       {u"capital", u"资金"},    {u"corruption", u"妥协度"},
        {u"talent", u"天赋"},     {u"family", u"家庭"},     {u"memory", u"长期记忆"}, {u"other", u"其它"},
    };
    QHash<QString, QString> t;
    for (const auto& p : pairs) t.insert(QString::fromUtf16(p[0]), QString::fromUtf16(p[1]));
    return t;
  }();
  return table;
}

QLabel* keyLabel(const QString& s, const QString& key, QRgb accent, QWidget* parent) {
  auto* l = worldLabel(s, WorldType::small, accent, parent);
  l->setObjectName(key);
  l->setFixedWidth(kLabelColumn);
  // The tooltip keeps the whole text, since what is shown may be cut just below.
  l->setToolTip(plainToolTip(s));
  // One line cut with an ellipsis: the column is fixed.
  l->setText(l->fontMetrics().elidedText(s, Qt::ElideRight, kLabelColumn));
  return l;
}

struct Entry {
  QString key;
  Json value;
};

// The order is that of section.keys, not of the state. Keys the state lacks are left out, but a
// key present with a null value still gives an entry. A state that is not an object gives none.
QList<Entry> entriesOf(const WorldPanelSection& section, const Json& state) {
  QList<Entry> out;
  if (!state.is_object()) return out;
  for (const QString& key : section.keys) {
    auto it = state.find(toStd(key));
    if (it != state.end()) out.append({key, *it});
  }
  return out;
}

// Takes over label, value and tail by reparenting them, which is why callers may make them without
// a parent. The value gets all the width left over; the label sits at the top so that it stays
// beside the first line of a value that wraps.
QWidget* rowOf(QWidget* label, QWidget* value, QWidget* parent, QWidget* tail = nullptr) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  label->setParent(row);
  value->setParent(row);
  h->addWidget(label, 0, Qt::AlignTop);
  h->addWidget(value, 1);
  if (tail) {
    tail->setParent(row);
    h->addWidget(tail);
  }
  return row;
}

QWidget* sectionView(const WorldPanelSection& section, const Json& state, const AppPalette& pal, QWidget* parent) {
  const PanelSectionKind kind = section.kind();
  // Handled before the test for no entries, so the note about the section's type appears even when
  // none of its keys are in the state. The lines show the raw keys, not their labels.
  if (kind == PanelSectionKind::text) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("world-panel-unknown-") + section.title);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    if (!section.title.isEmpty()) col->addWidget(worldLabel(section.title, WorldType::body, pal.textPrimary, box, true));
    auto* note = worldLabel(QStringLiteral("（未知组件「") + section.type + QStringLiteral("」，按文本显示）"), WorldType::small,
                      StatusColors::caution, box);
    note->setWordWrap(true);
    col->addWidget(note);
    QStringList lines;
    for (const Entry& e : entriesOf(section, state)) lines.append(e.key + QStringLiteral("：") + formatStateValue(e.value));
    auto* body = worldLabel(lines.isEmpty() ? QStringLiteral("（没有可显示的内容）") : lines.join(u'\n'), WorldType::body,
                      pal.textPrimary, box);
    body->setWordWrap(true);
    col->addWidget(body);
    return box;
  }
  QList<Entry> entries = entriesOf(section, state);
  // Tests for keys found, not for text: a list whose only value is an empty array still gets its
  // box and title.
  if (entries.isEmpty()) return nullptr;
  auto* box = new QWidget(parent);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  if (!section.title.isEmpty()) {
    auto* title = worldLabel(section.title, WorldType::body, pal.textPrimary, box, true);
    title->setObjectName(QStringLiteral("world-panel-section-") + section.title);
    col->addWidget(title);
  }
  if (kind == PanelSectionKind::kv) {
    for (const Entry& e : entries) {
      auto* value = worldLabel(formatStateValue(e.value), WorldType::body, pal.textPrimary, nullptr);
      value->setObjectName(QStringLiteral("world-panel-kv-") + e.key);
      value->setWordWrap(true);
      col->addWidget(rowOf(keyLabel(stateLabelFor(section, e.key), QStringLiteral("world-panel-kv-label-") + e.key,
                                    pal.accent, nullptr),
                           value, box));
    }
  } else if (kind == PanelSectionKind::bars) {
    // Here max counts keys, taken in section order: with 6 entries and a max of 4, the first four
    // stay. A missing, zero or negative max means no limit.
    if (section.max && *section.max > 0 && *section.max < entries.size()) entries = entries.mid(0, *section.max);
    for (const Entry& e : entries) {
      auto* label = keyLabel(stateLabelFor(section, e.key), QStringLiteral("world-panel-bar-label-") + e.key, pal.accent, nullptr);
      // Only JSON numbers get a bar; a string such as "80" goes to the text row below.
      if (e.value.is_number()) {
        const double v = e.value.get<double>();
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("world-panel-bar-") + e.key);
        bar->setRange(0, 1000);
        // The bar has 1000 steps. 35 is scaled by 100 and gives 350, 3 is scaled by 5 and gives
        // 600, 250 is its own scale and fills the bar, and a negative number is clamped to 0.
        bar->setValue(int(std::lround(std::clamp(v / barScale(v), 0.0, 1.0) * 1000)));
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        bar->setMinimumWidth(24);
        bar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        auto* number = worldLabel(formatStateNumber(v), WorldType::small, pal.textSecondary, nullptr);
        number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* row = rowOf(label, bar, box, number);
        // Overrides the top alignment rowOf gave the label, so that it lines up with the thin bar.
        // The cast relies on rowOf using a QHBoxLayout.
        static_cast<QHBoxLayout*>(row->layout())->setAlignment(label, Qt::AlignVCenter);
        col->addWidget(row);
      } else {
        auto* value = worldLabel(formatStateValue(e.value), WorldType::body, pal.textPrimary, nullptr);
        value->setWordWrap(true);
        auto* row = rowOf(label, value, box);
        row->setObjectName(QStringLiteral("world-panel-bar-text-") + e.key);
        col->addWidget(row);
      }
    }
  } else {
    // Collected before any is laid out, because one array can give several rows and max counts
    // rows here, not keys: an array of 5 texts with a max of 3 shows three.
    QList<QWidget*> rows;
    for (const Entry& e : entries) {
      if (e.value.is_array()) {
        for (const Json& item : e.value) {
          const QString t = formatStateValue(item);
          if (t.isEmpty()) continue;
          auto* l = worldLabel(QStringLiteral("· ") + t, WorldType::body, pal.textPrimary, box);
          l->setWordWrap(true);
          rows.append(l);
        }
        continue;
      }
      const QString t = formatStateValue(e.value);
      if (t.isEmpty()) continue;
      auto* value = worldLabel(t, WorldType::body, pal.textPrimary, nullptr);
      value->setWordWrap(true);
      rows.append(rowOf(keyLabel(stateLabelFor(section, e.key), QStringLiteral("world-panel-list-label-") + e.key,
                                 pal.accent, nullptr),
                        value, box));
    }
    const qsizetype shown = section.max && *section.max > 0 && *section.max < rows.size() ? *section.max : rows.size();
    for (qsizetype i = 0; i < rows.size(); ++i) {
      // Rows past the limit are already children of the box; left alive outside the layout, they
      // would be drawn over its top left corner.
      if (i < shown) col->addWidget(rows[i]);
      else delete rows[i];
    }
  }
  return box;
}

}  // namespace

QString builtInStateLabels(const QString& key) { return labels().value(key, key); }

// The section's own label wins, then the built-in one; a key that neither knows is shown as it is.
QString stateLabelFor(const WorldPanelSection& section, const QString& key) {
  const QString own = section.labelFor(key);
  return own.isEmpty() ? builtInStateLabels(key) : own;
}

// Recursive. Null gives an empty string, which callers use to skip a row. Arrays drop empty parts,
// so ["x", null, "y"] becomes "x、y", while objects keep every key, even one whose value is empty.
QString formatStateValue(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return fromStd(value.get<std::string>());
  if (value.is_number() || value.is_boolean()) return asText(value);
  if (value.is_array()) {
    QStringList parts;
    for (const Json& e : value) {
      const QString t = formatStateValue(e);
      if (!t.isEmpty()) parts.append(t);
    }
    return parts.join(QStringLiteral("、"));
  }
  if (value.is_object()) {
    QStringList parts;
    for (auto it = value.begin(); it != value.end(); ++it)
      parts.append(fromStd(it.key()) + QStringLiteral("：") + formatStateValue(*it));
    return parts.join(QStringLiteral("；"));
  }
  return fromStd(value.dump());
}

QString formatStateNumber(double number) {
  const double whole = std::round(number);
  // The tolerance hides floating-point noise: 3.0000001 shows as "3", 2.5 as "2.5".
  if (std::fabs(number - whole) <= 1e-6) return QString::number(qint64(whole));
  return QString::number(number, 'f', 1);
}

// Guesses a full mark from the number alone: 3 gives 5, 7 gives 10, 42 gives 100, and above 100
// the number itself. So 5 fills its bar while 6 fills 0.6 of one. For ordinary numbers the result
// is at least 1, so it can be divided by.
double barScale(double number) {
  if (number <= 1) return 1;
  if (number <= 5) return 5;
  if (number <= 10) return 10;
  if (number <= 100) return 100;
  return number;
}

WorldStatePanel::WorldStatePanel(const QList<WorldPanelSection>& sections, const Json& state, QWidget* parent)
    : QFrame(parent) {
  // Read once and written into the labels' style sheets; nothing here recolours them later.
  const AppPalette pal = AppPalette::of(parent);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  // Shown only when there are no sections at all. Sections whose keys are all missing from the
  // state leave the panel blank instead.
  if (sections.isEmpty()) {
    auto* empty = worldLabel(QStringLiteral("这条世界线还没有状态面板。"), WorldType::body, pal.textSecondary, this);
    empty->setObjectName(QStringLiteral("world-panel-empty"));
    col->addWidget(empty);
    return;
  }
  for (const WorldPanelSection& s : sections)
    if (QWidget* view = sectionView(s, state, pal, this)) col->addWidget(view);
}

}  // namespace pnd
