/*
 * Turns a card's opening fields into an editable form and runs the dialog that collects a title
 * and field values for a new world line. The form keeps its values in one flat object keyed by
 * dotted paths, where null means unset; nestDottedKeys turns that into the nested object handed
 * out on each change. Templates go the other way: applyTemplateValues yields a flat seed from
 * which the dialog builds a fresh form. The dialog's widgets share one CreationState, and
 * confirming checks its nested values with missingRequiredField before the result is stored and
 * the dialog closed.
 */
#include "world/ui/world_opening_form.h"

#include "shell/ui/controls.h"
#include "core/text.h"
#include "library/ui/shelf_dialogs.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/markup_text.h"
#include "shell/ui/workspace/window_frame.h"
#include "world/ui/world_lobby.h"
#include "world/ui/world_state_panel.h"
#include "world/ui/world_text.h"
#include "world/world_json.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

namespace pnd {

namespace {


// The tolerance absorbs floating-point error: 2.9999999 counts as whole, 2.99 does not.
bool nearWhole(double v) { return std::fabs(v - std::round(v)) <= 1e-6; }

// The pointer leads into obj and holds only while obj is unchanged. An absent key gives nullptr,
// but a key stored as null gives a pointer to that null, and callers treat the two differently.
const Json* lookup(const Json& obj, const QString& key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(toStd(key));
  return it == obj.end() ? nullptr : &*it;
}

// Compares without regard to case or outer spaces, so " Slider " is known and "colour" is not.
// build uses this to tell a real text field from an unknown type that ended up as text.
bool knownType(const QString& type) {
  const QString t = trimmed(type).toLower();
  for (const char* k : {"text", "textarea", "int", "integer", "number", "slider", "select", "group"})
    if (t == QLatin1String(k)) return true;
  return false;
}

}  // namespace

// Splits each key at its dots: {"hero.name": "Lin", "hero.age": 20, "place": null} becomes
// {"hero": {"name": "Lin", "age": 20}}. Anything but an object gives an empty object.
Json nestDottedKeys(const Json& flat) {
  Json root = Json::object();
  if (!flat.is_object()) return root;
  for (auto it = flat.begin(); it != flat.end(); ++it) {
    // Unset fields are left out, so a group whose fields are all unset does not appear in the
    // result either.
    if (it->is_null()) continue;
    const QStringList parts = fromStd(it.key()).split(u'.');
    Json* at = &root;
    // Walks every part but the last, creating objects on the way; a key without a dot skips the
    // loop and lands directly in root.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
      Json& next = (*at)[toStd(parts[i])];
      // A step just created is null and becomes an object here. A plain value already stored at
      // that step is replaced, so the deeper key wins.
      if (!next.is_object()) next = Json::object();
      at = &next;
    }
    (*at)[toStd(parts.last())] = *it;
  }
  return root;
}

namespace {
// Only objects are entered. An array is kept whole as one value, and an empty object leaves no
// entry.
void flattenInto(const Json& nested, const QString& prefix, Json& out) {
  for (auto it = nested.begin(); it != nested.end(); ++it) {
    const QString path = prefix.isEmpty() ? fromStd(it.key()) : prefix + u'.' + fromStd(it.key());
    if (it->is_object()) flattenInto(*it, path, out);
    else out[toStd(path)] = *it;
  }
}

// Walks the fields, not the template, so template keys that match no field are dropped. Output
// keys are full dotted paths, the form in which initValues looks up its seed.
void applyInto(const QList<OpeningField>& fields, const QString& prefix, const Json& templ, const Json& flat, Json& out) {
  for (const OpeningField& f : fields) {
    const QString path = prefix.isEmpty() ? f.key : prefix + u'.' + f.key;
    if (f.isGroup()) {
      applyInto(f.children, path, templ, flat, out);
      continue;
    }
    // A top-level field first reads the template's raw value, because flattening would have split
    // an object value into pieces. Fields inside groups are found by path only.
    const Json* v = prefix.isEmpty() ? lookup(templ, f.key) : nullptr;
    if (!v) v = lookup(flat, path);
    if (!v || v->is_null()) continue;
    const Json c = f.coerceValue(*v);
    // A value that coerces to null is left out instead of stored, so the form can still fall back
    // to the field's default.
    if (!c.is_null()) out[toStd(path)] = c;
  }
}
}  // namespace

