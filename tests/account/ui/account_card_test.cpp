// The account card: the offline state, the initial, the avatar rules.
#include "account/account_view.h"
#include "account/ui/account_card.h"
#include "platform/plugins.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// An in-memory AccountView whose fields the tests set directly. Setting a field emits nothing, so
// a test that changes one has to emit changed itself.
class FakeAccount : public AccountView {
 public:
  AccountStatus status_ = AccountStatus::ready;
  std::optional<QString> message;
  QString name;
  QString folder;
  std::optional<QString> avatar;
  // Answers canKeepAvatar; false plays an account without a saved login.
  bool saved = true;
  AccountStatus status() const override { return status_; }
  bool canKeepAvatar() const override { return saved; }
  std::optional<QString> statusMessage() const override { return message; }
  QString displayName() const override { return name; }
  QString accountFolder() const override { return folder; }
  std::optional<QString> avatarFileName() const override { return avatar; }
  // The name is stored before the signal goes out, so a listener that asks for avatarFileName gets
  // the new one.
  bool setAvatarFileName(const QString& f) override {
    avatar = f;
    Q_EMIT changed();
    return true;
  }
};

}  // namespace

TEST(AccountCardText, Initials) {
  // Text after an underscore supplies the initial: 3 for user_3fa2c1d0, A for _abc. With nothing
  // after it, abc_ uses its own first letter. Letters are upper-cased, and an empty name gives a
  // dot.
  EXPECT_EQ(accountInitial("user_3fa2c1d0"), "3");
  EXPECT_EQ(accountInitial("张三"), "张");
  EXPECT_EQ(accountInitial("abc_"), "A");
  EXPECT_EQ(accountInitial("_abc"), "A");
  EXPECT_EQ(accountInitial(""), "·");
}

TEST(AccountCardText, AvatarSuffixFromTheFileNameOnly) {
  // The suffix is taken from the last path part and lower-cased, so the dot in the folder name
  // does not count. A name without a suffix gets png.
  EXPECT_EQ(avatarFileNameFor("/home/w/图片.v2/me.JPG"), QString("avatar.jpg"));
  EXPECT_EQ(avatarFileNameFor("/home/w/my.pics/me"), QString("avatar.png"));  // not "pics/me"
  EXPECT_EQ(avatarFileNameFor("/a/b.webp"), QString("avatar.webp"));
  // svg is not an accepted suffix. In the next path the last part is x.sh, so the earlier .png
  // does not help.
  EXPECT_FALSE(avatarFileNameFor("/a/b.svg"));
  EXPECT_FALSE(avatarFileNameFor("/a/b.png/../../x.sh"));
  // Joined to the folder, this stored name would lead out of it, so no path is given.
  EXPECT_FALSE(avatarPicturePath("/tmp", QString("../../etc/passwd")));
}

