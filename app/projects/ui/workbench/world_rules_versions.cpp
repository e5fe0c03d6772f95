/*
 * Shows the kept versions of a document as rows in a dialog and hands back the id of the one
 * picked. chooseWorldRulesVersion opens the dialog and waits, the view builds one row per version,
 * and a row's button closes the dialog with that version's id as the answer. Nothing is restored
 * or changed here. The list is read once while the view is built, so later versions do not appear
 * in an open dialog.
 */
#include "projects/ui/workbench/world_rules_versions.h"

#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pnd {

QString worldRulesVersionTitle(const DocumentVersion& version) {
  return version.summary + QStringLiteral("（") + QString::number(version.wordCount) + QStringLiteral(" 字）");
}

// Milliseconds keep two versions from the same second apart in the list.
QString worldRulesVersionTime(const DocumentVersion& version) {
  return version.timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

WorldRulesVersionsView::WorldRulesVersionsView(const QList<DocumentVersion>& versions, AppDialog* dialog,
                                               QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("world-rules-versions"));
  // The buttons reach the dialog through a guarded pointer, so a click after the dialog is gone
  // does nothing.
  QPointer<AppDialog> box(dialog);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 16, 20, 16);
  col->setSpacing(12);
  QLabel* title = plainLabel(QStringLiteral("修改记录"), this);
  setTextRole(title, "titleLarge");
  col->addWidget(title);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("world-rules-versions-list"));
  scroll->setFixedSize(kListWidth, kListHeight);
  // The list follows the width of the view, and with the sideways bar switched off, overlong text
  // has to be elided to fit.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  // Rows keep the order of the list and nothing is sorted here, so the caller must pass the newest
  // version first. An empty list leaves just the title and the close button.
  for (const DocumentVersion& v : versions) {
    auto* row = new QFrame(list);
    row->setObjectName(QStringLiteral("world-rules-version-") + v.id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(10, 8, 10, 8);
    line->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // A long reason is cut in the middle so the button stays in sight.
    QLabel* summary = elidedLine(worldRulesVersionTitle(v), Qt::ElideMiddle, row);
    summary->setObjectName(QStringLiteral("version-summary-") + v.id);
    texts->addWidget(summary);
    QLabel* time = plainLabel(worldRulesVersionTime(v), row);
    time->setObjectName(QStringLiteral("version-time-") + v.id);
    setStyleProperty(time, "pndTone", QStringLiteral("secondary"));
    texts->addWidget(time);
    line->addLayout(texts, 1);
    auto* back = new QPushButton(QStringLiteral("回到这一版"), row);
    back->setObjectName(QStringLiteral("restore-") + v.id);
    // Copied for the click handler, because v refers to an element of the caller's list, which
    // need not live as long as the view.
    const QString id = v.id;
    connect(back, &QPushButton::clicked, this, [box, id] {
      // The id travels as a QVariant holding a QString, matching the type showAppDialog is asked
      // for below. The close button passes no value, which gives the caller none.
      if (box) box->close(QVariant(id));
    });
    line->addWidget(back, 0, Qt::AlignVCenter);
    rows->addWidget(row);
  }
  // Takes up the spare height, so a few rows stay together at the top.
  rows->addStretch(1);
  scroll->setWidget(list);
  col->addWidget(scroll);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("world-rules-versions-close"));
  connect(close, &QPushButton::clicked, this, [box] {
    if (box) box->close();
  });
  actions->addWidget(close);
  col->addLayout(actions);
}

// versions comes by value, so the coroutine has its own list while it waits, whatever the caller
// does with the original.
QCoro::Task<std::optional<QString>> chooseWorldRulesVersion(QList<DocumentVersion> versions, QWidget* context) {
  auto showing = showAppDialog<QString>(
      [versions](AppDialog& d) -> QWidget* { return new WorldRulesVersionsView(versions, &d); }, context);
  co_return co_await std::move(showing);
}

}  // namespace pnd
