/*
 * Measures the brightness of the exposure rectangle in a preview frame and steers the context's
 * exposure time and gain until it meets the target. AutoExposure is the entry: Measure picks an
 * averaging function by pixel format, then an AeStep works under aeLock on state kept in the
 * context, so the search continues from frame to frame. That state is aeStatus and four reference
 * slots, each a brightness with its time and gain. Status 0 is idle, 1 and 3 hold one reference, 2
 * and 4 a darker and a brighter one around the target. PL_SetExpoTime resets the search.
 */
#include "camera_sdk/pipeline/pl_autoexposure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "camera_sdk/pipeline/pl_hooks.h"
#include "camera_sdk/pipeline/pl_stages.h"

namespace zorvik {

namespace {

// Half-open rectangle: x1 and y1 lie one past the last column and row. area() is meaningful only
// after empty() returned false, since negative sides would wrap in the unsigned product; the
// averaging functions divide by it and so test empty() first.
struct Clip {
  int x0, x1, y0, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  std::uint64_t area() const { return static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0); }
};

Clip ClipRect(int w, int h, const RECT& r) {
  return {std::max<int>(0, r.left), std::min<int>(w, r.right), std::max<int>(0, r.top), std::min<int>(h, r.bottom)};
}

int Cap255(std::uint64_t v) { return v >= 256 ? 255 : static_cast<int>(v); }

// The three sums an in-camera processor stores behind the image.
void ReadSums(const void* frame, std::size_t imageBytes, std::uint64_t s[3]) {
  // The buffer must hold 24 bytes beyond the image. Copying them avoids an unaligned 64-bit read,
  // as an image of odd size leaves the sums at an arbitrary address.
  std::memcpy(s, static_cast<const std::uint8_t*>(frame) + imageBytes, 3 * sizeof(std::uint64_t));
  PL_Trace("%s, %lld, %lld, %lld", "CameraSums", static_cast<long long>(s[0]), static_cast<long long>(s[1]),
           static_cast<long long>(s[2]));
}

// Weights the R, G and B sums with the BT.601 luma factors. They add up to 1, so the result is
// still a sum over pixels and can be divided by the pixel count.
std::uint64_t Luma(const std::uint64_t s[3]) {
  return static_cast<std::uint64_t>(0.299 * static_cast<double>(s[0]) + 0.587 * static_cast<double>(s[1]) +
                                    0.114 * static_cast<double>(s[2]));
}

}  // namespace

int GetAverageIntensityByte(int w, int h, const RECT& r, int sensorBits, bool cameraSums, const std::uint8_t* frame) {
  const Clip c = ClipRect(w, h, r);
  if (c.empty()) return -1;
  std::uint64_t sum = 0;
  if (cameraSums) {
    std::uint64_t s[3];
    ReadSums(frame, static_cast<std::size_t>(w) * h, s);
    // Sums of deeper sensor samples are brought to 8-bit scale here: with 12 bits each sum is
    // shifted right by 4, so a mean of 2048 becomes 128.
    if (sensorBits >= 9)
      for (auto& v : s) v >>= (sensorBits - 8);
    sum = Luma(s);
  } else {
    for (int y = c.y0; y < c.y1; ++y) {
      // Picture row 0 is the last stored row, hence h - 1 - y. Rows are tightly packed with w
      // bytes each.
      const std::uint8_t* row = frame + static_cast<std::size_t>(h - 1 - y) * w;
      for (int x = c.x0; x < c.x1; ++x) sum += row[x];
    }
  }
  // The camera's sums are divided by the area of this clipped rectangle too, so the mean is right
  // only if the camera summed over the same pixels.
  const int v = Cap255(sum / c.area());
  PL_Trace("%s = %u", "GetAverageIntensityByte", static_cast<unsigned>(v));
  return v;
}

int GetAverageIntensityUshort(int w, int h, const RECT& r, int bitDepth, bool cameraSums, const std::uint16_t* frame) {
  const Clip c = ClipRect(w, h, r);
  if (c.empty()) {
    PL_Trace("%s, bad aux, w = %d, h = %d, aux = [%d, %d, %d, %d]", "GetAverageIntensityUshort", w, h,
             static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right), static_cast<int>(r.bottom));
    return -1;
  }
  std::uint64_t sum = 0;
  if (cameraSums) {
    std::uint64_t s[3];
    // Samples take two bytes, so the sums start at w * h * 2.
    ReadSums(frame, static_cast<std::size_t>(w) * h * 2, s);
    sum = Luma(s);
  } else {
    for (int y = c.y0; y < c.y1; ++y) {
      const std::uint16_t* row = frame + static_cast<std::size_t>(h - 1 - y) * w;
      for (int x = c.x0; x < c.x1; ++x) sum += row[x];
    }
  }
  // Unlike the byte version, the scaling to 8 bits comes after the division and applies to both
  // sources. At 12 bits a mean of 2056 is divided by 16 to 128.5 and truncated to 128.
  double mean = static_cast<double>(sum) / static_cast<double>(c.area());
  if (bitDepth > 8) mean /= static_cast<double>(1u << (bitDepth - 8));
  const int v = Cap255(static_cast<std::uint64_t>(mean));
  PL_Trace("%s = %lld", "GetAverageIntensityUshort", static_cast<long long>(v));
  return v;
}

