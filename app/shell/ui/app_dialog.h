#pragma once

// Every modal dialog of the application opens through showAppDialog: a
// barrier over the whole window with the dialog box in its middle. The box
// is the wallpaper host: while a wallpaper is set it shows the picture,
// veiled by the surface at the glass level, clipped to the box's rounded
// shape, under the dialog's content; otherwise the solid surface.
//
// The two small questions every screen asks are here too: one line of text
// (askText) and a confirmation with a cancel and a filled confirm button
// (askConfirm).

#include <QCoro/QCoroTask>
#include <QCoro/QCoroSignal>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QVariant>
#include <QWidget>

class QDialog;
class QLabel;
#include <functional>
#include <optional>

namespace pnd {

class SettingsService;

// The picture scaled to cover the widget, under a veil of the surface at
// alpha 1 − glass; the solid surface where the picture cannot be loaded.
class WallpaperLayer : public QWidget {
  Q_OBJECT
 public:
  explicit WallpaperLayer(QWidget* parent = nullptr);
  void setWallpaper(const QString& path, double glass);
  void setCornerRadius(double radius) { radius_ = radius; update(); }
  bool hasPicture() const { return !picture_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString path_;
  double glass_ = 0;
  double radius_ = 0;
  QPixmap picture_;
};

class AppDialog : public QWidget {
  Q_OBJECT
 public:
  AppDialog(QWidget* window, bool barrierDismissible);
  // The dialog box (the wallpaper host); the content goes into it.
  QWidget* box() const { return box_; }
  void setContent(QWidget* content);
  // A content that asked for a size of its own (a large review) gets it,
  // as far as the window allows.
  void setPreferredContentSize(QSize size);
  // Closes with a value (none: dismissed).
  void close(std::optional<QVariant> value = std::nullopt);
  bool barrierDismissible() const { return dismissible_; }

  // Reads the wallpaper from the settings (none: no wallpaper).
  static void setSettings(SettingsService* settings);

 Q_SIGNALS:
  void closed(std::optional<QVariant> value);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* e) override;

 private:
  void place();
  QWidget* box_;
  WallpaperLayer* wallpaper_;
  bool dismissible_;
  bool done_ = false;
  QSize preferred_;
};

// A dialog's content of a fixed width that scrolls only when the window
// leaves it too little height. Its hint is the content's height at that
// width, asked again whenever the content's layout changes, so the dialog
// grows for a note that gains a line and scrolls on a low screen instead of
// squeezing it.
class DialogScrollArea : public QScrollArea {
 public:
  explicit DialogScrollArea(QWidget* content, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Carries a dialog's answer to its opener; it outlives the dialog, so a
// dialog that goes with its window still answers (as dismissed).
class DialogAnswer : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void answered(std::optional<QVariant> value);
};

// Opens a dialog over the window of `context` and completes with the value
// it was closed with; none when dismissed (barrier tap or Escape, unless
// barrierDismissible is false).
QCoro::Task<std::optional<QVariant>> showAppDialogValue(std::function<QWidget*(AppDialog&)> builder,
                                                        QWidget* context, bool barrierDismissible = true);

template <typename T>
QCoro::Task<std::optional<T>> showAppDialog(std::function<QWidget*(AppDialog&)> builder, QWidget* context,
                                            bool barrierDismissible = true) {
  auto task = showAppDialogValue(std::move(builder), context, barrierDismissible);
  const std::optional<QVariant> v = co_await task;
  if (!v || !v->canConvert<T>()) co_return std::nullopt;
  co_return v->value<T>();
}

// A dialog made as a QDialog, shown as every other one: inside the dialog
// host over the window of `context`, never as a window of its own with the
// window manager's frame. Its window title, when it has one, heads the box.
// Its accept, reject and done close the host (which takes the dialog with
// it, so an opener reads the dialog's outcome in its finished handler); a
// tap beside it does nothing, Escape is the dialog's own reject.
void openInDialogHost(QDialog* dialog, QWidget* context);

// What the one-line question shows. Keys: <keyPrefix>-dialog, -field, -ok
// and -cancel, unless fieldKey or okKey name their own.
struct TextPrompt {
  QString title;
  QString prefill{};
  QString label{};     // above the field; empty: none
  int maxLength = 0;   // 0: no limit
  QString keyPrefix = QStringLiteral("text-prompt");
  QString placeholder{};        // shown in the empty field; empty: none
  bool trimmedAnswer = false;   // the answer trimmed, and an empty one counts as none
  QString fieldKey{};           // empty: <keyPrefix>-field
  QString okKey{};              // empty: <keyPrefix>-ok
  int minimumWidth = 360;       // of the field
};
// The typed text (as typed, unless trimmedAnswer); none when cancelled.
QCoro::Task<std::optional<QString>> askText(TextPrompt prompt, QWidget* context);

// A name asked for ("保存为文档", a conversation's title, a link): trimmed,
// empty counts as none; keys "name-input-dialog", "name-input-field",
// "name-input-confirm", "name-input-cancel".
TextPrompt namePrompt(QString title, QString prefill = {}, QString placeholder = {});

// A yes-or-cancel question: the confirm button carries `confirmKey`, the
// cancel button `cancelKey` (default "confirm-cancel"), the dialog
// `dialogKey` (default `confirmKey` + "-dialog").
struct ConfirmRequest {
  QString title;
  QString text;
  QString confirmLabel;
  QString confirmKey;
  QString cancelKey{};
  QString cancelLabel = QStringLiteral("取消");
  QString dialogKey{};
  // How the text is shown; unset: as plain text.
  std::function<QLabel*(const QString& text, QWidget* parent)> body{};
  // Whether a tap on the barrier or Escape dismisses it (as a cancel).
  bool dismissible = true;
};
// True only when the confirm button was pressed.
QCoro::Task<bool> askConfirm(ConfirmRequest request, QWidget* context);

}  // namespace pnd
