// The exposure slider's cube-root scale and the exposure-time texts of the camera pane.
// Times are microseconds; slider positions run from the position above the minimum time to one
// position per millisecond of the maximum time.
#pragma once

#include <cstdint>
#include <string>

namespace kcam {

std::uint32_t ExposureToSliderPos(std::uint32_t time, std::uint32_t tmin, std::uint32_t tmax);
std::uint32_t SliderPosToExposure(std::uint32_t pos, std::uint32_t tmin, std::uint32_t tmax);
// The slider's range for a camera's time range: [first, last].
std::uint32_t SliderMinPos(std::uint32_t tmin, std::uint32_t tmax);
std::uint32_t SliderMaxPos(std::uint32_t tmax);

// "123.456ms", "1m30s", "1h2m3s4.005ms": the shortest text, trailing zeros dropped.
std::u16string FormatExposureTimeShort(std::uint32_t time);
// Every field written: "1h02m03s004.005ms"; sizes the exposure-time button.
std::u16string FormatExposureTimeLong(std::uint32_t time);

}  // namespace kcam
