// The record of the current video window's camera that the camera pane keeps and every group reads
// (never owns): a camera change is seen by all groups the moment the pane stores it.
#pragma once

#include <array>
#include <cstdint>

#include "camera_sdk/include/quilmar.h"
#include "outside/pellind/pellind.h"

class SovrakControls;

namespace kcam {

class EngineDevice;
class FieldCorrection;

struct CameraCaps {
  std::int32_t ColorMode = 1, IsCool = 1, IsHeat = 1;
  std::int32_t SupportBps = 0, SupportAF = 0, SupportCG = 0, Precise = 0, SupportNR = 0, SupportCodec = 0;
  bool same_as(const CameraCaps& o) const;
};

struct CameraRecord {
  std::uint32_t kind = 0;                     // kKind*: none, native, network, engine device; 4..6 files and streams
  std::uintptr_t capture = 0;                 // the capture engine's connection
  void* object = nullptr;                     // native: the SDK's camera interface; network: the camera handle
  std::int32_t state = 0;                     // activity bits (kState*), reset at every camera change
  std::uint32_t families = 0;                 // the capture engine's device-family bits (kFam*)
  std::array<std::uint8_t, 1672> net_info{};  // the network camera's device record
  QuilmarModelInfoV2 model{};                 // the native camera's model description
  std::uint32_t device_type = 0, device_type_before = 0;
  std::uint8_t format_type = 1, format_type_before = 1;
  CameraCaps caps, caps_before;
  std::int32_t af_feedback = -1;
  // Kind 3: the engine's device-family properties, and the UVC controls of a video device.
  EngineDevice* device = nullptr;
  SovrakControls* uvc = nullptr;
  // Any camera with a capture handle: the engine's own dark and flat fields.
  FieldCorrection* fields = nullptr;

  IQuilmar* native() const { return kind == 1 ? static_cast<IQuilmar*>(object) : nullptr; }
  // A network camera's handle for the network-camera library's calls.
  HPellind network() const { return kind == 2 ? static_cast<HPellind>(object) : nullptr; }
  bool colour() const { return caps.ColorMode != 0; }
  bool has(std::uint64_t capability) const { return (model.flag & capability) != 0; }
  // A capture-engine device of a family (kind 3 with one of the family bits).
  bool engine(std::uint32_t family) const { return kind == 3 && (families & family) != 0; }
  // A plain UVC device: kind 3 without the fbs, his and sam bits.
  bool plain_uvc() const { return kind == 3 && (families & 0xB) == 0; }
};

}  // namespace kcam
