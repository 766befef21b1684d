#include "platform/usb/sim_focus.h"

#include <algorithm>
#include <cstdlib>

#include "platform/usb/camera_protocol.h"

namespace kusb::sim {

namespace focus = kusb::proto::focus;

namespace {
constexpr std::int32_t kFirstStep = 64;
// The search first looks at this many positions across the whole travel: far from the focus a blurred
// picture's sharpness is no guide (it rises and falls again as the blur outgrows the scene's shapes),
// so a climb must begin near the top.
constexpr std::int32_t kScanPoints = 9;
constexpr std::uint32_t kBandRows = 32;
// A focused picture whose sharpness falls below this share of what it was is searched again.
constexpr double kRefocusShare = 0.75;
}  // namespace

bool FocusMotor::write(std::uint16_t addr, std::uint16_t value) {
  switch (addr) {
    case focus::kRegPosition: move_to(static_cast<std::int16_t>(value)); return true;
    case focus::kRegMode:
      mode = value;
      if (value == focus::kModeManual) {
        searching_ = false;
        state = focus::kStateIdle;
      } else {
        start_search(value == focus::kModeCalibrate);
      }
      return true;
    default: return false;
  }
}

std::optional<std::uint16_t> FocusMotor::read(std::uint16_t addr) const {
  switch (addr) {
    case focus::kRegPosition: return static_cast<std::uint16_t>(position);
    case focus::kRegMode: return mode;
    case focus::kRegState: return state;
    default: return std::nullopt;
  }
}

std::int32_t FocusMotor::radius() const { return std::abs(position - best) / kStepsPerRadius; }

void FocusMotor::move_to(std::int32_t p) {
  p = std::clamp(p, focus::kMinPosition, focus::kMaxPosition);
  if (p != position) moved_ = true;
  position = p;
}

bool FocusMotor::take_moved() {
  const bool m = moved_;
  moved_ = false;
  return m;
}

std::int32_t FocusMotor::scan_position(std::int32_t i) {
  return focus::kMinPosition + (focus::kMaxPosition - focus::kMinPosition) * i / (kScanPoints - 1);
}

void FocusMotor::start_search(bool from_minimum) {
  if (from_minimum) move_to(focus::kMinPosition);
  searching_ = true;
  state = focus::kStateFocusing;
  step_ = kFirstStep;
  tried_ = 0;
  bestSharpness_ = -1;
  // The scan runs from the nearer end of the travel; this frame still shows the old position.
  scanFromTop_ = position > (focus::kMinPosition + focus::kMaxPosition) / 2;
  scanned_ = -1;
}

void FocusMotor::begin_frame(std::uint32_t h) {
  const std::uint32_t mid = h / 2;
  bandFrom_ = mid > kBandRows / 2 ? mid - kBandRows / 2 : 0;
  bandTo_ = std::min(h, bandFrom_ + kBandRows);
  sum_ = count_ = 0;
}

// A running box along the row, each Bayer site with its own kind, edges repeated.
void FocusMotor::blur(std::uint8_t* row, std::uint32_t w, std::int32_t r) {
  const std::uint32_t span = 2u * static_cast<std::uint32_t>(r) + 1;
  const std::uint32_t scale = (1u << 16) / span;  // a multiply instead of a divide per sample
  for (std::uint32_t parity = 0; parity < 2 && parity < w; ++parity) {
    const std::uint32_t n = (w - parity + 1) / 2;  // samples of this site
    const std::uint32_t ur = static_cast<std::uint32_t>(r);
    scratch_.resize(n + 2 * ur + 1);
    std::uint8_t* pad = scratch_.data();
    std::fill_n(pad, ur, row[parity]);
    for (std::uint32_t k = 0; k < n; ++k) pad[ur + k] = row[parity + 2 * k];
    std::fill_n(pad + ur + n, ur + 1, row[parity + 2 * (n - 1)]);
    std::uint32_t sum = 0;
    for (std::uint32_t k = 0; k < span; ++k) sum += pad[k];
    for (std::uint32_t k = 0; k < n; ++k) {
      row[parity + 2 * k] = static_cast<std::uint8_t>((sum * scale + (1u << 15)) >> 16);
      sum += pad[k + span];
      sum -= pad[k];
    }
  }
}

void FocusMotor::apply(std::uint32_t y, std::uint8_t* row, std::uint32_t w) {
  const std::int32_t r = radius();
  if (r > 0) blur(row, w, std::min<std::int32_t>(r, static_cast<std::int32_t>(w)));
  if (y < bandFrom_ || y >= bandTo_ || w < 3) return;
  // Squared differences: a box blur keeps the sum of plain differences across a wide edge, so on a
  // picture of coarse shapes (a full-size frame) only their energy falls as the focus goes off.
  std::uint64_t s = 0, level = 0;
  for (std::uint32_t x = 0; x + 2 < w; ++x) {
    const std::int32_t d = row[x + 2] - row[x];
    s += static_cast<std::uint32_t>(d * d);
    level += row[x];
  }
  sum_ += s;
  count_ += level;
}

void FocusMotor::end_frame() {
  if (count_ == 0) return;
  sharpness_ = static_cast<double>(sum_) / static_cast<double>(count_);
  if (!searching_) {
    // Automatic focus watches a focused picture and searches again when it went soft.
    if (mode == focus::kModeAuto && state == focus::kStateFocused && sharpness_ < focusedSharpness_ * kRefocusShare)
      start_search(false);
    if (!searching_) return;
  }
  if (scanned_ < kScanPoints) {
    // This frame showed the scan's last position (none yet for the first frame).
    if (scanned_ >= 0 && sharpness_ > bestSharpness_) {
      bestSharpness_ = sharpness_;
      bestPos_ = position;
    }
    if (++scanned_ < kScanPoints) {
      move_to(scan_position(scanFromTop_ ? kScanPoints - 1 - scanned_ : scanned_));
      return;
    }
    dir_ = 1;
  } else if (sharpness_ > bestSharpness_) {
    // Pattern search: from the sharpest position so far try one step on, then the other way, then
    // halve the step; this frame showed the position tried last.
    bestSharpness_ = sharpness_;
    bestPos_ = position;
    tried_ = 0;
  } else if (++tried_ == 1) {
    dir_ = -dir_;
  } else {
    step_ /= 2;
    tried_ = 0;
  }
  while (step_ > 0) {
    const std::int32_t next = bestPos_ + dir_ * step_;
    if (next >= focus::kMinPosition && next <= focus::kMaxPosition) {
      move_to(next);
      return;
    }
    // Beyond the travel counts as no better.
    if (++tried_ == 1) {
      dir_ = -dir_;
    } else {
      step_ /= 2;
      tried_ = 0;
    }
  }
  move_to(bestPos_);
  searching_ = false;
  focusedSharpness_ = bestSharpness_;
  state = focus::kStateFocused;
  if (mode != focus::kModeAuto) mode = focus::kModeManual;
}

}  // namespace kusb::sim
