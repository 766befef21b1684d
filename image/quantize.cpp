/*
 * Reduces a picture to a learnt palette: a small network of colours is trained on a sample of the
 * pixel bytes, and each pixel then takes the index of a near palette entry. The order of steps
 * matters. Learning works on colours scaled by 16, unbias brings them back to bytes and stamps
 * each entry with its position, and only then may the entries be sorted by green for searching.
 * The palette is copied out between the stamping and the sort, so the stamped position that a
 * search returns matches the colour table. The caller's slot changes only by a swap at the very
 * end.
 */
#include "image/quantize.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/dib_outside.h"
#include "image/pixel_access.h"
#include "image/work_watch.h"

namespace kimage {

namespace {
constexpr int kSampleFactor = 10;
constexpr int kCycles = 100;
constexpr int kNetBiasShift = 4;
constexpr int kIntBias = 1 << 16;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;                       // 64
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);  // 65536
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusDec = 30;
constexpr int kInitAlpha = 1 << 10;
constexpr int kRadBias = 1 << 8;
constexpr int kAlphaRadBias = 1 << 18;
constexpr int kPrimes[4] = {499, 491, 487, 503};

// Weights fall off with the square of the distance: with rad 4, entry 3 gets alpha * ((16 - 9) *
// 256 / 16) = alpha * 112. The largest network gives rad 32, which exactly fills radpower.
void set_radpower(NeuQuant& nq, int rad, int alpha) {
  for (int i = 0; i < rad; ++i) nq.radpower[i] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
}

// Returns the entry that wins after bias, while the plainly nearest one is charged for winning.
// That charge of 65536 is 16 after the shift by 12, so a frequent winner looks farther away and
// idle entries get their turn. The network needs at least one entry, since bestpos indexes the
// arrays unchecked.
int contest(NeuQuant& nq, int b, int g, int r) {
  int bestd = 0x7FFFFFFF, bestbiasd = bestd, bestpos = -1, bestbiaspos = -1;
  for (int i = 0; i < nq.netsize; ++i) {
    const std::int32_t* n = nq.network[i];
    const int dist = std::abs(n[1] - g) + std::abs(n[0] - b) + std::abs(n[2] - r);
    if (dist < bestd) bestd = dist, bestpos = i;
    const int biasdist = dist - (nq.bias[i] >> (16 - kNetBiasShift));
    if (biasdist < bestbiasd) bestbiasd = biasdist, bestbiaspos = i;
    const int betafreq = nq.freq[i] >> kBetaShift;
    nq.freq[i] -= betafreq;
    nq.bias[i] += betafreq << kGammaShift;
  }
  nq.freq[bestpos] += kBeta;
  nq.bias[bestpos] -= kBetaGamma;
  return bestbiaspos;
}

// Moves the entry by a / div of its distance to the sample. At the starting alpha of 1024 over
// 1024, the winner lands exactly on the sample.
inline void alter(std::int32_t* n, int a, int div, int b, int g, int r) {
  n[0] -= (a * (n[0] - b)) / div;
  n[1] -= (a * (n[1] - g)) / div;
  n[2] -= (a * (n[2] - r)) / div;
}

// Both bounds are exclusive and entry i itself is left alone. With i = 1 and rad = 4, the first
// pass moves entries 2 and 0, then 3 and 4 move alone because the lower side has run out.
void alter_neighbours(NeuQuant& nq, int rad, int i, int b, int g, int r) {
  const int lo = std::max(i - rad, -1), hi = std::min(i + rad, nq.netsize);
  int j = i + 1, k = i - 1, m = 1;
  while (j < hi || k > lo) {
    const int a = nq.radpower[m++];
    if (j < hi) alter(nq.network[j++], a, kAlphaRadBias, b, g, r);
    if (k > lo) alter(nq.network[k--], a, kAlphaRadBias, b, g, r);
  }
}

}  // namespace

// Starts as a grey ramp in scaled units: entry 15 of 16 is 15 * 4096 / 16 = 3840, which is 240 *
// 16. The arrays limit size to 256.
NeuQuant::NeuQuant(int size) : netsize(size) {
  for (int i = 0; i < netsize; ++i) {
    network[i][0] = network[i][1] = network[i][2] = (i << (kNetBiasShift + 8)) / netsize;
    freq[i] = kIntBias / netsize;
    bias[i] = 0;
  }
}

