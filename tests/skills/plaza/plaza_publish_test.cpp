// The library page's publishing tabs against the loopback fake, by key: the
// form's checks before anything is sent, the phone the server asks for (the
// account's dialog once, then one repeat), the submissions with their review
// state, an update found through a sync record, and a delete that leaves the
// local folder alone.
#include "plaza_rig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace pnd;
using namespace pnd::test;

namespace {

// Plays a person submitting, updating and deleting skills, and checks the notices, the request
// bodies and the local folders. The helpers follow the order of a submission: pick opens the tab
// and chooses the skill, fill completes the form, submit clicks, and answerPhone serves the dialog
// if one is due. A submission runs on after the click, so tests wait for its notice and for the
// page to stop being busy. Scripted answers are used up one by one before the standing answer from
// setLibrary applies.
class SkillPlazaPublish : public PlazaRig {
 protected:
  // A failed ASSERT in here ends this helper and not the test that called it, so the later checks
  // of that test still run.
  void pick(const QString& id) {
    click(key<QAbstractButton>(QStringLiteral("plaza-tab-upload")));
    // The tab's controls are laid out once it is shown.
    waitUntil([] { return false; }, 30);
    auto* combo = key<QComboBox>(QStringLiteral("plaza-upload-skill"));
    ASSERT_TRUE(combo);
    // findData gives -1 for an unknown id, which the check below reports together with the id.
    const int at = combo->findData(id);
    ASSERT_GE(at, 0) << id.toStdString();
    combo->setCurrentIndex(at);
    // Setting the index does not count as a user's choice, so activated is emitted for the form to
    // load the skill.
    Q_EMIT combo->activated(at);
  }
  // Each tag is clicked once, so the tags are expected to be unselected on entry. The consent is
  // clicked just when it is unticked, which lets a test fill the form twice.
  void fill(const QString& summary, const QStringList& tags) {
    typeText(key<QPlainTextEdit>(QStringLiteral("plaza-upload-summary")), summary);
    for (const QString& t : tags) click(key<QAbstractButton>(QStringLiteral("plaza-upload-tag-") + t));
    auto* consent = key<QCheckBox>(QStringLiteral("plaza-upload-consent"));
    if (!consent->isChecked()) click(consent);
  }
  void submit() { click(key<QAbstractButton>(QStringLiteral("plaza-upload-submit"))); }
  // The account's phone dialog: the number typed and sent.
  void answerPhone(const QString& number) {
    // The dialog is waited for, because it opens some time after the submit click. It is counted
    // once it has been found.
    auto* field = waitShown<QLineEdit>(QStringLiteral("plaza-phone-field"));
    ASSERT_TRUE(field);
    ++phoneDialogs;
    QTest::keyClicks(field, number);
    click(shown<QAbstractButton>(QStringLiteral("plaza-phone-submit")));
  }
  int posts() const { return int(targets("POST", "/skills/plaza").size()); }
  // The needPhone flag in the data is what sets this refusal apart. The message is what the form
  // shows if the server refuses the repeat as well.
  static ScriptedAnswer needPhone() {
    return {403, R"({"ok":false,"message":"发布前要先留手机号","code":"40301","data":{"needPhone":true}})"};
  }
  // Counts the dialogs served by answerPhone; one that opens unanswered has to be looked for
  // separately.
  int phoneDialogs = 0;
};

TEST_F(SkillPlazaPublish, TheFormRefusesBeforeAnythingIsSent) {
  Json tags = Json::object();
  tags["tags"] = Json::array({"写作", "仙侠", "工具"});
  // These limits differ from test to test on purpose of the check: the name field's length of 10
  // and the label's two tags must come from this answer.
  tags["limits"] = Json{{"maxTags", 2}, {"nameChars", 10}};
  fake.setLibrary("GET /skills/plaza/tags", tags);
  putSkill(QStringLiteral("写作助手"), "---\nname: 写作助手\ndescription: 帮忙\n---\n正文\n");
  putSkill(QStringLiteral("big"), "# 大\n");
  // One byte more than 200 x 1024 = 204800, the smallest size that is refused.
  put(root() + QStringLiteral("/big"), QStringLiteral("references/big.md"), QByteArray(204801, 'a'));
  // The profile already has a number, so no phone dialog gets in the way of the form's own checks.
  fake.setProfile(Json{{"username", "user_fake"}, {"nickname", ""}, {"phone", "13800138000"}});
  signIn();
  open();
  click(key<QAbstractButton>(QStringLiteral("plaza-tab-upload")));
  auto* submitButton = key<QPushButton>(QStringLiteral("plaza-upload-submit"));
  EXPECT_FALSE(submitButton->isEnabled());
  click(key<QCheckBox>(QStringLiteral("plaza-upload-consent")));
  // Consent alone enables the button. The other fields are checked on the click, in the order
  // skill, identifier, name, summary, tags, and the first one that fails gives the notice.
  EXPECT_TRUE(submitButton->isEnabled());
  submit();
  EXPECT_EQ(lastNotice(), QStringLiteral("先挑一个要投稿的技能"));

  pick(QStringLiteral("写作助手"));
  auto* slug = key<QLineEdit>(QStringLiteral("plaza-upload-slug"));
  auto* guide = key<QLabel>(QStringLiteral("plaza-upload-slug-guide"));
  EXPECT_EQ(slug->text(), slugFromName(QStringLiteral("写作助手")));
  EXPECT_EQ(guide->text(), slugFieldGuide(QStringLiteral("写作助手")));
  EXPECT_EQ(key<QLineEdit>(QStringLiteral("plaza-upload-name"))->text(), QStringLiteral("写作助手"));
  EXPECT_EQ(key<QLineEdit>(QStringLiteral("plaza-upload-name"))->maxLength(), 10);
  EXPECT_EQ(key<QLabel>(QStringLiteral("plaza-upload-tag-label"))->text(), QStringLiteral("标签（最多 2 个）"));
  slug->clear();
  QTest::keyClicks(slug, QStringLiteral("a"));
  EXPECT_EQ(guide->text(), QStringLiteral("标识至少 2 个字符（现在 1 个）—— 再加一点"));
  submit();
  EXPECT_EQ(lastNotice(), QStringLiteral("标识至少 2 个字符（现在 1 个）—— 再加一点"));
  QTest::keyClick(slug, Qt::Key_Backspace);
  // Back to an empty field, the guide returns to its general text; the complaint about length is
  // for a started identifier.
  EXPECT_EQ(guide->text(), slugFieldGuide(QStringLiteral("写作助手")));
  QTest::keyClicks(slug, QStringLiteral("writing-helper"));

  key<QLineEdit>(QStringLiteral("plaza-upload-name"))->clear();
  submit();
  EXPECT_EQ(lastNotice(), QStringLiteral("名称不能空 —— skill技能库里就靠名字找它"));
  typeText(key<QLineEdit>(QStringLiteral("plaza-upload-name")), QStringLiteral("写作助手"));
  submit();
  EXPECT_EQ(lastNotice(), QStringLiteral("简介不能空 —— skill技能库里别人就靠它决定下不下这个技能"));
  typeText(key<QPlainTextEdit>(QStringLiteral("plaza-upload-summary")), QStringLiteral("帮你写"));
  submit();
  EXPECT_EQ(lastNotice(), QStringLiteral("至少选一个标签"));
  // A third tag past the server's two is not taken.
  for (const QString& t : {QStringLiteral("写作"), QStringLiteral("仙侠"), QStringLiteral("工具")})
    click(key<QAbstractButton>(QStringLiteral("plaza-upload-tag-") + t));
  // Two tags are already taken when the third is clicked, so it must stay unchecked.
  EXPECT_FALSE(key<QAbstractButton>(QStringLiteral("plaza-upload-tag-工具"))->isChecked());

  // A file past the limit stops the submission on this side.
  pick(QStringLiteral("big"));
  // The tags and the consent are not set again. The notice about the file shows that they survived
  // the change of skill, since a missing tag would have been reported instead.
  typeText(key<QPlainTextEdit>(QStringLiteral("plaza-upload-summary")), QStringLiteral("大"));
  submit();
  ASSERT_TRUE(waitUntil([&] { return !page->busy() && lastNotice().startsWith(QStringLiteral("「references/big.md」")); }));
  // Both numbers read 200 KB because 204801 bytes round to the same figure as the limit.
  EXPECT_EQ(lastNotice(), QStringLiteral("「references/big.md」200 KB，超过上限 200 KB（单个文件）—— 先精简一下"));
  EXPECT_EQ(posts(), 0);
  EXPECT_EQ(phoneDialogs, 0);
}

TEST_F(SkillPlazaPublish, ThePhoneIsAskedForOnceAndTheSubmissionRepeatedOnce) {
  fake.setProfile(Json{{"username", "user_fake"}, {"nickname", ""}, {"phone", "13800138000"}});
  putSkill(QStringLiteral("my-skill"), "---\nname: 我的技能\ndescription: 帮忙\n---\n正文\n");
  Json submission = plazaEntry("sub-1", "my-skill", "我的技能");
  submission["status"] = "pending";
  submission["version"] = 1;
  fake.setLibrary("POST /skills/plaza", submission);
  signIn();
  open();
  pick(QStringLiteral("my-skill"));
  EXPECT_EQ(key<QLineEdit>(QStringLiteral("plaza-upload-slug"))->text(), QStringLiteral("my-skill"));
  EXPECT_EQ(key<QLabel>(QStringLiteral("plaza-upload-slug-guide"))->text(),
            QStringLiteral("skill技能库里的唯一标识；本地文件夹名本来就是合法标识，原样使用"));
  EXPECT_EQ(key<QLineEdit>(QStringLiteral("plaza-upload-name"))->text(), QStringLiteral("我的技能"));

  // The profile has a number, but the server still asks: the dialog once,
  // then the submission once more.
  fake.script("POST /skills/plaza", needPhone());
  // The first post uses up the scripted refusal, and the repeat gets the standing answer. That
  // makes two posts and one dialog.
  fill(QStringLiteral("帮你写"), {QStringLiteral("写作")});
  submit();
  answerPhone(QStringLiteral("13900139000"));
  ASSERT_TRUE(waitUntil([&] { return lastNotice() == QStringLiteral("已提交，审核通过后就会出现在 skill技能库里"); }));
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  EXPECT_EQ(posts(), 2);
  EXPECT_EQ(phoneDialogs, 1);
  EXPECT_EQ(fake.lastBody("/me/phone"), Json({{"phone", "13900139000"}}));
  // The body is compared as text, so the order of the keys counts and an extra key would fail. The
  // file goes out whole, with its front matter.
  EXPECT_EQ(fake.lastBody("/skills/plaza").dump(),
            R"({"slug":"my-skill","name":"我的技能","summary":"帮你写","tags":["写作"],"files":[{"path":"SKILL.md","content":"---\nname: 我的技能\ndescription: 帮忙\n---\n正文\n"}],"desktopOnly":true})");
  // The id comes from the server's answer and is stored with the local folder, where a later
  // update can find it.
  EXPECT_EQ(runTask(store->readPlazaSync(QStringLiteral("my-skill")))->id, QStringLiteral("sub-1"));
  EXPECT_TRUE(key<QPlainTextEdit>(QStringLiteral("plaza-upload-summary"))->toPlainText().isEmpty());
  EXPECT_FALSE(key<QAbstractButton>(QStringLiteral("plaza-upload-tag-写作"))->isChecked());
  // After a success the summary and the tags are emptied, while the chosen skill and its
  // identifier stay.
  EXPECT_EQ(key<QLineEdit>(QStringLiteral("plaza-upload-slug"))->text(), QStringLiteral("my-skill"));

  // Asked again after the repeat: shown as the refusal, no second dialog.
  fake.script("POST /skills/plaza", needPhone());
  // Two refusals are queued, one for the post and one for its repeat. The totals then grow from 2
  // to 4 posts and from 1 to 2 dialogs.
  fake.script("POST /skills/plaza", needPhone());
  fill(QStringLiteral("再投一次"), {QStringLiteral("仙侠")});
  submit();
  answerPhone(QStringLiteral("13900139000"));
  ASSERT_TRUE(waitUntil([&] { return lastNotice() == QStringLiteral("发布前要先留手机号") && !page->busy(); }));
  EXPECT_EQ(posts(), 4);
  EXPECT_EQ(phoneDialogs, 2);
  EXPECT_FALSE(shown<QWidget>(QStringLiteral("plaza-phone-field")));
  auto* error = key<QLabel>(QStringLiteral("plaza-upload-error"));
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), QStringLiteral("发布前要先留手机号"));
  EXPECT_TRUE(key(QStringLiteral("plaza-upload-error-hint"))->isVisible());
  // A refused submission keeps what was typed, so it can be sent again.
  EXPECT_EQ(key<QPlainTextEdit>(QStringLiteral("plaza-upload-summary"))->toPlainText(), QStringLiteral("再投一次"));
}

