// The image formats the program writes and reads as filter lists: the image-file library's table,
// the own kvq format of the microscope edition and FITS and SER of the astronomy edition.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "image/dib.h"
#include "outside/fennick/fennick.h"

namespace kviews {

// The save dialog's format numbers beside the library's own.
inline constexpr int kFormatKvq = 64;
inline constexpr int kFormatFits = 65;
// The library's formats 0..19 are offered; 16 never in the astronomy edition; 17 is never written back.
inline constexpr int kLibraryFormatSlots = 20;
inline constexpr int kFormatHiddenInAstronomy = 16;
inline constexpr int kFormatNotWritable = 17;

struct FileFilter {
  QString text;      // "PNG (*.png)"
  QString patterns;  // "*.png"
};

// "*.a;*.b" of every extension the library's table gives the format, in table order.
QString library_patterns(std::int32_t id);
// The filters of File Open: the library's formats, the edition's own, all supported, all files.
std::vector<FileFilter> open_filters();
// The filters of Save As for an image with a layer blob of that length.
std::vector<FileFilter> save_filters(const kimage::Dib& image, std::uint32_t blob_length);
// "Text|pat|Text|pat||", the form of the window layer's file dialogs.
QString bar_filter(const std::vector<FileFilter>& filters);

bool is_deep_count(int bit_count);
// The path's format keeps a blob of that length (the library's capability; kvq always).
bool format_can_save(const std::u16string& path, std::uint32_t blob_length);
bool file_can_save(const std::u16string& path, std::uint32_t blob_length);
// The 12 option bytes into the record's option fields (bytes 0..5 and 6..9 around the decode hint).
void apply_format_options(FennickInfo& info, const FormatOptions& o);
FormatOptions format_options_of(const FennickInfo& info);
// Whether the record holds options of its format: false for a JPEG quality or PNG level of 0.
bool has_format_options(const FennickInfo& info);
// Case-insensitive "*.ext" match of a path.
bool path_has_extension(const std::u16string& path, const char* ext);

}  // namespace kviews
