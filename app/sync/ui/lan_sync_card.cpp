/*
 * Draws the settings card that switches the LAN share on or off, shows its pairing address and
 * starts a packing run. rebuild() discards the whole body and builds a new one from the service's
 * state plus busy_ and message_, so an action changes those fields first and then calls rebuild().
 * The two coroutines hold busy_ while they run, which greys out the switch and the pack button and
 * turns a second call away. They keep QPointers to card and service, because both may be gone once
 * a wait ends.
 */
#include "sync/ui/lan_sync_card.h"

#include "core/crash_log_store.h"
#include "core/error_hooks.h"
#include "shell/qr_code.h"
#include "shell/ui/painters.h"
#include "sync/lan_share_service.h"
#include "sync/lan_sync_prefs.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

// Plain text is forced because some lines carry values such as paths and package names, which a
// label could otherwise read as markup. The key becomes the object name and is left unset when
// empty.
QLabel* line(const QString& text, QWidget* parent, const QString& key = {}) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

}  // namespace

PairingQrCode::PairingQrCode(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
  setObjectName(QStringLiteral("lan-sync-qr"));
  setFixedSize(168, 168);
}

void PairingQrCode::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), 10, 10);
  p.fillPath(box, Qt::white);
  // The text is encoded again at each paint; when that yields nothing, only the white box is
  // drawn.
  const auto matrix = encodeQr(text_);
  if (!matrix) return;
  // A margin of 12 px on each side leaves 168 - 24 = 144 px for the code, and the white rim is the
  // light border a scanner needs.
  p.translate(12, 12);
  QrCodePainter::paintMatrix(p, QSizeF(width() - 24, height() - 24), *matrix);
}

LanSyncCard::LanSyncCard(LanShareService* service, Reveal reveal, QWidget* parent)
    : QWidget(parent), service_(service), reveal_(std::move(reveal)) {
  setObjectName(QStringLiteral("lan-sync-card"));
  setProperty("pndRole", QStringLiteral("settings-card"));
  setAttribute(Qt::WA_StyledBackground);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(20, 18, 20, 18);
  // With the card as context object the connection ends with it. A null service still gives a
  // card, with its controls disabled.
  if (service_) connect(service_, &LanShareService::changed, this, [this] { rebuild(); });
  rebuild();
}

void LanSyncCard::rebuild() {
  // The old body is hidden at once but freed later: rebuild() can run inside the click or toggle
  // signal of a button in that very body, and deleting it directly would destroy the sender in the
  // middle of its signal.
  if (body_) {
    body_->hide();
    body_->deleteLater();
  }
  auto* w = new QWidget(this);
  body_ = w;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  LanShareService* s = service_.data();

  auto* titleRow = new QHBoxLayout;
  auto* icon = line(QStringLiteral("⇄"), w);
  icon->setProperty("pndTone", QStringLiteral("secondary"));
  icon->setFixedWidth(20);
  titleRow->addWidget(icon);
  auto* title = line(QStringLiteral("局域网同步"), w);
  title->setProperty("pndWeight", QStringLiteral("600"));
  title->setProperty("pndSize", QStringLiteral("16"));
  titleRow->addWidget(title, 1);
  auto* toggle = new QCheckBox(QStringLiteral("开启"), w);
  toggle->setObjectName(QStringLiteral("lan-sync-switch"));
  // The state is set before the signal is connected, so building the card never starts
  // setShareEnabled() by itself. It shows the stored preference, which can be on while the share
  // is not running.
  toggle->setChecked(s && s->prefs()->enabled);
  toggle->setEnabled(s && !busy_);
  connect(toggle, &QCheckBox::toggled, this, [this](bool on) {
    spawnGuarded(setShareEnabled(on), QStringLiteral("lan share switch"));
  });
  titleRow->addWidget(toggle);
  col->addLayout(titleRow);

  col->addWidget(line(QStringLiteral("手机与电脑连在同一个路由器下即可互传（手机走 Wi-Fi、电脑插网线都行）"), w));
  // What the share does on this computer: it serves, the phone pulls.
  auto* note = line(QStringLiteral("开启后，手机在同一个网络里用下面这个配对地址访问电脑，就能把电脑上的小说、技能、对话和备忘录拉到手机上（电脑只提供内容，不接收改动）。"
                                   "一次配对长期有效：配对令牌不会变。手机和电脑需连同一个路由器（手机 Wi-Fi、电脑网线都行）；"
                                   "如果电脑开着防火墙（比如 ufw），请放行 TCP 端口 53127–53136。"),
                    w, QStringLiteral("lan-sync-note"));
  note->setProperty("pndRole", QStringLiteral("framed-note"));
  note->setProperty("pndTone", QStringLiteral("secondary"));
  col->addWidget(note);

  if (s && s->running()) {
    auto* panel = new QHBoxLayout;
    panel->setSpacing(16);
    panel->addWidget(new PairingQrCode(s->pairingAddress(), w), 0, Qt::AlignTop);
    auto* info = new QVBoxLayout;
    info->setSpacing(6);
    info->addWidget(line(QStringLiteral("手机扫这个码即可配对"), w));
    // The values can be selected with the mouse, so the address can also be copied by hand.
    const auto row = [&](const QString& label, const QString& value, const QString& key) {
      auto* l = line(label + QStringLiteral("：") + value, w, key);
      l->setTextInteractionFlags(Qt::TextSelectableByMouse);
      info->addWidget(l);
    };
    row(QStringLiteral("配对地址"), s->pairingAddress(), QStringLiteral("lan-sync-address"));
    row(QStringLiteral("共享区"), QDir::toNativeSeparators(s->shareFolder()), QStringLiteral("lan-sync-folder"));
    if (const auto& p = s->cachedPackage())
      info->addWidget(line(QStringLiteral("上次打包：") + p->name + QStringLiteral("（") + formatFileSize(p->bytes) + QStringLiteral("）"),
                           w, QStringLiteral("lan-sync-last-package")));
    info->addStretch(1);
    panel->addLayout(info, 1);
    col->addLayout(panel);
  }

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  auto* share = new QPushButton(busy_ ? QStringLiteral("⏳ 正在打包…") : QStringLiteral("⇪ 把电脑内容共享给手机"), w);
  share->setObjectName(QStringLiteral("lan-sync-share"));
  share->setProperty("pndRole", QStringLiteral("primary"));
  share->setEnabled(s && !busy_);
  connect(share, &QPushButton::clicked, this, [this] { spawnGuarded(packNow(), QStringLiteral("lan share pack")); });
  auto* copy = new QPushButton(QStringLiteral("🔗 复制配对地址"), w);
  copy->setObjectName(QStringLiteral("lan-sync-copy"));
  copy->setEnabled(s != nullptr);
  connect(copy, &QPushButton::clicked, this, [this] { copyAddress(); });
  auto* open = new QPushButton(QStringLiteral("📁 打开共享区"), w);
  open->setObjectName(QStringLiteral("lan-sync-open"));
  open->setEnabled(s != nullptr);
  connect(open, &QPushButton::clicked, this, [this] { openShareFolder(); });
  for (QPushButton* b : {share, copy, open}) buttons->addWidget(b);
  buttons->addStretch(1);
  col->addLayout(buttons);
  auto* hint = line(QStringLiteral("手机发起拉取时，电脑会自动打包最新内容放进共享区，平时无需操作；此按钮可手动立即打包一份。"), w);
  hint->setProperty("pndTone", QStringLiteral("tertiary"));
  hint->setProperty("pndSize", QStringLiteral("12"));
  col->addWidget(hint);
  // The card's own last message hides the service's status text until an action clears or replaces
  // it.
  const QString result = !message_.isEmpty() ? message_ : (s ? s->statusText() : QString());
  if (!result.isEmpty()) {
    auto* r = line(result, w, QStringLiteral("lan-sync-message"));
    r->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(r);
  }
  layout_->addWidget(w);
}