TEST_F(SkillPlazaPublish, WithoutANumberTheDialogComesFirstAndACancelSendsNothing) {
  putSkill(QStringLiteral("my-skill"), "# 我的技能\n");
  signIn();
  open();
  pick(QStringLiteral("my-skill"));
  fill(QStringLiteral("帮你写"), {QStringLiteral("写作")});
  submit();
  ASSERT_TRUE(waitUntil([] { return shown<QWidget>(QStringLiteral("plaza-phone-field")) != nullptr; }, 5000)) << page->notices().join(u'|').toStdString() << " asks " << phoneAsks;
  // A number the rule refuses is not sent.
  QTest::keyClicks(shown<QLineEdit>(QStringLiteral("plaza-phone-field")), QStringLiteral("12800138000"));
  // The number has the full 11 digits, so a check of the length alone would let it through.
  click(shown<QAbstractButton>(QStringLiteral("plaza-phone-submit")));
  EXPECT_EQ(shown<QLabel>(QStringLiteral("plaza-phone-error"))->text(), QStringLiteral("请输入 11 位手机号，例如 13800138000"));
  click(shown<QAbstractButton>(QStringLiteral("plaza-phone-cancel")));
  ASSERT_TRUE(waitUntil([] { return !shown<QWidget>(QStringLiteral("plaza-phone-field")); }));
  // Gives a request sent by mistake after the cancel time to reach the fake before the counts are
  // read.
  waitUntil([] { return false; }, 100);
  EXPECT_EQ(fake.count("/me/phone"), 0);
  EXPECT_EQ(posts(), 0);
  EXPECT_FALSE(page->busy());
}

