#pragma once

// The maker's official chat groups ("官方交流群"): the list from the server
// and the join flow that opens a group's join page in the browser after the
// writer agreed.

#include "service_info/community_api_client.h"
#include "service_info/community_groups.h"
#include "service_info/service_helpers.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;
class QDialog;

namespace pnd {

class CommunityGroupsPanel : public QWidget {
  Q_OBJECT

 public:
  // Opens an address in the external browser; true when it was handed on.
  using UrlOpener = ExternalUrlOpener;

  // Starts loading at once. Without an opener the platform's URL opener is
  // used.
  explicit CommunityGroupsPanel(CommunityApiConfig config, QWidget* parent = nullptr, UrlOpener opener = {});
  ~CommunityGroupsPanel() override;

  // Reloads the list; never fails.
  QCoro::Task<void> load();
  // The join flow of one group: checks the link, asks, opens the browser.
  QCoro::Task<void> joinGroup(CommunityGroup group);

  // A small dialog with the text and "知道了" (element key "community-notice").
  void showMessage(const QString& text);

  bool isLoading() const { return loading_; }
  const std::optional<QString>& error() const { return error_; }

 private:
  // Asks "加入群聊" naming the host; true only for "确定".
  QCoro::Task<bool> confirmJoin(QString host);
  void rebuild();
  void fillState(QVBoxLayout* layout);
  QWidget* groupRow(const CommunityGroup& group);
  QWidget* messageRow(const QString& title, const QString& detail);

  CommunityApiConfig config_;
  UrlOpener opener_;
  std::shared_ptr<CommunityApiClient> client_;
  QVBoxLayout* content_ = nullptr;
  QWidget* stateBox_ = nullptr;

  bool loading_ = true;
  std::optional<QString> error_;
  std::optional<CommunityGroups> groups_;
  bool fullExpanded_ = false;
};

}  // namespace pnd
