/*
 * Builds the status-bar strings from plain values, without touching widgets, cameras or shared
 * state. Labels come from the string table through tr, and the numbers are laid out around them.
 * The frame's pane methods gather the inputs and put the results on the bar. An empty string or an
 * empty optional means that there is nothing to show.
 */
#include "views/live/live_status.h"

#include <algorithm>

#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"

namespace kviews {

namespace {
std::u16string tr(const char16_t* key) { return tavrin_string(key); }

// Hours, minutes, seconds and tenths of a time in tenths of a second, in one of three forms chosen
// by the exposure's length.
enum class TimeForm { Seconds, Minutes, Hours };
// 36615 tenths in the hour form give 01:01:01.5. The leading field is not wrapped, so a time
// longer than its form expects still reads correctly: 150 seconds in the seconds form give 150.0.
std::u16string tenths_text(std::uint32_t t, TimeForm form) {
  const unsigned tenth = t % 10, s = t / 10;
  switch (form) {
    case TimeForm::Hours: return kbase::format(u"%02u:%02u:%02u.%u", s / 3600, s / 60 % 60, s % 60, tenth);
    case TimeForm::Minutes: return kbase::format(u"%02u:%02u.%u", s / 60, s % 60, tenth);
    default: return kbase::format(u"%02u.%u", s, tenth);
  }
}
}  // namespace

std::u16string frame_rate_text(const FrameRateInput& in) {
  // Both engine texts must be present; with one missing, a trigger sequence shows just its counts
  // and a free-running video shows nothing.
  const bool texts = !in.frames.empty() && !in.rate.empty();
  if (in.trigger_sequence) {
    if (texts)
      return kbase::format(u"%s: %u / %u, %s; %s: %s", tr(u"ids_framerate"), in.counted, in.wanted, in.rate,
                           tr(u"ids_frame"), in.frames);
    return kbase::format(u"%s: %u / %u", tr(u"ids_frame"), in.counted, in.wanted);
  }
  if (!texts) return {};
  return kbase::format(u"%s: %s; %s: %s", tr(u"ids_framerate"), in.rate, tr(u"ids_frame"), in.frames);
}

std::u16string temperature_text(int tenths, bool fahrenheit) {
  // Dividing by 10.0 keeps the tenth: 215 gives 21.5 Celsius, or 21.5 * 1.8 + 32 = 70.7
  // Fahrenheit.
  const double c = tenths / 10.0;
  if (fahrenheit) return kbase::format(u"%.1f%s", c * 1.8 + 32, tr(u"ids_ufahrenheit"));
  return kbase::format(u"%.1f%s", c, tr(u"ids_ucelsius"));
}

std::optional<ExposureProgress> exposure_progress(std::uint32_t tenths, std::uint32_t fields,
                                                  std::uint32_t elapsed_ms) {
  // Widened before multiplying so that long exposures with many fields cannot overflow. The check
  // below also keeps zero out of the later division.
  const std::uint64_t total = std::uint64_t{tenths} * fields;
  if (total < kMinExposureTenthsShown) return std::nullopt;
  // A multi-field exposure runs for all its fields: the bar reaches its end with the last one.
  const auto elapsed = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, elapsed_ms / 100));
  // The form follows a single field's length, and the elapsed time uses it too, so both sides of
  // the slash look alike. 599 tenths stay in seconds, while 600 switch to minutes.
  const unsigned seconds = tenths / 10;
  const TimeForm form = seconds >= 3600 ? TimeForm::Hours : seconds < 60 ? TimeForm::Seconds : TimeForm::Minutes;
  std::u16string exposure = tenths_text(tenths, form);
  if (fields > 1) exposure = kbase::format(u"(%s %s %u)", exposure, tr(u"ids_mul"), fields);
  ExposureProgress p;
  p.text = kbase::format(u"%s: %s / %s", tr(u"ids_exposure"), tenths_text(elapsed, form), exposure);
  // For 50 tenths, 3 fields and 7250 ms, the total is 150 and the elapsed time 72, giving 72 * 100
  // / 150 = 48 percent.
  p.percent = static_cast<int>(std::uint64_t{elapsed} * 100 / total);
  return p;
}

std::u16string position_text(std::int64_t position, std::int64_t duration) {
  if (duration <= 0) return {};
  constexpr std::int64_t kUnitsPerSecond = 10'000'000;
  // Whole seconds, rounded down: 905,000,000 units are 90 seconds and read 0:01:30. A negative
  // position counts as the start.
  const std::int64_t p = std::max<std::int64_t>(0, position) / kUnitsPerSecond, d = duration / kUnitsPerSecond;
  return kbase::format(u"%d:%02d:%02d/%d:%02d:%02d", int(p / 3600), int(p / 60 % 60), int(p % 60), int(d / 3600),
                       int(d / 60 % 60), int(d % 60));
}

std::u16string magnification_text(const char16_t* name, double resolution) {
  if (name && name[0]) return kbase::format(u"%s: %.2f", name, resolution);
  return kbase::format(u"%s: 0", tr(u"ids_pixel"));
}

std::u16string live_size_text(bool connected, int width, int height) {
  if (!connected) return {};
  return kbase::format(u"%u %s %u", unsigned(width), tr(u"ids_mul"), unsigned(height));
}

}  // namespace kviews
