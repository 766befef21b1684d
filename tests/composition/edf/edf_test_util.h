// Shared fixtures of the depth-of-field tests: synthetic stacks, BMP files and a callback recorder.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "composition/edf/edf_engine.h"
#include "platform/base/wintypes.h"

namespace edftest {

using Image = std::vector<unsigned char>;

inline std::int64_t stride(int w) { return kedf::edf_stride(w); }

// A textured colour image: smooth waves plus hashed fine detail, so that every area has edges.
inline Image texture(int w, int h, unsigned seed = 1) {
  Image img(static_cast<std::size_t>(stride(w)) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned n = (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u) ^ (seed * 83492791u);
      n = (n ^ (n >> 13)) * 1274126177u;
      const double base = 128 + 50 * std::sin(x * 0.11 + seed) * std::cos(y * 0.07) + 30 * std::sin((x + y) * 0.31);
      for (int c = 0; c < 3; ++c) {
        const double v = base + static_cast<double>((n >> (8 * c)) & 63) - 32 + 10 * c;
        img[static_cast<std::size_t>(stride(w) * y + 3 * x + c)] =
            static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
      }
    }
  return img;
}

// Box blur of radius r per channel (clamped at the edges).
inline Image blur(const Image& src, int w, int h, int r) {
  if (r <= 0) return src;
  Image tmp(src.size()), out(src.size());
  const std::int64_t s = stride(w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int d = -r; d <= r; ++d) sum += src[s * y + 3 * std::clamp(x + d, 0, w - 1) + c];
        tmp[s * y + 3 * x + c] = static_cast<unsigned char>(sum / (2 * r + 1));
      }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int d = -r; d <= r; ++d) sum += tmp[s * std::clamp(y + d, 0, h - 1) + 3 * x + c];
        out[s * y + 3 * x + c] = static_cast<unsigned char>(sum / (2 * r + 1));
      }
  return out;
}

// A stack whose frame i is sharp in the i-th vertical band and blurred elsewhere.
inline std::vector<Image> band_stack(const Image& sharp, int w, int h, int frames) {
  std::vector<Image> stack;
  const Image soft = blur(sharp, w, h, 3);
  const std::int64_t s = stride(w);
  for (int i = 0; i < frames; ++i) {
    Image f = soft;
    const int x0 = w * i / frames, x1 = w * (i + 1) / frames;
    for (int y = 0; y < h; ++y) std::memcpy(&f[s * y + 3 * x0], &sharp[s * y + 3 * x0], 3 * (x1 - x0));
    stack.push_back(std::move(f));
  }
  return stack;
}

inline std::vector<const unsigned char*> pointers(const std::vector<Image>& stack) {
  std::vector<const unsigned char*> p;
  for (const auto& f : stack) p.push_back(f.data());
  return p;
}

inline void write_bmp(const std::filesystem::path& path, int w, int h, int bits, const unsigned char* rows) {
  const std::int64_t st = (static_cast<std::int64_t>(w) * bits + 31) / 32 * 4;
  const std::uint32_t table = bits <= 8 ? 4u << bits : 0;
  BITMAPINFOHEADER ih{};
  ih.biSize = 40;
  ih.biWidth = w;
  ih.biHeight = h;
  ih.biPlanes = 1;
  ih.biBitCount = static_cast<WORD>(bits);
  ih.biSizeImage = static_cast<DWORD>(st * h);
  const std::uint32_t off = 14 + 40 + table;
  const std::uint32_t size = off + static_cast<std::uint32_t>(st * h);
  std::ofstream f(path, std::ios::binary);
  const unsigned char fh[14] = {'B',
                                'M',
                                static_cast<unsigned char>(size),
                                static_cast<unsigned char>(size >> 8),
                                static_cast<unsigned char>(size >> 16),
                                static_cast<unsigned char>(size >> 24),
                                0,
                                0,
                                0,
                                0,
                                static_cast<unsigned char>(off),
                                static_cast<unsigned char>(off >> 8),
                                0,
                                0};
  f.write(reinterpret_cast<const char*>(fh), 14);
  f.write(reinterpret_cast<const char*>(&ih), 40);
  for (std::uint32_t i = 0; i < table / 4; ++i) {
    const unsigned char q[4] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i),
                                static_cast<unsigned char>(i), 0};
    f.write(reinterpret_cast<const char*>(q), 4);
  }
  if (rows) f.write(reinterpret_cast<const char*>(rows), st * h);
  else
    for (std::int64_t i = 0; i < st * h; ++i) f.put(static_cast<char>(i & 255));
}

struct Call {
  std::uintptr_t ptr;
  std::uint32_t w;
  std::int32_t h;
  std::int32_t code;
};

// Records every callback of one job; answers code 1000 with a heap block (or null when told).
struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Call> calls;
  bool finished = false;
  bool refuse_block = false;
  std::vector<unsigned char> block;
  std::function<void(const Call&)> hook;

  static void* callback(std::uintptr_t p, std::uint32_t w, std::int32_t h, std::uintptr_t user, std::int32_t code) {
    auto* r = reinterpret_cast<Recorder*>(user);
    if (r->hook) r->hook(Call{p, w, h, code});
    std::lock_guard<std::mutex> g(r->m);
    r->calls.push_back({p, w, h, code});
    void* answer = nullptr;
    if (code == kedf::kEdfAllocResult && !r->refuse_block) {
      r->block.assign(40 + static_cast<std::size_t>(kedf::edf_stride(w)) * static_cast<std::size_t>(h), 0xEE);
      answer = r->block.data();
    }
    if ((code == 0 && p != 0) || (code < 0 && code != kedf::kEdfAllocResult)) {
      r->finished = true;
      r->cv.notify_all();
    }
    return answer;
  }
  std::uintptr_t user() { return reinterpret_cast<std::uintptr_t>(this); }
  bool wait(int seconds = 120) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return finished; });
  }
  // The terminal calls (done or a failure code).
  std::vector<Call> terminals() {
    std::lock_guard<std::mutex> g(m);
    std::vector<Call> t;
    for (const auto& c : calls)
      if ((c.code == 0 && c.ptr != 0) || c.code < 0) t.push_back(c);
    return t;
  }
  std::int32_t final_code() {
    auto t = terminals();
    return t.empty() ? 12345 : t.back().code;
  }
};

inline kedf::EdfOptions plain_options() { return kedf::EdfOptions{{100, 100, 100, 100, 100}, 0}; }

}  // namespace edftest
