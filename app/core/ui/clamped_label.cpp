/*
 * Breaks a plain text into lines itself and paints them in place of QLabel's own drawing.
 * layoutLines() is the one source of lines: heightForWidth() counts them and paintEvent() draws
 * them, both for the width inside the margins, so the height a layout reserves matches what is
 * drawn. Nothing is cached; each call lays the text out again.
 */
#include "core/ui/clamped_label.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>

namespace pnd {

// A maxLines below 1 becomes 1, since layoutLines() compares with maxLines_ - 1 and a negative
// value there would never match.
ClampedLabel::ClampedLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(text, parent), maxLines_(qMax(1, maxLines)) {
  setTextFormat(Qt::PlainText);
  // The layout decides the width, so a long text does not push its parent wider.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QStringList ClampedLabel::layoutLines(int width) const {
  const QFontMetrics fm(font());
  const QString source = text();
  QStringList lines;
  if (width <= 0) return {fm.elidedText(source.section(u'\n', 0, 0), Qt::ElideRight, 1)};
  const QStringList paragraphs = source.split(u'\n');
  for (qsizetype p = 0; p < paragraphs.size(); ++p) {
    QTextLayout layout(paragraphs.at(p), font());
    QTextOption option;
    option.setWrapMode(maxLines_ == 1 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      const QString piece = paragraphs.at(p).mid(line.textStart(), line.textLength());
      if (lines.size() == maxLines_ - 1) {
        // The last line we may show takes the rest of the text.
        QString rest = paragraphs.at(p).mid(line.textStart());
        // Later paragraphs are joined with spaces, so hidden text after a line break can also
        // bring on the ellipsis. With maxLines 3 this runs once two lines are stored.
        for (qsizetype q = p + 1; q < paragraphs.size(); ++q) rest += u' ' + paragraphs.at(q);
        lines.append(fm.elidedText(rest, Qt::ElideRight, width));
        layout.endLayout();
        return lines;
      }
      lines.append(piece);
    }
    layout.endLayout();
    if (paragraphs.at(p).isEmpty()) lines.append(QString());
  }
  return lines;
}

int ClampedLabel::heightForWidth(int width) const {
  const int count = qMax<int>(1, layoutLines(width - contentsMargins().left() - contentsMargins().right()).size());
  return count * QFontMetrics(font()).lineSpacing() + contentsMargins().top() + contentsMargins().bottom();
}

QSize ClampedLabel::sizeHint() const {
  const QFontMetrics fm(font());
  // Asks for the width of the unwrapped text up to 360: 200 stays 200, 900 becomes 360, with the
  // height worked out for that width.
  const int width = qMin(fm.horizontalAdvance(text()), 360);
  return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const {
  const QFontMetrics fm(font());
  return {fm.averageCharWidth() * 4, fm.lineSpacing()};
}

void ClampedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  const QFontMetrics fm(font());
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  int y = area.top();
  for (const QString& line : layoutLines(area.width())) {
    painter.drawText(QRect(area.left(), y, area.width(), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += fm.lineSpacing();
  }
}

}  // namespace pnd
