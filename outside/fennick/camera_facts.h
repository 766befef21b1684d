// What a camera knew of a raw picture beyond its record, which a DNG keeps, and the saves that take it.
#pragma once

#include <cstdint>
#include <filesystem>

#include "outside/fennick/fennick.h"

// The gain as ISO speed (the camera's percent: 100 is unity gain, 0 none) and the raw values of a
// neutral grey under the camera's white balance (red, green, blue; green 1; all 0: none); the
// camera's colour matrix from white-balanced raw red, green, blue to linear sRGB, row by row (all 0:
// none, the raw channels count as sRGB's).
struct FennickCameraFacts {
  std::uint32_t iso;
  float neutral[3];
  float to_srgb[9];
};

extern "C" {
// Fennick_Save with the camera's facts (may be null), which a DNG keeps.
int Fennick_SaveWithCamera(const char16_t* path, const void* dib, FennickInfo* info, const FennickCameraFacts* camera);
}

namespace fennick {
bool encode(const kimage::Dib& dib, FennickInfo& info, std::vector<std::uint8_t>& out,
            const FennickCameraFacts* camera);
bool save_file(const std::filesystem::path& path, const kimage::Dib& dib, FennickInfo& info,
               const FennickCameraFacts* camera);
}  // namespace fennick
