#pragma once
// The "AI 提供商" settings page: the module rail (全部模型 / Pendraleth /
// 公益模型 / 自定义接入) with the global search, and the chosen module.
// Only the custom module is built so far; the other entries and the search
// are shown disabled with a tooltip saying so.
#include <QWidget>

namespace pnd {

class ModelChannels;

class ProviderPage : public QWidget {
  Q_OBJECT
 public:
  // `channels` null (start-up did not build them): the page says so.
  explicit ProviderPage(ModelChannels* channels, QWidget* parent = nullptr);
};

}  // namespace pnd
