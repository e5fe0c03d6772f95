/*
 * Builds the contents of the two model dialogs and turns the click made in one into a ServerModel.
 * The views deal in ids alone: a row passes its id to the view's onDone, the close button passes
 * nullopt, and runPicker() has set onDone to close the dialog with that answer. runPicker() then
 * looks the id up in the list the caller gave, so the caller gets a whole model or nullopt. The
 * official view redraws its rows in rebuild() after each change of search or filter, while the
 * free view lays its rows out once, in its constructor.
 */
#include "model_settings/ui/model_pickers.h"

#include "ai/model_menu_sections.h"
#include "model_settings/ui/model_parts.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace pnd {

namespace {

// Gives a copy of the first model with this id, so the result does not depend on the vector
// staying alive; nullopt when no id matches.
std::optional<ServerModel> modelById(const std::vector<ServerModel>& models, const QString& id) {
  const auto it = std::find_if(models.begin(), models.end(), [&](const ServerModel& m) { return m.id == id; });
  if (it == models.end()) return std::nullopt;
  return *it;
}

// A dialog's title block: an icon, the title and an optional line under it.
QWidget* pickerTitle(const QString& icon, const QString& title, const QString& sub, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  auto* i = plainLabel(icon, w);
  i->setProperty("pndSize", QStringLiteral("20"));
  row->addWidget(i, 0, Qt::AlignTop);
  auto* col = new QVBoxLayout;
  col->setSpacing(2);
  auto* t = plainLabel(title, w);
  t->setProperty("pndSize", QStringLiteral("17"));
  t->setProperty("pndWeight", QStringLiteral("600"));
  col->addWidget(t);
  if (!sub.isEmpty()) {
    auto* s = plainLabel(sub, w);
    s->setProperty("pndSize", QStringLiteral("12"));
    s->setProperty("pndTone", QStringLiteral("tertiary"));
    col->addWidget(s);
  }
  row->addLayout(col, 1);
  return w;
}

QFrame* rowFrame(bool highlighted, QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setAttribute(Qt::WA_StyledBackground);
  const AppPalette pal = AppPalette::of(parent);
  f->setObjectName(QStringLiteral("picker-row"));
  // The rule names the object, so the border stays on the row itself and is not inherited by the
  // labels and frames inside it.
  f->setStyleSheet(QStringLiteral("QFrame#picker-row { border: 1px solid %1; border-radius: 10px; }")
                       .arg(cssColor(highlighted ? pal.accent : pal.border)));
  return f;
}

// The action row with "关闭" at its right.
QHBoxLayout* closeRow(const QString& key, QWidget* parent, std::function<void()> onClose) {
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("关闭"), parent);
  close->setObjectName(key);
  // With `parent` as the context the connection ends when the picker is destroyed, so onClose may
  // capture the picker.
  QObject::connect(close, &QPushButton::clicked, parent, std::move(onClose));
  actions->addWidget(close);
  return actions;
}

// A resizable scroll widget takes the width of the view and grows with its rows. Without that the
// list would keep its own size when rebuild() fills it again.
QScrollArea* listScroll(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  return scroll;
}

// Shows a View in a dialog and waits for its answer. A View needs a setFixedSize() and an onDone
// taking an optional id. `models` is held by value because it is read after the wait, when the
// caller's list may have changed or gone.
template <typename View>
QCoro::Task<std::optional<ServerModel>> runPicker(std::vector<ServerModel> models, QSize size,
                                                  std::function<View*()> make, QWidget* context) {
  auto builder = [make, size](AppDialog& dialog) -> QWidget* {
    View* view = make();
    view->setFixedSize(size);
    // The view's callback can outlive the dialog object, and the QPointer turns a late call into
    // nothing.
    QPointer<AppDialog> guard(&dialog);
    view->onDone = [guard](std::optional<QString> id) {
      if (!guard) return;
      if (id) guard->close(QVariant(*id));
      else guard->close();
    };
    return view;
  };
  auto showing = showAppDialogValue(std::move(builder), context);
  const auto answer = co_await std::move(showing);
  // No answer means the dialog was closed without a choice. An id that is not in `models` ends as
  // nullopt too, through modelById().
  if (!answer) co_return std::nullopt;
  co_return modelById(models, answer->toString());
}

