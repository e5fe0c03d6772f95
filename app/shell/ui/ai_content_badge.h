#pragma once

// The small "AI生成" tag on story text a model wrote.

#include <QLabel>

namespace pnd {

class AiContentBadge : public QLabel {
 public:
  explicit AiContentBadge(QWidget* parent = nullptr);
};

}  // namespace pnd
