/*
 * Shows the customer-service QR code in a white box with a caption below it. showCard is the
 * single place that picks what the box shows, and the constructor, the service's changed signal
 * and load() all go through it. The constructor only shows what the service already holds; open()
 * puts the widget into an app dialog and starts load() for it. The service is held weakly, since
 * it can go away while the dialog is up.
 */
#include "service_info/ui/support_qr_dialog.h"
#include "core/error_hooks.h"

#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

constexpr QRgb kQrBoxText = 0xFF4B5563;

class SmallSpinner : public QWidget {
 public:
  explicit SmallSpinner(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(qcolor(AppPalette::of(this).accent), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The arc starts
    // at 90 (twelve o'clock) and runs 270 degrees clockwise to nine o'clock; the one-pixel inset
    // leaves room for half of the two-pixel pen.
    p.drawArc(QRectF(1, 1, 18, 18), 90 * 16, -270 * 16);
  }
};

}  // namespace

SupportQrDialog::SupportQrDialog(SupportQrService& service, QWidget* parent) : QWidget(parent), service_(&service) {
  setObjectName(QStringLiteral("support-qr-dialog"));
  setFixedWidth(260);
  const AppPalette pal = AppPalette::of(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  box_ = new QFrame(this);
  box_->setObjectName(QStringLiteral("support-qr-box"));
  box_->setFixedSize(220, 220);
  // The selector names the box, so the border does not spread to the labels inside; it must match
  // the object name set above.
  box_->setStyleSheet(QStringLiteral("#support-qr-box { border: 1px solid %1; border-radius: %2px; background: %3; }")
                          .arg(cssColor(pal.border))
                          .arg(pal.metrics().radiusLarge)
                          .arg(cssColor(0xFFFFFFFF)));
  auto* inner = new QVBoxLayout(box_);
  inner->setContentsMargins(10, 10, 10, 10);
  image_ = new QLabel(box_);
  image_->setObjectName(QStringLiteral("support-qr-image"));
  image_->setAlignment(Qt::AlignCenter);
  missing_ = new QLabel(QStringLiteral("二维码暂时显示不出来，请稍后再试。"), box_);
  missing_->setObjectName(QStringLiteral("support-qr-missing"));
  missing_->setTextFormat(Qt::PlainText);
  // The box stays white in both modes (a code must be dark on light to
  // scan), so its words are dark whatever the theme's text colour.
  missing_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(kQrBoxText)));
  missing_->setAlignment(Qt::AlignCenter);
  missing_->setWordWrap(true);
  spinner_ = new SmallSpinner(box_);
  inner->addWidget(image_);
  inner->addWidget(missing_);
  inner->addWidget(spinner_, 0, Qt::AlignCenter);
  col->addWidget(box_, 0, Qt::AlignHCenter);
  col->addSpacing(12);
  caption_ = new QLabel(this);
  caption_->setObjectName(QStringLiteral("support-qr-caption"));
  caption_->setTextFormat(Qt::PlainText);
  caption_->setAlignment(Qt::AlignCenter);
  caption_->setWordWrap(true);
  col->addWidget(caption_);
  connect(&service, &SupportQrService::changed, this, [this] {
    if (service_) showCard(service_->current());
  });
  // Comes after all the child widgets exist, because showCard writes to them without a null check.
  showCard(service.current());
}

void SupportQrDialog::showCard(const std::optional<SupportQrCard>& card) {
  caption_->setText(card && !card->caption.isEmpty() ? card->caption : kDefaultSupportCaption);
  QPixmap picture;
  if (card && card->image && !card->image->isEmpty()) picture.loadFromData(*card->image);
  // No card yet means spinner. A card whose picture is absent, empty or undecodable leaves the
  // pixmap null and means missing, so image is chosen only with something to draw.
  boxState_ = !card ? QStringLiteral("spinner") : picture.isNull() ? QStringLiteral("missing") : QStringLiteral("image");
  spinner_->setVisible(boxState_ == QStringLiteral("spinner"));
  missing_->setVisible(boxState_ == QStringLiteral("missing"));
  // Without an account server waiting cannot help: it says so, as every
  // other screen that would ask the server does.
  missing_->setText(service_ && !service_->hasServer() ? QStringLiteral("未配置账号服务器，客服二维码显示不出来。")
                                                       : QStringLiteral("二维码暂时显示不出来，请稍后再试。"));
  image_->setVisible(boxState_ == QStringLiteral("image"));
  // Fits the picture into 200 by 200 without distortion: 400 by 300 becomes 200 by 150, and a
  // smaller picture is enlarged.
  if (!picture.isNull()) image_->setPixmap(picture.scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QCoro::Task<void> SupportQrDialog::load() {
  QPointer<SupportQrDialog> self(this);
  if (!service_) co_return;
  auto loading = service_->load();
  const SupportQrCard card = co_await std::move(loading);
  if (!self || !service_) co_return;
  showCard(service_->current() ? service_->current() : std::optional(card));
}

QCoro::Task<void> SupportQrDialog::open(SupportQrService& service, QWidget* context) {
  // Taken before the coroutine waits: the builder tests it and leaves the QR part out if the
  // service is gone, while the title and the close button still appear.
  QPointer<SupportQrService> svc(&service);
  auto shown = showAppDialogValue(
      [svc](AppDialog& dialog) -> QWidget* {
        auto* content = new QWidget();
        auto* col = new QVBoxLayout(content);
        auto* title = new QLabel(QStringLiteral("联系客服"), content);
        QFont f = title->font();
        f.setPixelSize(17);
        f.setBold(true);
        title->setFont(f);
        col->addWidget(title);
        if (svc) {
          auto* body = new SupportQrDialog(*svc, content);
          col->addWidget(body, 0, Qt::AlignHCenter);
          spawnGuarded(body->load(), QStringLiteral("support qr"));
        }
        auto* close = new QPushButton(QStringLiteral("关闭"), content);
        close->setObjectName(QStringLiteral("support-qr-close"));
        // The dialog is also the connection's context, so the handler is dropped with it and the
        // raw pointer is not used after that.
        QObject::connect(close, &QPushButton::clicked, &dialog, [d = &dialog] { d->close(); });
        auto* actions = new QHBoxLayout();
        actions->addStretch(1);
        actions->addWidget(close);
        col->addLayout(actions);
        return content;
      },
      context);
  co_await std::move(shown);
}

}  // namespace pnd
