// What the raw Sony CMOS models (VXD404, VXD404V2, VXJ909) share: FPGA register tables, the start-up
// poll of the sensor-side logic, the frame read, the model defaults of the pipeline and of the built-in
// preset, and the camera-object glue over each device class.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "camera_sdk/core/models/model_impl.h"
#include "camera_sdk/core/models/sony.h"
#include "camera_sdk/core/quilmar_impl.h"
#include "camera_sdk/pipeline/plhlper_model.h"
#include "platform/usb/protocol_raw.h"

namespace zorvik::raw {

// FPGA writes of a table; the address 0xFFFF pauses for value ms; a failed write ends the table.
HRESULT WriteFpgaTable(CUsb& d, const kusb::proto::RegPair* table, std::size_t n);

// How the start-up poll paces its reads of the identification register.
enum class Poll { After30, Before100, Before100After30 };

// Open, identity steps, bSystemInit 1, 0, 1, then poll register 0xFFFF for ident until 2000 ms have
// passed. 1 when the device had started already, 0 when it is ready (the caller marks it), else the
// failure (the device is closed again, so that the next attempt starts afresh).
HRESULT StartDevice(CSony& d, std::uint16_t ident, Poll poll);

// Reads one frame of pixels x (2 in a deep format) bytes plus the trailer. A still (live false) with
// twice set reads the frame a second time into the same buffer and keeps that one.
int GrabFrame(CUsb& d, PLHlperBase& pl, FramePacket* packet, std::uint64_t pixels, std::uint32_t trailer,
              std::uint32_t block, std::uint32_t maxBytes, kbase::Event* stop, bool live, bool twice);

using zorvik::FramePixels;

struct Defaults {
  std::uint16_t speed;
  const int32_t* initWb;  // null: stays zero
  const int32_t* defaultWb;
  const double* matrix;  // null: stays zero
  std::uint16_t gainMin, gainMax, gainDef;
  std::uint32_t expoMin, expoMax, expoDef;
  bool clampAe;    // lower the auto-exposure limits to the model's maximum
  int blackLevel;  // -1: leave it
};
// The model's pipeline defaults, then the stored settings (InitDefaultsTail).
void InitDefaults(PLHlperBase& pl, const Defaults& d);

// Camera-level fields of the built-in preset.
void FillPreset(PLHlperBase& pl, void* record, std::uint8_t speed, std::uint8_t fan);

// Black level by the deep formats the model offers: 3 (8-bit) up to 768 (16-bit).
int DefaultBlackLevel(std::uint64_t flags);

// The camera object of a raw model and its factory.
template <class C>
using Impl = ModelImpl<C>;
template <class I>
inline IQuilmar* Create(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                        const QuilmarModelInfoV2* model) {
  return CreateModel<I>(id, registryBase, tempTint, autoExpo, model);
}

// Round down / up to a multiple of m (m > 0), also for negative values.
inline LONG FloorTo(LONG v, LONG m) { return v >= 0 ? v / m * m : -((-v + m - 1) / m * m); }
inline LONG CeilTo(LONG v, LONG m) { return -FloorTo(-v, m); }

// Widens [lo, hi) to at least min within [0, full): to the high side when there is more room there.
void Widen(LONG& lo, LONG& hi, LONG min, LONG full);

// A camera window: left and right aligned to xStep, top and bottom to yStep (outwards); at the full
// resolution an empty rectangle becomes the whole sensor and a small one is widened to the minimum.
struct WindowRule {
  LONG xStep, yStep;
  LONG width, height;        // the full resolution
  LONG minWidth, minHeight;  // there
};
RECT AlignWindow(const RECT& in, const WindowRule& rule, bool fullResolution);
// The rectangle to program: an empty one means the whole row of the resolution.
RECT WindowOrRow(const RECT& in, const ResolutionEntry& row);

// The common head of the speed operation: records the speed and answers whether the model must write
// its line length (false when the hook took it or nothing changed).
template <class C>
bool TakeSpeed(C& d, std::uint16_t s, bool force) {
  if (d.SetSpeedHook(s, force)) {
    if (!d.systemInitialised_) d.speed = s;
    return false;
  }
  if (!force && s == d.speed) return false;
  d.speed = s;
  return true;
}

}  // namespace zorvik::raw
