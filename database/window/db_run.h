// Work on the database worker while the user interface goes on: the caller waits in a local event
// loop, and the wait dialog appears when the server takes long.
#pragma once

#include <functional>

namespace kdb {

void RunOnWorkerAndWait(const std::function<void()>& work);

// A "Please wait" box is up (or may come up) while work runs: a message of the worker shown then
// would open behind the box and be blocked by it. Between BeginWait and EndWait messages given to
// ShowWhenNotWaiting are kept and shown, in order, once the last wait has ended and its box is gone.
void BeginWait();
void EndWait();
void ShowWhenNotWaiting(std::function<void()> show);

}  // namespace kdb
