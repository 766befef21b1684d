// Composite presets: how a set of channels was combined (per visible channel its dye, adjustment,
// shift and background flag; the composite's own adjustment and shift), kept as one binary value
// ("ColorComposite"/"save"): a magic, an MD5 of the rest, then the presets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

namespace kanalysis {

struct PresetChannel {
  std::int32_t color = 0;
  std::int32_t brightness = 50, contrast = 50, gamma = 50;
  std::int32_t shift_x = 0, shift_y = 0;
  std::int32_t background = 0;
  friend bool operator==(const PresetChannel&, const PresetChannel&) = default;
};

struct CompositePreset {
  std::u16string name;  // at most kPresetNameMax characters, unique
  std::int32_t brightness = 0, contrast = 0, gamma = 0;
  std::int32_t shift_x = 0, shift_y = 0;
  std::vector<PresetChannel> channels;
  friend bool operator==(const CompositePreset&, const CompositePreset&) = default;
};

inline constexpr int kMaxCompositePresets = 32;
inline constexpr std::size_t kPresetNameMax = 63;
inline constexpr char16_t kCompositeSection[] = u"ColorComposite";
inline constexpr char16_t kCompositePresetsValue[] = u"save";

std::vector<BYTE> WriteCompositePresets(const std::vector<CompositePreset>& presets);
// Empty for a blob with another magic, a wrong digest or fewer than 36 bytes. Reading stops at the
// first field that does not fit; presets not reached stay empty.
std::vector<CompositePreset> ReadCompositePresets(const BYTE* blob, std::size_t size);
// Replaces the list from the settings when the value holds more than the 32-byte header.
void LoadCompositePresets(std::vector<CompositePreset>& presets);
bool StoreCompositePresets(const std::vector<CompositePreset>& presets);

}  // namespace kanalysis
