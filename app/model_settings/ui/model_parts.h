#pragma once
// The display pieces the model lists share: the connection status chip, the
// channel badge, the search field with its clear button, the filter bar
// (channel menu, ratio cycle, recommended toggle), the text block of one
// model row, and the message line the provider panes keep under their
// buttons.
#include "ai/ai_enums.h"
#include "ai/channel_server.h"
#include "ai/model_menu_sections.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLayout;
class QLineEdit;
class QVBoxLayout;
class QToolButton;

namespace pnd {

// The line icons of the model menu and its button, painted in the theme's
// secondary text colour each time they are drawn (so a theme switch needs
// nothing). The kind's name is the object's "pndIcon" property.
enum class ModelMenuIcon { robot, dropDown, chevronRight, back, close, download, info, official, free, custom, server };
QString modelMenuIconName(ModelMenuIcon icon);
// The icon of a channel's group row (a server for any id not of the three).
ModelMenuIcon channelIcon(const QString& channelId);

class ModelMenuGlyph : public QWidget {
  Q_OBJECT
 public:
  ModelMenuGlyph(ModelMenuIcon icon, int size, QWidget* parent = nullptr);
  ModelMenuIcon icon() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ModelMenuIcon icon_;
};

// A pill with a 6-pixel dot and "未连接" / "测试中" / "已连接" / "连接失败".
class ConnectionStatusChip : public QFrame {
  Q_OBJECT
 public:
  explicit ConnectionStatusChip(ProviderHealth health, QWidget* parent = nullptr);
};

// "Pendraleth 官方" (accent), "公益体验" (green), "自定义接入", else the id,
// as a filled pill.
class ChannelBadge : public QLabel {
  Q_OBJECT
 public:
  ChannelBadge(const QString& providerId, QWidget* parent);
};

// One badge box in `color`: the label (with its icon in front) on one line,
// the tooltip when not empty.
class ModelBadge : public QLabel {
  Q_OBJECT
 public:
  ModelBadge(const QString& key, const QString& label, QRgb color, const QString& tooltip, bool compact,
             QWidget* parent);
};

// The period, ratio and stability badges of a model, each only when its
// label is not empty; nothing at all when none is.
class ModelBadges : public QWidget {
  Q_OBJECT
 public:
  ModelBadges(const QString& modelId, const QString& periodLabel, const QString& ratioLabel,
              const QString& stabilityLabel, std::optional<int> successRate, bool compact, QWidget* parent);
  bool empty() const { return empty_; }

 private:
  bool empty_ = true;
};

class ModelSearchField : public QWidget {
  Q_OBJECT
 public:
  ModelSearchField(const QString& fieldKey, const QString& clearKey, QWidget* parent = nullptr);
  QString text() const;
  void setText(const QString& text);
  QLineEdit* field() const { return field_; }
  // Every edit, and the clear button (once, with the empty text).
  std::function<void(const QString&)> onChanged;

 private:
  QLineEdit* field_;
  QToolButton* clear_;
};

// The next ratio order of the chip: none -> asc -> desc -> asc.
ProviderRatioSort nextRatioSort(ProviderRatioSort sort);

class ModelFilterBar : public QWidget {
  Q_OBJECT
 public:
  ModelFilterBar(const QString& prefix, QWidget* parent = nullptr);
  // `sections` before search and filter: the channel menu offers every
  // channel name they hold.
  void show(const ModelFilter& filter, const ModelMenuSections& sections);
  const ModelFilter& filter() const { return filter_; }
  std::function<void(const ModelFilter&)> onChanged;

 private:
  void change(const ModelFilter& next);
  QString prefix_;
  ModelFilter filter_;
  QToolButton* channel_;
  QToolButton* ratio_;
  QToolButton* recommended_;
};

// The text block of one model row: the title with its channel badge, the
// description badge, then the period, ratio and stability badges, then the
// caller's extra lines.
class OfficialModelRow : public QWidget {
  Q_OBJECT
 public:
  OfficialModelRow(const ModelMenuEntry& entry, int titleSize, int titleWeight, const QString& statsKey, bool compact,
                   QWidget* parent, const QList<QWidget*>& extras = {});
};

// The line under a pane's buttons: secondary text, or red on a light red
// rounded box for an error; hidden while empty.
class PaneMessage : public QLabel {
  Q_OBJECT
 public:
  explicit PaneMessage(const QString& key, QWidget* parent = nullptr);
  void set(const QString& text, bool error);
  bool isError() const { return error_; }

 private:
  bool error_ = false;
};

// Replaces a pane's body: the old one leaves at once (it may be running
// the click that caused this) and is deleted once that click has returned;
// the new one is added to `into`. Gives the new body's column.
QVBoxLayout* freshPaneBody(QPointer<QWidget>& body, QWidget* parent, QLayout* into, int spacing);

// The header of a provider pane: an icon, the bold title, the status chip.
QWidget* paneHeader(const QString& icon, const QString& title, ProviderHealth health, QWidget* parent);
// A framed card for a pane's body (its column is the card's layout).
QFrame* paneCard(const QString& key, QWidget* parent);
// A framed box with one wrapped line (notices, empty and no-match texts).
QFrame* noticeBox(const QString& key, const QString& text, QWidget* parent);

// The notice a pane shows in place of loading when the build names no
// server of the maker at all (the account exists but cannot reach one);
// none otherwise. Where the writer's own endpoints are not offered (the
// world screens), it does not point to them.
std::optional<QString> noServerNotice(const ChannelAccount& account, bool customOffered = true);

}  // namespace pnd
