#pragma once

// The pieces the account page is built of: its hand-drawn row icons, the row
// of a label, value, hint and action, the titled section card and the tinted
// notice box.

#include <QRgb>
#include <QString>
#include <QWidget>
#include <optional>

class QFrame;
class QPushButton;

namespace pnd {

class SettingsSectionCard;

namespace account_page_parts {

enum class RowIcon { person, badge, calendar, phone, lock, login, support, ticket, megaphone, trophy, personPlus,
                     personMinus, sliders, windows, android, iphone, mac, desktop, globe, other, info, warning };

// The icon of a row by its label (the sliders when none is known), and of a
// login device by its platform.
RowIcon iconOfLabel(const QString& label);
RowIcon iconOfDevice(const QString& platform);

// Outlined glyphs drawn by hand, in the secondary text colour (or `tint`).
class IconView : public QWidget {
 public:
  IconView(RowIcon icon, QWidget* parent, std::optional<QRgb> tint = std::nullopt);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  RowIcon icon_;
  std::optional<QRgb> tint_;
};

QPushButton* button(const QString& text, const QString& key, QWidget* parent, bool filled = false);
QString errorCss(double size = 12);

struct RowContent {
  RowContent(QString l, QWidget* v = nullptr, QString h = {}, QWidget* a = nullptr, std::optional<RowIcon> i = {},
             QString k = {})
      : label(std::move(l)), value(v), hint(std::move(h)), action(a), icon(i), key(std::move(k)) {}
  QString label;
  QWidget* value;  // built by the caller
  QString hint;
  QWidget* action;
  std::optional<RowIcon> icon;
  QString key;
};

QWidget* row(const RowContent& content, QWidget* parent);
QWidget* valueLabel(const QString& text, bool muted = false);
// A titled card of rows; `aside` sits at the right of the title.
SettingsSectionCard* section(const QString& title, const QString& key, QWidget* parent, QWidget* aside = nullptr);
// A tinted notice box.
QFrame* noticeBox(const QString& key, QRgb tint, double bgAlpha, double borderAlpha, QWidget* parent);
// The wait before the page asks an offline server again: 5, 15, then 30 s.
int defaultRetryDelay(int retry);

inline constexpr QRgb kAmber = 0xFFD97706;

}  // namespace account_page_parts
}  // namespace pnd