// Inverse direction of nestDottedKeys: {"hero": {"name": "Lin"}} becomes {"hero.name": "Lin"}.
// Keys that already contain dots pass through as they are.
Json flattenDottedKeys(const Json& nested) {
  Json out = Json::object();
  if (nested.is_object()) flattenInto(nested, {}, out);
  return out;
}

// Accepts both spellings of a template, nested {"hero": {"name": ...}} and flat {"hero.name":
// ...}, since flattening brings both to the same path.
Json applyTemplateValues(const QList<OpeningField>& fields, const Json& templateValues) {
  Json out = Json::object();
  applyInto(fields, {}, templateValues, flattenDottedKeys(templateValues), out);
  return out;
}

// Expects nested values and returns the label of the first unfilled required field in form order,
// groups searched where they stand. No value means that everything required is filled.
std::optional<QString> missingRequiredField(const QList<OpeningField>& fields, const Json& values) {
  for (const OpeningField& f : fields) {
    if (f.isGroup()) {
      const Json* g = lookup(values, f.key);
      // An absent group is searched as an empty object. nestDottedKeys omits groups with nothing
      // set, and their required fields must still be reported.
      if (auto missing = missingRequiredField(f.children, g && g->is_object() ? *g : Json::object())) return missing;
      continue;
    }
    if (!f.required) continue;
    const Json* v = lookup(values, f.key);
    if (!v || v->is_null()) return f.label;
    // Numbers and booleans count as filled whatever they hold, so 0 and false pass; other values
    // must have text left after trimming.
    if (v->is_number() || v->is_boolean()) continue;
    if (trimmed(asText(*v)).isEmpty()) return f.label;
  }
  return std::nullopt;
}

// Works out range, rounding and tick count for a slider. numberField is true for a number field
// shown as a slider, which always yields whole values.
SliderRule sliderRuleFor(const OpeningField& field, bool numberField) {
  SliderRule r;
  r.lower = field.min.value_or(0);
  r.upper = field.max.value_or(100);
  // Missing bounds default to 0 and 100, which can leave no range: a minimum of 150 without a
  // maximum gives 150 to 100. build then shows a text field, which also avoids dividing by a zero
  // span.
  if (!(r.lower < r.upper)) {
    r.asText = true;
    return r;
  }
  if (numberField) {
    // Whole bounds at least 1 apart suggest whole values, unless the default says otherwise: 1 to
    // 10 with default 3 is whole, with default 2.5 it is not. A default that cannot be read as a
    // number leaves it whole.
    r.whole = true;
  } else if (field.min && field.max && nearWhole(*field.min) && nearWhole(*field.max) && *field.max - *field.min >= 1) {
    r.whole = true;
    if (field.defaultValue && !field.defaultValue->is_null()) {
      if (auto d = parseNumLoose(*field.defaultValue)) r.whole = nearWhole(*d);
      else r.whole = true;
    }
  }
  const double span = r.upper - r.lower;
  // Counts the gaps, not the positions: 1 to 10 gives 9 steps and so ten positions. Spans over 100
  // or with a fraction set no steps here.
  if (nearWhole(span) && span <= 100) r.steps = std::max(1, int(std::lround(span)));
  return r;
}

// ---- the form ----

WorldOpeningForm::WorldOpeningForm(const QList<OpeningField>& fields, const Json& initialValues,
                                   std::function<void(Json)> onChanged, QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged)) {
  // Values come before widgets, because build reads each field's starting value from values_.
  initValues(fields, {}, initialValues.is_object() ? initialValues : Json::object());
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  build(fields, {}, col);
  // The dialog starts from what the form shows: a required field filled by
  // its default counts before anything is touched.
  if (onChanged_) onChanged_(nestDottedKeys(values_));
}

// Fills values_ for every field that is not a group. The seed is tried under the full path, then
// under the bare key, then the field's default applies.
void WorldOpeningForm::initValues(const QList<OpeningField>& fields, const QString& prefix, const Json& seed) {
  for (const OpeningField& f : fields) {
    const QString path = prefix.isEmpty() ? f.key : prefix + u'.' + f.key;
    if (f.isGroup()) {
      initValues(f.children, path, seed);
      continue;
    }
    Json v;
    // A seed entry that is present but null still counts as found, so the default is not used for
    // it.
    if (const Json* s = lookup(seed, path)) v = *s;
    else if (const Json* b = lookup(seed, f.key)) v = *b;
    else if (f.defaultValue) v = *f.defaultValue;
    // Stored even when null, so each field has an entry; nestDottedKeys leaves the nulls out
    // later.
    values_[toStd(path)] = f.coerceValue(v);
  }
}

