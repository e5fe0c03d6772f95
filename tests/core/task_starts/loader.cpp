// Starts that the check accepts: awaited, returned, started through
// spawnGuarded, and plain calls of functions that are not coroutines.
#include "loader.h"
namespace sample {
void Loader::start() {
  spawnGuarded(load(), "load");
  size();
  auto kept = count();
  run(std::move(kept));
  auto waiting = load();
  co_await std::move(waiting);
  connect(button, &Button::clicked, this, [this] { spawnGuarded(load()); });
}
}  // namespace sample