TEST_F(SkillPlazaPublish, SubmissionsUpdateThroughTheSyncRecordAndDeleteKeepsTheFolder) {
  fake.setProfile(Json{{"username", "user_fake"}, {"nickname", ""}, {"phone", "13800138000"}});
  Json approved = plazaEntry("sub-1", "a-ok", "通过的");
  approved["status"] = "approved";
  approved["downloads"] = 12;
  approved["usefulCount"] = 5;
  approved["notUsefulCount"] = 1;
  Json pending = plazaEntry("sub-2", "novel-helper", "小说助手");
  pending["status"] = "pending";
  pending["tags"] = Json::array({"写作"});
  Json rejected = plazaEntry("sub-3", "nope", "没过的");
  rejected["status"] = "rejected";
  rejected["reviewNote"] = "描述不清";
  fake.setLibrary("GET /skills/plaza/mine", Json{{"items", Json::array({approved, pending, rejected})}});
  Json updated = pending;
  updated["version"] = 4;
  // Version 4 is far from the 1 in the local record, so the check below can tell that the server's
  // value was stored.
  fake.setLibrary("PUT /skills/plaza", updated);
  fake.setLibrary("DELETE /skills/plaza/:id", Json::object());
  // The submission's identifier is not the folder's name; its record says.
  putSkill(QStringLiteral("小说助手"), "# 小说助手\n");
  // The record's slug differs from the submission's novel-helper, so the match has to be made by
  // the id sub-2.
  put(root() + QStringLiteral("/小说助手"), QStringLiteral(".plaza-sync.json"), R"({"id":"sub-2","version":1,"slug":"小说助手"})");
  putSkill(QStringLiteral("nope"), "# 没过的\n");
  signIn();
  open();
  click(key<QAbstractButton>(QStringLiteral("plaza-tab-manage")));
  EXPECT_EQ(key<QLabel>(QStringLiteral("plaza-mine-status-sub-1"))->text(), QStringLiteral("已上架"));
  EXPECT_EQ(key<QLabel>(QStringLiteral("plaza-mine-status-sub-2"))->text(), QStringLiteral("待审核"));
  EXPECT_EQ(key<QLabel>(QStringLiteral("plaza-mine-status-sub-3"))->text(), QStringLiteral("被拒绝"));
  EXPECT_EQ(key<QLabel>(QStringLiteral("plaza-mine-note-sub-3"))->text(), QStringLiteral("审核意见：描述不清"));
  EXPECT_FALSE(key(QStringLiteral("plaza-mine-note-sub-1")));
  EXPECT_GT(key(QStringLiteral("plaza-mine-name-sub-2"))->width(), 0);

  click(key<QAbstractButton>(QStringLiteral("plaza-mine-update-sub-2")));
  ASSERT_TRUE(waitUntil([&] { return lastNotice() == QStringLiteral("已提交最新版，会重新进入审核") && !page->busy(); }));
  // The identifier, name, summary and tags come from the submission, the file from the local
  // folder. Unlike a first submission, this body has no desktopOnly key.
  EXPECT_EQ(fake.lastBody("/skills/plaza").dump(),
            R"({"slug":"novel-helper","name":"小说助手","summary":"小说助手 的简介","tags":["写作"],"files":[{"path":"SKILL.md","content":"# 小说助手\n"}]})");
  EXPECT_EQ(runTask(store->readPlazaSync(QStringLiteral("小说助手")))->version, 4);

  click(key<QAbstractButton>(QStringLiteral("plaza-mine-delete-sub-3")));
  // The delete waits for a second click in a dialog, so the request goes out after the
  // confirmation.
  auto* confirm = waitShown<QAbstractButton>(QStringLiteral("plaza-confirm-delete"));
  ASSERT_TRUE(confirm);
  click(confirm);
  ASSERT_TRUE(waitUntil([&] { return lastNotice() == QStringLiteral("已从 skill技能库移除"); }));
  const auto deletes = targets("DELETE", "/skills/plaza/sub-3");
  ASSERT_EQ(deletes.size(), 1u);
  for (const RecordedRequest& r : fake.libraryRequests()) {
    if (r.method == "DELETE") {
      // The delete carries an empty JSON object as its body, not an empty text.
      EXPECT_EQ(r.body, "{}");
    }
  }
  // The submission's identifier equals this folder's name, and the folder must still survive the
  // removal from the library.
  EXPECT_EQ(read(root() + QStringLiteral("/nope/SKILL.md")), QByteArray("# 没过的\n"));
}

}  // namespace