// The listener gets the complete nested object on every edit, not just the changed field, and can
// simply replace what it holds.
void WorldOpeningForm::setValue(const QString& path, Json value) {
  values_[toStd(path)] = std::move(value);
  if (onChanged_) onChanged_(nestDottedKeys(values_));
}

// Adds the widgets for one level of fields and calls itself for groups with an indented layout.
// Object names carry the dotted path, so fields with the same key in different groups stay
// distinct.
void WorldOpeningForm::build(const QList<OpeningField>& fields, const QString& prefix, QVBoxLayout* col) {
  const AppPalette pal = AppPalette::of(this);
  const QString inputCss = QStringLiteral("border: 1px solid %1; border-radius: %2px; padding: 4px 6px;")
                               .arg(cssColor(pal.border))
                               .arg(int(pal.metrics().radiusSmall));
  for (const OpeningField& f : fields) {
    const QString path = prefix.isEmpty() ? f.key : prefix + u'.' + f.key;
    if (f.isGroup()) {
      auto* title = worldLabel(f.label, WorldType::body, pal.textPrimary, this, true);
      title->setObjectName(QStringLiteral("world-group-") + path);
      col->addWidget(title);
      if (!trimmed(f.hint).isEmpty()) col->addWidget(worldLabel(f.hint, WorldType::small, pal.textSecondary, this));
      auto* inner = new QVBoxLayout;
      inner->setContentsMargins(12, 0, 0, 0);
      inner->setSpacing(10);
      build(f.children, path, inner);
      col->addLayout(inner);
      continue;
    }
    // The control shown can differ from the declared kind: a number with a usable range becomes a
    // slider, a slider without one becomes text, and so does a select without options.
    OpeningFieldKind kind = f.kind;
    SliderRule rule;
    if (kind == OpeningFieldKind::number && f.min && f.max && *f.max > *f.min) {
      rule = sliderRuleFor(f, true);
      kind = OpeningFieldKind::slider;
    } else if (kind == OpeningFieldKind::slider) {
      rule = sliderRuleFor(f, false);
      if (rule.asText) kind = OpeningFieldKind::text;
    }
    if (kind == OpeningFieldKind::select && f.options.isEmpty()) kind = OpeningFieldKind::text;
    // Looks at the declared kind, not the adjusted one, so a slider or select that fell back to
    // text is not marked as unknown.
    const bool degraded = f.kind == OpeningFieldKind::text && !knownType(f.type);

    auto* labelRow = new QHBoxLayout;
    auto* label = worldLabel(f.label, WorldType::nav, pal.textPrimary, this);
    labelRow->addWidget(label);
    if (f.required) labelRow->addWidget(worldLabel(QStringLiteral(" *"), WorldType::nav, StatusColors::error, this));
    labelRow->addStretch(1);
    col->addLayout(labelRow);
    const Json& stored = values_[toStd(path)];

    if (kind == OpeningFieldKind::slider) {
      // Rounding and clamping affect only what is displayed; the stored value changes when the
      // slider is moved.
      double shown = stored.is_number() ? stored.get<double>() : rule.lower;
      if (rule.whole) shown = std::round(shown);
      shown = std::clamp(shown, rule.lower, rule.upper);
      auto* valueLabel = worldLabel(formatStateNumber(shown), WorldType::nav, pal.textPrimary, this);
      valueLabel->setObjectName(QStringLiteral("world-field-value-") + path);
      labelRow->addWidget(valueLabel);
      auto* slider = new QSlider(Qt::Horizontal, this);
      slider->setObjectName(QStringLiteral("world-field-") + path);
      // Without steps the slider gets 1000 positions. For 0 to 120, a value of 30 sits at position
      // 250.
      const int ticks = rule.steps > 0 ? rule.steps : 1000;
      slider->setRange(0, ticks);
      // Positioned before the signal is connected, so placing the handle does not write a value
      // back.
      slider->setValue(int(std::lround((shown - rule.lower) / (rule.upper - rule.lower) * ticks)));
      slider->setProperty("steps", rule.steps);
      slider->setProperty("wholeMode", rule.whole);
      connect(slider, &QSlider::valueChanged, this, [this, path, rule, ticks, valueLabel](int i) {
        const double v = rule.lower + (rule.upper - rule.lower) * double(i) / ticks;
        Json stored;
        // Whole results are stored as integers even on a fractional slider. From 0 to 200 in 1000
        // ticks, position 503 gives 100.6, stored as 101 when whole and as 100.6 otherwise; from 0
        // to 2.5, position 400 gives 1.0 and is stored as 1.
        if (rule.whole || nearWhole(v)) stored = int64_t(std::llround(v));
        else stored = v;
        valueLabel->setText(formatStateNumber(rule.whole ? std::round(v) : v));
        setValue(path, stored);
      });
      col->addWidget(slider);
    } else if (kind == OpeningFieldKind::select) {
      auto* combo = new QComboBox(this);
      combo->setObjectName(QStringLiteral("world-field-") + path);
      const QString current = stored.is_null() ? QString() : asText(stored);
      int selected = -1;
      for (const OpeningOption& o : f.options) {
        combo->addItem(o.label, o.value);
        // The first matching option wins when two share a value. With no match the index stays -1
        // and the box shows no selection.
        if (!stored.is_null() && o.value == current && selected < 0) selected = combo->count() - 1;
      }
      combo->setCurrentIndex(selected);
      // activated comes from the user's choice only, so setting the index in code does not count
      // as an edit.
      connect(combo, &QComboBox::activated, this, [this, path, combo](int i) {
        setValue(path, toStd(combo->itemData(i).toString()));
      });
      col->addWidget(combo);
    } else if (kind == OpeningFieldKind::number) {
      auto* edit = new QLineEdit(stored.is_null() ? QString() : asText(stored), this);
      edit->setObjectName(QStringLiteral("world-field-") + path);
      edit->setValidator(new QIntValidator(edit));
      edit->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(inputCss));
      setWorldType(edit, WorldType::body);
      connect(edit, &QLineEdit::textEdited, this, [this, path](const QString& t) {
        bool ok = false;
        const qlonglong n = trimmed(t).toLongLong(&ok, 10);
        // Text that is not a complete number, such as an empty field or a lone "-", is stored as
        // null and so counts as unset for a required field.
        setValue(path, ok ? Json(int64_t(n)) : Json());
      });
      col->addWidget(edit);
    } else if (kind == OpeningFieldKind::textarea) {
      auto* edit = new QPlainTextEdit(stored.is_null() ? QString() : asText(stored), this);
      edit->setObjectName(QStringLiteral("world-field-") + path);
      edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 4 + 14);
      edit->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(inputCss));
      setWorldType(edit, WorldType::body);
      // textChanged also reports changes made in code, but the starting text was set in the
      // constructor, before this connection.
      connect(edit, &QPlainTextEdit::textChanged, this, [this, path, edit] { setValue(path, toStd(edit->toPlainText())); });
      col->addWidget(edit);
    } else {
      auto* edit = new QLineEdit(stored.is_null() ? QString() : asText(stored), this);
      edit->setObjectName((degraded ? QStringLiteral("world-field-degraded-") : QStringLiteral("world-field-")) + path);
      edit->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(inputCss));
      setWorldType(edit, WorldType::body);
      connect(edit, &QLineEdit::textEdited, this, [this, path](const QString& t) { setValue(path, toStd(t)); });
      col->addWidget(edit);
      if (degraded) col->addWidget(worldLabel(QStringLiteral("未知组件，已按文本处理"), WorldType::small, StatusColors::caution, this));
    }
    if (!trimmed(f.hint).isEmpty()) {
      auto* hint = worldLabel(f.hint, WorldType::small, pal.textSecondary, this);
      hint->setObjectName(QStringLiteral("world-field-hint-") + path);
      hint->setWordWrap(true);
      col->addWidget(hint);
    }
  }
}

