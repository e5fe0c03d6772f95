// The library page's two publishing tabs: the form "投稿" (a local skill,
// its identifier, name, tags, summary and the consent) and "投稿管理" (the
// writer's submissions with their review state, 更新 skill and 删除 skill),
// and the phone the server asks for before it takes a submission.
#include "skills/ui/skill_plaza_page.h"

#include "core/error_hooks.h"
#include "core/server_api.h"
#include "core/text.h"
#include "core/ui/clamped_label.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "skills/ui/plaza_attempt.h"
#include "skills/ui/plaza_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>

namespace pnd {

namespace {

// These four stand in for the limits the server sends while limits_ is still empty. Each reader
// picks its own pair, for example nameChars or 48, so a new limit needs both a field there and a
// fallback here.
constexpr int kDefaultNameChars = 48;
constexpr int kDefaultSummaryChars = 200;
constexpr int kDefaultMaxTags = 3;
constexpr int kDefaultUploadPerDay = 3;

QLabel* fieldLabel(const QString& text, QWidget* parent) {
  QLabel* l = plainLabel(text, parent);
  l->setProperty("pndWeight", QStringLiteral("600"));
  return l;
}

// A state outside these three is returned as it came, so the badge in rebuildSubmissions shows the
// raw word instead of an empty one.
QString statusText(const QString& status) {
  if (status == u"approved") return QStringLiteral("已上架");
  if (status == u"pending") return QStringLiteral("待审核");
  if (status == u"rejected") return QStringLiteral("被拒绝");
  return status;
}

// Pending and unknown states give no colour of their own; rebuildSubmissions then fills in
// textTertiary from the palette.
std::optional<QRgb> statusColor(const QString& status) {
  if (status == u"approved") return StatusColors::positive;
  if (status == u"rejected") return StatusColors::error;
  return std::nullopt;  // the muted text colour
}

}  // namespace

// Creates the fields first, connects them next and fills the skill and tag areas last. The
// counters, the tag label and the note start out empty, because refreshUpload writes their text
// from the current limits. rebuildUploadSkills takes its parent widget from uploadSlug_, so that
// field has to exist before the call at the end.
QWidget* SkillPlazaPage::buildUploadTab() {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("plaza-upload"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* w = new QWidget;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 4, 8, 8);
  col->setSpacing(6);

  col->addWidget(fieldLabel(QStringLiteral("要投稿哪个技能"), w));
  // An inner layout holds the place under the label, so the combo box or the "nothing to submit"
  // line can be swapped later without disturbing the rows below.
  uploadSkillHost_ = new QVBoxLayout;
  col->addLayout(uploadSkillHost_);

  col->addWidget(fieldLabel(QStringLiteral("skill技能库标识"), w));
  uploadSlug_ = new QLineEdit(w);
  uploadSlug_->setObjectName(QStringLiteral("plaza-upload-slug"));
  uploadSlug_->setMaxLength(kSlugMaxChars);
  uploadSlug_->setPlaceholderText(QStringLiteral("skill技能库里的唯一标识（字母、数字、下划线、连字符）"));
  col->addWidget(uploadSlug_);
  slugGuide_ = plazaMutedLabel(QString(), QStringLiteral("plaza-upload-slug-guide"), w);
  slugGuide_->setWordWrap(true);
  col->addWidget(slugGuide_);

  col->addWidget(fieldLabel(QStringLiteral("名称"), w));
  auto* nameRow = new QHBoxLayout;
  uploadName_ = new QLineEdit(w);
  uploadName_->setObjectName(QStringLiteral("plaza-upload-name"));
  uploadName_->setPlaceholderText(QStringLiteral("skill技能库里显示的名字（默认用本地的，重名就改这里）"));
  nameRow->addWidget(uploadName_, 1);
  nameCounter_ = plazaMutedLabel(QString(), QStringLiteral("plaza-upload-name-counter"), w);
  nameRow->addWidget(nameCounter_);
  col->addLayout(nameRow);

  tagLabel_ = fieldLabel(QString(), w);
  tagLabel_->setObjectName(QStringLiteral("plaza-upload-tag-label"));
  col->addWidget(tagLabel_);
  uploadTags_ = new QWidget(w);
  uploadTags_->setObjectName(QStringLiteral("plaza-upload-tags"));
  uploadTags_->setProperty("pndRole", QStringLiteral("segments"));
  // A layout constructed with a widget installs itself on it, so no pointer is kept here.
  // rebuildUploadTags casts uploadTags_->layout() back to QGridLayout without a check, so the type
  // must stay the same in both places.
  new QGridLayout(uploadTags_);
  uploadTags_->layout()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(uploadTags_);

  col->addWidget(fieldLabel(QStringLiteral("简介"), w));
  uploadSummary_ = new QPlainTextEdit(w);
  uploadSummary_->setObjectName(QStringLiteral("plaza-upload-summary"));
  uploadSummary_->setPlaceholderText(QStringLiteral("一句话说清它干什么、什么时候用，别人靠它决定下不下"));
  uploadSummary_->setFixedHeight(uploadSummary_->fontMetrics().lineSpacing() * 3 + 16);
  col->addWidget(uploadSummary_);
  summaryCounter_ = plazaMutedLabel(QString(), QStringLiteral("plaza-upload-summary-counter"), w);
  col->addWidget(summaryCounter_, 0, Qt::AlignRight);

  uploadNote_ = plazaMutedLabel(QString(), QStringLiteral("plaza-upload-note"), w);
  uploadNote_->setWordWrap(true);
  col->addWidget(uploadNote_);
  uploadErrorLine_ = plazaErrorLabel(QStringLiteral("plaza-upload-error"), w);
  col->addWidget(uploadErrorLine_);
  uploadErrorHint_ = plazaMutedLabel(QStringLiteral("上面填的内容都还在，改完再点一次「投稿」。"), QStringLiteral("plaza-upload-error-hint"), w);
  col->addWidget(uploadErrorHint_);
  consent_ = new QCheckBox(w);
  consent_->setObjectName(QStringLiteral("plaza-upload-consent"));
  // A check box does not wrap its text: a label beside it does.
  auto* consentRow = new QHBoxLayout;
  consentRow->addWidget(consent_, 0, Qt::AlignTop);
  auto* consentText = plainLabel(QStringLiteral("我已知悉：投稿经审核后由官方发布、对所有登录用户公开展示，署名用我的昵称（没设昵称时显示「匿名」）；"
                                                "官方可在发布前修改格式与表述。详见《用户协议》「skill技能库与投稿」。"),
                                 w);
  consentText->setObjectName(QStringLiteral("plaza-upload-consent-text"));
  consentText->setWordWrap(true);
  consentRow->addWidget(consentText, 1);
  col->addLayout(consentRow);
  submit_ = new QPushButton(plazaGlyphIcon(u'↑', 0xFFFFFFFF), QStringLiteral("投稿"), w);
  submit_->setObjectName(QStringLiteral("plaza-upload-submit"));
  submit_->setProperty("pndRole", QStringLiteral("primary"));
  col->addWidget(submit_, 0, Qt::AlignLeft);
  col->addStretch(1);
  scroll->setWidget(w);

  connect(uploadSlug_, &QLineEdit::textChanged, this, [this] { refreshUpload(); });
  connect(uploadName_, &QLineEdit::textChanged, this, [this] { refreshUpload(); });
  connect(uploadSummary_, &QPlainTextEdit::textChanged, this, [this] {
    // The field holds at most summaryChars units, never half a pair.
    const int max = limits_ ? int(limits_->summaryChars) : kDefaultSummaryChars;
    const QString text = uploadSummary_->toPlainText();
    if (text.size() > max) {
      // setPlainText emits textChanged again, which would run this handler a second time inside
      // itself. With the signal blocked, the one refreshUpload below does the work. With a maximum
      // of 200, a paste that makes 203 units is cut to 200, or to 199 where unit 200 would be the
      // first half of a pair.
      const QSignalBlocker block(uploadSummary_);
      uploadSummary_->setPlainText(cutUtf16(text, max));
      // setPlainText puts the cursor back at the start; without this the next typed character
      // would land in front of the text.
      uploadSummary_->moveCursor(QTextCursor::End);
    }
    refreshUpload();
  });
  // The consent takes effect through the button: refreshUpload enables submit_ only while
  // consentGiven_ is set, so the flag must change before the refresh.
  connect(consent_, &QCheckBox::toggled, this, [this](bool on) {
    consentGiven_ = on;
    refreshUpload();
  });
  // False marks the first attempt, the one that may ask for a phone. Only publish itself passes
  // true, when it sends again.
  connect(submit_, &QPushButton::clicked, this, [this] { spawnGuarded(publish(false), QStringLiteral("plaza publish")); });
  rebuildUploadSkills();
  rebuildUploadTags();
  return scroll;
}

// Can be called before the tab exists, when it does nothing. The old widgets are cleared first and
// uploadSkill_ is set to null with them, because pickSkill tests that pointer and the two early
// returns below leave no combo box behind.
void SkillPlazaPage::rebuildUploadSkills() {
  if (!uploadSkillHost_) return;
  clearPlazaLayout(uploadSkillHost_);
  uploadSkill_ = nullptr;
  QWidget* host = uploadSlug_ ? uploadSlug_->parentWidget() : nullptr;
  // The local skills are there, but there is nowhere to send one: the
  // page's line says so, and the submit button is disabled with it.
  if (noServer_) return;
  if (localSkills_.isEmpty()) {
    auto* empty = plazaMutedLabel(QStringLiteral("还没有能投稿的技能（先在「skill 管理」里导入或新建一份）"), QStringLiteral("plaza-upload-empty"), host);
    empty->setWordWrap(true);
    uploadSkillHost_->addWidget(empty);
    return;
  }
  uploadSkill_ = new QComboBox(host);
  uploadSkill_->setObjectName(QStringLiteral("plaza-upload-skill"));
  // The prompt carries an empty id and takes index 0, so the first local skill sits at index 1.
  // The handler below ignores the empty id, which means choosing the prompt leaves the earlier
  // pick in place.
  uploadSkill_->addItem(QStringLiteral("选择一个本地技能"), QString());
  for (const SkillMarketEntry& e : localSkills_) uploadSkill_->addItem(e.name.isEmpty() ? e.id : e.name, e.id);
  // findData gives -1 when the picked skill is no longer in the list, and the box then falls back
  // to the prompt at 0.
  const int at = pickedSkillId_ ? uploadSkill_->findData(*pickedSkillId_) : 0;
  uploadSkill_->setCurrentIndex(at < 0 ? 0 : at);
  uploadSkillHost_->addWidget(uploadSkill_);
  // activated fires for a choice by the user and not for setCurrentIndex, so the index set in
  // pickSkill does not call pickSkill again.
  connect(uploadSkill_, &QComboBox::activated, this, [this](int i) {
    const QString id = uploadSkill_->itemData(i).toString();
    if (!id.isEmpty()) pickSkill(id);
  });
}

// Overwrites the identifier and the name with defaults taken from the chosen skill, whatever was
// typed there before. pickedSkillId_ is set first because setText triggers refreshUpload, which
// reads it for the guide under the identifier.
void SkillPlazaPage::pickSkill(const QString& id) {
  pickedSkillId_ = id;
  uploadSlug_->setText(slugFromName(id));
  // The id serves as the name when the skill is not in localSkills_ or has an empty name there.
  QString name = id;
  for (const SkillMarketEntry& e : localSkills_)
    if (e.id == id) {
      if (!e.name.isEmpty()) name = e.name;
      break;
    }
  uploadName_->setText(name);
  if (uploadSkill_) uploadSkill_->setCurrentIndex(std::max(0, uploadSkill_->findData(id)));
  // The setText calls emit nothing when the text stays the same, so the guide for the new pick
  // needs this refresh of its own.
  refreshUpload();
}

// selectedTags_ is the record and the chips only show it: each rebuild makes new chips and checks
// those whose tag is in the list. That is why publish empties the list and then calls this to
// uncheck them. Without limits_ there are no tags to offer and the grid stays empty.
void SkillPlazaPage::rebuildUploadTags() {
  if (!uploadTags_) return;
  auto* grid = static_cast<QGridLayout*>(uploadTags_->layout());
  clearPlazaLayout(grid);
  if (!limits_) return;
  int i = 0;
  for (const QString& tag : limits_->tags) {
    auto* chip = plazaChip(tag, QStringLiteral("plaza-upload-tag-") + tag, uploadTags_);
    chip->setChecked(selectedTags_.contains(tag));
    // The chip has already changed its look when clicked arrives, so a refused tag must be
    // unchecked by hand; setChecked does not emit clicked, so this does not come back here. With a
    // maximum of 3 and three tags chosen, a fourth click finds 3 >= 3, is unchecked, and the list
    // stays as it was.
    connect(chip, &QPushButton::clicked, this, [this, chip, tag](bool on) {
      const int max = limits_ ? int(limits_->maxTags) : kDefaultMaxTags;
      if (on && selectedTags_.size() >= max) {
        // A tag past the maximum is not taken.
        chip->setChecked(false);
        return;
      }
      if (on && !selectedTags_.contains(tag)) selectedTags_.append(tag);
      if (!on) selectedTags_.removeAll(tag);
    });
    // Eight chips to a row: the ninth tag has i = 8 and goes to row 1, column 0.
    grid->addWidget(chip, i / 8, i % 8);
    ++i;
  }
  // Column 8 holds no chip and takes the spare width, which keeps the chips together on the left.
  grid->setColumnStretch(8, 1);
}

// Derives the visible state of the form from the members, so code that changes busy_, uploadError_
// or the consent calls it afterwards. submit_ is created after the labels and fields used here, so
// testing that one pointer is enough to know that the others exist.
void SkillPlazaPage::refreshUpload() {
  if (!submit_) return;
  const int nameMax = limits_ ? int(limits_->nameChars) : kDefaultNameChars;
  const int summaryMax = limits_ ? int(limits_->summaryChars) : kDefaultSummaryChars;
  const int maxTags = limits_ ? int(limits_->maxTags) : kDefaultMaxTags;
  const int perDay = limits_ ? int(limits_->uploadPerDay) : kDefaultUploadPerDay;
  // Set again on each refresh, because limits_ may arrive after the field was built. Qt cuts a
  // text that is already longer than the new maximum.
  uploadName_->setMaxLength(nameMax);
  // The counters show UTF-16 units of the untrimmed text, so an emoji may count as two. publish
  // trims first: "abc" with one space after it shows 4 here and is measured as 3 there.
  nameCounter_->setText(QStringLiteral("%1/%2").arg(uploadName_->text().size()).arg(nameMax));
  summaryCounter_->setText(QStringLiteral("%1/%2").arg(uploadSummary_->toPlainText().size()).arg(summaryMax));
  tagLabel_->setText(QStringLiteral("标签（最多 %1 个）").arg(maxTags));
  const auto error = slugFieldError(uploadSlug_->text());
  // One label serves both purposes: an error replaces the guide and its style, and the empty style
  // sheet takes the error look away once the identifier is in order.
  slugGuide_->setText(error ? *error : slugFieldGuide(pickedSkillId_));
  slugGuide_->setStyleSheet(error ? errorTextStyleSheet() : QString());
  uploadNote_->setText(QStringLiteral("整个技能（SKILL.md + 附属文件）一起投稿：单个文件上限 200 KB，整包上限 2 MB，最多 50 个文件。\n"
                                      "每天最多投稿 %1 次，审核通过后才会出现在 skill技能库里。")
                           .arg(perDay));
  setPlazaError(uploadErrorLine_, uploadError_);
  uploadErrorHint_->setVisible(uploadError_.has_value());
  consent_->setEnabled(!busy_ && !noServer_);
  submit_->setEnabled(!busy_ && consentGiven_ && !noServer_);
  submit_->setToolTip(noServer_ ? kNoServerConfigured : QString());
  // The cards are replaced whenever the submission list is rebuilt, so their buttons are looked up
  // by name and not kept as members. The two prefixes must match the object names given in
  // rebuildSubmissions, or the buttons would stay as they are while busy_ changes.
  for (auto* b : findChildren<QPushButton*>()) {
    const QString key = b->objectName();
    if (key.startsWith(u"plaza-mine-update-") || key.startsWith(u"plaza-mine-delete-")) b->setEnabled(!busy_);
  }
}

QWidget* SkillPlazaPage::buildManageTab() {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("plaza-manage"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* w = new QWidget;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 4, 8, 8);
  // The cards get a layout of their own, so clearing it leaves the stretch below alone. It has to
  // be added to the column before rebuildSubmissions runs, which asks it for its parent widget.
  mineList_ = new QVBoxLayout;
  mineList_->setSpacing(8);
  col->addLayout(mineList_);
  col->addStretch(1);
  scroll->setWidget(w);
  rebuildSubmissions();
  return scroll;
}

void SkillPlazaPage::rebuildSubmissions() {
  if (!mineList_) return;
  clearPlazaLayout(mineList_);
  QWidget* host = mineList_->parentWidget();
  if (mySubmissions_.isEmpty()) {
    mineList_->addWidget(plazaMutedLabel(QStringLiteral("你还没有投过稿"), QStringLiteral("plaza-mine-empty"), host));
    return;
  }
  const AppPalette palette = AppPalette::of(host);
  for (const PlazaSkill& s : mySubmissions_) {
    auto* card = new QFrame(host);
    card->setObjectName(QStringLiteral("plaza-mine-") + s.id);
    card->setProperty("pndRole", QStringLiteral("card"));
    card->setAttribute(Qt::WA_StyledBackground);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(12, 10, 12, 10);
    col->setSpacing(4);
    auto* first = new QHBoxLayout;
    // A label that asks for its own width: an elided one beside a stretch
    // would be squeezed to nothing.
    auto* name = plainLabel(s.name, card);
    name->setObjectName(QStringLiteral("plaza-mine-name-") + s.id);
    name->setProperty("pndWeight", QStringLiteral("600"));
    first->addWidget(name);
    auto* badge = plazaTagBadge(statusText(s.status), card, statusColor(s.status).value_or(palette.textTertiary));
    badge->setObjectName(QStringLiteral("plaza-mine-status-") + s.id);
    first->addWidget(badge);
    first->addStretch(1);
    first->addWidget(plazaMutedLabel(QStringLiteral("v%1").arg(s.version), {}, card));
    col->addLayout(first);
    auto* summary = new ClampedLabel(s.summary, 2, card);
    summary->setProperty("pndTone", QStringLiteral("secondary"));
    col->addWidget(summary);
    // The reviewer's note is shown whatever the status is, as long as it has text.
    if (s.reviewNote && !s.reviewNote->isEmpty()) {
      auto* note = plainLabel(QStringLiteral("审核意见：") + *s.reviewNote, card);
      note->setObjectName(QStringLiteral("plaza-mine-note-") + s.id);
      note->setWordWrap(true);
      note->setStyleSheet(errorTextStyleSheet());
      col->addWidget(note);
    }
    auto* last = new QHBoxLayout;
    last->addWidget(plazaMutedLabel(QStringLiteral("下载量 %1 · ").arg(s.downloads) + plazaCardFeedbackText(s), {}, card));
    last->addStretch(1);
    auto* update = new QPushButton(plazaGlyphIcon(u'⇧', palette.textSecondary), QStringLiteral("更新 skill"), card);
    update->setObjectName(QStringLiteral("plaza-mine-update-") + s.id);
    // A card built while an upload is still running starts out disabled; refreshUpload enables its
    // buttons when busy_ falls.
    update->setEnabled(!busy_);
    auto* remove = new QPushButton(plazaGlyphIcon(u'✕', StatusColors::error), QStringLiteral("删除 skill"), card);
    remove->setObjectName(QStringLiteral("plaza-mine-delete-") + s.id);
    remove->setEnabled(!busy_);
    last->addWidget(update);
    last->addWidget(remove);
    col->addLayout(last);
    // The lambdas hold a copy of the submission, and the coroutines take theirs by value, because
    // mySubmissions_ and the card itself may be replaced while the request is under way.
    connect(update, &QPushButton::clicked, this, [this, s] { spawnGuarded(updateSubmission(s, false), QStringLiteral("plaza update")); });
    connect(remove, &QPushButton::clicked, this, [this, s] { spawnGuarded(deleteSubmission(s), QStringLiteral("plaza delete")); });
    mineList_->addWidget(card);
  }
}

// True means that the caller may go on. Without an ensurePhone callback the answer is false, and
// publish and updateSubmission then end without sending. Both pass force only after the server
// itself has asked for a phone.
QCoro::Task<bool> SkillPlazaPage::askPhone(bool force) {
  if (!deps_.ensurePhone) co_return false;
  auto asking = deps_.ensurePhone(force, this);
  co_return co_await std::move(asking);
}

// ---- publishing --------------------------------------------------------------------------------

QCoro::Task<void> SkillPlazaPage::publish(bool retried) {
  // The page can be closed while the coroutine waits, so self is tested after a wait before
  // members are touched. The store gets its own guarded pointer, because it is needed even when
  // the page has gone.
  QPointer<SkillPlazaPage> self(this);
  QPointer<SkillStore> store = deps_.store;
  if (!pickedSkillId_) {
    showNotice(QStringLiteral("先挑一个要投稿的技能"));
    co_return;
  }
  const QString slug = trimmed(uploadSlug_->text());
  if (const auto problem = slugProblem(slug)) {
    showNotice(*problem);
    co_return;
  }
  const QString name = trimmed(uploadName_->text());
  const int max = limits_ ? int(limits_->nameChars) : kDefaultNameChars;
  if (name.isEmpty()) {
    showNotice(QStringLiteral("名称不能空 —— skill技能库里就靠名字找它"));
    co_return;
  }
  if (name.size() > max) {
    showNotice(QStringLiteral("名称最多 %1 个字，现在 %2 个字 —— 短一点再传").arg(max).arg(name.size()));
    co_return;
  }
  const QString summary = trimmed(uploadSummary_->toPlainText());
  if (summary.isEmpty()) {
    showNotice(QStringLiteral("简介不能空 —— skill技能库里别人就靠它决定下不下这个技能"));
    co_return;
  }
  if (selectedTags_.isEmpty()) {
    showNotice(QStringLiteral("至少选一个标签"));
    co_return;
  }
  if (!retried) {
    auto asking = askPhone(false);
    const bool phone = co_await std::move(asking);
    if (!phone || !self) co_return;
  }
  // refreshUpload does not lock the text fields, tags or skill box during an upload. These copies
  // keep what is sent and what recordSync stores tied to the same skill when the user goes on
  // editing.
  const QString folder = *pickedSkillId_;
  const QStringList tags = selectedTags_;
  // From here on the form is locked, and each return that leaves the page alive has to set busy_
  // back to false first.
  busy_ = true;
  uploadError_.reset();
  refreshUpload();
  refreshFrame();
  auto loading = loadUploadFiles(deps_.store.data(), folder);
  const std::optional<UploadFileSet> files = co_await std::move(loading);
  if (!self) co_return;
  std::exception_ptr unexpected;
  if (!files) {
    showNotice(QStringLiteral("本地没有同名 skill 的文件，先在「skill管理」里确认它还在"));
  } else if (const auto problem = uploadFilesProblem(*files)) {
    showNotice(*problem);
  } else {
    // The map is keyed by path, so a path that came twice would be sent once, with the later text.
    QMap<QString, QString> map;
    for (const auto& [path, text] : *files) map.insert(path, text);
    auto sending = attemptPlaza(client_.publish(map, name, slug, summary, tags));
    const PlazaAttempt<PlazaSkill> sent = co_await std::move(sending);
    if (sent.value) {
      // The server has accepted the submission by now, so the local record is written before self
      // is tested. The call uses only locals and works without the page.
      auto writing = recordSync(store, folder, *sent.value);
      co_await std::move(writing);
      if (!self) co_return;
      showNotice(QStringLiteral("已提交，审核通过后就会出现在 skill技能库里"));
      // Only the summary and the tags are emptied after a success; the picked skill, identifier,
      // name and consent stay. A failure clears nothing, which is what the hint under the error
      // line promises.
      uploadSummary_->clear();
      selectedTags_.clear();
      rebuildUploadTags();
      auto reloading = reloadSubmissions();
      co_await std::move(reloading);
      if (!self) co_return;
    } else if (sent.error) {
      if (!self) co_return;
      if (sent.error->needPhone && !retried) {
        // The server asks for a phone even when the profile has one: once,
        // then the submission is sent once more.
        auto asking = askPhone(true);
        const bool bound = co_await std::move(asking);
        if (!self) co_return;
        if (bound) {
          // The inner call shows its own result, so the old error must not be reported after it.
          // It may also return at one of the form checks without touching busy_, which is why the
          // lock is released here again. Since it runs with retried set, a second request for a
          // phone ends as a plain error, and there are at most two sends.
          auto again = publish(true);
          co_await std::move(again);
          if (!self) co_return;
          busy_ = false;
          refreshUpload();
          refreshFrame();
          co_return;
        }
      }
      // The notice is joined by a line in the form that stays until the next attempt resets
      // uploadError_.
      uploadError_ = sent.error->message;
      showNotice(sent.error->message);
    }
    unexpected = sent.unexpected;
  }
  if (!self) co_return;
  busy_ = false;
  refreshUpload();
  refreshFrame();
  // Rethrown last, so that the form is unlocked before the exception leaves the coroutine.
  if (unexpected) std::rethrow_exception(unexpected);
}

// Sends the current local files under the name, summary and tags the submission already has; the
// upload form is not read. Errors are shown as a notice only, because uploadError_ belongs to that
// form.
QCoro::Task<void> SkillPlazaPage::updateSubmission(PlazaSkill entry, bool retried) {
  QPointer<SkillPlazaPage> self(this);
  QPointer<SkillStore> store = deps_.store;
  if (!retried) {
    auto asking = askPhone(false);
    const bool phone = co_await std::move(asking);
    if (!phone || !self) co_return;
  }
  busy_ = true;
  refreshUpload();
  refreshFrame();
  // The identifier is tried as the folder name first. If it is empty or has no files, the folder
  // recorded with this submission's id is looked up, which finds a skill kept locally under
  // another name. recordSync later gets whichever folder was used.
  QString folder = trimmed(entry.slug);
  std::optional<UploadFileSet> files;
  if (!folder.isEmpty()) {
    auto loading = loadUploadFiles(deps_.store.data(), folder);
    files = co_await std::move(loading);
    if (!self) co_return;
  }
  if (!files) {
    auto finding = findFolderBySyncedId(deps_.store.data(), entry.id);
    const std::optional<QString> found = co_await std::move(finding);
    if (!self) co_return;
    if (found && !found->isEmpty()) {
      folder = *found;
      auto loading = loadUploadFiles(deps_.store.data(), folder);
      files = co_await std::move(loading);
      if (!self) co_return;
    }
  }
  std::exception_ptr unexpected;
  if (!files) {
    showNotice(QStringLiteral("本地没有同名 skill —— 先在「skill管理」里把它放回来，再点更新"));
  } else if (const auto problem = uploadFilesProblem(*files)) {
    showNotice(*problem);
  } else {
    QMap<QString, QString> map;
    for (const auto& [path, text] : *files) map.insert(path, text);
    auto sending = attemptPlaza(client_.update(map, entry.name, trimmed(entry.slug), entry.summary, entry.tags));
    const PlazaAttempt<PlazaSkill> sent = co_await std::move(sending);
    if (sent.value) {
      auto writing = recordSync(store, folder, *sent.value);
      co_await std::move(writing);
      if (!self) co_return;
      showNotice(QStringLiteral("已提交最新版，会重新进入审核"));
      auto reloading = reloadSubmissions();
      co_await std::move(reloading);
      if (!self) co_return;
    } else if (sent.error) {
      if (!self) co_return;
      // Set once the second send has run and reported for itself, so the first error is not shown
      // on top of it. If the phone is declined it stays false and the server's message appears.
      bool repeated = false;
      if (sent.error->needPhone && !retried) {
        auto asking = askPhone(true);
        const bool bound = co_await std::move(asking);
        if (!self) co_return;
        if (bound) {
          auto again = updateSubmission(entry, true);
          co_await std::move(again);
          if (!self) co_return;
          repeated = true;
        }
      }
      if (!repeated) showNotice(sent.error->message);
    }
    unexpected = sent.unexpected;
  }
  if (!self) co_return;
  busy_ = false;
  refreshUpload();
  refreshFrame();
  if (unexpected) std::rethrow_exception(unexpected);
}

QCoro::Task<void> SkillPlazaPage::deleteSubmission(PlazaSkill entry) {
  QPointer<SkillPlazaPage> self(this);
  ConfirmRequest ask{QStringLiteral("从 skill技能库移除？"), QStringLiteral("「") + entry.name + QStringLiteral("」会从服务器上删掉，本地那份不受影响。"),
                     QStringLiteral("删除"), QStringLiteral("plaza-confirm-delete")};
  auto asking = askConfirm(std::move(ask), this);
  const bool confirmed = co_await std::move(asking);
  if (!confirmed || !self) co_return;
  auto removing = attemptPlazaVoid(client_.remove(entry.id));
  const PlazaAttempt<std::monostate> removed = co_await std::move(removing);
  if (!self) co_return;
  if (removed.error) {
    showNotice(removed.error->message);
    co_return;
  }
  // Comes before the notice, so an unexpected failure cannot be announced as a removal.
  removed.rethrowUnexpected();
  showNotice(QStringLiteral("已从 skill技能库移除"));
  auto reloading = reloadSubmissions();
  co_await std::move(reloading);
  // The removed skill may still be listed in the browse tabs, so those already started are loaded
  // again. The test of self opens each round and so covers the wait before the loop as well as the
  // one at the end of the previous round.
  for (int i = 0; i < kBrowseTabs; ++i) {
    if (!self) co_return;
    if (!tabs_[i].started) continue;
    auto loading = loadTab(i, false);
    co_await std::move(loading);
  }
}

}  // namespace pnd
