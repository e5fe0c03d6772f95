/*
 * Finds, steps through and replaces text in the open chapter. Each command searches the current
 * text again, so no match offsets outlive an edit; between calls only the open flag and
 * currentMatch_ remain, where -1 means no match is chosen. Stepping goes through selectMatch,
 * which moves the editor's selection and then refreshes the bar.
 */
#include "writing/ui/chapter_editor_page.h"

#include "writing/manuscript_text.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QToolButton>

// Find and replace inside the open chapter.

namespace pnd {

QList<qsizetype> ChapterEditorPage::matches() const {
  // The extra newline goes at the end, so it shifts no offset within the chapter.
  return findMatches(doc_->currentText() + u'\n', searchTermOf(findField_->text()));
}

void ChapterEditorPage::renderFindBar() {
  findBar_->setVisible(findOpen_);
  if (!findOpen_) return;
  const auto m = matches();
  const bool any = !m.isEmpty();
  prevButton_->setEnabled(any);
  nextButton_->setEnabled(any);
  replaceButton_->setEnabled(any);
  replaceAllButton_->setEnabled(any);
  countLabel_->setText(matchCounterText(currentMatch_, int(m.size())));
}

void ChapterEditorPage::showFind() {
  // An already open bar keeps its current match; only a fresh opening starts from -1.
  if (!findOpen_) {
    findOpen_ = true;
    currentMatch_ = -1;
  }
  renderFindBar();
  findField_->setFocus();
  findField_->selectAll();
}

void ChapterEditorPage::showReplace() {
  showFind();
  replaceField_->setFocus();
  replaceField_->selectAll();
}

void ChapterEditorPage::toggleFind() {
  if (findOpen_) closeFind();
  else showFind();
}

void ChapterEditorPage::closeFind() {
  if (!findOpen_) return;
  findOpen_ = false;
  currentMatch_ = -1;
  renderFindBar();
  edit_->setFocus();
}

// The caller passes a non-empty list made from the present text and term, with index inside it, as
// m[index] is not checked here.
void ChapterEditorPage::selectMatch(const QList<qsizetype>& m, int index) {
  const qsizetype len = searchTermOf(findField_->text()).size();
  QTextCursor c = edit_->textCursor();
  c.setPosition(int(m[index]));
  c.setPosition(int(m[index] + len), QTextCursor::KeepAnchor);
  edit_->setTextCursor(c);
  edit_->ensureCursorVisible();
  currentMatch_ = index;
  renderFindBar();
}

void ChapterEditorPage::nextMatch() {
  const auto m = matches();
  if (m.isEmpty()) return;
  const int next = currentMatch_ + 1;
  // With three matches, -1 leads to 0, and 2 leads to 3, which wraps to 0.
  selectMatch(m, next >= m.size() ? 0 : next);
}

void ChapterEditorPage::previousMatch() {
  const auto m = matches();
  if (m.isEmpty()) return;
  const int prev = currentMatch_ - 1;
  // Both 0 and the unset -1 go below zero and land on the last match.
  selectMatch(m, prev < 0 ? int(m.size()) - 1 : prev);
}

void ChapterEditorPage::replaceCurrent() {
  const QString term = searchTermOf(findField_->text());
  const auto m = matches();
  if (term.isEmpty() || m.isEmpty()) return;
  QTextCursor c = edit_->textCursor();
  const int at = matchAtSelection(m, term.size(), c.selectionStart(), c.selectionEnd());
  // With no match at the selection nothing is replaced; this call only moves to the next one.
  if (at < 0) {
    nextMatch();
    return;
  }
  const QString replacement = replaceField_->text();
  c.setPosition(int(m[at]));
  c.setPosition(int(m[at] + term.size()), QTextCursor::KeepAnchor);
  c.insertText(replacement);
  // Searching on from behind the inserted text keeps it from being matched again: "a" at 5
  // replaced by "aa" continues from 7.
  const qsizetype end = m[at] + replacement.size();
  c.setPosition(int(end));
  edit_->setTextCursor(c);
  doc_->markEdited();
  const auto after = matches();
  const int next = matchAfter(after, end);
  if (next < 0) {
    currentMatch_ = -1;
    renderFindBar();
    return;
  }
  selectMatch(after, next);
}

void ChapterEditorPage::replaceAll() {
  const QString term = searchTermOf(findField_->text());
  const QString text = doc_->currentText() + u'\n';
  const auto m = findMatches(text, term);
  if (term.isEmpty() || m.isEmpty()) return;
  replaceWholeText(replaceAllMatches(text, m, term.size(), replaceField_->text()));
  currentMatch_ = -1;
  renderFindBar();
  showLoggedNotice(QStringLiteral("替换了 %1 处").arg(m.size()));
}


}  // namespace pnd