// Fits the picker to the window of `context`, or to 1024 x 720 without one, leaving a margin and
// keeping within the limits. With the official limits (320 to 720, 240 to 520) a window of 1000 x
// 700 gives a width of 952, cut to 720, and a height of 460, so the result is 720 x 580.
QSize sizeFor(QWidget* context, int wMin, int wMax, int hMin, int hMax) {
  QWidget* window = context ? context->window() : nullptr;
  const int w = std::clamp((window ? window->width() : 1024) - 48, wMin, wMax);
  const int h = std::clamp((window ? window->height() : 720) - 240, hMin, hMax);
  // The content area plus the title and the action row.
  return {w, h + 120};
}

}  // namespace

OfficialModelPicker::OfficialModelPicker(std::vector<ServerModel> models, QString selectedId, QWidget* parent)
    : QWidget(parent), models_(std::move(models)), selectedId_(std::move(selectedId)) {
  setObjectName(QStringLiteral("official-model-picker-dialog"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 16, 20, 16);
  col->setSpacing(10);
  col->addWidget(pickerTitle(QStringLiteral("◆"), QStringLiteral("官方模型"), QStringLiteral("选择适合你的小说写作模型"), this));
  search_ = new ModelSearchField(QStringLiteral("official-model-search"), QStringLiteral("official-model-search-clear"), this);
  search_->onChanged = [this](const QString&) { rebuild(); };
  col->addWidget(search_);
  filterBar_ = new ModelFilterBar(QStringLiteral("official-model"), this);
  // The new filter goes into the bar first because rebuild() reads it back from there. The empty
  // sections last only until rebuild() calls show() again with the full ones.
  filterBar_->onChanged = [this](const ModelFilter& f) {
    filterBar_->show(f, {});
    rebuild();
  };
  col->addWidget(filterBar_);
  auto* scroll = listScroll(this);
  list_ = new QWidget;
  auto* listCol = new QVBoxLayout(list_);
  listCol->setContentsMargins(0, 0, 0, 0);
  scroll->setWidget(list_);
  col->addWidget(scroll, 1);
  col->addLayout(closeRow(QStringLiteral("official-model-picker-close"), this, [this] {
    // onDone is set after construction, so it is tested before each call.
    if (onDone) onDone(std::nullopt);
  }));
  // Has to come last: rebuild() reads the search field and the filter bar and adds its rows to the
  // layout of list_.
  rebuild();
}

// Redraws the rows for the current search and filter. The models are wrapped as the official part
// of a ServerModelLists, with no custom endpoints, so that ModelMenuSections can do the searching
// and filtering; the search runs first and the filter works on what it leaves.
void OfficialModelPicker::rebuild() {
  ServerModelLists lists;
  lists.official.models = models_;
  const ModelMenuSections all = ModelMenuSections::build(lists, {});
  // A copy, since filter() returns a reference to the bar's own field and show() is about to be
  // called with it.
  const ModelFilter filter = filterBar_->filter();
  filterBar_->show(filter, all);
  // The trimmed text is used for the no-match notice; the search itself gets the text as typed.
  const QString query = search_->text().trimmed();
  const auto entries =
      ModelMenuSections::applyFilter(ModelMenuSections::search(all, search_->text()), filter).allEntries();
  // Taking the parent away also takes the old body out of the list's layout, so old and new rows
  // never stand together. The deletion itself is left to the event loop.
  if (shown_) {
    shown_->hide();
    shown_->setParent(nullptr);
    shown_->deleteLater();
  }
  auto* body = new QWidget(list_);
  shown_ = body;
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  // The notice speaks of a search or filter that matched nothing, so it is left out when there
  // were no models to begin with.
  if (entries.empty() && !models_.empty()) {
    col->addWidget(noticeBox(QStringLiteral("official-model-no-match"), noMatchText(filter, query), body));
  }
  for (const ModelMenuEntry& e : entries) {
    // runPicker() can only return models from this same list, so an entry without a model gets no
    // row.
    if (!modelById(models_, e.modelId)) continue;
    auto* row = rowFrame(e.modelId == selectedId_, body);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 8, 12, 8);
    line->addWidget(plainLabel(QStringLiteral("◇"), row), 0, Qt::AlignTop);
    line->addWidget(new OfficialModelRow(e, 14, 600, QStringLiteral("official-stats-") + e.modelId, true, row), 1);
    auto* pick = new QPushButton(QStringLiteral("选择"), row);
    pick->setObjectName(QStringLiteral("official-pick-") + e.modelId);
    // The id is captured by value because `entries` ends with this call, long before the click.
    connect(pick, &QPushButton::clicked, this, [this, id = e.modelId] {
      if (onDone) onDone(id);
    });
    line->addWidget(pick, 0, Qt::AlignVCenter);
    col->addWidget(row);
  }
  col->addStretch(1);
  list_->layout()->addWidget(body);
}

