/*
 * Derives the avatar's initial from a display name and keeps a picked picture under a fixed name
 * in the account folder. A picked file gets its name from its suffix, is read whole, written
 * durably and only then recorded through the AccountView. When the picture is shown, the recorded
 * name is checked again before it becomes a path.
 */
#include "account/account_view.h"

#include "core/atomic_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace pnd {

QString accountInitial(const QString& displayName) {
  if (displayName.isEmpty()) return QStringLiteral("·");
  const qsizetype underscore = displayName.indexOf(u'_');
  qsizetype at = 0;
  // In "ab_cd" the underscore is at 2, below 4, so the initial is "C"; in "ab_" it is the last
  // character, so the start stays 0 and gives "A".
  if (underscore >= 0 && underscore < displayName.size() - 1) at = underscore + 1;
  // A character outside the basic plane is two UTF-16 units.
  const qsizetype len = (displayName.at(at).isHighSurrogate() && at + 1 < displayName.size()) ? 2 : 1;
  return displayName.mid(at, len).toUpper();
}

std::optional<QString> avatarFileNameFor(const QString& pickedPath) {
  const QString name = QFileInfo(pickedPath).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0) return QStringLiteral("avatar.png");
  // Only the last suffix counts, in lower case: "photo.old.JPG" becomes "avatar.jpg". A name
  // ending in a dot has an empty suffix and is refused, while a name without a dot becomes
  // "avatar.png".
  const QString suffix = name.mid(dot + 1).toLower();
  static const QStringList allowed{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                   QStringLiteral("webp")};
  if (!allowed.contains(suffix)) return std::nullopt;
  return QStringLiteral("avatar.") + suffix;
}

std::optional<QString> avatarPicturePath(const QString& accountFolder, const std::optional<QString>& fileName) {
  if (!fileName || accountFolder.isEmpty()) return std::nullopt;
  static const QRegularExpression shape(QStringLiteral("^avatar\\.(png|jpg|jpeg|webp)$"));
  if (!shape.match(*fileName).hasMatch()) return std::nullopt;
  const QString path = QDir(accountFolder).filePath(*fileName);
  const QFileInfo info(path);
  // isFile() follows links, so a link to a picture needs its own test to be refused.
  if (!info.isFile() || info.isSymLink()) return std::nullopt;
  return path;
}

bool adoptAvatarPicture(AccountView& account, const QString& pickedPath) {
  // No picture file for a login that is not there to record it.
  if (!account.canKeepAvatar()) return false;
  const std::optional<QString> name = avatarFileNameFor(pickedPath);
  if (!name || !QFileInfo(pickedPath).isFile()) return false;
  const QString folder = account.accountFolder();
  if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
  const QString target = QDir(folder).filePath(*name);
  QFile picked(pickedPath);
  if (!picked.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = picked.readAll();
  // readAll() has no failure result of its own; a broken read shows only in error(), and without
  // this test a cut-off picture would be stored.
  if (picked.error() != QFileDevice::NoError) return false;
  // Replaces an older picture of the same kind in one step.
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  // A true result means the write failed. The name is recorded after the write, so the login never
  // takes a name whose picture could not be written.
  if (writeFileDurably(target, bytes, options)) return false;
  if (!account.setAvatarFileName(*name)) return false;
  return true;
}

}  // namespace pnd
