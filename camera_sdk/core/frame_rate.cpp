/*
 * Measures how fast frames arrive, follows their sequence numbers and refuses frames that come
 * faster than a set limit. CountFrame is the entry for each frame: it adds a rate sample before it
 * asks LimiterAllows, so a refused frame still counts towards the rate. The limiter keeps its own
 * slot history, which ResetRate leaves alone and SetRateLimit clears. The public methods take
 * rateLock, while LimiterAllows and AddSample rely on their caller holding it.
 */
#include "camera_sdk/core/frame_rate.h"

#include <bit>

namespace zorvik {

namespace {
constexpr unsigned kRing = 10;
std::uint64_t low_bits(std::uint32_t n) { return n >= 64 ? ~0ull : ((1ull << n) - 1); }
}  // namespace

void CFrameRate::ResetRate() {
  std::lock_guard l(rateLock);
  firstTick = frameCount = lostCount = lastSeq = 0;
  seqStarted = 0;
  sampleFirst = sampleCount = 0;
}

void CFrameRate::SetRateLimit(std::uint32_t v) {
  std::lock_guard l(rateLock);
  limit = v;
  // Slots of 10 ms per frame: a limit of 20 gives 5.
  window = v ? 100 / v : 0;
  lastSlot = 0;
  slotHistory = 0;
}

std::uint32_t CFrameRate::RateLimit() const {
  std::lock_guard l(rateLock);
  return limit;
}

bool CFrameRate::LimiterAllows(std::uint32_t tick) {
  const std::uint32_t slot = tick / 10;
  const std::uint32_t d = slot - lastSlot;
  lastSlot = slot;
  // A shift by 64 or more would be undefined, and no recorded frame would be recent any more. A
  // tick that has wrapped round also lands here.
  if (d >= 64) {
    slotHistory = 1;
    return true;
  }
  slotHistory <<= d;
  if ((slotHistory & low_bits(window)) == 0) {
    slotHistory |= 1;
    return true;
  }
  if (window > 0 && (slotHistory & low_bits(window - 1)) != 0) return false;
  // The only recent frame lies exactly window - 1 slots back: let this one through when it is the only
  // frame over the longer span, so that the average stays at the limit.
  const int span = static_cast<int>(200 / limit) - 3;
  // A limit of 20 gives a span of 7: a frame 4 slots back is let through only when slots 5 and 6
  // hold none.
  const std::uint64_t mask = span > 0 ? low_bits(static_cast<std::uint32_t>(span)) : 0;
  if (std::popcount(slotHistory & mask) == 1) {
    slotHistory |= 1;
    return true;
  }
  return false;
}

void CFrameRate::AddSample(std::uint32_t tick) {
  if (firstTick == 0) firstTick = tick;
  ++frameCount;
  // Count in the upper half, tick in the lower, so that two samples give both frames and elapsed
  // time.
  const std::uint64_t sample = (static_cast<std::uint64_t>(frameCount) << 32) | tick;
  if (sampleCount == 0) {
    samples[sampleFirst] = sample;
    sampleCount = 1;
    return;
  }
  const std::uint64_t newest = samples[(sampleFirst + sampleCount - 1) % kRing];
  // Samples lie more than 3 seconds apart, so a full ring covers over 27 seconds.
  if (tick - static_cast<std::uint32_t>(newest) <= 3000) return;
  if (sampleCount < kRing) {
    samples[(sampleFirst + sampleCount) % kRing] = sample;
    ++sampleCount;
  } else {
    samples[sampleFirst] = sample;
    sampleFirst = (sampleFirst + 1) % kRing;
  }
}

bool CFrameRate::CountFrame(std::uint32_t tick, bool seqValid, std::uint32_t seq) {
  std::lock_guard l(rateLock);
  if (seqValid) {
    if (!seqStarted) {
      seqStarted = 1;
    } else {
      const std::uint32_t d = seq - lastSeq;
      if (d > 1) lostCount += d;
    }
    lastSeq = seq;
  }
  AddSample(tick);
  if (noLimit == 0 && limit != 0) return LimiterAllows(tick);
  return true;
}

void CFrameRate::ReadRate(std::uint32_t now, std::uint32_t* frames, std::uint32_t* milliseconds, std::uint32_t* total) {
  std::lock_guard l(rateLock);
  if (total) *total = frameCount;
  // With fewer than two samples the rate runs from the first frame to now.
  std::uint32_t f = frameCount, ms = now - firstTick;
  if (sampleCount > 1) {
    const std::uint64_t oldest = samples[sampleFirst];
    const std::uint64_t newest = samples[(sampleFirst + sampleCount - 1) % kRing];
    f = static_cast<std::uint32_t>(newest >> 32) - static_cast<std::uint32_t>(oldest >> 32);
    ms = static_cast<std::uint32_t>(newest) - static_cast<std::uint32_t>(oldest);
  }
  if (frames) *frames = f;
  if (milliseconds) *milliseconds = ms;
}

std::uint32_t CFrameRate::LostFrames() {
  std::lock_guard l(rateLock);
  return seqStarted ? lostCount : 0;
}

}  // namespace zorvik
