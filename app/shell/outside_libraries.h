// What start-up hands the outside libraries and what the shell asks of them: the image-file
// library's formats for the file-format table and the file tests, and the allocator of the
// image-processing library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/startup_settings.h"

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

// Plain heap allocation: buffers the image-processing library returns are released with free().
void* plexara_allocate(std::size_t bytes);

}  // namespace kapp
