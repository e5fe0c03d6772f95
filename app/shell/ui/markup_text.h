#pragma once

// The tiny markup of the program's fixed explanatory texts ("**", <b>, <i>
// and <br>) and the labels that show it. Only our own fixed texts go
// through here; every run is escaped, so no text can bring markup of its
// own into the label.

#include <QFont>
#include <QLabel>
#include <QList>
#include <QString>
#include <QTextEdit>

namespace pnd {

struct MarkupRun {
  QString text;
  bool bold = false;
  bool italic = false;

  bool operator==(const MarkupRun&) const = default;
};

// An opener without its closer further on stays visible as text; a closer
// without an opener vanishes.
QList<MarkupRun> parseInlineMarkup(const QString& text);

// The base font with a run's style: weight 700 for bold, italic for italic;
// neither keeps the base.
QFont markupRunStyle(const QFont& base, bool bold, bool italic);

// A tool tip that shows `text` literally, never as markup: for any text
// that comes from outside (titles, names, a server's words).
QString plainToolTip(const QString& text);

// The runs as escaped rich text for one paragraph.
QString markupRunsHtml(const QList<MarkupRun>& runs);

// A fixed text with inline markup as one wrapped paragraph in the label's
// own font (the base style).
class MarkupText : public QLabel {
 public:
  explicit MarkupText(const QString& text = {}, QWidget* parent = nullptr);
  void setMarkupText(const QString& text);
  const QString& markupText() const { return source_; }

 private:
  QString source_;
};

// The same as text the writer can select and copy: start-aligned, with a
// caret two pixels wide; as tall as its text at the width it is given.
class SelectableMarkupText : public QTextEdit {
 public:
  explicit SelectableMarkupText(const QString& text = {}, QWidget* parent = nullptr);
  void setMarkupText(const QString& text);
  const QString& markupText() const { return source_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  QString source_;
};

}  // namespace pnd
