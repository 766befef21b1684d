#include "analysis/install.h"

namespace kanalysis {

void install_analysis_tools() {}

}  // namespace kanalysis
