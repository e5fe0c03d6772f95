/*
 * Shows the enabled skills as rows of check boxes and returns the ticked ids through an awaited
 * dialog. The selection object holds the truth: clicks on a box or on its row change it through
 * the view's toggle, and the box only mirrors it. Both buttons lead to one finish step, which
 * emits the signal and closes the dialog with the same answer. An empty list as the answer means
 * that nothing is ticked, while no value means the picker was left without choosing.
 */
#include "assistant/ui/lists/skill_picker_dialog.h"

#include "assistant/ui/lists/list_widgets.h"
#include "core/ui/clamped_label.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "skills/skill_registry.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace pnd {

QList<SkillPickRow> skillPickRows(const SkillRegistry& registry) {
  QList<SkillPickRow> rows;
  for (const SkillEntry& e : registry.listEnabledSkills()) {
    if (e.isSuperEngine()) continue;
    rows.append({e.id, e.name, e.description});
  }
  return rows;
}

void SkillPickSelection::toggle(const QString& id) {
  // removeOne reports whether the id was there, so one call both tests and unticks. An id ticked
  // again goes to the end: with a, b, c, toggling a twice gives b, c, a. Removing a single match
  // is enough because the constructor dropped duplicates.
  if (!ids_.removeOne(id)) ids_ << id;
}


SkillPickerView::SkillPickerView(QList<SkillPickRow> rows, QStringList chosen, std::function<void()> onManage,
                                 AppDialog* dialog, QWidget* parent)
    : QWidget(parent), selection_(std::move(chosen)), onManage_(std::move(onManage)), dialog_(dialog) {
  setObjectName(QStringLiteral("skill-picker-sheet"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 18, 20, 16);
  col->setSpacing(10);
  col->addWidget(sheetTitle(Glyph::skills, QStringLiteral("挑技能"), this));

  QScrollArea* content = plainScrollArea(Qt::Vertical, this);
  content->setFixedSize(480, 320);
  auto* host = new QWidget;
  auto* list = new QVBoxLayout(host);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(2);
  if (rows.isEmpty()) {
    QLabel* advice = mutedLabel(QStringLiteral("现在没有启用中的技能。\n去「设置 → skill技能管理」看看。"), host);
    advice->setObjectName(QStringLiteral("skill-picker-empty"));
    advice->setAlignment(Qt::AlignCenter);
    list->addStretch(1);
    list->addWidget(advice);
    list->addStretch(1);
  } else {
    for (const SkillPickRow& r : rows) {
      auto* row = new TintedRow(host);
      row->setObjectName(QStringLiteral("skill-pick-") + r.id);
      list->addWidget(row);
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(8, 6, 8, 6);
      h->setSpacing(8);
      auto* box = new QCheckBox(row);
      box->setObjectName(QStringLiteral("skill-pick-check-") + r.id);
      box->setChecked(selection_.contains(r.id));
      h->addWidget(box, 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      QLabel* name = plainLabel(r.name, row);
      name->setProperty("pndWeight", QStringLiteral("600"));
      texts->addWidget(name);
      if (!r.description.isEmpty()) {
        auto* description = new ClampedLabel(r.description, 2, row);
        setTextRole(description, "bodySmall");
        setStyleProperty(description, "pndTone", QStringLiteral("tertiary"));
        texts->addWidget(description);
      }
      h->addLayout(texts, 1);
      const QString id = r.id;
      QPointer<QCheckBox> guard(box);
      // Uses clicked, which setChecked does not emit. With toggled, the row handler below would
      // set the box and so flip the selection a second time.
      connect(box, &QCheckBox::clicked, this, [this, id] { toggle(id); });
      row->onClick = [this, id, guard] {
        toggle(id);
        // The selection changes first and the box then follows it, so the two cannot drift apart.
        // The guard covers a box that was deleted while the row's callback still exists.
        if (guard) guard->setChecked(selection_.contains(id));
      };
    }
    // Takes up the spare height, so a few rows stay at the top instead of spreading over the area.
    list->addStretch(1);
  }
  content->setWidget(host);
  col->addWidget(content);

  auto* actions = new QHBoxLayout;
  QPushButton* manage = listButton(QStringLiteral("技能不够用？点此跳转 skill 技能管理"),
                                   QStringLiteral("skill-picker-manage"), ButtonLook::text, this);
  QPushButton* insert = listButton(QStringLiteral("插入"), QStringLiteral("skill-picker-confirm"), ButtonLook::filled, this);
  actions->addWidget(manage);
  actions->addStretch(1);
  actions->addWidget(insert);
  col->addLayout(actions);
  connect(manage, &QPushButton::clicked, this, [this] {
    // Copied to a local because finish closes the dialog this view sits in; nothing of the view is
    // used after that call.
    std::function<void()> manageLater = onManage_;
    finish(std::nullopt);
    // After the dialog is gone, so the settings do not open under it.
    if (manageLater) QTimer::singleShot(0, qApp, manageLater);
  });
  connect(insert, &QPushButton::clicked, this, [this] { finish(selection_.ids()); });
}

void SkillPickerView::toggle(const QString& id) { selection_.toggle(id); }

void SkillPickerView::finish(std::optional<QStringList> ids) {
  if (closed_) return;
  // Set before the signal goes out, so a handler that leads back here, or a second click, cannot
  // give a second answer.
  closed_ = true;
  Q_EMIT finished(ids);
  closeDialogWith(dialog_, ids);
}

QCoro::Task<std::optional<QStringList>> showSkillPicker(QWidget* context, QList<SkillPickRow> rows,
                                                        QStringList chosen, std::function<void()> onManage) {
  // The builder captures its values by copy, so it does not depend on this function's parameters
  // when the dialog calls it.
  auto showing = showAppDialog<QStringList>(
      [rows, chosen, onManage](AppDialog& d) -> QWidget* { return new SkillPickerView(rows, chosen, onManage, &d, d.box()); },
      context);
  co_return co_await std::move(showing);
}

}  // namespace pnd
