#pragma once
// A class whose loading is a coroutine, for the build check's own test.
#include <QCoro/QCoroTask>
namespace sample {
class Loader {
 public:
  void start();
  QCoro::Task<void> load();
  QCoro::Task<int> count();
  int size() const;
};
}  // namespace sample
