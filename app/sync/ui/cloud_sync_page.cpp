/*
 * Draws the cloud sync settings page as a card showing either a read-only summary or an edit form,
 * and the dialog in which old cloud backups are picked for deletion. State lives in members, not
 * in widgets: a handler or coroutine changes fields such as pageStatus_, syncing_ or editing_ and
 * then calls rebuild(), which makes the card's body anew from them. Network work runs in
 * coroutines that hold a QPointer to their widget and test it after a wait, because the page may
 * be closed meanwhile. The dialog's view follows the same pattern and only reports a choice; the
 * page's own coroutine does the deleting.
 */
#include "sync/ui/cloud_sync_page.h"

#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "sync/cloud_sync_run.h"
#include "sync/sync_engine.h"
#include "sync/sync_state_store.h"
#include "sync/webdav_client.h"
#include "writing/manuscript_store.h"
#include "sync/ui/lan_sync_card.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace pnd {

namespace {

const QString kExampleAddress = QStringLiteral("https://dav.jianguoyun.com/dav/");
const QString kTutorialAddress = QStringLiteral("https://help.jianguoyun.com/?p=2064");
// Stands in for a blank remote path both when the form is filled and when it is read back, so
// saving an empty field gives this folder and not an empty path.
const QString kDefaultRemote = QStringLiteral("/Pendraleth/");

// Plain text is forced because these lines carry server errors, file names and account names;
// QLabel's automatic detection would render a value that looks like HTML as markup. A non-empty
// key becomes the object name.
QLabel* textLine(const QString& text, QWidget* parent, const QString& key = {}) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

QPushButton* button(const QString& text, const QString& key, QWidget* parent, bool filled = false) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(key);
  if (filled) b->setProperty("pndRole", QStringLiteral("primary"));
  return b;
}

QString orUnset(const QString& v) { return v.isEmpty() ? QStringLiteral("（没填）") : v; }

}  // namespace

