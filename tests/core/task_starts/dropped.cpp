// Each start here drops its task.
#include "loader.h"
namespace sample {
void Loader::start() {
  load();
  auto task = count();
  Q_UNUSED(task);
  (void)other->load();
  connect(button, &Button::clicked, this, [this] { load(); });
}
}  // namespace sample
