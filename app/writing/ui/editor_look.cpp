#include "writing/ui/editor_look.h"

#include "core/appearance_settings.h"
#include "core/settings_access.h"
#include "core/settings_service.h"
#include "shell/app_palette.h"
#include "shell/font_catalogue.h"
#include "shell/ui/workspace/window_frame.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <memory>

namespace pnd {

void paintEditorIcon(QPainter& p, const QRectF& box, EditorIcon icon, QColor color) {
  switch (icon) {
    // The shapes the window's glyph set already draws.
    case EditorIcon::search: return paintGlyph(p, box, Glyph::search, color);
    case EditorIcon::error: return paintGlyph(p, box, Glyph::error, color);
    case EditorIcon::note: return paintGlyph(p, box, Glyph::note, color);
    default: break;
  }
  p.save();
  const GlyphSquare sq = beginGlyph(p, box, color, 1.5);
  auto at = [&sq](double x, double y) { return sq.at(x, y); };
  auto box01 = [&sq](double x0, double y0, double x1, double y1) { return sq.box(x0, y0, x1, y1); };
  switch (icon) {
    case EditorIcon::undo:
    case EditorIcon::redo: {
      // A hook arrow: an arc turning back, with its head on the open end.
      const bool undo = icon == EditorIcon::undo;
      QPainterPath arc;
      arc.moveTo(at(undo ? 0.3 : 0.7, 0.38));
      arc.cubicTo(at(undo ? 0.75 : 0.25, 0.2), at(undo ? 0.95 : 0.05, 0.7), at(undo ? 0.45 : 0.55, 0.8));
      p.drawPath(arc);
      const double x = undo ? 0.3 : 0.7;
      const double d = undo ? 1 : -1;
      p.drawPolyline(QPolygonF{at(x + 0.14 * d, 0.2), at(x, 0.38), at(x + 0.18 * d, 0.5)});
      break;
    }
    case EditorIcon::rule:
      // A ruler with its ticks.
      p.drawRoundedRect(box01(0.12, 0.34, 0.88, 0.66), 1.5, 1.5);
      for (double x : {0.27, 0.42, 0.57, 0.72}) p.drawLine(at(x, 0.34), at(x, x == 0.42 || x == 0.72 ? 0.52 : 0.46));
      break;
    case EditorIcon::alignLeft:
      for (auto [y, w] : {std::pair{0.25, 0.64}, {0.42, 0.44}, {0.58, 0.64}, {0.75, 0.44}})
        p.drawLine(at(0.18, y), at(0.18 + w, y));
      break;
    case EditorIcon::copy:
      p.drawRoundedRect(box01(0.34, 0.3, 0.8, 0.84), 2, 2);
      p.drawPolyline(QPolygonF{at(0.22, 0.68), at(0.22, 0.16), at(0.64, 0.16)});
      break;
    case EditorIcon::wand:
      p.drawLine(at(0.2, 0.8), at(0.62, 0.38));
      for (auto [x, y] : {std::pair{0.72, 0.2}, {0.82, 0.45}, {0.55, 0.14}}) {
        p.drawLine(at(x - 0.06, y), at(x + 0.06, y));
        p.drawLine(at(x, y - 0.06), at(x, y + 0.06));
      }
      break;
    case EditorIcon::preview: {
      // An eye.
      QPainterPath eye;
      eye.moveTo(at(0.1, 0.5));
      eye.quadTo(at(0.5, 0.12), at(0.9, 0.5));
      eye.quadTo(at(0.5, 0.88), at(0.1, 0.5));
      p.drawPath(eye);
      p.drawEllipse(box01(0.4, 0.4, 0.6, 0.6));
      break;
    }
    case EditorIcon::save:
      p.drawPolygon(QPolygonF{at(0.18, 0.16), at(0.7, 0.16), at(0.84, 0.3), at(0.84, 0.84), at(0.18, 0.84)});
      p.drawRect(box01(0.32, 0.16, 0.62, 0.36));
      p.drawRect(box01(0.3, 0.56, 0.7, 0.84));
      break;
    case EditorIcon::progress:
      // Three quarters of a ring.
      p.drawArc(box01(0.2, 0.2, 0.8, 0.8), 90 * 16, -270 * 16);
      break;
    case EditorIcon::merge:
      p.drawLine(at(0.3, 0.16), at(0.3, 0.84));
      p.drawEllipse(box01(0.22, 0.1, 0.38, 0.26));
      p.drawEllipse(box01(0.62, 0.1, 0.78, 0.26));
      p.drawPolyline(QPolygonF{at(0.7, 0.26), at(0.7, 0.46), at(0.3, 0.7)});
      break;
    case EditorIcon::search:
    case EditorIcon::error:
    case EditorIcon::note:
      break;
    case EditorIcon::review:
      p.drawRoundedRect(box01(0.14, 0.18, 0.48, 0.82), 2, 2);
      p.drawRoundedRect(box01(0.52, 0.18, 0.86, 0.82), 2, 2);
      for (double y : {0.36, 0.52}) {
        p.drawLine(at(0.22, y), at(0.4, y));
        p.drawLine(at(0.6, y), at(0.78, y));
      }
      break;
  }
  p.restore();
}

QIcon editorIcon(EditorIcon icon, QColor color, int size, qreal devicePixelRatio) {
  return paintedIcon(size, devicePixelRatio,
                     [icon, color](QPainter& p, const QRectF& r) { paintEditorIcon(p, r, icon, color); });
}

namespace {

const AppearanceSettings* appearanceNow() {
  const auto access = SettingsAccess::current();
  return access && access->service() ? &access->service()->appearance() : nullptr;
}

}  // namespace

namespace {

// Lays out as the plain text layout does, then spreads the lines of each
// block: every line gets the extra height above it, so the gap between
// blocks equals the gap between the lines of one block. A block the base
// layout laid out afresh has its first line at the top again and is spread
// once more.
class SpacedLineLayout : public QPlainTextDocumentLayout {
 public:
  SpacedLineLayout(QTextDocument* doc, double factor) : QPlainTextDocumentLayout(doc), factor_(factor) {}

