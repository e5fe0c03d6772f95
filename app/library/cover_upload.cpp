/*
 * Refuses an image file of an accepted type when it is larger than the limit, and hands every
 * other request to the store, whose result it returns unchanged.
 */
#include "library/cover_upload.h"

#include <QFileInfo>

namespace pnd {

QCoro::Task<CoverUploadResult> uploadCoverChecked(const CoverStore& store, QString folder, QString source,
                                                  QString name) {
  // The coroutine can outlive the caller's reference, so it keeps its own copy of the store across
  // the wait.
  const CoverStore self = store;
  static const QStringList kAccepted{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                     QStringLiteral("webp")};
  const QFileInfo info(source);
  // The extension's refusal comes first, as the store words it.
  if (kAccepted.contains(info.suffix().toLower()) && info.isFile() && info.size() > kCoverMaxBytes) {
    co_return CoverUploadResult{false, std::nullopt,
                                QStringLiteral("这张图有 ") + coverFileSizeText(info.size()) +
                                    QStringLiteral("，超过 5 MB 上限，换一张小一点的吧。")};
  }
  auto uploading = self.uploadImage(std::move(folder), std::move(source), std::move(name));
  co_return co_await std::move(uploading);
}

}  // namespace pnd
