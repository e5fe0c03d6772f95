/*
 * Shows the model in use as an icon, a name and an optional context window. Two free functions
 * work out the texts from the registry, and the widget copies them into its labels on each
 * refresh. Refreshes are driven by the change signals of the settings and of the official
 * catalogue, after a first one at the end of construction. Theme changes take a separate path that
 * recolours the labels and repaints the icon without touching the texts.
 */
#include "model_settings/ui/active_model_label.h"

#include "ai/llm_client_registry.h"
#include "ai/model_catalog.h"
#include "ai/server_model_lists.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace pnd {

const QString kNoModelChosen = QStringLiteral("未选择模型");

namespace {

// An outlined robot head: antenna, rounded face, two eyes, a mouth line.
class RobotIcon : public QWidget {
 public:
  // The drawing uses absolute coordinates for a 14 × 14 box, so the size is fixed to match.
  explicit RobotIcon(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour is looked up at each paint and not stored, so after a theme change update() is
    // enough.
    const QColor c = qcolor(AppPalette::of(this).textSecondary);
    p.setPen(QPen(c, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(2, 4.5, 10, 8), 2.2, 2.2);
    p.drawLine(QPointF(7, 4.5), QPointF(7, 2.2));
    // The side strokes sit at 0.8 and 13.2 because half of the 1.2 pen reaches 0.6 further, to 0.2
    // and 13.8, still inside the widget.
    p.drawLine(QPointF(0.8, 7.5), QPointF(0.8, 10));
    p.drawLine(QPointF(13.2, 7.5), QPointF(13.2, 10));
    // The antenna tip and the eyes are filled dots without an outline, so pen and brush swap roles
    // here; the mouth below needs a pen again.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(7, 1.6), 1.0, 1.0);
    p.drawEllipse(QPointF(5, 7.8), 1.0, 1.0);
    p.drawEllipse(QPointF(9, 7.8), 1.0, 1.0);
    p.setPen(QPen(c, 1.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.3, 10.4), QPointF(8.7, 10.4));
  }
};

}  // namespace

QString activeModelName(LlmClientRegistry& registry) {
  const QString modelId = registry.activeModelId();
  // Without a model the provider's id ("free") would say nothing to the writer.
  if (modelId.isEmpty()) return kNoModelChosen;
  // The preset lookup comes first for every provider, so a preset's display name wins even on the
  // official channel.
  if (const std::optional<PresetModel> preset = currentPresetModel(registry)) return preset->displayName;
  if (registry.activeProvider() == kOfficialChannelId) {
    const QString name = OfficialModelCatalogCache::instance().displayNameOf(modelId);
    // An empty name means the catalogue has none for this id at the moment; the raw id is shown
    // until a later refresh finds one.
    if (!name.isEmpty()) return name;
  }
  return modelId;
}

QString activeModelWindow(LlmClientRegistry& registry) {
  if (registry.activeModelId().isEmpty()) return {};
  const std::optional<PresetModel> preset = currentPresetModel(registry);
  return preset ? formatContextWindow(preset->contextWindow) : QString();
}

ActiveModelLabel::ActiveModelLabel(LlmClientRegistry& registry, SettingsService& settings, QWidget* parent)
    : QWidget(parent), registry_(registry) {
  setObjectName(QStringLiteral("active-model-label"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // Gaps are set one by one instead: 4 px after the icon, and 8 px as a margin inside the window
  // label.
  row->setSpacing(0);
  icon_ = new RobotIcon(this);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  row->addSpacing(4);
  name_ = plainLabel(QString(), this);
  name_->setObjectName(QStringLiteral("active-model-name"));
  name_->setProperty("pndSize", QStringLiteral("12"));
  row->addWidget(name_, 0, Qt::AlignVCenter);
  window_ = plainLabel(QString(), this);
  window_->setObjectName(QStringLiteral("active-model-window"));
  // The gap before the window goes with it when there is none.
  window_->setContentsMargins(8, 0, 0, 0);
  window_->setProperty("pndSize", QStringLiteral("11"));
  row->addWidget(window_, 0, Qt::AlignVCenter);
  // Registered after all three children exist, since the callback uses each of them. The labels
  // take their colours from style sheets, while the icon only needs a repaint.
  followTheme(this, [this] {
    const AppPalette p = AppPalette::of(this);
    setSheetIfChanged(name_, QStringLiteral("color: %1;").arg(cssColor(p.textSecondary)));
    setSheetIfChanged(window_, QStringLiteral("color: %1;").arg(cssColor(p.textTertiary)));
    icon_->update();
  });
  // The selection changes through the settings; an official model's name
  // arrives later with the catalogue.
  connect(&settings, &SettingsService::changed, this, &ActiveModelLabel::refresh);
  connect(&OfficialModelCatalogCache::instance(), &OfficialModelCatalogCache::changed, this,
          &ActiveModelLabel::refresh);
  // The signals report later changes only, so the first texts are filled in here.
  refresh();
}

// Both getters read the labels back, so they give the texts of the last refresh, not the
// registry's present state.
QString ActiveModelLabel::name() const { return name_->text(); }
QString ActiveModelLabel::window() const { return window_->text(); }

void ActiveModelLabel::refresh() {
  const QString name = activeModelName(registry_);
  const QString window = activeModelWindow(registry_);
  name_->setText(name);
  window_->setText(window);
  window_->setVisible(!window.isEmpty());
  QString tip = registry_.activeModelId().isEmpty()
                    ? QStringLiteral("还没有选择模型：到「设置 → AI 提供商 → 自定义接入」添加并选中一个模型")
                    : QStringLiteral("当前模型：") + name;
  // The window is empty whenever the model id is, so the hint to choose a model does not get this
  // suffix. With a window of 64K the tip ends in "（上下文 64K）".
  if (!window.isEmpty()) tip += QStringLiteral("（上下文 ") + window + QStringLiteral("）");
  setToolTip(tip);
}

}  // namespace pnd
