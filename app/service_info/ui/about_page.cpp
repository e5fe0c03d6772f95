/*
 * Builds the about page as a single scrolling column of cards and connects their buttons to
 * dialogs, web addresses and actions supplied by the host. The constructor takes over the
 * dependencies and runs build(), which lays the cards out from top to bottom and keeps pointers to
 * the filing block, the support card and the notice bar for later use. Most rows are described as
 * an Entry and turned into widgets by entryRow(); an entry without an action becomes a disabled
 * button whose tooltip gives the reason. Feedback and report forms pass through watchForm(), which
 * hands their closing sentence to showNotice().
 */
#include "service_info/ui/about_page.h"

#include "core/error_hooks.h"
#include "core/ui/crash_logs_dialog.h"
#include "core/ui/diagnostics_dialog.h"
#include "core/version.h"
#include "service_info/about_build_values.h"
#include "service_info/ui/community_groups_panel.h"
#include "service_info/ui/feedback_form.h"
#include "shell/ui/app_dialog.h"
#include "service_info/ui/filing_info_block.h"
#include "shell/ui/glyph_tile.h"
#include "service_info/ui/support_contact_card.h"
#include "shell/ui/controls.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <tuple>

namespace pnd {

namespace {

// Shown in two places, the version line under the title and the update-check row, so both read the
// same constant.
const QString kVersion = QString::fromLatin1(kAppVersion);

// The fixed texts of a row. The key ends up as the button's object name, so it has to be unique on
// the page for the button to be found by name.
struct EntrySpec {
  Glyph glyph;
  QString title;
  QString explanation;
  QString button;
  QString key;
};

// An entry whose part is not built yet: disabled, and the tooltip says why.
void markNotThereYet(QPushButton* button, const QString& why) {
  // The button must already have a parent, because the last step below writes to the parent widget
  // without a check.
  button->setEnabled(false);
  // The theme greys only the label; faded as a whole the button reads as
  // unavailable in the light palettes too.
  auto* fade = new QGraphicsOpacityEffect(button);
  fade->setOpacity(0.5);
  // The button takes ownership of the effect, so nothing here has to delete it.
  button->setGraphicsEffect(fade);
  button->setToolTip(why);
  // The row carries the same reason, so it also appears with the pointer over the title or the
  // explanation, whose own tooltips are empty and pass the request up to the row.
  button->parentWidget()->setToolTip(why);
}

// A row's texts together with what its button does. The reason is read just when the action is
// empty, so entries whose action is built into the page leave it out.
struct Entry {
  Entry(EntrySpec s, std::function<void()> a, QString why = {})
      : spec(std::move(s)), action(std::move(a)), unavailable(std::move(why)) {}
  EntrySpec spec;
  std::function<void()> action;  // empty: the part is not there yet
  QString unavailable;           // the tooltip then
};

// One entry: the icon, the title over its explanation, and the action
// button on the right (the element key is the button's).
QWidget* entryRow(const Entry& entry, QWidget* parent) {
  const EntrySpec& e = entry.spec;
  auto* row = new QWidget(parent);
  // The row's name is derived from the button's: the key about-feedback gives the row
  // about-feedback-row, while the button keeps about-feedback.
  row->setObjectName(e.key + QStringLiteral("-row"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 6, 0, 6);
  h->setSpacing(12);
  h->addWidget(new GlyphTile(e.glyph, 32, row), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = plainLabel(e.title, row);
  title->setProperty("pndSize", QStringLiteral("14"));
  title->setProperty("pndWeight", QStringLiteral("600"));
  auto* explanation = plainLabel(e.explanation, row);
  // Long explanations wrap onto more lines instead of widening the row, as the page has no
  // horizontal scroll bar to reach the rest.
  explanation->setWordWrap(true);
  explanation->setProperty("pndSize", QStringLiteral("12"));
  explanation->setProperty("pndTone", QStringLiteral("tertiary"));
  texts->addWidget(title);
  texts->addWidget(explanation);
  // The stretch of 1 gives the texts the spare width, which pushes the button to the right edge.
  h->addLayout(texts, 1);
  auto* button = new QPushButton(e.button, row);
  button->setObjectName(e.key);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumWidth(72);
  h->addWidget(button, 0, Qt::AlignVCenter);
  // The connection stores its own copy of the action, so the Entry may be a temporary that is gone
  // once the row is built. With the button as context, the connection ends when the button does.
  if (entry.action) QObject::connect(button, &QPushButton::clicked, button, entry.action);
  else markNotThereYet(button, entry.unavailable);
  return row;
}

// Appends one row per entry in list order, so the order of the braces in build() is the order on
// screen.
void addEntries(SettingsSectionCard* card, const QList<Entry>& entries) {
  for (const Entry& e : entries) card->body()->addWidget(entryRow(e, card));
}

QLabel* noteText(const QString& text, const QString& key, QWidget* parent) {
  auto* l = plainLabel(text, parent);
  l->setObjectName(key);
  l->setWordWrap(true);
  l->setProperty("pndSize", QStringLiteral("12"));
  l->setProperty("pndTone", QStringLiteral("secondary"));
  return l;
}

const QString kLicenceText = QStringLiteral(
    "Pendraleth 的软件本身归其运营方所有，你可以在自己的电脑上安装、使用它来写作。"
    "你用它写下的小说、设定、笔记与对话都保存在你自己的文件夹里，版权归你本人；"
    "除非你主动同步、导出或提交反馈，它们不会离开这台电脑。");

// A hand-written list that nothing derives from the build: adding, dropping or relicensing a
// library means editing this text too.
const QString kThirdPartyText = QStringLiteral(
    "本软件使用了下列开源组件，各自遵循其许可证：Qt 6（LGPL-3.0）、QCoro（MIT）、nlohmann/json（MIT）、"
    "QtKeychain（BSD-3-Clause）、libqrencode（LGPL-2.1）、libsodium（ISC）、libzip（BSD-3-Clause）、"
    "MD4C（MIT）、yaml-cpp（MIT）、Gumbo（Apache-2.0）、文泉驿微米黑字体（Apache-2.0 / GPL-3.0）。"
    "各组件的许可证全文随其软件包一同安装。");

}  // namespace

// Both functions supply the default member values of AboutPageDeps, so a host can replace either
// one before it creates the page. UTF-8 decoding keeps Chinese text intact.
QString builtInIcpFilingSite() { return QString::fromUtf8(build::kIcpFilingSiteUrl); }
QString builtInOperatingBusiness() { return QString::fromUtf8(build::kOperatingBusiness); }

AboutPage::AboutPage(AboutPageDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("about-page"));
  setProperty("pndRole", QStringLiteral("page"));
  // Without this attribute a QWidget subclass does not paint the background that a style sheet
  // gives it.
  setAttribute(Qt::WA_StyledBackground);
  // Comes last because build() reads deps_ and looks up nothing that is set afterwards.
  build();
}

// Meant to run once per page: a widget holds one layout, and a second run would also overwrite the
// pointers kept for the filing block, the support card and the notice bar.
void AboutPage::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("about-scroll"));
  // The content follows the width of the viewport, so labels wrap; with the horizontal bar
  // switched off, wider content would be cut off.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  // The scroll area takes ownership of the content here. Qt wants the content's layout set before
  // this call, so the column is created first.
  scroll->setWidget(content);
  outer->addWidget(scroll);

