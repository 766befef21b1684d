// The simulated image-processor models (VXA101, VXA101V2, VXE505, VXF606, VXG707, VXK110, VXK111).
#include "platform/usb/simcam_model.h"

namespace kusb::sim {

std::unique_ptr<ModelSim> make_isp_sim(std::uint16_t) { return nullptr; }

}  // namespace kusb::sim
