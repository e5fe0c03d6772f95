#pragma once

// The tutorial opener shared by the title bar, the account centre and the
// About page, and the About page's choice between the two tutorials.

#include "service_info/service_info_enums.h"
#include "service_info/service_helpers.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace pnd {

struct TutorialLinks {
  QString windows;  // the online document; the default link of openTutorial
  QString android;  // the guide page on the maker's website
  // The links this build was made with (empty when it has none).
  static TutorialLinks builtIn();
};

inline const QString kDefaultTutorialTitle = QStringLiteral("飞书文档");

// Opens a tutorial in the browser: an empty link says the tutorial is not
// ready, a link that is no absolute address says so; with `confirm` the
// writer agrees first. A browser that does not open gives the link to copy
// (while `screen` is still shown). Never fails. `link` none: the built-in
// Windows tutorial; `opener` empty: openInExternalBrowser.
QCoro::Task<void> openTutorial(QWidget* screen, QString title = kDefaultTutorialTitle, bool confirm = true,
                               std::optional<QString> link = std::nullopt, ExternalUrlOpener opener = {});

// "打开使用教程": asks which tutorial to open; none when cancelled.
QCoro::Task<std::optional<TutorialEdition>> askTutorialEdition(QWidget* screen);

// The About page's entry: asks, then opens the chosen tutorial without a
// second question.
QCoro::Task<void> showTutorialChoice(QWidget* screen, TutorialLinks links = TutorialLinks::builtIn(),
                                     ExternalUrlOpener opener = {});

}  // namespace pnd
