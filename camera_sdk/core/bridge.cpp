/*
 * Demosaics a frame in one stateless call: the cell table is rebuilt on the stack each time, and a
 * format other than 0 or 9 is refused before out is touched.
 */
#include "camera_sdk/core/bridge.h"

#include <cstring>

#include "camera_sdk/kernels/kernels.h"

namespace zorvik {

namespace qk = quilmar::kernels;

HRESULT BridgeProcess(const std::uint8_t* frame, std::uint8_t pixelFormat, std::uint8_t* out, std::uint32_t width,
                      std::uint32_t height) {
  if (pixelFormat != 0 && pixelFormat != 9) return E_NOTIMPL;
  std::uint8_t cells[16];
  qk::MakeBayerCellTable(cells, true);
  qk::DemosaicM0Bgr8(qk::kRGGB, cells, static_cast<int>(width), static_cast<int>(height), frame, out, 8, 3, 0);
  return S_OK;
}

}  // namespace zorvik