int GetAverageIntensityYuv(int w, int h, const RECT& r, const std::uint8_t* frame, const int32_t* lumaTable,
                           bool cameraSums, std::uint8_t pixelFormat, int sensorBits) {
  const Clip c = ClipRect(w, h, r);
  if (c.empty()) return -1;
  std::int64_t sum = 0;
  if (cameraSums) {
    std::uint64_t s[3];
    // Both YUV layouts use two bytes per pixel, which puts the sums at w * h * 2.
    ReadSums(frame, static_cast<std::size_t>(w) * h * 2, s);
    if (sensorBits >= 9)
      for (auto& v : s) v >>= (sensorBits - 8);
    sum = static_cast<std::int64_t>(Luma(s));
  } else {
    // Each luma byte goes through lumaTable before it is added. The sum is signed because the
    // table's entries are, and a negative total ends as brightness 0 rather than wrapping.
    const std::size_t pitch = static_cast<std::size_t>(w) * 2;
    for (int y = c.y0; y < c.y1; ++y) {
      const std::uint8_t* row = frame + static_cast<std::size_t>(h - 1 - y) * pitch;
      if (pixelFormat == YUV422) {
        // Both luma bytes last in each 4-byte group; the groups may reach past the rectangle by one pixel
        // but never past the row.
        const int groups = ((c.x1 - c.x0 - 1) / 2) + 1;
        for (int g = 0; g < groups; ++g) {
          const std::size_t at = 2 * static_cast<std::size_t>(c.x0) + 2 + 4 * static_cast<std::size_t>(g);
          if (at + 1 >= pitch) break;
          sum += lumaTable[row[at]] + lumaTable[row[at + 1]];
        }
      } else {
        // In the other layout luma is the second byte of each pixel pair, so column x is found at
        // 2 * x + 1.
        for (int x = c.x0; x < c.x1; ++x) sum += lumaTable[row[2 * x + 1]];
      }
    }
  }
  const std::uint64_t mean = sum <= 0 ? 0 : static_cast<std::uint64_t>(sum) / c.area();
  const int v = Cap255(mean);
  PL_Trace("%s = %llu", "GetAverageIntensityYuv", static_cast<unsigned long long>(v));
  return v;
}

// Averages one byte per pixel and scales the result by 1.5, so a mean of 100 is reported as 150
// and means from about 170 upwards end at 255.
int GetAverageIntensityCoded(int w, int h, const RECT& r, const std::uint8_t* frame) {
  const Clip c = ClipRect(w, h, r);
  if (c.empty()) return -1;
  std::uint64_t sum = 0;
  for (int y = c.y0; y < c.y1; ++y) {
    const std::uint8_t* row = frame + static_cast<std::size_t>(h - 1 - y) * w;
    for (int x = c.x0; x < c.x1; ++x) sum += row[x];
  }
  return Cap255((3 * sum / 2) / c.area());
}

// Light frequency 0 selects the 60 Hz grid and 1 the 50 Hz grid. Any other value turns the grid
// off, as does a camera without the capability.
template <typename T>
static bool AntiFlickerActive(const PLContextT<T>* ctx) {
  const int32_t f = ctx->head.lightFrequency;
  return ctx->antiFlickerCapable && (f == 0 || f == 1);
}

// Rounds t to the nearest whole number of light periods. A 60 Hz period is 25000/3 us, so the
// count is computed from 3 * t to avoid accumulating the error of 8333. For t = 20000 that is
// 60000 / 25000 = 2 with remainder 10000, below 12500, so n stays 2 and the result is 16666. At 50
// Hz t = 25000 rounds up to 30000.
template <typename T>
std::uint32_t PL_AntiFlickerExpoTime(const PLContextT<T>* ctx, std::uint32_t t) {
  if (!AntiFlickerActive(ctx)) return t;
  const bool hz60 = ctx->head.lightFrequency == 0;
  // 64-bit: 3 t overflows 32 bits for times beyond about 23 minutes.
  const std::uint64_t tt = t;
  std::uint64_t n = hz60 ? (3 * tt / 25000 + ((3 * tt) % 25000 >= 12500 ? 1 : 0))
                         : (tt / 10000 + (tt % 10000 >= 5000 ? 1 : 0));
  const std::uint32_t period = hz60 ? 8333 : 10000;
  auto value = [&](std::uint64_t k) { return hz60 ? k * 25000 / 3 : k * 10000; };
  // A time under half a period still gets a full one, so with the grid on the result is never 0.
  if (n == 0) return period;
  // Rounding up may overshoot the model maximum. One step back is enough for any t within timeMax,
  // because rounding adds at most half a period.
  if (value(n) > ctx->timeMax) --n;
  // A model maximum below one period still gets one period rather than no exposure at all.
  if (n == 0) return period;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value(n), 0xFFFFFFFFu));
}

