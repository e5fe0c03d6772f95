#pragma once

// The card under the chapter text that shows a model-written candidate of
// the chapter: its text, read-only but selectable, and the writer's four
// answers. The card only presents and forwards; the chapter page decides
// what adopting, regenerating and discarding do.

#include "writing/writing_enums.h"

#include <QFrame>
#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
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

  // The chapter a next chapter's candidate becomes (none: the page's own):
  // named in the heading, and a first line that heads another chapter's
  // number is marked. Set before the content.
  void setTarget(std::optional<int> chapterNumber);
  void setContent(const QString& content);
  // The other chapter's number the first line heads, when it is marked.
  std::optional<int> markedHeading() const { return markedHeading_; }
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
  std::optional<int> target_;
  std::optional<int> markedHeading_;
  QWidget* header_;
  QLabel* title_;
  QLabel* headingNote_;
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