// Stores the preference, then starts or stops the share to match. A call while busy or without a
// service returns without doing anything.
QCoro::Task<void> LanSyncCard::setShareEnabled(bool on) {
  QPointer<LanSyncCard> self(this);
  QPointer<LanShareService> s = service_;
  if (!s || busy_) co_return;
  busy_ = true;
  rebuild();
  try {
    s->prefs()->enabled = on;
    // The choice is saved before the share starts, so a failed save throws before start() is
    // reached.
    co_await s->prefs()->save();
    // The service is tested again because it may have been destroyed during the save.
    if (s && on) {
      co_await s->start();
      if (self && s) {
        message_ = !s->statusText().isEmpty() ? s->statusText()
                                               : QStringLiteral("已开启：手机连同一个路由器，用下面的配对地址访问。");
      }
    } else if (s) {
      s->stop();
      if (self) message_ = QStringLiteral("已关闭：电脑不再对外提供内容。");
    }
  } catch (...) {
    // busy_ has to be released before the exception travels on to the caller, or the controls
    // would stay disabled.
    if (self) {
      busy_ = false;
      rebuild();
    }
    throw;
  }
  if (!self) co_return;
  busy_ = false;
  rebuild();
}

// Builds one package now and reports its file count and size. Without a package the service's
// status text says why, or a general failure line does.
QCoro::Task<void> LanSyncCard::packNow() {
  QPointer<LanSyncCard> self(this);
  QPointer<LanShareService> s = service_;
  if (!s || busy_) co_return;
  busy_ = true;
  message_.clear();
  rebuild();
  std::optional<SharePackageInfo> package;
  try {
    auto packing = s->packOnce();
    package = co_await std::move(packing);
  } catch (...) {
    if (self) {
      busy_ = false;
      rebuild();
    }
    throw;
  }
  // When the card has gone, the packing is already done and only its message is dropped.
  if (!self) co_return;
  if (package)
    message_ = QStringLiteral("已打包 ") + QString::number(package->fileCount) + QStringLiteral(" 个文件（") + formatFileSize(package->bytes) +
               QStringLiteral("），手机现在就能拉走。");
  else
    message_ = s && !s->statusText().isEmpty() ? s->statusText() : QStringLiteral("打包失败。");
  busy_ = false;
  rebuild();
}

void LanSyncCard::copyAddress() {
  if (!service_) return;
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(service_->pairingAddress());
  message_ = QStringLiteral("配对地址已复制。");
  rebuild();
}

void LanSyncCard::openShareFolder() {
  if (!service_) return;
  // Creates the folder when it is missing, so that the file manager has something to open; an
  // existing one is left as it is.
  QDir().mkpath(service_->shareFolder());
  if (reveal_) {
    const QString why = reveal_(service_->shareFolder());
    // An empty answer means the folder was shown, so the card changes only when there is a reason
    // to display.
    if (!why.isEmpty()) {
      message_ = why;
      rebuild();
    }
  }
}

}  // namespace pnd