namespace {

// The controller over one context; every member runs under aeLock.
template <typename T>
struct AeStep {
  // The target, policy and limits are taken once per frame by AutoExposure, with minT <= maxT
  // guaranteed there. af tells whether the anti-flicker grid is active, and newTime and newGain
  // carry the proposal from NextStep to Apply.
  PLContextT<T>* c;
  int pol;
  int target;
  bool af;
  std::int64_t minT, maxT, period;
  std::int64_t newTime = 0, newGain = 0;

  std::uint32_t& time() { return c->head.expoTime; }
  std::uint16_t& gain() { return c->head.expoAGain; }
  // Extrapolation can yield negative or very large times, so the value is clamped to 32 bits
  // before the cast.
  std::int64_t AF(std::int64_t t) const {
    return PL_AntiFlickerExpoTime(c, static_cast<std::uint32_t>(std::clamp<std::int64_t>(t, 0, 0xFFFFFFFFll)));
  }

  // Writes just the axes the policy drives: policy 0 leaves the slot's gain alone and policy 2 its
  // time. Code that reads the unused axis would see a leftover value.
  void Store(int slot, int nBri) {
    c->aeRefBri[slot] = nBri;
    if (pol != 2) c->aeRefExpTime[slot] = static_cast<int32_t>(time());
    if (pol != 0) c->aeRefGain[slot] = gain();
  }
  void Copy(int from, int to) {
    c->aeRefBri[to] = c->aeRefBri[from];
    c->aeRefExpTime[to] = c->aeRefExpTime[from];
    c->aeRefGain[to] = c->aeRefGain[from];
  }
  // Tells whether the exposure differs from the one kept in the slot, looking only at the axes the
  // policy drives. Cross uses it to separate the effect of a step from a change in the scene.
  bool Moved(int slot) {
    const bool t = static_cast<int32_t>(time()) != c->aeRefExpTime[slot];
    const bool g = gain() != c->aeRefGain[slot];
    if (pol == 0) return t;
    if (pol == 2) return g;
    return t || g;
  }

  // Moves the gain into time (policy 1) or the time into gain (policy 3); true when it did.
  bool Convert() {
    // Policy 1 wants the lowest gain while time has room. The product of gain and time is kept, so
    // brightness should stay about equal: gain 400 at 10000 us with minimum gain 100 becomes 40000
    // us at gain 100. The result may exceed maxT; the range check in AutoExposure corrects that on
    // a later frame.
    if (pol == 1 && gain() != c->aeMinGain && time() < maxT) {
      std::uint64_t q = 0;
      if (c->aeMinGain != 0) q = (static_cast<std::uint64_t>(gain()) * time() + c->aeMinGain / 2) / c->aeMinGain;
      if (q > 0xFFFFFFFFu) q = 0;
      time() = static_cast<std::uint32_t>(AF(static_cast<std::int64_t>(q)));
      gain() = c->aeMinGain;
      return true;
    }
    // The reverse for policy 3: time drops to minT and gain takes over its share. Gain 100 at
    // 30000 us with minT 10000 becomes gain 300. A gain above aeMaxGain is pulled back by the
    // range check in AutoExposure.
    if (pol == 3 && time() != minT && gain() < c->aeMaxGain) {
      const std::uint64_t g = minT > 0 ? static_cast<std::uint64_t>(gain()) * time() / static_cast<std::uint64_t>(minT)
                                       : c->aeMaxGain;
      gain() = static_cast<std::uint16_t>(std::min<std::uint64_t>(g, 0xFFFF));
      time() = static_cast<std::uint32_t>(minT);
      return true;
    }
    return false;
  }

