// Corvane, the capture engine: the calls the shell makes at start-up, for the device scan and at
// shut-down. The live connections, drawing, stills and recording come with the live window.
//
// All calls run on the user-interface thread.
#pragma once

#include <cstdint>

#include "platform/base/settings_store.h"

extern "C" {

// One device of an enumeration ("dsvi"): the array ends with an entry whose id is null.
struct CorvaneDevice {
  char16_t* id;    // device id (a native camera: the camera SDK's id)
  char16_t* name;  // display name
  std::int32_t kind;  // 1 native camera, 2 network camera, 3 video device
};

inline constexpr std::int32_t kCorvaneNative = 1;
inline constexpr std::int32_t kCorvaneNetwork = 2;
inline constexpr std::int32_t kCorvaneVideoDevice = 3;

using CorvaneTriggerCallback = void (*)();
using CorvaneWaitCallback = void (*)(std::uint32_t milliseconds);

// Overlay markers: their settings live under root\company\product.
void marker_init(kbase::Hive root, const char16_t* company, const char16_t* product);
void marker_fini();

// Starts the engine. The message numbers are posted to the windows the engine serves (the frame
// window gets rescan_msg). Returns 1; a second call without corvane_fini in between returns 0.
int corvane_init(kbase::Hive root, const char16_t* company, const char16_t* product, const char16_t* version,
                 const char16_t* camera_sdk_library, const char* camera_sdk_prefix,
                 const char16_t* network_camera_library, std::uint32_t event_msg, std::uint32_t format_msg,
                 std::uint32_t capture_state_msg, std::uint32_t dark_field_msg, std::uint32_t new_frame_msg,
                 int network_cameras, int astronomy, std::uint64_t frame_window, std::uint32_t rescan_msg,
                 int reserved, int direct2d, int rgb_gain, std::uint32_t refresh_dialogs_msg,
                 std::uint32_t camera_name_msg, CorvaneTriggerCallback trigger, CorvaneWaitCallback wait);
// Ends the engine: nothing is posted afterwards; the camera SDK library is let go.
void corvane_fini();
int corvane_initialized();

// The devices the engine can open: native cameras from the camera SDK's enumeration (when the
// library has it), network and video devices when those back ends are present. filter, when not
// null, selects video devices by their id. Null when there is none (or the engine is not started).
CorvaneDevice* corvane_enum_device(const char16_t* filter);
// Frees an array of corvane_enum_device; null is allowed.
void corvane_free_dsvi(CorvaneDevice* devices);

}  // extern "C"
