/*
 * Ties the command ids of the surface plot, colour composite, dye list and counting tools to their
 * icons by name. It is one flat run of registrations with no state of its own; the ids come from
 * the two id headers, so another command needs an id there and a line here.
 */
#include "analysis/command_icons.h"

#include "analysis/analysis_commands.h"
#include "analysis/count/count_ids.h"
#include "kit/icons.h"

namespace kanalysis {

void register_command_icons() {
  kapp::register_command_icon(cmd::kSurfacePlot, "surface-plot");
  kapp::register_command_icon(cmd::kColorComposite, "color-composite");
  kapp::register_command_icon(cmd::kEditDyeList, "dye-list");
  kapp::register_command_icon(count_ids::kCountWatershed, "count-watershed");
  kapp::register_command_icon(count_ids::kCountOtsuDark, "count-dark");
  kapp::register_command_icon(count_ids::kCountOtsuBright, "count-bright");
  kapp::register_command_icon(count_ids::kCountRgbHistogram, "count-rgb");
  kapp::register_command_icon(count_ids::kCountHsvHistogram, "count-hsv");
  kapp::register_command_icon(count_ids::kCountColorCube, "count-cube");
  kapp::register_command_icon(count_ids::kCountResult, "count-result");
  kapp::register_command_icon(count_ids::kManualCount, "count-manual");
  kapp::register_command_icon(count_ids::kCountSplit, "count-split");
}

}  // namespace kanalysis
