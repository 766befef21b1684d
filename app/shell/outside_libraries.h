// What start-up hands the outside libraries and what the shell asks of them: the image-file
// library's formats for the file-format table and the file tests, and the allocator of the
// image-processing library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/identity.h"
#include "app/startup_settings.h"
#include "files/ser.h"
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
  std::int32_t (*awb_once)(void* image, std::int32_t width, std::int32_t height, std::int32_t left,
                           std::int32_t top, std::int32_t right, std::int32_t bottom,
                           std::int32_t bit_depth) = nullptr;
  HRESULT (*put_name)(const char16_t* id, const char* name) = nullptr;
};
CameraSdkFunctions& camera_sdk_functions();

// Binds the table from the loaded library (null clears it) and hands the demosaic to the SER and
// FITS readers.
void bind_camera_sdk_functions(kbase::LibraryHandle sdk, const std::string& prefix);
// "<prefix>_<name>" of the bound library, or null.
void* resolve_camera_sdk_function(const char* name);

// Plain heap allocation: buffers the image-processing library returns are released with free().
void* plexara_allocate(std::size_t bytes);

}  // namespace kapp