// ---- the dialog ----

namespace {

// Shared by the dialog's callbacks through a shared_ptr, so it outlives the rebuilding of the form
// and the widgets that refer to it.
struct CreationState {
  WorldCard card;
  QString title;
  // Nested values as last reported by the form; this is what confirming checks and returns.
  Json values = Json::object();
  QString error;
  int applied = -1;  // the applied template's index
  // Flat starting values for the next form built. Edits by the writer go to values and never here.
  Json seed = Json::object();
  // Grows with each template or reset and becomes part of the form's object name, so a rebuilt
  // form can be told from the one before.
  int resets = 0;
};

}  // namespace

QCoro::Task<std::optional<OpeningFormResult>> showCharacterCreationDialog(WorldCard card, QWidget* context) {
  auto state = std::make_shared<CreationState>();
  state->card = card;
  state->title = card.name;
  // Carries the full result past the dialog, whose own answer is only an int. It stays empty
  // unless confirming succeeds.
  auto result = std::make_shared<std::optional<OpeningFormResult>>();
  auto asking = showAppDialog<int>(
      [state, result](AppDialog& d) -> QWidget* {
        const AppPalette pal = AppPalette::of(&d);
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("world-start-wizard"));
        // At most 560, and never wider than the window leaves.
        box->setFixedWidth(std::min(560, (d.window() ? d.window()->width() : 640) - 80));
        if (QWidget* w = d.window()) box->setMaximumHeight(int(w->height() * 0.86));
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 16, 20, 14);
        col->setSpacing(10);
        col->addLayout(dialogTitleRow(Glyph::simulator, QStringLiteral("建立你的角色"), QStringLiteral("world-start-close"), box,
                                      [&d] { d.close(); }));
        if (auto* close = box->findChild<QToolButton*>(QStringLiteral("world-start-close"))) close->setToolTip(QStringLiteral("取消"));
        auto* scroll = new QScrollArea(box);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* body = new QWidget;
        auto* bcol = new QVBoxLayout(body);
        bcol->setContentsMargins(0, 0, 8, 0);
        bcol->setSpacing(10);
        // The card.
        auto* cardRow = new QHBoxLayout;
        auto* cover = new WorldCardCover(state->card, 8, body);
        cover->setFixedWidth(128);
        cardRow->addWidget(cover, 0, Qt::AlignTop);
        auto* cardText = new QVBoxLayout;
        auto* name = worldLabel(state->card.name, WorldType::body, pal.textPrimary, body, true);
        name->setObjectName(QStringLiteral("world-start-card-name"));
        name->setWordWrap(true);
        cardText->addWidget(name);
        if (!state->card.intro.isEmpty()) {
          auto* intro = worldLabel(state->card.intro, WorldType::small, pal.textSecondary, body);
          intro->setObjectName(QStringLiteral("world-start-card-intro"));
          intro->setWordWrap(true);
          cardText->addWidget(intro);
        }
        cardText->addStretch(1);
        cardRow->addLayout(cardText, 1);
        bcol->addLayout(cardRow);
        bcol->addWidget(worldLabel(QStringLiteral("这条世界线叫什么"), WorldType::nav, pal.textPrimary, body));
        auto* title = new QLineEdit(state->title, body);
        title->setObjectName(QStringLiteral("world-start-title"));
        QObject::connect(title, &QLineEdit::textEdited, body, [state](const QString& t) { state->title = t; });
        bcol->addWidget(title);
        // Templates and the form, rebuilt whenever a template is applied.
        auto* formHost = new QWidget(body);
        auto* formCol = new QVBoxLayout(formHost);
        formCol->setContentsMargins(0, 0, 0, 0);
        formCol->setSpacing(10);
        bcol->addWidget(formHost);
        bcol->addStretch(1);
        scroll->setWidget(body);
        col->addWidget(scroll, 1);
        auto* error = worldLabel(QString(), WorldType::nav, StatusColors::error, box);
        error->setObjectName(QStringLiteral("world-start-error"));
        error->setWordWrap(true);
        error->hide();
        col->addWidget(error);
        auto rebuildForm = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> again = rebuildForm;
        *rebuildForm = [state, formHost, formCol, error, again, pal] {
          // The old chips and form are dropped and made anew from state, so whatever should
          // survive a rebuild has to be in state first. The title field is outside this layout and
          // keeps its text.
          clearLayout(formCol);
          error->setVisible(!state->error.isEmpty());
          error->setText(state->error);
          if (!state->card.templates.isEmpty()) {
            auto* t = worldLabel(QStringLiteral("快速套一个模板"), WorldType::nav, pal.textPrimary, formHost);
            t->setObjectName(QStringLiteral("world-template-title"));
            formCol->addWidget(t);
            auto* note = worldLabel(QStringLiteral("点一下把典型的人物与设定填进去，之后还能自己改。"), WorldType::small, pal.textSecondary, formHost);
            note->setWordWrap(true);
            formCol->addWidget(note);
            auto* chips = new QHBoxLayout;
            chips->setSpacing(6);
            for (int i = 0; i < state->card.templates.size(); ++i) {
              const OpeningTemplate& tpl = state->card.templates[i];
              auto* chip = new QPushButton(tpl.label, formHost);
              chip->setObjectName(QStringLiteral("world-template-") + tpl.label);
              chip->setToolTip(plainToolTip(tpl.hint.isEmpty() ? tpl.label : tpl.hint));
              chip->setCheckable(true);
              chip->setChecked(state->applied == i);
              if (state->applied == i) chip->setProperty("pndRole", QStringLiteral("primary"));
              QObject::connect(chip, &QPushButton::clicked, formHost, [state, i, again] {
                // The seed holds only what the template sets; the new form fills the other fields
                // from their defaults, so earlier edits are not carried over.
                state->seed = applyTemplateValues(state->card.openingFields, state->card.templates[i].values);
                state->applied = i;
                state->resets += 1;
                state->error.clear();
                // A new form reports its own values and overwrites this at once. The assignment
                // matters for a card without fields, where no form is built.
                state->values = nestDottedKeys(state->seed);
                // Must come last, since the rebuild reads applied, seed, resets and error as set
                // above. Locking keeps the builder alive during the call.
                if (auto f = again.lock()) (*f)();
              });
              chips->addWidget(chip);
            }
            auto* clear = new QPushButton(glyphIcon(Glyph::refresh, qcolor(pal.textSecondary), 12), QStringLiteral("清空重来"), formHost);
            clear->setObjectName(QStringLiteral("world-template-clear"));
            clear->setToolTip(QStringLiteral("把表单恢复成这张卡的初始值（模板未套用的状态）"));
            // Enabled only when there is something to undo in the seed; edits typed into an
            // untouched form do not enable it.
            clear->setEnabled(state->applied >= 0 || !state->seed.empty());
            QObject::connect(clear, &QPushButton::clicked, formHost, [state, again] {
              // An empty seed sends every field back to its default when the form is rebuilt.
              state->seed = Json::object();
              state->applied = -1;
              state->resets += 1;
              state->error.clear();
              state->values = Json::object();
              if (auto f = again.lock()) (*f)();
            });
            chips->addWidget(clear);
            chips->addStretch(1);
            formCol->addLayout(chips);
          }
          if (!state->card.openingFields.isEmpty()) {
            // The constructor already calls this callback, so state->values holds the defaults
            // before the writer touches anything.
            auto* form = new WorldOpeningForm(state->card.openingFields, state->seed,
                                              [state](Json nested) { state->values = std::move(nested); }, formHost);
            form->setObjectName(QStringLiteral("world-opening-form-") + state->card.id + u'-' + QString::number(state->resets));
            formCol->addWidget(form);
          } else {
            auto* none = worldLabel(QStringLiteral("这张卡的开局表单是空的，直接开始就好。"), WorldType::nav, pal.textSecondary, formHost);
            none->setObjectName(QStringLiteral("world-start-no-fields"));
            formCol->addWidget(none);
          }
        };
        (*rebuildForm)();
        // The chips hold the builder only weakly: the dialog box keeps it.
        QObject::connect(box, &QObject::destroyed, [rebuildForm] {});
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        auto* cancel = new QPushButton(QStringLiteral("取消"), box);
        cancel->setObjectName(QStringLiteral("world-start-cancel"));
        cancel->setFlat(true);
        QObject::connect(cancel, &QPushButton::clicked, &d, [&d] { d.close(); });
        actions->addWidget(cancel);
        auto* confirm = new QPushButton(QStringLiteral("开始"), box);
        confirm->setObjectName(QStringLiteral("world-start-confirm"));
        confirm->setProperty("pndRole", QStringLiteral("primary"));
        QObject::connect(confirm, &QPushButton::clicked, &d, [&d, state, result, error] {
          // A missing field keeps the dialog open with its label in the message. The text is kept
          // in state too, because rebuildForm sets the label from there.
          if (auto missing = missingRequiredField(state->card.openingFields, state->values)) {
            state->error = QStringLiteral("请填写「") + *missing + QStringLiteral("」");
            error->setText(state->error);
            error->show();
            return;
          }
          QString t = trimmed(state->title);
          // A title of blanks only falls back to the card's name, which is also what the field
          // started with.
          if (t.isEmpty()) t = state->card.name;
          *result = OpeningFormResult{state->card, t, state->values};
          // The result is stored before closing, since the waiting coroutine reads it once the
          // dialog has answered.
          d.close(QVariant(1));
        });
        actions->addWidget(confirm);
        col->addLayout(actions);
        return box;
      },
      context, true);
  const std::optional<int> answered = co_await std::move(asking);
  // Closing without a value gives no answer. The stored result is tested too, so it is never
  // dereferenced while empty.
  if (!answered || !*result) co_return std::nullopt;
  co_return **result;
}

}  // namespace pnd