  // 1. The product and its version.
  {
    auto* title = plainLabel(QStringLiteral("Pendraleth"), content);
    title->setObjectName(QStringLiteral("about-title"));
    title->setProperty("pndSize", QStringLiteral("24"));
    title->setProperty("pndWeight", QStringLiteral("600"));
    auto* version = plainLabel(QStringLiteral("版本 ") + kVersion, content);
    version->setObjectName(QStringLiteral("about-version"));
    version->setProperty("pndSize", QStringLiteral("13"));
    version->setProperty("pndTone", QStringLiteral("secondary"));
    auto* head = new QVBoxLayout;
    head->setSpacing(4);
    head->addWidget(title);
    head->addWidget(version);
    column->addLayout(head);
  }
  // 2. The official chat groups.
  {
    auto* card = new SettingsSectionCard(QStringLiteral("☺"), QStringLiteral("官方交流群"),
                                         QStringLiteral("about-community-card"), content);
    // The opener is passed on as it is, possibly empty; the panel then falls back to the external
    // browser by itself.
    card->body()->addWidget(new CommunityGroupsPanel(deps_.community, card, deps_.openUrl));
    column->addWidget(card);
  }
  // A host-supplied action run on this page; empty while the host has none.
  auto onPage = [this](const std::function<void(QWidget*)>& f) -> std::function<void()> {
    // An empty function has to stay empty. Wrapped in the lambda below it would count as an
    // action, the button would be enabled, and a click would throw std::bad_function_call.
    if (!f) return {};
    // The capture copies the function, since the reference parameter is gone by the time the
    // button is clicked.
    return [this, f] { f(this); };
  };
  // 3. Resources.
  {
    auto* card = new SettingsSectionCard(QStringLiteral("✦"), QStringLiteral("资源"),
                                         QStringLiteral("about-resources-card"), content);
    addEntries(card, {{{Glyph::tutorial, QStringLiteral("使用教程"),
                        QStringLiteral("遇到问题先看这里：电脑版的图文教程"), QStringLiteral("打开"),
                        QStringLiteral("about-tutorial")},
                       [this] { openTutorialChoice(); }},
                      {{Glyph::note, QStringLiteral("意见反馈"), QStringLiteral("有问题或建议，直接告诉我们"),
                        QStringLiteral("反馈"), QStringLiteral("about-feedback")},
                       [this] { openFeedback(); }},
                      {{Glyph::shield, QStringLiteral("投诉与举报"), QStringLiteral("违法违规内容、侵权与其它需要处理的问题"),
                        QStringLiteral("举报"), QStringLiteral("about-report")},
                       [this] { openReport(); }}});
    // The customer-service row shows only while the maker offers the
    // contact; a faint line sets it off from the rows above.
    const Entry support{{Glyph::community, QStringLiteral("联系客服"), QStringLiteral("扫码加客服微信，有问题直接找我们"),
                         QStringLiteral("查看"), QStringLiteral("about-support")},
                        onPage(deps_.openSupportQr),
                        QStringLiteral("这一版还不能打开客服二维码")};
    // The factory lambda holds its own copy of the entry, a local of this block, so it works
    // whenever the card calls it. The parent is chosen by the card at that moment.
    supportCard_ = new SupportContactCard(
        deps_.support, [support](QWidget* parent) { return entryRow(support, parent); }, new FaintDivider, card);
    card->body()->addWidget(supportCard_);
    column->addWidget(card);
  }
  // 4. Help and maintenance.
  {
    auto* card = new SettingsSectionCard(QStringLiteral("⚙"), QStringLiteral("帮助与维护"),
                                         QStringLiteral("about-maintenance-card"), content);
    // The middle line is put together from the version: with 1.2.0 it would end in （当前 v1.2.0）.
    // Only the update check depends on the host here; the other two rows open dialogs of this
    // page.
    addEntries(card, {{{Glyph::refresh, QStringLiteral("检查更新"),
                        QStringLiteral("看看有没有新版本（当前 v") + kVersion + QStringLiteral("）"),
                        QStringLiteral("检查"), QStringLiteral("about-check-update")},
                       onPage(deps_.runUpdateCheck),
                       QStringLiteral("这一版还不能检查更新")},
                      {{Glyph::search, QStringLiteral("查看诊断日志"), QStringLiteral("导出本机运行记录，排查问题用"),
                        QStringLiteral("查看"), QStringLiteral("about-diagnostics")},
                       [this] { openDiagnostics(); }},
                      {{Glyph::error, QStringLiteral("导出崩溃日志"),
                        QStringLiteral("闪退过？把日志发给我们，能帮我们定位问题"), QStringLiteral("导出"),
                        QStringLiteral("about-crash-logs")},
                       [this] { openCrashLogs(); }}});
    column->addWidget(card);
  }
  // 5. Agreements and licences.
  {
    auto* card = new SettingsSectionCard(QStringLiteral("§"), QStringLiteral("版权与许可"),
                                         QStringLiteral("about-legal-card"), content);
    addEntries(card, {{{Glyph::book, QStringLiteral("用户协议"), QStringLiteral("查看当前生效的协议全文"),
                        QStringLiteral("查看"), QStringLiteral("about-agreement")},
                       onPage(deps_.openUserAgreement),
                       QStringLiteral("这一版还不能查看用户协议")},
                      {{Glyph::shield, QStringLiteral("隐私政策"), QStringLiteral("查看当前生效的隐私政策全文"),
                        QStringLiteral("查看"), QStringLiteral("about-privacy")},
                       onPage(deps_.openPrivacyPolicy),
                       QStringLiteral("这一版还不能查看隐私政策")}});
    column->addWidget(card);
    // Each tuple yields one card of plain text. The key names both parts: about-licence gives
    // about-licence-card and about-licence-text. Both tuples must deduce to the same type, four
    // QStrings, for the braced list to compile.
    for (const auto& [icon, title, key, text] :
         {std::tuple{QStringLiteral("©"), QStringLiteral("许可证"), QStringLiteral("about-licence"), kLicenceText},
          std::tuple{QStringLiteral("◇"), QStringLiteral("上游与第三方组件"), QStringLiteral("about-third-party"),
                     kThirdPartyText}}) {
      auto* textCard = new SettingsSectionCard(icon, title, key + QStringLiteral("-card"), content);
      textCard->body()->addWidget(noteText(text, key + QStringLiteral("-text"), textCard));
      column->addWidget(textCard);
    }
  }
  // 6. Filings.
  {
    auto* card = new SettingsSectionCard(QStringLiteral("▦"), QStringLiteral("备案信息"),
                                         QStringLiteral("about-filings-card"), content);
    // The pointer is kept because setFilings() passes later numbers to this same block.
    filings_ = new FilingInfoBlock(deps_.filings, deps_.operatingBusiness, [this] { openIcpFilingSite(); }, card);
    card->body()->addWidget(filings_);
    column->addWidget(card);
  }
  // Takes up the spare height in a tall window, so the cards stay together at the top instead of
  // spreading out.
  column->addStretch(1);
  // A child of the page and not of the scrolled content, so scrolling does not carry the notice
  // away.
  snack_ = new SnackBar(this);
}