  QRectF blockBoundingRect(const QTextBlock& block) const override {
    if (block.isValid()) {
      ensureBlockLayout(block);
      QTextLayout* layout = block.layout();
      if (layout && layout->lineCount() > 0 && layout->lineAt(0).y() == 0) {
        qreal y = 0;
        for (int i = 0; i < layout->lineCount(); ++i) {
          QTextLine line = layout->lineAt(i);
          const qreal extra = line.height() * (factor_ - 1);
          line.setPosition(QPointF(line.x(), y + extra));
          y += line.height() + extra;
        }
      }
    }
    return QPlainTextDocumentLayout::blockBoundingRect(block);
  }

 private:
  double factor_;
};

}  // namespace

void spaceEditorLines(QPlainTextEdit* edit, double factor) {
  if (!edit || factor <= 1.0) return;
  // A document of its own, so the area connects to the spacing layout the
  // way it connects to its default one.
  auto* doc = new QTextDocument(edit);
  doc->setDocumentLayout(new SpacedLineLayout(doc, factor));
  edit->setDocument(doc);
}

EditorDocumentLook editorDocumentLook(const QPlainTextEdit* edit) {
  const QTextDocument* doc = edit->document();
  return {doc->defaultFont(), doc->documentMargin(), doc->defaultTextOption()};
}

QTextDocument* chapterTextDocument(const QString& text, QThread* target, bool layOutBlocks) {
  try {
    auto doc = std::make_unique<QTextDocument>();
    // As the area's own setPlainText leaves it: nothing to undo, unmodified.
    doc->setUndoRedoEnabled(false);
    doc->setPlainText(text);
    doc->setUndoRedoEnabled(true);
    doc->setModified(false);
    // An area already shown lays out the blocks it draws as it draws them;
    // making all of them here would only hold back the text.
    if (layOutBlocks)
      for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) b.layout();
    doc->moveToThread(target);
    return doc.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

MadeEditorDocument::~MadeEditorDocument() {
  if (document_) document_->deleteLater();
}

void adoptEditorDocument(QPlainTextEdit* edit, QTextDocument* doc, double factor) {
  QTextDocument* old = edit->document();
  doc->setParent(edit);
  // Without a layout yet, the look costs nothing to set; the layout, set
  // last, goes over the blocks once.
  const EditorDocumentLook look = editorDocumentLook(edit);
  doc->setDefaultFont(look.font);
  doc->setDocumentMargin(look.margin);
  doc->setDefaultTextOption(look.option);
  if (factor > 1.0) doc->setDocumentLayout(new SpacedLineLayout(doc, factor));
  else doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
  // A text longer than the area needs the scroll bar. Shown before the
  // document comes in, the bar leaves the area its final width, so every
  // block is laid out once instead of again when the bar appears.
  const bool holdBar = edit->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded &&
                       doc->blockCount() * QFontMetricsF(look.font).lineSpacing() > edit->viewport()->height();
  if (holdBar) edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setDocument(doc);
  if (holdBar) edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  if (old && old->parent() == edit) old->deleteLater();
}

double editorFontSize() {
  const AppearanceSettings* a = appearanceNow();
  return a ? a->editorFontSize : 16.0;
}

std::optional<QString> editorFontFamily() {
  const AppearanceSettings* a = appearanceNow();
  return a ? fontFamilyName(*a) : std::nullopt;
}

PreviewLook currentPreviewLook() { return PreviewLook{editorFontSize(), editorFontFamily()}; }

void applyChapterPreviewStyles(QTextDocument* doc, const AppPalette& palette, const PreviewLook& look) {
  // The family goes on the document's default font only: a family on a
  // run's own format makes Qt 6.4 drop that run's size.
  QFont base = doc->defaultFont();
  if (look.family) base.setFamily(*look.family);
  base.setPointSizeF(std::max(1.0, look.fontSize));
  doc->setDefaultFont(base);
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    QTextBlockFormat bf = b.blockFormat();
    QTextCharFormat cf;
    const int level = bf.headingLevel();
    const bool code = bf.hasProperty(QTextFormat::BlockCodeFence) || bf.hasProperty(QTextFormat::BlockCodeLanguage);
    const bool quote = bf.hasProperty(QTextFormat::BlockQuoteLevel) && bf.intProperty(QTextFormat::BlockQuoteLevel) > 0;
    if (bf.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
      bf.setProperty(QTextFormat::BackgroundBrush, QBrush(qcolor(palette.border)));
    if (level >= 1 && level <= 3) {
      static constexpr int kSizes[] = {24, 20, 17};
      cf.setFontPointSize(kSizes[level - 1]);
      cf.setFontWeight(level == 1 ? QFont::Bold : QFont::DemiBold);
      bf.setLineHeight(160, QTextBlockFormat::ProportionalHeight);
    } else if (code) {
      bf.setBackground(qcolor(palette.surfaceAlt));
      bf.setLineHeight(160, QTextBlockFormat::ProportionalHeight);
      cf.setForeground(qcolor(palette.textPrimary));
    } else if (quote) {
      cf.setForeground(qcolor(palette.textSecondary));
      bf.setLineHeight(160, QTextBlockFormat::ProportionalHeight);
    } else {
      // Prose paragraphs: the chosen size and family, double spaced.
      cf.setFontPointSize(base.pointSizeF());
      cf.setForeground(qcolor(palette.textPrimary));
      bf.setLineHeight(200, QTextBlockFormat::ProportionalHeight);
    }
    QTextCursor bc(b);
    bc.setBlockFormat(bf);
    // Each run keeps its own formats (bold, links, code) under the new ones;
    // the importer's relative heading step goes, since while it is there Qt
    // takes the size from it instead of from the run's point size.
    // The runs are collected first: setting a format may merge fragments.
    struct Run {
      int position, length;
      QTextCharFormat format;
    };
    QList<Run> runs;
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().isValid())
        runs.append({it.fragment().position(), it.fragment().length(), it.fragment().charFormat()});
    for (Run& r : runs) {
      r.format.clearProperty(QTextFormat::FontSizeAdjustment);
      r.format.merge(cf);
      QTextCursor fc(doc);
      fc.setPosition(r.position);
      fc.setPosition(r.position + r.length, QTextCursor::KeepAnchor);
      fc.setCharFormat(r.format);
    }
  }
}

EditorPointerTracker::EditorPointerTracker(QObject* parent, std::chrono::milliseconds settle) : QObject(parent) {
  settle_.setSingleShot(true);
  settle_.setInterval(int(settle.count()));
}

void EditorPointerTracker::press() {
  ++count_;
  settle_.stop();
}

void EditorPointerTracker::release() {
  if (count_ > 0) --count_;
  if (count_ == 0) settle_.start();
}

}  // namespace pnd
