// The simulated raw CMOS models (VXD404, VXD404V2, VXJ909).
#include "platform/usb/simcam_model.h"

namespace kusb::sim {

std::unique_ptr<ModelSim> make_raw_sim(std::uint16_t) { return nullptr; }

}  // namespace kusb::sim