namespace {

// One flat button for each free model, so the whole row can be clicked, with a filled mark on the
// current one. The models are read only while the constructor runs; afterwards each row holds its
// own copy of the id.
class FreeModelPicker : public QWidget {
 public:
  FreeModelPicker(const std::vector<ServerModel>& models, const QString& selectedId) {
    setObjectName(QStringLiteral("free-model-picker-dialog"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 16, 20, 16);
    col->setSpacing(10);
    col->addWidget(pickerTitle(QStringLiteral("♡"), QStringLiteral("公益模型列表"), QString(), this));
    auto* scroll = listScroll(this);
    auto* list = new QWidget;
    auto* listCol = new QVBoxLayout(list);
    listCol->setContentsMargins(0, 0, 0, 0);
    listCol->setSpacing(6);
    const AppPalette pal = AppPalette::of(this);
    for (const ServerModel& m : models) {
      auto* row = new QPushButton(list);
      row->setObjectName(QStringLiteral("free-pick-") + m.id);
      row->setFlat(true);
      row->setCursor(Qt::PointingHandCursor);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(10, 6, 10, 6);
      auto* mark = plainLabel(m.id == selectedId ? QStringLiteral("●") : QStringLiteral("○"), row);
      mark->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(pal.accent)));
      line->addWidget(mark, 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(1);
      texts->addWidget(plainLabel(m.displayName.isEmpty() ? m.id : m.displayName, row));
      // Joins whichever parts exist, for example a description, a source and a rate of 98 as
      // "description · source · 稳定率 98%". A rate of 0 is still shown, because the test is for
      // presence; with no parts the line is left out.
      QStringList sub;
      if (!m.description.isEmpty()) sub << m.description;
      if (!m.source.isEmpty()) sub << m.source;
      if (m.successRate) sub << QStringLiteral("稳定率 %1%").arg(*m.successRate);
      if (!sub.isEmpty()) {
        auto* d = plainLabel(sub.join(QStringLiteral(" · ")), row);
        d->setObjectName(QStringLiteral("free-description-") + m.id);
        d->setProperty("pndSize", QStringLiteral("12"));
        d->setProperty("pndTone", QStringLiteral("tertiary"));
        // Ignoring the width hint keeps a long description from forcing the row wider than the
        // dialog.
        d->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(d);
      }
      line->addLayout(texts, 1);
      line->addWidget(new ChannelBadge(kFreeChannelId, row), 0, Qt::AlignTop);
      // A push button sizes itself by its own text and icon, not by a layout placed in it, so the
      // height is taken from the filled layout. Without this the two text lines would be squeezed.
      row->setMinimumHeight(row->layout()->sizeHint().height());
      const QString id = m.id;
      connect(row, &QPushButton::clicked, this, [this, id] {
        if (onDone) onDone(id);
      });
      listCol->addWidget(row);
    }
    listCol->addStretch(1);
    scroll->setWidget(list);
    col->addWidget(scroll, 1);
    col->addLayout(closeRow(QStringLiteral("free-model-picker-close"), this, [this] {
      if (onDone) onDone(std::nullopt);
    }));
  }
  std::function<void(std::optional<QString>)> onDone;
};

}  // namespace

// The view is built from the maker's own copy of the list and the chosen id is looked up in
// another, so neither needs the caller's list to last.
QCoro::Task<std::optional<ServerModel>> pickOfficialModel(std::vector<ServerModel> models, QString selectedId,
                                                          QWidget* context) {
  const QSize size = sizeFor(context, 320, 720, 240, 520);
  std::function<OfficialModelPicker*()> make = [models, selectedId] { return new OfficialModelPicker(models, selectedId); };
  auto running = runPicker<OfficialModelPicker>(models, size, std::move(make), context);
  co_return co_await std::move(running);
}

// Works like pickOfficialModel() with a smaller box: without a context the size is 420 x 480, from
// the limits 420 and 360 plus the 120 that sizeFor() adds.
QCoro::Task<std::optional<ServerModel>> pickFreeModel(std::vector<ServerModel> models, QString selectedId,
                                                      QWidget* context) {
  const QSize size = sizeFor(context, 280, 420, 200, 360);
  std::function<FreeModelPicker*()> make = [models, selectedId] { return new FreeModelPicker(models, selectedId); };
  auto running = runPicker<FreeModelPicker>(models, size, std::move(make), context);
  co_return co_await std::move(running);
}

}  // namespace pnd
