// The simulated CCD models (VXB202, VXC303).
#include "platform/usb/simcam_model.h"

namespace kusb::sim {

std::unique_ptr<ModelSim> make_ccd_sim(std::uint16_t) { return nullptr; }

}  // namespace kusb::sim
