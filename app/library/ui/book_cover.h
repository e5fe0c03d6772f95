#pragma once

// A novel's cover at a given width (height width / 0.75): the uploaded
// picture scaled to fill, else the palette's gradient with its line art.

#include "projects/store/cover_store.h"

#include <QImage>
#include <QWidget>

namespace pnd {

class BookCover : public QWidget {
  Q_OBJECT
 public:
  BookCover(ProjectCover cover, QString title, int width, bool decorated, QWidget* parent = nullptr);
  void setCover(ProjectCover cover);
  void setCoverWidth(int width);
  const ProjectCover& cover() const { return cover_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void render();
  ProjectCover cover_;
  QString title_;
  bool decorated_;
  QImage image_;
};

}  // namespace pnd
