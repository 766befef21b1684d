// Work on the database worker while the user interface goes on: the caller waits in a local event
// loop, and the wait dialog appears when the server takes long.
#pragma once

#include <functional>

namespace kdb {

void RunOnWorkerAndWait(const std::function<void()>& work);

}  // namespace kdb
