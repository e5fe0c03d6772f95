#pragma once
// The rows of the local data page: a glyph tile, the title over its
// explanation, the controls at the end; and the small state badge.
#include "shell/ui/workspace/window_frame.h"

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QWidget>

namespace pnd {

QWidget* settingRow(Glyph glyph, const QString& title, QWidget* under, const QList<QWidget*>& controls,
                    QWidget* parent);
QPushButton* rowButton(const QString& text, const QString& key, QWidget* parent);
// Plain text under a title (paths and states).
QLabel* rowNote(const QString& text, QWidget* parent);
// One of the page's fixed explanations, "**" marking bold.
QLabel* rowMarkup(const QString& text, QWidget* parent);

// "已开启" in green on a light green ground, or "已关闭" in the muted text
// colour on the neutral ground; painted in the palette in effect.
class StateBadge : public QWidget {
  Q_OBJECT
 public:
  explicit StateBadge(bool on, QWidget* parent = nullptr);
  QString text() const;
  bool isOn() const { return on_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool on_;
};

}  // namespace pnd
