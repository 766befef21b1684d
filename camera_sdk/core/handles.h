// The camera handles the exported functions handed out. A handle is live from its open to its close;
// a function given one that is not (closed already, never opened) answers E_INVALIDARG instead of
// using freed memory. Each exported call holds a lease on its handle for as long as it runs, and a
// close waits for the other threads' leases before the camera is freed.
#pragma once

#include "camera_sdk/include/quilmar.h"

namespace zorvik {

HQuilmar register_handle(HQuilmar h);  // h, now live; null stays null
bool retire_handle(HQuilmar h);        // true when h was live; it no longer is and takes no new lease
// Returns once no thread but this one holds a lease on h (h retired first, so none can be taken).
void wait_unleased(HQuilmar h);

// Holds h for one exported call; false when h is not live.
class HandleLease {
 public:
  explicit HandleLease(HQuilmar h);
  ~HandleLease();
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
  explicit operator bool() const { return held_; }

 private:
  HQuilmar h_;
  bool held_;
};

}  // namespace zorvik