// Sizes below 1024 are given in whole bytes; larger ones are divided by 1024 until they fall below
// it or the units run out, so 2048 TB stays "2048 TB".
QString formatStorageSize(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  static const QStringList units{QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"), QStringLiteral("TB")};
  double v = double(bytes) / 1024;
  // Index 0 is KB because the division above has already been done once: 5242880 bytes enter the
  // loop as 5120, take one more step and leave as 5 with unit 1, MB.
  int unit = 0;
  while (v >= 1024 && unit < units.size() - 1) v /= 1024, ++unit;
  // One decimal is kept only below ten, where it still matters: 1536 bytes read "1.5 KB", while
  // 15872 bytes (15.5) read "16 KB".
  const QString number = v >= 10 ? QString::number(std::llround(v)) : QString::number(v, 'f', 1);
  return number + u' ' + units[unit];
}

// Turns a delete report into the text for the status line, with one line for each outcome that
// occurred. The outcomes are not exclusive: a single clean-up can have deleted some backups,
// emptied others without removing their folder, failed on some and refused the rest.
QString describeCleanResult(const CloudSnapshotDeleteReport& r) {
  if (r.deleted == 0 && r.partial.isEmpty() && r.failed.isEmpty() && r.refused.isEmpty())
    return QStringLiteral("没有删除任何云端备份。");
  QStringList lines;
  if (r.deleted > 0) lines << QStringLiteral("已删除 ") + QString::number(r.deleted) + QStringLiteral(" 份云端备份。");
  if (!r.partial.isEmpty()) {
    QStringList paths;
    // At most two paths are named, and the remainder below is counted from the same two: five
    // emptied folders give two paths and "3 more". Change both numbers together. The reason quoted
    // is the first entry's and stands for all of them.
    for (int i = 0; i < std::min<qsizetype>(2, r.partial.size()); ++i) paths << r.partial[i].first;
    QString line = QString::number(r.partial.size()) +
                   QStringLiteral(" 份的内容已经清空，但目录本身删不掉（这台云端不允许删根目录下的文件夹：") +
                   r.partial.first().second + QStringLiteral("）：") + paths.join(QStringLiteral("、"));
    if (r.partial.size() >= 3) line += QStringLiteral("（还有 ") + QString::number(r.partial.size() - 2) + QStringLiteral(" 份一样）");
    lines << line + QStringLiteral("。空间已经收回来，想彻底清掉这几个空目录，请到坚果云网页版里删。");
  }
  if (!r.failed.isEmpty()) {
    QStringList parts;
    // Unlike the emptied folders above, each failure named here carries its own reason, since one
    // delete can fail for another cause than the next. The cap of two again matches the
    // subtraction below.
    for (int i = 0; i < std::min<qsizetype>(2, r.failed.size()); ++i)
      parts << r.failed[i].first + QStringLiteral("：") + r.failed[i].second;
    QString line = QString::number(r.failed.size()) + QStringLiteral(" 份没删掉：") + parts.join(QStringLiteral("；"));
    if (r.failed.size() >= 3) line += QStringLiteral("（另有 ") + QString::number(r.failed.size() - 2) + QStringLiteral(" 份同样失败）");
    lines << line;
  }
  if (!r.refused.isEmpty()) {
    QString line = r.refused.mid(0, 3).join(QStringLiteral("、"));
    // The number here is the total and not the remainder: five refused names show three of them
    // followed by "5 in all".
    if (r.refused.size() >= 4) line += QStringLiteral(" 等 ") + QString::number(r.refused.size()) + QStringLiteral(" 个");
    lines << line + QStringLiteral(" 不是我们生成的快照，一个都没动。");
  }
  return lines.join(u'\n');
}

// ---------------------------------------------------------------- page

CloudSyncPage::CloudSyncPage(CloudSyncPageDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("cloud-sync-page"));
  setProperty("pndRole", QStringLiteral("page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* column = new QWidget(scroll);
  column->setProperty("pndRole", QStringLiteral("page"));
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(16);
  auto* card = new QWidget(column);
  card->setObjectName(QStringLiteral("cloud-sync-card"));
  card->setProperty("pndRole", QStringLiteral("settings-card"));
  // Kept as a member because rebuild() swaps the body inside this card; the scroll area and the
  // LAN card below it are built once and stay.
  cardLayout_ = new QVBoxLayout(card);
  cardLayout_->setContentsMargins(20, 18, 20, 18);
  col->addWidget(card);
  col->addWidget(new LanSyncCard(deps_.lanShare, deps_.revealFolder, column));
  col->addStretch(1);
  scroll->setWidget(column);

  // An address saved with an account in it (before it was refused) is
  // cleaned now: the password moves to protected storage.
  if (deps_.settings) {
    const WebDavSettings saved = deps_.settings->webDav();
    // A difference between the saved address and its stripped form is the sign that an account is
    // embedded in it; for an ordinary address the two are equal and nothing is stored.
    if (webDavAddressWithoutAccount(saved.serverUrl) != saved.serverUrl) {
      WebDavSettings clean = saved;
      clean.serverUrl = webDavAddressWithoutAccount(saved.serverUrl);
      // A password saved separately wins. The one in the address is used only when there is no
      // other, and must be read from the old address, as the cleaned one no longer has it.
      if (clean.password.isEmpty()) clean.password = passwordInAddress(saved.serverUrl);
      spawnGuarded(deps_.settings->storeWebDav(clean), QStringLiteral("webdav settings"));
    }
  }
  // fillForm() strips the address itself, so the form shows no account even while the store
  // started above is still under way. It must come before rebuild(), which reads the buffers.
  fillForm();
  editing_ = !isWebDavConfigured(current());
  rebuild();
}

// Asked anew on each use instead of being cached, so a rebuild after a save or a clear shows what
// the settings hold at that moment.
WebDavSettings CloudSyncPage::current() const {
  return deps_.settings ? deps_.settings->webDav() : currentWebDavSettings();
}

// Copies the saved settings into the four buffers that the form's line edits write to, dropping
// whatever was typed there before. It runs at construction and when the edit button is pressed,
// and not on each rebuild, which would wipe unsaved typing.
void CloudSyncPage::fillForm() {
  const WebDavSettings s = current();
  url_ = webDavAddressWithoutAccount(s.serverUrl);
  user_ = s.username;
  pass_ = s.password;
  remote_ = s.remotePath.isEmpty() ? kDefaultRemote : s.remotePath;
}

// Makes settings out of the buffers without storing them. `enabled` overrides the usual rule that
// sync is on when both address and user name are filled; the connection test passes true, saving
// passes nothing.
WebDavSettings CloudSyncPage::readForm(std::optional<bool> enabled) const {
  const WebDavSettings saved = current();
  WebDavSettings s;
  // A user name and password typed into the address are never saved or
  // shown with it: the password moves to the password field (and so into
  // protected storage) when that is empty.
  s.serverUrl = webDavAddressWithoutAccount(url_.trimmed());
  s.username = user_.trimmed();
  // The password is the one field not trimmed, since a space at either end may belong to it.
  s.password = pass_.isEmpty() ? passwordInAddress(url_.trimmed()) : pass_;
  s.hasPassword = false;
  s.remotePath = remote_.trimmed().isEmpty() ? kDefaultRemote : remote_.trimmed();
  s.enabled = enabled.value_or(!s.serverUrl.isEmpty() && !s.username.isEmpty());
  // The form has no fields for these three choices, so they are carried over from the saved
  // settings; otherwise each save would reset them.
  s.syncProjects = saved.syncProjects;
  s.syncSkills = saved.syncSkills;
  s.syncConversations = saved.syncConversations;
  return s;
}

// Replaces the card's body with a new one built from the members. The old body is hidden at once
// but deleted later, because this is often called from a click on a button inside it, and deleting
// it here would destroy the sender while its signal is still being handled.
void CloudSyncPage::rebuild() {
  if (body_) {
    body_->hide();
    body_->deleteLater();
  }
  body_ = editing_ ? buildForm() : buildSummary();
  cardLayout_->addWidget(body_);
}

QWidget* CloudSyncPage::buildSummary() {
  auto* w = new QWidget(this);
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  auto* title = textLine(QStringLiteral("云同步配置"), w);
  title->setProperty("pndWeight", QStringLiteral("600"));
  title->setProperty("pndSize", QStringLiteral("16"));
  col->addWidget(title);
  const WebDavSettings s = current();
  for (const auto& [icon, value] : QList<QPair<QString, QString>>{{QStringLiteral("🔗"), webDavAddressWithoutAccount(s.serverUrl)},
                                                                  {QStringLiteral("👤"), s.username},
                                                                  {QStringLiteral("📁"), s.remotePath}}) {
    auto* l = textLine(icon + u' ' + orUnset(value), w);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(l);
  }
  // "Saved" only when protected storage really holds it.
  QString pass;
  // Two facts give four cases. A password in hand is either also in protected storage or lasts for
  // this run only; with none in hand, hasPassword means that one is stored but could not be read,
  // and otherwise none was entered.
  if (!s.password.isEmpty() && s.hasPassword) pass = QStringLiteral("密码已保存（本机安全存储）");
  else if (!s.password.isEmpty()) pass = QStringLiteral("密码只在这次运行里记着（本机安全存储不可用，重启后要重输）");
  else if (s.hasPassword) pass = QStringLiteral("密码没读出来（安全存储不可用）");
  else pass = QStringLiteral("密码（没填）");
  col->addWidget(textLine(QStringLiteral("🔒 ") + pass, w, QStringLiteral("cloud-sync-pass-summary")));

  // A sync and a clean-up exclude each other, and the settings can be neither edited nor cleared
  // while one of them runs. The tutorial button stays usable.
  const bool busy = syncing_ || cleaning_;
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* syncB = button(syncing_ ? QStringLiteral("⟳ 同步中…") : QStringLiteral("⟳ 同步"), QStringLiteral("cloud-sync-sync"), w, true);
  auto* upB = button(QStringLiteral("⇡ 立即上传"), QStringLiteral("cloud-sync-upload"), w);
  auto* downB = button(QStringLiteral("⇣ 立即下载"), QStringLiteral("cloud-sync-download"), w);
  auto* cleanB = button(cleaning_ ? QStringLiteral("清理中…") : QStringLiteral("清理云端备份"), QStringLiteral("cloud-sync-clean-snapshots"), w);
  auto* tutB = button(QStringLiteral("使用教程"), QStringLiteral("cloud-sync-tutorial"), w);
  for (QPushButton* b : {syncB, upB, downB, cleanB}) b->setEnabled(!busy);
  connect(syncB, &QPushButton::clicked, this, [this] { spawnGuarded(runAction(SyncDirection::both), QStringLiteral("cloud sync")); });
  connect(upB, &QPushButton::clicked, this, [this] { spawnGuarded(runAction(SyncDirection::uploadOnly), QStringLiteral("cloud sync")); });
  connect(downB, &QPushButton::clicked, this, [this] { spawnGuarded(runAction(SyncDirection::downloadOnly), QStringLiteral("cloud sync")); });
  connect(cleanB, &QPushButton::clicked, this, [this] { spawnGuarded(cleanCloudBackups(), QStringLiteral("cloud backups")); });
  connect(tutB, &QPushButton::clicked, this, [this] { openSyncTutorial(); });
  for (QPushButton* b : {syncB, upB, downB, cleanB, tutB}) row->addWidget(b);
  if (syncing_) {
    auto* stopB = button(QStringLiteral("停止同步"), QStringLiteral("cloud-sync-stop"), w);
    stopB->setToolTip(QStringLiteral("停在手头这个文件；已经传完的都留着"));
    // The button is changed in place because the run does not end here: syncing_ stays true until
    // runCloudSync() returns to runAction(), which rebuilds the page. Capturing the raw pointer
    // works because the button is itself the sender and so exists whenever this runs.
    connect(stopB, &QPushButton::clicked, this, [stopB] {
      stopB->setEnabled(false);
      stopB->setText(QStringLiteral("正在停止…"));
      stopCloudSync();
    });
    row->addWidget(stopB);
  }
  row->addStretch(1);
  col->addLayout(row);
  auto* note = textLine(QStringLiteral("只同步改过的一边；两边都改则跳过、不覆盖。"), w, QStringLiteral("cloud-sync-incremental-note"));
  note->setProperty("pndTone", QStringLiteral("secondary"));
  col->addWidget(note);
  auto* row2 = new QHBoxLayout;
  auto* editB = button(QStringLiteral("编辑配置"), QStringLiteral("cloud-sync-edit"), w);
  auto* clearB = button(QStringLiteral("清除配置"), QStringLiteral("cloud-sync-clear"), w);
  editB->setEnabled(!busy);
  clearB->setEnabled(!busy);
  connect(editB, &QPushButton::clicked, this, [this] {
    // Must precede rebuild(): a line edit takes its text from the buffer once, when it is made.
    fillForm();
    editing_ = true;
    pageStatus_.clear();
    rebuild();
  });
  connect(clearB, &QPushButton::clicked, this, [this] { spawnGuarded(clearConfig(), QStringLiteral("cloud sync clear")); });
  row2->addWidget(editB);
  row2->addWidget(clearB);
  row2->addStretch(1);
  col->addLayout(row2);
  if (!pageStatus_.isEmpty()) {
    auto* st = textLine(pageStatus_, w, QStringLiteral("cloud-sync-status"));
    st->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Remembered so that the progress callback in runAction() can change this text directly. That
    // callback fires once per step of a run, and rebuilding each time would replace the buttons
    // under the mouse.
    statusLine_ = st;
    col->addWidget(st);
  }
  // Held back during a run because the run is still appending to keptConflicts_; the rebuild at
  // its end brings the links up with the full list.
  if (!syncing_ && !keptConflicts_.isEmpty()) col->addWidget(buildConflictLinks(w));
  return w;
}

// Gives every listed conflict two links whose target is its position in keptConflicts_: "2" opens
// the history of the third one, "keep:2" settles it for this computer's text. The positions hold
// only for the list as it was when the line was built, so whatever changes the list must rebuild
// the page.
QWidget* CloudSyncPage::buildConflictLinks(QWidget* parent) {
  constexpr int kLinked = 5;
  QStringList links;
  for (int i = 0; i < std::min<int>(kLinked, int(keptConflicts_.size())); ++i) {
    const KeptConflict& k = keptConflicts_.at(i);
    // The folder's name and the last part of the path are enough to tell chapters apart at a
    // glance: a root ending in "Novel" with "chapters/03.md" shows as "Novel · 03.md".
    const QString name = QFileInfo(k.root).fileName() + QStringLiteral(" · ") + k.relativePath.section(u'/', -1);
    // The name is escaped because this label is rich text, and a file name may contain "&" or "<".
    // The first arg() fills both places of %1 with the index; the name goes in last, so a percent
    // sign in it is not taken for a place marker.
    links << QStringLiteral("<a href=\"%1\">%2</a>（<a href=\"keep:%1\">用我这一版</a>）").arg(i).arg(name.toHtmlEscaped());
  }
  QString text = QStringLiteral("两边都改过的章，点开看「修改记录」里的两版，或者就用这台电脑上的：") + links.join(QStringLiteral("、"));
  // The number is the total: with eight conflicts, five are linked and the text ends in "8". arg()
  // is applied to this suffix alone, never to the joined text, where a name could hold a "%1" of
  // its own.
  if (keptConflicts_.size() > kLinked) text += QStringLiteral(" 等 %1 章").arg(keptConflicts_.size());
  auto* line = new QLabel(text, parent);
  line->setObjectName(QStringLiteral("cloud-sync-conflict-history"));
  line->setTextFormat(Qt::RichText);
  line->setWordWrap(true);
  line->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  if (!deps_.openChangeHistory) {
    line->setEnabled(false);
    line->setToolTip(QStringLiteral("修改记录还没接上：到那本小说的文件树里，在这一章上点「修改记录」"));
  }
  connect(line, &QLabel::linkActivated, this, [this](const QString& href) {
    bool ok = false;
    if (href.startsWith(QStringLiteral("keep:"))) {
      const int i = href.mid(5).toInt(&ok);
      // An index that is not a number or lies outside the present list is ignored, so a link left
      // from an earlier state of the list does nothing.
      if (!ok || i < 0 || i >= keptConflicts_.size()) return;
      // The entry is taken out before the page is rebuilt, so the settled chapter loses its links
      // and the later ones are renumbered. What keepMyVersion() returns is shown as the status.
      const KeptConflict k = keptConflicts_.takeAt(i);
      pageStatus_ = keepMyVersion(k.root, k.relativePath);
      rebuild();
      return;
    }
    const int i = href.toInt(&ok);
    if (!ok || i < 0 || i >= keptConflicts_.size() || !deps_.openChangeHistory) return;
    const KeptConflict k = keptConflicts_.at(i);
    spawnGuarded(deps_.openChangeHistory(k.root, k.relativePath, this), QStringLiteral("conflict history"));
  });
  return line;
}

QWidget* CloudSyncPage::buildForm() {
  auto* w = new QWidget(this);
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  auto* head = new QHBoxLayout;
  auto* title = textLine(QStringLiteral("云同步配置"), w);
  title->setProperty("pndWeight", QStringLiteral("600"));
  title->setProperty("pndSize", QStringLiteral("16"));
  head->addWidget(title, 1);
  auto* tut = button(QStringLiteral("使用教程"), QStringLiteral("cloud-sync-tutorial"), w);
  connect(tut, &QPushButton::clicked, this, [this] { openSyncTutorial(); });
  head->addWidget(tut);
  col->addLayout(head);
  // Adds a label and a line edit bound to one of the page's buffers. Each keystroke goes straight
  // into the member behind `value`, so the text outlives the widget when a connection test
  // rebuilds the form. The slot copies that pointer and nothing else, as the other names here are
  // gone once buildForm() returns.
  const auto field = [&](const QString& label, const QString& hint, const QString& key, QString* value, bool secret) {
    auto* l = textLine(label, w);
    l->setProperty("pndSize", QStringLiteral("12"));
    l->setProperty("pndTone", QStringLiteral("secondary"));
    col->addWidget(l);
    auto* e = new QLineEdit(*value, w);
    e->setObjectName(key);
    e->setPlaceholderText(hint);
    if (secret) e->setEchoMode(QLineEdit::Password);
    connect(e, &QLineEdit::textChanged, this, [value](const QString& t) { *value = t; });
    col->addWidget(e);
  };
  field(QStringLiteral("WebDAV 地址"), kExampleAddress, QStringLiteral("cloud-sync-url"), &url_, false);
  field(QStringLiteral("用户名"), QStringLiteral("用户名"), QStringLiteral("cloud-sync-user"), &user_, false);
  field(QStringLiteral("密码"), QStringLiteral("密码（坚果云要填「应用密码」，不是登录密码）"), QStringLiteral("cloud-sync-pass"), &pass_, true);
  // The notes about the password speak of what is stored, hence current(), and not of what is
  // being typed into the buffer.
  const WebDavSettings s = current();
  if (!s.password.isEmpty() && s.hasPassword)
    col->addWidget(textLine(QStringLiteral("密码已存在本机，重启后不用重输；清空这栏再保存就会删掉它。"), w, QStringLiteral("cloud-sync-pass-saved")));
  else if (s.password.isEmpty() && s.hasPassword)
    col->addWidget(textLine(QStringLiteral("密码存过，但这次没读出来，请重新输入一次。"), w, QStringLiteral("cloud-sync-pass-missing")));
  field(QStringLiteral("远程路径"), kDefaultRemote, QStringLiteral("cloud-sync-remote"), &remote_, false);
  auto* row = new QHBoxLayout;
  auto* test = button(testing_ ? QStringLiteral("测试中…") : QStringLiteral("测试连接"), QStringLiteral("cloud-sync-test"), w);
  test->setEnabled(!testing_);
  auto* save = button(QStringLiteral("保存配置"), QStringLiteral("cloud-sync-save"), w, true);
  connect(test, &QPushButton::clicked, this, [this] { spawnGuarded(testConnection(), QStringLiteral("cloud sync test")); });
  connect(save, &QPushButton::clicked, this, [this] { saveConfig(); });
  row->addWidget(test);
  row->addWidget(save);
  row->addStretch(1);
  col->addLayout(row);
  if (!formStatus_.isEmpty()) {
    auto* st = textLine(formStatus_, w, QStringLiteral("cloud-sync-form-status"));
    st->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(st);
  }
  auto* hint = textLine(QStringLiteral("坚果云：网页版「账户信息 → 安全选项 → 添加应用密码」，地址填 ") + kExampleAddress +
                            QStringLiteral(" ，用户名填坚果云账号，密码填它生成的应用密码。"),
                        w);
  hint->setProperty("pndTone", QStringLiteral("tertiary"));
  hint->setProperty("pndSize", QStringLiteral("12"));
  col->addWidget(hint);
  return w;
}

// Checks the two required fields, then returns to the summary at once while storing goes on behind
// it. A missing password is accepted here; the summary then says that none is filled in.
void CloudSyncPage::saveConfig() {
  const WebDavSettings s = readForm();
  if (s.serverUrl.isEmpty() || s.username.isEmpty()) {
    formStatus_ = QStringLiteral("地址和用户名都要填：坚果云就填它给的 WebDAV 地址与账号。");
    rebuild();
    return;
  }
  editing_ = false;
  formStatus_.clear();
  pageStatus_ = QStringLiteral("配置已保存。");
  if (!deps_.settings) {
    rebuild();
    return;
  }
  QPointer<CloudSyncPage> self(this);
  // The lambda captures nothing and takes all it needs as parameters. A coroutine copies its
  // parameters into its own frame, whereas captures stay in the closure, which is destroyed when
  // saveConfig() returns, possibly before the store has finished.
  auto store = [](QPointer<CloudSyncPage> self, SettingsService* settings, WebDavSettings s) -> QCoro::Task<void> {
    const bool stored = co_await settings->storeWebDav(s);
    // Without a password there is nothing to say about protected storage, so the plain message set
    // earlier stays.
    if (!self || s.password.isEmpty()) co_return;
    // Said only once protected storage really took the password.
    self->pageStatus_ = stored ? QStringLiteral("配置已保存：密码已存进本机安全存储，重启后不用再输。")
                               : QStringLiteral("配置已保存，但本机安全存储不可用：密码只在这次运行里记着，重启后要重输。");
    // If the form has been opened again meanwhile, it is left alone; a rebuild would replace the
    // field the user is typing in.
    if (!self->editing_) self->rebuild();
  };
  // A QCoro task starts running when it is called, so storeWebDav() has already been entered when
  // the rebuild below reads the settings back.
  spawnGuarded(store(self, deps_.settings, s), QStringLiteral("webdav settings"));
  rebuild();
}

// Tests what is typed in the form and saves none of it. It works in two steps, reaching the server
// and then making the remote folder, so that a wrong account and a folder that cannot be made get
// different messages. A successful test therefore leaves the folder in place on the server.
QCoro::Task<void> CloudSyncPage::testConnection() {
  QPointer<CloudSyncPage> self(this);
  // Set before the rebuild so that the new test button comes up disabled and a second test cannot
  // be started from it.
  testing_ = true;
  formStatus_.clear();
  rebuild();
  QString status;
  // An empty field is named, not tried: the server would only answer that
  // the address or account is wrong.
  const WebDavSettings form = readForm(true);
  if (form.serverUrl.isEmpty() || form.username.isEmpty()) {
    testing_ = false;
    formStatus_ = form.serverUrl.isEmpty()
                      ? QStringLiteral("❌ 还没填「WebDAV 地址」：先填上网盘给的 WebDAV 地址（坚果云是 ") + kExampleAddress +
                            QStringLiteral("），再测。")
                      : QStringLiteral("❌ 还没填「用户名」：填网盘的账号（坚果云就是登录用的邮箱或手机号），再测。");
    rebuild();
    co_return;
  }
  try {
    const WebDavSettings s = form;
    WebDavSyncEngine engine(s);
    // The hook has to see the client before the first request goes out, which is the connection
    // test below.
    if (engine.client() && deps_.prepareClient) deps_.prepareClient(*engine.client());
    const QString root = resolveRemoteRoot(s);
    const bool reachable = co_await engine.testConnection();
    const bool rootReady = reachable ? co_await engine.ensureRemoteRoot() : false;
    // The error is turned into text before the engine is closed, because it is read through the
    // engine's client.
    std::optional<QString> e;
    if (engine.client() && engine.client()->lastError()) e = engine.client()->lastError()->describe();
    engine.close();
    if (!reachable) status = QStringLiteral("❌ 连不上：") + e.value_or(QStringLiteral("地址或账号不对。"));
    else if (rootReady) status = QStringLiteral("✅ 连接成功，远程路径「") + root + QStringLiteral("」已经建好了。");
    else
      status = QStringLiteral("❌ 连上了（地址/账号没问题），但远程路径「") + root + QStringLiteral("」建不出来：") +
               e.value_or(QStringLiteral("原因未知"));
  } catch (const std::exception& ex) {
    status = QStringLiteral("❌ 出错了：") + QString::fromUtf8(ex.what());
  }
  // Up to here the result is kept in a local, so nothing of the page is touched before it is known
  // to exist still.
  if (!self) co_return;
  testing_ = false;
  formStatus_ = status;
  // If the form was saved while the test ran, the summary on show is not rebuilt; the result waits
  // in formStatus_ for the next time the form is built.
  if (editing_) rebuild();
}

// Forgets the account on this computer after asking; no request is sent to the server from here.
QCoro::Task<void> CloudSyncPage::clearConfig() {
  QPointer<CloudSyncPage> self(this);
  ConfirmRequest rq;
  rq.title = QStringLiteral("清除云同步配置？");
  rq.text = QStringLiteral("只清掉这台电脑上记的地址、账号、密码和同步记录，网盘上的文件不动。");
  rq.confirmLabel = QStringLiteral("清除");
  rq.confirmKey = QStringLiteral("cloud-sync-clear-confirm");
  const bool yes = co_await askConfirm(rq, this);
  if (!self || !yes) co_return;
  WebDavSettings defaults;
  defaults.enabled = true;
  if (deps_.settings) deps_.settings->setWebDav(defaults);
  // The buffers are emptied by hand because the form shows them and not the stored settings.
  url_.clear();
  user_.clear();
  pass_.clear();
  remote_ = kDefaultRemote;
  editing_ = true;
  pageStatus_.clear();
  formStatus_ = QStringLiteral("配置已清除（本机记的密码也一起删了，网盘上的文件没动）。");
  rebuild();
  // The stamps of earlier runs go too, so a sync set up afterwards has no old state to compare
  // with.
  if (deps_.stateStore) deps_.stateStore->clear();
}

// Runs one sync in the given direction. The flag, the status and the empty conflict list are set
// before the rebuild, so the summary comes up with its buttons disabled, a stop button, and the
// status label that progress is written into.
QCoro::Task<void> CloudSyncPage::runAction(SyncDirection direction) {
  QPointer<CloudSyncPage> self(this);
  syncing_ = true;
  pageStatus_ = QStringLiteral("正在同步…");
  keptConflicts_.clear();
  rebuild();
  QString status;
  // The running line follows the files done and the file in hand; only the
  // line's text changes, the page is not built again for it.
  const auto progress = [self](int done, int total, QString path) {
    if (!self) return;
    self->pageStatus_ = syncProgressLine(done, total, path);
    if (self->statusLine_) self->statusLine_->setText(self->pageStatus_);
  };
  try {
    const KeptConflicts kept = [self](KeptConflict k) {
      if (self) self->keptConflicts_ << std::move(k);
    };
    // Made before the wait: a temporary inside the awaited expression
    // would be destroyed twice by this compiler.
    auto running = runCloudSync(direction, progress, kept);
    status = co_await std::move(running);
  } catch (const std::exception& e) {
    status = QStringLiteral("失败：") + QString::fromUtf8(e.what());
  }
  if (!self) co_return;
  syncing_ = false;
  pageStatus_ = status;
  if (!editing_) rebuild();
}

namespace {
// A measurement the dialog starts may still wait on the server after the
// dialog and the clean-up that made the cleaner are gone: its frame keeps
// the cleaner (and its client) alive until it ends.
QCoro::Task<CloudSnapshotListing> measureKeepingCleaner(std::shared_ptr<CloudSnapshotCleaner> cleaner,
                                                        QList<CloudSnapshotInfo> snapshots) {
  co_return co_await cleaner->measure(std::move(snapshots));
}
}  // namespace

// Lists the backups, asks which to delete, deletes them and reports. The cleaner is shared between
// this coroutine and the dialog's size measurement. It is closed on each way out once it exists:
// before the early returns taken when the page is gone, and at the end otherwise, after an
// exception as well.
QCoro::Task<void> CloudSyncPage::cleanCloudBackups() {
  QPointer<CloudSyncPage> self(this);
  const WebDavSettings s = current();
  if (!isWebDavConfigured(s)) {
    pageStatus_ = QStringLiteral("地址和用户名都填好之后才能清理云端备份。");
    rebuild();
    co_return;
  }
  auto client = std::make_unique<WebDavClient>(s);
  // Has to happen before the client is moved into the cleaner below, after which this pointer is
  // empty.
  if (deps_.prepareClient) deps_.prepareClient(*client);
  const QString root = resolveRemoteRoot(s);
  auto cleaner = std::make_shared<CloudSnapshotCleaner>(std::move(client), root);
  cleaning_ = true;
  pageStatus_ = QStringLiteral("正在读取云端备份…");
  rebuild();
  QString status;
  try {
    const CloudSnapshotListing listing = co_await cleaner->list();
    if (!self) {
      cleaner->close();
      co_return;
    }
    if (!listing.error.isEmpty()) {
      status = QStringLiteral("读不出云端备份：") + listing.error;
    } else if (listing.snapshots.isEmpty()) {
      status = QStringLiteral("云端还没有备份（每次上传前会自动备份一份，最多保留 10 份）。");
    } else {
      // Nothing runs on the server while the question is open, so the busy state is lifted and the
      // reading message removed. It is set again only if something is to be deleted.
      cleaning_ = false;
      pageStatus_.clear();
      rebuild();
      // The lambda is made and handed over in a statement of its own: g++ 12
      // destroys a temporary closure of a co_await's full expression twice,
      // which let go of the cleaner while the delete still ran on it.
      CloudBackupsView::Measure measure = [cleaner](QList<CloudSnapshotInfo> e) {
        return measureKeepingCleaner(cleaner, std::move(e));
      };
      auto asking = showCloudBackupsDialog(root, listing.snapshots, std::move(measure), this);
      const auto chosen = co_await std::move(asking);
      if (!self) {
        cleaner->close();
        co_return;
      }
      // A cancelled dialog gives no value, a confirmed one a list; no value and an empty list both
      // end in the message that nothing was touched.
      if (chosen && !chosen->isEmpty()) {
        cleaning_ = true;
        pageStatus_ = QStringLiteral("正在删除 ") + QString::number(chosen->size()) + QStringLiteral(" 份云端备份…");
        rebuild();
        const CloudSnapshotDeleteReport report = co_await cleaner->remove(*chosen);
        if (!self) {
          cleaner->close();
          co_return;
        }
        status = describeCleanResult(report) + QStringLiteral("\n当前内容「") + root + QStringLiteral("」和网盘上别的东西都没动。");
      } else {
        status = QStringLiteral("云端备份没动（一共 ") + QString::number(listing.snapshots.size()) + QStringLiteral(" 份）。");
      }
    }
  } catch (const std::exception& e) {
    status = QStringLiteral("清理云端备份出错：") + QString::fromUtf8(e.what());
  }
  cleaner->close();
  if (!self) co_return;
  cleaning_ = false;
  pageStatus_ = status;
  if (!editing_) rebuild();
}

// Does nothing when the page was given no hook for opening addresses; only http and https
// addresses are passed on to it.
void CloudSyncPage::openSyncTutorial() {
  const QUrl url(kTutorialAddress);
  if (url.isValid() && (url.scheme() == QStringLiteral("https") || url.scheme() == QStringLiteral("http")) && deps_.openUrl)
    deps_.openUrl(url);
}

// ---------------------------------------------------------------- dialog

CloudBackupsView::CloudBackupsView(QString rootName, QList<CloudSnapshotInfo> entries, Measure measure, QWidget* parent)
    : QWidget(parent), root_(std::move(rootName)), entries_(std::move(entries)), measure_(std::move(measure)) {
  // All backups start out ticked. The selection is kept by path and not by position or entry, so
  // it survives measureSizes() replacing the whole list.
  for (const auto& e : entries_) selected_.insert(e.path);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

// Walks the entries and not the selection, so the result has the order of the list and carries
// sizes measured since the dialog opened.
QList<CloudSnapshotInfo> CloudBackupsView::selectedEntries() const {
  QList<CloudSnapshotInfo> out;
  for (const auto& e : entries_)
    if (selected_.contains(e.path)) out << e;
  return out;
}

// Builds the whole view again from entries_, selected_ and the measuring state, since a single
// tick changes the button labels as well as the row. As on the page, the old body is hidden now
// and deleted later.
void CloudBackupsView::rebuild() {
  if (body_) {
    body_->hide();
    body_->deleteLater();
  }
  auto* w = new QWidget(this);
  body_ = w;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  auto* title = textLine(QStringLiteral("清理云端备份"), w);
  title->setProperty("pndWeight", QStringLiteral("600"));
  title->setProperty("pndSize", QStringLiteral("16"));
  col->addWidget(title);
  const int n = int(entries_.size());
  int unknown = 0;
  qint64 sum = 0;
  for (const auto& e : entries_) {
    // Entries without a size are counted apart from the sum, so a partial total is never shown as
    // the full one: of four backups with one unknown, the summary gives the sum of three and says
    // that one is missing.
    if (e.size) sum += *e.size;
    else ++unknown;
  }
  QString summary = QStringLiteral("云端有 ") + QString::number(n) +
                    QStringLiteral(" 份历史备份（<远程路径末段名>-备份/<末段名>.bak-<日期>，每次上传前自动生成一份，最多保留 10 份）。");
  if (unknown == n) summary += QStringLiteral(" 占用空间：这台网盘没在目录上给大小（下面只有份数与时间）。");
  else if (unknown > 0)
    summary += QStringLiteral(" 已统计到 ") + formatStorageSize(sum) + QStringLiteral("，还有 ") + QString::number(unknown) + QStringLiteral(" 份没拿到大小。");
  else summary += QStringLiteral(" 共占用 ") + formatStorageSize(sum) + QStringLiteral("。");
  col->addWidget(textLine(summary, w, QStringLiteral("cloud-snapshot-summary")));
  auto* warn = textLine(QStringLiteral("\u26A0\uFE0F 删掉后这些历史版本就找不回来了。当前内容「") + root_ +
                            QStringLiteral("」和网盘上其它东西都不会动，只删下面这些 .bak- 快照目录。"),
                        w, QStringLiteral("cloud-snapshot-warning"));
  warn->setProperty("pndTone", QStringLiteral("alert"));
  col->addWidget(warn);
  for (const auto& e : entries_) {
    QString time = QStringLiteral("时间未知");
    if (e.time) {
      time = e.time->toString(QStringLiteral("yyyy-MM-dd"));
      // The hour and minute are shown only if the backup's name carries them; for a name with just
      // a date they would suggest a precision it does not have.
      if (snapshotHasMinutes(e.name)) time += e.time->toString(QStringLiteral(" HH:mm"));
    }
    const int c = snapshotCounter(e.name);
    // A counter of 1 is the ordinary case and goes unmentioned. A counter of 2 adds "the 2nd of
    // the same minute", or of the same day when the name has no minutes.
    if (c != 1)
      time += (snapshotHasMinutes(e.name) ? QStringLiteral("（同一分钟的第 ") : QStringLiteral("（同一天的第 ")) + QString::number(c) + QStringLiteral(" 份）");
    auto* row = new QCheckBox(time + u'\n' + e.name + QStringLiteral(" · ") + (e.size ? formatStorageSize(*e.size) : QStringLiteral("大小未知")), w);
    row->setObjectName(QStringLiteral("cloud-snapshot-") + e.name);
    row->setChecked(selected_.contains(e.path));
    // Copied out because the loop's entry lives in entries_, which may be replaced before the box
    // is toggled.
    const QString path = e.path;
    connect(row, &QCheckBox::toggled, this, [this, path](bool on) {
      if (on) selected_.insert(path);
      else selected_.remove(path);
      // Queued so that the checkbox finishes its own signal before the rebuild hides it and marks
      // it for deletion. With the view as context, the call is dropped if the view is destroyed
      // first.
      QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
    });
    col->addWidget(row);
  }
  const bool all = selected_.size() == entries_.size();
  auto* tools = new QHBoxLayout;
  auto* toggle = button(all ? QStringLiteral("全不选") : QStringLiteral("全选"), QStringLiteral("cloud-snapshot-toggle-all"), w);
  // `all` is frozen at the value this button was labelled with. That is enough, because each
  // change of the selection queues a rebuild, which makes a new button.
  connect(toggle, &QPushButton::clicked, this, [this, all] {
    selected_.clear();
    if (!all)
      for (const auto& e : entries_) selected_.insert(e.path);
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
  });
  tools->addWidget(toggle);
  // Measuring is offered only while some size is missing, so the button disappears once all are
  // known.
  if (unknown > 0) {
    auto* measure = button(measuring_ ? QStringLiteral("统计中…") : QStringLiteral("统计占用空间"), QStringLiteral("cloud-snapshot-measure"), w);
    measure->setEnabled(!measuring_);
    connect(measure, &QPushButton::clicked, this, [this] { spawnGuarded(measureSizes(), QStringLiteral("cloud backups measure")); });
    tools->addWidget(measure);
  }
  tools->addStretch(1);
  col->addLayout(tools);
  if (!sizeNote_.isEmpty()) col->addWidget(textLine(sizeNote_, w, QStringLiteral("cloud-snapshot-size-note")));
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = button(QStringLiteral("取消"), QStringLiteral("cloud-snapshot-cancel"), w);
  auto* del = button(all ? QStringLiteral("删除全部 ") + QString::number(n) + QStringLiteral(" 份")
                         : QStringLiteral("删除选中的 ") + QString::number(selected_.size()) + QStringLiteral(" 份"),
                     QStringLiteral("cloud-snapshot-delete"), w);
  // Deleting cloud backups cannot be undone: the filled red button.
  del->setProperty("pndRole", QStringLiteral("danger"));
  del->setEnabled(!selected_.isEmpty());
  // The view deletes nothing itself: false means cancel and true means delete what is ticked,
  // which showCloudBackupsDialog() reads from selectedEntries().
  connect(cancel, &QPushButton::clicked, this, [this] { Q_EMIT finished(false); });
  connect(del, &QPushButton::clicked, this, [this] { Q_EMIT finished(true); });
  actions->addWidget(cancel);
  actions->addWidget(del);
  col->addLayout(actions);
  layout_->addWidget(w);
}

// Asks for the missing sizes while the dialog stays open and usable. Ticks changed during the wait
// are kept, as the result replaces the entries and leaves the selection alone.
QCoro::Task<void> CloudBackupsView::measureSizes() {
  if (measuring_) co_return;
  QPointer<CloudBackupsView> self(this);
  measuring_ = true;
  sizeNote_ = QStringLiteral("正在统计占用空间…（可能要一会儿）");
  rebuild();
  try {
    const CloudSnapshotListing listing = co_await measure_(entries_);
    if (!self) co_return;
    entries_ = listing.snapshots;
    // Only the first reason is quoted, after the number of backups that could not be measured;
    // three notes give "3" and the text of the first.
    sizeNote_ = listing.notes.isEmpty() ? QString()
                                        : QStringLiteral("有 ") + QString::number(listing.notes.size()) +
                                              QStringLiteral(" 份没统计出来：") + listing.notes.first();
  } catch (const std::exception& e) {
    if (!self) co_return;
    sizeNote_ = QStringLiteral("统计占用空间失败：") + QString::fromUtf8(e.what());
  }
  // Reached after success and failure alike. After an exception the entries are unchanged, so the
  // rebuild offers the button again for another try.
  measuring_ = false;
  rebuild();
}

QCoro::Task<std::optional<QList<CloudSnapshotInfo>>> showCloudBackupsDialog(QString rootName,
                                                                            QList<CloudSnapshotInfo> entries,
                                                                            CloudBackupsView::Measure measure,
                                                                            QWidget* context) {
  // The dialog's own answer says only yes or no; the list travels beside it in this shared object,
  // which the slot fills and the coroutine reads after the wait.
  auto chosen = std::make_shared<QList<CloudSnapshotInfo>>();
  const auto answer = co_await showAppDialogValue(
      [&](AppDialog& dialog) -> QWidget* {
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* v = new CloudBackupsView(rootName, entries, measure, scroll);
        scroll->setWidget(v);
        const int screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry().width() : 800;
        // Leaves 48 pixels of the screen free, within 280 to 520: a width of 1920 gives 520, 360
        // gives 312 and 300 gives 280. Without a primary screen, 800 is assumed, which also gives
        // 520.
        scroll->setFixedWidth(std::clamp(screen - 48, 280, 520));
        // Grows by 56 for each backup up to 560: two entries give 312, and from seven on (592) the
        // cap applies and the list scrolls.
        scroll->setMinimumHeight(std::min(560, 200 + 56 * int(entries.size())));
        QPointer<AppDialog> d(&dialog);
        QObject::connect(v, &CloudBackupsView::finished, scroll, [d, v, chosen](bool remove) {
          if (!d) return;
          // The choice is taken before the dialog and its view go away.
          *chosen = v->selectedEntries();
          // Closing with a value is what marks the choice as confirmed; closing without one leads
          // to the empty result below, although the ticked entries were copied in both cases.
          if (remove) d->close(QVariant(true));
          else d->close();
        });
        return scroll;
      },
      context);
  if (!answer) co_return std::nullopt;
  co_return *chosen;
}

// Opens the version history of one chapter, named by its novel's folder and its path inside it. A
// path that does not resolve, or a missing file store, ends it silently. The strings are taken by
// value so that they live in the coroutine's frame for as long as the dialog is open.
QCoro::Task<void> openChapterChangeHistory(DocumentService* documents, std::shared_ptr<AtomicFileStore> files,
                                           DocumentTextWrite write, QString root, QString relativePath, QWidget* over) {
  const std::optional<ResolvedDocumentPath> doc = resolveDocumentPath(root, relativePath);
  if (!doc || !files) co_return;
  ProjectDocument document;
  document.filePath = doc->absolute;
  document.title = relativePath.section(u'/', -1);
  VersionHistoryTarget target{root, doc->key, document.title};
  // No page is asked for: a chapter open in the editor takes a version
  // back through the landing, which lands its typing first.
  VersionRestore restore = documentVersionRestore({}, documents, std::move(write), root, document);
  // The conflict is settled for this computer's text from beside the
  // server's version as well as from the page's conflict line.
  restore.keepMine = [root, relativePath] { return keepMyVersion(root, relativePath); };
  // Made in a statement of its own before the wait, for the reason given in runAction(): its
  // arguments are temporaries and moved objects.
  auto opening = openVersionHistoryDialog(std::move(target), VersionHistoryStore(std::move(files)), std::move(restore), over);
  co_await std::move(opening);
}

}  // namespace pnd
