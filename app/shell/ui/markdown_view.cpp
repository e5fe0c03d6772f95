#include "shell/ui/markdown_view.h"

#include "shell/app_palette.h"
#include "shell/ui/theme_controller.h"

#include <QAbstractTextDocumentLayout>
#include <cmath>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QTextTable>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QTextFragment>
#include <QTextImageFormat>

namespace pnd {

QVariant SafeTextDocument::loadResource(int, const QUrl&) { return {}; }

namespace {

bool isWebLink(const QString& href) {
  const QUrl url(href);
  const QString scheme = url.scheme().toLower();
  return (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) && !url.host().isEmpty();
}

// Every image becomes its alternative text and every non-web link plain
// text, fragment by fragment from the end so positions stay valid.
void neutralize(QTextDocument* document) {
  struct Fix {
    int position, length;
    bool image;
    QString text;
  };
  QList<Fix> fixes;
  for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.isValid()) continue;
      const QTextCharFormat fmt = f.charFormat();
      if (fmt.isImageFormat()) {
        const QTextImageFormat img = fmt.toImageFormat();
        const QString alt = img.property(QTextFormat::ImageAltText).toString();
        fixes.append({f.position(), f.length(), true,
                      QStringLiteral("[图片：") + (alt.isEmpty() ? img.name() : alt) + u']'});
      } else if (fmt.isAnchor() && !isWebLink(fmt.anchorHref())) {
        fixes.append({f.position(), f.length(), false, {}});
      }
    }
  }
  for (auto it = fixes.crbegin(); it != fixes.crend(); ++it) {
    QTextCursor c(document);
    c.setPosition(it->position);
    c.setPosition(it->position + it->length, QTextCursor::KeepAnchor);
    if (it->image) {
      c.insertText(it->text, QTextCharFormat());
    } else {
      QTextCharFormat plain = c.charFormat();
      plain.setAnchor(false);
      plain.setAnchorHref(QString());
      plain.clearForeground();
      plain.setFontUnderline(false);
      c.setCharFormat(plain);
    }
  }
}

void paintText(QTextDocument* document, QRgb color) {
  if (!color) return;
  QTextCursor c(document);
  c.select(QTextCursor::Document);
  QTextCharFormat f;
  f.setForeground(QColor::fromRgba(color));
  c.mergeCharFormat(f);
}

}  // namespace

MarkdownStyle editorTextStyles(const AppPalette& p) {
  MarkdownStyle s;
  s.link = p.accent;
  s.quoteStripe = withAlpha(p.accent, 0.6);
  s.quoteText = p.textSecondary;
  s.codeBackground = p.surfaceAlt == p.surface ? withAlpha(p.textPrimary, 0.06) : p.surfaceAlt;
  s.tableBorder = withAlpha(p.border, 0.5);
  return s;
}

MarkdownStyle compactMarkdownStyle(const AppPalette&, MarkdownStyle base) {
  base.tablePixels = 13;
  base.tableHeaderBold = true;
  return base;
}

namespace {
constexpr int kQuoteIndent = 14;
bool isCodeBlock(const QTextBlock& b) {
  return b.blockFormat().hasProperty(QTextFormat::BlockCodeFence) || b.charFormat().fontFixedPitch() ||
         b.blockFormat().nonBreakableLines();
}
}  // namespace

void applyMarkdownStyle(QTextDocument* document, const MarkdownStyle& style, int fromPosition) {
  QTextCursor edit(document);
  edit.beginEditBlock();
  QTextBlock b = document->findBlock(fromPosition);
  if (!b.isValid()) b = document->begin();
  for (; b.isValid(); b = b.next()) {
    QTextCursor c(b);
    QTextBlockFormat f = b.blockFormat();
    const int quote = f.intProperty(QTextFormat::BlockQuoteLevel);
    if (isCodeBlock(b)) {
      f.setBackground(QColor::fromRgba(style.codeBackground));
      f.setLeftMargin(8);
      f.setRightMargin(8);
    } else if (!c.currentTable()) {
      f.setLineHeight(style.lineHeight * 100, QTextBlockFormat::ProportionalHeight);
    }
    if (quote > 0) {
      f.setLeftMargin(kQuoteIndent * quote);
      f.setIndent(0);
      QTextCursor all(b);
      all.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
      QTextCharFormat muted;
      muted.setForeground(QColor::fromRgba(style.quoteText));
      all.mergeCharFormat(muted);
    }
    c.setBlockFormat(f);
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (!frag.isValid() || !frag.charFormat().isAnchor()) continue;
      QTextCursor link(document);
      link.setPosition(frag.position());
      link.setPosition(frag.position() + frag.length(), QTextCursor::KeepAnchor);
      QTextCharFormat lf;
      lf.setForeground(QColor::fromRgba(style.link));
      lf.setFontUnderline(true);
      link.mergeCharFormat(lf);
    }
  }
  for (QTextFrame* frame : document->rootFrame()->childFrames()) {
    auto* table = qobject_cast<QTextTable*>(frame);
    if (!table || table->lastPosition() < fromPosition) continue;
    QTextTableFormat tf = table->format();
    tf.setBorder(1);
    tf.setBorderBrush(QColor::fromRgba(style.tableBorder));
    tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    tf.setBorderCollapse(true);
    tf.setCellSpacing(0);
    tf.setCellPadding(6);
    if (style.tablePixels) tf.setWidth(QTextLength());
    table->setFormat(tf);
    if (!style.tablePixels && !style.tableHeaderBold) continue;
    for (int r = 0; r < table->rows(); ++r)
      for (int col = 0; col < table->columns(); ++col) {
        QTextCursor cell = table->cellAt(r, col).firstCursorPosition();
        cell.setPosition(table->cellAt(r, col).lastPosition(), QTextCursor::KeepAnchor);
        QTextCharFormat cf;
        if (style.tablePixels) cf.setProperty(QTextFormat::FontPixelSize, *style.tablePixels);
        if (style.tableHeaderBold && r == 0) cf.setFontWeight(QFont::DemiBold);
        cell.mergeCharFormat(cf);
      }
  }
  edit.endEditBlock();
}