// Needs the block made by build(). An empty optional is passed on too, and deps_.filings keeps the
// value the page was created with.
void AboutPage::setFilings(std::optional<Filings> filings) { filings_->setFilings(std::move(filings)); }

// A host's opener replaces the browser call entirely: when it returns false, that result is handed
// back and the browser is not tried as well.
bool AboutPage::openUrl(const QUrl& url) const {
  return deps_.openUrl ? deps_.openUrl(url) : openInExternalBrowser(url);
}

// Returns without waiting for the choice to be made; the task runs on under spawnGuarded.
void AboutPage::openTutorialChoice() {
  spawnGuarded(showTutorialChoice(this, deps_.tutorials, deps_.openUrl), QStringLiteral("about tutorial"));
}

// Shared by both forms. The finished handler is connected before the form opens, so its result
// cannot be missed.
void AboutPage::watchForm(FeedbackFormBase* form) {
  form->setAttribute(Qt::WA_DeleteOnClose);
  // The form is the page's child: when the page goes, so does the form, and
  // no notice is shown on a page that is gone.
  connect(form, &QDialog::finished, this, [this, form](int) {
    // The form still exists here, because delete-on-close defers the deletion to the event loop. A
    // form closed without a result has no text, and then no notice appears.
    if (form->resultText()) showNotice(*form->resultText());
  });
  openInDialogHost(form, this);
}

