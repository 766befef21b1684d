// The stand-alone guide port: a guide-capable camera found by enumeration, or the separate USB guide
// adapter driven with HID reports, reached without opening a camera.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zorvik {

// The guide adapter as the port drives it: one output report out, one input report in.
struct GuideAdapter {
  virtual ~GuideAdapter() = default;
  virtual bool SetOutputReport(const std::uint8_t* report, std::size_t n) = 0;
  virtual bool GetInputReport(std::uint8_t* report, std::size_t n) = 0;
};

// Finds and opens the first attached adapter, null when there is none or it does not open.
using GuideAdapterOpener = std::unique_ptr<GuideAdapter> (*)();
// Tests put their own adapter behind the port; null restores the hidraw one.
void SetGuideAdapterOpener(GuideAdapterOpener opener);

// The adapter's 4-byte pulse report: report id, (direction + 0x82) mod 256, the low 16 bits of the duration.
void GuidePulseReport(std::uint32_t direction, std::uint32_t ms, std::uint8_t out[4]);

}  // namespace zorvik
