#pragma once

// The rows the settings cards are made of: the icon tile, the row itself
// (title, subtitle, trailing control) and the link button that leads on.

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace pnd {

// The tile in front of a settings row: the icon on a 34 × 34 tile with
// rounded corners, in the accent colour when highlighted, else muted.
class SettingsRowIcon : public QLabel {
  Q_OBJECT
 public:
  explicit SettingsRowIcon(const QString& icon, bool highlighted = false, QWidget* parent = nullptr);
  bool highlighted() const { return highlighted_; }

 private:
  void restyle();
  bool highlighted_;
};

// One row of a settings card: an optional icon tile, the title (secondary
// when dimmed) with an optional subtitle under it, and an optional
// trailing control at the end.
class SettingsRow : public QWidget {
  Q_OBJECT
 public:
  SettingsRow(const QString& title, const QString& subtitle = {}, QWidget* trailing = nullptr,
              SettingsRowIcon* icon = nullptr, bool dimmed = false, QWidget* parent = nullptr);
  QLabel* titleLabel() const { return title_; }
  // Null without a subtitle.
  QLabel* subtitleLabel() const { return subtitle_; }
  // Puts `element` under the title, in place of the subtitle text.
  void setSubtitleElement(QWidget* element);
  QWidget* trailing() const { return trailing_; }
  bool dimmed() const { return dimmed_; }

 private:
  QVBoxLayout* texts_;
  QLabel* title_;
  QLabel* subtitle_ = nullptr;
  QWidget* trailing_;
  bool dimmed_;
};

// A text button that leads somewhere: the label, then a right chevron.
class SettingsLinkButton : public QPushButton {
  Q_OBJECT
 public:
  SettingsLinkButton(const QString& label, std::function<void()> onPressed, QWidget* parent = nullptr);
};

}  // namespace pnd
