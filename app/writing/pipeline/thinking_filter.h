#pragma once

// The text streams of the model clients wrap reasoning in "<think>" …
// "</think>"; a chapter is only what lies outside. Tags may be split across
// pieces, so a possible tag start is held back until it is decided.

#include <QString>

namespace pnd {

class ThinkingFilter {
 public:
  // The visible text that this piece completes.
  QString feed(const QString& piece);
  // What is still held back at the end of the stream (outside reasoning).
  QString finish();

 private:
  QString pending_;
  bool inside_ = false;
};

}  // namespace pnd
