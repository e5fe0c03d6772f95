/*
 * Asks the writer for a new cover in a dialog and turns the answer into a CoverPickerResult. Each
 * swatch or button closes the dialog with a short string, and the coroutine waits for that string
 * and parses it after the dialog is done. Nothing is saved or uploaded here: the caller gets the
 * choice and acts on it.
 */
#include "library/ui/cover_picker.h"

#include "library/ui/book_cover.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

// Results travel through the dialog's value as "preset:<id>", "upload", "auto".
class PresetSwatch : public QWidget {
 public:
  PresetSwatch(const CoverPreset& preset, bool selected, std::function<void()> chosen, QWidget* parent)
      : QWidget(parent), chosen_(std::move(chosen)) {
    setObjectName(QStringLiteral("cover-pick-preset-") + preset.id);
    setToolTip(preset.label);
    setCursor(Qt::PointingHandCursor);
    setFixedWidth(72);
    const AppPalette pal = AppPalette::of(parent);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(4, 4, 4, 4);
    col->setSpacing(4);
    // The swatch cover has no image and no decoration, so the empty title is never drawn. Its
    // width of 56 fits the 64 pixels that the 4-pixel margins leave of 72.
    auto* cover = new BookCover(ProjectCover{preset, std::nullopt}, QString(), 56, false, this);
    col->addWidget(cover, 0, Qt::AlignHCenter);
    auto* name = new QLabel(preset.label, this);
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignHCenter);
    name->setWordWrap(true);
    if (selected) name->setProperty("pndTone", QStringLiteral("accent"));
    col->addWidget(name);
    selected_ = selected;
    border_ = selected ? pal.accent : pal.border;
  }
  bool isSelected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline is inset by 1, so the 2-pixel pen of a selected swatch covers pixels 0 to 2 and
    // is not cut off at the widget's edge.
    p.setPen(QPen(qcolor(border_), selected_ ? 2 : 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The choice is made on release, and only inside the swatch, so a writer who pressed the wrong
    // one can drag off it to take the press back.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && chosen_) chosen_();
  }

 private:
  std::function<void()> chosen_;
  bool selected_ = false;
  QRgb border_ = 0;
};

}  // namespace

QCoro::Task<std::optional<CoverPickerResult>> showCoverPicker(QWidget* context, ProjectCover current, QString title) {
  // The builder captures the cover and the title by value, so it does not depend on this
  // coroutine's parameters.
  auto asking = showAppDialog<QString>(
      [current, title](AppDialog& d) -> QWidget* {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("cover-picker"));
        box->setFixedWidth(460);
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 20, 20, 16);
        col->setSpacing(12);
        auto* heading = new QLabel(QStringLiteral("给「") + title + QStringLiteral("」换张封面"), box);
        // The title is the writer's own text; without this, a name holding tags such as <b> could
        // be shown as rich text.
        heading->setTextFormat(Qt::PlainText);
        heading->setProperty("pndWeight", QStringLiteral("600"));
        heading->setProperty("pndSize", QStringLiteral("15"));
        col->addWidget(heading);
        auto* note = new QLabel(
            QStringLiteral("自动封面按书名挑，改回自动就会回到它；上传的图只存在这本书自己的目录里。"), box);
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        note->setProperty("pndTone", QStringLiteral("secondary"));
        col->addWidget(note);
        auto* grid = new QGridLayout;
        grid->setSpacing(8);
        int i = 0;
        for (const CoverPreset& preset : coverPresets()) {
          // An uploaded image selects no palette.
          const bool selected = !current.hasImage() && current.preset.id == preset.id;
          // The id is copied into the callback because the click comes long after the loop's
          // `preset` reference has gone. The prefix keeps a preset's id apart from the plain
          // answers "upload" and "auto".
          auto* swatch = new PresetSwatch(preset, selected, [&d, id = preset.id] { d.close(QVariant(QStringLiteral("preset:") + id)); }, box);
          // Five swatches to a row: the seventh (i = 6) lands in row 1, column 1.
          grid->addWidget(swatch, i / 5, i % 5);
          ++i;
        }
        col->addLayout(grid);
        auto* row = new QHBoxLayout;
        auto* upload = new QPushButton(QStringLiteral("上传图片"), box);
        upload->setObjectName(QStringLiteral("cover-pick-upload"));
        auto* automatic = new QPushButton(QStringLiteral("改回自动"), box);
        automatic->setObjectName(QStringLiteral("cover-pick-auto"));
        auto* cancel = new QPushButton(QStringLiteral("取消"), box);
        cancel->setObjectName(QStringLiteral("cover-pick-cancel"));
        cancel->setProperty("pndRole", QStringLiteral("primary"));
        // The dialog is the context object of these connections, so they end with it and the
        // captured reference is not used after its lifetime.
        QObject::connect(upload, &QPushButton::clicked, &d, [&d] { d.close(QVariant(QStringLiteral("upload"))); });
        QObject::connect(automatic, &QPushButton::clicked, &d, [&d] { d.close(QVariant(QStringLiteral("auto"))); });
        // Closing without a value leaves the answer empty, which the caller sees as no choice at
        // all, different from "auto".
        QObject::connect(cancel, &QPushButton::clicked, &d, [&d] { d.close(); });
        row->addWidget(upload);
        row->addWidget(automatic);
        row->addStretch(1);
        row->addWidget(cancel);
        col->addLayout(row);
        return box;
      },
      context);
  const std::optional<QString> answer = co_await std::move(asking);
  if (!answer) co_return std::nullopt;
  if (*answer == u"upload") co_return CoverPickerResult{CoverPickerResult::Kind::upload, {}};
  if (*answer == u"auto") co_return CoverPickerResult{CoverPickerResult::Kind::automatic, {}};
  // The seven characters of "preset:" are cut off, so "preset:ink" gives the id "ink". An answer
  // of another form falls through and counts as cancelled. The strings here must match those
  // passed to close() above.
  if (answer->startsWith(QStringLiteral("preset:")))
    co_return CoverPickerResult{CoverPickerResult::Kind::preset, answer->mid(7)};
  co_return std::nullopt;
}

}  // namespace pnd
