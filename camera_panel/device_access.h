// The two back ends of capture-engine devices as the groups reach them: the engine's numbered
// properties of the device families (and its own flip and grey), and the UVC control layer of a
// plain video device. The pane makes both for the current camera; tests give their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "outside/corvane/corvane.h"
#include "outside/sovrak/sovrak.h"

namespace kcam {

class EngineDevice {
 public:
  virtual ~EngineDevice() = default;
  // family: kFamFbs, kFamHis or kFamSam. Results below 0 are failures.
  virtual int get(std::uint32_t family, int number, std::int32_t* value) = 0;
  virtual int put(std::uint32_t family, int number, std::int32_t value) = 0;
  virtual int range(std::uint32_t family, int number, std::int32_t* min, std::int32_t* max, std::int32_t* def) = 0;
  virtual int get_flip() = 0;  // bit 0 horizontal, bit 1 vertical
  virtual int put_flip(int value, int mask) = 0;
  virtual int get_chrome() = 0;  // non-zero: grey
  virtual int put_chrome(int grey) = 0;
  // The engine's negative picture of the connection (non-zero: on).
  virtual int get_negative() { return 0; }
  virtual int put_negative(int /*on*/) { return -1; }
  // The sam family's live histogram (256 bins per channel, 1 or 3 channels) to callback on an
  // engine thread; a null callback stops it.
  using HistogramCallback = void (*)(const std::uint32_t* bins, int channels, void* context);
  virtual int histogram(HistogramCallback /*callback*/, void* /*context*/) { return -1; }
};

// The capture engine's own dark and flat fields of a connection (every device it opens). Results
// below 0 are failures; kFieldNotFitting when a file does not fit the device.
class FieldCorrection {
 public:
  virtual ~FieldCorrection() = default;
  virtual int is_dfc() = 0;   // non-zero: correction on
  virtual int has_dfc() = 0;  // non-zero: a reference exists
  virtual int dfc_enable(int on) = 0;
  virtual int dfc_capture(int count) = 0;
  virtual int dfc_import(const char16_t* path) = 0;
  virtual int dfc_export(const char16_t* path) = 0;
  virtual int ffc_import(const char16_t* path) = 0;
  virtual int ffc_export(const char16_t* path) = 0;
};
inline constexpr int kFieldNotFitting = static_cast<int>(0x80070057u);

// The capture engine's device of a connection.
std::unique_ptr<EngineDevice> make_engine_device(std::uintptr_t capture);
// The UVC controls of a connection's video device; null when it has none (not a video device, or
// the node cannot be opened).
std::unique_ptr<SovrakControls> make_uvc_controls(std::uintptr_t capture);

// The engine's field corrections of a connection; null without one.
std::unique_ptr<FieldCorrection> make_field_correction(std::uintptr_t capture);

// What the pane uses to make them (tests replace these).
struct DeviceFactories {
  std::function<std::unique_ptr<EngineDevice>(std::uintptr_t)> engine = make_engine_device;
  std::function<std::unique_ptr<FieldCorrection>(std::uintptr_t)> fields = make_field_correction;
  // The engine's live stacking hook of a connection (all null removes it).
  std::function<int(std::uintptr_t, CorvaneStackHook, void*, CorvaneStackSink*)> stack_hook =
      [](std::uintptr_t capture, CorvaneStackHook hook, void* context, CorvaneStackSink* sink) {
        return corvane_livestack(reinterpret_cast<HCorvane>(capture), hook, context, sink);
      };
  std::function<std::unique_ptr<SovrakControls>(std::uintptr_t)> uvc = make_uvc_controls;
};
DeviceFactories& device_factories();

}  // namespace kcam
