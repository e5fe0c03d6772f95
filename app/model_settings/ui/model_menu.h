#pragma once
// The model menu and its button for the screens that talk to a model (the
// assistant panel, the world screens). The menu lists the models grouped by
// channel, with a search box; picking a row switches the model through the
// model switcher. The button shows the current model and the health of its
// provider, and opens the menu.
#include "ai/ai_enums.h"
#include "ai/model_catalog.h"
#include "ai/model_menu_sections.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace pnd {

class EndpointSettings;
class LlmClientRegistry;
class ModelChannels;
class ModelFilterBar;
class ModelSearchField;
class EndpointHealthBadge;

// Whether a row is the current selection: a custom row by its endpoint id,
// any other by channel and model.
bool isCurrentEntry(const ModelMenuEntry& entry, const QString& modelId, const QString& providerId);

class ModelMenuDialog : public QFrame {
  Q_OBJECT
 public:
  // `lists`: the server's official and free lists; none loads them from the
  // maker's server (only the writer's own endpoints are listed until then,
  // or for good when there is no server).
  ModelMenuDialog(ModelChannels& channels, std::optional<ServerModelLists> lists,
                std::optional<QSet<QString>> allowedChannelIds = std::nullopt, QWidget* parent = nullptr);

  void setSearchText(const QString& text);
  void openChannel(const QString& channelId);  // empty: the channel list
  void setFilter(const ModelFilter& filter);
  const ModelFilter& filter() const { return filter_; }
  QCoro::Task<void> load();
  QCoro::Task<void> pickModelMenuEntry(ModelMenuEntry entry);
  int visibleRowCount() const;
  // The model keys of the shown rows, top to bottom.
  QStringList visibleRowKeys() const;
  bool loading() const { return loading_; }

  // Told after a successful switch (the dialog closes).
  std::function<void()> onSwitched;
  std::function<void()> onClose;

 private:
  void rebuildRows();
  void refresh();
  QWidget* modelRow(const ModelMenuEntry& entry, bool current);
  void showNotice(const QString& text, bool error);

  ModelChannels& channels_;
  std::optional<ServerModelLists> lists_;
  std::optional<QSet<QString>> allowed_;
  std::optional<ProviderAccountStatus> status_;
  std::vector<EndpointConfig> endpoints_;
  ModelMenuSections sections_;
  ModelFilter filter_;
  QString openChannel_;
  QString pendingKey_;
  bool loading_ = false;
  bool restored_ = false;
  QLabel* title_ = nullptr;
  QLabel* current_ = nullptr;
  QToolButton* back_ = nullptr;
  QWidget* robot_ = nullptr;
  ModelSearchField* search_ = nullptr;
  ModelFilterBar* filterBar_ = nullptr;
  QWidget* loadingHint_ = nullptr;
  QWidget* freeNotes_ = nullptr;
  QLabel* freeLimit_ = nullptr;
  QWidget* groupList_ = nullptr;
  QVBoxLayout* groupLayout_ = nullptr;
  QWidget* rowsHost_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* empty_ = nullptr;
  QWidget* freeUnavailable_ = nullptr;
  QLabel* notice_ = nullptr;
  // Every row is built once; a search or a channel only shows or hides them.
  QList<QPair<ModelMenuEntry, QWidget*>> rows_;
};

// The dialog a switch whose live test ran into its 20-second limit shows
// instead of a notice ("模型连接超时"); completes when it is closed.
QCoro::Task<void> showModelConnectTimeoutDialog(QWidget* context);

// The models the catalogue holds for a provider, its presets first.
QList<PresetModel> providerModels(const QString& providerId);
// What the model button reads: the official display name for the official
// channel when the catalogue of official names knows it, else the model
// with its preset's window ("deepseek-chat 66K"), else the bare id, else
// the provider id.
QString currentModelLabel(EndpointSettings& settings, LlmClientRegistry& registry);

// Opens the menu over the window of `context`.
QCoro::Task<void> showModelSwitchDialog(ModelChannels& channels, std::optional<ServerModelLists> lists,
                                std::optional<QSet<QString>> allowedChannelIds, QWidget* context);

class ModelSelectorChip : public QFrame {
  Q_OBJECT
 public:
  // `compact`: borderless with a pill-shaped touch area, for a pill the
  // caller draws around it (the assistant panel); else a framed box 28
  // pixels high (the world screens).
  ModelSelectorChip(ModelChannels& channels, bool compact, QWidget* parent = nullptr);
  bool compact() const { return compact_; }
  QString label() const;
  ProviderHealth health() const;
  // Asks the catalogue of official names for the list when the current
  // model is an official one it has no name for yet (once a fetch
  // succeeded, or within two minutes of a failed one, it asks nothing).
  void maybeFillCatalog();
  // What the chip does when tapped; by default opens the menu with no
  // server lists.
  std::function<void()> onOpenMenu;

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  void rebuild();
  ModelChannels& channels_;
  bool compact_;
  QLabel* text_;
  QWidget* dot_;
  QWidget* area_;
};

}  // namespace pnd
