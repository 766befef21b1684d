// CFrameRate: the frame-rate tracker and limiter of a camera. Decisions are taken in 10-ms slots with a
// 64-slot history; ticks are passed in so that the limiter runs on any clock.
#pragma once

#include <cstdint>
#include <mutex>

namespace zorvik {

class CFrameRate {
 public:
  // Counters and samples back to zero (the limit stays).
  void ResetRate();
  // Frames per second allowed, 0..63; 0 = no limit.
  void SetRateLimit(std::uint32_t limit);
  std::uint32_t RateLimit() const;
  // One frame taken by the fill-buffer thread: sequence tracking (when seqValid), a rate sample and the
  // limiter's decision. False: the frame is refused.
  bool CountFrame(std::uint32_t tick, bool seqValid, std::uint32_t seq);
  // frames and milliseconds over the sample ring, total frames; each written when given.
  void ReadRate(std::uint32_t now, std::uint32_t* frames, std::uint32_t* milliseconds, std::uint32_t* total);
  std::uint32_t LostFrames();

  std::uint8_t noLimit = 0;

 private:
  bool LimiterAllows(std::uint32_t tick);
  void AddSample(std::uint32_t tick);

  std::uint8_t seqStarted = 0;
  std::uint32_t limit = 0;
  std::uint32_t window = 0;
  std::uint32_t lastSlot = 0;
  std::uint64_t slotHistory = 0;
  std::uint32_t firstTick = 0;
  std::uint32_t frameCount = 0;
  std::uint32_t lostCount = 0;
  std::uint32_t lastSeq = 0;
  mutable std::mutex rateLock;
  std::uint64_t samples[10] = {};
  unsigned sampleFirst = 0;
  unsigned sampleCount = 0;
};

}  // namespace zorvik
