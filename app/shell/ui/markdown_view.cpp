#include "shell/ui/markdown_view.h"

#include <QAbstractTextDocumentLayout>
#include <cmath>
#include <QContextMenuEvent>
#include <QMenu>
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

void setSafeMarkdown(QTextDocument* document, const QString& markdown) {
  // Without the HTML extension raw tags are ordinary text.
  document->setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                  QTextDocument::MarkdownNoHTML));
  neutralize(document);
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
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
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
  if (old && old->parent() == this) old->deleteLater();
  fitHeight();
}

void MarkdownView::appendMarkdownText(const QString& markdown, QRgb color) {
  appendSafeMarkdown(document(), markdown, color);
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

void MarkdownView::resizeEvent(QResizeEvent* event) {
  const qreal before = document()->textWidth();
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
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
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
