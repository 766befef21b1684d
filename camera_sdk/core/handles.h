// The camera handles the exported functions handed out. A handle is live from its open to its close;
// a function given one that is not (closed already, never opened) answers E_INVALIDARG instead of
// using freed memory.
#pragma once

#include "camera_sdk/include/quilmar.h"

namespace zorvik {

HQuilmar register_handle(HQuilmar h);  // h, now live; null stays null
bool handle_live(HQuilmar h);
bool retire_handle(HQuilmar h);  // true when h was live; it no longer is

}  // namespace zorvik
