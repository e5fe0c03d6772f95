#include "writing/ui/pipeline/draft_pick_dialog.h"

#include "core/text.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace pnd {

namespace {
constexpr int kLaneCount = 3;
const QString kGreen = QStringLiteral("#1AAE39");
const QString kRed = QStringLiteral("#DC2626");
}  // namespace

DraftPickContent::DraftPickContent(AppDialog& dialog, QString instruction, DraftLanes::StreamFactory factory)
    : dialog_(&dialog) {
  setObjectName(QStringLiteral("gacha-mode-dialog"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(10);
  auto* title = plainLabel(QStringLiteral("⚄ 抽卡模式 · ") + QString::number(kLaneCount) + QStringLiteral(" 路"), this);
  title->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 15px;"));
  column->addWidget(title);

  auto* prompt = plainLabel(QString(), this);
  prompt->setObjectName(QStringLiteral("gacha-prompt"));
  prompt->setWordWrap(true);
  // At most three lines: the label is cut to what three lines of its width hold.
  const QFontMetrics fm = prompt->fontMetrics();
  prompt->setText(fm.elidedText(trimmed(instruction).replace(u'\n', u' '), Qt::ElideRight, 900 * 3 - 40));
  prompt->setMaximumHeight(fm.lineSpacing() * 3 + 16);
  column->addWidget(prompt);

  allFailed_ = plainLabel(QString::number(kLaneCount) +
                              QStringLiteral(" 路全都没成功 —— 原因写在各自的卡片上，可以点「全部重来」再试一次。"),
                          this);
  allFailed_->setObjectName(QStringLiteral("gacha-all-failed"));
  allFailed_->setWordWrap(true);
  allFailed_->setStyleSheet(QStringLiteral("color: %1;").arg(kRed));
  allFailed_->hide();
  column->addWidget(allFailed_);

  auto* area = new QWidget(this);
  // 940 × 440 where the window allows; narrower windows narrow the cards.
  area->setFixedHeight(440);
  area->setMinimumWidth(600);
  area->setMaximumWidth(940);
  area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(area);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  for (int i = 0; i < kLaneCount; ++i) row->addWidget(buildCard(i), 1);
  column->addWidget(area);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* restart = new QPushButton(QStringLiteral("全部重来"), this);
  restart->setObjectName(QStringLiteral("gacha-restart"));
  restart->setFlat(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("gacha-cancel"));
  actions->addWidget(restart);
  actions->addWidget(cancel);
  column->addLayout(actions);

  lanes_ = new DraftLanes(std::move(factory), instruction, [this] { redraw(); }, this);
  connect(restart, &QPushButton::clicked, this, [this] {
    lanes_->cancelAll();
    lanes_->startAllLanes();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    lanes_->close();
    if (dialog_) dialog_->close();
  });
  followTheme(this, [this, prompt] {
    const AppPalette p = AppPalette::of(this);
    setSheetIfChanged(prompt, QStringLiteral("#gacha-prompt { background: %1; border-radius: 6px; padding: 6px 10px; }")
                                  .arg(cssColor(withAlpha(p.accent, 0.08))));
    redraw();
  });
  lanes_->openLanes();
}

QWidget* DraftPickContent::buildCard(int index) {
  Card& c = cards_[index];
  const QString n = QString::number(index);
  c.frame = new QWidget(this);
  c.frame->setObjectName(QStringLiteral("gacha-card-") + n);
  c.frame->setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(c.frame);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(6);
  auto* header = new QHBoxLayout;
  auto* badge = plainLabel(QString(QChar(u'A' + index)), c.frame);
  badge->setAlignment(Qt::AlignCenter);
  badge->setFixedSize(22, 22);
  badge->setObjectName(QStringLiteral("gacha-badge-") + n);
  header->addWidget(badge);
  header->addWidget(plainLabel(QStringLiteral("第 ") + QString::number(index + 1) + QStringLiteral(" 版"), c.frame));
  header->addStretch(1);
  c.status = plainLabel(QString(), c.frame);
  c.status->setObjectName(QStringLiteral("gacha-status-") + n);
  header->addWidget(c.status);
  column->addLayout(header);
  c.error = plainLabel(QString(), c.frame);
  c.error->setObjectName(QStringLiteral("gacha-error-") + n);
  c.error->setWordWrap(true);
  c.error->setStyleSheet(QStringLiteral("color: %1;").arg(kRed));
  column->addWidget(c.error);
  c.text = new QPlainTextEdit(c.frame);
  c.text->setObjectName(QStringLiteral("gacha-text-") + n);
  c.text->setReadOnly(true);
  c.text->setFrameShape(QFrame::NoFrame);
  column->addWidget(c.text, 1);
  c.use = new QPushButton(QStringLiteral("用这一版"), c.frame);
  c.use->setObjectName(QStringLiteral("gacha-use-") + n);
  column->addWidget(c.use);
  connect(c.use, &QPushButton::clicked, this, [this, index] {
    const DraftLane& lane = lanes_->lanes()[index];
    if (!lane.pickable()) return;
    const QString text = lane.text;
    lanes_->close();
    if (dialog_) dialog_->close(QVariant(text));
  });
  return c.frame;
}

void DraftPickContent::redraw() {
  const AppPalette p = AppPalette::of(this);
  int failed = 0;
  for (int i = 0; i < kLaneCount; ++i) {
    const DraftLane& lane = lanes_->lanes()[i];
    Card& c = cards_[i];
    if (lane.error) ++failed;
    if (lane.running()) {
      c.status->setText(QStringLiteral("◌ 生成中…"));
      c.status->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(p.textSecondary)));
    } else if (lane.error) {
      c.status->setText(QStringLiteral("失败"));
      c.status->setStyleSheet(QStringLiteral("color: %1;").arg(kRed));
    } else {
      c.status->setText(QStringLiteral("已完成"));
      c.status->setStyleSheet(QStringLiteral("color: %1;").arg(kGreen));
    }
    c.error->setVisible(lane.error.has_value());
    c.error->setText(lane.error.value_or(QString()));
    // With an error the partial text stays below it; without one the text
    // is all there is.
    c.text->setVisible(!lane.error || !trimmed(lane.text).isEmpty());
    if (c.text->toPlainText() != lane.text) {
      QScrollBar* bar = c.text->verticalScrollBar();
      const bool atEnd = bar->value() >= bar->maximum() - 4;
      c.text->setPlainText(lane.text);
      if (atEnd) bar->setValue(bar->maximum());
    }
    c.use->setEnabled(lane.pickable());
    const QString border = lane.pickable() ? cssColor(p.accent) : cssColor(p.border);
    setSheetIfChanged(c.frame, QStringLiteral("#gacha-card-%1 { background: %2; border: 1px solid %3; border-radius: 8px; }"
                                              "#gacha-badge-%1 { background: %4; color: %5; border-radius: 11px; }"
                                              "QPlainTextEdit { background: transparent; color: %6; }")
                                   .arg(i)
                                   .arg(cssColor(p.surfaceRaised), border, cssColor(p.accent),
                                        cssColor(contrastingTextColor(p.accent)), cssColor(p.textPrimary)));
  }
  allFailed_->setVisible(failed == kLaneCount);
}

QCoro::Task<std::optional<QString>> showDraftPickDialog(QWidget* context, QString instruction,
                                                        DraftLanes::StreamFactory factory) {
  auto builder = [instruction, factory](AppDialog& dialog) -> QWidget* {
    return new DraftPickContent(dialog, instruction, factory);
  };
  co_return co_await showAppDialog<QString>(builder, context, false);
}

}  // namespace pnd