void NeuQuant::learn(const std::uint8_t* stream, std::size_t length) { neuquant_learn(*this, stream, length); }

void NeuQuant::unbias() {
  for (int i = 0; i < netsize; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Adding 8 before the shift by 4 rounds to nearest; 4088 and above would give 256, hence the
      // cap.
      const int t = (network[i][j] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift;
      network[i][j] = t > 255 ? 255 : t;
    }
    network[i][3] = i;
  }
}

void neuquant_learn(NeuQuant& nq, const std::uint8_t* p, std::size_t length) {
  if (!p || length < 3) return;
  // One triple in ten is sampled, so 30000 bytes give 1000 samples and a decay every 10. Under 30
  // bytes nothing is learnt and the grey ramp stays.
  const std::size_t samples = length / (3 * kSampleFactor);
  // Short pictures still decay their schedule, one step per sample.
  const std::size_t delta = std::max<std::size_t>(samples / kCycles, 1);
  const int alphadec = 30 + (kSampleFactor - 1) / 3;
  int alpha = kInitAlpha;
  int radius = (nq.netsize >> 3) << kRadiusBiasShift;
  int rad = radius >> kRadiusBiasShift;
  // A radius of 1 reaches no neighbour, so it is treated as none.
  if (rad <= 1) rad = 0;
  set_radpower(nq, rad, alpha);
  // The step must not share its prime with the length, or the walk would soon return to the same
  // positions and leave most of the picture unseen.
  std::size_t step = 3 * kPrimes[0];
  if (length % kPrimes[0] == 0) {
    step = 3 * kPrimes[1];
    if (length % kPrimes[1] == 0) {
      step = 3 * kPrimes[2];
      if (length % kPrimes[2] == 0) step = 3 * kPrimes[3];
    }
  }
  std::size_t pos = 0;
  for (std::size_t i = 0; i < samples;) {
    // A triple that starts in the last two bytes wraps round instead of reading past the end.
    const int b = p[pos] << kNetBiasShift;
    const int g = p[(pos + 1) % length] << kNetBiasShift;
    const int r = p[(pos + 2) % length] << kNetBiasShift;
    const int j = contest(nq, b, g, r);
    alter(nq.network[j], alpha, kInitAlpha, b, g, r);
    if (rad) alter_neighbours(nq, rad, j, b, g, r);
    pos += step;
    while (pos >= length) pos -= length;
    ++i;
    if (i % delta == 0) {
      // Learning is most of a picture's quantizing: nine tenths of its progress.
      if (!work_goes_on(static_cast<std::int64_t>(i) * 9, static_cast<std::int64_t>(samples) * 10)) return;
      alpha -= alpha / alphadec;
      radius -= radius / kRadiusDec;
      rad = radius >> kRadiusBiasShift;
      if (rad <= 1) rad = 0;
      set_radpower(nq, rad, alpha);
    }
  }
}

// Selection sort by green, then netindex maps each green to a starting place: the middle of the
// run that has it, or the next higher entry. Greens 10, 10, 10, 50 give netindex[10] = (0 + 3) >>
// 1 = 1 and 3 for 11 to 49. Values must already be bytes, as they index the table.
void neuquant_build_index(NeuQuant& nq) {
  int previouscol = 0, startpos = 0;
  const int maxnetpos = nq.netsize - 1;
  for (int i = 0; i < nq.netsize; ++i) {
    int smallpos = i, smallval = nq.network[i][1];
    for (int j = i + 1; j < nq.netsize; ++j)
      if (nq.network[j][1] < smallval) smallpos = j, smallval = nq.network[j][1];
    if (i != smallpos)
      for (int k = 0; k < 4; ++k) std::swap(nq.network[i][k], nq.network[smallpos][k]);
    if (smallval != previouscol) {
      nq.netindex[previouscol] = (startpos + i) >> 1;
      for (int j = previouscol + 1; j < smallval; ++j) nq.netindex[j] = i;
      previouscol = smallval;
      startpos = i;
    }
  }
  nq.netindex[previouscol] = (startpos + maxnetpos) >> 1;
  for (int j = previouscol + 1; j < 256; ++j) nq.netindex[j] = maxnetpos;
}

