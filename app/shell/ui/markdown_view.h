#pragma once

// Model output shown as Markdown that cannot reach anything: no image or
// other resource is ever loaded (remote or local), raw HTML is shown as
// the text it is, and no link runs. Web links stay readable as links (their
// address in the tooltip) but open nothing; links of any other scheme
// (file:, javascript:, data: …) lose their link form.

#include <QTextBrowser>
#include <QTextDocument>
#include <optional>

namespace pnd {

struct AppPalette;

// How Markdown reads in the program: links in the accent colour and
// underlined, quotes with a 3 px stripe, code blocks on the muted surface,
// table borders in the border colour at 50 %, paragraphs at 1.6 lines.
struct MarkdownStyle {
  QRgb link = 0;
  QRgb quoteStripe = 0;
  QRgb quoteText = 0;
  QRgb codeBackground = 0;
  QRgb tableBorder = 0;
  double lineHeight = 1.6;
  // The compact chat style: tables in small text, the header bold, columns
  // as wide as their content.
  std::optional<int> tablePixels;
  bool tableHeaderBold = false;
};
MarkdownStyle editorTextStyles(const AppPalette& palette);
// The narrow chat text's override over `base`.
MarkdownStyle compactMarkdownStyle(const AppPalette& palette, MarkdownStyle base);
// Below this width a chat message reads in the compact style.
inline constexpr int kCompactMarkdownWidth = 560;
// Lays `style` over the blocks of `document` from `fromPosition` on.
void applyMarkdownStyle(QTextDocument* document, const MarkdownStyle& style, int fromPosition = 0);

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
  // Reads in the program's Markdown style (editorTextStyles, compact below
  // kCompactMarkdownWidth), in the colours of the theme in effect.
  void setReadingStyle(bool on);
  bool readingStyle() const { return reading_; }
  bool readsCompact() const { return compact_; }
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
  void paintEvent(QPaintEvent* event) override;

 private:
  void fitHeight();
  void restyle(int fromPosition);
  bool reading_ = false;
  bool compact_ = false;
  // A long reply is laid out once per width, not once per question.
  mutable int cachedWidth_ = -1;
  mutable int cachedHeight_ = 0;
  mutable int widthsLaidOut_ = 0;
};

}  // namespace pnd
