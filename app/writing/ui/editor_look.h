#pragma once

// The chapter editor's look: the toolbar's icons, the text size and family
// the writer chose for the editor, the styles of the formatted preview, and
// the press tracker of the text area.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QTextOption>
#include <QTimer>
#include <chrono>
#include <optional>
#include <utility>

class QPlainTextEdit;
class QTextDocument;
class QThread;

namespace pnd {

struct AppPalette;

enum class EditorIcon { undo, redo, search, rule, alignLeft, copy, wand, note, preview, save, error, progress, merge, review };
void paintEditorIcon(class QPainter& p, const QRectF& box, EditorIcon icon, QColor color);
QIcon editorIcon(EditorIcon icon, QColor color, int size = 18, qreal devicePixelRatio = 1.0);

// The editor font size of the appearance settings; 16 without settings.
double editorFontSize();
// The writer's font family; nothing for the system font or without settings.
std::optional<QString> editorFontFamily();

// The chapter text's line height, in multiples of the font's line.
inline constexpr double kEditorLineHeight = 1.7;
// Gives the plain text area lines `factor` times the font's height. Qt's
// plain text layout ignores a block's line height, so the area gets a layout
// of its own that spaces every laid-out line.
void spaceEditorLines(QPlainTextEdit* edit, double factor = kEditorLineHeight);

// What a chapter area's document takes from the area: its font, margin and
// text options.
struct EditorDocumentLook {
  QFont font;
  qreal margin = 4;
  QTextOption option;
};
EditorDocumentLook editorDocumentLook(const QPlainTextEdit* edit);

// A document holding `text`, made on the calling thread and handed to
// `target`'s thread without a parent; none when it cannot be made. Filling a
// document with a long chapter takes tens of milliseconds, so a page makes it
// on a worker. It has neither a layout nor the area's look yet: the area
// gives it both when it takes it.
// `layOutBlocks`: every block's layout object is made here too, for an area
// not shown yet, whose first layout pass would make them one by one on the
// interface thread.
QTextDocument* chapterTextDocument(const QString& text, QThread* target, bool layOutBlocks);

// Such a document on its way from a worker to an area, with the text it was
// made from. One no area took is deleted on its own thread.
class MadeEditorDocument {
 public:
  MadeEditorDocument(QString text, QTextDocument* document) : text_(std::move(text)), document_(document) {}
  ~MadeEditorDocument();
  MadeEditorDocument(const MadeEditorDocument&) = delete;
  MadeEditorDocument& operator=(const MadeEditorDocument&) = delete;
  const QString& text() const { return text_; }
  bool made() const { return document_ != nullptr; }
  QTextDocument* take() { return std::exchange(document_, nullptr); }

 private:
  QString text_;
  QTextDocument* document_;
};

// Puts a document made by chapterTextDocument into the area in place of its
// own, with the area's look and lines `factor` times the font's height; the
// area owns it from then on and its earlier document is deleted.
void adoptEditorDocument(QPlainTextEdit* edit, QTextDocument* doc, double factor = kEditorLineHeight);

struct PreviewLook {
  double fontSize = 16;
  std::optional<QString> family;
};
PreviewLook currentPreviewLook();

// Lays the preview's styles over a document that holds the chapter's
// Markdown: the reading styles (quotes, code blocks and rules in the
// palette's colours, line height 1.6), then the chapter's own (paragraphs
// at the editor size and family with line height 2.0, headings 1 to 3 at
// 24, 20 and 17 points, the first at weight 700, the others at 600).
void applyChapterPreviewStyles(QTextDocument* doc, const AppPalette& palette, const PreviewLook& look);

// Counts presses on the text area; it counts as pressed while a button is
// down and for a short settle time after the last one went up.
class EditorPointerTracker : public QObject {
 public:
  static constexpr std::chrono::milliseconds kSettle{250};
  explicit EditorPointerTracker(QObject* parent = nullptr, std::chrono::milliseconds settle = kSettle);
  void press();
  void release();
  bool pressed() const { return count_ > 0 || settle_.isActive(); }
  int count() const { return count_; }
  bool settling() const { return settle_.isActive(); }

 private:
  int count_ = 0;
  QTimer settle_;
};

}  // namespace pnd