  // Straight line through two references, evaluated at the target. Times 10000 and 20000 with
  // brightness 80 and 160 and target 120 give 20000 - 40 * 10000 / 80 = 15000. The brightness
  // difference is held at 1 or more, which prevents a division by zero for equal references.
  std::int64_t Secant(std::int64_t xl, std::int64_t xu, int bl, int bu) const {
    const int d = std::max(1, bu - bl);
    return xu + static_cast<std::int64_t>(target - bu) * (xu - xl) / d;
  }
  std::int64_t TimeStep(int l, int u) const {
    const std::int64_t el = c->aeRefExpTime[l], eu = c->aeRefExpTime[u];
    // Above 230 the upper reference counts as overexposed and its brightness is not used for the
    // line. The step goes a quarter of the way up from the lower time instead: 10000 and 30000
    // give 15000. GainStep takes the midpoint in the same case.
    if (c->aeRefBri[u] > 230) return el + (eu - el) / 4;
    return Secant(el, eu, c->aeRefBri[l], c->aeRefBri[u]);
  }
  std::int64_t GainStep(int l, int u) const {
    const std::int64_t gl = c->aeRefGain[l], gu = c->aeRefGain[u];
    if (c->aeRefBri[u] > 230) return (gu + gl) / 2;
    return Secant(gl, gu, c->aeRefBri[l], c->aeRefBri[u]);
  }

  // Computes the next exposure from the reference slots without writing it to the context; Apply
  // clamps and stores it. Status 1 scales a single reference, 2 interpolates between slots 0 and
  // 1, and 3 and 4 do the same for gain alone at the fixed time of slot 2.
  void NextStep(int status, int policy) {
    newTime = time();
    newGain = gain();
    const std::int64_t E0 = c->aeRefExpTime[0], G0 = c->aeRefGain[0], E1 = c->aeRefExpTime[1];
    switch (status) {
      case 1: {
        // Brightness is taken as proportional to exposure: target 120 over a reference of 60 gives
        // factor 2. The factor is held between 0.1 and 10 so that one frame cannot cause an
        // extreme jump.
        double r = static_cast<double>(target) / std::max(1, c->aeRefBri[0]);
        bool bright;
        if (r < 0.1) {
          r = 0.1;
          bright = false;
        } else {
          r = std::min(10.0, r);
          bright = r > 1;
        }
        const auto tr = static_cast<std::int64_t>(static_cast<double>(E0) * r);
        const auto gr = static_cast<std::int64_t>(static_cast<double>(G0) * r);
        switch (policy) {
          case 0: newTime = tr; break;
          case 2: newGain = gr; break;
          case 1:
            if (bright) {
              // Gain rises only once time has reached its maximum; before that, time grows and
              // gain stays at its minimum.
              if (E0 == maxT) {
                newTime = E0;
                newGain = gr;
              } else {
                newTime = AF(tr);
                // A small correction can snap back to the old grid point. Moving one full period
                // makes sure the exposure changes, otherwise the search could never bracket the
                // target.
                if (af && newTime == E0) newTime += period;
                newGain = c->aeMinGain;
              }
            } else if (G0 == c->aeMinGain) {
              newTime = AF(tr);
              if (af && newTime == E0) newTime -= period;
              newGain = c->aeMinGain;
            } else {
              // With gain above its minimum a bright picture lowers gain first and leaves time
              // where it is.
              newTime = AF(E0);
              newGain = gr;
            }
            break;
          case 3:
            if (bright) {
              // Policy 3 mirrors policy 1: gain is used up first and time grows after that; on the
              // way down, time shrinks to minT before gain is reduced.
              if (G0 == c->aeMaxGain) {
                newTime = tr;
                newGain = G0;
              } else {
                newTime = minT;
                newGain = gr;
              }
            } else if (E0 == minT) {
              newTime = E0;
              newGain = gr;
            } else {
              newTime = tr;
              newGain = G0;
            }
            break;
        }
        break;
      }
      case 2:
        switch (policy) {
          case 0: newTime = TimeStep(0, 1); break;
          case 2: newGain = GainStep(0, 1); break;
          case 1:
            if (E0 == maxT) {
              newTime = E0;
              newGain = GainStep(0, 1);
            } else {
              newTime = AF(TimeStep(0, 1));
              newGain = c->aeMinGain;
              if (af) {
                // When the bracket is one period wide no grid point lies inside it. At 50 Hz,
                // 20000 and 30000 choose 20000, and Evaluate then goes on to status 3, where gain
                // closes the rest. In a wider bracket a result that lands on either end is moved
                // one period inward, so each step tests a new time.
                if (E1 - E0 <= period) newTime = E0;
                else if (newTime == E0) newTime = E0 + period;
                else if (newTime == E1) newTime = E1 - period;
              }
            }
            break;
          case 3:
            if (G0 == c->aeMaxGain) {
              newGain = G0;
              newTime = TimeStep(0, 1);
            } else {
              newGain = GainStep(0, 1);
              newTime = minT;
            }
            break;
        }
        break;
      case 3:
        // Status 3 keeps the grid time of slot 2 and raises gain alone, by at most a factor of 10
        // per step.
        newTime = c->aeRefExpTime[2];
        newGain = static_cast<std::int64_t>(std::min(10.0, static_cast<double>(target) / std::max(1, c->aeRefBri[2])) *
                                            c->aeRefGain[2]);
        break;
      case 4:
        newGain = GainStep(2, 3);
        newTime = c->aeRefExpTime[2];
        break;
    }
    // Snaps the proposal of every policy that drives time, including the branches above that did
    // not snap it themselves.
    if (pol != 2) newTime = AF(newTime);
  }

