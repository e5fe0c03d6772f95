/*
 * Builds the list from which a font is picked and hands the choice back as a string.
 * showFontPicker awaits a dialog whose body is a title above a scrolling column of rows, and a
 * release inside a row that may be chosen closes the dialog with that row's value. Before a row
 * for a catalogue font not yet downloaded is made, catalogueFontRefusal is asked whether something
 * stops the download; its answer is shown on the row and also takes away the row's click.
 */
#include "shell/ui/font_picker_dialog.h"

#include "shell/font_catalogue.h"
#include "shell/font_registry.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QFont>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pnd {

namespace {

class PickerRow : public QFrame {
 public:
  // A refusal leaves choose_ empty, and that empty function is what makes the row inert in
  // mouseReleaseEvent. The row widget itself stays enabled.
  PickerRow(const FontPickerRow& row, std::optional<QString> refusal, std::function<void(const QString&)> choose,
            QWidget* parent)
      : QFrame(parent), value_(row.value), choose_(refusal ? std::function<void(const QString&)>() : std::move(choose)) {
    setObjectName(row.elementKey);
    setCursor(refusal ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setProperty("pndRole", QStringLiteral("card"));
    setAttribute(Qt::WA_StyledBackground);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(12, 8, 12, 8);
    h->setSpacing(10);
    auto* mark = plainLabel(row.selected ? QStringLiteral("◉") : QStringLiteral("○"), this);
    mark->setObjectName(row.elementKey + QStringLiteral("-mark"));
    mark->setProperty("pndTone", row.selected ? QStringLiteral("accent") : QStringLiteral("tertiary"));
    h->addWidget(mark, 0, Qt::AlignTop);
    auto* v = new QVBoxLayout;
    v->setSpacing(2);
    auto* title = plainLabel(row.title, this);
    title->setProperty("pndWeight", QStringLiteral("600"));
    if (row.previewFamily) {
      QFont f = title->font();
      // Qt takes characters the first family lacks from the second, so a Latin-only font still
      // shows a Chinese title.
      f.setFamilies({FontRegistry::instance().resolveFamily(*row.previewFamily), QStringLiteral("WenQuanYi Micro Hei")});
      f.setPixelSize(16);
      title->setFont(f);
    }
    v->addWidget(title);
    auto* sub = plainLabel(row.subtitle, this);
    sub->setProperty("pndSize", QStringLiteral("12"));
    sub->setProperty("pndTone", QStringLiteral("secondary"));
    v->addWidget(sub);
    if (!row.secondSubtitle.isEmpty()) {
      auto* sub2 = plainLabel(row.secondSubtitle, this);
      sub2->setProperty("pndSize", QStringLiteral("12"));
      sub2->setProperty("pndTone", QStringLiteral("tertiary"));
      v->addWidget(sub2);
    }
    if (row.previewFamily) {
      auto* preview = plainLabel(QStringLiteral("试笔：山高水长，落笔生花。Aa 0123"), this);
      QFont f = preview->font();
      f.setFamilies({FontRegistry::instance().resolveFamily(*row.previewFamily), QStringLiteral("WenQuanYi Micro Hei")});
      f.setPixelSize(15);
      preview->setFont(f);
      v->addWidget(preview);
    }
    if (refusal) {
      // Said on the row itself, so the writer does not pick it to learn it.
      auto* why = plainLabel(*refusal, this);
      why->setObjectName(row.elementKey + QStringLiteral("-unavailable"));
      why->setWordWrap(true);
      why->setProperty("pndSize", QStringLiteral("12"));
      why->setProperty("pndTone", QStringLiteral("secondary"));
      v->addWidget(why);
      setToolTip(*refusal);
      // Only the title is greyed; the reason under it stays enabled and keeps its normal colour.
      title->setEnabled(false);
    }
    h->addLayout(v, 1);
    // The arrow promises a download: only where one can happen.
    if (row.kind == FontPickerRow::Kind::catalogue && !row.downloaded && !refusal) {
      auto* dl = plainLabel(QStringLiteral("⬇"), this);
      dl->setObjectName(row.elementKey + QStringLiteral("-download"));
      dl->setProperty("pndTone", QStringLiteral("secondary"));
      h->addWidget(dl, 0, Qt::AlignVCenter);
    }
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // the position test lets a press be cancelled by dragging off the row. The test of choose_ is
    // needed because calling an empty std::function throws.
    if (rect().contains(e->position().toPoint()) && choose_) choose_(value_);
  }

 private:
  QString value_;
  std::function<void(const QString&)> choose_;
};

}  // namespace

// The address is tested first, so a font lacking both reports only the address. An address of
// nothing but spaces counts as missing.
std::optional<QString> catalogueFontRefusal(const CatalogueFont& font) {
  if (font.url.trimmed().isEmpty()) return QStringLiteral("暂不能下载：还没有配置这个字体的下载地址");
  if (font.sha256Hex.isEmpty()) return QStringLiteral("暂不能下载：还没有登记校验值，为安全起见不下载");
  return std::nullopt;
}

// The returned widget has no parent yet, so the caller must give it one or delete it.
QWidget* buildFontPickerContent(AppDialog& dialog, const AppearanceSettings& settings) {
  auto* root = new QWidget;
  root->setObjectName(QStringLiteral("appearance-font-picker"));
  auto* v = new QVBoxLayout(root);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  auto* title = plainLabel(QStringLiteral("选择字体"), root);
  setTextRole(title, "titleLarge");
  v->addWidget(title);
  auto* scroll = new QScrollArea(root);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  auto* lv = new QVBoxLayout(list);
  lv->setContentsMargins(0, 0, 8, 0);
  lv->setSpacing(6);
  // The rows hold this guard instead of the reference: it turns null when the dialog is destroyed,
  // and a later click then does nothing.
  QPointer<AppDialog> guard(&dialog);
  for (const FontPickerRow& row : fontPickerRows(settings, fontCatalogue())) {
    std::optional<QString> refusal;
    // The prefix is 9 characters long, so "download:abc" is looked up as "abc". A key that finds
    // no font leaves the row without a refusal.
    if (row.kind == FontPickerRow::Kind::catalogue && !row.downloaded && row.value.startsWith(QStringLiteral("download:")))
      if (const auto font = findCatalogueFont(row.value.mid(9))) refusal = catalogueFontRefusal(*font);
    lv->addWidget(new PickerRow(row, refusal, [guard](const QString& value) {
      if (guard) guard->close(QVariant(value));
    }, list));
  }
  // Takes up the spare height, so a short list stays at the top instead of spreading out.
  lv->addStretch();
  scroll->setWidget(list);
  scroll->setMinimumSize(460, 520);
  v->addWidget(scroll, 1);
  return root;
}

QCoro::Task<std::optional<QString>> showFontPicker(QWidget* context, AppearanceSettings settings) {
  // The settings are taken and captured by value, so the builder does not depend on the caller's
  // object while the coroutine is suspended.
  auto task = showAppDialog<QString>([settings](AppDialog& d) { return buildFontPickerContent(d, settings); }, context);
  const std::optional<QString> value = co_await task;
  co_return value;
}

}  // namespace pnd
