/*
 * Ties the live window's command ids to the names of drawn icons in the shell's lookup. It is one
 * flat run of calls that keeps no state here. Several ids share a name, so one drawing can stand
 * for more than one command.
 */
#include "views/live/command_icons.h"

#include "kit/icons.h"
#include "views/live/live_commands.h"
#include "views/live/live_ids.h"

namespace kviews {

void register_live_command_icons() {
  kapp::register_command_icon(livecmd::kRecord, "record");
  kapp::register_command_icon(livecmd::kStartPause, "start-pause");
  kapp::register_command_icon(livecmd::kBroadcast, "broadcast");
  kapp::register_command_icon(live::command::kPlaySlower, "play-slower");
  kapp::register_command_icon(live::command::kPlayFaster, "play-faster");
  kapp::register_command_icon(live::command::kPlayNormal, "play-normal");
  kapp::register_command_icon(live::command::kPlayStep, "play-step");
  kapp::register_command_icon(live::command::kPlayPause, "start-pause");
  // The two watermark move ids share one icon name, as do the two rotate ids and the two engine
  // dialogs below.
  kapp::register_command_icon(live::command::kWatermarkMoveTo, "watermark-move");
  kapp::register_command_icon(live::command::kWatermarkMoveZero, "watermark-move");
  kapp::register_command_icon(live::command::kWatermarkRotateTo, "rotate");
  kapp::register_command_icon(live::command::kWatermarkRotateZero, "rotate");
  kapp::register_command_icon(live::command::kEngineDialog0, "device-properties");
  kapp::register_command_icon(live::command::kEngineDialog1, "device-properties");
}

}  // namespace kviews