  // Decides whether the references still describe the scene; true makes Evaluate start over. D is
  // the brightness tolerance, doubled while the grid is active.
  bool ConditionChanged(int nBri, int policy) {
    const int D = af ? 4 : 2;
    const int s = c->aeStatus;
    if (s == 1 || s == 3) {
      const int b = c->aeRefBri[s == 1 ? 0 : 2];
      // A reference at or below the target led to a longer exposure, so a frame darker than it by
      // more than D means the light changed. With a reference above the target the test is
      // reversed.
      return b <= target ? nBri < b - D : nBri > b + D;
    }
    if (s != 2 && s != 4) return false;
    const int L = s == 2 ? 0 : 2, U = L + 1;
    const int bl = c->aeRefBri[L], bu = c->aeRefBri[U];
    // The bracket must still enclose both the target and the new frame. With a lower reference of
    // 80 and D = 2, a frame of 78 is accepted and one of 77 forces a restart.
    if (target - bu > D || bl - target > D || bl - nBri > D || nBri - bu > D) return true;
    const auto* E = c->aeRefExpTime;
    const auto* G = c->aeRefGain;
    // The darker slot must not have the larger exposure. Policy 1 compares gain first and time on
    // equal gain, policy 3 the other way round.
    if (s == 2) {
      switch (policy) {
        case 0:
          if (E[0] > E[1]) return true;
          break;
        case 1:
          if (G[0] == G[1] ? E[0] > E[1] : G[0] > G[1]) return true;
          break;
        case 2:
          if (G[0] > G[1]) return true;
          break;
        case 3:
          if (E[0] == E[1] ? G[0] > G[1] : E[0] > E[1]) return true;
          break;
      }
    }
    // Stuck: the last move changed the brightness by little compared with the distance left.
    const int m = std::abs(nBri - c->aeLastBri);
    if (m > 0) {
      if (nBri == target) return false;
      // At brightness 100 with target 120 a change of 1 is 1/20 = 0.05 of the distance left, under
      // the 0.1 limit, so the search restarts. A change of 2 or more goes on.
      return static_cast<double>(m) / std::abs(nBri - target) < 0.1;
    }
    if (nBri > 230) return true;
    // Reached when brightness did not change at all. A bracket whose ends differ by more than a
    // factor of 5, or whose lower end is 0, is given up: 10000 and 60000 us restart, 10000 and
    // 40000 do not. Equal ends at the maximum pass the decision to the other axis if there is one;
    // equal ends elsewhere restart when their brightness differs by more than AeThreshold.
    auto timeAxis = [&](bool orGain) -> int {  // 1 true, 0 false, -1 go on to the gain axis
      if (E[U] > E[L]) return E[L] > 0 && static_cast<double>(E[U]) / E[L] > 5 ? 1 : (E[L] <= 0 ? 1 : 0);
      if (E[U] >= static_cast<std::int64_t>(c->aeMaxTime)) return orGain ? -1 : 0;
      return bu - bl > c->head.AeThreshold ? 1 : 0;
    };
    auto gainAxis = [&](bool orTime) -> int {
      if (G[U] > G[L]) return G[L] > 0 && static_cast<double>(G[U]) / G[L] > 5 ? 1 : (G[L] <= 0 ? 1 : 0);
      if (G[U] >= c->aeMaxGain) return orTime ? -1 : 0;
      return bu - bl > c->head.AeThreshold ? 1 : 0;
    };
    if (s == 4) return gainAxis(false) == 1;
    if (policy == 0) return timeAxis(false) == 1;
    if (policy == 1) {
      const int r = timeAxis(true);
      return r < 0 ? gainAxis(false) == 1 : r == 1;
    }
    if (policy == 2) return gainAxis(false) == 1;
    const int r = gainAxis(true);
    return r < 0 ? timeAxis(false) == 1 : r == 1;
  }

  // true when it already wrote time and gain.
  bool Restart(int nBri, int policy) {
    // An overexposed frame gives no usable reference, so the exposure drops to its minimum and the
    // search begins anew from status 0.
    if (nBri > 230) {
      if (pol != 2) time() = static_cast<std::uint32_t>(minT);
      if (pol != 0) gain() = c->aeMinGain;
      c->aeStatus = 0;
      return true;
    }
    if (Convert()) return true;
    // The present frame becomes the only reference. Returning false tells the caller to run Apply
    // on the proposal NextStep just made.
    Store(0, nBri);
    c->aeStatus = 1;
    NextStep(1, policy);
    return false;
  }