namespace {
void tablesOf(QTextFrame* frame, QList<QTextTable*>& out) {
  for (QTextFrame* child : frame->childFrames()) {
    if (auto* table = qobject_cast<QTextTable*>(child)) out.append(table);
    tablesOf(child, out);
  }
}

// A table right after a quote or a code block gets an empty paragraph
// before the text of its first cell, with that paragraph's margins: the
// first header cell then sat a line lower than the others. A Markdown cell
// holds one line of text, so the empty block goes and the cell's text takes
// its (plain) format.
void tidyTableCells(QTextDocument* document) {
  QList<QTextTable*> tables;
  tablesOf(document->rootFrame(), tables);
  for (QTextTable* table : tables)
    for (int r = 0; r < table->rows(); ++r)
      for (int col = 0; col < table->columns(); ++col) {
        const QTextTableCell cell = table->cellAt(r, col);
        for (QTextBlock first = document->findBlock(cell.firstPosition());
             first.isValid() && first.length() == 1 && first.position() + 1 < cell.lastPosition();
             first = document->findBlock(cell.firstPosition())) {
          QTextCursor c(first);
          c.deleteChar();
        }
      }
}
}  // namespace

namespace {
// The import gives code the point size of the desktop's fixed font: code
// then kept that size whatever the view's own (the chat's larger type left
// it small). It takes the view's size like the text around it.
void codeAtTheViewsSize(QTextDocument* document) {
  for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
    if (!isCodeBlock(b)) continue;
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.isValid() || !f.charFormat().hasProperty(QTextFormat::FontPointSize)) continue;
      QTextCursor c(document);
      c.setPosition(f.position());
      c.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
      QTextCharFormat plain = f.charFormat();
      plain.clearProperty(QTextFormat::FontPointSize);
      c.setCharFormat(plain);
    }
    QTextCharFormat blockChar = b.charFormat();
    if (blockChar.hasProperty(QTextFormat::FontPointSize)) {
      blockChar.clearProperty(QTextFormat::FontPointSize);
      QTextCursor(b).setBlockCharFormat(blockChar);
    }
  }
}
}  // namespace

void setSafeMarkdown(QTextDocument* document, const QString& markdown) {
  // Without the HTML extension raw tags are ordinary text.
  document->setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                  QTextDocument::MarkdownNoHTML));
  neutralize(document);
  tidyTableCells(document);
  codeAtTheViewsSize(document);
}

void appendSafeMarkdown(QTextDocument* document, const QString& markdown, QRgb color) {
  SafeTextDocument piece;
  piece.setDefaultFont(document->defaultFont());
  setSafeMarkdown(&piece, markdown);
  paintText(&piece, color);
  QTextCursor end(document);
  end.movePosition(QTextCursor::End);
  if (document->isEmpty()) {
    end.insertFragment(QTextDocumentFragment(&piece));
    return;
  }
  // One edit, so the layout lays out the new blocks once. The first block
  // takes the format it has in the piece (a new block would take the one
  // before it).
  end.beginEditBlock();
  end.insertBlock();
  const int first = end.position();
  end.insertFragment(QTextDocumentFragment(&piece));
  QTextCursor head(document);
  head.setPosition(first);
  if (!piece.firstBlock().textList()) {
    head.setBlockFormat(piece.firstBlock().blockFormat());
    head.setBlockCharFormat(piece.firstBlock().charFormat());
  }
  end.endEditBlock();
}

MarkdownView::MarkdownView(QWidget* parent) : QTextBrowser(parent) {
  setDocument(new SafeTextDocument(this));
  setOpenLinks(false);
  setOpenExternalLinks(false);
  // Text to read, not to type in: selected with the pointer and copied
  // with the keys, but a focused view blinks no caret at the start of a
  // finished reply (a view selectable by the keys shows one).
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QTextBrowser{background:transparent;border:none;padding:0;}"));
  document()->setDocumentMargin(0);
}

