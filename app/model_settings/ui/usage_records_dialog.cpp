/*
 * Shows the recent credit charges in a dialog and keeps the view in step with one asynchronous
 * fetch. load() records its progress in loading_, error_ and records_, and calls rebuild() before
 * and after the wait. rebuild() swaps the single body widget for the one that fits those fields,
 * calling table() only when there are records. showUsageRecordsDialog() sizes the view from the
 * window, starts the first load and waits for the dialog to finish.
 */
#include "model_settings/ui/usage_records_dialog.h"

#include "core/error_hooks.h"
#include "core/server_time.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace pnd {

namespace {
// Fixed, so a narrow dialog scrolls the table sideways instead of squeezing its columns.
constexpr int kTableWidth = 900;
// Stretch factors matched by index to the headers in table(), so a new column needs a weight here
// too. They add up to 111: the first column gets about 900 * 21 / 111 = 170 pixels where the
// cells' minimum widths allow it.
constexpr int kWeights[] = {21, 16, 19, 12, 12, 13, 18};
// A count the server did not give shows as a dash, which keeps it apart from a real 0.
QString number(const std::optional<qint64>& v) { return v ? groupThousands(*v) : QStringLiteral("—"); }
}  // namespace

UsageRecordsDialog::UsageRecordsDialog(ServerApi* api, QWidget* parent) : QWidget(parent), api_(api) {
  setObjectName(QStringLiteral("credits-usage-dialog"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 16, 20, 16);
  auto* title = plainLabel(QStringLiteral("积分使用记录"), this);
  title->setProperty("pndSize", QStringLiteral("17"));
  title->setProperty("pndWeight", QStringLiteral("600"));
  col->addWidget(title);
  body_ = new QVBoxLayout;
  col->addLayout(body_, 1);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("credits-usage-close"));
  connect(close, &QPushButton::clicked, this, [this] {
    if (onClose) onClose();
  });
  actions->addWidget(close);
  col->addLayout(actions);
  // Needs body_ in place. loading_ starts as true, so the loading text is there even before load()
  // is called.
  rebuild();
}

QCoro::Task<void> UsageRecordsDialog::load() {
  // The widget can be destroyed during the wait; the pointer then turns null, and no member may be
  // touched after that.
  QPointer<UsageRecordsDialog> self(this);
  loading_ = true;
  error_.clear();
  // Replaces an error view with the loading text, which also takes the retry button away while
  // this fetch runs.
  rebuild();
  auto fetching = fetchUsageRecords(api_);
  UsageLoad result = co_await std::move(fetching);
  if (!self) co_return;  // closed: the result is dropped
  loading_ = false;
  // A failed reload keeps the records it had.
  if (result.records) records_ = std::move(result.records);
  // Empty after a success. When set, it wins over kept records, because rebuild() tests the error
  // first.
  error_ = result.error;
  rebuild();
}

void UsageRecordsDialog::rebuild() {
  if (shown_) {
    // The retry button starts load() from its own click, so the old view may still be on the call
    // stack: it leaves the layout at once but is deleted later, from the event loop.
    shown_->hide();
    shown_->setParent(nullptr);
    shown_->deleteLater();
  }
  QWidget* w = nullptr;
  const auto centred = [this](const QString& text, const QString& key) {
    auto* l = plainLabel(text, this);
    l->setObjectName(key);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
  };
  if (loading_) {
    w = centred(QStringLiteral("正在读取使用记录…"), QStringLiteral("credits-usage-loading"));
  } else if (!error_.isEmpty()) {
    w = new QWidget(this);
    auto* c = new QVBoxLayout(w);
    // Created as a child of the dialog, the label moves under w when the layout takes it, and so
    // goes away with w on the next rebuild.
    auto* l = centred(error_, QStringLiteral("credits-usage-error"));
    l->setStyleSheet(errorTextStyleSheet());
    auto* retry = new QPushButton(QStringLiteral("重试"), w);
    retry->setObjectName(QStringLiteral("credits-usage-retry"));
    retry->setFlat(true);
    connect(retry, &QPushButton::clicked, this, [this] { spawnGuarded(load(), QStringLiteral("usage records")); });
    c->addStretch(1);
    c->addWidget(l);
    c->addWidget(retry, 0, Qt::AlignCenter);
    c->addStretch(1);
  } else if (!records_ || records_->records.empty()) {
    w = centred(QStringLiteral("还没有使用记录"), QStringLiteral("credits-usage-empty"));
  } else {
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(table(scroll));
    w = scroll;
  }
  shown_ = w;
  body_->addWidget(w, 1);
}

UsageEstimateTag::UsageEstimateTag(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("credits-usage-estimate-tag"));
  setTextFormat(Qt::PlainText);
  setText(QStringLiteral("估算"));
  setProperty("pndSize", QStringLiteral("10"));
  // Keeps the row's layout from stretching the outline to the row's height.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  const AppPalette pal = AppPalette::of(parent);
  setStyleSheet(QStringLiteral("color: %1; background: transparent; border: 1px solid %2; border-radius: %3px; "
                               "padding: 0px 3px;")
                    .arg(cssColor(pal.textTertiary), cssColor(withAlpha(pal.border, 0.6)))
                    .arg(pal.metrics().radiusSmall));
}

