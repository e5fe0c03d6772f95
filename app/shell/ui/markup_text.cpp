/*
 * Turns a small inline markup into styled runs and the runs into escaped HTML, which a label and a
 * selectable text view display. Both widgets keep the source text and take the same two steps,
 * parse and then render. The selectable one also measures its own height for a given width and
 * asks its layout to look again when its text or width changes.
 */
#include "shell/ui/markup_text.h"

#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QTextDocument>
#include <cmath>

namespace pnd {

// Walks the markers once, giving the text before each one the style in force before that marker
// acts. "a **b** c" gives "a " plain, "b" bold and " c" plain.
QList<MarkupRun> parseInlineMarkup(const QString& text) {
  static const QRegularExpression markers(QStringLiteral("\\*\\*|</?b>|</?i>|<br\\s*/?>"),
                                          QRegularExpression::CaseInsensitiveOption);
  QList<MarkupRun> runs;
  bool bold = false;
  bool italic = false;
  qsizetype pos = 0;
  auto flush = [&](qsizetype from, qsizetype to) {
    // Empty stretches make no run, so "****" yields nothing.
    if (to > from) runs.append({text.mid(from, to - from), bold, italic});
  };
  auto it = markers.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    const QString marker = m.captured().toLower();
    const qsizetype end = m.capturedEnd();
    // Both bold notations share one flag, so "**" inside a bold tag ends the bold. An opening tag
    // met while its style is already on is not checked for a closer and just vanishes.
    const bool opening = (marker == QStringLiteral("**") && !bold) || (marker == QStringLiteral("<b>") && !bold) ||
                         (marker == QStringLiteral("<i>") && !italic);
    if (opening) {
      const QString closer = marker == QStringLiteral("**")  ? QStringLiteral("**")
                             : marker == QStringLiteral("<b>") ? QStringLiteral("</b>")
                                                              : QStringLiteral("</i>");
      // Without a closer the marker is flushed along with the text before it: "2 ** 3" gives the
      // plain runs "2 **" and " 3".
      if (text.indexOf(closer, end, Qt::CaseInsensitive) < 0) {
        flush(pos, end);
        pos = end;
        continue;
      }
    }
    flush(pos, m.capturedStart());
    if (marker == QStringLiteral("**")) bold = !bold;
    else if (marker == QStringLiteral("<b>")) bold = true;
    else if (marker == QStringLiteral("</b>")) bold = false;
    else if (marker == QStringLiteral("<i>")) italic = true;
    else if (marker == QStringLiteral("</i>")) italic = false;
    else runs.append({QStringLiteral("\n"), bold, italic});
    pos = end;
  }
  flush(pos, text.size());
  return runs;
}

// Styles are only added: a base that is already bold stays bold for a plain run.
QFont markupRunStyle(const QFont& base, bool bold, bool italic) {
  QFont f = base;
  if (bold) f.setWeight(QFont::Bold);
  if (italic) f.setItalic(true);
  return f;
}

// The outer tag makes Qt read the tip as rich text, so the escaped characters are decoded again;
// "R&D" would otherwise show its entity.
QString plainToolTip(const QString& text) { return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>"); }

QString markupRunsHtml(const QList<MarkupRun>& runs) {
  QString html;
  for (const MarkupRun& r : runs) {
    if (r.text == QStringLiteral("\n")) {
      html += QStringLiteral("<br/>");
      continue;
    }
    QString style;
    if (r.bold) style += QStringLiteral("font-weight:700;");
    if (r.italic) style += QStringLiteral("font-style:italic;");
    QString escaped = r.text.toHtmlEscaped();
    // HTML folds a raw newline into a space. The replacement follows the escaping, or the break
    // tag would itself be escaped.
    escaped.replace(u'\n', QStringLiteral("<br/>"));
    // The two-argument arg fills both places in one pass, so a "%1" within the text is left alone.
    html += style.isEmpty() ? escaped : QStringLiteral("<span style=\"%1\">%2</span>").arg(style, escaped);
  }
  return html;
}

MarkupText::MarkupText(const QString& text, QWidget* parent) : QLabel(parent) {
  // Text without styles gives HTML without tags, so the format is fixed here instead of being left
  // to Qt's detection.
  setTextFormat(Qt::RichText);
  setOpenExternalLinks(false);
  setTextInteractionFlags(Qt::NoTextInteraction);
  setWordWrap(true);
  setMarkupText(text);
}

void MarkupText::setMarkupText(const QString& text) {
  source_ = text;
  setText(markupRunsHtml(parseInlineMarkup(text)));
}

SelectableMarkupText::SelectableMarkupText(const QString& text, QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setCursorWidth(2);
  setAlignment(Qt::AlignLeading);
  setAcceptRichText(false);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; padding: 0px; }"));
  document()->setDocumentMargin(0);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setMarkupText(text);
}

void SelectableMarkupText::setMarkupText(const QString& text) {
  source_ = text;
  setHtml(markupRunsHtml(parseInlineMarkup(text)));
  updateGeometry();
}

// Measures on a clone, so asking about a width never lays out the shown document again. The lower
// bound of 1 matters because Qt takes a negative text width as no wrapping.
int SelectableMarkupText::heightForWidth(int width) const {
  QTextDocument* d = document()->clone();
  d->setTextWidth(qMax(1, width - 2 * frameWidth()));
  const int h = int(std::ceil(d->size().height())) + 2 * frameWidth();
  delete d;
  return h;
}

// The height belongs to the current width once there is one, not to the width returned beside it.
QSize SelectableMarkupText::sizeHint() const {
  const int w = qMax(120, int(std::ceil(document()->idealWidth())) + 2 * frameWidth());
  return {w, heightForWidth(width() > 0 ? width() : w)};
}

QSize SelectableMarkupText::minimumSizeHint() const { return {40, heightForWidth(width() > 0 ? width() : 120)}; }

void SelectableMarkupText::resizeEvent(QResizeEvent* e) {
  QTextEdit::resizeEvent(e);
  // Only a new width can change the wrapping; a change of height alone needs no new request.
  if (e->oldSize().width() != e->size().width()) updateGeometry();
}

}  // namespace pnd
