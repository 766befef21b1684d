// The status-bar texts of the live window: frame rate, sensor temperature, exposure progress,
// playback position, magnification and live size. Widget-free, so each form can be checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kviews {

// Pane 173. `frames` and `rate` are the engine's texts. During a trigger sequence the counted
// and wanted frames lead.
struct FrameRateInput {
  std::u16string frames, rate;
  bool trigger_sequence = false;
  unsigned counted = 0, wanted = 0;
};
std::u16string frame_rate_text(const FrameRateInput& in);

// Pane 31260: tenths of a degree Celsius.
std::u16string temperature_text(int tenths_celsius, bool fahrenheit);

// Pane 31263: a long exposure's progress. None when the exposure is too short to show.
struct ExposureProgress {
  std::u16string text;
  int percent = 0;
};
// Exposures under three seconds (tenths times fields) show nothing.
inline constexpr std::uint32_t kMinExposureTenthsShown = 30;
std::optional<ExposureProgress> exposure_progress(std::uint32_t tenths, std::uint32_t fields, std::uint32_t elapsed_ms);

// Pane 31261 for file sources: position and duration in 100-ns units. Empty without a duration.
std::u16string position_text(std::int64_t position, std::int64_t duration);

// Pane 31262: the selected magnification, or the pixel unit.
std::u16string magnification_text(const char16_t* name, double resolution);

// Pane 147: the live size, empty without a connection.
std::u16string live_size_text(bool connected, int width, int height);

}  // namespace kviews