// Dereferences records_ unchecked, so the caller must have made sure there is a list. Row 0 holds
// the headers, record i sits in row i + 1, and the optional note comes last.
QWidget* UsageRecordsDialog::table(QWidget* parent) const {
  auto* t = new QWidget(parent);
  t->setObjectName(QStringLiteral("credits-usage-table"));
  auto* grid = new QGridLayout(t);
  // Without gaps, the tinted backgrounds of neighbouring cells join into one band.
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  const QStringList headers{QStringLiteral("时间"), QStringLiteral("用途"), QStringLiteral("模型"), QStringLiteral("输入积分"),
                            QStringLiteral("输出积分"), QStringLiteral("本笔扣费"), QStringLiteral("余额")};
  // Keeps the overlay's colour bytes and sets the top byte to 0x14; in AARRGGBB order that is an
  // alpha of 20 out of 255, about 8%.
  const QString tint = cssColor((AppPalette::of(parent).overlay & 0x00FFFFFF) | 0x14000000);
  const auto cell = [&](int row, int column, const QString& text, const QString& key, bool tinted) {
    auto* l = plainLabel(text, t);
    if (!key.isEmpty()) l->setObjectName(key);
    // Columns 3 to 6 hold amounts and align right, so their digits line up.
    l->setAlignment((column >= 3 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    l->setStyleSheet(QStringLiteral("padding: 6px 8px;") + (tinted ? QStringLiteral("background: %1;").arg(tint) : QString()));
    grid->addWidget(l, row, column);
    return l;
  };
  for (int c = 0; c < headers.size(); ++c) {
    auto* h = cell(0, c, headers[c], {}, true);
    h->setProperty("pndSize", QStringLiteral("12"));
    h->setProperty("pndWeight", QStringLiteral("600"));
    grid->setColumnStretch(c, kWeights[c]);
  }
  bool estimated = false;
  int i = 0;
  for (const UsageRecord& r : records_->records) {
    const bool tinted = i % 2 == 0;
    const QString n = QString::number(i);
    const int row = i + 1;
    cell(row, 0, formatBeijingDateTime(r.createdAt.isEmpty() ? std::nullopt : std::optional<QString>(r.createdAt)),
         QStringLiteral("credits-usage-row-") + n, tinted);
    const QString purpose = r.purposeLabel.isEmpty() ? QStringLiteral("未知用途") : r.purposeLabel;
    QLabel* purposeCell = cell(row, 1, purpose, QStringLiteral("credits-usage-purpose-") + n, tinted);
    if (isEstimatedSource(r.purposeSource)) {
      // The tag stays whole beside the label, which is cut first.
      grid->removeWidget(purposeCell);
      auto* box = new QWidget(t);
      box->setObjectName(QStringLiteral("credits-usage-purpose-cell-") + n);
      // A plain QWidget paints a style sheet background only with this attribute.
      box->setAttribute(Qt::WA_StyledBackground);
      if (tinted) box->setStyleSheet(QStringLiteral("background: %1;").arg(tint));
      auto* line = new QHBoxLayout(box);
      line->setContentsMargins(0, 0, 8, 0);
      line->setSpacing(0);
      purposeCell->setParent(box);
      // Ignoring the width hint keeps a long purpose from widening the column; the minimum below
      // still leaves a little of it visible.
      purposeCell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      purposeCell->setMinimumWidth(24);
      line->addWidget(purposeCell, 1);
      line->addWidget(new UsageEstimateTag(box), 0, Qt::AlignVCenter);
      grid->addWidget(box, row, 1);
    }
    cell(row, 2, r.modelName.isEmpty() ? QStringLiteral("—") : r.modelName, {}, tinted);
    cell(row, 3, number(r.inputCredits), QStringLiteral("credits-usage-input-") + n, tinted);
    cell(row, 4, number(r.outputCredits), QStringLiteral("credits-usage-output-") + n, tinted);
    cell(row, 5, groupThousands(r.credits), QStringLiteral("credits-usage-credits-") + n, tinted);
    cell(row, 6, number(r.balanceAfter), QStringLiteral("credits-usage-balance-") + n, tinted);
    // Looks at the split source as well as the purpose source, so the note can appear though no
    // row carries a tag.
    estimated = estimated || r.isEstimated();
    ++i;
  }
  if (estimated) {
    auto* note = plainLabel(QStringLiteral("更早的记录按当时的用量估算，仅供参考"), t);
    note->setObjectName(QStringLiteral("credits-usage-estimate-note"));
    note->setProperty("pndTone", QStringLiteral("tertiary"));
    // i now equals the number of records: with 3 of them the rows end at 3 and the note takes row
    // 4, across the seven columns.
    grid->addWidget(note, i + 1, 0, 1, 7);
  }
  t->setFixedWidth(kTableWidth);
  return t;
}

QCoro::Task<void> showUsageRecordsDialog(ServerApi* api, QWidget* context) {
  QWidget* window = context ? context->window() : nullptr;
  // Leaves a margin around the window, within limits. An 800 by 600 window gives 680 by 380;
  // without a window the fallback gives exactly the upper limits, 900 by 460.
  const int w = std::clamp((window ? window->width() : 1020) - 120, 320, 900);
  const int h = std::clamp((window ? window->height() : 680) - 220, 220, 460);
  auto builder = [api, w, h](AppDialog& dialog) -> QWidget* {
    auto* view = new UsageRecordsDialog(api);
    // The extra 40 are the view's left and right margins of 20, so w is the width left for the
    // table; the 110 make room for the title, the button row and the vertical margins.
    view->setFixedSize(w + 40, h + 110);
    QPointer<AppDialog> guard(&dialog);
    view->onClose = [guard] {
      if (guard) guard->close();
    };
    spawnGuarded(view->load(), QStringLiteral("usage records"));
    return view;
  };
  auto showing = showAppDialogValue(std::move(builder), context);
  co_await std::move(showing);
}

}  // namespace pnd
