#pragma once

// The card under the chapter text that shows a model-written candidate of
// the chapter: its text, read-only but selectable, and the writer's four
// answers. The card only presents and forwards; the chapter page decides
// what adopting, regenerating and discarding do.

#include "writing/writing_enums.h"

#include <QFrame>
#include <functional>

class QGridLayout;
class QPlainTextEdit;
class QPushButton;

namespace pnd {

class SnackBar;

struct CandidateCardActions {
  // The card passes replaceSelection; the page replaces the whole chapter.
  std::function<void(AdoptMode)> onAdopt;
  std::function<void()> onDiscard;
  // Empty: "重新生成" is shown disabled.
  std::function<void()> onRegenerate;
};

class CandidateCard : public QFrame {
  Q_OBJECT
 public:
  explicit CandidateCard(CandidateCardActions actions, QWidget* parent = nullptr);

  void setContent(const QString& content);
  QString content() const { return content_; }
  // While an adoption runs the answers wait.
  void setBusy(bool busy);

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void restyle();
  void fitBody();
  void placeActions(bool narrow);

  CandidateCardActions actions_;
  QString content_;
  QWidget* header_;
  QPlainTextEdit* body_;
  QPushButton* adopt_;
  QPushButton* copy_;
  QPushButton* regenerate_;
  QPushButton* discard_;
  SnackBar* snack_;
  QGridLayout* actionsRow_;
  bool narrow_ = false;
};

}  // namespace pnd
