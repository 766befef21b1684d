// What start-up hands the outside libraries and what the shell asks of them: the image-file
// library's formats for the file-format table and the file tests, and the allocator of the
// image-processing library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/ser.h"
#include "kit/identity.h"
#include "kit/startup_settings.h"
#include "outside/pellind/pellind.h"
#include "platform/base/library.h"

namespace kapp {

// The image-file library's extension list and format descriptions for build_file_format_table.
ImageFormatProvider image_library_formats();

// True when the image-file library has a format for the extension (without its point, any case).
bool image_library_knows(std::u16string_view ext);
// The same for the extension of a path's last name; a name without one is no library file.
bool image_library_knows_path(std::u16string_view path);

// True when the library writes the path's format with the measurement layers of that many bytes
// (capability 0x200; JPEG only below 65001 bytes).
bool format_can_save(std::u16string_view path, std::uint32_t layer_bytes);
// The same, and the program's own format always keeps its layers.
bool file_can_save(std::u16string_view path, std::uint32_t layer_bytes);

// The camera SDK's entry points the program calls beside the capture engine; an entry the loaded
// library lacks stays null.
struct CameraSdkFunctions {
  DemosaicFn deBayer = nullptr;  // <prefix>_deBayerV2
  HRESULT (*write_UART)(void* camera, const std::uint8_t* data, std::uint32_t size) = nullptr;
  HRESULT (*read_UART)(void* camera, std::uint8_t* buffer, std::uint32_t size) = nullptr;
  HRESULT (*put_private_flag)(std::uint32_t value, std::uint32_t mask) = nullptr;
  std::uint32_t (*get_private_flag)() = nullptr;
  DllGetDefAEProc default_ae = nullptr;
  std::int32_t (*awb_once)(void* image, std::int32_t width, std::int32_t height, std::int32_t left, std::int32_t top,
                           std::int32_t right, std::int32_t bottom, std::int32_t bit_depth) = nullptr;
  HRESULT (*put_name)(const char16_t* id, const char* name) = nullptr;
};
CameraSdkFunctions& camera_sdk_functions();

// Binds the table from the loaded library (null clears it) and hands the demosaic to the SER and
// FITS readers.
void bind_camera_sdk_functions(kbase::LibraryHandle sdk, const std::string& prefix);
// "<prefix>_<name>" of the bound library, or null.
void* resolve_camera_sdk_function(const char* name);

// The network-camera library's entry points, each bound by its plain name; an entry the library
// lacks stays null and leaves its feature out. `camera` is the handle the capture engine hands out
// for a network camera (corvane_get_interface).
struct NetworkCameraFunctions {
  using GetInt = int (*)(HPellind camera, int* value);
  using PutInt = int (*)(HPellind camera, int value);
  decltype(&Pellind_Open) Open = nullptr;
  decltype(&Pellind_PriFlag) PriFlag = nullptr;
  decltype(&Pellind_StartPushMode) StartPushMode = nullptr;
  decltype(&Pellind_Stop) Stop = nullptr;
  GetInt get_Chrome = nullptr;
  decltype(&Pellind_get_Duration) get_Duration = nullptr;
  GetInt get_HFlip = nullptr;
  decltype(&Pellind_get_Device) get_Device = nullptr;
  GetInt get_Negative = nullptr;
  decltype(&Pellind_get_Para) get_Para = nullptr;
  decltype(&Pellind_get_Size) get_Size = nullptr;
  decltype(&Pellind_get_CapSize) get_CapSize = nullptr;
  GetInt get_VFlip = nullptr;
  PutInt put_Chrome = nullptr;
  PutInt put_VFlip = nullptr;
  PutInt put_HFlip = nullptr;
  PutInt put_Negative = nullptr;
  decltype(&Pellind_put_Para) put_Para = nullptr;
  decltype(&Pellind_get_Pos) get_Pos = nullptr;
  decltype(&Pellind_Capture) Capture = nullptr;
  decltype(&Pellind_get_Codec) get_Codec = nullptr;
  int (*Dfc)(HPellind camera, void* pixels, int width, int height) = nullptr;
  decltype(&Pellind_Step) Step = nullptr;
  decltype(&Pellind_get_Size_ById) get_Size_ById = nullptr;
};
// Tests may put their own functions in.
NetworkCameraFunctions& network_camera_functions();
void bind_network_camera_functions(kbase::LibraryHandle library);

// Whether the network camera's device record serves parameter n through the numbered calls (its
// entry's first word is 0), and that entry's minimum, maximum and default.
struct NetworkOption {
  bool served = false;
  std::int32_t minimum = 0, maximum = 0, def = 0;
};
NetworkOption network_option(const void* device_record, int n);

// Plain heap allocation: buffers the image-processing library returns are released with free().
void* plexara_allocate(std::size_t bytes);

}  // namespace kapp