  // The single place where a proposal reaches the context. The upper gain bound is at least
  // aeMinGain, because std::clamp requires ordered limits.
  void Apply() {
    if (pol != 2) time() = static_cast<std::uint32_t>(std::clamp(newTime, minT, maxT));
    if (pol != 0)
      gain() = static_cast<std::uint16_t>(
          std::clamp<std::int64_t>(newGain, c->aeMinGain, std::max(c->aeMinGain, c->aeMaxGain)));
    // Without the grid, policy 1 allows extra gain only at maxT and policy 3 extra time only at
    // maximum gain. With the grid, statuses 3 and 4 need gain above its minimum at a shorter time,
    // so the rule is not applied.
    if (!af) {
      if (pol == 1 && time() < maxT) gain() = c->aeMinGain;
      if (pol == 3 && gain() < c->aeMaxGain) time() = c->aeMinTime;
    }
  }

  // The evaluation after the range checks (steps from the stability test on).
  void Evaluate(int nBri) {
    // Within the threshold the exposure is left alone and the references are dropped by returning
    // to status 0. The comparison is strict: with a threshold of 5, a difference of 4 is stable
    // and 5 is not.
    if (std::abs(nBri - target) < c->head.AeThreshold) {
      c->aeStatus = 0;
      PL_Trace("%s, stable now: %d, threshold = %d", "AutoExposure", nBri, c->head.AeThreshold);
      return;
    }
    PL_Trace("%s, nBri = %d, aeStatus = %d, aeRefBri[0] = %d, aeRefBri[1] = %d, aeRefBri[2] = %d, aeRefBri[3] = %d",
             "AutoExposure", nBri, c->aeStatus, c->aeRefBri[0], c->aeRefBri[1], c->aeRefBri[2], c->aeRefBri[3]);
    PL_Trace(
        "%s, nBri = %d, aeStatus = %d, aeRefExpTime[0] = %d, aeRefExpTime[1] = %d, aeRefExpTime[2] = %d, "
        "aeRefExpTime[3] = %d",
        "AutoExposure", nBri, c->aeStatus, c->aeRefExpTime[0], c->aeRefExpTime[1], c->aeRefExpTime[2],
        c->aeRefExpTime[3]);
    PL_Trace("%s, nBri = %d, aeStatus = %d, aeRefGain[0] = %d, aeRefGain[1] = %d, aeRefGain[2] = %d, aeRefGain[3] = %d",
             "AutoExposure", nBri, c->aeStatus, c->aeRefGain[0], c->aeRefGain[1], c->aeRefGain[2], c->aeRefGain[3]);
    auto restart = [&](int from, int policy) {
      PL_Trace("%s, condition changed from %d: %d", "AutoExposure", from, nBri);
      if (!Restart(nBri, policy)) Apply();
    };
    switch (c->aeStatus) {
      case 0:
        // Convert has already written a new exposure, so this frame's brightness no longer belongs
        // to the current time and gain and must not be stored as a reference.
        if (Convert()) return;
        Store(0, nBri);
        c->aeStatus = 1;
        break;
      case 1:
        if (ConditionChanged(nBri, pol)) return restart(1, pol);
        Cross(0, Moved(0), false, nBri);
        break;
      case 2:
        if (ConditionChanged(nBri, pol)) return restart(2, pol);
        // The frame replaces the reference on its own side of the target, which narrows the
        // bracket.
        Store(nBri < target ? 0 : 1, nBri);
        c->aeLastBri = nBri;
        // The bracket is one period wide and the frame was taken at its lower end, so time cannot
        // come closer. Slot 2 is seeded with that time at minimum gain, and the search goes on in
        // gain.
        if (af && pol == 1 && c->aeRefExpTime[1] - c->aeRefExpTime[0] == period &&
            static_cast<int32_t>(time()) == c->aeRefExpTime[0]) {
          c->aeStatus = 3;
          c->aeRefBri[2] = nBri;
          c->aeRefExpTime[2] = c->aeRefExpTime[0];
          c->aeRefGain[2] = c->aeMinGain;
        }
        break;
      case 3: {
        // Statuses 3 and 4 exist for policy 1 only. If the policy was switched meanwhile, the
        // frame changes nothing.
        if (pol != 1) return;
        if (ConditionChanged(nBri, 1)) return restart(3, 1);
        const bool moved = static_cast<int32_t>(time()) != c->aeRefExpTime[2] || gain() != c->aeRefGain[2];
        Cross(2, moved, true, nBri);
        break;
      }
      case 4:
        if (pol != 1) return;
        if (ConditionChanged(nBri, 1)) return restart(4, 1);
        StoreBoth(nBri < target ? 2 : 3, nBri);
        c->aeLastBri = nBri;
        break;
      default: c->aeStatus = 0; return;
    }
    NextStep(c->aeStatus, c->aeStatus >= 3 ? 1 : pol);
    Apply();
  }
  // A moved frame on the other side of the target than the lower slot l brackets it (status + 1);
  // otherwise the frame replaces slot l. both: slots 2 and 3 keep time and gain whatever the policy.
  void Cross(int l, bool moved, bool both, int nBri) {
    auto store = [&](int slot) { both ? StoreBoth(slot, nBri) : Store(slot, nBri); };
    const bool down = nBri < target && c->aeRefBri[l] > target;
    const bool up = nBri >= target && c->aeRefBri[l] < target;
    if (moved && (down || up)) {
      // Slot l must stay the darker one. With target 120, a reference of 150 and a new frame of
      // 90, the old reference moves to l + 1 before the frame takes l. With a reference of 80 and
      // a frame of 150 the frame goes straight to l + 1.
      if (down) {
        Copy(l, l + 1);
        store(l);
      } else {
        store(l + 1);
      }
      c->aeStatus = l == 0 ? 2 : 4;
      c->aeLastBri = nBri;
      return;
    }
    store(l);
  }
  void StoreBoth(int slot, int nBri) {
    c->aeRefBri[slot] = nBri;
    c->aeRefExpTime[slot] = static_cast<int32_t>(time());
    c->aeRefGain[slot] = gain();
  }
};

// Returns the brightness in 0..255, or -1 when the format, the rectangle or the region allows no
// measurement; AutoExposure then leaves the exposure as it is.
template <typename T>
int Measure(const PLContextT<T>* ctx, const void* frame, const RECT* roi) {
  const std::uint8_t pf = ctx->pixelFormat;
  const bool raw = pf <= RAW16;
  int w = raw ? ctx->frameWidth : ctx->outputWidth;
  int h = raw ? ctx->frameHeight : ctx->outputHeight;
  RECT r = ctx->aeRect;
  // The averaging functions read picture row y from stored row h - 1 - y. For a top-down frame the
  // rectangle's rows are mirrored first, so the same code reaches the right pixels.
  if (ctx->topDown) PL_MirrorRows(r.top, r.bottom, h);
  if (roi) {
    // The rectangle must lie wholly inside the region; a partly covered one is refused rather than
    // clipped. After that it is made relative to the region: left 300 in a region starting at 200
    // becomes 100.
    if (r.left < roi->left || r.right > roi->right || r.top < roi->top || r.bottom > roi->bottom) {
      PL_Trace("%s, bad roi, ae = [%d, %d, %d, %d], roi = [%d, %d, %d, %d]", "AutoExposure", static_cast<int>(r.left),
               static_cast<int>(r.top), static_cast<int>(r.right), static_cast<int>(r.bottom),
               static_cast<int>(roi->left), static_cast<int>(roi->top), static_cast<int>(roi->right),
               static_cast<int>(roi->bottom));
      return -1;
    }
    r.left -= roi->left;
    r.right -= roi->left;
    r.top -= roi->top;
    r.bottom -= roi->top;
    if (raw) {
      w = roi->right - roi->left;
      h = roi->bottom - roi->top;
    }
  }
  const bool sums = ctx->cameraIsp != 0;
  const auto* bytes = static_cast<const std::uint8_t*>(frame);
  if (raw) {
    if constexpr (PLContextT<T>::kDeep)
      return GetAverageIntensityUshort(w, h, r, ctx->bitDepth, sums, static_cast<const std::uint16_t*>(frame));
    else return GetAverageIntensityByte(w, h, r, ctx->sensorBitDepth, sums, bytes);
  }
  if (pf == YUV422 || pf == YUV422B)
    return GetAverageIntensityYuv(w, h, r, bytes, ctx->lumaTable, sums, pf, ctx->sensorBitDepth);
  if (pf == MOSAIC8 || pf == MOSAIC12) return GetAverageIntensityCoded(w, h, r, bytes);
  return -1;
}

}  // namespace