void MarkdownView::setMarkdownText(const QString& markdown, QRgb color) {
  cachedWidth_ = -1;
  // Filled apart and then handed over: a document the view already shows
  // would be laid out again after every block the import adds.
  auto* fresh = new SafeTextDocument(this);
  fresh->setDocumentMargin(0);
  fresh->setDefaultFont(font());
  setSafeMarkdown(fresh, markdown);
  paintText(fresh, color);
  QTextDocument* old = document();
  setDocument(fresh);
  if (reading_) restyle(0);
  if (old && old->parent() == this) old->deleteLater();
  fitHeight();
}

void MarkdownView::appendMarkdownText(const QString& markdown, QRgb color) {
  const int from = std::max(0, document()->characterCount() - 1);
  appendSafeMarkdown(document(), markdown, color);
  if (reading_) restyle(from);
  cachedWidth_ = -1;
  fitHeight();
}

int MarkdownView::heightForWidth(int width) const {
  if (width == cachedWidth_) return cachedHeight_;
  // Layouts also ask at the widths their size hints add up to, which need
  // not be the width they give. The view fixes its own height from the
  // width it is given (fitHeight), and a layout holds it to that height
  // whatever this answers: a long text is laid out again only for a width
  // it really takes.
  if (cachedWidth_ > 0 && cachedWidth_ == viewport()->width() && minimumHeight() == maximumHeight()) return cachedHeight_;
  QTextDocument* d = document();
  if (d->textWidth() != width) {
    d->setTextWidth(width);
    ++widthsLaidOut_;
  }
  cachedWidth_ = width;
  cachedHeight_ = int(std::ceil(d->size().height())) + 2;
  return cachedHeight_;
}

QSize MarkdownView::sizeHint() const {
  const int w = viewport()->width() > 0 ? viewport()->width() : 400;
  return {w, heightForWidth(w)};
}

void MarkdownView::setReadingStyle(bool on) {
  if (on == reading_) return;
  reading_ = on;
  if (on) {
    compact_ = width() > 0 && width() < kCompactMarkdownWidth;
    restyle(0);
    cachedWidth_ = -1;
    fitHeight();
  }
}

void MarkdownView::restyle(int fromPosition) {
  const AppPalette p = AppPalette::of(this);
  const MarkdownStyle base = editorTextStyles(p);
  MarkdownStyle style = compact_ ? compactMarkdownStyle(p, base) : base;
  // Inside the chat the tables' small text follows the chat's size too.
  if (style.tablePixels) style.tablePixels = chatPixels(this, *style.tablePixels);
  applyMarkdownStyle(document(), style, fromPosition);
}

void MarkdownView::paintEvent(QPaintEvent* event) {
  QTextBrowser::paintEvent(event);
  if (!reading_) return;
  // The quotes' stripes, left of their text.
  QPainter painter(viewport());
  const QColor stripe = QColor::fromRgba(editorTextStyles(AppPalette::of(this)).quoteStripe);
  const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
    const int quote = b.blockFormat().intProperty(QTextFormat::BlockQuoteLevel);
    if (quote <= 0) continue;
    const QRectF r = layout->blockBoundingRect(b).translated(offset);
    if (!r.intersects(event->rect())) continue;
    for (int level = 0; level < quote; ++level)
      painter.fillRect(QRectF(r.left() + level * kQuoteIndent, r.top(), 3, r.height()), stripe);
  }
}

void MarkdownView::resizeEvent(QResizeEvent* event) {
  const qreal before = document()->textWidth();
  if (reading_ && (width() < kCompactMarkdownWidth) != compact_) {
    compact_ = width() < kCompactMarkdownWidth;
    restyle(0);
    cachedWidth_ = -1;
  }
  QTextBrowser::resizeEvent(event);
  if (before > 0 && document()->textWidth() != before) ++widthsLaidOut_;
  fitHeight();
}

void MarkdownView::fitHeight() {
  const int h = heightForWidth(viewport()->width());
  if (minimumHeight() != h || maximumHeight() != h) setFixedHeight(h);
}

void MarkdownView::changeEvent(QEvent* event) {
  QTextBrowser::changeEvent(event);
  // The theme's font arrives after the text: measure again.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
      (reading_ && event->type() == QEvent::PaletteChange)) {
    // The reading style in the colours of the theme now in effect; a new
    // size (the chat's own) reaches the compact tables' small text.
    if (reading_ && (event->type() != QEvent::FontChange || compact_)) restyle(0);
    cachedWidth_ = -1;
    fitHeight();
  }
}

void MarkdownView::contextMenuEvent(QContextMenuEvent* event) {
  // Only copying and selecting all; no link entries.
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("复制"));
  copy->setEnabled(textCursor().hasSelection());
  connect(copy, &QAction::triggered, this, &QTextBrowser::copy);
  QAction* all = menu.addAction(QStringLiteral("全选"));
  connect(all, &QAction::triggered, this, &QTextBrowser::selectAll);
  menu.exec(event->globalPos());
}

}  // namespace pnd