// Walks up and down from the starting place. As entries are sorted by green, a side ends once its
// green difference alone reaches the best distance. The initial 1000 exceeds the largest possible
// distance, 765.
int neuquant_search(const NeuQuant& nq, int b, int g, int r) {
  int bestd = 1000, best = -1;
  int i = nq.netindex[g & 0xFF], j = i - 1;
  while (i < nq.netsize || j >= 0) {
    if (i < nq.netsize) {
      const std::int32_t* p = nq.network[i];
      int dist = p[1] - g;
      if (dist >= bestd) {
        i = nq.netsize;
      } else {
        ++i;
        dist = std::abs(dist) + std::abs(p[0] - b);
        if (dist < bestd) {
          dist += std::abs(p[2] - r);
          if (dist < bestd) bestd = dist, best = p[3];
        }
      }
    }
    if (j >= 0) {
      const std::int32_t* p = nq.network[j];
      int dist = g - p[1];
      if (dist >= bestd) {
        j = -1;
      } else {
        --j;
        dist = std::abs(dist) + std::abs(p[0] - b);
        if (dist < bestd) {
          dist += std::abs(p[2] - r);
          if (dist < bestd) bestd = dist, best = p[3];
        }
      }
    }
  }
  return best < 0 ? 0 : best;
}

int dib_color_quantize(Dib* slot, int target) {
  auto v = dib_view(slot);
  if (!v) return 0;
  if (!(v->bits == 1 || v->bits == 4 || v->bits == 8 || v->bits == 24)) return 0;
  if (!(target == 1 || target == 4 || target == 8 || target == 24)) return 0;
  if (static_cast<unsigned>(target) == v->bits) return 0;

  // Everything is built aside and swapped in at the end, so running out of memory changes nothing.
  Dib wide;
  const Dib* src = slot;
  if (v->bits != 24) {
    wide = dib_to_24(slot);
    if (!wide) return 0;
    wide.header()->biClrImportant = 0;
    src = &wide;
  }
  if (target == 24) {
    slot->swap(wide);
    return 1;
  }
  const DibView s = *dib_view(src);
  const int netsize = 1 << target;
  Dib out = Dib::create(s.width, s.height, static_cast<unsigned>(target), s.hdr);
  auto nq = std::unique_ptr<NeuQuant>(new (std::nothrow) NeuQuant(netsize));
  if (!out || !nq) return 0;
  DibView o = *dib_view(&out);
  std::memcpy(o.hdr, s.hdr, sizeof(BITMAPINFOHEADER));
  o.hdr->biBitCount = static_cast<WORD>(target);
  o.hdr->biClrUsed = static_cast<DWORD>(netsize);
  o.hdr->biClrImportant = 0;
  o.hdr->biSizeImage = static_cast<DWORD>(o.stride * static_cast<std::size_t>(o.height));

  neuquant_learn(*nq, s.pixels, s.stride * static_cast<std::size_t>(s.height));
  // A cancelled learn returns early with half-trained colours, so they are dropped here.
  if (work_stopped()) return 0;
  nq->unbias();
  for (int i = 0; i < netsize; ++i)
    o.table[i] = RGBQUAD{BYTE(nq->network[i][0]), BYTE(nq->network[i][1]), BYTE(nq->network[i][2]), 0};
  neuquant_build_index(*nq);
  for (int r = 0; r < s.height; ++r) {
    if (!work_goes_on(std::int64_t{s.height} * 9 + r, std::int64_t{s.height} * 10)) return 0;
    const std::uint8_t* p = s.row(r);
    std::uint8_t* d = o.row(r);
    for (int x = 0; x < s.width; ++x, p += 3)
      px::set_index(d, x, static_cast<unsigned>(target), static_cast<unsigned>(neuquant_search(*nq, p[0], p[1], p[2])));
  }
  slot->swap(out);
  return 1;
}

}  // namespace kimage