template <typename T>
void AutoExposure(PLContextT<T>* ctx, const void* frame, const RECT* roi) {
  if (!ctx || !frame) return;
  // Pixels are read before the lock is taken, so aeLock is held only for the short controller
  // step.
  int nBri = Measure(ctx, frame, roi);
  if (nBri < 0) return;
  std::lock_guard lock(ctx->aeLock);
  AeStep<T> s{ctx, ctx->head.AePolicy, ctx->head.AutoExposureTarget, AntiFlickerActive(ctx), 0, 0, 0};
  s.minT = PL_AntiFlickerExpoTime(ctx, ctx->aeMinTime);
  // Snapping can push the limits past each other, and std::clamp in Apply needs minT <= maxT.
  s.maxT = std::max<std::int64_t>(s.minT, PL_AntiFlickerExpoTime(ctx, ctx->aeMaxTime));
  // Asking the grid for 1 us returns one period, 8333 or 10000; without the grid it returns 1.
  s.period = PL_AntiFlickerExpoTime(ctx, 1);
  const int pol = s.pol;
  std::uint32_t& time = ctx->head.expoTime;
  std::uint16_t& gain = ctx->head.expoAGain;
  if (nBri > 230) {
    PL_Trace("%s, over exposure, nBri = %d, aeStatus = %d", "AutoExposure", nBri, ctx->aeStatus);
    // Without a usable reference an overexposed picture goes straight to the minimum, without
    // waiting for the third frame. In the other states a reference exists and the search continues
    // below.
    if (ctx->aeStatus == 0 || (ctx->aeStatus == 1 && ctx->aeRefBri[0] > 230)) {
      if (pol != 2) time = static_cast<std::uint32_t>(s.minT);
      if (pol != 0) gain = ctx->aeMinGain;
      return;
    }
  }
  if (s.af && pol != 2) {
    const std::int64_t snapped = s.AF(time);
    // Differences under 10 us count as on the grid. A larger one is corrected at once and the
    // search dropped, as its references belong to another exposure.
    if (std::abs(snapped - static_cast<std::int64_t>(time)) >= 10) {
      time = static_cast<std::uint32_t>(snapped);
      ctx->aeStatus = 0;
      return;
    }
  }
  if (pol != 2) {
    if (time < s.minT || time > s.maxT) {
      time = static_cast<std::uint32_t>(time < s.minT ? s.minT : s.maxT);
      ctx->aeStatus = 0;
      return;
    }
  }
  if (pol != 0) {
    if (gain < ctx->aeMinGain || gain > ctx->aeMaxGain) {
      gain = gain < ctx->aeMinGain ? ctx->aeMinGain : ctx->aeMaxGain;
      ctx->aeStatus = 0;
      return;
    }
  }
  if (nBri == 0) nBri = 1;
  // Only every third frame that gets this far is evaluated. Frames that returned earlier,
  // corrections included, are not counted.
  if (++ctx->aeFrameCounter % 3 != 0) return;
  s.Evaluate(nBri);
}

