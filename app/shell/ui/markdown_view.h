#pragma once

// Model output shown as Markdown that cannot reach anything: no image or
// other resource is ever loaded (remote or local), raw HTML is shown as
// the text it is, and no link runs. Web links stay readable as links (their
// address in the tooltip) but open nothing; links of any other scheme
// (file:, javascript:, data: …) lose their link form.

#include <QTextBrowser>
#include <QTextDocument>

namespace pnd {

class SafeTextDocument : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;

 protected:
  QVariant loadResource(int type, const QUrl& name) override;
};

// Fills `document` from Markdown under the rules above.
void setSafeMarkdown(QTextDocument* document, const QString& markdown);
// Adds the blocks of `markdown` after those `document` holds, under the
// same rules and in `color` when it is not 0. When `markdown` begins where a
// block of the whole text begins (and not with a list item), the blocks are
// those the whole text would give, and only they are laid out anew.
void appendSafeMarkdown(QTextDocument* document, const QString& markdown, QRgb color = 0);

// A read-only Markdown view whose height follows its text.
class MarkdownView : public QTextBrowser {
  Q_OBJECT
 public:
  explicit MarkdownView(QWidget* parent = nullptr);
  void setMarkdownText(const QString& markdown, QRgb color = 0);
  // Adds Markdown after the text shown (appendSafeMarkdown).
  void appendMarkdownText(const QString& markdown, QRgb color = 0);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {40, 10}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  // How many times the whole text was laid out at a width it did not hold
  // (tests: a long reply laid out again is a stall the writer feels).
  int widthsLaidOut() const { return widthsLaidOut_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fitHeight();
  // A long reply is laid out once per width, not once per question.
  mutable int cachedWidth_ = -1;
  mutable int cachedHeight_ = 0;
  mutable int widthsLaidOut_ = 0;
};

}  // namespace pnd
