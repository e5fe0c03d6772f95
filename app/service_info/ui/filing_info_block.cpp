/*
 * Shows the filing rows as a column and replaces that column when its data changes. The
 * constructor and setFilings both end in rebuild, which derives the rows, compares them with those
 * on screen and puts a new rowsBox_ into the lasting column_. A row holds either a button drawn as
 * a link, which calls the handed-in callback, or selectable text.
 */
#include "service_info/ui/filing_info_block.h"

#include "service_info/ui/widget_helpers.h"
#include "shell/ui/controls.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

FilingInfoBlock::FilingInfoBlock(std::optional<Filings> filings, QString operatingBusiness,
                                 std::function<void()> openFilingSite, QWidget* parent)
    : QWidget(parent),
      filings_(std::move(filings)),
      operatingBusiness_(std::move(operatingBusiness)),
      openFilingSite_(std::move(openFilingSite)) {
  setObjectName(QStringLiteral("filings-block"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

void FilingInfoBlock::setFilings(std::optional<Filings> filings) {
  filings_ = std::move(filings);
  rebuild();
}

void FilingInfoBlock::rebuild() {
  const QList<FilingRow> rows = filingRows(filings_, operatingBusiness_);
  // Equal rows keep their widgets, and with them a text selection or the focus. The rowsBox_ test
  // matters on the first run: an empty result equals the initial rows_, yet the box must still be
  // made.
  if (rowsBox_ && rows == rows_) return;
  rows_ = rows;
  retireWidget(rowsBox_);
  rowsBox_ = new QWidget(this);
  auto* col = new QVBoxLayout(rowsBox_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  for (const FilingRow& r : rows_) {
    auto* row = new QWidget(rowsBox_);
    // The row's key names the row and, with "-title", "-link" or "-value" added, its children.
    row->setObjectName(r.key);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    auto* title = plainLabel(r.title, row);
    title->setObjectName(r.key + QStringLiteral("-title"));
    title->setProperty("pndSize", QStringLiteral("13"));
    title->setProperty("pndTone", QStringLiteral("secondary"));
    // Short titles still take 96 pixels, so the values beside them start at the same place.
    title->setMinimumWidth(96);
    title->setWordWrap(true);
    h->addWidget(title, 0, Qt::AlignTop);
    if (r.link) {
      auto* link = new QPushButton(r.value, row);
      link->setObjectName(r.key + QStringLiteral("-link"));
      link->setFlat(true);
      link->setCursor(Qt::PointingHandCursor);
      // Drawn as a link: the colour is the theme's accent (pndTone), so it
      // follows a theme change; only the button frame is taken away here.
      link->setProperty("pndTone", QStringLiteral("accent"));
      link->setProperty("pndSize", QStringLiteral("13"));
      link->setStyleSheet(QStringLiteral(
          "QPushButton, QPushButton:hover, QPushButton:pressed { background: transparent; border: none; padding: 0;"
          " text-decoration: underline; }"));
      link->setToolTip(QStringLiteral("在浏览器中打开备案查询网站"));
      connect(link, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a block built without a callback ignores the
        // click.
        if (openFilingSite_) openFilingSite_();
      });
      h->addWidget(link, 0, Qt::AlignLeft | Qt::AlignTop);
      h->addStretch(1);
    } else {
      auto* value = plainLabel(r.value, row);
      value->setObjectName(r.key + QStringLiteral("-value"));
      value->setProperty("pndSize", QStringLiteral("13"));
      value->setWordWrap(true);
      // Without this flag the number could not be marked and copied with the mouse.
      value->setTextInteractionFlags(Qt::TextSelectableByMouse);
      h->addWidget(value, 1);
    }
    col->addWidget(row);
  }
  column_->addWidget(rowsBox_);
}

}  // namespace pnd