void AboutPage::openFeedback() { watchForm(new FeedbackForm(deps_.community, deps_.journal, this)); }

void AboutPage::openReport() { watchForm(new ReportForm(deps_.community, deps_.journal, this)); }

// A new dialog for each call, deleted when it closes. Unlike the forms it is not watched, so
// closing it leaves no notice on the page.
void AboutPage::openDiagnostics() {
  auto* dialog = new DiagnosticsDialog(deps_.journal, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  openInDialogHost(dialog, this);
}

void AboutPage::openCrashLogs() {
  auto* dialog = new CrashLogsDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  openInDialogHost(dialog, this);
}

void AboutPage::openIcpFilingSite() {
  // No message in any case: the number is on screen to look up by hand.
  const QUrl url(deps_.icpFilingSite.trimmed(), QUrl::StrictMode);
  // An empty setting parses as invalid, and a host name without a scheme parses as a relative
  // address; both end here quietly.
  if (!url.isValid() || url.isRelative()) return;
  // The opener may be the host's own function and may throw. This runs from a click, and an
  // exception must not travel out through Qt's event handling.
  try {
    openUrl(url);
  } catch (...) {
  }
}

// The text is stored first, so lastNotice() still returns it after the bar has faded, or when
// there is no bar yet.
void AboutPage::showNotice(const QString& text) {
  lastNotice_ = text;
  if (snack_) snack_->show(text);
}

}  // namespace pnd
