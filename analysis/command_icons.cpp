#include "analysis/command_icons.h"

#include "analysis/analysis_commands.h"
#include "app/shell/icons.h"

namespace kanalysis {

void register_command_icons() {
  kapp::register_command_icon(cmd::kSurfacePlot, "surface-plot");
  kapp::register_command_icon(cmd::kColorComposite, "color-composite");
  kapp::register_command_icon(cmd::kEditDyeList, "dye-list");
}

}  // namespace kanalysis
