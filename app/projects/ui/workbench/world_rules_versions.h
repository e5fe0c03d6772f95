#pragma once
// The "修改记录" of the world rules document, as the workspace offers it
// from the draft strip: one row per kept version, newest first, and a
// "回到这一版" beside each that answers the version's id. The dialog only
// chooses; the workspace puts the version back.
#include "projects/store/version_history_store.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

namespace pnd {

class AppDialog;

class WorldRulesVersionsView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kListWidth = 460;
  static constexpr int kListHeight = 320;
  WorldRulesVersionsView(const QList<DocumentVersion>& versions, AppDialog* dialog, QWidget* parent = nullptr);
};

// The row's two lines: "summary（N 字）" and the local time with milliseconds.
QString worldRulesVersionTitle(const DocumentVersion& version);
QString worldRulesVersionTime(const DocumentVersion& version);

// Over the window of `context`; the chosen version's id, none when closed
// ("关闭", a tap outside, Escape).
QCoro::Task<std::optional<QString>> chooseWorldRulesVersion(QList<DocumentVersion> versions, QWidget* context);

}  // namespace pnd