TEST(AccountCardView, OfflineWithoutAccountAndFollowsChanges) {
  test::TempHome home;
  // A null account is allowed: the card shows fixed offline texts and the dot as initial.
  AccountCard offline(nullptr, {}, {});
  EXPECT_EQ(offline.nameLabel()->property("fullText").toString(), "未连接");
  EXPECT_EQ(offline.nameLabel()->toolTip(), "<qt>连不上服务器（网络问题）</qt>");
  EXPECT_EQ(offline.avatar()->initial(), "·");

  FakeAccount account;
  account.folder = home.appSupport();
  // Markup in the name tests both places it is shown: the label must treat it as plain text, and
  // the rich-text tooltip must escape it. The initial is still 9, the character after the
  // underscore.
  account.name = QStringLiteral("<b>user_9x</b>");
  int opened = 0;
  const QString picture = home.home() + QStringLiteral("/a.dir/face.png");
  QDir().mkpath(home.home() + QStringLiteral("/a.dir"));
  QImage img(8, 8, QImage::Format_ARGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(picture));
  // The first callable opens the settings, the second supplies a picture in place of a dialog.
  // Both capture locals declared before the card, which therefore outlive it.
  AccountCard card(&account, [&] { ++opened; }, [&] { return std::optional<QString>(picture); });
  EXPECT_EQ(card.nameLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(card.nameLabel()->toolTip(), "<qt>&lt;b&gt;user_9x&lt;/b&gt;</qt>");
  EXPECT_EQ(card.avatar()->initial(), "9");
  EXPECT_FALSE(card.avatar()->showsPicture());

  // The picture is copied into the account folder, and the account records the fixed name
  // avatar.png, not face.png or its path.
  card.pickAvatar();
  EXPECT_EQ(account.avatar, QString("avatar.png"));
  EXPECT_TRUE(QFile::exists(QDir(home.appSupport()).filePath("avatar.png")));
  EXPECT_TRUE(card.avatar()->showsPicture());

  // The fields alone tell the card nothing; the signal makes it read them again. A bare reason
  // such as this one is put inside the card's offline phrase.
  account.status_ = AccountStatus::offline;
  account.message = QStringLiteral("超时");
  Q_EMIT account.changed();
  EXPECT_EQ(card.nameLabel()->toolTip(), "<qt>连不上服务器（超时）</qt>");
  card.settingsButton()->click();
  EXPECT_EQ(opened, 1);
}

// The avatar opens the desktop's file dialog for a picture (the card as the
// program builds it): the picked picture becomes the avatar, a cancel
// changes nothing.
TEST(AccountCardView, TheAvatarAsksTheDesktopDialogForAPicture) {
  // Records what openFile is asked and returns a preset answer. A null answer plays a cancelled
  // dialog.
  struct Dialogs : platform::FileDialogPlugin {
    QString answer;
    QStringList titles;
    QList<QList<platform::FileDialogFilter>> filters;
    QString openFile(const QString& title, const QString&, const QList<platform::FileDialogFilter>& f) override {
      titles << title;
      filters << f;
      return answer;
    }
    QStringList openFiles(const QString&, const QString&, const QList<platform::FileDialogFilter>&) override {
      return {};
    }
    QString saveFile(const QString&, const QString&, const QString&, const QList<platform::FileDialogFilter>&) override {
      return {};
    }
    QString pickFolder(const QString&, const QString&) override { return {}; }
  };
  test::TempHome home;
  auto owned = std::make_unique<Dialogs>();
  // Taken before the move, because the registry owns the object afterwards and the test still has
  // to set its answer.
  Dialogs* dialogs = owned.get();
  platform::plugins().registerFileDialogs(std::move(owned));
  FakeAccount account;
  account.folder = home.appSupport();
  account.name = QStringLiteral("user_9x");
  QWidget top;
  top.resize(260, 80);
  // The parent widget deletes the card. The account is declared before that widget, so it is still
  // alive when the card goes.
  auto* card = new AccountCard(&account, {}, [&top] { return pickAvatarPicture(&top); }, &top);
  top.show();

  QTest::mouseClick(card->avatar(), Qt::LeftButton);
  // Asserted, not just expected, because the lines below index the first entry.
  ASSERT_EQ(dialogs->titles, QStringList{QStringLiteral("选择头像图片")});
  ASSERT_EQ(dialogs->filters[0].size(), 1);
  EXPECT_EQ(dialogs->filters[0][0].extensions,
            (QStringList{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp")}));
  // No answer was set yet, so this click counts as a cancel and must leave the account and the
  // card unchanged.
  EXPECT_FALSE(account.avatar);
  EXPECT_FALSE(card->avatar()->showsPicture());

  // Folder and file names outside ASCII check that the path survives both the dialog and the copy.
  const QString picture = home.home() + QStringLiteral("/图片/脸.jpg");
  QDir().mkpath(home.home() + QStringLiteral("/图片"));
  QImage img(8, 8, QImage::Format_RGB32);
  img.fill(Qt::blue);
  ASSERT_TRUE(img.save(picture, "JPG"));
  dialogs->answer = picture;
  QTest::mouseClick(card->avatar(), Qt::LeftButton);
  EXPECT_EQ(dialogs->titles.size(), 2);
  EXPECT_EQ(account.avatar, QString("avatar.jpg"));
  EXPECT_TRUE(QFile::exists(QDir(home.appSupport()).filePath("avatar.jpg")));
  EXPECT_TRUE(card->avatar()->showsPicture());
  // The registry outlives this test, so the fake is taken out again; otherwise later tests would
  // get its answers.
  platform::plugins().registerFileDialogs(nullptr);
}

// Without a saved login a click on the avatar opens no file dialog, writes
// no picture and says plainly that signing in comes first.
TEST(AccountCardView, WithoutALoginTheAvatarSaysToSignInAndWritesNothing) {
  test::TempHome home;
  FakeAccount account;
  account.folder = home.appSupport();
  account.saved = false;
  const QString picture = home.home() + QStringLiteral("/face.png");
  QImage img(8, 8, QImage::Format_ARGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(picture));
  // The picker would hand over a valid picture, so a count of zero shows that the click stopped
  // before asking and did not fail later.
  int asked = 0;
  QWidget top;
  top.resize(400, 300);
  auto* card = new AccountCard(&account, {}, [&] { ++asked; return std::optional<QString>(picture); }, &top);
  // The window has to be shown, since Qt reports children of a hidden window as not visible and
  // the search below would find nothing.
  top.show();
  QTest::mouseClick(card->avatar(), Qt::LeftButton);
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(account.avatar);
  EXPECT_TRUE(QDir(home.appSupport()).entryList({QStringLiteral("avatar.*")}, QDir::Files).isEmpty());
  QLabel* said = nullptr;
  // The message is a label found by its object name under the window. Hidden ones are passed over,
  // so an old message cannot be taken for this one.
  for (auto* l : top.findChildren<QLabel*>(QStringLiteral("snack-bar")))
    if (l->isVisible()) said = l;
  ASSERT_TRUE(said);
  EXPECT_EQ(said->text(), kAvatarNeedsLogin);
  // Nor does the copy step alone write anything for it.
  EXPECT_FALSE(adoptAvatarPicture(account, picture));
  // The card took no part in this call, so the refusal comes from the copy function itself.
  EXPECT_TRUE(QDir(home.appSupport()).entryList({QStringLiteral("avatar.*")}, QDir::Files).isEmpty());
}