template <typename T>
int PL_SetExpoTime(PLContextT<T>* ctx, std::uint32_t t) {
  if (!ctx) return 0;
  PL_Trace("%s: %u", "PL_SetExpoTime", t);
  // The upper bound is never below timeMin, since std::clamp requires ordered limits. The time is
  // not snapped here; the next AutoExposure does that where the policy drives time.
  t = std::clamp(t, ctx->timeMin, std::max(ctx->timeMin, ctx->timeMax));
  std::lock_guard lock(ctx->aeLock);
  ctx->appliedTime = t;
  ctx->head.expoTime = t;
  ctx->aeFrameCounter = 0;
  ctx->aeStatus = 0;
  return 1;
}

template <typename T>
void PL_ShowAERect(PLContextT<T>* ctx, T* frame, int width, int height) {
  if (!ctx || !frame) return;
  // One call in four leaves the frame untouched, so the marked area blinks on a running preview.
  if (++ctx->aeRectShowCount % 4 == 1) return;
  const int spp = ctx->bytesPerPixel;
  // At most three samples per pixel are inverted, which leaves a fourth one unchanged. In 8 bits
  // 200 becomes 55.
  const int inverted = std::min(spp, 3);
  const std::size_t pitch = PL_Pitch<T>(width, spp);
  // Clipped to the frame: a region of interest can make the frame smaller than the rectangle.
  const RECT& r = ctx->aeRect;
  const int x0 = std::max<int>(0, r.left), x1 = std::min<int>(width, r.right);
  const int y0 = std::max<int>(0, r.top), y1 = std::min<int>(height, r.bottom);
  constexpr T kMax = static_cast<T>(~T{0});
  for (int y = y0; y < y1; ++y) {
    T* row = frame + static_cast<std::size_t>(ctx->topDown ? y : height - 1 - y) * pitch;
    for (int x = x0; x < x1; ++x)
      for (int k = 0; k < inverted; ++k) row[x * spp + k] = static_cast<T>(kMax - row[x * spp + k]);
  }
}

// The templates are defined in this source file only, so both sample widths are instantiated here
// for other files to link against.
template std::uint32_t PL_AntiFlickerExpoTime(const PLContext8*, std::uint32_t);
template std::uint32_t PL_AntiFlickerExpoTime(const PLContext16*, std::uint32_t);
template void AutoExposure(PLContext8*, const void*, const RECT*);
template void AutoExposure(PLContext16*, const void*, const RECT*);
template int PL_SetExpoTime(PLContext8*, std::uint32_t);
template int PL_SetExpoTime(PLContext16*, std::uint32_t);
template void PL_ShowAERect(PLContext8*, std::uint8_t*, int, int);
template void PL_ShowAERect(PLContext16*, std::uint16_t*, int, int);

}  // namespace zorvik
