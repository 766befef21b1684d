// The dye list: named dyes with excitation and emission wavelengths and a display colour, kept in a
// small text file ("<program>.dye": a delivered copy beside the program, the user's own copy in the
// per-user data folder), and the hue table shared by the dye editor and the channel colour picker.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kanalysis {

inline constexpr int kWavelengthMin = 300;
inline constexpr int kWavelengthMax = 800;
inline constexpr std::size_t kDyeNameMax = 200;
inline constexpr std::size_t kDyeHeaderMax = 499;
inline constexpr char16_t kDyeExtension[] = u".dye";

struct DyeRecord {
  std::int32_t excitation = 546;
  std::int32_t emission = 647;
  std::int32_t color = 0x0000FF;  // red in the lowest byte
  friend bool operator==(const DyeRecord&, const DyeRecord&) = default;
};

struct Dye {
  std::u16string name;
  DyeRecord record;
};

struct DyeFile {
  std::string header;     // the first line as read, line end included
  std::vector<Dye> dyes;  // in file order
};

// Parses a dye file. With check_wavelengths a wavelength outside 300..800 ends the list (the
// editor); the colour picker takes every line up to the end line.
DyeFile ParseDyeFile(const std::string& text, bool check_wavelengths);
// The file's text: the header unchanged (a default one when none was read), one line per dye in
// the given order, the end line.
std::string FormatDyeFile(const DyeFile& file);

// The user's copy (GetUserDataPath with ".dye") and the delivered one (beside the program).
std::optional<std::filesystem::path> UserDyePath();
std::filesystem::path DeliveredDyePath();
// Reads the user copy, else the delivered one (or only the delivered one); nullopt when none opens.
std::optional<DyeFile> ReadDyeFile(bool delivered, bool check_wavelengths);
// Replaces the user copy; false when it could not be written.
bool WriteUserDyeFile(const DyeFile& file);
bool DyeFileExists();
// First start: the user's copy made from the delivered one when it is missing (the user's edits
// are never overwritten). False when there is no copy afterwards.
bool EnsureUserDyeFile();
// A dye needs a name that shows: not empty nor blanks only (leading blanks are kept).
bool DyeNameAllowed(std::u16string_view name);

// A colour as bytes and as hue (degrees), saturation and lightness (0..1).
struct ColorHsl {
  std::uint8_t red = 0, green = 0, blue = 0;
  float hue = 0, saturation = 0, lightness = 0;
  void FromRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b);
  void ToRgb();
};
std::uint8_t HueToByte(float m1, float m2, float hue);

using HueTable = std::array<std::uint32_t, 360>;
// 360 colours around the hue circle starting at the base colour's hue.
HueTable FillHueTable(std::uint32_t base_color);
// The entry nearest to a colour (least squared distance, lowest index on ties).
int NearestHueIndex(const HueTable& table, std::uint32_t color);
inline constexpr std::uint32_t kHueBaseRed = 255;

inline std::uint32_t rgb(int r, int g, int b) {
  return std::uint32_t(r & 0xFF) | std::uint32_t(g & 0xFF) << 8 | std::uint32_t(b & 0xFF) << 16;
}
inline int red_of(std::uint32_t c) { return c & 0xFF; }
inline int green_of(std::uint32_t c) { return (c >> 8) & 0xFF; }
inline int blue_of(std::uint32_t c) { return (c >> 16) & 0xFF; }
int colour_distance(std::uint32_t a, std::uint32_t b);

}  // namespace kanalysis
