#pragma once

// The three views of the notice centre: the dot on the title bar's bell,
// the start-up announcements "公告" over the workspace, and the dialog
// "通知中心". Each rebuilds whenever the centre changes.

#include "service_info/notice_center.h"
#include "service_info/ui/notice_controls.h"

#include "shell/ui/startup_gate_host.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QImage>
#include <QWidget>
#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace pnd {

// The colour of a level: the palette's alert, #DD5B00 or the accent.
QRgb noticeLevelColor(NoticeLevel level, const AppPalette& palette);

// A body cut to two lines at `width` with an ellipsis; `overflow` says
// whether it needed more.
QString twoLineBody(const QString& body, const QFont& font, int width, bool* overflow);

// What the notice screens need beyond the centre: "点此检查更新" on a screen.
struct NoticeScreenActions {
  std::function<void(QWidget* screen)> runUpdateCheck;  // empty: the button is disabled
};

class NoticeCenterDialog : public QWidget {
  Q_OBJECT
 public:
  // `windowHeight`: of the window it opens over, which sets its height.
  NoticeCenterDialog(NoticeCenterService* centre, NoticeScreenActions actions, std::function<void()> close,
                     QWidget* parent = nullptr, int windowHeight = 640);
  void rebuild();
  static int contentHeightFor(int windowHeight);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildItem(const ClientNotice& n, QWidget* parent);
  void toggle(const QString& id);

  QPointer<NoticeCenterService> centre_;
  NoticeScreenActions actions_;
  std::function<void()> close_;
  QSet<QString> expanded_;
  QVBoxLayout* column_ = nullptr;
  QWidget* body_ = nullptr;
  int scrollValue_ = 0;
  int windowHeight_ = 640;
};

// Opens "通知中心" over the window of `context`; a click outside closes it.
QCoro::Task<void> showNoticeCenterDialog(NoticeCenterService* centre, NoticeScreenActions actions, QWidget* context);

// The card's size in a given space.
struct StartupCardSize {
  int margin = 20;
  int maxHeight = 0;
  int maxWidth = 600;
  bool compact = false;
};
StartupCardSize startupCardSize(int availableHeight);

class StartupNoticesDialog : public QWidget {
  Q_OBJECT
 public:
  StartupNoticesDialog(NoticeCenterService* centre, NoticeScreenActions actions, QWidget* parent = nullptr);
  static constexpr int kEntranceMs = 180;
  static constexpr double kBackdropSigma = 8.0;

  void dismiss(bool markLatest);
  QWidget* card() const { return card_; }
  // The entrance played once when the card first shows: 0 before, 1 done.
  double entranceProgress() const;
  const QVariantAnimation* entrance() const { return entrance_; }
  // The workspace beneath, blurred, as it was when the overlay showed.
  const QImage& backdrop() const { return backdrop_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void rebuild();
  void place();
  void startEntrance();
  void applyEntrance();
  void takeBackdrop();

  QPointer<NoticeCenterService> centre_;
  NoticeScreenActions actions_;
  QSet<QString> expanded_;
  QWidget* card_ = nullptr;
  bool closed_ = false;
  QVariantAnimation* entrance_ = nullptr;
  int placedY_ = 0;
  QImage backdrop_;
  bool grabbingBackdrop_ = false;
};

// Priority 90: due while the overlay was not closed in this run and the
// centre holds an important notice.
StartupGate startupNoticesGate(NoticeCenterService* centre, NoticeScreenActions actions);

// The red dot at the bell's top-right corner while notices are unread,
// pulsing while new ones came in since the bell was last opened.
class NoticeBellDot : public QWidget {
  Q_OBJECT
 public:
  NoticeBellDot(NoticeCenterService* centre, QWidget* bell);

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sync();
  QPointer<NoticeCenterService> centre_;
  PulseSource* source_;
  PulseIndicator* pulse_;
};

}  // namespace pnd
