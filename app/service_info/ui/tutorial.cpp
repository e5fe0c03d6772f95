/*
 * Opens a tutorial address in the browser and tells the user when that is not possible.
 * openTutorial checks the link, asks for consent when wanted, then calls the opener;
 * showTutorialChoice first gets an edition from askTutorialEdition and passes the matching link
 * on. A wait may outlast the screen, so a QPointer to it is tested before the screen is used
 * again.
 */
#include "service_info/ui/tutorial.h"

#include "core/text.h"
#include "service_info/about_build_values.h"
#include "service_info/ui/service_dialogs.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace pnd {

namespace {

QCoro::Task<void> showTutorialNotice(QWidget* screen, QString text) {
  // The one button has an empty value, so there is no answer to read afterwards.
  auto shown = askInAppDialog(screen, QStringLiteral("tutorial-notice"), QString(), text,
                              {{QStringLiteral("知道了"), QStringLiteral("tutorial-notice-ok"), QString(), true}});
  co_await std::move(shown);
}

}  // namespace

TutorialLinks TutorialLinks::builtIn() {
  return {QString::fromUtf8(build::kWindowsTutorialUrl), QString::fromUtf8(build::kAndroidTutorialUrl)};
}

QCoro::Task<void> openTutorial(QWidget* screen, QString title, bool confirm, std::optional<QString> link,
                               ExternalUrlOpener opener) {
  const QPointer<QWidget> guard(screen);
  // Only a missing link falls back to the built-in one; a link given as an empty or blank string
  // stays empty and leads to the not-ready notice.
  const QString address = trimmed(link.value_or(TutorialLinks::builtIn().windows));
  if (address.isEmpty()) {
    auto notice = showTutorialNotice(screen, QStringLiteral("使用教程还没做好，做好后会在这里打开") + title);
    co_await std::move(notice);
    co_return;
  }
  // Strict parsing rejects malformed text instead of repairing it. An address without a scheme,
  // such as guide/start, parses as relative and is refused too.
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) {
    auto notice = showTutorialNotice(screen, QStringLiteral("教程链接不对，请稍后再试"));
    co_await std::move(notice);
    co_return;
  }
  if (confirm) {
    auto asking = askInAppDialog(
        screen, QStringLiteral("tutorial-open-confirm"), QStringLiteral("打开") + title,
        QStringLiteral("将在浏览器中打开") + title + QStringLiteral("，确定继续？"),
        {{QStringLiteral("取消"), QStringLiteral("tutorial-open-cancel"), QString()},
         {QStringLiteral("确定"), QStringLiteral("tutorial-open-confirm-yes"), QStringLiteral("yes"), true}});
    const std::optional<QString> answer = co_await std::move(asking);
    // A dismissed dialog gives no answer, which also differs from yes, so it counts as a refusal.
    if (answer != QStringLiteral("yes") || !guard) co_return;
  }
  bool opened = false;
  try {
    opened = opener ? opener(url) : openInExternalBrowser(url);
  } catch (...) {
    // An opener that throws counts as one that did not open, so the user still gets the address to
    // visit by hand.
    opened = false;
  }
  if (opened || !guard) co_return;
  auto notice = showTutorialNotice(guard, QStringLiteral("没能打开浏览器，请手动访问：") + address);
  co_await std::move(notice);
}

QCoro::Task<std::optional<TutorialEdition>> askTutorialEdition(QWidget* screen) {
  auto asking = askInAppDialog(screen, QStringLiteral("tutorial-choice"), QStringLiteral("打开使用教程"),
                               QStringLiteral("将在浏览器中打开使用教程，请选择要打开哪一版："),
                               // Only the edition of this program: the desktop
                               // guide, named without another system's name.
                               {{QStringLiteral("取消"), QStringLiteral("tutorial-choice-cancel"), QString()},
                                {QStringLiteral("电脑版"), QStringLiteral("about-tutorial-windows"),
                                 QStringLiteral("windows")}});
  const std::optional<QString> answer = co_await std::move(asking);
  if (answer == QStringLiteral("windows")) co_return TutorialEdition::windows;
  if (answer == QStringLiteral("android")) co_return TutorialEdition::android;
  co_return std::nullopt;
}

QCoro::Task<void> showTutorialChoice(QWidget* screen, TutorialLinks links, ExternalUrlOpener opener) {
  const QPointer<QWidget> guard(screen);
  auto asking = askTutorialEdition(screen);
  const std::optional<TutorialEdition> edition = co_await std::move(asking);
  if (!edition || !guard) co_return;
  // The links go in as set values, so an empty one gives the not-ready notice rather than the
  // built-in default.
  auto opening = *edition == TutorialEdition::windows
                     ? openTutorial(guard, kDefaultTutorialTitle, false, links.windows, opener)
                     : openTutorial(guard, QStringLiteral("使用教程"), false, links.android, opener);
  co_await std::move(opening);
}

}  // namespace pnd
