/*
 * Asks the writer whether a shorter candidate may replace a chapter, by showing the two texts side
 * by side. A builder lambda lays out the dialog's content, the buttons close the dialog with or
 * without a value, and the awaiting coroutine turns that result into a plain bool. A dialog closed
 * without a value counts as a refusal.
 */
#include "writing/ui/pipeline/adopt_compare_dialog.h"

#include "core/text_measures.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

// Stacks a title with the word count over a read-only view, which takes the spare height through
// its stretch of 1. The key becomes the view's object name, so the two sides stay distinguishable.
QWidget* side(const QString& title, const QString& text, const QString& key, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(plainLabel(title + QStringLiteral("（") + QString::number(countWords(text)) +
                                   QStringLiteral(" 字）"),
                               box));
  auto* view = new QPlainTextEdit(text, box);
  view->setObjectName(key);
  view->setReadOnly(true);
  column->addWidget(view, 1);
  return box;
}

}  // namespace

QCoro::Task<bool> confirmReplaceLonger(QWidget* context, QString before, QString after) {
  // Both texts are captured by value, so the builder owns what it shows whenever it is run.
  auto builder = [before, after](AppDialog& dialog) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("adopt-compare-dialog"));
    content->setMinimumSize(760, 460);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 18, 20, 16);
    auto* title = plainLabel(QStringLiteral("候选稿比现在的章节短，采纳会替换整章"), content);
    title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    column->addWidget(title);
    auto* sides = new QHBoxLayout;
    sides->addWidget(side(QStringLiteral("采纳前：现在的章节"), before, QStringLiteral("adopt-compare-before"), content));
    sides->addWidget(side(QStringLiteral("采纳后：候选稿"), after, QStringLiteral("adopt-compare-after"), content));
    column->addLayout(sides, 1);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("先不采纳"), content);
    cancel->setObjectName(QStringLiteral("adopt-compare-cancel"));
    auto* confirm = new QPushButton(QStringLiteral("确认替换整章"), content);
    confirm->setObjectName(QStringLiteral("adopt-compare-confirm"));
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);
    // The pointer turns null once the dialog is destroyed, so a late click does nothing.
    QPointer<AppDialog> d(&dialog);
    QObject::connect(cancel, &QPushButton::clicked, content, [d] {
      if (d) d->close();
    });
    QObject::connect(confirm, &QPushButton::clicked, content, [d] {
      if (d) d->close(QVariant(true));
    });
    return content;
  };
  const std::optional<bool> answer = co_await showAppDialog<bool>(builder, context, false);
  co_return answer.value_or(false);
}

}  // namespace pnd
