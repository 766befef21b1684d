#include "views/live/command_icons.h"

#include "app/shell/icons.h"
#include "views/live/live_commands.h"

namespace kviews {

void register_live_command_icons() {
  kapp::register_command_icon(livecmd::kRecord, "record");
  kapp::register_command_icon(livecmd::kStartPause, "start-pause");
  kapp::register_command_icon(livecmd::kBroadcast, "broadcast");
}

}  // namespace kviews
