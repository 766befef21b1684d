/*
 * Ties the insert-image command's id to the icon name "db-insert".
 */
#include "database/window/command_icons.h"

#include "database/window/db_window_ids.h"
#include "kit/icons.h"

namespace kdb {

void register_command_icons() { kapp::register_command_icon(kCmdDbInsertImage, "db-insert"); }

}  // namespace kdb
