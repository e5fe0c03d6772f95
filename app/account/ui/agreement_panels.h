#pragma once

// The scrolling document lists shared by the first-login card and the
// agreement update dialog, and the one-document dialog.

#include "account/account_api.h"

#include <QCheckBox>
#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <vector>

class QLabel;
class QPushButton;

namespace pnd {

struct AgreementDocumentEntry {
  QString titleLine;
  QString content;
  bool fallback = false;
};

// "title（version）", or the title alone without a version.
QString agreementTitleLine(const AgreementDocument& document);

// Entries numbered from 0: titles keyed "agreement-doc-title-N", contents
// "agreement-doc-content-N"; fallback entries in the muted colour.
QWidget* makeAgreementDocumentsPanel(const std::vector<AgreementDocumentEntry>& entries, QWidget* parent);

class AppDialog;

// One document in a modal dialog (object name `elementKey`): its title, its
// text in a 560 by 420 box that scrolls and keeps its size, one "关闭".
class FirstLoginDocumentDialog : public QWidget {
 public:
  FirstLoginDocumentDialog(const AgreementDocument& document, const QString& elementKey, AppDialog& dialog);
};

// The barrier painted under an overlay card: black at 50 %.
class BarrierOverlay : public QWidget {
 public:
  explicit BarrierOverlay(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
};

// The card's frame: the surface colour, rounded.
QWidget* makeOverlayCard(const QString& objectName, QWidget* parent, int width);
// Re-applies the current theme to a card and its buttons.
void styleOverlayCard(QWidget* card);
// A plain-text, wrapping label of a card (object name `key` when given).
QLabel* cardLabel(const QString& text, QWidget* parent, const QString& key = {});
// A card button with its object name, styled filled (accent) or as text.
QPushButton* cardButton(const QString& text, const QString& key, QWidget* parent, bool filled);
// A filled (accent) or text button of a card.
void styleCardButton(QPushButton* button, bool filled);

// The tick box of an overlay card, drawn in the theme's colours: an outline
// in the secondary text colour, filled with the accent and ticked when
// checked. The toolkit's own box is drawn in shades of the card and all but
// disappears on a dark one.
class CardCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit CardCheckBox(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace pnd
