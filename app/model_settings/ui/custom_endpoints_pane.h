#pragma once
// The custom module of the provider page: the writer's own endpoints with
// their health, test, edit, delete and "use this one", and the add button.
// It changes settings only through EndpointSettings and shows health from
// the provider health registry; it rebuilds when either notifies.
#include "core/endpoint_config.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace pnd {

class EndpointSettings;
class ProviderHealthRegistry;

class CustomEndpointsPane : public QWidget {
  Q_OBJECT
 public:
  CustomEndpointsPane(EndpointSettings& endpoints, ProviderHealthRegistry& health, QWidget* parent = nullptr);

  // Opens the editor; a saved new endpoint is added and made active, an
  // edited one updated; either is then probed read-only.
  QCoro::Task<void> openEndpointEditor(std::optional<EndpointConfig> endpoint);
  // Asks first; only the dialog's "删除" removes the endpoint, its key and
  // its health entry.
  QCoro::Task<void> deleteEndpoint(EndpointConfig endpoint);
  int rebuildCount() const { return rebuilds_; }

 private:
  void rebuild();
  QWidget* card(const EndpointConfig& endpoint, bool inUse, QWidget* parent);
  // The live chat test; a pass is remembered with its round trip for the
  // card's success line.
  QCoro::Task<void> runChatTest(EndpointConfig endpoint);

  EndpointSettings& endpoints_;
  QPointer<ProviderHealthRegistry> health_;
  QVBoxLayout* list_ = nullptr;
  QPointer<QWidget> body_;
  int rebuilds_ = 0;
  QHash<QString, qint64> roundTrips_;
};

}  // namespace pnd
