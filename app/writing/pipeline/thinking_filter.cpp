/*
 * Removes reasoning from streamed text by alternating between two states: outside, it looks for
 * the opening tag, and inside, for the closing one.
 */
#include "writing/pipeline/thinking_filter.h"

#include <algorithm>

namespace pnd {

QString ThinkingFilter::feed(const QString& piece) {
  static const QString open = QStringLiteral("<think>");
  static const QString close = QStringLiteral("</think>");
  pending_ += piece;
  QString visible;
  for (;;) {
    const QString& tag = inside_ ? close : open;
    const qsizetype at = pending_.indexOf(tag);
    if (at >= 0) {
      if (!inside_) visible += pending_.left(at);
      pending_.remove(0, at + tag.size());
      inside_ = !inside_;
      continue;
    }
    // Keep the longest end of the text that could still begin the tag.
    qsizetype keep = 0;
    // With "ab<th" outside reasoning, three characters match the tag's beginning, so "ab" is
    // returned and the rest waits for the next piece.
    for (qsizetype n = std::min<qsizetype>(tag.size() - 1, pending_.size()); n > 0; --n)
      if (pending_.endsWith(QStringView(tag).left(n))) {
        keep = n;
        break;
      }
    if (!inside_) visible += pending_.left(pending_.size() - keep);
    pending_ = pending_.right(keep);
    return visible;
  }
}

QString ThinkingFilter::finish() {
  QString rest = inside_ ? QString() : pending_;
  pending_.clear();
  return rest;
}

}  // namespace pnd
