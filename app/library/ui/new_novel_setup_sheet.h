#pragma once

// "新书设定": the sheet where a writer names a new novel and, if they like,
// answers the questionnaire. Only the title is required; it is checked when
// the writer submits, and the message shows under the field. The entries
// are remembered for the run whichever way the sheet closes.

#include "library/novel_brief.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;
class QEasingCurve;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace pnd {

class NewNovelSetupSheet : public QWidget {
  Q_OBJECT
 public:
  // `onDone` gets the submitted brief, or nothing for "取消" and the close icon.
  NewNovelSetupSheet(GenreTemplate openedWith, std::function<void(std::optional<ProjectBrief>)> onDone,
                     QWidget* parent = nullptr);
  // Stores the entries as the remembered ones.
  ~NewNovelSetupSheet() override;

  NovelSettingBrief collectSetup() const;
  // The brief when the title is valid; otherwise the message shows and
  // nothing comes back.
  std::optional<ProjectBrief> submit();
  QString titleError() const;

  // The dropdowns' choices; the empty text is "not chosen".
  static const QList<QPair<const char*, QStringList>>& choiceLists();

 private:
  // Each adds its labelled field to the form (or to `row` for a half).
  void lineField(const QString& name, const QString& label, const QString& hint, const QString& value);
  void textField(const QString& name, const QString& label, const QString& hint, const QString& value);
  void choiceField(const QString& name, const QString& label, const QString& placeholder, const QString& value,
                   QHBoxLayout* row = nullptr);
  struct Choice {
    QString name, label, placeholder, value;
  };
  // Two dropdowns side by side.
  void choicePair(const Choice& left, const Choice& right);
  void section(const QString& name, const QString& note);
  void finish(std::optional<ProjectBrief> result);
  QString lineText(const QString& name) const;
  QString choiceText(const QString& name) const;
  void remember() const;

  GenreTemplate template_;
  std::function<void(std::optional<ProjectBrief>)> onDone_;
  QVBoxLayout* form_ = nullptr;
  QHash<QString, QLineEdit*> lines_;
  QHash<QString, QPlainTextEdit*> texts_;
  QHash<QString, QComboBox*> choices_;
  QComboBox* genre_ = nullptr;
  QHash<QString, QPushButton*> chips_;
  QLabel* titleError_ = nullptr;
  bool remembered_ = false;
};

// The sheet's width, and how it comes in: from the right edge over 180 ms,
// easing out.
inline constexpr int kSetupSheetWidth = 560;
inline constexpr int kSetupSheetSlideMs = 180;
QEasingCurve setupSheetSlideCurve();

// Opens the sheet over the window of `context`, fixed to its right edge and
// as high as it; the submitted brief, or nothing when it was closed.
QCoro::Task<std::optional<ProjectBrief>> showNewNovelSetup(QWidget* context, GenreTemplate openedWith);

}  // namespace pnd
