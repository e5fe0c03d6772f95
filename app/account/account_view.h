#pragma once
// What the side bar's account card reads of the account on this machine.
// The account service implements it; until it exists the card is given no
// account and shows the offline state.
#include "account/account_enums.h"

#include <QObject>
#include <QString>
#include <optional>

namespace pnd {

class AccountView : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~AccountView() override = default;

  virtual AccountStatus status() const = 0;
  virtual std::optional<QString> statusMessage() const = 0;
  // The profile's nickname when non-empty, else the saved login's user
  // name, else empty.
  virtual QString displayName() const = 0;
  // The folder of account.json (the application support folder).
  virtual QString accountFolder() const = 0;
  // The saved login's avatar file name, or none.
  virtual std::optional<QString> avatarFileName() const = 0;
  // Records a new avatar file name in the saved login and saves it; false
  // when there is no saved login or the save failed.
  virtual bool setAvatarFileName(const QString& fileName) = 0;
  // Whether an avatar can be recorded: a login is saved on this machine.
  virtual bool canKeepAvatar() const = 0;

 Q_SIGNALS:
  // Every change of what the card shows.
  void changed();
};

// The initial the avatar shows: "·" for an empty name; the character after
// the first "_" when that is not the last character; else the first; in
// upper case.
QString accountInitial(const QString& displayName);

// The name the picked picture is kept under: "avatar." and the suffix of
// the picked file's name ("png" without one). None for any other kind than
// png, jpg, jpeg and webp.
std::optional<QString> avatarFileNameFor(const QString& pickedPath);

// The full path of the avatar picture named in the saved login, or none
// when the name is not one avatarFileNameFor can give, or the file is
// missing.
std::optional<QString> avatarPicturePath(const QString& accountFolder, const std::optional<QString>& fileName);

// Copies the picked picture beside account.json and records it. Without a
// saved login nothing is written. Any failure leaves everything as it was
// and answers false.
bool adoptAvatarPicture(AccountView& account, const QString& pickedPath);

}  // namespace pnd
