// Knobs and state of the simulated image-processor cameras that tests read or set (under the camera's
// lock, through Camera::with_model).
#pragma once

#include <cstdint>
#include <map>

#include "platform/usb/simcam_model.h"

namespace kusb::sim {

struct IspSimState {
  std::uint16_t id = 0;                              // answered at 0xFFFF
  std::uint16_t version = 0;                         // answered at 0xFEFF
  std::uint16_t temperature = 0;                     // raw sensor value read at 0x121E / 0x121F
  double sumScale = 1.0;                             // the statistics block's sums, scaled (a miscalibrated camera)
  std::map<std::uint16_t, std::uint16_t> panasonic;  // 16-bit registers of the Panasonic bus
};

// The state of an image-processor model; null for the other models.
IspSimState* isp_state(ModelSim& model);

}  // namespace kusb::sim
